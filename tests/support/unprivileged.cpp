/*
 * Lets a test rerun itself without root. runAsOrdinaryUser starts this same executable with the
 * given arguments; as root it first gives nobody a home folder and an environment pointing into
 * it, then launches through setpriv, which drops the user, the group and the supplementary groups.
 * The temporary folder lives on the caller's stack for the whole child run and is removed when the
 * call returns. The child's output goes straight to this process's own streams.
 */
#include "unprivileged.h"

#include "childprocess.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

namespace {

// Five minutes for the whole rerun; past that the child is stopped and the run fails.
constexpr int runTimeoutMs = 300000;
constexpr int stopTimeoutMs = 5000;

// A home and temporary folder that nobody owns, below the system's shared temporary
// folder: the caller's TMPDIR may be a folder only it can enter.
bool prepareHomeForNobody(const QTemporaryDir &home, QProcessEnvironment &environment)
{
    const passwd *nobody = ::getpwnam("nobody");
    // chown to nobody needs root, and this is called only when runsAsRoot() holds.
    if (!home.isValid() || !nobody
        || ::chown(QFile::encodeName(home.path()).constData(), nobody->pw_uid, nobody->pw_gid)
               != 0) {
        qWarning("Cannot prepare a home folder for the user nobody");
        return false;
    }
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("TMPDIR"), home.path());
    // Derived from HOME again, rather than left pointing into the caller's folders.
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR"}) {
        environment.remove(QString::fromLatin1(name));
    }
    return true;
}

} // namespace

namespace TestSupport {

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

bool runAsOrdinaryUser(const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString program = QCoreApplication::applicationFilePath();
    // A fixed template below /tmp instead of the default location, which follows TMPDIR.
    QTemporaryDir home(QStringLiteral("/tmp/ordinary-user-XXXXXX"));
    if (runsAsRoot()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!prepareHomeForNobody(home, environment))
            return false;
        child.setProcessEnvironment(environment);
        // Real and effective ids both become nobody's; the program comes after --, so its
        // arguments are not read as setpriv options.
        child.start(QStringLiteral("setpriv"), QStringList{"--reuid=nobody", "--regid=nogroup",
                                                           "--clear-groups", "--", program}
                                                   + arguments);
    } else {
        child.start(program, arguments);
    }
    if (!child.waitForFinished(runTimeoutMs)) {
        qWarning("The run as an ordinary user did not end: %s", qPrintable(child.errorString()));
        ChildProcess::stop(child, stopTimeoutMs);
        return false;
    }
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

QString currentTestName()
{
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    const char *row = QTest::currentDataTag();
    // E.g. function "opens" with row "empty" gives "opens:empty"; without a row, just "opens".
    return row ? function + QLatin1Char(':') + QString::fromUtf8(row) : function;
}

} // namespace TestSupport
