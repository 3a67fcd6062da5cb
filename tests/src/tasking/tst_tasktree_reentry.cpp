// Trees that meet trees: a nested tree, a sibling's start() or a handler that ends, cancels or
// replaces another tree while code of that tree is still on the stack.

#include "tst_tasktree_support.h"

#include "tasking/combinators.h"
#include "tasking/tasktreerunner.h"
#include "tasking/tasktreetask.h"

#include <QtCore/QPointer>

#include <algorithm>

using namespace Tasking;

namespace {

// Fires its trigger inside its own start(), before or after it goes on like a TestJob.
class FiringJob : public TestJob
{
    Q_OBJECT

public:
    // The trigger's receivers run inside this start(), either before the job has begun its mode or
    // after it. In Sync mode with m_fireAfterStart set, the job has already reported its end when
    // the trigger fires. That is why stoppedGroupStaysStopped logs "T1:Success" before "S:Error".
    void start()
    {
        // When firing first, a receiver that cancels or stops the tree acts before
        // TestJob::start() runs. For example, the Sync rows of triggerFromInside log "a:Cancel"
        // and never "a:Success".
        if (!m_fireAfterStart)
            emit m_trigger->fired();
        TestJob::start();
        if (m_fireAfterStart)
            emit m_trigger->fired();
    }

    // Set by firingTask()'s setup before start() runs; start() emits through it unchecked.
    Trigger *m_trigger = nullptr;
    // False fires before TestJob::start(), true fires after it.
    bool m_fireAfterStart = false;
};

using FiringTask = CustomTask<SimpleTaskAdapter<FiringJob>>;

// Ends from inside a blocking run of another tree that its start() makes, then goes on.
class BlockingRunJob : public TestJob
{
    Q_OBJECT

public:
    // The nested blocking run holds one empty group whose done handler ends this job with Success,
    // so this job's done is emitted while its own start() is still on the stack. The test pairs it
    // with Mode::Never, so the later TestJob::start() only goes on and adds no second end.
    void start()
    {
        // An empty group ends as soon as it starts, so the done handler runs before runAndWait()
        // returns.
        TaskTree::runAndWait(
            Group{groupDoneItem([this] { emit done(Tasking::DoneResult::Success); })});
        TestJob::start();
    }
};

using TestJobMode = TestJob::Mode;

// `log` and `trigger` are captured by pointer, so both must outlive every run of the returned
// task.
FiringTask firingTask(EventLog *log, Trigger *trigger, const QString &name, TestJobMode mode,
                      bool success = true, bool fireAfterStart = false)
{
    // Copies the row's settings into the job before its start(), then logs "name:start" from the
    // setup handler.
    const auto setup = [=](FiringJob &job) {
        job.m_mode = mode;
        job.m_success = success;
        job.m_trigger = trigger;
        job.m_fireAfterStart = fireAfterStart;
        log->add(name + QStringLiteral(":start"));
    };
    // Logs "name:Success", "name:Error" or "name:Cancel", whichever DoneWith the task ends with.
    const auto done = [=](DoneWith doneWith) {
        log->add(name + QLatin1Char(':') + doneWithName(doneWith));
    };
    return FiringTask(setup, done);
}

// A task whose done handler logs and then calls `action`.
TestTask taskDoneCalling(EventLog *log, const QString &name, TestJobMode mode,
                         const std::function<void()> &action)
{
    // The done handler takes no DoneWith, so it logs "name:done" whatever the result. It logs
    // before calling `action`, so "name:done" precedes every event that the action sets off.
    return TestTask([mode](TestJob &job) { job.m_mode = mode; },
                    [=] {
                        log->add(name + QStringLiteral(":done"));
                        action();
                    });
}

// A whole tree as one task; its done handler logs "name:<DoneWith>".
TaskTreeTask nestedTree(EventLog *log, const QString &name, const Group &recipe)
{
    // The recipe is copied into the setup handler, so each run of this task gives its TaskTree the
    // same recipe.
    return TaskTreeTask(
        [recipe](TaskTree &tree) { tree.setRecipe(recipe); },
        [=](DoneWith doneWith) { log->add(name + QLatin1Char(':') + doneWithName(doneWith)); });
}

// Never ends by itself; fails when the trigger fires.
TestTask failingOnTrigger(EventLog *log, Trigger *trigger, const QString &name)
{
    // Mode Never leaves the trigger as the only way this task ends. The connection's context is
    // the job, so it goes away with the job and a later fire reaches no destroyed job.
    const auto setup = [=](TestJob &job) {
        job.m_mode = TestJobMode::Never;
        QObject::connect(trigger, &Trigger::fired, &job,
                         [&job] { emit job.done(DoneResult::Error); });
        log->add(name + QStringLiteral(":start"));
    };
    const auto done = [=](DoneWith doneWith) {
        log->add(name + QLatin1Char(':') + doneWithName(doneWith));
    };
    return TestTask(setup, done);
}

// A group done handler that logs "name:<DoneWith>", so the expected lists show when each group
// ends and with what result.
GroupItem loggedGroupDone(EventLog *log, const QString &name)
{
    return groupDoneItem(
        [=](DoneWith doneWith) { log->add(name + QLatin1Char(':') + doneWithName(doneWith)); });
}

// Where code of the recipe that is neither a handler nor a task's start() acts on its tree.
enum class ActingPlace {
    // Each enumerator indexes s_actions through int(place), so there are exactly four slots, one
    // per place.
    StorageConstructor,
    StorageDestructor,
    TaskObjectConstructor,
    TaskObjectDestructor
};

// The action a test gives each place; called there once.
std::function<void()> s_actions[4];

// Runs and empties the slot for `place`, if the slot holds an action.
void actAt(ActingPlace place)
{
    // std::exchange empties the slot before the call. The action thus runs at most once per test,
    // even when its place is reached again, for instance by a second storage or job, or from
    // inside the action itself.
    if (std::function<void()> &action = s_actions[int(place)])
        std::exchange(action, {})();
}

// The tree constructs and destroys an ActingStorage when the storage's group starts and ends. That
// is how the test puts code at those two points.
struct ActingStorage
{
    ActingStorage() { actAt(ActingPlace::StorageConstructor); }
    ~ActingStorage() { actAt(ActingPlace::StorageDestructor); }
};

// Constructed and destroyed by the tree around each run of an actingTask(). The constructor runs
// before the setup handler, so "cancel" precedes "b:start" in the object-constructor row.
class ActingJob : public TestJob
{
public:
    ActingJob() { actAt(ActingPlace::TaskObjectConstructor); }
    ~ActingJob() override { actAt(ActingPlace::TaskObjectDestructor); }
};

// Like loggedTask(), with a task object that acts as it is destroyed.
CustomTask<SimpleTaskAdapter<ActingJob>> actingTask(EventLog *log, const QString &name,
                                                    TestJobMode mode)
{
    // Same setup and done logging as the other helpers; only the task object type differs.
    const auto setup = [=](ActingJob &job) {
        job.m_mode = mode;
        log->add(name + QStringLiteral(":start"));
    };
    const auto done = [=](DoneWith doneWith) {
        log->add(name + QLatin1Char(':') + doneWithName(doneWith));
    };
    return CustomTask<SimpleTaskAdapter<ActingJob>>(setup, done);
}

using ReentryRecipe = std::function<Group(EventLog *, Trigger *)>;
using StorageRecipe = std::function<Group(EventLog *, Trigger *, const Storage<int> &)>;
using ActingStorageRecipe =
    std::function<Group(EventLog *, Trigger *, const Storage<ActingStorage> &)>;

} // namespace

