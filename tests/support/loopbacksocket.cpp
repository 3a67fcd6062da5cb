#include "loopbacksocket.h"

#include <QtDebug>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace TestSupport {

sockaddr_in loopbackAddress(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

quint16 bindToLoopback(int socket)
{
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof address;
    auto *generic = reinterpret_cast<sockaddr *>(&address);
    if (socket < 0 || ::bind(socket, generic, length) != 0
        || ::getsockname(socket, generic, &length) != 0) {
        qWarning("Cannot bind a loopback port: %s", std::strerror(errno));
        return 0;
    }
    // Converts from network byte order; a failed bind returns 0 instead.
    return ntohs(address.sin_port);
}

} // namespace TestSupport
