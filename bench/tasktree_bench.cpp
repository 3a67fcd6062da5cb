// Engine benchmark: the task tree running groups and loops of trivial tasks, against a
// hand-written driver of the very same task objects. Every measurement runs in its own child
// process, so its peak RSS is its own.

#include "benchsupport.h"
#include "tasking/tasktree.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <cstdio>
#include <memory>
#include <optional>

using namespace Tasking;

namespace {

// Finishes inside its own start.
class ImmediateTask : public QObject
{
    Q_OBJECT
public:
    static constexpr bool finishesInStart = true;

    void start() { emit done(DoneResult::Success); }

signals:
    void done(Tasking::DoneResult result);
};

using Bench::ZeroTimerTask;

enum class Shape { SequentialSync, SequentialAsync, ParallelAsync, LoopAsync };

struct Case
{
    const char *key;
    const char *title;
    Shape shape;
};

const Case s_cases[] = {
    {"seq-sync", "sequential, synchronous tasks", Shape::SequentialSync},
    {"seq-async", "sequential, zero-ms timer tasks", Shape::SequentialAsync},
    {"parallel", "parallel limit 0, zero-ms timer tasks", Shape::ParallelAsync},
    {"loop", "condition loop, limit = ideal threads", Shape::LoopAsync},
};

const int s_sizes[] = {1000, 10000, 100000};

const Case *findCase(const QString &key)
{
    for (const Case &c : s_cases) {
        if (key == QLatin1String(c.key))
            return &c;
    }
    return nullptr;
}

int limitOf(Shape shape)
{
    switch (shape) {
    case Shape::SequentialSync:
    case Shape::SequentialAsync:
        return 1;
    case Shape::ParallelAsync:
        return 0;
    case Shape::LoopAsync:
        return QThread::idealThreadCount();
    }
    return 1;
}

bool isAsync(Shape shape)
{
    return shape != Shape::SequentialSync;
}

template<typename Task>
Group taskGroup(int count, int limit)
{
    QList<GroupItem> items;
    items.reserve(count + 1);
    items.append(limitItem(limit));
    for (int i = 0; i < count; ++i)
        items.append(CustomTask<SimpleTaskAdapter<Task>>());
    return Group{GroupItem(items)};
}

Group recipeFor(Shape shape, int count)
{
    const int limit = limitOf(shape);
    switch (shape) {
    case Shape::SequentialSync:
        return taskGroup<ImmediateTask>(count, limit);
    case Shape::SequentialAsync:
    case Shape::ParallelAsync:
        return taskGroup<ZeroTimerTask>(count, limit);
    case Shape::LoopAsync: {
        const ConditionLoop loop([count](int iteration) { return iteration < count; });
        return loopGroup(LoopHead(loop), LoopBody{limitItem(limit),
                                                  CustomTask<SimpleTaskAdapter<ZeroTimerTask>>()});
    }
    }
    return Group{};
}

// Library variant in two steps, so the memory run can look between them.
class TreeRun
{
public:
    TreeRun(Shape shape, int count)
        : m_tree(recipeFor(shape, count))
    {
        QObject::connect(&m_tree, &TaskTree::done, &m_loop, [this](DoneWith result) {
            m_result = result;
            m_finished = true;
            m_loop.quit();
        });
    }

    void start() { m_tree.start(); }

    bool waitForSuccess()
    {
        if (!m_finished)
            m_loop.exec();
        return m_result == DoneWith::Success;
    }

private:
    TaskTree m_tree;
    QEventLoop m_loop;
    DoneWith m_result = DoneWith::Error;
    bool m_finished = false;
};

// A task known to finish inside its start is deleted as soon as start returns; any other is
// deleted later from its own done signal.
template<typename Task>
Bench::InFlightDriver::StartJob startTaskJob(Bench::InFlightDriver *driver)
{
    return [driver](int) {
        if constexpr (Task::finishesInStart) {
            const std::unique_ptr<Task> task(new Task);
            QObject::connect(task.get(), &Task::done, task.get(), [driver] { driver->jobDone(); });
            task->start();
        } else {
            auto task = new Task;
            QObject::connect(task, &Task::done, task, [driver, task] {
                task->deleteLater();
                driver->jobDone();
            });
            task->start();
        }
    };
}

// Hand-written variant: the same task objects, created, connected and started one by one.
class HandRun
{
public:
    HandRun(Shape shape, int count)
        : m_count(count)
        , m_driver(count, limitOf(shape),
                   shape == Shape::SequentialSync ? startTaskJob<ImmediateTask>(&m_driver)
                                                  : startTaskJob<ZeroTimerTask>(&m_driver))
    {
    }

    void start() { m_driver.start(); }