// These declarations let QTest data columns and QFETCH carry the recipe factories and ActingPlace.
Q_DECLARE_METATYPE(ReentryRecipe)
Q_DECLARE_METATYPE(StorageRecipe)
Q_DECLARE_METATYPE(ActingStorageRecipe)
Q_DECLARE_METATYPE(ActingPlace)

class tst_TaskTreeReentry : public TaskingTestCase
{
    Q_OBJECT

private slots:
    // Each _data slot fills the rows for the slot that follows it.
    void triggerFromInside_data();
    void triggerFromInside();
    void cancelledFromATasksStart();
    void treeEndedFromInside_data();
    void treeEndedFromInside();
    void stoppedGroupStaysStopped_data();
    void stoppedGroupStaysStopped();
    void storagesEndBeforeTheTree_data();
    void storagesEndBeforeTheTree();
    void recipeCodeActsAsItsHandlers_data();
    void recipeCodeActsAsItsHandlers();
    void asyncCountOfARunRestartedFromAStart();
    void deletedInsideItsBlockingRun();
    void taskEndingInsideABlockingRunOfItsStart();
};

// Each row gives a recipe factory and the expected result and log. `endsInsideStart` says whether
// done is emitted before tree.start() returns.
void tst_TaskTreeReentry::triggerFromInside_data()
{
    QTest::addColumn<ReentryRecipe>("recipe");
    QTest::addColumn<DoneWith>("expected");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("endsInsideStart");

    using Mode = TestJobMode;
    const DoneWith cancelled = DoneWith::Error; // withCancel fails once it has cancelled
    // Appended to every cancel row: after cancelling, withCancel runs its Sync "post" task, which
    // starts and succeeds, while the group as a whole still ends with Error.
    const QStringList postCancel{"post:start", "post:Success"};
    // withCancel around `item`, with one synchronous post-cancel task.
    const auto cancelling = [](const std::function<ExecutableItem(EventLog *, Trigger *)> &item) {
        // Wraps `item` in withCancel on the trigger, with the "post" task to run after the cancel.
        return ReentryRecipe([item](EventLog *log, Trigger *trigger) {
            return Group{item(log, trigger)
                             .withCancel(trigger, &Trigger::fired,
                                         {loggedTask(log, "post", true, Mode::Sync)})};
        });
    };
    // Wraps `item` in withAccept on the trigger. The accept rows expect the item to go on to its
    // own end after the fire, not to be cancelled.
    const auto accepting = [](const std::function<ExecutableItem(EventLog *, Trigger *)> &item) {
        return ReentryRecipe([item](EventLog *log, Trigger *trigger) {
            return Group{item(log, trigger).withAccept(trigger, &Trigger::fired)};
        });
    };
    // The log entry is made just before the emit, so it marks where in the run the fire happened.
    const auto fireFrom = [](EventLog *log, Trigger *trigger, const QString &event) {
        return [=] {
            log->add(event);
            emit trigger->fired();
        };
    };
    // A nested tree whose group setup handler fires the trigger, then runs one task.
    const auto firingNestedSetup = [fireFrom](EventLog *log, Trigger *trigger) {
        // The nested group's setup fires before "inner" starts. In the cancel row "inner" never
        // starts, and the only nested entry is "nested:Cancel".
        return nestedTree(log, "nested",
                          Group{groupSetupItem(fireFrom(log, trigger, "nested setup")),
                                loggedTask(log, "inner", true, Mode::Sync)});
    };
    // "inner" has already succeeded when the nested group's done handler fires. The nested task
    // still reports Cancel, because the outer cancel lands while that handler is on the stack.
    const auto firingNestedGroupDone = [fireFrom](Mode mode) {
        return [=](EventLog *log, Trigger *trigger) {
            return nestedTree(log, "nested",
                              Group{loggedTask(log, "inner", true, mode),
                                    groupDoneItem(fireFrom(log, trigger, "nested done"))});
        };
    };
    // The task after the firing one never starts once the nested task is cancelled.
    const auto firingNestedTaskDone = [fireFrom](Mode mode) {
        // "inner" logs "inner:done" and fires from its done handler. On cancel, "after" never
        // logs. On accept, "after" runs and the nested tree succeeds.
        return [=](EventLog *log, Trigger *trigger) {
            return nestedTree(
                log, "nested",
                Group{taskDoneCalling(log, "inner", mode, fireFrom(log, trigger, "fired")),
                      loggedTask(log, "after", true, Mode::Sync)});
        };
    };

    // The fire happens inside the nested tree's start, which is inside the outer tree's start, so
    // the outer tree ends before tree.start() returns.
    QTest::newRow("cancel from a nested tree's group setup")
        << cancelling(firingNestedSetup) << cancelled
        << QStringList{"nested setup", "nested:Cancel"} + postCancel << true;
    QTest::newRow("cancel from a nested tree's group done, ending inside start")
        << cancelling(firingNestedGroupDone(Mode::Sync)) << cancelled
        << QStringList{"inner:start", "inner:Success", "nested done", "nested:Cancel"} + postCancel
        << true;
    // Async "inner" ends from the event loop, so the fire, and with it the outer tree's end, come
    // after tree.start() has returned.
    QTest::newRow("cancel from a nested tree's group done, ending later")
        << cancelling(firingNestedGroupDone(Mode::Async)) << cancelled
        << QStringList{"inner:start", "inner:Success", "nested done", "nested:Cancel"} + postCancel
        << false;
    QTest::newRow("cancel from a nested tree's task done, ending inside start")
        << cancelling(firingNestedTaskDone(Mode::Sync)) << cancelled
        << QStringList{"inner:done", "fired", "nested:Cancel"} + postCancel << true;
    QTest::newRow("cancel from a nested tree's task done, ending later")
        << cancelling(firingNestedTaskDone(Mode::Async)) << cancelled
        << QStringList{"inner:done", "fired", "nested:Cancel"} + postCancel << false;
    // Mode Never: only the cancel ends "a", and it ends with Cancel.
    QTest::newRow("cancel from the item's start()")
        << cancelling([](EventLog *log, Trigger *trigger) {
               return firingTask(log, trigger, "a", Mode::Never);
           })
        << cancelled << QStringList{"a:start", "a:Cancel"} + postCancel << true;
    // The fire comes before TestJob::start(), so the cancel wins and "a:Success" is never logged.
    QTest::newRow("cancel from the item's start(), item ending inside it")
        << cancelling([](EventLog *log, Trigger *trigger) {
               return firingTask(log, trigger, "a", Mode::Sync);
           })
        << cancelled << QStringList{"a:start", "a:Cancel"} + postCancel << true;
    // The item's group starts its second child from the event loop, when the withCancel group
    // is not starting children; the whole recipe ends while that group is still starting.
    QTest::newRow("cancel from a later child's start()")
        << cancelling([](EventLog *log, Trigger *trigger) {
               return Group{loggedTask(log, "a", true, Mode::Async),
                            firingTask(log, trigger, "b", Mode::Never),
                            loggedTask(log, "c", true, Mode::Sync)};
           })
        << cancelled << QStringList{"a:start", "a:Success", "b:start", "b:Cancel"} + postCancel
        << false;
    // The expected events hold no done entry for "b" after "b:start". The nested tree is dropped
    // once the fire returns, and "after" never starts.
    QTest::newRow("cancel from a start() inside a nested tree")
        << cancelling([](EventLog *log, Trigger *trigger) {
               return nestedTree(log, "nested",
                                 Group{firingTask(log, trigger, "b", Mode::Never),
                                       loggedTask(log, "after", true, Mode::Sync)});
           })
        << cancelled << QStringList{"b:start", "nested:Cancel"} + postCancel << true;

    // The fire does not stop the nested tree, so "inner" still runs and the nested tree succeeds.
    QTest::newRow("accept from a nested tree's group setup")
        << accepting(firingNestedSetup) << DoneWith::Success
        << QStringList{"nested setup", "inner:start", "inner:Success", "nested:Success"} << true;
    QTest::newRow("accept from a nested tree's task done")
        << accepting(firingNestedTaskDone(Mode::Sync)) << DoneWith::Success
        << QStringList{"inner:done", "fired", "after:start", "after:Success", "nested:Success"}
        << true;
    // The fire precedes the Sync end, which then reports Success, all inside tree.start().
    QTest::newRow("accept from the item's start(), item ending inside it")
        << accepting([](EventLog *log, Trigger *trigger) {
               return firingTask(log, trigger, "a", Mode::Sync);
           })
        << DoneWith::Success << QStringList{"a:start", "a:Success"} << true;
    // Async: "a" ends from the event loop, after start() has returned.
    QTest::newRow("accept from the item's start(), item ending later")
        << accepting([](EventLog *log, Trigger *trigger) {
               return firingTask(log, trigger, "a", Mode::Async);
           })
        << DoneWith::Success << QStringList{"a:start", "a:Success"} << false;
}

