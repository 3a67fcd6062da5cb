/*
 * Runs a TLS server that offers only HTTP/2 through ALPN and refuses a set number of requests
 * before answering the rest. serve gives each socket a buffer and a preface flag shared with its
 * reader lambda. The lambda checks the client preface, sends the server's SETTINGS and passes
 * whole frames to handleFrames. There each HEADERS frame raises a count shared by all connections.
 * While the count is within m_refusals, the connection gets a GOAWAY processing nothing and
 * closes; after that, the stream gets status 200 and the body.
 */
#include "http2refusingserver.h"

#include "testcertificates.h"

#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

// RFC 9113: the client's connection preface, frame types and flags.
const QByteArray s_clientPreface = QByteArrayLiteral("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
constexpr int s_frameHeaderSize = 9;
constexpr quint8 s_data = 0x0;
constexpr quint8 s_headers = 0x1;
constexpr quint8 s_settings = 0x4;
constexpr quint8 s_goaway = 0x7;
constexpr quint8 s_endStream = 0x1;
constexpr quint8 s_ack = 0x1;
constexpr quint8 s_endHeaders = 0x4;
// HPACK: the static table's entry 8, ":status: 200".
const QByteArray s_status200 = QByteArrayLiteral("\x88");

// The header is nine bytes: the length in the top 24 bits of a big-endian word, then type, flags
// and stream id. An empty SETTINGS frame is just those nine bytes.
QByteArray frame(quint8 type, quint8 flags, quint32 streamId, const QByteArray &payload = {})
{
    QByteArray bytes(s_frameHeaderSize, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()) << 8, bytes.data()); // 24-bit length
    bytes[3] = char(type);
    bytes[4] = char(flags);
    qToBigEndian<quint32>(streamId, bytes.data() + 5);
    return bytes + payload;
}

// "No stream was processed, and nothing went wrong": what a server going away says about
// streams it never started.
QByteArray goawayProcessingNothing()
{
    // All eight payload bytes are zero: last stream id 0 and error code 0.
    return frame(s_goaway, 0, 0, QByteArray(8, '\0'));
}

} // namespace

class Http2RefusingServerPrivate
{
public:
    void serve(QSslSocket *socket);
    // Handles the whole frames at the start of buffer and removes them.
    void handleFrames(QSslSocket *socket, QByteArray &buffer);

    int m_refusals = 0;
    QByteArray m_body;
    // Counts HEADERS frames over all connections, refused ones included; requestCount reports it.
    int m_requests = 0;
    QTemporaryDir m_folder;
    TestCertificates m_certificates;
    QSslServer m_server;
};

void Http2RefusingServerPrivate::serve(QSslSocket *socket)
{
    // Both live on the heap so that the reader lambda, stored with the readyRead connection, keeps
    // them from one read to the next.
    auto buffer = std::make_shared<QByteArray>();
    auto prefaceSeen = std::make_shared<bool>(false);
    // The socket deletes itself after disconnecting, which also drops its connections and their
    // lambdas.
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    const auto readFrames = [this, socket, buffer, prefaceSeen] {
        buffer->append(socket->readAll());
        if (!*prefaceSeen) {
            // Waits until the whole preface has arrived before comparing.
            if (buffer->size() < s_clientPreface.size())
                return;
            if (!buffer->startsWith(s_clientPreface)) {
                // Anything other than the preface ends the connection with no reply.
                socket->abort();
                return;
            }
            buffer->remove(0, s_clientPreface.size());
            *prefaceSeen = true;
            socket->write(frame(s_settings, 0, 0));
        }
        handleFrames(socket, *buffer);
    };
    QObject::connect(socket, &QSslSocket::readyRead, socket, readFrames);
    // The client may have sent its preface with the end of the handshake.
    readFrames();
}

void Http2RefusingServerPrivate::handleFrames(QSslSocket *socket, QByteArray &buffer)
{
    while (buffer.size() >= s_frameHeaderSize) {
        // Payload length from the top 24 bits; an incomplete frame stays buffered until more bytes
        // arrive.
        const quint32 length = qFromBigEndian<quint32>(buffer.constData()) >> 8;
        if (buffer.size() < s_frameHeaderSize + qsizetype(length))
            return;
        const auto type = quint8(buffer.at(3));
        const auto flags = quint8(buffer.at(4));
        const quint32 streamId = qFromBigEndian<quint32>(buffer.constData() + 5) & 0x7fffffff;
        buffer.remove(0, s_frameHeaderSize + length);
        // SETTINGS without ACK get an ack; every other frame type except HEADERS is removed
        // unread.
        if (type == s_settings && !(flags & s_ack)) {
            socket->write(frame(s_settings, s_ack, 0));
        } else if (type == s_headers) {
            // With refusals set to 1, the first HEADERS frame on any connection gets the GOAWAY;
            // the second is answered, even on a new connection.
            if (++m_requests <= m_refusals) {
                socket->write(goawayProcessingNothing());
                socket->disconnectFromHost();
                // Returning leaves any later buffered frames unhandled while the socket closes.
                return;
            }
            // The head holds only the 200 status, with no length. The DATA frame, flagged
            // END_STREAM, carries the body and ends the stream.
            socket->write(frame(s_headers, s_endHeaders, streamId, s_status200));
            socket->write(frame(s_data, s_endStream, streamId, m_body));
        }
    }
}

Http2RefusingServer::Http2RefusingServer(int refusals, const QByteArray &body, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Http2RefusingServerPrivate>())
{
    d->m_refusals = refusals;
    d->m_body = body;
    connect(&d->m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = d->m_server.nextPendingConnection())
            d->serve(static_cast<QSslSocket *>(socket));
    });
}

Http2RefusingServer::~Http2RefusingServer() = default;

bool Http2RefusingServer::listen()
{
    // Certificates are created in the temporary folder before the key file is read.
    if (!d->m_folder.isValid() || !d->m_certificates.create(d->m_folder.path()))
        return false;
    QFile keyFile(d->m_certificates.serverKeyPath());
    if (!keyFile.open(QIODevice::ReadOnly)) {
        qWarning() << "Cannot read" << keyFile.fileName() << keyFile.errorString();
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(
        QSslCertificate::fromPath(d->m_certificates.serverCertificatePath()));
    configuration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Only HTTP/2 is offered; a client that sends anything else fails the preface check and is
    // aborted.
    configuration.setAllowedNextProtocols({QSslConfiguration::ALPNProtocolHTTP2});
    d->m_server.setSslConfiguration(configuration);
    // With no port given, the system picks a free loopback port.
    if (!d->m_server.listen(QHostAddress::LocalHost)) {
        qWarning() << "Cannot listen on loopback:" << d->m_server.errorString();
        return false;
    }
    return true;
}

QUrl Http2RefusingServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(d->m_server.serverPort()).arg(path));
}

QSslCertificate Http2RefusingServer::caCertificate() const
{
    return d->m_certificates.caCertificate();
}

int Http2RefusingServer::requestCount() const
{
    return d->m_requests;
}
