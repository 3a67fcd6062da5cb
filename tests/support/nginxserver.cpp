/*
 * Runs the system nginx as a loopback test server for a document root, over HTTP, HTTPS with
 * HTTP/2, or HTTPS with HTTP/1.1. start() makes certificates when TLS is used, fills the
 * nginx.conf.in resource into a temporary run folder for a newly picked port, and tries up to five
 * times, because another process can take the port before nginx binds it. The keepalive and
 * directive setters only take effect if called before start(). Tests count requests from the
 * access log in the run folder.
 */
#include "nginxserver.h"

#include "childprocess.h"
#include "testcertificates.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>

namespace {

const QString nginxProgram = QStringLiteral("/usr/sbin/nginx");
constexpr int startAttempts = 5;
constexpr int startTimeoutMs = 10000;
constexpr int stopTimeoutMs = 5000;

// The port is free again once the probe is destroyed on return, so it is only likely to be free.
quint16 pickFreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A refused or slow connection fails after 200 ms, which limits each probe.
    return socket.waitForConnected(200);
}

} // namespace

class NginxServerPrivate
{
public:
    // Both HTTPS variants use TLS.
    bool usesTls() const { return m_protocol != NginxServer::Protocol::Http; }
    QString listenParameters() const;
    QString serverOptions() const;
    QString configuration() const;
    bool writeConfiguration() const;
    bool startOnce();
    void stop();