// Whatever fires the trigger, the outer tree reacts at once, in the order the recipe gives;
// a nested tree it cancels ends as soon as its handler returns and runs nothing more.
void tst_TaskTreeReentry::triggerFromInside()
{
    QFETCH(ReentryRecipe, recipe);
    QFETCH(DoneWith, expected);
    QFETCH(QStringList, events);
    QFETCH(bool, endsInsideStart);

    EventLog log;
    Trigger trigger;
    // The recipe captures the local log and trigger by pointer, and both outlive the tree.
    TaskTree tree(recipe(&log, &trigger));
    // The spy is attached before start() so that a done emitted inside start() is caught.
    QSignalSpy doneSpy(&tree, &TaskTree::done);
    tree.start();
    // Checks whether the outer tree ended inside start(): 1 if so, 0 if it is still running.
    QCOMPARE(doneSpy.size(), endsInsideStart ? 1 : 0);
    // Waits on the event loop only when done has not already been emitted.
    QVERIFY(!doneSpy.isEmpty() || doneSpy.wait());
    QCOMPARE(doneSpy.first().first().value<DoneWith>(), expected);
    QCOMPARE(log.events(), events);
    // Tasks that never started still count as finished once the run ends, so progress reaches
    // taskCount.
    QCOMPARE(tree.progressValue(), tree.taskCount());
    if (endsInsideStart)
        QCOMPARE(tree.asyncCount(), 0);
}

