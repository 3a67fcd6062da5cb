/*
 * Serves HTTP/1.x on loopback. newConnection runs acceptConnections, which gives each socket a
 * receive buffer. readRequests cuts complete request heads out of that buffer, waits for any
 * Content-Length body and passes each request to respond. respond looks up the path's route and
 * writes either a normal answer or the route's fault. A socket's entry in m_buffers marks a
 * connection still being read; once it is removed, later bytes are ignored. Faults that leave a
 * response cut, unfinished or ongoing return false and so end request parsing on that socket.
 */
#include "faultserver.h"

#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

#include <sys/socket.h>

namespace {

// What addRoute stores for a path; redirectTo is used only by the Redirect fault.
struct Route
{
    QByteArray body;
    FaultServer::Fault fault = FaultServer::Fault::None;
    QString redirectTo;
};

// The parts of a parsed request that respond needs; closeAfterResponse starts from the HTTP
// version and a Connection header overrides it.
struct Request
{
    QByteArray method;
    QString path;
    bool closeAfterResponse = false;
};

// Any status other than 200, 302 and 404 gets the server-error phrase, which fits the 500 answers
// sent here.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    default:
        return "Internal Server Error";
    }
}

// Appends the blank line that ends the head, so each entry in extraHeaders must already end in
// CRLF.
QByteArray headWithoutLength(int status, const QByteArray &extraHeaders = {})
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
           + "\r\nContent-Type: application/octet-stream\r\n" + extraHeaders + "\r\n";
}

QByteArray statusHead(int status, qint64 contentLength, const QByteArray &extraHeaders = {})
{
    return headWithoutLength(status, "Content-Length: " + QByteArray::number(contentLength) + "\r\n"
                                         + extraHeaders);
}

// The length appears twice on one line: for 10 the header reads "Content-Length: 10, 10".
QByteArray listedLengthHead(qint64 contentLength)
{
    const QByteArray length = QByteArray::number(contentLength);
    return headWithoutLength(200, "Content-Length: " + length + ", " + length + "\r\n");
}

// Keeps the socket's outgoing buffer filled with copies of body until the client goes away.
void sendEndlessly(QTcpSocket *socket, int status, const QByteArray &body)
{
    // Doubling from body reaches at least 64 KiB: a 1-byte body grows to exactly 65536 bytes, a
    // 40000-byte one to 80000.
    constexpr qsizetype chunkSize = 64 * 1024;
    // An empty body cannot grow by doubling, so one byte is repeated instead.
    QByteArray chunk = body.isEmpty() ? QByteArray(1, 'x') : body;
    while (chunk.size() < chunkSize)
        chunk += chunk;
    // Writes whole chunks until four chunks (256 KiB) are queued. Each bytesWritten signal calls
    // it again, so the queue refills as fast as the client drains it.
    const auto topUp = [socket, chunk] {
        while (socket->state() == QAbstractSocket::ConnectedState
               && socket->bytesToWrite() < 4 * chunkSize) {
            socket->write(chunk);
        }
    };
    // Announces 1 << 40 bytes, 1 TiB, so the client does not reach the end of the body.
    socket->write(statusHead(status, qint64(1) << 40));
    // The socket is the context, so this refilling stops when the socket is destroyed.
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
    topUp();
}

// One byte a second: a transfer that never stalls long enough for a timeout.
void sendTrickling(QTcpSocket *socket, const QByteArray &body)
{
    socket->write(statusHead(200, body.size()));
    // The timer is a child of the socket, so it goes away with the socket.
    auto *timer = new QTimer(socket);
    // The counter lives on the heap so that the lambda, which captures it by value, can advance it
    // from one tick to the next.
    auto sent = std::make_shared<qsizetype>(0);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent] {
        // After the last byte the timer stops and the connection closes, so the client ends up
        // with the whole body.
        if (*sent == body.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(body.mid((*sent)++, 1));
    });
    timer->start(1000);
}

// Whole yet slow: a working server that takes 36 s for a file, over the 30 s a transfer may take
// before it must have sent anything, with far more than 1 KiB in any 30 s.
void sendSlowly(QTcpSocket *socket, const QByteArray &body)
{
    constexpr int parts = 10;
    // Rounds up so that ten parts cover the body: 95 bytes give 10-byte parts, the last holding 5.
    const qsizetype partSize = (body.size() + parts - 1) / parts;
    // The first part goes out with the head; the timer sends the other nine, one every 4 s.
    socket->write(statusHead(200, body.size()) + body.left(partSize));
    auto *timer = new QTimer(socket);
    auto sentParts = std::make_shared<int>(1);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, partSize, sentParts] {
        // The count is read, then increased: the first tick sends part 1, and the ninth sends part
        // 9 and leaves the count at 10, which stops the timer.
        socket->write(body.mid(partSize * (*sentParts)++, partSize));
        if (*sentParts == parts)
            timer->stop();
    });
    timer->start(4000);
}

