// Timeouts and blocking runs: timeout tasks against a hand-written driver of precise Qt timers,
// withTimeout() against the same tasks without it, and runAndWait() against a hand-written local
// event loop. Every measurement runs in its own child process.

#include "benchsupport.h"
#include "tasking/tasktree.h"
#include "tasking/timeouttask.h"
#include "tasking/timers.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

using namespace Tasking;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Figures = QMap<QString, double>;

namespace {

using ZeroTimerItem = CustomTask<SimpleTaskAdapter<Bench::ZeroTimerTask>>;

// ---- Timeout tasks against precise Qt timers ----------------------------------------------

std::chrono::milliseconds durationOf(int index)
{
    // Spreads the durations over 200 to 300 ms so that the firing order differs from the
    // scheduling order. For example, index 0 gives 200 ms and index 1 gives 200 + 7919 % 101 = 241
    // ms. For indexes up to 30000 the product stays within int range.
    return std::chrono::milliseconds(200 + (index * 7919) % 101);
}

// One timeout: its deadline lies between the two schedule times plus its duration.
struct Firing
{
    // The duration the timeout was actually given.
    std::chrono::milliseconds duration{};
    // Taken just before the timeout was scheduled, so scheduledAfter + duration is its earliest
    // possible deadline.
    Clock::time_point scheduledAfter;
    // Taken after scheduling, so scheduledBefore + duration is its latest possible deadline.
    Clock::time_point scheduledBefore;
    Clock::time_point firedAt;
};

// m_firings is indexed by timeout, and m_order lists the indexes in the order they fired.
class FiringRecord
{
public:
    explicit FiringRecord(int count)
        : m_firings(count)
    {
        m_order.reserve(count);
    }

    Firing &at(int index) { return m_firings[index]; }
    // Stamps the firing time and appends the index, so m_order follows the order of the calls.
    void fired(int index)
    {
        m_firings[index].firedAt = Clock::now();
        m_order.append(index);
    }
    // Compares how many firings were recorded with the number of timeouts; it does not check that
    // each index fired only once.
    bool isComplete() const { return m_order.size() == m_firings.size(); }

