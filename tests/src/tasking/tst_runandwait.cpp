/*
 * Checks TaskTree::runAndWait(), which runs a tree to its end on the caller's thread and returns
 * its DoneWith, in both the member and the static form and optionally with a QFuture whose
 * cancellation ends the run. The cases cover plain results, cancellation before and during the
 * run, deferred deletions made by or around the run, a tree deleted or restarted while the call
 * waits, and the calls that are refused with Error. Tasks are TestJob-based; CallingJob adds a
 * hook inside start(), and Watchdog aborts a blocking call that hangs. main() relaunches this same
 * binary with "--without-application" to reach a thread that has no event dispatcher.
 */
#include "tst_tasktree_support.h"

#include "tasking/timeouttask.h"

#include <QtCore/QFuture>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QPromise>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

using namespace Tasking;
using namespace std::chrono_literals;

namespace {

// The future shares its state with the promise, so the caller keeps the promise on its stack until
// every check on the future is done; starting it first gives cancel() a running future to mark.
QFuture<void> startedFuture(QPromise<void> &promise)
{
    promise.start();
    return promise.future();
}

// These three texts are matched exactly through expectWarning, so they must stay word for word
// what runAndWait() prints.
const char noRecipeWarning[] =
    "The runAndWait() is called on a TaskTree without a recipe, returning an error...";
const char insideHandlerWarning[] =
    "The runAndWait() is called from one of the TaskTree handlers, returning an error...";
const char otherThreadWarning[] =
    "The runAndWait() is called from a thread other than the TaskTree's, returning an error...";

// Calls its hook inside start(), then goes on like a TestJob.
class CallingJob : public TestJob
{
    Q_OBJECT

public:
    // The hook runs before the job begins its own mode, so whatever it does to the tree (cancel,
    // restart, delete, re-enter runAndWait) happens inside the task's start.
    void start()
    {
        m_onStart();
        TestJob::start();
    }

    // The setup handler must set this before the tree starts the job; calling an empty
    // std::function throws std::bad_function_call.
    std::function<void()> m_onStart;
};

using CallingTask = CustomTask<SimpleTaskAdapter<CallingJob>>;

// A blocking run that never returns fails the test at once instead of at the suite's timeout.
class Watchdog
{
public:
    // The single shot fires only while some event loop spins, which a blocking run does; the timer
    // stops when the Watchdog is destroyed at the end of the test, so only a run that hangs for 10
    // seconds reaches qFatal.
    Watchdog()
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [] { qFatal("The run never returned"); });
        m_timer.start(10s);
    }

private:
    QTimer m_timer;
};

// Run as a child process: no application object, so no event dispatcher to run a loop on.
int runWithoutApplication()
{
    // Exit code 0 means the refusal happened; the parent also looks for the warning on this
    // process's stderr.
    TaskTree tree(Group{});
    return tree.runAndWait() == DoneWith::Error ? 0 : 1;
}

} // namespace

class tst_RunAndWait : public TaskingTestCase
{
    Q_OBJECT

private slots:
    void results_data();
    void results();
    void futureCancelledFromAnotherThread();
    void futureCancelledBeforeTheCall();
    void cancellationAfterTheCheck();
    void futureFollowsTheEnd_data();
    void futureFollowsTheEnd();
    void staticFormOnPoolThread();
    void deletesWhatTheRunDeferred_data();
    void deletesWhatTheRunDeferred();
    void deletedLaterByItsOwnRun_data();
    void deletedLaterByItsOwnRun();
    void deletedByAReceiverOfDone_data();
    void deletedByAReceiverOfDone();
    void futureCancelledWhileAHandlerRuns();
    void reenteredAndDeletedInside();
    void restartedFromInside_data();
    void restartedFromInside();
    void refusedAtOnce_data();
    void refusedAtOnce();
    void refusedWithoutEventDispatcher();
};

