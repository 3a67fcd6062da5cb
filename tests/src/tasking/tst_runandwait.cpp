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

QFuture<void> startedFuture(QPromise<void> &promise)
{
    promise.start();
    return promise.future();
}

const char noRecipeWarning[] =
    "The runAndWait() is called on a TaskTree without a recipe, returning an error...";
const char insideHandlerWarning[] =
    "The runAndWait() is called from one of the TaskTree handlers, returning an error...";
const char otherThreadWarning[] =
    "The runAndWait() is called from a thread other than the TaskTree's, returning an error...";

// Run as a child process: no application object, so no event dispatcher to run a loop on.
int runWithoutApplication()
{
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
    QCOMPARE(TaskTree::runAndWait(recipe(&log)), expected);
}

void tst_RunAndWait::futureCancelledFromAnotherThread()
{
    QPromise<void> promise;
    const QFuture<void> future = startedFuture(promise);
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
    QCOMPARE(startedSpy.size(), 0);
}

// The cancellation lands once the call has checked the future: it reaches the watcher only from
// the event loop, by when the tree runs, and so must end the run.
void tst_RunAndWait::cancellationAfterTheCheck()
{
    QPromise<void> promise;
    const QFuture<void> future = startedFuture(promise);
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
    if (mode == TestJob::Mode::Never)
        QTimer::singleShot(0, &tree, &TaskTree::cancel);
    QCOMPARE(tree.runAndWait(future), expected);
    QCOMPARE(future.isCanceled(), expected == DoneWith::Cancel);
}

void tst_RunAndWait::staticFormOnPoolThread()
{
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
        liveTasksAfterRun = TestJob::s_liveCount;
        runsObjectGone = runsObject.isNull();
        callersObjectKept = !callersObject.isNull();
    });
    QTRY_VERIFY(liveTasksAfterRun.has_value());
    QCOMPARE(*liveTasksAfterRun, 0);
    QVERIFY(runsObjectGone);
    QVERIFY(callersObjectKept);
    QTRY_VERIFY(callersObject.isNull());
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
        tree.setRecipe(Group{groupSetupItem([&] { nestedResult = tree.runAndWait(); })});
        expectWarning(insideHandlerWarning);
        QCOMPARE(runTree(tree), DoneWith::Success);
        QCOMPARE(nestedResult, DoneWith::Error);
    } else {
        TaskTree tree(Group{TestTask()});
        DoneWith result = DoneWith::Success;
        expectWarning(otherThreadWarning);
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
    if (argc == 2 && std::strcmp(argv[1], "--without-application") == 0)
        return runWithoutApplication();
    QCoreApplication app(argc, argv);
    tst_RunAndWait test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runandwait.moc"