// The whole run ends while its groups are still starting children.
void tst_TaskTreeReentry::cancelledFromATasksStart()
{
    EventLog log;
    Trigger trigger;
    // The inner group is parallel. "a" waits forever and "b" fires from its start(), which cancels
    // the tree there, so neither "c" nor "d" ever starts. The cancel reaches "a" and "b" in recipe
    // order.
    TaskTree tree(Group{Group{noLimitItem, loggedTask(&log, "a", true, TestJobMode::Never),
                              firingTask(&log, &trigger, "b", TestJobMode::Never),
                              loggedTask(&log, "c", true, TestJobMode::Sync)},
                        loggedTask(&log, "d", true, TestJobMode::Sync)});
    // A direct connection, so cancel() runs inside b's start(), while both groups are still
    // starting children.
    connect(&trigger, &Trigger::fired, &tree, &TaskTree::cancel);
    QSignalSpy doneSpy(&tree, &TaskTree::done);
    tree.start();
    // The cancel happened inside start(), so done has already been emitted exactly once by the
    // time start() returns.
    QCOMPARE(doneSpy.size(), 1);
    QCOMPARE(doneSpy.first().first().value<DoneWith>(), DoneWith::Cancel);
    QCOMPARE(log.events(), (QStringList{"a:start", "b:start", "a:Cancel", "b:Cancel"}));
    QCOMPARE(tree.progressValue(), tree.taskCount());
    QCOMPARE(tree.asyncCount(), 0);
}

// Three enders, two nestings and two modes make twelve rows, each named like "runner start from a
// nested tree, later".
void tst_TaskTreeReentry::treeEndedFromInside_data()
{
    QTest::addColumn<QString>("ender");
    QTest::addColumn<bool>("nested");
    QTest::addColumn<TestJobMode>("mode");

    for (const char *ender : {"runner destroyTree", "runner start", "owner delete"}) {
        for (const bool nested : {false, true}) {
            for (const TestJobMode mode : {TestJobMode::Sync, TestJobMode::Async}) {
                const QString name = QStringLiteral("%1 from %2, %3")
                                         .arg(ender, nested ? "a nested tree" : "its own handler",
                                              mode == TestJobMode::Sync ? "inside start" : "later");
                QTest::newRow(qPrintable(name)) << QString(ender) << nested << mode;
            }
        }
    }
}

