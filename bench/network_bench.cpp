// Network and thread-pool benchmark: NetworkQuery tasks against a hand-written
// QNetworkAccessManager loop and curl, fetching files from a local nginx; ConcurrentCall tasks
// against raw QtConcurrent::run with QFutureWatcher. Every variant runs in its own child
// process, so its peak RSS is its own.

#include "benchsupport.h"
#include "nginxserver.h"
#include "tasking/concurrentcall.h"
#include "tasking/networkquery.h"
#include "tasking/tasktree.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>

#include <sys/resource.h>

#include <cstdio>
#include <optional>

using namespace Tasking;

namespace {

constexpr int s_fileCount = 200;
constexpr qint64 s_fileSize = 1024 * 1024;
// The same cap is used by all three fetch variants: the tasks' limit item, the hand-written driver
// and curl's --parallel-max. The row labels in benchmarkDownloads spell out 6 by hand.
constexpr int s_requestsInFlight = 6;
// With 10000 calls each returning twice its index, the sum is 2 × (0 + … + 9999) = 99,990,000,
// which expectedCallSum gives as 10000 × 9999.
constexpr int s_callCount = 10000;
// Each variant's child is started this many times, and bestOf keeps the best figures of those
// runs.
constexpr int s_repetitions = 7;

using QueryTask = CustomTask<SimpleTaskAdapter<NetworkQuery>>;
using CallTask = CustomTask<ConcurrentCallTaskAdapter<int>>;

// The index is padded to three digits, so 7 becomes file007.bin, matching the names writeFiles
// makes for indexes up to 999. Relative resolution replaces the last path segment of base, so base
// should end in a slash.
QUrl fileUrl(const QUrl &base, int index)
{
    return base.resolved(QUrl(QStringLiteral("file%1.bin").arg(index, 3, 10, QLatin1Char('0'))));
}

bool writeFiles(const QString &folder)
{
    // One buffer of random words from a fixed seed is written to every file, so all 200 files are
    // identical. A short write counts as failure as well as an error.
    QByteArray content(s_fileSize, Qt::Uninitialized);
    QRandomGenerator generator(20261214);
    // The buffer is filled as 1048576 / 4 = 262144 32-bit words.
    generator.fillRange(reinterpret_cast<quint32 *>(content.data()),
                        content.size() / qsizetype(sizeof(quint32)));
    for (int i = 0; i < s_fileCount; ++i) {
        QFile file(folder + QStringLiteral("/file%1.bin").arg(i, 3, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            qWarning("Cannot write %s: %s", qPrintable(file.fileName()),
                     qPrintable(file.errorString()));
            return false;
        }
    }
    return true;
}

double milliseconds(const timeval &time)
{
    // For example, 1 s and 500000 µs give 1500 ms.
    return time.tv_sec * 1e3 + time.tv_usec / 1e3;
}

// Wall time of the work, and CPU time (all threads, start-up included) and peak RSS of the
// process that did it: this one (RUSAGE_SELF) or the child it waited for (RUSAGE_CHILDREN).
void reportUsage(const QElapsedTimer &timer, int who)
{
    rusage usage{};
    // On Linux ru_maxrss is in kilobytes, so peakKiB needs no conversion. RUSAGE_CHILDREN only
    // counts children that have already been waited for.
    getrusage(who, &usage);
    Bench::report("wallMs", timer.nsecsElapsed() / 1e6);
    Bench::report("cpuMs", milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime));
    Bench::report("peakKiB", usage.ru_maxrss);
}

int reportFetch(const QElapsedTimer &timer, qint64 received, int who = RUSAGE_SELF)
{
    // Usage is reported before the byte check, so a run that received too little still leaves its
    // figures, while the exit code of 1 marks it failed.
    reportUsage(timer, who);
    // Both operands end up as qint64, so 200 × 1048576 = 209715200 does not overflow.
    if (received != s_fileCount * s_fileSize) {
        qWarning("Received %lld bytes, expected %lld", received, s_fileCount * s_fileSize);
        return 1;
    }
    return 0;
}

// Runs a tree to its end and answers whether it succeeded. Reports the time from start to done
// apart, as the rest of the wall time goes into building and compiling the recipe.
bool runTree(const Group &recipe)
{
    TaskTree tree(recipe);
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    DoneWith result = DoneWith::Error;
    bool finished = false;
    // The handler is connected before start, and the flag covers a tree that reports done inside
    // start(). Without the flag, loop.exec() would then wait forever.
    QObject::connect(&tree, &TaskTree::done, &loop, [&](DoneWith doneWith) {
        result = doneWith;
        finished = true;
        loop.quit();
    });
    tree.start();
    if (!finished)
        loop.exec();
    Bench::report("runMs", timer.nsecsElapsed() / 1e6);
    return result == DoneWith::Success;
}

int fetchWithTasks(const QUrl &base)
{
    QElapsedTimer timer;
    timer.start();
    QNetworkAccessManager manager;
    qint64 received = 0;
    // The limit item comes first in the one group, then one query per file. The group is built
    // here, so only runTree's part is timed as runMs.
    QList<GroupItem> items{limitItem(s_requestsInFlight)};
    for (int i = 0; i < s_fileCount; ++i) {
        const QUrl url = fileUrl(base, i);
        // The URL is captured by value, while the manager is captured by reference. The manager
        // outlives the tree because runTree returns before this function does.
        const auto onSetup = [&manager, url](NetworkQuery &query) {
            query.setNetworkRequest(QNetworkRequest(url));
            query.setAccessManager(&manager);
        };
        // With CallDoneIf::Success this runs only for successful queries, so a failed download
        // leaves received short and the size check fails.
        const auto onDone = [&received](const NetworkQuery &query) {
            received += query.networkReply()->readAll().size();
        };
        items.append(QueryTask(onSetup, onDone, CallDoneIf::Success));
    }
    if (!runTree(Group{GroupItem(items)}))
        qWarning("The download tree failed");
    return reportFetch(timer, received);
}

int fetchByHand(const QUrl &base)
{
    QElapsedTimer timer;
    timer.start();
    QNetworkAccessManager manager;
    qint64 received = 0;
    // The job lambda needs the driver it is handed to, so it reaches the driver through this
    // pointer. The pointer is set before start.
    Bench::InFlightDriver *driverPtr = nullptr;
    Bench::InFlightDriver driver(s_fileCount, s_requestsInFlight, [&](int index) {
        QNetworkReply *reply = manager.get(QNetworkRequest(fileUrl(base, index)));
        // Using the reply as context ends the connection when the reply is deleted. jobDone is
        // called on error too, so the driver still counts the job and moves on.
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
            if (reply->error() == QNetworkReply::NoError)
                received += reply->readAll().size();
            else
                qWarning("%s: %s", qPrintable(reply->url().toString()),
                         qPrintable(reply->errorString()));
            reply->deleteLater();
            driverPtr->jobDone();
        });
    });
    driverPtr = &driver;
    driver.start();
    driver.waitForDone();
    return reportFetch(timer, received);
}