    QString m_documentRoot;
    NginxServer::Protocol m_protocol = NginxServer::Protocol::Http;
    int m_keepaliveRequests = 0;
    QString m_serverDirectives;
    QTemporaryDir m_runDir;
    TestCertificates m_certificates;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

QString NginxServerPrivate::listenParameters() const
{
    const QString address = QStringLiteral("127.0.0.1:%1").arg(m_port);
    switch (m_protocol) {
    case NginxServer::Protocol::Https:
        return address + QLatin1String(" ssl http2");
    case NginxServer::Protocol::HttpsHttp1:
        return address + QLatin1String(" ssl");
    case NginxServer::Protocol::Http:
        break;
    }
    return address;
}

QString NginxServerPrivate::serverOptions() const
{
    QString options = m_serverDirectives;
    // Only a positive count is written; 0 keeps nginx's default.
    if (m_keepaliveRequests > 0)
        options += QStringLiteral("\nkeepalive_requests %1;").arg(m_keepaliveRequests);
    if (usesTls()) {
        options += QStringLiteral("\nssl_certificate \"%1\";\nssl_certificate_key \"%2\";")
                       .arg(m_certificates.serverCertificatePath(), m_certificates.serverKeyPath());
    }
    return options;
}

QString NginxServerPrivate::configuration() const
{
    // A missing template gives an empty text, which writeConfiguration treats as failure. Each
    // placeholder is replaced everywhere it occurs.
    QFile templateFile(QStringLiteral(":/testsupport/nginx.conf.in"));
    if (!templateFile.open(QIODevice::ReadOnly))
        return {};
    const QString run = m_runDir.path();
    return QString::fromUtf8(templateFile.readAll())
        .replace(QLatin1String("@RUN_DIR@"), run)
        .replace(QLatin1String("@ERROR_LOG@"), run + QLatin1String("/error.log"))
        .replace(QLatin1String("@ACCESS_LOG@"), run + QLatin1String("/access.log"))
        .replace(QLatin1String("@LISTEN@"), listenParameters())
        .replace(QLatin1String("@ROOT@"), QDir(m_documentRoot).absolutePath())
        .replace(QLatin1String("@SERVER_OPTIONS@"), serverOptions());
}

bool NginxServerPrivate::writeConfiguration() const
{
    const QString text = configuration();
    QFile file(m_runDir.filePath(QStringLiteral("nginx.conf")));
    // The empty check comes first, so no file is written from a missing template.
    return !text.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(text.toUtf8()) >= 0;
}

bool NginxServerPrivate::startOnce()
{
    // A new port on each attempt.
    m_port = pickFreePort();
    if (m_port == 0 || !writeConfiguration())
        return false;
    m_process = std::make_unique<QProcess>();
    // stderr goes to the test's own output; stdout stays with QProcess.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test that crashes or is killed must not leave its server running.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // -p and -e make the prefix and the early error log point into the run folder.
    m_process->start(nginxProgram,
                     {QStringLiteral("-p"), m_runDir.path(), QStringLiteral("-e"),
                      m_runDir.filePath(QStringLiteral("error.log")), QStringLiteral("-c"),
                      m_runDir.filePath(QStringLiteral("nginx.conf"))});
    if (!m_process->waitForStarted())
        return false;
    const QDeadlineTimer deadline(startTimeoutMs);
    // Probes until nginx accepts a connection, it exits, or ten seconds pass.
    while (!deadline.hasExpired()) {
        if (acceptsConnections(m_port))
            return true;
        // Doubles as the pause between probes; nginx exits at once on a port clash.
        if (m_process->waitForFinished(20))
            return false;
    }
    return false;
}

void NginxServerPrivate::stop()
{
    if (!m_process)
        return;
    ChildProcess::stop(*m_process, stopTimeoutMs);
    m_process.reset();
}

NginxServer::NginxServer(const QString &documentRoot, Protocol protocol)
    : d(std::make_unique<NginxServerPrivate>())
{
    d->m_documentRoot = documentRoot;
    d->m_protocol = protocol;
}

NginxServer::~NginxServer()
{
    d->stop();
}

bool NginxServer::start()
{
    if (!d->m_runDir.isValid()) {
        qWarning() << "NginxServer cannot create its run folder:" << d->m_runDir.errorString();
        return false;
    }
    // The certificates are made once in the run folder, before all attempts.
    if (d->usesTls() && !d->m_certificates.create(d->m_runDir.path()))
        return false;
    for (int attempt = 0; attempt < startAttempts; ++attempt) {
        // Ends any nginx from a failed attempt before picking a new port.
        d->stop();
        if (d->startOnce())
            return true;
    }
    d->stop();
    QFile log(d->m_runDir.filePath(QStringLiteral("error.log")));
    // Read after stopping; if the log cannot be opened, the warning shows empty text.
    log.open(QIODevice::ReadOnly);
    qWarning().noquote() << "NginxServer could not start:" << log.readAll();
    return false;
}

quint16 NginxServer::port() const
{
    return d->m_port;
}

void NginxServer::setKeepaliveRequests(int requests)
{
    d->m_keepaliveRequests = requests;
}

void NginxServer::addServerDirectives(const QString &directives)
{
    // Each call adds its directives on a new line after those of earlier calls.
    d->m_serverDirectives += QLatin1Char('\n') + directives;
}

QUrl NginxServer::url(const QString &path) const
{
    const QString scheme = d->usesTls() ? QStringLiteral("https") : QStringLiteral("http");
    return QUrl(scheme + QLatin1String("://127.0.0.1:") + QString::number(d->m_port) + path);
}

QSslCertificate NginxServer::caCertificate() const
{
    // An empty certificate for plain HTTP.
    return d->usesTls() ? d->m_certificates.caCertificate() : QSslCertificate();
}

QString NginxServer::caCertificatePath() const
{
    return d->usesTls() ? d->m_certificates.caCertificatePath() : QString();
}

int NginxServer::answeredRequests(const QString &path) const
{
    QFile log(d->m_runDir.filePath(QStringLiteral("access.log")));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    // Each line quotes the request line as the client sent it: "GET /path HTTP/2.0".
    const QByteArray request = ' ' + QUrl(path).toEncoded() + ' ';
    const QList<QByteArray> lines = log.readAll().split('\n');
    return int(std::count_if(lines.cbegin(), lines.cend(), [&](const QByteArray &line) {
        // The empty piece after the final newline is skipped; an empty path counts every request.
        return !line.isEmpty() && (path.isEmpty() || line.contains(request));
    }));
}
