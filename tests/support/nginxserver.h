#pragma once

#include <QString>
#include <QUrl>

#include <memory>

class NginxServerPrivate;

// Runs the system's nginx as a child process serving one folder on a free
// loopback port. Everything it writes (configuration, logs, pid file, temp
// files) stays in a private temporary folder, so it works for any user.
class NginxServer
{
public:
    explicit NginxServer(const QString &documentRoot);
    ~NginxServer();

    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    // Starts nginx and returns once it accepts connections; false on failure.
    bool start();
    quint16 port() const;
    QUrl url(const QString &path = QStringLiteral("/")) const;

private:
    std::unique_ptr<NginxServerPrivate> d;
};