// The tree whose handler ends the run, or whose nested tree's handler does, is dropped silently
// once that handler returns, whoever drops it: nothing more of it runs and it reports nothing.
void tst_TaskTreeReentry::treeEndedFromInside()
{
    QFETCH(QString, ender);
    QFETCH(bool, nested);
    QFETCH(TestJobMode, mode);

    EventLog log;
    TaskTreeRunner runner;
    // Used only by the "owner delete" rows, where resetting it destroys the running tree.
    std::unique_ptr<TaskTree> ownedTree;
    QList<DoneWith> results;
    const Group secondRecipe{loggedTask(&log, "second", true, TestJobMode::Sync)};
    // Each ender drops the running tree from inside a done handler. In the "runner start" case, it
    // also starts a second recipe on the same runner.
    const auto endRun = [&] {
        if (ender == "runner destroyTree")
            runner.destroyTree();
        else if (ender == "runner start")
            runner.start(secondRecipe);
        else
            ownedTree.reset();
    };
    const TestTask ending = taskDoneCalling(&log, "task", mode, endRun);
    // When nested, the ending task sits inside a nested tree with an "after" task. The expected
    // events show that neither that task nor the nested tree's done handler runs.
    const GroupItem endingItem =
        nested ? GroupItem(nestedTree(
            &log, "nested", Group{ending, loggedTask(&log, "after", true, TestJobMode::Sync)}))
               : GroupItem(ending);
    // "outer after" must never start, so it never shows in the expected events.
    const Group recipe{endingItem, loggedTask(&log, "outer after", true, TestJobMode::Sync)};

    // QPointer becomes null when the tree it tracks is destroyed, which gives the wait below its
    // end condition.
    QPointer<TaskTree> tree;
    // Collects what the first tree or the runner reports through its done signal.
    const auto addResult = [&results](DoneWith result) { results.append(result); };
    if (ender == "owner delete") {
        ownedTree = std::make_unique<TaskTree>(recipe);
        tree = ownedTree.get();
        connect(tree, &TaskTree::done, this, addResult);
        tree->start();
    } else {
        connect(&runner, &TaskTreeRunner::done, this, addResult);
        // The setup handler records the tree the runner created, so its destruction can be
        // watched.
        runner.start(recipe, [&tree](TaskTree *started) { tree = started; });
    }
    // Waits, through the event loop if needed, until the first tree is gone.
    QTRY_VERIFY(!tree);
    const bool restarted = ender == "runner start";
    // Only the ending task's "task:done" comes from the first tree. With "runner start", the
    // second recipe's events follow it.
    const QStringList events = restarted
                                   ? QStringList{"task:done", "second:start", "second:Success"}
                                   : QStringList{"task:done"};
    QCOMPARE(log.events(), events);
    // The dropped tree reports nothing. Only the second run's Success reaches `results`.
    QCOMPARE(results, restarted ? QList<DoneWith>{DoneWith::Success} : QList<DoneWith>());
    QVERIFY(!runner.isRunning());
}

void tst_TaskTreeReentry::stoppedGroupStaysStopped_data()
{
    QTest::addColumn<ReentryRecipe>("recipe");
    QTest::addColumn<bool>("triggerCancels");
    QTest::addColumn<DoneWith>("expected");
    QTest::addColumn<QStringList>("events");

    using Mode = TestJobMode;
    // The inner group has ended by its policy inside its start loop, its done handler not yet
    // run, when something stops the root.
    const auto endedInsideItsStartLoop = [](bool sFailsOnTrigger) {
        // The root is parallel. T1 succeeds inside its own start(), so stopOnSuccess ends the
        // inner group inside its start loop. Only after that does T1 fire, so S fails or the tree
        // is cancelled before G's done has run.
        return ReentryRecipe([sFailsOnTrigger](EventLog *log, Trigger *trigger) {
            return Group{noLimitItem,
                         sFailsOnTrigger ? failingOnTrigger(log, trigger, "S")
                                         : loggedTask(log, "S", true, Mode::Never),
                         Group{stopOnSuccessItem,
                               firingTask(log, trigger, "T1", Mode::Sync, true, true),
                               loggedGroupDone(log, "G")},
                         loggedTask(log, "X", true, Mode::Sync)};
        });
    };
    // S's failure stops the root, and G, already ended by its policy, still reports once, with
    // Cancel. X never starts.
    QTest::newRow("root's policy stops a group that ended inside its start loop")
        << endedInsideItsStartLoop(true) << false << DoneWith::Error
        << QStringList{"S:start", "T1:start", "T1:Success", "S:Error", "G:Cancel", "tree:Error"};
    QTest::newRow("cancel stops a group that ended inside its start loop")
        << endedInsideItsStartLoop(false) << true << DoneWith::Cancel
        << QStringList{"S:start", "T1:start", "T1:Success", "S:Cancel", "G:Cancel", "tree:Cancel"};
    // A fails inside its start(), which stops the root, and then fires the cancel. B never starts,
    // and the root's handler runs once, reporting Cancel.
    QTest::newRow("cancel after the root's policy stopped it inside its start loop")
        << ReentryRecipe([](EventLog *log, Trigger *trigger) {
               return Group{firingTask(log, trigger, "A", Mode::Sync, false, true),
                            loggedTask(log, "B", true, Mode::Async), loggedGroupDone(log, "root")};
           })
        << true << DoneWith::Cancel
        << QStringList{"A:start", "A:Error", "root:Cancel", "tree:Cancel"};
}

// Once a group is stopped, by its policy, its parent or a cancel, nothing in it starts again,
// each of its handlers runs once, inner before outer, and the tree's done is the last word.
void tst_TaskTreeReentry::stoppedGroupStaysStopped()
{
    QFETCH(ReentryRecipe, recipe);
    QFETCH(bool, triggerCancels);
    QFETCH(DoneWith, expected);
    QFETCH(QStringList, events);

    EventLog log;
    Trigger trigger;
    TaskTree tree(recipe(&log, &trigger));
    // A direct connection, so the cancel lands inside the firing task's start().
    if (triggerCancels)
        connect(&trigger, &Trigger::fired, &tree, &TaskTree::cancel);
    QList<int> progress;
    connect(&tree, &TaskTree::progressValueChanged, this,
            [&](int value) { progress.append(value); });
    // The tree's done goes into the same log, so the expected list shows it as the last event.
    connect(&tree, &TaskTree::done, this,
            [&](DoneWith result) { log.add("tree:" + doneWithName(result)); });
    QCOMPARE(runTree(tree), expected);
    // Lets queued work run, so any handler that ran late would appear in the log.
    QTest::qWait(0);
    QCOMPARE(log.events(), events);
    // Progress must rise strictly and end at taskCount. For example, {1, 3} passes, {2, 1} fails
    // the sorted check and {1, 1} fails the adjacent_find check.
    QList<int> steadyProgress(progress);
    std::sort(steadyProgress.begin(), steadyProgress.end());
    QCOMPARE(progress, steadyProgress);
    QCOMPARE(std::adjacent_find(progress.cbegin(), progress.cend()), progress.cend());
    QCOMPARE(progress.last(), tree.taskCount());
}

