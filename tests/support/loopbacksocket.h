#pragma once

#include <QtGlobal>

#include <netinet/in.h>

namespace TestSupport {

// The IPv4 loopback address at this port.
sockaddr_in loopbackAddress(quint16 port);
// Binds the socket to a free loopback port and returns that port, or 0 after a warning.
quint16 bindToLoopback(int socket);

} // namespace TestSupport
