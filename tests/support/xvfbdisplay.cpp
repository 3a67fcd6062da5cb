/*
 * Runs an Xvfb server as a child process and gives clients its display name. start() launches Xvfb
 * and reads back the display number it writes on stdout; name() and screenshot() depend on that
 * having worked, while addClientEnvironment is static and needs only a name. The server process
 * lives in the private object, and the destructor stops it through ChildProcess::stop.
 */
#include "xvfbdisplay.h"

#include "childprocess.h"

#include <QDebug>
#include <QProcess>

namespace {

constexpr int startTimeoutMs = 10000;
constexpr int stopTimeoutMs = 10000;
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
    ChildProcess::stop(d->m_server, stopTimeoutMs);
}

bool XvfbDisplay::start()
{
    // -displayfd lets Xvfb pick a free display number and write it to stdout.
    d->m_server.setProgram(QStringLiteral("Xvfb"));
    // -nolisten tcp leaves only the local socket; one screen of 1920x1080 at 24 bits per pixel.
    d->m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                              QStringLiteral("-screen"), QStringLiteral("0"),
                              QStringLiteral("1920x1080x24")});
    // Stdout is kept for the display number alone; stderr is discarded.
    d->m_server.setProcessChannelMode(QProcess::SeparateChannels);
    d->m_server.setStandardErrorFile(QProcess::nullDevice());
    d->m_server.start();
    if (!d->m_server.waitForStarted(startTimeoutMs)) {
        qWarning() << "Cannot start Xvfb:" << d->m_server.errorString();
        return false;
    }
    // Waits in steps of up to 10 seconds until a whole line is there, since the number may arrive
    // in pieces; a step with no data at all fails the start.
    while (!d->m_server.canReadLine()) {
        if (!d->m_server.waitForReadyRead(startTimeoutMs)) {
            qWarning() << "Xvfb did not report its display number";
            return false;
        }
    }
    // Xvfb writes the bare number, e.g. "7\n", which becomes ":7".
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
    // ImageMagick's import writes the root window as PNG to stdout (png:-); a timeout or a nonzero
    // exit gives the null image.
    if (!grab.waitForFinished(screenshotTimeoutMs) || grab.exitCode() != 0) {
        qWarning() << "Cannot take a screenshot of" << d->m_name << grab.readAllStandardError();
        return {};
    }
    // fromData also gives a null image when the bytes are no valid PNG.
    return QImage::fromData(grab.readAllStandardOutput(), "PNG");
}

void XvfbDisplay::addClientEnvironment(QProcessEnvironment &environment, const QString &name)
{
    environment.insert(QStringLiteral("DISPLAY"), name);
    // xcb makes a Qt client use X11, whatever platform it would pick otherwise.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // libxkbcommon-x11 hands strndup() names that are not NUL-terminated, which is
    // allowed; the sanitizer's strict string check reports it on every X connection.
    QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
    // Only an explicit strict_string_checks=1 is flipped; other options pass through unchanged,
    // and an unset ASAN_OPTIONS becomes an empty one.
    sanitizer.replace(QStringLiteral("strict_string_checks=1"),
                      QStringLiteral("strict_string_checks=0"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), sanitizer);
}
