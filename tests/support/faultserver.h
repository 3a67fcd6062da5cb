#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>

class FaultServerPrivate;

// A small HTTP/1.1 server on loopback that serves fixed bodies and can
// misbehave on purpose, so clients can be tested against broken servers.
// It lives on the thread that creates it; tests spin that thread's event loop.
class FaultServer : public QObject
{
    Q_OBJECT

public:
    enum class Fault {
        None,         // 200 with the body
        NotFound,     // 404
        ServerError,  // 500
        Truncated,    // fewer bytes than Content-Length, then a normal close
        ListedLength, // the same, with the length given as a list on one line ("N, N")
        ResetMidBody, // half the body, then an abortive close (RST)
        Stall,        // headers and part of the body, then silence
        Redirect,     // 302 to the route's redirect target, the body as its page
        Endless,      // 200 announcing 1 TiB, the body repeated for as long as the client reads
        EndlessError, // the same with 500
        Trickle,      // 200 with the body's length, then one byte of it per second
        Overlong,     // 200 announcing half the body's length, then the whole body in chunks
        BadGzip,      // 200 with the body as it is, announced as gzip-encoded
        Slow,         // 200 with the body's length, then a tenth of the body every 4 s (36 s)
        Raw // the body is the whole answer (status line, headers, body), sent as it is; the
            // connection ends after it when it says so (HTTP/1.0, Connection: close)
    };
    Q_ENUM(Fault)

    explicit FaultServer(QObject *parent = nullptr);
    ~FaultServer() override;

    void addRoute(const QString &path, const QByteArray &body, Fault fault = Fault::None,
                  const QString &redirectTo = {});
    bool listen();
    quint16 port() const;
    QUrl url(const QString &path) const;

    // All requests, or only those for one path (query strings ignored).
    int requestCount(const QString &path = {}) const;
    QStringList requestedPaths() const;

signals:
    void requestReceived(const QString &path);

private:
    std::unique_ptr<FaultServerPrivate> d;
};