    bool waitForSuccess()
    {
        m_driver.waitForDone();
        return m_driver.finishedCount() == m_count;
    }

private:
    int m_count;
    Bench::InFlightDriver m_driver;
};

// Per-task figures of one case, keyed by what they time: "cpu" and "wall" for the recipe built
// and compiled, run and torn down; "runCpu" and "runWall" from start to done (finished task
// objects deleted). The hand-written driver has no recipe, so its two pairs agree.
using Timing = QMap<QString, double>;

template<typename Run>
bool runOnce(Shape shape, int count, Timing *timing = nullptr)
{
    const Bench::Stopwatch whole;
    bool ok = false;
    qint64 runCpuNs = 0;
    qint64 runWallNs = 0;
    {
        Run run(shape, count);
        const Bench::Stopwatch running;
        run.start();
        ok = run.waitForSuccess();
        Bench::flushDeferredDeletes();
        runCpuNs = running.cpuNs();
        runWallNs = running.wallNs();
    }
    if (timing) {
        *timing = {{"cpu", double(whole.cpuNs()) / count},
                   {"runCpu", double(runCpuNs) / count},
                   {"wall", double(whole.wallNs()) / count},
                   {"runWall", double(runWallNs) / count}};
    }
    return ok;
}

int repetitionsFor(int count)
{
    return qBound(3, 200000 / count, 50);
}

// Child: median times per task over several runs, and the peak RSS of the whole process.
int timeChild(bool library, const Case &c, int count)
{
    Bench::FigureSeries series;
    for (int rep = repetitionsFor(count); rep > 0; --rep) {
        Timing timing;
        const bool ok = library ? runOnce<TreeRun>(c.shape, count, &timing)
                                : runOnce<HandRun>(c.shape, count, &timing);
        if (!ok) {
            qWarning("The %s run of %d tasks did not succeed", c.key, count);
            return 1;
        }
        series.add(timing);
    }
    Bench::report(series.reduced(Bench::median));
    Bench::report("peakKiB", Bench::processStatusKiB("VmHWM"));
    return 0;
}

// Child: RSS growth while `count` zero-ms timer tasks are alive at once in a parallel group.
// The recipe (built and compiled, the library's only up-front cost) is reported apart from the
// running tasks.
template<typename Run>
int memoryChild(int count)
{
    runOnce<Run>(Shape::ParallelAsync, 100); // one-time allocations of the event loop and such
    const qint64 before = Bench::processStatusKiB("VmRSS");
    Run run(Shape::ParallelAsync, count);
    const qint64 prepared = Bench::processStatusKiB("VmRSS");
    run.start();
    const qint64 live = Bench::processStatusKiB("VmRSS");
    if (!run.waitForSuccess())
        return 1;
    Bench::report("recipeBytesPerTask", double(prepared - before) * 1024 / count);
    Bench::report("liveBytesPerTask", double(live - prepared) * 1024 / count);
    return 0;
}

QString variantName(bool library)
{
    return library ? QStringLiteral("tasking") : QStringLiteral("hand");
}

struct Measurement
{
    Timing perTask;
    double peakMiB = 0;
    bool ok = false;