// curl's own peak RSS comes from the kernel's accounting of waited-for children.
int fetchWithCurl(const QUrl &base)
{
    // --fail makes HTTP errors give a non-zero exit code, which the check below turns into a
    // failed run.
    QStringList arguments{"--silent", "--show-error", "--no-progress-meter", "--fail"};
    arguments << "--parallel"
              << "--parallel-max" << QString::number(s_requestsInFlight);
    // curl prints one byte count per transfer on its own line. The trailing empty line parses as 0
    // in the sum below.
    arguments << "--write-out"
              << "%{size_download}\\n";
    for (int i = 0; i < s_fileCount; ++i)
        arguments << fileUrl(base, i).toString() << "--output"
                  << "/dev/null";
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    // stderr goes straight through to this process, leaving stdout holding only the byte counts.
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    curl.start(QStringLiteral("curl"), arguments);
    if (!curl.waitForFinished(-1) || curl.exitStatus() != QProcess::NormalExit
        || curl.exitCode() != 0) {
        qWarning("curl failed: %s (exit code %d)", qPrintable(curl.errorString()), curl.exitCode());
        return 1;
    }
    qint64 received = 0;
    for (const QByteArray &line : curl.readAllStandardOutput().split('\n'))
        received += line.toLongLong();
    // The wall time includes starting curl. CPU time and peak RSS come from the waited-for curl
    // process, not from this one.
    return reportFetch(timer, received, RUSAGE_CHILDREN);
}

void trivialWork(QPromise<int> &promise, int value)
{
    promise.addResult(value * 2);
}

