/*
 * Tests for ConcurrentCallTaskAdapter, driven either directly through TaskInterface::start() or as
 * a CustomTask inside a TaskTree. The first tests check that a call with nothing bound, or with a
 * thread pool destroyed before the start, reports an error synchronously inside start(). The
 * outcome tests check how a result, a missing result and a cancelled future map to DoneWith. Later
 * tests check that done always comes through the event loop, that deleting the adapter in a done
 * receiver works, and that bound arguments are copied. The last tests check that destroying or
 * cancelling waits for a running worker, and that runAndWait finishes even when it blocks every
 * thread of the pool its calls queue on.
 */
#include "tasking/concurrentcall.h"

#include <QPointer>
#include <QPromise>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace Tasking;

namespace {

using CallAdapter = ConcurrentCallTaskAdapter<QString>;

// Chooses what runWorker does: add a result, cancel its own future, both in that order, or
// neither.
enum class Worker { Result, NoResult, ResultThenCancel, CancelOnly };

// Records the thread it ran on through ranOn, so tests can tell whether the worker ran at all and
// where.
void runWorker(QPromise<QString> &promise, Worker kind, QThread **ranOn)
{
    *ranOn = QThread::currentThread();
    if (kind == Worker::Result || kind == Worker::ResultThenCancel)
        promise.addResult(QStringLiteral("value"));
    if (kind == Worker::ResultThenCancel || kind == Worker::CancelOnly)
        promise.future().cancel();
}

void echo(QPromise<QString> &promise, const QString &text)
{
    promise.addResult(text);
}

// Tells when it runs and when it has returned; polls for cancellation or not.
struct WorkerProbe
{
    // Released by the worker as its first step, so the test knows the worker has begun before it
    // destroys or cancels anything.
    QSemaphore running;
    // Only blindWorker waits on this; another thread must release it or blindWorker never returns.
    QSemaphore gate;
    // Set as the worker's last step; atomic because the test thread reads it right after the
    // adapter is destroyed or the tree is cancelled.
    std::atomic_bool returned = false;
};

void pollingWorker(QPromise<void> &promise, WorkerProbe *probe)
{
    probe->running.release();
    // Returns only once the future is cancelled by someone else; nothing here ends the loop.
    while (!promise.isCanceled())
        QThread::yieldCurrentThread();
    probe->returned = true;
}

void blindWorker(QPromise<void> &, WorkerProbe *probe)
{
    probe->running.release();
    // Ignores cancellation entirely and blocks until the gate is released.
    probe->gate.acquire();
    probe->returned = true;
}

} // namespace

class ConcurrentCallTest : public QObject
{
    Q_OBJECT

private slots:
    void nothingBoundFailsInsideStart();
    void destroyedPoolFailsInsideStart();
    void outcomes_data();
    void outcomes();
    void doneNeverArrivesInsideStart();
    void destroyedByReceiverOfDone();
    void argumentsAreCopiedAtBind();
    void destroyingStopsRunningWorker_data();
    void destroyingStopsRunningWorker();
    void cancelledTreeWaitsForWorker();
    void blockingRunsOnEveryPoolThread_data();
    void blockingRunsOnEveryPoolThread();
};

void ConcurrentCallTest::nothingBoundFailsInsideStart()
{
    CallAdapter adapter;
    QSignalSpy done(&adapter, &TaskInterface::done);
    static_cast<TaskInterface &>(adapter).start();
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.first().first().value<DoneResult>(), DoneResult::Error);

    std::optional<DoneWith> doneWith;
    TaskTree tree(Group{CustomTask<CallAdapter>({}, [&](DoneWith result) { doneWith = result; })});
    QSignalSpy treeDone(&tree, &TaskTree::done);
    tree.start();
    // A count of 1 right after start() means done was emitted synchronously, before any event-loop
    // pass.
    QCOMPARE(treeDone.count(), 1); // nothing ran asynchronously
    QCOMPARE(doneWith, DoneWith::Error);
}

void ConcurrentCallTest::destroyedPoolFailsInsideStart()
{
    QThread *ranOn = nullptr;
    CallAdapter adapter;
    adapter.taskObject()->bindCall(&runWorker, Worker::Result, &ranOn);
    // The unique_ptr is a temporary, so the pool is destroyed at the end of this statement and the
    // call keeps a pointer to a pool that no longer exists.
    adapter.taskObject()->setThreadPool(std::make_unique<QThreadPool>().get());
    QSignalSpy done(&adapter, &TaskInterface::done);
    QTest::ignoreMessage(QtWarningMsg, "The thread pool of a ConcurrentCall was destroyed before "
                                       "the call started. Stopping with an error.");

    static_cast<TaskInterface &>(adapter).start();
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.first().first().value<DoneResult>(), DoneResult::Error);
    // Drains the global pool so that a null ranOn proves the worker was never queued anywhere, not
    // just that it had not run yet.
    QThreadPool::globalInstance()->waitForDone();
    QVERIFY(!ranOn);
}

