/*
 * Makes a loopback port that never completes a handshake: a listener with a backlog of 0, never
 * accepted from, whose queue is stuffed with non-blocking connects until one stays pending. The
 * constructor binds, listens and then fills; m_port is set before fillQueue because the connects
 * target it, and goes back to 0 on any failure, which is what isValid() reports. The destructor
 * closes the queued connections, then the listener.
 */
#include "unansweredport.h"

#include "loopbacksocket.h"

#include <QtDebug>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Long enough for a loopback handshake on a loaded machine.
constexpr int s_handshakeMs = 1000;
// A queue that took this many connections is no full one.
constexpr int s_maxConnections = 8;

} // namespace

namespace TestSupport {

UnansweredPort::UnansweredPort()
    : m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    const quint16 port = bindToLoopback(m_listener);
    if (port == 0)
        return;
    if (::listen(m_listener, 0) != 0) {
        qWarning("Cannot listen on a loopback port: %s", std::strerror(errno));
        return;
    }
    m_port = port;
    if (!fillQueue())
        m_port = 0;
}

UnansweredPort::~UnansweredPort()
{
    for (const int connection : std::as_const(m_connections))
        ::close(connection);
    if (m_listener >= 0)
        ::close(m_listener);
}

// Connects until an attempt stays unanswered: the queue is full then.
bool UnansweredPort::fillQueue()
{
    const sockaddr_in address = loopbackAddress(m_port);
    // At most s_maxConnections attempts; each socket joins m_connections before it connects, so
    // the destructor closes it even when its connect fails.
    while (m_connections.size() < s_maxConnections) {
        const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connection < 0) {
            qWarning("Cannot make a socket: %s", std::strerror(errno));
            return false;
        }
        m_connections.append(connection);
        // A non-blocking connect normally returns EINPROGRESS; any other error ends the filling.
        if (::connect(connection, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            && errno != EINPROGRESS) {
            qWarning("Cannot connect to a loopback port: %s", std::strerror(errno));
            return false;
        }
        pollfd answer{connection, POLLOUT, 0};
        // No writability within the wait means the handshake got no answer: the queue is full and
        // this attempt is the unanswered one.
        if (::poll(&answer, 1, s_handshakeMs) == 0)
            return true;
        // The socket turned writable: either the handshake completed (error 0, the queue took it,
        // so try again) or the system refused it, which SO_ERROR reports.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(connection, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            qWarning("The system answers a connection to a full queue: %s", std::strerror(error));
            return false;
        }
    }
    qWarning("A loopback port's queue took %d connections without filling", s_maxConnections);
    return false;
}

} // namespace TestSupport
