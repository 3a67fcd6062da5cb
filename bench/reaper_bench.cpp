// Process reaper benchmark: handing running children to the reaper against ending them one
// after the other the way an owner does without it (terminate, wait, kill, wait). Every
// measurement runs in its own child process of this program; the best of several is kept.

#include "benchsupport.h"
#include "childprocess.h"
#include "tasking/processreaper.h"

#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

using namespace Tasking;
using ChildProcess::OnTerminate;

namespace {

// One benchmark configuration: how many children to start, how they answer the terminate request,
// the timeout handed to each reap and each serial stop, and how many times one child process
// repeats both variants.
struct Case
{
    const char *key;
    const char *title;
    int count;
    OnTerminate onTerminate;
    int timeoutMs;
    int repetitions;
};

// 100 children that end when asked, a 500 ms timeout and 5 repetitions per child process.
const Case s_sleepers = {"sleepers", "`sleep 30` children that end on the terminate request",
                         100,        OnTerminate::End,
                         500,        5};
// 20 children that ignore the terminate request, with a 200 ms timeout and 3 repetitions, so
// ending them takes the terminate, wait, kill, wait path.
const Case s_ignorers = {"ignorers", "`sleep 30` children that ignore the terminate request",
                         20,         OnTerminate::Ignore,
                         200,        3};

// Child processes started per case by measure(); each figure keeps its lowest value over them.
constexpr int s_childRuns = 9;
// Target for the mean caller's wall time per reap, checked only for the sleepers case.
constexpr double s_reapTargetUs = 50;
// Target for reaperMs of the ignorers case, which covers every reap plus the release that waits
// for the children.
constexpr double s_ignorersTargetMs = 500;

using Processes = std::vector<std::unique_ptr<QProcess>>;
using Figures = QMap<QString, double>;

// Starts c.count sleepers and stops at the first one that fails to start, returning false.
// Children started before the failure stay in processes. Pids are appended rather than replaced,
// so runOnce collects the children of both variants in one list.
bool startChildren(const Case &c, Processes *processes, QList<qint64> *pids)
{
    for (int i = 0; i < c.count; ++i) {
        std::unique_ptr<QProcess> process = ChildProcess::startSleeper(30, c.onTerminate);
        if (!process)
            return false;
        pids->append(process->processId());
        processes->push_back(std::move(process));
    }
    return true;
}

// Converts nanoseconds to milliseconds, e.g. 2,500,000 ns gives 2.5 ms.
double msSince(const Bench::Stopwatch &stopwatch)
{
    return stopwatch.wallNs() / 1e6;
}

// Without the reaper: each child ended and deleted before the next.
double stopSerially(Processes processes, int timeoutMs)
{
    const Bench::Stopwatch stopwatch;
    // Each stop finishes with one child before the next starts, so the per-child times add up.
    for (const std::unique_ptr<QProcess> &process : processes)
        ChildProcess::stop(*process, timeoutMs);
    // Deleting the QProcess objects happens while the stopwatch is still running, so it is part of
    // serialMs.
    processes.clear();
    return msSince(stopwatch);
}

// With the reaper: the caller's time in each reap (wall clock, and the calling thread's CPU time,
// which a loaded machine does not stretch), then the release that waits for every child.
void reapAll(Processes processes, int timeoutMs, Figures *figures)
{
    // Runs across all reaps and the release, giving reaperMs.
    const Bench::Stopwatch whole;
    QList<double> reapUs;
    double cpuUs = 0;
    for (std::unique_ptr<QProcess> &process : processes) {
        // Both clocks are read around each single reap. The monotonic clock gives the wall time,
        // and the thread CPU clock gives the time the calling thread actually spent.
        const qint64 wallStartNs = Bench::clockNs(CLOCK_MONOTONIC);
        const qint64 cpuStartNs = Bench::clockNs(CLOCK_THREAD_CPUTIME_ID);
        // release() hands the QProcess to the reaper and leaves the unique_ptr empty, so
        // destroying the vector afterwards deletes nothing.
        ProcessReaper::reap(process.release(), timeoutMs);
        cpuUs += (Bench::clockNs(CLOCK_THREAD_CPUTIME_ID) - cpuStartNs) / 1e3;
        reapUs.append((Bench::clockNs(CLOCK_MONOTONIC) - wallStartNs) / 1e3);
    }
    // Starts only after the last reap, so shutdownMs is the release alone.
    const Bench::Stopwatch shutdown;
    ProcessReaper::releaseInstance();
    figures->insert("shutdownMs", msSince(shutdown));
    figures->insert("reaperMs", msSince(whole));
    // Mean wall time per reap. The divisor is c.count, which is 100 or 20 here.
    figures->insert("reapUs", std::accumulate(reapUs.cbegin(), reapUs.cend(), 0.0) / reapUs.size());
    figures->insert("reapMedianUs", Bench::median(reapUs));
    figures->insert("slowestReapUs", Bench::maximum(reapUs));
    figures->insert("reapCpuUs", cpuUs / reapUs.size());
}

// Both variants once; empty when a child did not start. Every child of both must be gone
// afterwards, zombies included.
Figures runOnce(const Case &c)
{
    // The reaper variant runs first and the serial variant second. Both sets of pids go into the
    // same list, so pidsLeft checks 2 × count children.
    Figures figures;
    QList<qint64> pids;
    Processes reaped;
    // An empty map tells runCase that this repetition failed.
    if (!startChildren(c, &reaped, &pids))
        return {};
    reapAll(std::move(reaped), c.timeoutMs, &figures);
    Processes stopped;
    if (!startChildren(c, &stopped, &pids))
        return {};
    const double serialMs = stopSerially(std::move(stopped), c.timeoutMs);
    figures.insert("serialMs", serialMs);
    // Compares the two variants within the same run, e.g. a 40 ms shutdown against an 80 ms serial
    // loop gives 0.5, which meets the target of at most 1.
    figures.insert("shutdownToSerial", figures.value("shutdownMs") / serialMs);
    // Counts the pids of both variants that are still running or left as zombies. The count is
    // stored as a double in the map.
    figures.insert("pidsLeft", std::count_if(pids.cbegin(), pids.cend(), [](qint64 pid) {
                       return !ChildProcess::isGone(pid);
                   }));
    return figures;
}

// Child: the medians over the case's repetitions, and the most children any of them left.
int runCase(const Case &c)
{
    QList<Figures> repetitions;
    for (int i = 0; i < c.repetitions; ++i) {
        const Figures figures = runOnce(c);
        // A single failed repetition ends the child with exit code 1 and no report.
        if (figures.isEmpty())
            return 1;
        repetitions.append(figures);
    }
    // Takes the median of each figure, then overwrites pidsLeft with the maximum, so one
    // repetition that leaves children is never hidden by the median.
    Figures result = Bench::reduced(repetitions, Bench::median);
    result.insert("pidsLeft", Bench::reduced(repetitions, Bench::maximum).value("pidsLeft"));
    Bench::report(result);
    return 0;
}

struct Result
{
    // The lowest value of each figure over the child runs.
    Figures best;
    // The highest pidsLeft over the child runs.
    double pidsLeft = 0;
};

// Runs s_childRuns children with "--case <key>". pidsLeft defaults to -1 when no child reported
// it.
Result measure(const Case &c)
{
    QList<Figures> runs;
    // Each figure's best run: a neighbour on a shared machine only ever slows a run down.
    for (int i = 0; i < s_childRuns; ++i)
        runs.append(Bench::runChild({"--case", QString::fromLatin1(c.key)}));
    return {Bench::reduced(runs, Bench::minimum),
            Bench::reduced(runs, Bench::maximum).value("pidsLeft", -1)};
}

void printTitle(const Case &c)
{
    std::printf("\n%d %s, reaped with a %d ms timeout\n", c.count, c.title, c.timeoutMs);
}

bool printSleepers(const Result &result)
{
    const Figures &best = result.best;
    printTitle(s_sleepers);
    // The verdict uses the mean, not the median or the slowest reap.
    const bool reapMet = best.value("reapUs") <= s_reapTargetUs;
    std::printf("  caller's time per reap: mean %.1f us (target <= %.0f us: %s), median %.1f us, "
                "slowest %.1f us; calling thread's CPU time per reap: mean %.1f us\n",
                best.value("reapUs"), s_reapTargetUs, Bench::verdict(reapMet),
                best.value("reapMedianUs"), best.value("slowestReapUs"), best.value("reapCpuUs"));
    const double ratio = best.value("shutdownToSerial");
    const bool shutdownMet = ratio <= 1;
    std::printf("  reaper shut down after the last reap: %.1f ms; serial terminate-and-wait loop: "
                "%.1f ms; shut down over serial in the same run: %.2f (target <= 1: %s)\n",
                best.value("shutdownMs"), best.value("serialMs"), ratio,
                Bench::verdict(shutdownMet));
    return reapMet && shutdownMet;
}

bool printIgnorers(const Result &result)
{
    const Figures &best = result.best;
    printTitle(s_ignorers);
    // Unlike the sleepers case, this verdict uses the whole reaper time instead of the per-reap
    // time.
    const bool met = best.value("reaperMs") <= s_ignorersTargetMs;
    std::printf("  every reap and the shut down: %.1f ms (target <= %.0f ms: %s); serial "
                "terminate, wait, kill, wait loop: %.1f ms\n",
                best.value("reaperMs"), s_ignorersTargetMs, Bench::verdict(met),
                best.value("serialMs"));
    return met;
}

int runParent()
{
    std::printf("process reaper benchmark: best of %d child processes, each the median of its "
                "repetitions\n",
                s_childRuns);
    const Result sleepers = measure(s_sleepers);
    const Result ignorers = measure(s_ignorers);
    // Prints nothing per case when either case yielded no figures.
    if (sleepers.best.isEmpty() || ignorers.best.isEmpty()) {
        std::printf("a child run failed\n");
        return 1;
    }
    bool met = printSleepers(sleepers);
    // printIgnorers is called before the &&, so its lines print even when the sleepers targets
    // were missed.
    met = printIgnorers(ignorers) && met;
    const double left = qMax(sleepers.pidsLeft, ignorers.pidsLeft);
    std::printf("\nchildren left running or as zombies after any run: %.0f (target 0: %s)\n", left,
                Bench::verdict(left == 0));
    // Exits with 0 only when every target is met and no child was left behind.
    return met && left == 0 ? 0 : 1;
}

// Accepts exactly "--case sleepers" or "--case ignorers". Any other argument list returns no
// value.
std::optional<int> runVariant(const QStringList &args)
{
    if (args.size() != 2 || args.at(0) != QLatin1String("--case"))
        return std::nullopt;
    for (const Case *c : {&s_sleepers, &s_ignorers}) {
        if (args.at(1) == QLatin1String(c->key))
            return runCase(*c);
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    return Bench::benchmarkMain(argc, argv, "[--case sleepers|ignorers]", runParent, runVariant);
}
