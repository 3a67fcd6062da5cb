/*
 * Implements the benchmark helpers. A parent process re-runs this same program through runChild
 * and collects the "key=value" lines that report prints on stdout. Several runs of each variant
 * are reduced key by key to a median, minimum or maximum. For comparison, a curl-then-cp shell
 * command is timed under /usr/bin/time. InFlightDriver keeps a bounded number of jobs running:
 * after start, each job calls jobDone when it ends, and waitForDone spins a private event loop
 * until every job has reported.
 */
#include "benchsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace Bench {

qint64 processStatusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        qWarning("Cannot read /proc/self/status: %s", qPrintable(status.errorString()));
        return -1;
    }
    // The colon keeps a field from matching a longer one that begins with the same letters; a line
    // "VmHWM:    12345 kB" gives 12345, the first word after the prefix.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    qWarning("No %s in /proc/self/status", field);
    return -1;
}

void report(const char *key, double value)
{
    // The flush puts each line into the parent's pipe at once, not when the child's stdout buffer
    // happens to fill.
    std::printf("%s=%.6f\n", key, value);
    std::fflush(stdout);
}

void report(const QMap<QString, double> &figures)
{
    for (auto it = figures.cbegin(); it != figures.cend(); ++it)
        report(qPrintable(it.key()), it.value());
}

int benchmarkMain(int argc, char *argv[], const char *usageArguments,
                  const std::function<int()> &runParent,
                  const std::function<std::optional<int>(const QStringList &args)> &runVariant)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return runParent();
    if (const std::optional<int> exitCode = runVariant(args))
        return *exitCode;
    std::fprintf(stderr, "usage: %s %s\n",
                 qPrintable(QFileInfo(app.applicationFilePath()).fileName()), usageArguments);
    return 2;
}

QMap<QString, double> runChild(const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    // waitForFinished(-1) waits with no time limit; a crash or a nonzero exit gives an empty map,
    // which reduced takes as a failed run.
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit
        || child.exitCode() != 0) {
        qWarning("Benchmark child %s failed: %s (exit code %d)", qPrintable(arguments.join(' ')),
                 qPrintable(child.errorString()), child.exitCode());
        return {};
    }
    QMap<QString, double> values;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        // The line is split at its first '=', and a line without one or starting with one is
        // skipped, so "run_ms=1234.5" gives run_ms = 1234.5.
        const int equals = line.indexOf('=');
        if (equals > 0)
            values.insert(QString::fromUtf8(line.left(equals)), line.mid(equals + 1).toDouble());
    }
    return values;
}

int downloaderParallelLimit()
{
    // With an ideal thread count of 8 this gives 7; with 1 it gives 1, never 0.
    return qMax(QThread::idealThreadCount() - 1, 1);
}

bool writeCurlConfig(const QString &configPath, const QUrl &base, const QStringList &paths,
                     const QString &folder)
{
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)) {
        qWarning("Cannot write %s: %s", qPrintable(configPath), qPrintable(config.errorString()));
        return false;
    }
    for (const QString &path : paths) {
        // Each path gets a url and an output pair, so "app.x/logo.png" is saved at
        // folder/app.x/logo.png; the command adds --create-dirs so curl makes the missing folders.
        config.write(QStringLiteral("url = \"%1\"\noutput = \"%2/%3\"\n")
                         .arg(base.resolved(QUrl(path)).toString(), folder, path)
                         .toUtf8());
    }
    return true;
}

QString curlThenCopyCommand(const QString &configPath, const QString &fetched,
                            const QString &installed, const QStringList &curlOptions)
{
    QString options;
    for (const QString &option : curlOptions)
        options += QStringLiteral(" '%1'").arg(option);
    // The one multi-argument arg call fills %2 to %5 in order: options, configuration, fetched,
    // installed.
    return QStringLiteral("curl --parallel --parallel-max %1%2 --create-dirs -sSf -K '%3' "
                          "&& mkdir -p '%5' && cp -r '%4/.' '%5/'")
        .arg(downloaderParallelLimit())
        .arg(options, configPath, fetched, installed);
}