    double ratioTo(const Measurement &hand, const char *key) const
    {
        return perTask.value(key) / hand.perTask.value(key);
    }
};

// The best of several child processes: single processes on a shared machine are slowed now
// and then by their neighbours, never sped up. Also the highest peak RSS, and whether every
// child worked.
Measurement bestOf(const QList<QMap<QString, double>> &runs)
{
    Timing perTask = Bench::reduced(runs, Bench::minimum);
    perTask.remove("peakKiB");
    return {perTask, Bench::reduced(runs, Bench::maximum).value("peakKiB") / 1024,
            !perTask.isEmpty()};
}

constexpr int s_childRuns = 9;

// The variants take turns, so a drift of the machine hits both alike.
void measure(const Case &c, int count, Measurement result[2])
{
    QList<QMap<QString, double>> runs[2];
    for (int run = 0; run < s_childRuns; ++run) {
        for (bool library : {true, false}) {
            runs[library ? 0 : 1].append(
                Bench::runChild({"--time", variantName(library), QString::fromLatin1(c.key),
                                 QString::number(count)}));
        }
    }
    result[0] = bestOf(runs[0]);
    result[1] = bestOf(runs[1]);
}

// Time of 100,000 tasks over time of 10,000 tasks.
double growth(const Measurement results[][2], int variant, const char *key)
{
    return 10 * results[2][variant].perTask.value(key) / results[1][variant].perTask.value(key);
}

bool printTimes(const Case &c, Measurement results[][2])
{
    std::printf("\n%s\n", c.title);
    for (int i = 0; i < 3; ++i) {
        if (!results[i][0].ok || !results[i][1].ok) {
            std::printf("  a child run of %d tasks failed\n", s_sizes[i]);
            return false;
        }
    }
    std::printf("  %7s %18s %9s %14s %16s %10s %10s\n", "N", "tasking CPU (run)", "hand CPU",
                "CPU ratio", "wall ratio", "tasking", "hand");
    std::printf("  %7s %18s %9s %14s %16s %10s %10s\n", "", "ns/task", "ns/task", "(run)", "(run)",
                "peak RSS", "peak RSS");
    for (int i = 0; i < 3; ++i) {
        const Measurement &lib = results[i][0];
        const Measurement &hand = results[i][1];
        std::printf("  %7d %9.0f (%6.0f) %9.0f %6.2f (%5.2f) %8.2f (%5.2f) %6.1f MiB %6.1f MiB\n",
                    s_sizes[i], lib.perTask.value("cpu"), lib.perTask.value("runCpu"),
                    hand.perTask.value("cpu"), lib.ratioTo(hand, "cpu"),
                    lib.ratioTo(hand, "runCpu"), lib.ratioTo(hand, "wall"),
                    lib.ratioTo(hand, "runWall"), lib.peakMiB, hand.peakMiB);
    }
    const double libGrowth = growth(results, 0, "cpu");
    std::printf("  growth 10,000 -> 100,000 in CPU time: tasking %.2fx, hand %.2fx; in wall time: "
                "tasking %.2fx, hand %.2fx (target <= 12x: %s)\n",
                libGrowth, growth(results, 1, "cpu"), growth(results, 0, "wall"),
                growth(results, 1, "wall"), Bench::verdict(libGrowth <= 12));
    if (isAsync(c.shape)) {
        double worst = 0;
        double worstRun = 0;
        for (int i = 0; i < 3; ++i) {
            worst = qMax(worst, results[i][0].ratioTo(results[i][1], "cpu"));
            worstRun = qMax(worstRun, results[i][0].ratioTo(results[i][1], "runCpu"));
        }
        std::printf("  worst CPU ratio %.2f, run only %.2f (target <= 1.5: %s, run only: %s)\n",
                    worst, worstRun, Bench::verdict(worst <= 1.5), Bench::verdict(worstRun <= 1.5));
    }
    return true;
}

bool printMemory(int count)
{
    const auto lib = Bench::runChild({"--memory", variantName(true), QString::number(count)});
    const auto hand = Bench::runChild({"--memory", variantName(false), QString::number(count)});
    if (lib.isEmpty() || hand.isEmpty())
        return false;
    const double libLive = lib.value("liveBytesPerTask");
    const double handLive = hand.value("liveBytesPerTask");
    const double recipe = lib.value("recipeBytesPerTask");
    std::printf("\nmemory with %d zero-ms timer tasks alive at once (parallel group, RSS delta)\n",
                count);
    std::printf("  tasking: %.0f bytes per live task (task object, adapter and runtime), "
                "%.0f bytes per task of built and compiled recipe\n",
                libLive, recipe);
    std::printf("  hand:    %.0f bytes per live task (task object and its connection)\n", handLive);
    std::printf("  target <= 2048 bytes per live task: %s; counting its recipe too: %s\n",
                Bench::verdict(libLive <= 2048), Bench::verdict(libLive + recipe <= 2048));
    return true;
}

int runParent()
{
    std::printf("task tree engine benchmark, %d ideal threads\n"
                "ns per task: building and compiling the recipe, running it and tearing it "
                "down;\n(run) counts only start to done; the hand-written driver has no recipe.\n"
                "CPU time of the process decides the targets, wall time is shown beside it.\n"
                "Best of %d child processes (each the median of its repetitions), highest "
                "peak RSS.\n",
                QThread::idealThreadCount(), s_childRuns);
    bool ok = true;
    for (const Case &c : s_cases) {
        Measurement results[3][2];
        for (int i = 0; i < 3; ++i)
            measure(c, s_sizes[i], results[i]);
        ok = printTimes(c, results) && ok;
    }
    ok = printMemory(100000) && ok;
    return ok ? 0 : 1;
}

std::optional<int> runVariant(const QStringList &args)
{
    const bool library = args.value(1) == variantName(true);
    if (args.value(0) == QLatin1String("--time") && args.size() == 4) {
        const Case *c = findCase(args.at(2));
        const int count = args.at(3).toInt();
        if (!c || count <= 0)
            return std::nullopt;
        return timeChild(library, *c, count);
    }
    if (args.value(0) == QLatin1String("--memory") && args.size() == 3) {
        const int count = args.at(2).toInt();
        if (count <= 0)
            return std::nullopt;
        return library ? memoryChild<TreeRun>(count) : memoryChild<HandRun>(count);
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    return Bench::benchmarkMain(argc, argv,
                                "[--time tasking|hand CASE N | --memory tasking|hand N]", runParent,
                                runVariant);
}

#include "tasktree_bench.moc"
