/*
 * Starts the launcher program for a test with every per-user folder redirected into one given
 * folder, optionally under a wrapper command and on an Xvfb display, and gathers its merged stdout
 * and stderr. The setters only take effect at start(), because environment() reads them there.
 * Every reading method first appends what has arrived to m_output, so waitForOutput, output,
 * warnings and the exit waits all see the text since the last start. Signals and /proc lookups go
 * to the program's own process id, which is found through the wrapper's child list when a wrapper
 * is set.
 */
#include "launcherprocess.h"

#include "childprocess.h"
#include "xvfbdisplay.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <signal.h>

namespace {

// The time that stop(), and so the destructor, allows ChildProcess::stop.
constexpr int stopTimeoutMs = 10000;
// Every message says its type, so warnings can be told from the program's debug lines.
constexpr char messagePattern[] = "%{type}: %{if-category}%{category}: %{endif}%{message}";

} // namespace

// Holds the settings read at start(), the process, a clock restarted by each start() and the
// output gathered since then.
class LauncherProcessPrivate
{
public:
    QProcessEnvironment environment() const;
    qint64 programId() const;
    // Appends whatever is buffered, decoded as local 8-bit. Each reader calls it so no text is
    // lost between calls.
    void readOutput() { m_output += QString::fromLocal8Bit(m_process.readAll()); }

    QString m_program;
    QDir m_userFolder;
    QString m_display;
    QUrl m_packagesBase;
    bool m_leakCheck = true;
    QStringList m_wrapper;
    QProcess m_process;
    QElapsedTimer m_sinceStart;
    QString m_output;
};

// Starts from the test's own environment and points each per-user variable at a subfolder of the
// user folder.
QProcessEnvironment LauncherProcessPrivate::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Makes the subfolder on each call, so a folder removed between runs is made again.
    const auto folder = [this](const QString &name) {
        m_userFolder.mkpath(name);
        return m_userFolder.filePath(name);
    };
    environment.insert(QStringLiteral("HOME"), folder(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder(QStringLiteral("cache")));
    environment.insert(QStringLiteral("TMPDIR"), folder(QStringLiteral("tmp")));
    const QString runtime = folder(QStringLiteral("runtime"));
    // Owner-only access (0700), as the XDG base directory rules ask for the runtime folder; with
    // other modes Qt warns, and that line would show up in warnings().
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    if (!m_display.isEmpty())
        XvfbDisplay::addClientEnvironment(environment, m_display);
    if (!m_packagesBase.isEmpty())
        environment.insert(QStringLiteral("LAUNCHER_PACKAGES_BASE"), m_packagesBase.toString());
    // Each line starts with its type, such as "warning: ", which is the prefix warnings() matches.
    environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QLatin1String(messagePattern));
    if (!m_leakCheck) {
        // The flag is appended to any options already set, so those still apply.
        const QString options = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), options + ":detect_leaks=0");
    }
    return environment;
}

// The program's own process: the wrapper's child when it runs under one.
qint64 LauncherProcessPrivate::programId() const
{
    // With no wrapper, or while not running (id 0), the QProcess id is the program's.
    const qint64 pid = m_process.processId();
    if (m_wrapper.isEmpty() || pid <= 0)
        return pid;
    // The wrapper's main thread lists its children separated by spaces; for "4321 " the first
    // entry gives 4321. An empty list gives 0, and so does a file that cannot be opened.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return 0;
    return children.readAll().split(' ').value(0).trimmed().toLongLong();
}

LauncherProcess::LauncherProcess(const QString &program, const QString &userFolder)
    : d(std::make_unique<LauncherProcessPrivate>())
{
    d->m_program = program;
    d->m_userFolder.setPath(userFolder);
}

LauncherProcess::~LauncherProcess()
{
    stop();
}

void LauncherProcess::setWrapper(const QStringList &command)
{
    d->m_wrapper = command;
}

void LauncherProcess::setDisplay(const QString &display)
{
    d->m_display = display;
}

void LauncherProcess::setPackagesBase(const QUrl &base)
{
    d->m_packagesBase = base;
}

void LauncherProcess::disableLeakCheck()
{
    d->m_leakCheck = false;
}