qint64 expectedCallSum()
{
    // The cast comes before the multiplication, so 10000 × 9999 is computed in 64 bits.
    return qint64(s_callCount) * (s_callCount - 1);
}

int reportCalls(const QElapsedTimer &timer, qint64 sum)
{
    reportUsage(timer, RUSAGE_SELF);
    if (sum != expectedCallSum()) {
        qWarning("The calls summed up to %lld, expected %lld", sum, expectedCallSum());
        return 1;
    }
    return 0;
}

int callWithTasks()
{
    QElapsedTimer timer;
    timer.start();
    qint64 sum = 0;
    // At most as many calls run at once as there are ideal threads. callByHand uses the same
    // count.
    QList<GroupItem> items{limitItem(QThread::idealThreadCount())};
    for (int i = 0; i < s_callCount; ++i) {
        // i is captured by value, so each call doubles its own index.
        const auto onSetup = [i](ConcurrentCall<int> &call) { call.bindCall(trivialWork, i); };
        const auto onDone = [&sum](const ConcurrentCall<int> &call) {
            sum += call.resultOrDefault();
        };
        items.append(CallTask(onSetup, onDone, CallDoneIf::Success));
    }
    if (!runTree(Group{GroupItem(items)}))
        qWarning("The call tree failed");
    return reportCalls(timer, sum);
}

int callByHand()
{
    QElapsedTimer timer;
    timer.start();
    qint64 sum = 0;
    Bench::InFlightDriver *driverPtr = nullptr;
    Bench::InFlightDriver driver(s_callCount, QThread::idealThreadCount(), [&](int index) {
        // Each call gets a heap watcher that deletes itself later. It is connected before
        // setFuture, so the handler is in place however soon the work ends.
        auto watcher = new QFutureWatcher<int>;
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [&, watcher] {
            sum += watcher->result();
            watcher->deleteLater();
            driverPtr->jobDone();
        });
        watcher->setFuture(QtConcurrent::run(trivialWork, index));
    });
    driverPtr = &driver;
    driver.start();
    driver.waitForDone();
    return reportCalls(timer, sum);
}

struct Figures
{
    double wallMs = 0;
    double runMs = 0; // start to done of the tree; the wall time for hand-written variants
    double cpuMs = 0;
    double peakMiB = 0;
    bool ok = false;
};

using Runs = QList<QMap<QString, double>>;

// The best times and the highest peak RSS over the runs of one variant: runs on a shared machine
// are slowed now and then by their neighbours, never sped up. Not ok when a run failed or none
// ran.
Figures bestOf(const Runs &runs)
{
    // Each key is reduced to its minimum over the runs. Hand-written children report no runMs, so
    // their wallMs stands in as the row's "(tree run)". Peak RSS instead takes the maximum and is
    // converted from KiB to MiB.
    const QMap<QString, double> best = Bench::reduced(runs, Bench::minimum);
    return {best.value("wallMs"), best.value("runMs", best.value("wallMs")), best.value("cpuMs"),
            Bench::reduced(runs, Bench::maximum).value("peakKiB") / 1024, !best.isEmpty()};
}

void printHeader()
{
    // These column widths line up with printRow's format.
    std::printf("  %-44s %10s %14s %10s %10s\n", "", "wall", "(tree run)", "CPU", "peak RSS");
}

void printRow(const char *name, const Figures &figures)
{
    if (figures.ok)
        std::printf("  %-44s %7.1f ms  (%7.1f ms) %7.1f ms %6.1f MiB\n", name, figures.wallMs,
                    figures.runMs, figures.cpuMs, figures.peakMiB);
    else
        std::printf("  %-44s failed\n", name);
}

void printRatio(const char *label, const Figures &x, const Figures &y, double target)
{
    // "tree run only" divides x's tree time by y's whole wall time. Only the wall ratio decides
    // the verdict: for example, 120 ms against 100 ms with target 1.2 passes, because 120 ≤ 1.2 ×
    // 100.
    std::printf("  %s wall %.2f, tree run only %.2f, CPU %.2f (target <= %.1f: %s)\n", label,
                x.wallMs / y.wallMs, x.runMs / y.wallMs, x.cpuMs / y.cpuMs, target,
                Bench::verdict(x.wallMs <= target * y.wallMs));
}

