#pragma once

#include <QByteArray>
#include <QObject>
#include <QSslCertificate>
#include <QUrl>

#include <memory>

class Http2RefusingServerPrivate;

// A TLS server on loopback that speaks just enough HTTP/2 to refuse requests the way a server
// ending its connection does: it answers the first `refusals` requests with a GOAWAY that names
// no stream as processed, and closes that connection. Every later request, whatever its path,
// gets 200 with `body`. Its certificate comes from a CA made at start; trust it with
// ScopedCaTrust. It lives on the thread that creates it; tests spin that thread's event loop.
class Http2RefusingServer : public QObject
{
    Q_OBJECT

public:
    Http2RefusingServer(int refusals, const QByteArray &body, QObject *parent = nullptr);
    ~Http2RefusingServer() override;

    // False, after a warning, when the certificates cannot be made or no port is free.
    bool listen();
    QUrl url(const QString &path) const;
    QSslCertificate caCertificate() const;
    // Requests received so far, refused or answered.
    int requestCount() const;

private:
    std::unique_ptr<Http2RefusingServerPrivate> d;
};
