/*
 * Tests TaskTreeRunner, which runs one TaskTree at a time. start() builds a tree from a recipe and
 * calls the setup handler. It then emits aboutToStart and starts the tree; when the tree ends, the
 * done handler runs and then the done signal. Recipes use TimerTask, which ends on a zero timer or
 * never, and SyncTask, which ends inside start(), so each case is tried both later and while
 * start() is still on the stack. The tests check that order, that replaced or destroyed trees
 * report nothing, that cancel reports at once, and that calls made from the runner's own handlers
 * reach no freed runner or tree.
 */
#include "tasking/tasktreerunner.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <utility>

using namespace Tasking;

// Finishes with success on a zero timer, or never when told to hang.
class TimerTask : public QObject
{
    Q_OBJECT

public:
    // The success is queued with this object as the timer's context, so a TimerTask destroyed
    // before the timer fires emits nothing.
    void start()
    {
        if (!m_hang)
            QTimer::singleShot(0, this, [this] { emit done(DoneResult::Success); });
    }
    // Set from a task setup handler before start(); when true no done is ever emitted, so only a
    // cancel or a deletion from outside ends the tree.
    bool m_hang = false;

signals:
    void done(Tasking::DoneResult result);
};

using TimerTaskItem = CustomTask<SimpleTaskAdapter<TimerTask>>;

namespace {

// Builds a one-task group whose task ends on the next event loop pass; onTaskDone runs from the
// task's done handler, letting a test act while the tree is on the stack. An empty onTaskDone is
// skipped.
Group asyncRecipe(const std::function<void()> &onTaskDone = {})
{
    return Group{TimerTaskItem({}, [onTaskDone] {
        if (onTaskDone)
            onTaskDone();
    })};
}

// Finishes with success inside start().
class SyncTask : public QObject
{
    Q_OBJECT

public:
    // Emitting here means the tree, the runner's done handler and its done signal can all finish
    // before the runner's start() returns.
    void start() { emit done(DoneResult::Success); }

signals:
    void done(Tasking::DoneResult result);
};

// Picks the recipe for a data row: synchronous gives a SyncTask that ends inside start(),
// otherwise the timer recipe; in both, onTaskDone runs as the task's done handler.
Group recipeCalling(bool synchronous, const std::function<void()> &onTaskDone)
{
    if (!synchronous)
        return asyncRecipe(onTaskDone);
    return Group{CustomTask<SimpleTaskAdapter<SyncTask>>({}, onTaskDone)};
}

// The setup handler makes the task hang, so *taskDoneCalled becomes true only if something such as
// cancel ends the task from outside; the flag must outlive the tree.
Group hangingRecipe(bool *taskDoneCalled)
{
    return Group{TimerTaskItem([](TimerTask &task) { task.m_hang = true; },
                               [taskDoneCalled] { *taskDoneCalled = true; })};
}

} // namespace

class TaskTreeRunnerTest : public QObject
{
    Q_OBJECT

private slots:
    void runOrder();
    void synchronousRecipeEndsInsideStart();
    void restartFromDoneHandler();
    void startReplacesRunningTreeSilently();
    void cancelEndsRunAtOnce();
    void destroyTreeReportsNothing();
    void replaceFromInsideTheTreesHandler_data();
    void replaceFromInsideTheTreesHandler();
    void callsFromItsOwnHandlers_data();
    void callsFromItsOwnHandlers();
    void treeLetGoStartedAgain();
};

// A receiver of aboutToStart connects to the tree's started signal before the tree runs, which is
// why "tree started" follows "aboutToStart". The done handler already sees isRunning() false, and
// the done signal comes after the handler.
void TaskTreeRunnerTest::runOrder()
{
    TaskTreeRunner runner;
    QStringList events;
    connect(&runner, &TaskTreeRunner::aboutToStart, this, [&](TaskTree *tree) {
        events << "aboutToStart";
        connect(tree, &TaskTree::started, this, [&] { events << "tree started"; });
    });
    connect(&runner, &TaskTreeRunner::done, this, [&](DoneWith result) {
        events << "done signal";
        QCOMPARE(result, DoneWith::Success);
    });
    QPointer<TaskTree> tree;
    runner.start(
        asyncRecipe([&] { events << "task done"; }),
        [&](TaskTree *newTree) {
            tree = newTree;
            events << "setup";
        },
        [&](DoneWith result) {
            events << "done handler";
            QVERIFY(!runner.isRunning());
            QCOMPARE(result, DoneWith::Success);
        });
    QVERIFY(runner.isRunning());
    // QTRY_COMPARE spins the event loop so the zero timer can fire and the run can end.
    QTRY_COMPARE(events, QStringList({"setup", "aboutToStart", "tree started", "task done",
                                      "done handler", "done signal"}));
    QVERIFY(!runner.isRunning());
    QTRY_VERIFY(!tree); // deleted later, not leaked
}