void ConcurrentCallTest::outcomes_data()
{
    QTest::addColumn<Worker>("worker");
    QTest::addColumn<DoneWith>("doneWith");
    QTest::addColumn<QString>("result");
    QTest::newRow("result") << Worker::Result << DoneWith::Success << "value";
    QTest::newRow("no result") << Worker::NoResult << DoneWith::Success << QString();
    // A result delivered before the worker cancels its own future does not make a success,
    // and stays readable.
    QTest::newRow("result then cancel") << Worker::ResultThenCancel << DoneWith::Error << "value";
    QTest::newRow("cancel without result") << Worker::CancelOnly << DoneWith::Error << QString();
}

void ConcurrentCallTest::outcomes()
{
    QFETCH(Worker, worker);
    QFETCH(DoneWith, doneWith);
    QFETCH(QString, result);

    QThread *ranOn = nullptr;
    std::optional<DoneWith> reported;
    QString resultInDone;
    const auto onSetup = [&](ConcurrentCall<QString> &call) {
        call.bindCall(&runWorker, worker, &ranOn);
    };
    const auto onDone = [&](const ConcurrentCall<QString> &call, DoneWith callDone) {
        reported = callDone;
        // resultOrDefault yields an empty QString when the worker added no result, which is what
        // the "no result" rows expect.
        resultInDone = call.resultOrDefault();
    };
    TaskTree tree(Group{CustomTask<CallAdapter>(onSetup, onDone)});
    QSignalSpy treeDone(&tree, &TaskTree::done);
    tree.start();
    QVERIFY(treeDone.wait());
    QCOMPARE(reported, doneWith);
    QCOMPARE(resultInDone, result);
    QVERIFY(ranOn);
    // The worker must have run on a pool thread, never on the test's own thread.
    QVERIFY(ranOn != QThread::currentThread());
}

void ConcurrentCallTest::doneNeverArrivesInsideStart()
{
    QThread *ranOn = nullptr;
    CallAdapter adapter;
    adapter.taskObject()->bindCall(&runWorker, Worker::Result, &ranOn);
    QSignalSpy done(&adapter, &TaskInterface::done);
    static_cast<TaskInterface &>(adapter).start();
    // Even a worker that has already finished reports through the event loop.
    adapter.taskObject()->future().waitForFinished();
    QCOMPARE(done.count(), 0);
    QVERIFY(done.wait());
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.first().first().value<DoneResult>(), DoneResult::Success);
}

// Whoever reacts to done may delete the adapter at once, while its watcher is still inside
// its own finished signal.
void ConcurrentCallTest::destroyedByReceiverOfDone()
{
    QThread *ranOn = nullptr;
    QPointer<CallAdapter> adapter = new CallAdapter;
    adapter->taskObject()->bindCall(&runWorker, Worker::Result, &ranOn);
    // The QPointer becomes null once the adapter is deleted, and QTRY_VERIFY spins the event loop
    // until that happens.
    connect(adapter, &TaskInterface::done, this, [&] { delete adapter.data(); });
    static_cast<TaskInterface *>(adapter.data())->start();
    QTRY_VERIFY(!adapter);
}

void ConcurrentCallTest::argumentsAreCopiedAtBind()
{
    QString text = QStringLiteral("at bind");
    CallAdapter adapter;
    adapter.taskObject()->bindCall(&echo, text);
    // Changing the local after bindCall must not reach the worker, which still echoes "at bind".
    text = QStringLiteral("changed later");
    QSignalSpy done(&adapter, &TaskInterface::done);
    static_cast<TaskInterface &>(adapter).start();
    QVERIFY(done.wait());
    QCOMPARE(adapter.taskObject()->resultOrDefault(), QStringLiteral("at bind"));
}

void ConcurrentCallTest::destroyingStopsRunningWorker_data()
{
    QTest::addColumn<bool>("polls");
    QTest::newRow("worker polls cancellation") << true;
    QTest::newRow("worker ignores cancellation") << false;
}

// The adapter's destructor returns only once the worker has, and reports nothing.
void ConcurrentCallTest::destroyingStopsRunningWorker()
{
    QFETCH(bool, polls);

    WorkerProbe probe;
    auto adapter = std::make_unique<ConcurrentCallTaskAdapter<void>>();
    adapter->taskObject()->bindCall(polls ? &pollingWorker : &blindWorker, &probe);
    bool doneSeen = false;
    connect(adapter.get(), &TaskInterface::done, this, [&] { doneSeen = true; });
    static_cast<TaskInterface *>(adapter.get())->start();
    // The worker must be inside its loop or blocked on the gate before the adapter is destroyed;
    // the timeout is in milliseconds.
    QVERIFY(probe.running.tryAcquire(1, 10000));

    // A worker blind to cancellation is let go a little later by another thread,
    // while this one is expected to be waiting inside the destructor.
    std::thread releaser;
    if (!polls) {
        releaser = std::thread([&probe] {
            // The delay lets the main thread enter the adapter's destructor first; if the
            // destructor returned without waiting, returned would still be false below.
            QThread::msleep(50);
            probe.gate.release();
        });
    }
    adapter.reset();
    QVERIFY(probe.returned);
    if (releaser.joinable())
        releaser.join();
    // Processes queued events so that a done posted during destruction would be seen before the
    // check.
    QTest::qWait(0);
    QVERIFY(!doneSeen);
}