void tst_RunAndWait::results_data()
{
    QTest::addColumn<RecipeFactory>("recipe");
    QTest::addColumn<DoneWith>("expected");

    QTest::newRow("empty recipe") << RecipeFactory([](EventLog *) { return Group{}; })
                                  << DoneWith::Success;
    QTest::newRow("only task fails")
        << RecipeFactory([](EventLog *log) { return Group{loggedTask(log, "a", false)}; })
        << DoneWith::Error;
    // A timer inside the recipe shows that the blocking call spins an event loop until the timeout
    // fires.
    QTest::newRow("timeout, then task") << RecipeFactory([](EventLog *log) {
        return Group{timeoutTask(10ms, DoneResult::Success), loggedTask(log, "a")};
    }) << DoneWith::Success;
}

void tst_RunAndWait::results()
{
    QFETCH(RecipeFactory, recipe);
    QFETCH(DoneWith, expected);

    EventLog log;
    TaskTree tree(recipe(&log));
    QCOMPARE(tree.runAndWait(), expected);
    // The factory builds fresh items each time, so the static form runs the same recipe a second
    // time and must give the same answer.
    QCOMPARE(TaskTree::runAndWait(recipe(&log)), expected);
}

void tst_RunAndWait::futureCancelledFromAnotherThread()
{
    QPromise<void> promise;
    const QFuture<void> future = startedFuture(promise);
    // Set by the setup handler, so the cancel lands only once the task is running and the run must
    // end it, not skip it.
    std::atomic<bool> started = false;
    EventLog log;
    const auto onSetup = [&started](TestJob &job) {
        job.m_mode = TestJob::Mode::Never;
        started = true;
    };
    const auto onDone = [&log](DoneWith doneWith) { log.add("task:" + doneWithName(doneWith)); };
    std::unique_ptr<QThread> canceller(QThread::create([&started, future] {
        while (!started)
            QThread::yieldCurrentThread();
        // The capture is const and cancel() is not, so a copy sharing the same state is cancelled.
        QFuture<void>(future).cancel();
    }));
    canceller->start();
    QCOMPARE(TaskTree::runAndWait(Group{TestTask(onSetup, onDone)}, future), DoneWith::Cancel);
    QVERIFY(canceller->wait(10000));
    QVERIFY(future.isCanceled());
    QCOMPARE(log.events(), QStringList{"task:Cancel"});
}

void tst_RunAndWait::futureCancelledBeforeTheCall()
{
    QPromise<void> promise;
    QFuture<void> future = startedFuture(promise);
    future.cancel();
    TaskTree tree(Group{TestTask()});
    QSignalSpy startedSpy(&tree, &TaskTree::started);
    QCOMPARE(tree.runAndWait(future), DoneWith::Cancel);
    // A future cancelled before the call stops the tree from starting at all: started() is never
    // emitted.
    QCOMPARE(startedSpy.size(), 0);
}

// The cancellation lands once the call has checked the future: it reaches the watcher only from
// the event loop, by when the tree runs, and so must end the run.
void tst_RunAndWait::cancellationAfterTheCheck()
{
    QPromise<void> promise;
    const QFuture<void> future = startedFuture(promise);
    // The zero timer fires only once runAndWait() spins its loop, after the call has already
    // checked the future.
    QTimer::singleShot(0, this, [future] { QFuture<void>(future).cancel(); });
    EventLog log;
    TaskTree tree(Group{loggedTask(&log, "a", true, TestJob::Mode::Never)});
    QSignalSpy startedSpy(&tree, &TaskTree::started);
    QCOMPARE(tree.runAndWait(future), DoneWith::Cancel);
    QCOMPARE(startedSpy.size(), 1);
    QCOMPARE(log.events(), (QStringList{"a:start", "a:Cancel"}));
}

void tst_RunAndWait::futureFollowsTheEnd_data()
{
    QTest::addColumn<TestJob::Mode>("mode"); // Never: cancelled by a timer, not the future
    QTest::addColumn<bool>("success");
    QTest::addColumn<DoneWith>("expected");

    QTest::newRow("cancelled by other means") << TestJob::Mode::Never << true << DoneWith::Cancel;
    QTest::newRow("succeeds") << TestJob::Mode::Async << true << DoneWith::Success;
    QTest::newRow("fails") << TestJob::Mode::Async << false << DoneWith::Error;
}