// An empty Group ends inside start(), so both signals have fired once and the runner is idle
// before any event loop pass.
void TaskTreeRunnerTest::synchronousRecipeEndsInsideStart()
{
    TaskTreeRunner runner;
    QSignalSpy aboutToStart(&runner, &TaskTreeRunner::aboutToStart);
    QSignalSpy done(&runner, &TaskTreeRunner::done);
    runner.start(Group{});
    QCOMPARE(aboutToStart.count(), 1);
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.first().first().value<DoneWith>(), DoneWith::Success);
    QVERIFY(!runner.isRunning());
}

// The first run's done handler starts a second run, and isRunning() is true again inside that
// handler; each run's done signal counts, giving two, and both trees are deleted later.
void TaskTreeRunnerTest::restartFromDoneHandler()
{
    TaskTreeRunner runner;
    QList<QPointer<TaskTree>> trees;
    connect(&runner, &TaskTreeRunner::aboutToStart, this,
            [&](TaskTree *tree) { trees.append(tree); });
    QSignalSpy done(&runner, &TaskTreeRunner::done);
    int secondRunTaskDone = 0;
    runner.start(asyncRecipe(), {}, [&](DoneWith) {
        runner.start(asyncRecipe([&] { ++secondRunTaskDone; }));
        QVERIFY(runner.isRunning());
    });
    QTRY_COMPARE(done.count(), 2);
    QCOMPARE(secondRunTaskDone, 1);
    QVERIFY(!runner.isRunning());
    QCOMPARE(trees.size(), 2);
    QTRY_VERIFY(!trees.at(0) && !trees.at(1));
}

// A second start() while the first tree hangs deletes the first tree inside start() without
// cancelling it, so its task done handler, its runner done handler and a done signal for it never
// come.
void TaskTreeRunnerTest::startReplacesRunningTreeSilently()
{
    TaskTreeRunner runner;
    QSignalSpy done(&runner, &TaskTreeRunner::done);
    bool firstTaskDone = false;
    bool firstDoneHandler = false;
    QPointer<TaskTree> firstTree;
    runner.start(
        hangingRecipe(&firstTaskDone), [&](TaskTree *tree) { firstTree = tree; },
        [&](DoneWith) { firstDoneHandler = true; });

    std::optional<DoneWith> secondResult;
    runner.start(asyncRecipe(), {}, [&](DoneWith result) { secondResult = result; });
    QVERIFY(!firstTree); // deleted at once, not cancelled
    QVERIFY(done.wait());
    QCOMPARE(secondResult, DoneWith::Success);
    // One more event loop pass lets any late report from the first tree show before the count is
    // checked.
    QTest::qWait(0);
    QCOMPARE(done.count(), 1);
    QVERIFY(!firstTaskDone);
    QVERIFY(!firstDoneHandler);
}

// cancel() on an idle runner emits nothing; on a running tree it reports synchronously, with
// Cancel reaching the task's done handler, the runner's done handler and a single done signal
// before cancel() returns.
void TaskTreeRunnerTest::cancelEndsRunAtOnce()
{
    TaskTreeRunner runner;
    runner.cancel(); // idle: nothing happens
    QSignalSpy done(&runner, &TaskTreeRunner::done);
    QCOMPARE(done.count(), 0);

    bool taskDone = false;
    std::optional<DoneWith> handlerResult;
    runner.start(hangingRecipe(&taskDone), {}, [&](DoneWith result) { handlerResult = result; });
    runner.cancel();
    QCOMPARE(handlerResult, DoneWith::Cancel);
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.first().first().value<DoneWith>(), DoneWith::Cancel);
    QVERIFY(taskDone); // its done handler learns of the cancel
    QVERIFY(!runner.isRunning());
}