void ConcurrentCallTest::cancelledTreeWaitsForWorker()
{
    WorkerProbe probe;
    std::optional<DoneWith> doneWith;
    const auto onSetup = [&](ConcurrentCall<void> &call) { call.bindCall(&pollingWorker, &probe); };
    TaskTree tree(Group{CustomTask<ConcurrentCallTaskAdapter<void>>(
        onSetup, [&](DoneWith result) { doneWith = result; })});
    QSignalSpy treeDone(&tree, &TaskTree::done);
    tree.start();
    QVERIFY(probe.running.tryAcquire(1, 10000));
    // Cancelling is synchronous: right after it, the worker has returned and both done handlers
    // have run with Cancel.
    tree.cancel();
    QVERIFY(probe.returned);
    QCOMPARE(doneWith, DoneWith::Cancel);
    QCOMPARE(treeDone.count(), 1);
    QCOMPARE(treeDone.first().first().value<DoneWith>(), DoneWith::Cancel);
}

void ConcurrentCallTest::blockingRunsOnEveryPoolThread_data()
{
    QTest::addColumn<int>("privateThreads"); // 0: the global pool
    QTest::addColumn<bool>("nested");        // each run waits on another run of a call first

    QTest::newRow("global pool") << 0 << false;
    QTest::newRow("private pool of one thread") << 1 << false;
    QTest::newRow("private pool of three threads") << 3 << false;
    QTest::newRow("private pool of one thread, nested runs") << 1 << true;
}

// Every thread of a pool blocks on a run whose concurrent calls queue on that same pool.
void ConcurrentCallTest::blockingRunsOnEveryPoolThread()
{
    QFETCH(int, privateThreads);
    QFETCH(bool, nested);

    QThreadPool privatePool;
    // At least 1 even for the global-pool rows, where the private pool stays unused.
    privatePool.setMaxThreadCount(qMax(privateThreads, 1));
    QThreadPool *pool = privateThreads > 0 ? &privatePool : QThreadPool::globalInstance();
    const int threadCount = pool->maxThreadCount();
    // Started so that runAndWait can watch its future; cancelling that future below lets blocked
    // runs give up instead of hanging the test.
    QPromise<void> giveUp; // lets the runs go should they wait for ever
    giveUp.start();
    const QFuture<void> giveUpFuture = giveUp.future();
    const GroupItem callTask = CustomTask<CallAdapter>([pool](ConcurrentCall<QString> &call) {
        call.setThreadPool(pool);
        call.bindCall(&echo, QStringLiteral("x"));
    });
    // A group setup that runs a whole tree of callTask on this same pool thread, and lets the
    // outer group go on only if that tree succeeded.
    const auto nestedRun = groupSetupItem([callTask, giveUpFuture] {
        return TaskTree::runAndWait(Group{callTask}, giveUpFuture) == DoneWith::Success
                   ? SetupResult::Continue
                   : SetupResult::StopWithError;
    });
    // With nested, each pool thread first waits on one run of callTask inside the setup, then runs
    // callTask again.
    const Group recipe = nested ? Group{nestedRun, callTask} : Group{callTask};
    std::atomic<int> successes = 0;
    for (int i = 0; i < threadCount; ++i) {
        // The lambda captures recipe, giveUpFuture and successes by reference; they stay alive
        // because the pool is drained before this function returns.
        pool->start([&] {
            // Every pool thread is busy here, so the call queued on the same pool can only run if
            // waiting makes room for it; otherwise waitForDone below times out.
            if (TaskTree::runAndWait(recipe, giveUpFuture) == DoneWith::Success)
                ++successes;
        });
    }
    const bool allEnded = pool->waitForDone(20000);
    if (!allEnded) {
        // Lets the stuck runs return so that the test fails cleanly instead of leaving threads
        // blocked.
        giveUp.future().cancel();
        pool->waitForDone();
    }
    QVERIFY(allEnded);
    QCOMPARE(successes.load(), threadCount);
    // Every thread lent while it waited was taken back.
    QCOMPARE(pool->activeThreadCount(), 0);
}

QTEST_GUILESS_MAIN(ConcurrentCallTest)

#include "tst_concurrentcall.moc"