void tst_TaskTreeReentry::storagesEndBeforeTheTree_data()
{
    QTest::addColumn<StorageRecipe>("recipe");
    QTest::addColumn<bool>("triggerCancels");
    QTest::addColumn<QStringList>("events");

    using Mode = TestJobMode;
    // The storage ends before the tree reports, even when the cancel comes from inside a task's
    // start().
    QTest::newRow("cancel from a task's start()")
        << StorageRecipe([](EventLog *log, Trigger *trigger, const Storage<int> &storage) {
               return Group{storage, firingTask(log, trigger, "a", Mode::Never)};
           })
        << true << QStringList{"a:start", "a:Cancel", "storage:done", "tree:Cancel"};
    // The same Storage appears in both groups, and the log shows one storage end for each group:
    // the inner group's end and its storage come before the outer ones.
    QTest::newRow("inner group stopped by its policy inside its start loop")
        << StorageRecipe([](EventLog *log, Trigger *, const Storage<int> &storage) {
               return Group{storage,
                            Group{storage, loggedTask(log, "a", false, Mode::Sync),
                                  loggedGroupDone(log, "inner")},
                            loggedGroupDone(log, "outer")};
           })
        << false << QStringList{"a:start",     "a:Error",      "inner:Error", "storage:done",
                                "outer:Error", "storage:done", "tree:Error"};
    // The sibling ends the parallel group from the inner group's start loop, started from the
    // event loop; that start loop is on the stack until after the tree has reported.
    QTest::newRow("group ended while its start loop is on the stack")
        << StorageRecipe([](EventLog *log, Trigger *trigger, const Storage<int> &storage) {
               // c is Async, so b starts from the event loop and fires from its start(). a then
               // fails, and stopOnSuccessOrError ends the parallel group, cancelling b. Both
               // storages end before the tree reports Error.
               return Group{storage, Group{noLimitItem, stopOnSuccessOrErrorItem,
                                           failingOnTrigger(log, trigger, "a"),
                                           Group{storage, loggedTask(log, "c", true, Mode::Async),
                                                 firingTask(log, trigger, "b", Mode::Never)}}};
           })
        << false << QStringList{"a:start",  "c:start",      "c:Success",    "b:start",   "a:Error",
                                "b:Cancel", "storage:done", "storage:done", "tree:Error"};
    // The sibling's end, set off by a task of the inner group, stops the parent while the inner
    // group is still starting its children.
    QTest::newRow("group stopped by its parent during its start loop")
        << StorageRecipe([](EventLog *log, Trigger *trigger, const Storage<int> &storage) {
               // T fires inside its start(), which fails S. The root then stops G while G is still
               // starting its children.
               return Group{noLimitItem, failingOnTrigger(log, trigger, "S"),
                            Group{storage, firingTask(log, trigger, "T", Mode::Never),
                                  loggedGroupDone(log, "G")},
                            loggedGroupDone(log, "root")};
           })
        << false << QStringList{"S:start",  "T:start",      "S:Error",    "T:Cancel",
                                "G:Cancel", "storage:done", "root:Error", "tree:Error"};
    // S fails from the event loop, long after G's start loop has finished. The expected order
    // matches the row above.
    QTest::newRow("group stopped by its parent from the event loop")
        << StorageRecipe([](EventLog *log, Trigger *, const Storage<int> &storage) {
               return Group{noLimitItem, loggedTask(log, "S", false, Mode::Async),
                            Group{storage, loggedTask(log, "T", true, Mode::Never),
                                  loggedGroupDone(log, "G")},
                            loggedGroupDone(log, "root")};
           })
        << false << QStringList{"S:start",  "T:start",      "S:Error",    "T:Cancel",
                                "G:Cancel", "storage:done", "root:Error", "tree:Error"};
    // A cancel from T's start() stops G, and then the root, each reporting Cancel after G's
    // storage has ended.
    QTest::newRow("group stopped by a cancel of the tree")
        << StorageRecipe([](EventLog *log, Trigger *trigger, const Storage<int> &storage) {
               return Group{Group{storage, firingTask(log, trigger, "T", Mode::Never),
                                  loggedGroupDone(log, "G")},
                            loggedGroupDone(log, "root")};
           })
        << true << QStringList{"T:start",      "T:Cancel",    "G:Cancel",
                               "storage:done", "root:Cancel", "tree:Cancel"};
}

// The storages of a run end before the tree reports, inner before outer, also when the tree is
// deleted by a receiver of its done.
void tst_TaskTreeReentry::storagesEndBeforeTheTree()
{
    QFETCH(StorageRecipe, recipe);
    QFETCH(bool, triggerCancels);
    QFETCH(QStringList, events);

    EventLog log;
    Trigger trigger;
    const Storage<int> storage;
    // Allocated on the heap because the done receiver deletes it.
    auto *tree = new TaskTree(recipe(&log, &trigger, storage));
    // No setup handler; the done handler logs each time an instance of this storage ends.
    tree->setupStorageHandler(storage, {}, [&log](void *) { log.add("storage:done"); });
    if (triggerCancels)
        connect(&trigger, &Trigger::fired, tree, &TaskTree::cancel);
    // Tracks the tree through its deletion inside its own done.
    const QPointer<TaskTree> alive(tree);
    connect(tree, &TaskTree::done, this, [&](DoneWith result) {
        log.add("tree:" + doneWithName(result));
        // Deletes the tree while its done signal is being emitted.
        delete tree;
    });
    tree->start();
    // Waits until the tree is gone, then checks that every storage end came before "tree:...".
    QTRY_VERIFY(!alive);
    QCOMPARE(log.events(), events);
}