// Both a length and chunks: the chunks decide where the body ends, and it ends beyond the length.
void sendOverlong(QTcpSocket *socket, const QByteArray &body)
{
    // The announced length is half the body, while the single chunk below carries all of it.
    socket->write(statusHead(200, body.size() / 2, "Transfer-Encoding: chunked\r\n"));
    // The chunk size in hex, the body, then the zero-length last chunk and an empty trailer.
    socket->write(QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n");
    socket->disconnectFromHost();
}

// Abortive close: with a zero linger time the kernel answers with RST.
void resetConnection(QTcpSocket *socket)
{
    // Flushes first so that the half body goes out before abort drops whatever is still queued.
    socket->flush();
    const linger noLinger{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger,
                 sizeof(noLinger));
    socket->abort();
}

} // namespace

class FaultServerPrivate
{
public:
    explicit FaultServerPrivate(FaultServer *owner)
        : q(owner)
    {
    }

    void acceptConnections();
    void readRequests(QTcpSocket *socket);
    // Answers one request; returns false when the connection must not serve more.
    bool respond(QTcpSocket *socket, const Request &request);

    FaultServer *q;
    QHash<QString, Route> m_routes;
    // Bytes received but not yet parsed, per socket; a socket has an entry only while its requests
    // are still read.
    QHash<QTcpSocket *, QByteArray> m_buffers;
    // The path of each parsed request in order of arrival, query stripped and percent-decoded.
    QStringList m_requestedPaths;
    // Last, so that its sockets are destroyed while the members above still exist.
    QTcpServer m_server;
};

void FaultServerPrivate::acceptConnections()
{
    // Takes every pending connection, since one newConnection signal can stand for several.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        m_buffers.insert(socket, {});
        QObject::connect(socket, &QTcpSocket::readyRead, q,
                         [this, socket] { readRequests(socket); });
        // Each socket is deleted after it disconnects, and its destroyed signal then drops its
        // buffer entry.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QObject::destroyed, q,
                         [this, socket] { m_buffers.remove(socket); });
    }
}

void FaultServerPrivate::readRequests(QTcpSocket *socket)
{
    auto buffer = m_buffers.find(socket);
    if (buffer == m_buffers.end())
        return; // stalled or finished: whatever arrives now is ignored
    buffer->append(socket->readAll());
    for (;;) {
        // Only whole heads are parsed; a head split across reads waits for the rest.
        const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
        // Trimming removes the CR left over from splitting on LF alone.
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        // Anything other than method, target and version gets a 500 with Connection: close and
        // ends reading on this socket.
        if (requestLine.size() != 3) {
            m_buffers.erase(buffer);
            socket->write(statusHead(500, 0, "Connection: close\r\n"));
            socket->disconnectFromHost();
            return;
        }
        Request request;
        request.method = requestLine.at(0);
        // The query is dropped before decoding, so /a?x=1 is routed and counted as /a.
        request.path = QUrl::fromPercentEncoding(requestLine.at(1).split('?').first());
        request.closeAfterResponse = requestLine.at(2) == "HTTP/1.0";
        qint64 bodyLength = 0;
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed().toLower();
            // A negative length counts as zero; a value that does not parse reads as 0.
            if (name == "content-length")
                bodyLength = qMax(value.toLongLong(), qint64(0));
            else if (name == "connection")
                request.closeAfterResponse = value == "close";
        }
        // For example, a 100-byte head, its 4-byte terminator and Content-Length 10 need 114
        // buffered bytes.
        if (buffer->size() < headEnd + 4 + bodyLength)
            return; // the request body is still on its way
        // The body is consumed but not read; only the head decides the answer.
        buffer->remove(0, headEnd + 4 + bodyLength);
        // Dropping the buffer makes readRequests ignore anything this client sends later.
        if (!respond(socket, request)) {
            m_buffers.remove(socket);
            return;
        }
    }
}