// The caller's future is cancelled exactly when the run ended with Cancel.
void tst_RunAndWait::futureFollowsTheEnd()
{
    QFETCH(TestJob::Mode, mode);
    QFETCH(bool, success);
    QFETCH(DoneWith, expected);

    QPromise<void> promise;
    const QFuture<void> future = startedFuture(promise);
    EventLog log;
    TaskTree tree(Group{loggedTask(&log, "a", success, mode)});
    // A Never task does not end by itself, so a zero timer cancels the tree from inside the run to
    // give the Cancel row.
    if (mode == TestJob::Mode::Never)
        QTimer::singleShot(0, &tree, &TaskTree::cancel);
    QCOMPARE(tree.runAndWait(future), expected);
    QCOMPARE(future.isCanceled(), expected == DoneWith::Cancel);
}

void tst_RunAndWait::staticFormOnPoolThread()
{
    // Starts at Cancel so a pool task that never stores a result fails the Success check.
    std::atomic<DoneWith> result = DoneWith::Cancel;
    QThreadPool pool;
    pool.start([&result] {
        result = TaskTree::runAndWait(
            Group{timeoutTask(10ms, DoneResult::Success), TestTask(), TestTask()});
    });
    QVERIFY(pool.waitForDone(10000));
    QCOMPARE(result.load(), DoneWith::Success);
}

void tst_RunAndWait::deletesWhatTheRunDeferred_data()
{
    QTest::addColumn<int>("taskCount");
    QTest::newRow("one task") << 1;
    QTest::newRow("more tasks than the run keeps") << 100;
}

// Called from an event handler, whose own deferred deletions must wait for the event loop.
void tst_RunAndWait::deletesWhatTheRunDeferred()
{
    QFETCH(int, taskCount);

    QPointer<QObject> callersObject;
    QPointer<QObject> runsObject;
    std::optional<int> liveTasksAfterRun;
    bool runsObjectGone = false;
    bool callersObjectKept = false;
    // Runs inside an event handler so the call is nested in the test's event loop; callersObject's
    // deleteLater is posted at that outer level and must survive the run, while runsObject's,
    // posted inside the run, must be gone on return.
    QTimer::singleShot(0, this, [&] {
        callersObject = new QObject;
        callersObject->deleteLater();
        QList<GroupItem> recipe{noLimitItem};
        for (int i = 0; i < taskCount; ++i)
            recipe.append(TestTask());
        recipe.append(groupDoneItem([&runsObject] {
            runsObject = new QObject;
            runsObject->deleteLater();
        }));
        TaskTree::runAndWait(Group{recipe});
        // Zero means every TestJob of the recipe was deleted before runAndWait() returned.
        liveTasksAfterRun = TestJob::s_liveCount;
        runsObjectGone = runsObject.isNull();
        callersObjectKept = !callersObject.isNull();
    });
    // QTRY because the handler runs only once the test's event loop reaches the zero timer.
    QTRY_VERIFY(liveTasksAfterRun.has_value());
    QCOMPARE(*liveTasksAfterRun, 0);
    QVERIFY(runsObjectGone);
    QVERIFY(callersObjectKept);
    QTRY_VERIFY(callersObject.isNull());
}

void tst_RunAndWait::deletedLaterByItsOwnRun_data()
{
    QTest::addColumn<TestJob::Mode>("mode");
    QTest::addColumn<bool>("fromHandler");
    QTest::newRow("done deletes later, task ends later") << TestJob::Mode::Async << false;
    QTest::newRow("done deletes later, task ends inside start") << TestJob::Mode::Sync << false;
    QTest::newRow("handler deletes later") << TestJob::Mode::Async << true;
}

// The tree goes once, with the run's own deferred deletions, and the run still answers.
void tst_RunAndWait::deletedLaterByItsOwnRun()
{
    QFETCH(TestJob::Mode, mode);
    QFETCH(bool, fromHandler);

    auto *tree = new TaskTree;
    // The tree is deleted later from done() or from its own handler; the pointer shows it went
    // during the call while the call still returned Success.
    const QPointer<TaskTree> alive(tree);
    const TestTask task([mode](TestJob &job) { job.m_mode = mode; });
    if (fromHandler) {
        tree->setRecipe(Group{task, groupDoneItem([tree] { tree->deleteLater(); })});
    } else {
        tree->setRecipe(Group{task});
        connect(tree, &TaskTree::done, tree, &QObject::deleteLater);
    }
    QCOMPARE(tree->runAndWait(), DoneWith::Success);
    QVERIFY(!alive);
}