void tst_TaskTreeReentry::recipeCodeActsAsItsHandlers_data()
{
    QTest::addColumn<ActingStorageRecipe>("recipe");
    QTest::addColumn<ActingPlace>("place");
    QTest::addColumn<bool>("firesTrigger"); // else cancels the tree
    QTest::addColumn<DoneWith>("expected");
    QTest::addColumn<QStringList>("events");

    using Mode = TestJobMode;
    using Place = ActingPlace;
    // The storage is built as its group starts, so "cancel" comes first. The cancel is refused and
    // the run succeeds.
    QTest::newRow("cancel in a storage's constructor")
        << ActingStorageRecipe([](EventLog *log, Trigger *, const Storage<ActingStorage> &storage) {
               return Group{storage, loggedTask(log, "a", true, Mode::Async)};
           })
        << Place::StorageConstructor << false << DoneWith::Success
        << QStringList{"cancel", "a:start", "a:Success"};
    // The inner group's storage is destroyed after "a" ends and before "b" starts, which places
    // "cancel" between them.
    QTest::newRow("cancel in the storage destructor of a group that ended")
        << ActingStorageRecipe([](EventLog *log, Trigger *, const Storage<ActingStorage> &storage) {
               return Group{Group{storage, loggedTask(log, "a", true, Mode::Async)},
                            loggedTask(log, "b", true, Mode::Async)};
           })
        << Place::StorageDestructor << false << DoneWith::Success
        << QStringList{"a:start", "a:Success", "cancel", "b:start", "b:Success"};
    // S's failure stops the group holding T. The storage destructor runs after "T:Cancel", and the
    // refused cancel leaves the result Error.
    QTest::newRow("cancel in the storage destructor of a group its parent stopped")
        << ActingStorageRecipe([](EventLog *log, Trigger *, const Storage<ActingStorage> &storage) {
               return Group{noLimitItem, loggedTask(log, "S", false, Mode::Async),
                            Group{storage, loggedTask(log, "T", true, Mode::Never)}};
           })
        << Place::StorageDestructor << false << DoneWith::Error
        << QStringList{"S:start", "T:start", "S:Error", "T:Cancel", "cancel"};
    // The task object is constructed before b's setup handler, so "cancel" precedes "b:start".
    QTest::newRow("cancel in the object constructor of a task")
        << ActingStorageRecipe([](EventLog *log, Trigger *, const Storage<ActingStorage> &) {
               return Group{loggedTask(log, "a", true, Mode::Async),
                            actingTask(log, "b", Mode::Async)};
           })
        << Place::TaskObjectConstructor << false << DoneWith::Success
        << QStringList{"a:start", "a:Success", "cancel", "b:start", "b:Success"};
    // The task object is destroyed after its done handler has logged "T:Cancel".
    QTest::newRow("cancel in the object destructor of a task its parent stopped")
        << ActingStorageRecipe([](EventLog *log, Trigger *, const Storage<ActingStorage> &) {
               return Group{noLimitItem, loggedTask(log, "S", false, Mode::Async),
                            actingTask(log, "T", Mode::Never)};
           })
        << Place::TaskObjectDestructor << false << DoneWith::Error
        << QStringList{"S:start", "T:start", "S:Error", "T:Cancel", "cancel"};
    // The sibling's withCancel takes effect once the code has returned.
    QTest::newRow("trigger in a storage's constructor")
        << ActingStorageRecipe(
               [](EventLog *log, Trigger *trigger, const Storage<ActingStorage> &storage) {
                   // The fire comes while the inner group builds its storage, so "a" still starts.
                   // The sibling's withCancel then takes effect, and the parallel root ends with
                   // Error.
                   return Group{
                       noLimitItem,
                       loggedTask(log, "b", true, Mode::Never).withCancel(trigger, &Trigger::fired),
                       Group{storage, loggedTask(log, "a", true, Mode::Async)}};
               })
        << Place::StorageConstructor << true << DoneWith::Error
        << QStringList{"b:start", "fired", "a:start", "b:Cancel", "a:Cancel"};
    // The fire comes as the finished group's storage is destroyed after "a:Success". Then b's
    // withCancel ends b with Cancel.
    QTest::newRow("trigger in the storage destructor of a group that ended")
        << ActingStorageRecipe([](EventLog *log, Trigger *trigger,
                                  const Storage<ActingStorage> &storage) {
               return Group{
                   noLimitItem, Group{storage, loggedTask(log, "a", true, Mode::Async)},
                   loggedTask(log, "b", true, Mode::Never).withCancel(trigger, &Trigger::fired)};
           })
        << Place::StorageDestructor << true << DoneWith::Error
        << QStringList{"a:start", "b:start", "a:Success", "fired", "b:Cancel"};
    // T's task object is destroyed after S's failure cancels T. Only then does the fire reach b's
    // withCancel.
    QTest::newRow("trigger in the object destructor of a task its parent stopped")
        << ActingStorageRecipe([](EventLog *log, Trigger *trigger, const Storage<ActingStorage> &) {
               return Group{
                   noLimitItem,
                   loggedTask(log, "b", true, Mode::Never).withCancel(trigger, &Trigger::fired),
                   Group{noLimitItem, loggedTask(log, "S", false, Mode::Async),
                         actingTask(log, "T", Mode::Never)}};
           })
        << Place::TaskObjectDestructor << true << DoneWith::Error
        << QStringList{"b:start", "S:start", "T:start", "S:Error", "T:Cancel", "fired", "b:Cancel"};
}