bool benchmarkDownloads()
{
    QTemporaryDir folder;
    if (!folder.isValid() || !writeFiles(folder.path()))
        return false;
    NginxServer server(folder.path());
    if (!server.start())
        return false;
    const QString base = server.url().toString();
    const bool haveCurl = !QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty();

    Runs tasks, hand, curl;
    // The variants alternate within each repetition, so a slow spell on the machine tends to hit
    // all of them rather than one.
    for (int rep = 0; rep < s_repetitions; ++rep) {
        tasks.append(Bench::runChild({"--fetch", "tasking", base}));
        hand.append(Bench::runChild({"--fetch", "hand", base}));
        // Without curl its list stays empty, so c is not ok. The return value below then ignores
        // it.
        if (haveCurl)
            curl.append(Bench::runChild({"--fetch", "curl", base}));
    }
    const Figures a = bestOf(tasks);
    const Figures b = bestOf(hand);
    const Figures c = bestOf(curl);

    std::printf("\n%d files of 1 MiB from nginx on loopback, %d requests in flight "
                "(best of %d runs, highest peak RSS)\n",
                s_fileCount, s_requestsInFlight, s_repetitions);
    printHeader();
    printRow("(a) NetworkQuery tasks, parallel limit 6", a);
    printRow("(b) hand-written QNetworkAccessManager loop", b);
    if (haveCurl)
        printRow("(c) curl --parallel --parallel-max 6", c);
    else
        std::printf("  (c) curl is not installed: skipped\n");
    if (a.ok && b.ok)
        printRatio("(a)/(b)", a, b, 1.2);
    if (a.ok && c.ok)
        printRatio("(a)/(c)", a, c, 2);
    if (b.ok && c.ok)
        std::printf("  (b)/(c) wall %.2f, CPU %.2f\n", b.wallMs / c.wallMs, b.cpuMs / c.cpuMs);
    // The benchmark succeeds when both Qt variants succeeded, and curl too if it is installed.
    return a.ok && b.ok && (!haveCurl || c.ok);
}

bool benchmarkCalls()
{
    // Each call variant also runs in its own child process, once per repetition.
    Runs tasks, hand;
    for (int rep = 0; rep < s_repetitions; ++rep) {
        tasks.append(Bench::runChild({"--calls", "tasking"}));
        hand.append(Bench::runChild({"--calls", "hand"}));
    }
    const Figures a = bestOf(tasks);
    const Figures b = bestOf(hand);
    std::printf("\n%d trivial calls on the global thread pool, %d at once "
                "(best of %d runs, highest peak RSS)\n",
                s_callCount, QThread::idealThreadCount(), s_repetitions);
    printHeader();
    printRow("ConcurrentCall tasks", a);
    printRow("QtConcurrent::run with QFutureWatcher", b);
    if (a.ok && b.ok)
        printRatio("ratio", a, b, 1.5);
    return a.ok && b.ok;
}

int runParent()
{
    std::printf("network and thread-pool benchmark, %d ideal threads\n",
                QThread::idealThreadCount());
    // Both benchmarks are evaluated before their results are combined, so a failed download
    // benchmark does not skip the call benchmark.
    const bool downloadsOk = benchmarkDownloads();
    const bool callsOk = benchmarkCalls();
    return downloadsOk && callsOk ? 0 : 1;
}

std::optional<int> runVariant(const QStringList &args)
{
    const QString mode = args.value(0);
    const QString variant = args.value(1);
    // The argument count is checked exactly. Any other shape or variant name falls through to
    // nullopt.
    if (mode == QLatin1String("--fetch") && args.size() == 3) {
        const QUrl base(args.at(2));
        if (variant == QLatin1String("tasking"))
            return fetchWithTasks(base);
        if (variant == QLatin1String("hand"))
            return fetchByHand(base);
        if (variant == QLatin1String("curl"))
            return fetchWithCurl(base);
    }
    if (mode == QLatin1String("--calls") && args.size() == 2) {
        if (variant == QLatin1String("tasking"))
            return callWithTasks();
        if (variant == QLatin1String("hand"))
            return callByHand();
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    return Bench::benchmarkMain(argc, argv,
                                "[--fetch tasking|hand|curl BASE_URL | --calls tasking|hand]",
                                runParent, runVariant);
}
