#include "tcpsocket.h"

#include <QtCore/QDebug>
#include <QtNetwork/QTcpSocket>

namespace Tasking {

TcpSocket::TcpSocket() = default;

TcpSocket::~TcpSocket()
{
    if (!m_socket)
        return;
    m_socket->disconnect();
    m_socket->abort();
    // A receiver of started() may destroy this object while the socket is still inside its own
    // connected(); Qt reads the socket once that returns.
    m_socket.release()->deleteLater();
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
    socket->connectToHost(m_address, m_port);
}

void TcpSocket::handleConnected()
{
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
    m_socket->disconnect();
    // Released before done() so that its receivers may destroy this object; deleted later
    // because deleting a socket inside one of its own signals crashes.
    m_socket.release()->deleteLater();
    emit done(result);
}

} // namespace Tasking
