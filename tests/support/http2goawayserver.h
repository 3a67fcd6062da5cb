#pragma once

#include <QByteArray>
#include <QObject>
#include <QSslCertificate>
#include <QUrl>

#include <memory>

class Http2GoawayServerPrivate;

// A TLS server on loopback that speaks just enough HTTP/2 to end its connections with a GOAWAY
// the way a server going away does. Every request it answers, whatever its path, gets 200 with
// `body`; a client that does not offer HTTP/2 gets it over HTTP/1.1, and its connections last. Its
// certificate comes from a CA made at start; trust it with ScopedCaTrust. It lives on the thread
// that creates it; tests spin that thread's event loop.
class Http2GoawayServer : public QObject
{
    Q_OBJECT

public:
    explicit Http2GoawayServer(const QByteArray &body, QObject *parent = nullptr);
    ~Http2GoawayServer() override;

    // Settings for listen(). The first `refusals` requests are refused: a GOAWAY names no stream
    // as processed, and the connection closes.
    void setRefusals(int refusals);
    // Each connection announces with the answer to its first request that it takes no other,
    // and closes `milliseconds` later.
    void setCloseAfterFirstAnswer(int milliseconds);
    // Each HTTP/2 answer announces this Content-Length, whatever its body's.
    void setAnnouncedLength(const QByteArray &length);

    // False, after a warning, when the certificates cannot be made or no port is free.
    bool listen();
    QUrl url(const QString &path) const;
    QSslCertificate caCertificate() const;
    // Requests received so far, refused or answered.
    int requestCount() const;

private:
    std::unique_ptr<Http2GoawayServerPrivate> d;
};
