/*
 * Runs a private Xvfb X server as a child process and takes pictures of it for tests. start()
 * launches the server with a 1920x1080x24 screen, TCP listening turned off and the display number
 * chosen by the server, then reads that number from the server's stdout into the display name.
 * name() and screenshot() rely on start() having succeeded first. screenshot() runs the external
 * import program against that display and decodes the PNG it writes to stdout. The destructor
 * stops the server if it is still running.
 */
#include "xvfbdisplay.h"

#include <QDebug>
#include <QProcess>

namespace {

// Also bounds how long the destructor waits for the server to exit after terminate() before it
// kills the server.
constexpr int startTimeoutMs = 10000;
constexpr int screenshotTimeoutMs = 10000;

} // namespace

class XvfbDisplayPrivate
{
public:
    QProcess m_server;
    QString m_name;
};

XvfbDisplay::XvfbDisplay()
    : d(std::make_unique<XvfbDisplayPrivate>())
{
}

XvfbDisplay::~XvfbDisplay()
{
    // There is nothing to stop if start() never ran or the server has already exited.
    if (d->m_server.state() == QProcess::NotRunning)
        return;
    d->m_server.terminate();
    if (!d->m_server.waitForFinished(startTimeoutMs))
        d->m_server.kill();
    // After kill() this wait reaps the process, so QProcess is not destroyed while its child still
    // runs.
    d->m_server.waitForFinished();
}

bool XvfbDisplay::start()
{
    // -displayfd lets Xvfb pick a free display number and write it to stdout.
    d->m_server.setProgram(QStringLiteral("Xvfb"));
    d->m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                              QStringLiteral("-screen"), QStringLiteral("0"),
                              QStringLiteral("1920x1080x24")});
    // stdout stays on its own channel, so only the display number is read from it.
    d->m_server.setProcessChannelMode(QProcess::SeparateChannels);
    // Discarding stderr keeps the server's diagnostics out of the way and stops them from filling
    // an unread pipe.
    d->m_server.setStandardErrorFile(QProcess::nullDevice());
    d->m_server.start();
    if (!d->m_server.waitForStarted(startTimeoutMs)) {
        qWarning() << "Cannot start Xvfb:" << d->m_server.errorString();
        return false;
    }
    // canReadLine() needs a whole line, which may arrive in several pieces. Each wait gets a fresh
    // 10 s, so the total time can go past one timeout.
    while (!d->m_server.canReadLine()) {
        if (!d->m_server.waitForReadyRead(startTimeoutMs)) {
            qWarning() << "Xvfb did not report its display number";
            return false;
        }
    }
    // If the server writes "99\n", it is trimmed to "99" and the name becomes ":99".
    d->m_name = QLatin1Char(':') + QString::fromLatin1(d->m_server.readLine().trimmed());
    return true;
}

QString XvfbDisplay::name() const
{
    return d->m_name;
}

QImage XvfbDisplay::screenshot() const
{
    QProcess grab;
    grab.start(QStringLiteral("import"),
               {QStringLiteral("-display"), d->m_name, QStringLiteral("-window"),
                QStringLiteral("root"), QStringLiteral("png:-")});
    // A timeout or a nonzero exit gives a null QImage. Output that does not decode as a PNG also
    // gives a null image.
    if (!grab.waitForFinished(screenshotTimeoutMs) || grab.exitCode() != 0) {
        qWarning() << "Cannot take a screenshot of" << d->m_name << grab.readAllStandardError();
        return {};
    }
    return QImage::fromData(grab.readAllStandardOutput(), "PNG");
}