// destroyTree() drops the running tree with no report to the task, the done handler or the done
// signal. The inner scope then ends the runner with a second hanging tree still running.
void TaskTreeRunnerTest::destroyTreeReportsNothing()
{
    bool taskDone = false;
    bool doneHandler = false;
    QPointer<TaskTree> tree;
    {
        TaskTreeRunner runner;
        QSignalSpy done(&runner, &TaskTreeRunner::done);
        runner.start(
            hangingRecipe(&taskDone), [&](TaskTree *newTree) { tree = newTree; },
            [&](DoneWith) { doneHandler = true; });
        runner.destroyTree();
        QVERIFY(!runner.isRunning());
        QVERIFY(!tree);

        // The destructor drops a running tree just as silently.
        runner.start(
            hangingRecipe(&taskDone), [&](TaskTree *newTree) { tree = newTree; },
            [&](DoneWith) { doneHandler = true; });
        // A pass of the event loop gives anything deferred a chance to report before the count is
        // checked.
        QTest::qWait(0);
        QCOMPARE(done.count(), 0);
    }
    // After the scope, tree points at the tree the destructor dropped, which is already gone.
    QVERIFY(!tree);
    QVERIFY(!taskDone);
    QVERIFY(!doneHandler);
}

void TaskTreeRunnerTest::replaceFromInsideTheTreesHandler_data()
{
    // true calls start() from inside the first tree's task done handler, false calls destroyTree()
    // there.
    QTest::addColumn<bool>("restart");
    QTest::newRow("start") << true;
    QTest::newRow("destroyTree") << false;
}

// The old tree cannot be deleted under its own running handler: it is deleted later and reports
// nothing more.
void TaskTreeRunnerTest::replaceFromInsideTheTreesHandler()
{
    QFETCH(bool, restart);

    TaskTreeRunner runner;
    QList<DoneWith> results;
    connect(&runner, &TaskTreeRunner::done, this, [&](DoneWith result) { results.append(result); });
    QPointer<TaskTree> firstTree;
    bool secondTaskDone = false;
    // Runs as the first tree's task done handler, so the first tree is on the stack when it is
    // replaced or destroyed.
    const auto replace = [&] {
        if (restart)
            runner.start(asyncRecipe([&] { secondTaskDone = true; }));
        else
            runner.destroyTree();
    };
    runner.start(asyncRecipe(replace), [&](TaskTree *tree) { firstTree = tree; });
    // The first tree's deletion is deferred, so waiting is needed before the pointer becomes null.
    QTRY_VERIFY(!firstTree);
    QTRY_COMPARE(secondTaskDone, restart);
    // Only the second run of the restart row reports; the first tree ends silently in both rows.
    QCOMPARE(results, restart ? QList<DoneWith>{DoneWith::Success} : QList<DoneWith>{});
    QCOMPARE(runner.isRunning(), false);
}

// Where callOnce runs: the runner's setup handler, an aboutToStart receiver, the runner's done
// handler, or a done signal receiver.
enum class RunnerPlace { SetupHandler, AboutToStart, DoneHandler, DoneSignal };
// What callOnce does: delete the runner, destroy its tree, start a second run, or cancel.
enum class RunnerCall { Delete, DestroyTree, Start, Cancel };

void TaskTreeRunnerTest::callsFromItsOwnHandlers_data()
{
    QTest::addColumn<RunnerPlace>("place");
    QTest::addColumn<RunnerCall>("call");
    QTest::addColumn<bool>("synchronous");
    QTest::addColumn<bool>("firstRuns");
    QTest::addColumn<int>("doneSignals");

    const std::pair<RunnerPlace, const char *> places[] = {
        {RunnerPlace::SetupHandler, "setup handler"},
        {RunnerPlace::AboutToStart, "aboutToStart"},
        {RunnerPlace::DoneHandler, "done handler"},
        {RunnerPlace::DoneSignal, "done signal"}};
    const std::pair<RunnerCall, const char *> calls[] = {{RunnerCall::Delete, "delete"},
                                                         {RunnerCall::DestroyTree, "destroyTree"},
                                                         {RunnerCall::Start, "start"},
                                                         {RunnerCall::Cancel, "cancel"}};
    // Four places times four calls times two modes give 32 rows.
    for (const auto &[place, placeName] : places) {
        const bool beforeStart =
            place == RunnerPlace::SetupHandler || place == RunnerPlace::AboutToStart;
        for (const auto &[call, callName] : calls) {
            // Before the tree starts, the latest call wins; cancelling a tree that does not run
            // yet does nothing.
            const bool firstRuns = !beforeStart || call == RunnerCall::Cancel;
            // Counts come from the call: Delete reports only from the done signal, where the done
            // was already counted; DestroyTree reports the first run's done only once that run has
            // ended; Start reports the second run alone before the start, both runs after; Cancel
            // always gives one. Example: Start from the done handler gives 2, the first run's done
            // signal plus the second's.
            int doneSignals = 1;
            if (call == RunnerCall::Delete)
                doneSignals = place == RunnerPlace::DoneSignal ? 1 : 0;
            else if (call == RunnerCall::DestroyTree)
                doneSignals = beforeStart ? 0 : 1;
            else if (call == RunnerCall::Start)
                doneSignals = beforeStart ? 1 : 2;
            // Each combination runs once with a tree that ends later and once with one that ends
            // inside start().
            for (const bool synchronous : {false, true}) {
                const QString name =
                    QStringLiteral("%1 from the %2, %3")
                        .arg(callName, placeName, synchronous ? "inside start" : "later");
                QTest::newRow(qPrintable(name))
                    << place << call << synchronous << firstRuns << doneSignals;
            }
        }
    }
}