// What a storage's or a task object's constructor or destructor sets off on its own tree is taken
// as from one of its handlers: a cancel is refused, a trigger takes effect once the code has
// returned.
void tst_TaskTreeReentry::recipeCodeActsAsItsHandlers()
{
    QFETCH(ActingStorageRecipe, recipe);
    QFETCH(ActingPlace, place);
    QFETCH(bool, firesTrigger);
    QFETCH(DoneWith, expected);
    QFETCH(QStringList, events);

    EventLog log;
    Trigger trigger;
    const Storage<ActingStorage> storage;
    TaskTree tree(recipe(&log, &trigger, storage));
    // A reference into the slot for this row's place; actAt() runs it there once.
    std::function<void()> &action = s_actions[int(place)];
    // Captures the local log, trigger and tree by reference.
    action = [&] {
        log.add(firesTrigger ? "fired" : "cancel");
        if (firesTrigger)
            emit trigger.fired();
        else
            tree.cancel();
    };
    // Only a cancel is refused, through a soft assert and a warning, so only those rows expect
    // them.
    if (!firesTrigger) {
        expectSoftAssert("!d->m_guard.isLocked()");
        expectWarning("The cancel() is called from one of theTaskTree handlers, ignoring...");
    }
    const std::optional<DoneWith> result = runTree(tree);
    // Empties the slot again in case the place was never reached, so no later test can call into
    // this test's destroyed locals.
    action = {};
    QCOMPARE(result, expected);
    QCOMPARE(log.events(), events);
    // Whatever the refused cancel or the fire did, progress ends at taskCount.
    QCOMPARE(tree.progressValue(), tree.taskCount());
}

// A run cancelled and started again from a task's start() counts only its own steps.
void tst_TaskTreeReentry::asyncCountOfARunRestartedFromAStart()
{
    EventLog log;
    Trigger trigger;
    // The single task fires inside its start(), and the connection below cancels and restarts the
    // run right there.
    TaskTree tree(Group{firingTask(&log, &trigger, "a", TestJobMode::Never)});
    const QMetaObject::Connection restart = connect(&trigger, &Trigger::fired, &tree, [&] {
        // Disconnecting first stops the restarted run's own fire from restarting it yet again.
        disconnect(restart);
        tree.cancel();
        tree.start();
    });
    QList<int> asyncCounts;
    // Cleared on each start, so only the counts of the latest run remain.
    connect(&tree, &TaskTree::started, this, [&] { asyncCounts.clear(); });
    connect(&tree, &TaskTree::asyncCountChanged, this,
            [&](int count) { asyncCounts.append(count); });
    tree.start();
    // The restarted run is left with its Never task running.
    QVERIFY(tree.isRunning());
    QCOMPARE(tree.asyncCount(), 1);
    // Only the restarted run's counts: 0 as it starts, then 1 while its task runs. Nothing carries
    // over from the cancelled run.
    QCOMPARE(asyncCounts, (QList<int>{0, 1}));
    // Ends the still-running task before the tree goes out of scope.
    tree.cancel();
}

// The blocking run returns, with Cancel, when the tree it runs is deleted under it.
void tst_TaskTreeReentry::deletedInsideItsBlockingRun()
{
    EventLog log;
    // Created with new because the task's done handler deletes it.
    auto *tree = new TaskTree;
    // The Async task ends from the event loop inside runAndWait(). Its done handler deletes the
    // tree, so "after" never starts.
    tree->setRecipe(Group{taskDoneCalling(&log, "task", TestJobMode::Async, [&] { delete tree; }),
                          loggedTask(&log, "after", true, TestJobMode::Sync)});
    // The blocking run returns Cancel even though the tree it was running is gone.
    QCOMPARE(tree->runAndWait(), DoneWith::Cancel);
    QCOMPARE(log.events(), QStringList{"task:done"});
}

// Its start() is still on the stack when the blocking run's own deletions are done.
void tst_TaskTreeReentry::taskEndingInsideABlockingRunOfItsStart()
{
    EventLog log;
    // The first task ends inside its own start(), through another tree's blocking run. The outer
    // tree then goes on to "after" while that start() is still on the stack.
    TaskTree tree(Group{CustomTask<SimpleTaskAdapter<BlockingRunJob>>(
                            [](BlockingRunJob &job) { job.m_mode = TestJobMode::Never; },
                            [&log] { log.add("blocking:done"); }),
                        loggedTask(&log, "after", true, TestJobMode::Sync)});
    QCOMPARE(runTree(tree), DoneWith::Success);
    // "blocking:done" appears only once, and "after" runs after it.
    QCOMPARE(log.events(), (QStringList{"blocking:done", "after:start", "after:Success"}));
}

// QTEST_GUILESS_MAIN generates a main() that runs every private slot above without a GUI
// application.
QTEST_GUILESS_MAIN(tst_TaskTreeReentry)

#include "tst_tasktree_reentry.moc"