    // Early firings and inversions count only what is certain despite the schedule bracket;
    // lateness is measured from the earliest possible deadline.
    Figures figures() const
    {
        // A firing counts as early only when it came before its earliest possible deadline.
        int early = 0;
        int inversions = 0;
        QList<double> latenessUs;
        for (const Firing &firing : m_firings) {
            const auto lateness = firing.firedAt - (firing.scheduledAfter + firing.duration);
            early += lateness < Clock::duration::zero();
            latenessUs.append(std::chrono::duration<double, std::micro>(lateness).count());
        }
        // An inversion needs the timeout that fired first to have an earliest deadline later than
        // the latest deadline of the one that fired right after it. For example, if A's earliest
        // deadline is 250 ms and B's latest is 240 ms, and A fired before B, that counts as an
        // inversion.
        for (int i = 1; i < m_order.size(); ++i) {
            const Firing &earlier = m_firings.at(m_order.at(i - 1));
            const Firing &later = m_firings.at(m_order.at(i));
            inversions +=
                earlier.scheduledAfter + earlier.duration > later.scheduledBefore + later.duration;
        }
        std::sort(latenessUs.begin(), latenessUs.end());
        return {{"early", early},
                {"inversions", inversions},
                {"p99LatenessUs", latenessUs.at((latenessUs.size() * 99) / 100)}};
    }

private:
    QList<Firing> m_firings;
    QList<int> m_order;
};

// All timeouts in one unlimited group; each task's setup stamps its schedule time.
bool runTimeoutTasks(FiringRecord &record, int count)
{
    // noLimitItem lets every timeout run at once. The setup of task i stamps both its own
    // scheduledAfter and the scheduledBefore of task i − 1.
    QList<GroupItem> items{noLimitItem};
    items.reserve(count + 1);
    for (int i = 0; i < count; ++i) {
        // Captures the record by reference; the record outlives the tree, which lives only inside
        // this function.
        const auto onSetup = [&record, i](std::chrono::milliseconds &duration) {
            duration = durationOf(i);
            record.at(i).duration = duration;
            record.at(i).scheduledAfter = Clock::now();
            if (i > 0)
                record.at(i - 1).scheduledBefore = record.at(i).scheduledAfter;
        };
        items.append(TimeoutTask(onSetup, [&record, i] { record.fired(i); }));
    }
    TaskTree tree{Group{items}};
    QEventLoop loop;
    QObject::connect(&tree, &TaskTree::done, &loop, &QEventLoop::quit);
    tree.start();
    // No later setup closes the last task's bracket, so it is closed here once start() has
    // returned.
    record.at(count - 1).scheduledBefore = Clock::now();
    // Runs until the tree reports done.
    loop.exec();
    return record.isComplete();
}

bool runPreciseTimers(FiringRecord &record, int count)
{
    QEventLoop loop;
    int firedCount = 0;
    for (int i = 0; i < count; ++i) {
        Firing &firing = record.at(i);
        firing.duration = durationOf(i);
        firing.scheduledAfter = Clock::now();
        // The loop is the context object, and the loop quits once the last of the count timers has
        // fired.
        QTimer::singleShot(firing.duration, Qt::PreciseTimer, &loop, [&, i] {
            record.fired(i);
            if (++firedCount == count)
                loop.quit();
        });
        // Closes this timer's bracket right after singleShot returns.
        firing.scheduledBefore = Clock::now();
    }
    loop.exec();
    return record.isComplete();
}

int timeoutsChild(bool library, int count)
{
    Bench::FigureSeries medians;
    Bench::FigureSeries worst;
    for (int rep = 0; rep < 3; ++rep) {
        // Each repetition starts from a fresh record.
        FiringRecord record(count);
        const Bench::Stopwatch stopwatch;
        const bool ok = library ? runTimeoutTasks(record, count) : runPreciseTimers(record, count);
        // Deferred deletes are flushed inside the CPU measurement, so their cost counts toward it.
        Bench::flushDeferredDeletes();
        if (!ok)
            return 1;
        Figures figures = record.figures();
        // take() removes the two counts, so the medians get only the lateness and the CPU time.
        // The counts go to worst, which keeps their maximum over the repetitions.
        worst.add({{"early", figures.take("early")}, {"inversions", figures.take("inversions")}});
        // CPU time per timeout, building the recipe included.
        figures.insert("cpu", double(stopwatch.cpuNs()) / count);
        medians.add(figures);
    }
    Bench::report(medians.reduced(Bench::median));
    Bench::report(worst.reduced(Bench::maximum));
    return 0;
}

// ---- withTimeout against the same tasks without it ----------------------------------------

// Counts the warnings of removeTimerId() for ids that are not registered.
int s_removalFailures = 0;

void countRemovalFailures(QtMsgType, const QMessageLogContext &, const QString &message)
{
    // Matches the exact text of the warning; any other message is dropped while this handler is
    // installed.
    if (message == QLatin1String("Removing active timerId failed."))
        ++s_removalFailures;
}

// Timer ids are handed out 1, 2, 3, ... per thread; every id below a fresh one that removing
// does not refuse was still registered.
int registeredTimeouts()
{
    QObject context;
    // The one-hour probe only exists to obtain a fresh id, and it is removed again at the end.
    const int probeId = scheduleTimeout(1h, &context, [] {});
    // The handler is swapped in only around the removals of the lower ids, so the later removal of
    // the probe is not counted.
    const QtMessageHandler previous = qInstallMessageHandler(countRemovalFailures);
    s_removalFailures = 0;
    for (int timerId = 1; timerId < probeId; ++timerId)
        removeTimerId(timerId);
    qInstallMessageHandler(previous);
    removeTimerId(probeId);
    // Ids 1 to probeId − 1, minus the refused removals. For example, a probe id of 51 with 48
    // refusals means 2 timeouts were still registered.
    return probeId - 1 - s_removalFailures;
}

int withTimeoutChild(bool parallel, bool withTimeout, int count)
{
    Bench::FigureSeries series;
    // Accumulates over all 10 repetitions, and the target expects 0, since zero-timer tasks end
    // long before 5 s.
    int timedOut = 0;
    for (int rep = 0; rep < 10; ++rep) {
        const Bench::Stopwatch stopwatch;
        QList<GroupItem> items{limitItem(parallel ? 0 : 1)};
        items.reserve(count + 1);
        for (int i = 0; i < count; ++i) {
            items.append(withTimeout ? ZeroTimerItem().withTimeout(5s, [&timedOut] { ++timedOut; })
                                     : GroupItem(ZeroTimerItem()));
        }
        // Any result other than Success ends the child with exit code 1.
        if (TaskTree::runAndWait(Group{items}) != DoneWith::Success)
            return 1;
        Bench::flushDeferredDeletes();
        series.add({{"cpu", double(stopwatch.cpuNs()) / count}});
    }
    Bench::report("cpu", series.reduced(Bench::median).value("cpu"));
    Bench::report("timedOut", timedOut);
    // Checked once, after every repetition has finished.
    Bench::report("registered", registeredTimeouts());
    return 0;
}

// ---- runAndWait against a hand-written local event loop -----------------------------------

bool runAndWaitCalls(int count)
{
    // The same recipe is reused for every call.
    const Group recipe{ZeroTimerItem()};
    for (int i = 0; i < count; ++i) {
        if (TaskTree::runAndWait(recipe) != DoneWith::Success)
            return false;
    }
    return true;
}

// A fresh loop and task are created per iteration. This variant always reports success.
bool localLoopRuns(int count)
{
    for (int i = 0; i < count; ++i) {
        QEventLoop loop;
        Bench::ZeroTimerTask task;
        QObject::connect(&task, &Bench::ZeroTimerTask::done, &loop, &QEventLoop::quit);
        task.start();
        // The loop is started with user input events excluded.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return true;
}

int runAndWaitChild(bool library, int count)
{
    Bench::FigureSeries series;
    for (int rep = 0; rep < 5; ++rep) {
        const Bench::Stopwatch stopwatch;
        // Five repetitions, each timing CPU and wall time per blocking run.
        if (!(library ? runAndWaitCalls(count) : localLoopRuns(count)))
            return 1;
        Bench::flushDeferredDeletes();
        series.add({{"cpu", double(stopwatch.cpuNs()) / count},
                    {"wall", double(stopwatch.wallNs()) / count}});
    }
    Bench::report(series.reduced(Bench::median));
    return 0;
}

// ---- Parent -------------------------------------------------------------------------------

constexpr int s_childRuns = 5;

// The variants take turns, so a drift of the machine hits both alike. Per variant: the best
// (lowest) of each figure over the children, and the worst of the counts that must stay zero.
struct Comparison
{
    // Index 0 holds the first variant named in the call to compare(), and index 1 the second.
    Figures variant[2];
    bool ok = true;
};

// Alternates the two variants in each round. ok turns false as soon as any child returns no
// figures, though its empty map is still added to the series. Each figure keeps its minimum, and
// the keys in worstKeys are replaced by their maximum.
Comparison compare(const QString &mode, const QStringList &variants, int count,
                   const QStringList &worstKeys)
{
    Bench::FigureSeries series[2];
    Comparison comparison;
    for (int run = 0; run < s_childRuns; ++run) {
        for (int v = 0; v < 2; ++v) {
            const Figures figures = Bench::runChild({mode, variants.at(v), QString::number(count)});
            comparison.ok = comparison.ok && !figures.isEmpty();
            series[v].add(figures);
        }
    }
    for (int v = 0; v < 2; ++v) {
        comparison.variant[v] = series[v].reduced(Bench::minimum);
        const Figures worst = series[v].reduced(Bench::maximum);
        for (const QString &key : worstKeys)
            comparison.variant[v].insert(key, worst.value(key));
    }
    return comparison;
}

bool printTimeouts()
{
    std::printf("\n%s\n", "timeout tasks of 200-300 ms in one unlimited group, against precise "
                          "QTimer::singleShot");
    std::printf("  %6s %14s %12s %9s %22s %14s %14s\n", "N", "tasking CPU", "hand CPU", "CPU ratio",
                "p99 late tasking/hand", "early", "inversions");
    std::printf("  %6s %14s %12s %9s %22s %14s %14s\n", "", "ns/timeout", "ns/timeout", "", "ms",
                "tasking/hand", "tasking/hand");
    bool allMet = true;
    // A failed size stops the table without printing a verdict.
    for (int count : {1000, 10000, 30000}) {
        const Comparison c =
            compare("--timeouts", {"tasking", "hand"}, count, {"early", "inversions"});
        if (!c.ok)
            return false;
        const Figures &lib = c.variant[0];
        const Figures &hand = c.variant[1];
        const double ratio = lib.value("cpu") / hand.value("cpu");
        // Converts microseconds to milliseconds for the 2 ms comparison.
        const double libLate = lib.value("p99LatenessUs") / 1000;
        const double handLate = hand.value("p99LatenessUs") / 1000;
        std::printf("  %6d %14.0f %12.0f %9.2f %12.2f / %7.2f %8.0f / %3.0f %8.0f / %3.0f\n", count,
                    lib.value("cpu"), hand.value("cpu"), ratio, libLate, handLate,
                    lib.value("early"), hand.value("early"), lib.value("inversions"),
                    hand.value("inversions"));
        // Only the tasking variant's counts are judged. Its p99 lateness may exceed the
        // hand-written driver's by at most 2 ms.
        allMet = allMet && ratio <= 1.5 && lib.value("early") == 0 && lib.value("inversions") == 0
                 && libLate <= handLate + 2;
    }
    std::printf("  targets (CPU <= 1.5x, no early firing, no inversion, p99 lateness within 2 ms "
                "of the driver's): %s\n",
                Bench::verdict(allMet));
    return true;
}

bool printWithTimeout()
{
    const int count = 10000;
    std::printf("\n%d zero-timer tasks, each withTimeout(5s) or bare\n", count);
    for (const char *shape : {"sequential", "parallel"}) {
        // Builds the mode "--with-timeout-sequential" or "--with-timeout-parallel", and "with" is
        // variant 0.
        const Comparison c = compare(QStringLiteral("--with-timeout-") + QLatin1String(shape),
                                     {"with", "without"}, count, {"timedOut", "registered"});
        if (!c.ok)
            return false;
        const Figures &with = c.variant[0];
        // CPU time with the timeouts over CPU time without them.
        const double ratio = with.value("cpu") / c.variant[1].value("cpu");
        std::printf("  %-10s withTimeout %6.0f ns/task, bare %6.0f ns/task: CPU ratio %.2f; "
                    "timeouts fired %.0f, left registered %.0f\n",
                    shape, with.value("cpu"), c.variant[1].value("cpu"), ratio,
                    with.value("timedOut"), with.value("registered"));
        std::printf("  %-10s targets (CPU <= 2x, none fired, none left): %s\n", "",
                    Bench::verdict(ratio <= 2 && with.value("timedOut") == 0
                                   && with.value("registered") == 0));
    }
    return true;
}

bool printRunAndWait()
{
    const int count = 10000;
    // No worst keys, so every figure is the best over the children.
    const Comparison c = compare("--run-and-wait", {"tasking", "hand"}, count, {});
    if (!c.ok)
        return false;
    const Figures &lib = c.variant[0];
    const Figures &hand = c.variant[1];
    const double ratio = lib.value("cpu") / hand.value("cpu");
    std::printf("\n%d blocking runs of one zero-timer task\n", count);
    std::printf("  runAndWait %.0f ns/call (wall %.0f), QEventLoop by hand %.0f ns/call (wall "
                "%.0f): CPU ratio %.2f, wall ratio %.2f\n",
                lib.value("cpu"), lib.value("wall"), hand.value("cpu"), hand.value("wall"), ratio,
                lib.value("wall") / hand.value("wall"));
    std::printf("  target (CPU <= 1.5x): %s\n", Bench::verdict(ratio <= 1.5));
    return true;
}

int runParent()
{
    std::printf("timeouts and blocking runs benchmark, %d ideal threads\n"
                "CPU time of the process per item (building the recipe included) decides the "
                "targets.\nBest of %d child processes (each the median of its repetitions); "
                "early firings,\ninversions, fired and registered timeouts are the worst "
                "child's.\n",
                QThread::idealThreadCount(), s_childRuns);
    // Every section runs even if an earlier one failed, and the exit code reflects all three.
    bool ok = printTimeouts();
    ok = printWithTimeout() && ok;
    ok = printRunAndWait() && ok;
    return ok ? 0 : 1;
}

std::optional<int> runVariant(const QStringList &args)
{
    // A missing third argument becomes an empty string, which converts to 0 and is rejected.
    const int count = args.value(2).toInt();
    if (args.size() != 3 || count <= 0)
        return std::nullopt;
    const QString mode = args.at(0);
    const QString variant = args.at(1);
    if (mode == QLatin1String("--timeouts"))
        return timeoutsChild(variant == QLatin1String("tasking"), count);
    if (mode.startsWith(QLatin1String("--with-timeout-"))) {
        // Any mode with this prefix that does not end in "parallel" runs the sequential shape.
        return withTimeoutChild(mode.endsWith(QLatin1String("parallel")),
                                variant == QLatin1String("with"), count);
    }
    if (mode == QLatin1String("--run-and-wait"))
        return runAndWaitChild(variant == QLatin1String("tasking"), count);
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    // Passes the usage text and both entry points to Bench::benchmarkMain.
    return Bench::benchmarkMain(
        argc, argv,
        "[--timeouts tasking|hand N | "
        "--with-timeout-sequential|--with-timeout-parallel with|without N | "
        "--run-and-wait tasking|hand N]",
        runParent, runVariant);
}
