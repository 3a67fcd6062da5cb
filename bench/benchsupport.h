#pragma once

#include "tasking/tasktree.h"

#include <QEventLoop>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <ctime>
#include <functional>
#include <optional>

// Helpers shared by the benchmark programs: memory figures of the running process, child runs
// of the same program (so every variant gets its own peak RSS), medians, the install with curl
// and cp that the install benchmarks compare with, and a hand-written driver that keeps a number
// of jobs in flight on the event loop.
namespace Bench {

// A field of /proc/self/status in KiB ("VmHWM" for peak RSS, "VmRSS" for current RSS).
qint64 processStatusKiB(const char *field);

// Prints one "key=value" line on stdout for the parent to collect.
void report(const char *key, double value);
// Prints every figure, in key order.
void report(const QMap<QString, double> &figures);

// Runs this program again with `arguments` and returns the "key=value" lines it printed.
// Empty on failure (a warning says why).
QMap<QString, double> runChild(const QStringList &arguments);

// The asset downloader's parallel limit, K: one fewer than the ideal thread count, at least one.
// The install benchmarks give their hand-written programs and curl the same.
int downloaderParallelLimit();

// Writes a curl configuration that fetches every path resolved against base into the same path
// below folder.
bool writeCurlConfig(const QString &configPath, const QUrl &base, const QStringList &paths,
                     const QString &folder);

// The shell command of an install done with common tools: curl fetches what the configuration
// names, K at a time, into fetched, then cp copies that folder into installed. curlOptions go
// to curl as they stand (e.g. "--http2", "--cacert", a path).
QString curlThenCopyCommand(const QString &configPath, const QString &fetched,
                            const QString &installed, const QStringList &curlOptions = {});

// A shell command run under GNU time: its wall-clock time, and the peak RSS of the largest
// process in it. Not ok when it failed or did not end within timeoutMs (a warning says why).
struct TimedCommand
{
    bool ok = false;
    double seconds = 0;
    double peakKiB = 0;
};
TimedCommand runTimedShell(const QString &command, int timeoutMs = -1);

double median(QList<double> values);
double minimum(QList<double> values);
double maximum(QList<double> values);

// "met" or "MISSED".
const char *verdict(bool met);

// Named figures ("cpu", "wall", ...) collected over repetitions or child processes, each reduced
// to one value by Bench::median, Bench::minimum or Bench::maximum.
class FigureSeries
{
public:
    void add(const QMap<QString, double> &figures);
    QMap<QString, double> reduced(double (*reduce)(QList<double>)) const;

private:
    QMap<QString, QList<double>> m_values;
};

// Each figure of several child runs reduced over the runs, by median, minimum or maximum. Empty
// when a run failed (gave no figures).
QMap<QString, double> reduced(const QList<QMap<QString, double>> &runs,
                              double (*reduce)(QList<double>));

// The main function of a benchmark program: without arguments it runs `runParent`, which
// compares the variants in child runs of the program; with arguments it runs the child they
// name. `runVariant` gives no value for arguments it does not know, and the program then prints
// "usage: <program> <usageArguments>" and exits with 2.
int benchmarkMain(int argc, char *argv[], const char *usageArguments,
                  const std::function<int()> &runParent,
                  const std::function<std::optional<int>(const QStringList &args)> &runVariant);

// The time of a clock (CLOCK_MONOTONIC, CLOCK_PROCESS_CPUTIME_ID, ...) in nanoseconds.
qint64 clockNs(clockid_t clock);

// Deletes what waits for deletion on the event loop: the deferred deletions of finished task
// objects belong to the measured work of every variant.
void flushDeferredDeletes();

// A task object that finishes with success on the next pass of the event loop.
class ZeroTimerTask : public QObject
{
    Q_OBJECT

public:
    static constexpr bool finishesInStart = false;

    void start();

signals:
    void done(Tasking::DoneResult result);
};

// Wall-clock and CPU time (all threads of the process) since construction. On a shared machine
// the CPU time is what the work itself costs; waiting for a core shows only in the wall time.
class Stopwatch
{
public:
    Stopwatch();

    qint64 wallNs() const;
    qint64 cpuNs() const;

private:
    qint64 m_wallStartNs = 0;
    qint64 m_cpuStartNs = 0;
};

// Runs `count` jobs, at most `limit` at once (0: all at once), and starts the next as soon as
// one reports its end, the way a careful hand-written Qt program does. A job finishing inside
// its own start is picked up by the start loop rather than by recursion.
class InFlightDriver
{
public:
    using StartJob = std::function<void(int index)>;

    InFlightDriver(int count, int limit, StartJob startJob);

    void start();
    void waitForDone();
    void jobDone();
    int finishedCount() const { return m_finished; }

private:
    void startPendingJobs();

    StartJob m_startJob;
    QEventLoop m_loop;
    int m_count = 0;
    int m_limit = 0;
    int m_started = 0;
    int m_running = 0;
    int m_finished = 0;
    bool m_insideStartLoop = false;
};

} // namespace Bench