bool FaultServerPrivate::respond(QTcpSocket *socket, const Request &request)
{
    // Recorded before the route lookup, so requests for unknown paths are counted too.
    m_requestedPaths.append(request.path);
    emit q->requestReceived(request.path);
    const auto route = m_routes.constFind(request.path);
    // Applies only to send: a HEAD request gets the same head and Content-Length, but no body.
    const bool withBody = request.method != "HEAD";
    // Writes a complete answer; it returns false only when the request asked for the connection to
    // close.
    const auto send = [&](int status, const QByteArray &body, const QByteArray &headers = {}) {
        socket->write(statusHead(status, body.size(), headers));
        if (withBody)
            socket->write(body);
        if (request.closeAfterResponse)
            socket->disconnectFromHost();
        return !request.closeAfterResponse;
    };
    if (route == m_routes.constEnd())
        return send(404, "Not Found");

    const QByteArray &body = route->body;
    // Broken responses promise at least one byte so that the cut is visible.
    const qint64 promised = qMax<qint64>(body.size(), 1);
    // The first half, rounded down: 7 bytes give 3, and an empty or one-byte body gives none.
    const QByteArray part = body.left(body.size() / 2);
    switch (route->fault) {
    case FaultServer::Fault::None:
        return send(200, body);
    case FaultServer::Fault::NotFound:
        return send(404, body);
    case FaultServer::Fault::ServerError:
        return send(500, body);
    case FaultServer::Fault::Redirect:
        return send(302, body, "Location: " + route->redirectTo.toUtf8() + "\r\n");
    case FaultServer::Fault::Truncated:
        // Promises the whole length, sends half of it, then closes normally, so the client
        // receives fewer bytes than announced.
        socket->write(statusHead(200, promised) + part);
        socket->disconnectFromHost();
        return false;
    case FaultServer::Fault::ListedLength:
        socket->write(listedLengthHead(promised) + part);
        socket->disconnectFromHost();
        return false;
    case FaultServer::Fault::ResetMidBody:
        socket->write(statusHead(200, promised) + part);
        resetConnection(socket);
        return false;
    case FaultServer::Fault::Stall:
        socket->write(statusHead(200, promised) + part);
        // Pushes the part out now; after that nothing more is written, though the socket stays
        // open.
        socket->flush();
        return false;
    case FaultServer::Fault::Endless:
        sendEndlessly(socket, 200, body);
        return false;
    case FaultServer::Fault::EndlessError:
        sendEndlessly(socket, 500, body);
        return false;
    case FaultServer::Fault::Trickle:
        sendTrickling(socket, body);
        return false;
    case FaultServer::Fault::Overlong:
        sendOverlong(socket, body);
        return false;
    case FaultServer::Fault::BadGzip:
        return send(200, body, "Content-Encoding: gzip\r\n");
    case FaultServer::Fault::Slow:
        sendSlowly(socket, body);
        // Slow keeps the connection read while the timer sends the remaining parts.
        return true;
    case FaultServer::Fault::Raw: {
        socket->write(body);
        const QByteArray head = body.left(body.indexOf("\r\n\r\n")).toLower();
        // The lowered head decides the way a client would: an HTTP/1.0 status line or a
        // Connection: close header line ends the connection after these bytes.
        if (!head.startsWith("http/1.0") && !head.contains("\r\nconnection: close"))
            return true;
        socket->disconnectFromHost();
        return false;
    }
    }
    // Reached only by a Fault value outside the listed ones.
    return false;
}

FaultServer::FaultServer(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<FaultServerPrivate>(this))
{
    // The lambda reaches the server through d, so it is connected only after d exists.
    connect(&d->m_server, &QTcpServer::newConnection, this, [this] { d->acceptConnections(); });
}

FaultServer::~FaultServer() = default;

void FaultServer::addRoute(const QString &path, const QByteArray &body, Fault fault,
                           const QString &redirectTo)
{
    // Adding a route for a path that already has one replaces it.
    d->m_routes.insert(path, Route{body, fault, redirectTo});
}

bool FaultServer::listen()
{
    // A repeated call keeps the existing port.
    if (d->m_server.isListening())
        return true;
    // Port 0 lets the system pick a free port; port() reads it back.
    if (d->m_server.listen(QHostAddress::LocalHost, 0))
        return true;
    qWarning() << "FaultServer cannot listen on loopback:" << d->m_server.errorString();
    return false;
}

quint16 FaultServer::port() const
{
    return d->m_server.serverPort();
}

QUrl FaultServer::url(const QString &path) const
{
    // path is appended as given, so it has to begin with a slash.
    return QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(port()) + path);
}

int FaultServer::requestCount(const QString &path) const
{
    // An empty path counts every request.
    return path.isEmpty() ? int(d->m_requestedPaths.size()) : int(d->m_requestedPaths.count(path));
}

QStringList FaultServer::requestedPaths() const
{
    return d->m_requestedPaths;
}
