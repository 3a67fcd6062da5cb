/*
 * Runs a TLS server that answers every request with a fixed body, over HTTP/2 when ALPN selects it
 * and over HTTP/1.1 otherwise. serve gives each socket a shared Connection and a reader that
 * appends incoming bytes and passes them to handleFrames or answerHttp1. handleFrames checks the
 * client preface and acknowledges SETTINGS. While refusals remain, a HEADERS frame gets a GOAWAY
 * naming stream 0 and the connection closes; otherwise it goes to answer. answer can also send a
 * GOAWAY naming the answered stream and close after a delay.
 */
#include "http2goawayserver.h"

#include "testcertificates.h"

#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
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
// HPACK: the static table's entry 8, ":status: 200"; a field of entry 28's name, "content-length",
// not indexed, its value's length next (below 127).
const QByteArray s_status200 = QByteArrayLiteral("\x88");
const QByteArray s_contentLength = QByteArrayLiteral("\x0f\x0d");

// A 5-byte payload gives a header that starts 00 00 05, then the type, the flags and the four
// stream-id bytes.
QByteArray frame(quint8 type, quint8 flags, quint32 streamId, const QByteArray &payload = {})
{
    QByteArray bytes(s_frameHeaderSize, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()) << 8, bytes.data()); // 24-bit length
    bytes[3] = char(type);
    bytes[4] = char(flags);
    qToBigEndian<quint32>(streamId, bytes.data() + 5);
    return bytes + payload;
}

// "No stream after lastStreamId will be processed, and nothing went wrong."
QByteArray goaway(quint32 lastStreamId)
{
    // Eight zero bytes, the last stream id followed by error code 0; only the id is filled in.
    QByteArray payload(8, '\0');
    qToBigEndian<quint32>(lastStreamId, payload.data());
    return frame(s_goaway, 0, 0, payload);
}

// What one connection has seen.
struct Connection
{
    QByteArray buffer;
    // Set once the client preface has been checked and removed from buffer.
    bool prefaceSeen = false;
    // Set once this connection has sent a GOAWAY naming a stream; later HEADERS frames on it are
    // left unanswered.
    bool goneAway = false;
};

} // namespace

class Http2GoawayServerPrivate
{
public:
    void serve(QSslSocket *socket);
    // Handles the whole frames at the start of the connection's buffer and removes them.
    void handleFrames(QSslSocket *socket, Connection &connection);
    // Answers the whole request heads (bodiless requests) at the start of buffer.
    void answerHttp1(QSslSocket *socket, QByteArray &buffer);
    void answer(QSslSocket *socket, Connection &connection, quint32 streamId);

    // m_refusals and m_requests span all connections, so refusals also reach the new connections a
    // client opens after each GOAWAY.
    int m_refusals = 0;
    // -1 turns closing after the first answer off; 0 or more is the delay in milliseconds.
    int m_closeAfterFirstAnswerMs = -1;
    QByteArray m_body;
    int m_requests = 0;
    // Empty means the answers carry no content-length field.
    QByteArray m_length;
    // Holds the generated certificate files while the server lives.
    QTemporaryDir m_folder;
    TestCertificates m_certificates;
    QSslServer m_server;
};

void Http2GoawayServerPrivate::serve(QSslSocket *socket)
{
    // Shared so that the reader lambda keeps this connection's state from one read to the next.
    auto connection = std::make_shared<Connection>();
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // Read once, since ALPN settles the protocol for the whole connection.
    const bool http2 =
        socket->sslConfiguration().nextNegotiatedProtocol() == QSslConfiguration::ALPNProtocolHTTP2;
    const auto readRequests = [this, socket, connection, http2] {
        connection->buffer.append(socket->readAll());
        if (http2)
            handleFrames(socket, *connection);
        else
            answerHttp1(socket, connection->buffer);
    };
    QObject::connect(socket, &QSslSocket::readyRead, socket, readRequests);
    // The client may have sent its first bytes with the end of the handshake.
    readRequests();
}

void Http2GoawayServerPrivate::answerHttp1(QSslSocket *socket, QByteArray &buffer)
{
    // Each head ended by a blank line counts as one request and gets one 200 answer; a partial
    // head waits for more bytes.
    for (qsizetype end = buffer.indexOf("\r\n\r\n"); end >= 0; end = buffer.indexOf("\r\n\r\n")) {
        buffer.remove(0, end + 4);
        ++m_requests;
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(m_body.size())
                      + "\r\n\r\n" + m_body);
    }
}