void tst_RunAndWait::deletedByAReceiverOfDone_data()
{
    QTest::addColumn<bool>("connectedFirst"); // before the call, else from the run's handler
    QTest::addColumn<TestJob::Mode>("mode");
    QTest::newRow("connected before the call, task ending later") << true << TestJob::Mode::Async;
    QTest::newRow("connected before the call, task ending inside start")
        << true << TestJob::Mode::Sync;
    QTest::newRow("connected during the run") << false << TestJob::Mode::Async;
}

// The run's end is taken before done() reaches any receiver: one that deletes the tree, in
// whatever order it was connected, leaves the answer and the caller's future as they were.
void tst_RunAndWait::deletedByAReceiverOfDone()
{
    QFETCH(bool, connectedFirst);
    QFETCH(TestJob::Mode, mode);

    QPromise<void> promise;
    const QFuture<void> future = startedFuture(promise);
    auto *tree = new TaskTree;
    const QPointer<TaskTree> alive(tree);
    // The receiver is tied to the test object, not the tree, so it deletes the tree outright from
    // inside the done() emission.
    const auto connectDeletion = [this, tree] {
        connect(tree, &TaskTree::done, this, [tree] { delete tree; });
    };
    const TestTask task([mode](TestJob &job) { job.m_mode = mode; });
    if (connectedFirst) {
        connectDeletion();
        tree->setRecipe(Group{task});
    } else {
        // Here the deleting receiver is connected from the group's setup, that is, after
        // runAndWait() has begun.
        tree->setRecipe(Group{groupSetupItem(connectDeletion), task});
    }
    QCOMPARE(tree->runAndWait(future), DoneWith::Success);
    // A Success end leaves the caller's future uncancelled even though the tree is gone.
    QVERIFY(!future.isCanceled());
    QVERIFY(!alive);
}

// A nested blocking run inside one of the tree's handlers sees the cancel; the tree takes it
// once that handler has returned.
void tst_RunAndWait::futureCancelledWhileAHandlerRuns()
{
    const Watchdog watchdog;
    QPromise<void> promise;
    const QFuture<void> future = startedFuture(promise);
    EventLog log;
    const auto cancelFuture = [future](TestJob &) { QFuture<void>(future).cancel(); };
    const auto setup = [&](TestJob &job) {
        job.m_mode = TestJob::Mode::Never;
        // The nested static run's own task cancels the outer future; the outer tree sees that only
        // after this setup returns, which the log order "nested run returned" then "a:Cancel"
        // shows.
        TaskTree::runAndWait(Group{TestTask(cancelFuture)});
        log.add("nested run returned");
    };
    const auto done = [&log](DoneWith doneWith) { log.add("a:" + doneWithName(doneWith)); };
    TaskTree tree(Group{TestTask(setup, done)});
    QCOMPARE(tree.runAndWait(future), DoneWith::Cancel);
    QCOMPARE(log.events(), (QStringList{"nested run returned", "a:Cancel"}));
}

// The inner call waits for the running tree; both return when the tree is deleted meanwhile.
void tst_RunAndWait::reenteredAndDeletedInside()
{
    const Watchdog watchdog;
    auto *tree = new TaskTree;
    std::optional<DoneWith> innerResult;
    const auto setup = [&](CallingJob &job) {
        job.m_mode = TestJob::Mode::Never;
        job.m_onStart = [&] {
            // The tree pointer is captured by reference and nulled by exchange, so the final check
            // proves this deletion ran; it happens while both calls are waiting.
            QTimer::singleShot(0, [&tree] { delete std::exchange(tree, nullptr); });
            // Re-entering a running tree gives the expected soft assert and warning, and this
            // inner call, like the outer one, returns Cancel once the tree is deleted.
            innerResult = tree->runAndWait();
        };
    };
    tree->setRecipe(Group{TestTask(), CallingTask(setup)});
    expectSoftAssert("!isRunning()");
    expectWarning("The TaskTree is already running, ignoring...");
    QCOMPARE(tree->runAndWait(), DoneWith::Cancel);
    QCOMPARE(innerResult, DoneWith::Cancel);
    QVERIFY(!tree);
}

