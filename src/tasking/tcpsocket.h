#pragma once

#include "tasktree.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtNetwork/QAbstractSocket>
#include <QtNetwork/QHostAddress>

#include <memory>

QT_BEGIN_NAMESPACE
class QSocketNotifier;
class QTcpSocket;
QT_END_NAMESPACE

namespace Tasking {

// Opens one TCP connection, writes a block of bytes once it is up, and ends when the connection
// ends. Success means that the peer closed or reset the connection after every byte had been
// handed to the operating system, not that the peer read them: TCP cannot tell these apart, so a
// peer that reset the connection or never read gives Success too when the bytes fit the socket
// buffers. A close with bytes still unsent, a connection attempt that fails (one connection
// attempt per run: a peer that resets the connection before it is seen up is not tried again) and
// every other socket error end with an error. Bytes the peer sends are read and dropped.
class TcpSocket final : public QObject
{
    Q_OBJECT

public:
    TcpSocket();
    ~TcpSocket() override;

    void setAddress(const QHostAddress &address) { m_address = address; }
    QHostAddress address() const { return m_address; }
    void setPort(quint16 port) { m_port = port; }
    quint16 port() const { return m_port; }
    void setWriteData(const QByteArray &data) { m_writeData = data; }
    QByteArray writeData() const { return m_writeData; }

    // Why the last failed run failed; kept across runs until another error replaces it.
    QAbstractSocket::SocketError error() const { return m_error; }

    void start();

signals:
    // The connection is up and the write data was handed to the socket.
    void started();
    void done(Tasking::DoneResult result);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchConnectionAttempt();
    void endConnectionWatch();
    void handleConnected();
    void handleClosed();
    void finish(DoneResult result);

    QHostAddress m_address;
    quint16 m_port = 0;
    QByteArray m_writeData;
    std::unique_ptr<QTcpSocket> m_socket;
    QPointer<QSocketNotifier> m_connectionNotifier; // the socket's, while it connects
    QAbstractSocket::SocketError m_error = QAbstractSocket::UnknownSocketError;
};

using TcpSocketTaskAdapter = SimpleTaskAdapter<TcpSocket>;

} // namespace Tasking
