#pragma once

#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <memory>

class NginxServerPrivate;

// Runs the system's nginx as a child process serving one folder on a free
// loopback port. Everything it writes (configuration, logs, pid file, temp
// files, the certificates of HTTPS) stays in a private temporary folder, so it
// works for any user.
class NginxServer
{
public:
    enum class Protocol {
        Http,      // plain HTTP/1.1
        Https,     // TLS offering HTTP/2 and HTTP/1.1 (Qt takes HTTP/2)
        HttpsHttp1 // TLS with HTTP/1.1 only
    };

    explicit NginxServer(const QString &documentRoot, Protocol protocol = Protocol::Http);
    ~NginxServer();

    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    // Settings for start(). How many requests one connection serves before nginx ends it:
    // HTTP/1.1 says "Connection: close" on the last answer, HTTP/2 sends a GOAWAY. Unset, it is
    // 100000 (nginx's own default is 1000).
    void setKeepaliveRequests(int requests);
    // More directives of the server block, e.g. "location = /x { return 403; }".
    void addServerDirectives(const QString &directives);

    // Starts nginx and returns once it accepts connections; false on failure. HTTPS first makes
    // a CA and a server certificate for 127.0.0.1 with openssl; trust it with ScopedCaTrust.
    bool start();
    quint16 port() const;
    QUrl url(const QString &path = QStringLiteral("/")) const;
    // The CA that signed the server's certificate; null for plain HTTP or before start().
    QSslCertificate caCertificate() const;
    QString caCertificatePath() const;
    // Requests nginx has answered so far, whatever their status, for one path or for all.
    int answeredRequests(const QString &path = {}) const;

private:
    std::unique_ptr<NginxServerPrivate> d;
};