// Whatever the runner's own handlers and signal receivers call on it, nothing touches a freed
// runner or tree, the latest call wins and a deleted runner reports nothing more.
void TaskTreeRunnerTest::callsFromItsOwnHandlers()
{
    QFETCH(RunnerPlace, place);
    QFETCH(RunnerCall, call);
    QFETCH(bool, synchronous);
    QFETCH(bool, firstRuns);
    QFETCH(int, doneSignals);

    // On the heap behind a QPointer, so a Delete from a handler nulls it and later checks see
    // that.
    QPointer<TaskTreeRunner> runner = new TaskTreeRunner;
    QList<QPointer<TaskTree>> trees;
    const auto keepTree = [&trees](TaskTree *tree) { trees.append(tree); };
    bool firstRan = false;
    bool secondRan = false;
    bool called = false;
    // std::exchange returns the old flag and sets it, so only the first call acts; when a second
    // run's handlers reach callOnce again nothing happens and Start does not recurse.
    const auto callOnce = [&] {
        if (std::exchange(called, true))
            return;
        switch (call) {
        case RunnerCall::Delete:
            delete runner;
            break;
        case RunnerCall::DestroyTree:
            runner->destroyTree();
            break;
        case RunnerCall::Start:
            runner->start(recipeCalling(synchronous, [&] { secondRan = true; }), keepTree);
            break;
        case RunnerCall::Cancel:
            runner->cancel();
            break;
        }
    };
    int doneCount = 0;
    // Connected before callOnce's done receiver, so in the DoneSignal place the done is counted
    // before the call runs.
    connect(runner, &TaskTreeRunner::done, this, [&] { ++doneCount; });
    if (place == RunnerPlace::AboutToStart)
        connect(runner, &TaskTreeRunner::aboutToStart, this, callOnce);
    if (place == RunnerPlace::DoneSignal)
        connect(runner, &TaskTreeRunner::done, this, callOnce);
    runner->start(
        recipeCalling(synchronous, [&] { firstRan = true; }),
        [&](TaskTree *tree) {
            keepTree(tree);
            if (place == RunnerPlace::SetupHandler)
                callOnce();
        },
        [&](DoneWith) {
            if (place == RunnerPlace::DoneHandler)
                callOnce();
        });
    QTRY_COMPARE(doneCount, doneSignals);
    // After the expected count is reached, one more pass catches any extra done signal that comes
    // late.
    QTest::qWait(0);
    QCOMPARE(doneCount, doneSignals);
    QCOMPARE(firstRan, firstRuns);
    QCOMPARE(secondRan, call == RunnerCall::Start);
    // After a Delete the runner pointer is null, and the expression is false without touching it.
    QCOMPARE(runner && runner->isRunning(), false);
    // Every tree kept, the first and any second, must be deleted eventually.
    for (const QPointer<TaskTree> &tree : std::as_const(trees))
        QTRY_VERIFY(!tree);
    // Deleting a null QPointer deletes nothing, which covers the Delete rows.
    delete runner;
}

// The runner's finished tree, started again before its deferred deletion, is not the runner's.
void TaskTreeRunnerTest::treeLetGoStartedAgain()
{
    TaskTreeRunner runner;
    QPointer<TaskTree> tree;
    QSignalSpy done(&runner, &TaskTreeRunner::done);
    // The empty recipe ends inside start(); the setup handler keeps the finished tree, whose
    // deletion is still pending.
    runner.start(Group{}, [&tree](TaskTree *started) { tree = started; });
    QCOMPARE(done.count(), 1);
    QSignalSpy treeDone(tree.data(), &TaskTree::done);
    // Started again by hand, the tree runs and ends once more; the runner emits no second done and
    // stays idle.
    tree->start();
    QCOMPARE(treeDone.count(), 1);
    QCOMPARE(done.count(), 1);
    QVERIFY(!runner.isRunning());
    QTRY_VERIFY(!tree);
}

QTEST_GUILESS_MAIN(TaskTreeRunnerTest)

#include "tst_tasktreerunner.moc"