TimedCommand runTimedShell(const QString &command, int timeoutMs)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("/usr/bin/time"),
                  {QStringLiteral("-f"), QStringLiteral("peak_kib=%M"), QStringLiteral("sh"),
                   QStringLiteral("-c"), command});
    // A timeout and a nonzero exit of the shell command both end here with ok false.
    if (!process.waitForFinished(timeoutMs) || process.exitCode() != 0) {
        qWarning("Command failed: %s\n%s", qPrintable(command),
                 process.readAllStandardError().constData());
        return {};
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    // GNU time writes its "peak_kib=%M" line after anything the command wrote to stderr, so the
    // figure is on the last line, and %M is in KiB.
    const QList<QByteArray> lines = process.readAllStandardError().trimmed().split('\n');
    return {true, seconds, lines.last().mid(lines.last().indexOf('=') + 1).toDouble()};
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    // With [3, 1, 2], middle is 1 and the result is 2; with four sorted values it is the mean of
    // indexes 1 and 2.
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2;
}

double minimum(QList<double> values)
{
    return values.isEmpty() ? 0 : *std::min_element(values.cbegin(), values.cend());
}

double maximum(QList<double> values)
{
    return values.isEmpty() ? 0 : *std::max_element(values.cbegin(), values.cend());
}

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

void FigureSeries::add(const QMap<QString, double> &figures)
{
    for (auto it = figures.cbegin(); it != figures.cend(); ++it)
        m_values[it.key()].append(it.value());
}

QMap<QString, double> FigureSeries::reduced(double (*reduce)(QList<double>)) const
{
    QMap<QString, double> result;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        result.insert(it.key(), reduce(it.value()));
    return result;
}

QMap<QString, double> reduced(const QList<QMap<QString, double>> &runs,
                              double (*reduce)(QList<double>))
{
    FigureSeries series;
    for (const QMap<QString, double> &run : runs) {
        // One failed run empties the whole result, so callers need only test isEmpty.
        if (run.isEmpty())
            return {};
        series.add(run);
    }
    return series.reduced(reduce);
}

void flushDeferredDeletes()
{
    // This runs the deleteLater requests now, outside any event loop, so their cost falls inside
    // the timed work.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ZeroTimerTask::start()
{
    QTimer::singleShot(0, this, [this] { emit done(Tasking::DoneResult::Success); });
}

qint64 clockNs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    // 2 s and 5 ns give 2000000005.
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

Stopwatch::Stopwatch()
    : m_wallStartNs(clockNs(CLOCK_MONOTONIC))
    , m_cpuStartNs(clockNs(CLOCK_PROCESS_CPUTIME_ID))
{
}

qint64 Stopwatch::wallNs() const
{
    return clockNs(CLOCK_MONOTONIC) - m_wallStartNs;
}

qint64 Stopwatch::cpuNs() const
{
    return clockNs(CLOCK_PROCESS_CPUTIME_ID) - m_cpuStartNs;
}

InFlightDriver::InFlightDriver(int count, int limit, StartJob startJob)
    : m_startJob(std::move(startJob))
    , m_count(count)
    , m_limit(limit)
{
}

void InFlightDriver::start()
{
    startPendingJobs();
}

void InFlightDriver::waitForDone()
{
    // When every job already ended inside start, or the count is 0, the quit call came before the
    // loop existed, so exec would never return.
    if (m_finished < m_count)
        m_loop.exec();
}

void InFlightDriver::jobDone()
{
    --m_running;
    ++m_finished;
    // A job that ends within m_startJob leaves its freed slot to the running while loop, so the
    // call depth does not grow with the number of jobs.
    if (m_finished == m_count)
        m_loop.quit();
    else if (!m_insideStartLoop)
        startPendingJobs();
}

void InFlightDriver::startPendingJobs()
{
    m_insideStartLoop = true;
    // A limit of 0 means no limit. m_running is raised before the job starts, so a jobDone called
    // from inside it finds a count that includes it.
    while (m_started < m_count && (m_limit == 0 || m_running < m_limit)) {
        ++m_running;
        m_startJob(m_started++);
    }
    m_insideStartLoop = false;
}

} // namespace Bench
