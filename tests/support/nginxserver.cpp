#include "nginxserver.h"

#include "childprocess.h"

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

#include <csignal>

namespace {

const QString nginxProgram = QStringLiteral("/usr/sbin/nginx");
constexpr int startAttempts = 5;
constexpr int startTimeoutMs = 10000;
constexpr int stopTimeoutMs = 5000;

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
    return socket.waitForConnected(200);
}

} // namespace

class NginxServerPrivate
{
public:
    QString configuration() const;
    bool writeConfiguration() const;
    bool startOnce();
    void stop();

    QString m_documentRoot;
    QTemporaryDir m_runDir;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

QString NginxServerPrivate::configuration() const
{
    QFile templateFile(QStringLiteral(":/testsupport/nginx.conf.in"));
    if (!templateFile.open(QIODevice::ReadOnly))
        return {};
    const QString run = m_runDir.path();
    return QString::fromUtf8(templateFile.readAll())
        .replace(QLatin1String("@RUN_DIR@"), run)
        .replace(QLatin1String("@ERROR_LOG@"), run + QLatin1String("/error.log"))
        .replace(QLatin1String("@ACCESS_LOG@"), run + QLatin1String("/access.log"))
        .replace(QLatin1String("@LISTEN@"), QStringLiteral("127.0.0.1:%1").arg(m_port))
        .replace(QLatin1String("@ROOT@"), QDir(m_documentRoot).absolutePath());
}

bool NginxServerPrivate::writeConfiguration() const
{
    const QString text = configuration();
    QFile file(m_runDir.filePath(QStringLiteral("nginx.conf")));
    return !text.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(text.toUtf8()) >= 0;
}

bool NginxServerPrivate::startOnce()
{
    m_port = pickFreePort();
    if (m_port == 0 || !writeConfiguration())
        return false;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test that crashes or is killed must not leave its server running.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process->start(nginxProgram,
                     {QStringLiteral("-p"), m_runDir.path(), QStringLiteral("-e"),
                      m_runDir.filePath(QStringLiteral("error.log")), QStringLiteral("-c"),
                      m_runDir.filePath(QStringLiteral("nginx.conf"))});
    if (!m_process->waitForStarted())
        return false;
    const QDeadlineTimer deadline(startTimeoutMs);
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

NginxServer::NginxServer(const QString &documentRoot)
    : d(std::make_unique<NginxServerPrivate>())
{
    d->m_documentRoot = documentRoot;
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
    for (int attempt = 0; attempt < startAttempts; ++attempt) {
        d->stop();
        if (d->startOnce())
            return true;
    }
    d->stop();
    QFile log(d->m_runDir.filePath(QStringLiteral("error.log")));
    log.open(QIODevice::ReadOnly);
    qWarning().noquote() << "NginxServer could not start:" << log.readAll();
    return false;
}

quint16 NginxServer::port() const
{
    return d->m_port;
}

QUrl NginxServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(d->m_port) + path);
}