bool LauncherProcess::start()
{
    // Cleared so that after a restart only the new run's text counts.
    d->m_output.clear();
    d->m_process.setProcessEnvironment(d->environment());
    d->m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Timing starts here, so the times from waitForOutput count from this start.
    d->m_sinceStart.start();
    // With a wrapper such as {"unshare", "-p", "-f"}, the first item is run with the rest and the
    // program path as its arguments.
    if (d->m_wrapper.isEmpty())
        d->m_process.start(d->m_program, {});
    else
        d->m_process.start(d->m_wrapper.first(), d->m_wrapper.mid(1) << d->m_program);
    if (!d->m_process.waitForStarted()) {
        qWarning() << "Cannot start" << d->m_program << d->m_process.errorString();
        return false;
    }
    return true;
}

qint64 LauncherProcess::waitForOutput(const QString &text, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Text may already have arrived; each read is timestamped as it comes in.
    d->readOutput();
    while (!d->m_output.contains(text)) {
        // Stops when the program has ended or no data comes before the deadline. One last read
        // catches text that arrived as it ended.
        if (d->m_process.state() != QProcess::Running
            || !d->m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            d->readOutput();
            return d->m_output.contains(text) ? d->m_sinceStart.elapsed() : -1;
        }
        d->readOutput();
    }
    // The time is taken after the read that brought the text, so it includes that read's delay.
    return d->m_sinceStart.elapsed();
}

QString LauncherProcess::output() const
{
    d->readOutput();
    return d->m_output;
}

QStringList LauncherProcess::warnings() const
{
    // MultilineOption anchors each line, so only lines whose type prefix is warning, critical or
    // fatal match; debug and info lines do not.
    static const QRegularExpression warningLine(QStringLiteral("^(warning|critical|fatal): .*$"),
                                                QRegularExpression::MultilineOption);
    QStringList found;
    QRegularExpressionMatchIterator matches = warningLine.globalMatch(output());
    while (matches.hasNext())
        found << matches.next().captured();
    return found;
}

qint64 LauncherProcess::processId() const
{
    return d->m_process.processId();
}

bool LauncherProcess::isRunning() const
{
    return d->m_process.state() == QProcess::Running;
}

qint64 LauncherProcess::peakResidentKiB() const
{
    // Reads the program's status, not the wrapper's. With no process id found this path does not
    // exist, which gives -1.
    QFile status(QStringLiteral("/proc/%1/status").arg(d->programId()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression peak(QStringLiteral("^VmHWM:\\s+(\\d+) kB$"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = peak.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

void LauncherProcess::sendSignal(int signal)
{
    const qint64 program = d->programId();
    // Sends nothing once the program has ended or while the wrapper has no child yet.
    if (d->m_process.state() == QProcess::Running && program > 0)
        ::kill(pid_t(program), signal);
}

std::optional<int> LauncherProcess::waitForExit(int timeoutMs)
{
    // Output is read even when the wait times out, so output() still holds the last lines.
    const bool ended = d->m_process.waitForFinished(timeoutMs);
    d->readOutput();
    // A crash or a kill is not a NormalExit, so it gives nullopt rather than a code.
    if (!ended || d->m_process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return d->m_process.exitCode();
}

bool LauncherProcess::waitForCleanExit(int timeoutMs)
{
    // An empty optional never equals 0, so a timeout or a crash gives false.
    return waitForExit(timeoutMs) == 0;
}

void LauncherProcess::stop()
{
    // Nothing to do when the program has already ended. The remaining output was read by the call
    // that saw it end.
    if (d->m_process.state() == QProcess::NotRunning)
        return;
    // A wrapper may ignore the terminate request without passing it on.
    if (!d->m_wrapper.isEmpty())
        sendSignal(SIGTERM);
    // Called after the signal to the program, so the wrapper itself is then ended however it
    // handles the request.
    ChildProcess::stop(d->m_process, stopTimeoutMs);
    d->readOutput();
}

QString LauncherProcess::dataFolder() const
{
    // The same path as the XDG_DATA_HOME that environment() sets, plus the program's file name;
    // for example "/build/launcher" gives userFolder/data/launcher.
    return d->m_userFolder.filePath(QStringLiteral("data/") + QFileInfo(d->m_program).fileName());
}