void Http2GoawayServerPrivate::handleFrames(QSslSocket *socket, Connection &connection)
{
    QByteArray &buffer = connection.buffer;
    if (!connection.prefaceSeen) {
        // Waits until the whole preface has arrived; a mismatch aborts the connection at once.
        if (buffer.size() < s_clientPreface.size())
            return;
        if (!buffer.startsWith(s_clientPreface)) {
            socket->abort();
            return;
        }
        buffer.remove(0, s_clientPreface.size());
        connection.prefaceSeen = true;
        // The server's preface: an empty SETTINGS frame, written before any other frame.
        socket->write(frame(s_settings, 0, 0));
    }
    while (buffer.size() >= s_frameHeaderSize) {
        // The top 24 bits of the first word are the payload length; an incomplete frame stays
        // buffered until more bytes arrive.
        const quint32 length = qFromBigEndian<quint32>(buffer.constData()) >> 8;
        if (buffer.size() < s_frameHeaderSize + qsizetype(length))
            return;
        const auto type = quint8(buffer.at(3));
        const auto flags = quint8(buffer.at(4));
        // The reserved top bit is masked off the stream id.
        const quint32 streamId = qFromBigEndian<quint32>(buffer.constData() + 5) & 0x7fffffff;
        buffer.remove(0, s_frameHeaderSize + length);
        // SETTINGS from the peer are acknowledged; acks, DATA and other frame types are dropped.
        if (type == s_settings && !(flags & s_ack)) {
            socket->write(frame(s_settings, s_ack, 0));
        } else if (type == s_headers && ++m_requests <= m_refusals) {
            // m_requests rises only for HEADERS frames, since && skips it when the type test
            // fails. With m_refusals 2, the first two HEADERS frames across all connections are
            // refused.
            socket->write(goaway(0));
            socket->disconnectFromHost();
            return;
        } else if (type == s_headers && !connection.goneAway) {
            // After this connection's GOAWAY, later HEADERS frames are still counted as requests
            // but get no answer.
            answer(socket, connection, streamId);
        }
    }
}

void Http2GoawayServerPrivate::answer(QSslSocket *socket, Connection &connection, quint32 streamId)
{
    // The GOAWAY naming this stream goes ahead of the answer: this stream is processed, and no
    // later one on the connection will be.
    if (m_closeAfterFirstAnswerMs >= 0) {
        socket->write(goaway(streamId));
        connection.goneAway = true;
        // The timer's context is the socket, so a socket deleted first takes the pending close
        // with it.
        QTimer::singleShot(m_closeAfterFirstAnswerMs, socket,
                           [socket] { socket->disconnectFromHost(); });
    }
    QByteArray head = s_status200;
    // For "42" the field is the two name bytes, a length byte of 2, then "42".
    if (!m_length.isEmpty())
        head += s_contentLength + char(m_length.size()) + m_length;
    // HEADERS ends the head but not the stream; the DATA frame carrying the whole body ends it.
    socket->write(frame(s_headers, s_endHeaders, streamId, head));
    socket->write(frame(s_data, s_endStream, streamId, m_body));
}

Http2GoawayServer::Http2GoawayServer(const QByteArray &body, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Http2GoawayServerPrivate>())
{
    d->m_body = body;
    connect(&d->m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
        // The cast holds because QSslServer hands out QSslSocket objects.
        while (QTcpSocket *socket = d->m_server.nextPendingConnection())
            d->serve(static_cast<QSslSocket *>(socket));
    });
}

Http2GoawayServer::~Http2GoawayServer() = default;

void Http2GoawayServer::setRefusals(int refusals)
{
    d->m_refusals = refusals;
}

void Http2GoawayServer::setAnnouncedLength(const QByteArray &length)
{
    d->m_length = length;
}

void Http2GoawayServer::setCloseAfterFirstAnswer(int milliseconds)
{
    d->m_closeAfterFirstAnswerMs = milliseconds;
}

bool Http2GoawayServer::listen()
{
    // Certificates are generated into the temporary folder on each call, before the key is read
    // back.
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
    // The key is read as an elliptic-curve key, and no client certificate is asked for.
    configuration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Offering both lets a client without HTTP/2 fall back to HTTP/1.1, which serve detects
    // through ALPN.
    configuration.setAllowedNextProtocols(
        {QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
    d->m_server.setSslConfiguration(configuration);
    // With no port given, the system picks a free loopback port, which url reads back.
    if (!d->m_server.listen(QHostAddress::LocalHost)) {
        qWarning() << "Cannot listen on loopback:" << d->m_server.errorString();
        return false;
    }
    return true;
}

QUrl Http2GoawayServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(d->m_server.serverPort()).arg(path));
}

QSslCertificate Http2GoawayServer::caCertificate() const
{
    return d->m_certificates.caCertificate();
}

int Http2GoawayServer::requestCount() const
{
    return d->m_requests;
}
