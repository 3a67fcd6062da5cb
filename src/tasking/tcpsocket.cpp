#include "tcpsocket.h"

#include "tasktree_p.h"

#include <QtCore/QDebug>
#include <QtCore/QEvent>
#include <QtCore/QSocketNotifier>
#include <QtNetwork/QTcpSocket>

#include <sys/socket.h>

#include <cerrno>

namespace Tasking {

namespace {

QAbstractSocket::SocketError connectionError(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return QAbstractSocket::ConnectionRefusedError;
    case ECONNRESET:
    case EPIPE:
        return QAbstractSocket::RemoteHostClosedError;
    default:
        return QAbstractSocket::NetworkError;
    }
}

} // namespace

TcpSocket::TcpSocket() = default;

TcpSocket::~TcpSocket()
{
    if (!m_socket)
        return;
    m_socket->disconnect();
    m_socket->abort();
    // A receiver of started() may destroy this object while the socket is still inside its own
    // connected(); Qt reads the socket once that returns.
    Internal::deleteLaterOrNow(m_socket.release());
}

void TcpSocket::start()
{
    if (m_socket) {
        qWarning("The TcpSocket is already running. Ignoring the call to start().");
        return;
    }
    if (m_address.isNull()) {
        qWarning("Can't start the TcpSocket with invalid address. Stopping with an error.");
        m_error = QAbstractSocket::HostNotFoundError;
        emit done(DoneResult::Error);
        return;
    }
    m_socket.reset(new QTcpSocket);
    QTcpSocket *socket = m_socket.get();
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) {
                // Qt reports the peer's close as this error, ahead of disconnected().
                if (error == QAbstractSocket::RemoteHostClosedError) {
                    handleClosed();
                    return;
                }
                m_error = error;
                finish(DoneResult::Error);
            });
    connect(socket, &QAbstractSocket::connected, this, &TcpSocket::handleConnected);
    connect(socket, &QAbstractSocket::disconnected, this, &TcpSocket::handleClosed);
    // Nobody reads the peer's bytes; dropping them keeps the read buffer from growing unbounded.
    connect(socket, &QIODevice::readyRead, this,
            [socket] { socket->skip(socket->bytesAvailable()); });
    const QPointer<TcpSocket> self(this); // a receiver of done() may destroy it
    socket->connectToHost(m_address, m_port);
    if (self && m_socket.get() == socket)
        watchConnectionAttempt();
}

// Qt 6.4 tests a connection under way by connecting again once the socket turns writable. A failure
// it does not know, such as a peer that accepted and reset at once, it takes for a connection still
// under way, and so it connects again, for ever. The attempt's outcome is therefore read here
// first, at the same moment, from the socket's pending error. Without a notifier of its own (as
// through a proxy) the socket is left to Qt.
void TcpSocket::watchConnectionAttempt()
{
    if (m_socket->state() != QAbstractSocket::ConnectingState)
        return;
    const QList<QSocketNotifier *> notifiers = m_socket->findChildren<QSocketNotifier *>();
    for (QSocketNotifier *notifier : notifiers) {
        if (notifier->type() == QSocketNotifier::Write) {
            m_connectionNotifier = notifier;
            notifier->installEventFilter(this);
            return;
        }
    }
}

void TcpSocket::endConnectionWatch()
{
    if (m_connectionNotifier)
        m_connectionNotifier->removeEventFilter(this);
    m_connectionNotifier = nullptr;
}

bool TcpSocket::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_connectionNotifier || event->type() != QEvent::SockAct)
        return false;
    int error = 0;
    socklen_t errorSize = sizeof(error);
    // The socket reports no descriptor until it is connected; its notifier does.
    if (::getsockopt(int(m_connectionNotifier->socket()), SOL_SOCKET, SO_ERROR, &error, &errorSize)
            != 0
        || error == 0) {
        return false; // up, or still under way: Qt's own test follows
    }
    m_error = connectionError(error);
    // Before Qt's test connects again; the abort deletes the notifier, which Qt allows inside its
    // own event.
    m_socket->disconnect();
    m_socket->abort();
    finish(DoneResult::Error);
    return true;
}

void TcpSocket::handleConnected()
{
    endConnectionWatch();
    if (!m_writeData.isEmpty())
        m_socket->write(m_writeData);
    emit started();
}

// A close is a normal end once every byte went out; with bytes still unsent it cut the write.
void TcpSocket::handleClosed()
{
    if (m_socket->bytesToWrite() == 0) {
        finish(DoneResult::Success);
        return;
    }
    m_error = QAbstractSocket::RemoteHostClosedError;
    finish(DoneResult::Error);
}

void TcpSocket::finish(DoneResult result)
{
    endConnectionWatch();
    m_socket->disconnect();
    // Released before done() so that its receivers may destroy this object; deleted later
    // because deleting a socket inside one of its own signals crashes.
    m_socket.release()->deleteLater();
    emit done(result);
}

} // namespace Tasking
