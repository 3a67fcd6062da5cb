/*
 * Opens a TCP socket, takes its port from bindToLoopback, and closes the socket on destruction,
 * releasing the port.
 */
#include "closedport.h"

#include "loopbacksocket.h"

#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

ClosedPort::ClosedPort()
    : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    , m_port(bindToLoopback(m_socket))
{
}

ClosedPort::~ClosedPort()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

} // namespace TestSupport