void tst_RunAndWait::restartedFromInside_data()
{
    QTest::addColumn<bool>("insideStart");
    QTest::newRow("restarted inside the call's start()") << true;
    QTest::newRow("restarted later") << false;
}

// The call returns with its own run's end; the run a task started after cancelling goes on.
void tst_RunAndWait::restartedFromInside()
{
    QFETCH(bool, insideStart);

    const Watchdog watchdog;
    TaskTree tree;
    bool restarted = false;
    const auto setup = [&](CallingJob &job) {
        job.m_mode = TestJob::Mode::Never;
        job.m_onStart = [&] {
            // Only the first start acts; the restarted run starts a new CallingJob whose hook must
            // return without cancelling again.
            if (std::exchange(restarted, true))
                return;
            // Cancel ends the run the call waits for, and start begins a second one, so started()
            // fires twice and the call still returns Cancel with the tree running.
            tree.cancel();
            tree.start();
        };
    };
    QList<GroupItem> recipe{CallingTask(setup)};
    // A preceding task makes the CallingJob start later in the run instead of inside the call's
    // own start().
    if (!insideStart)
        recipe.prepend(TestTask());
    tree.setRecipe(Group{recipe});
    QSignalSpy startedSpy(&tree, &TaskTree::started);
    QCOMPARE(tree.runAndWait(), DoneWith::Cancel);
    QCOMPARE(startedSpy.size(), 2);
    QVERIFY(tree.isRunning());
    // Stops the second run before the tree goes out of scope.
    tree.cancel();
}

void tst_RunAndWait::refusedAtOnce_data()
{
    QTest::addColumn<QString>("caller");
    QTest::newRow("tree without recipe") << "no recipe";
    QTest::newRow("inside the tree's own handler") << "own handler";
    QTest::newRow("thread other than the tree's") << "other thread";
}

void tst_RunAndWait::refusedAtOnce()
{
    QFETCH(QString, caller);

    if (caller == QLatin1String("no recipe")) {
        TaskTree tree;
        expectWarning(noRecipeWarning);
        QCOMPARE(tree.runAndWait(), DoneWith::Error);
    } else if (caller == QLatin1String("own handler")) {
        TaskTree tree;
        std::optional<DoneWith> nestedResult;
        // The nested call made from the tree's own setup is refused with Error, while the outer
        // run, driven by runTree, still succeeds.
        tree.setRecipe(Group{groupSetupItem([&] { nestedResult = tree.runAndWait(); })});
        expectWarning(insideHandlerWarning);
        QCOMPARE(runTree(tree), DoneWith::Success);
        QCOMPARE(nestedResult, DoneWith::Error);
    } else {
        TaskTree tree(Group{TestTask()});
        DoneWith result = DoneWith::Success;
        expectWarning(otherThreadWarning);
        // The tree belongs to the test's thread, so a call from this thread is refused and the
        // tree never starts.
        std::unique_ptr<QThread> thread(QThread::create([&] { result = tree.runAndWait(); }));
        thread->start();
        QVERIFY(thread->wait(10000));
        QCOMPARE(result, DoneWith::Error);
        QVERIFY(!tree.isRunning());
    }
}

void tst_RunAndWait::refusedWithoutEventDispatcher()
{
    QProcess child;
    // Relaunches this binary so the run happens in a process that never creates an application
    // object.
    child.start(QCoreApplication::applicationFilePath(), {"--without-application"});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(child.readAllStandardError().contains(
        "The runAndWait() is called on a thread without an event dispatcher, returning an "
        "error..."));
}

int main(int argc, char *argv[])
{
    // Checked before QCoreApplication is built, so the child path runs with no application and no
    // event dispatcher.
    if (argc == 2 && std::strcmp(argv[1], "--without-application") == 0)
        return runWithoutApplication();
    QCoreApplication app(argc, argv);
    tst_RunAndWait test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runandwait.moc"
