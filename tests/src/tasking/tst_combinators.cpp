/*
 * Tests Tasking's combinators by building task-tree recipes from logging test tasks, running them,
 * and comparing the overall DoneWith, the ordered event log and often the progress. It covers the
 * result operators, withTimeout, withLog, withCancel, withAccept, branch chains, barrier groups
 * and waiting on shared barriers. It also covers races where a trigger or timeout arrives while
 * one of the tree's handlers runs. The anonymous namespace supplies the task builders and
 * verifyRecipe, the shared runner for rows that only need a recipe factory; TriggerRecipe rows
 * also receive a Trigger built in the test function.
 */
#include "tst_tasktree_support.h"

#include "tasking/branchchain.h"
#include "tasking/combinators.h"

#include <QtCore/QMetaMethod>
#include <QtCore/QPointer>
#include <QtCore/QThread>

#include <chrono>

using namespace Tasking;
using namespace std::chrono_literals;

namespace {

// Fires at every receiver as it connects, so a barrier task's trigger fires inside that task's
// setup handler, before its barrier starts.
class EagerTrigger : public Trigger
{
    Q_OBJECT

protected:
    // Only a connection to fired emits; other connections, such as to destroyed, pass through
    // silently.
    void connectNotify(const QMetaMethod &signal) override
    {
        if (signal == QMetaMethod::fromSignal(&Trigger::fired))
            emit fired();
    }
};

// loggedTask logs "name:start" and then "name:" plus its result, as the rows' expected events
// show, for example "a:start", "a:Success".
TestTask succeeding(EventLog *log, const QString &name)
{
    return loggedTask(log, name, true);
}

TestTask failing(EventLog *log, const QString &name)
{
    return loggedTask(log, name, false);
}

// A task that finishes at once with `success`; logs only that it ran, as a condition does.
TestTask condition(EventLog *log, const QString &name, bool success)
{
    // Sync mode ends the job within its own setup; only the bare name is logged, which is why
    // branch chain rows list "c1" and "c2" without start or result entries.
    return TestTask([=](TestJob &job) {
        job.m_mode = TestJob::Mode::Sync;
        job.m_success = success;
        log->add(name);
    });
}

// A task that logs like loggedTask() and, once it has ended by itself, fires the trigger from its
// done handler.
TestTask firingOnDone(EventLog *log, Trigger *trigger, const QString &name, bool success = true)
{
    const auto setup = [=](TestJob &job) {
        job.m_success = success;
        log->add(name + QStringLiteral(":start"));
    };
    // The trigger fires only when the task ended by itself, not when it was cancelled.
    const auto done = [=](DoneWith doneWith) {
        log->add(name + QLatin1Char(':') + doneWithName(doneWith));
        if (doneWith != DoneWith::Cancel)
            emit trigger->fired();
    };
    return TestTask(setup, done);
}

using TriggerRecipe = std::function<Group(EventLog *, Trigger *)>;

// Builds a fresh tree and log per row. Progress must still reach taskCount when some tasks never
// start, as with the untaken branch bodies in branchChain rows.
void verifyRecipe(const RecipeFactory &recipe, DoneWith expected, const QStringList &events)
{
    EventLog log;
    TaskTree tree(recipe(&log));
    QCOMPARE(runTree(tree), expected);
    QCOMPARE(log.events(), events);
    QCOMPARE(tree.progressValue(), tree.taskCount());
}

// What withLog writes, with the current time in its header.
QRegularExpression logLine(const QString &name, const QString &rest)
{
    // Anchored at both ends. The name is escaped, but rest is inserted as a pattern, so callers
    // must escape it themselves, as with "started\\.". The header time is matched as hh:mm:ss.zzz.
    return QRegularExpression(
        QStringLiteral("^TASK TREE LOG \\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] \"")
        + QRegularExpression::escape(name) + QStringLiteral("\" ") + rest + QLatin1Char('$'));
}

} // namespace

// Registers the factory type so QTest can hold it as a data column.
Q_DECLARE_METATYPE(TriggerRecipe)

class tst_Combinators : public TaskingTestCase
{
    Q_OBJECT

private slots:
    void resultCombinators_data();
    void resultCombinators();
    void withTimeout_data();
    void withTimeout();
    void withLog_data();
    void withLog();
    void withCancel_data();
    void withCancel();
    void withAccept_data();
    void withAccept();
    void triggerWhileAHandlerRuns_data();
    void triggerWhileAHandlerRuns();
    void timeoutWhileAHandlerRuns_data();
    void timeoutWhileAHandlerRuns();
    void triggerBeforeItsBarrierStarts_data();
    void triggerBeforeItsBarrierStarts();
    void branchChain_data();
    void branchChain();
    void barrierGroupAdvancedFromDoneHandler_data();
    void barrierGroupAdvancedFromDoneHandler();
    void barrierGroupWaitsForItsBarrier();
    void waitForFinishedBarrier_data();
    void waitForFinishedBarrier();
    void waitForUnreachableBarrier();
};

void tst_Combinators::resultCombinators_data()
{
    QTest::addColumn<RecipeFactory>("recipe");
    QTest::addColumn<DoneWith>("expected");
    QTest::addColumn<QStringList>("events");

    const DoneWith ok = DoneWith::Success;
    const DoneWith error = DoneWith::Error;
    const QStringList aPassed{"a:start", "a:Success"};
    const QStringList aFailed{"a:start", "a:Error"};
    const QStringList bothPassed{"a:start", "a:Success", "b:start", "b:Success"};

    // The operator inverts only the result: a succeeding task makes the group Error while its own
    // log still reads Success.
    QTest::newRow("!success") << RecipeFactory([](EventLog *log) {
        return Group{!succeeding(log, "a")};
    }) << error << aPassed;
    QTest::newRow("!error") << RecipeFactory([](EventLog *log) {
        return Group{!failing(log, "a")};
    }) << ok << aFailed;

    QTest::newRow("bothSucceed(+, +)") << RecipeFactory([](EventLog *log) {
        return Group{bothSucceed(succeeding(log, "a"), succeeding(log, "b"))};
    }) << ok << bothPassed;
    // The short circuit: once the first fails the result is known, so b never logs anything.
    QTest::newRow("bothSucceed(-, +) never starts the second") << RecipeFactory([](EventLog *log) {
        return Group{bothSucceed(failing(log, "a"), succeeding(log, "b"))};
    }) << error << aFailed;
    QTest::newRow("bothSucceed(+, -)") << RecipeFactory([](EventLog *log) {
        return Group{bothSucceed(succeeding(log, "a"), failing(log, "b"))};
    }) << error << QStringList{"a:start", "a:Success", "b:start", "b:Error"};

    // Mirror case: a first success settles eitherSucceeds, so the failing b never starts.
    QTest::newRow("eitherSucceeds(+, -) never starts the second")
        << RecipeFactory([](EventLog *log) {
               return Group{eitherSucceeds(succeeding(log, "a"), failing(log, "b"))};
           })
        << ok << aPassed;
    QTest::newRow("eitherSucceeds(-, +)") << RecipeFactory([](EventLog *log) {
        return Group{eitherSucceeds(failing(log, "a"), succeeding(log, "b"))};
    }) << ok << QStringList{"a:start", "a:Error", "b:start", "b:Success"};
    QTest::newRow("eitherSucceeds(-, -)") << RecipeFactory([](EventLog *log) {
        return Group{eitherSucceeds(failing(log, "a"), failing(log, "b"))};
    }) << error << QStringList{"a:start", "a:Error", "b:start", "b:Error"};

    // Each row pairs one logged task with a fixed DoneResult in place of a second task; isBoth
    // picks bothSucceed, otherwise eitherSucceeds. Example: eitherSucceeds(-, Success) ends
    // Success even though a failed, and bothSucceed(+, Error) ends Error even though a passed.
    const struct
    {
        const char *name;
        bool isBoth;
        DoneResult fixed;
        bool itemSucceeds;
        DoneWith expected;
    } fixedRows[] = {
        {"bothSucceed(+, Success)", true, DoneResult::Success, true, ok},
        {"bothSucceed(-, Success)", true, DoneResult::Success, false, error},
        {"bothSucceed(+, Error)", true, DoneResult::Error, true, error},
        {"eitherSucceeds(+, Error)", false, DoneResult::Error, true, ok},
        {"eitherSucceeds(-, Error)", false, DoneResult::Error, false, error},
        {"eitherSucceeds(-, Success)", false, DoneResult::Success, false, ok},
    };
    for (const auto &row : fixedRows) {
        // row is captured by value because the factory runs later in resultCombinators(), after
        // fixedRows has gone out of scope.
        QTest::newRow(row.name) << RecipeFactory([row](EventLog *log) {
            const TestTask item = loggedTask(log, "a", row.itemSucceeds);
            return Group{row.isBoth ? bothSucceed(item, row.fixed)
                                    : eitherSucceeds(item, row.fixed)};
        }) << row.expected << (row.itemSucceeds ? aPassed : aFailed);
    }
}

void tst_Combinators::resultCombinators()
{
    QFETCH(RecipeFactory, recipe);
    QFETCH(DoneWith, expected);
    QFETCH(QStringList, events);
    verifyRecipe(recipe, expected, events);
}

void tst_Combinators::withTimeout_data()
{
    QTest::addColumn<TestJob::Mode>("mode");
    QTest::addColumn<bool>("itemSucceeds");
    QTest::addColumn<bool>("withHandler");
    QTest::addColumn<DoneWith>("expected");
    QTest::addColumn<QStringList>("events");

    using Mode = TestJob::Mode;
    QTest::newRow("synchronous item wins")
        << Mode::Sync << true << true << DoneWith::Success << QStringList{"a:start", "a:Success"};
    QTest::newRow("synchronous failing item wins")
        << Mode::Sync << false << true << DoneWith::Error << QStringList{"a:start", "a:Error"};
    QTest::newRow("item ends before the timeout")
        << Mode::Async << true << true << DoneWith::Success << QStringList{"a:start", "a:Success"};
    // A task that never ends is cut off: the handler logs before the task is cancelled, and the
    // group ends with Error.
    QTest::newRow("item never ends") << Mode::Never << true << true << DoneWith::Error
                                     << QStringList{"a:start", "timed out", "a:Cancel"};
    QTest::newRow("item never ends, empty handler")
        << Mode::Never << true << false << DoneWith::Error << QStringList{"a:start", "a:Cancel"};
}

void tst_Combinators::withTimeout()
{
    QFETCH(TestJob::Mode, mode);
    QFETCH(bool, itemSucceeds);
    QFETCH(bool, withHandler);
    QFETCH(DoneWith, expected);
    QFETCH(QStringList, events);

    // The short timeout keeps the never-ending rows quick; 10s gives the other modes ample room so
    // the timeout cannot beat a task that ends.
    const auto timeout = mode == TestJob::Mode::Never ? 20ms : 10s;
    EventLog log;
    // Stays empty when withHandler is false, covering a timeout with no handler.
    std::function<void()> handler;
    if (withHandler)
        handler = [&log] { log.add("timed out"); };
    TaskTree tree(Group{loggedTask(&log, "a", itemSucceeds, mode).withTimeout(timeout, handler)});
    QCOMPARE(runTree(tree), expected);
    QCOMPARE(log.events(), events);
}

void tst_Combinators::withLog_data()
{
    QTest::addColumn<TestJob::Mode>("mode");
    QTest::addColumn<QString>("finished");

    QTest::newRow("synchronous") << TestJob::Mode::Sync << "synchronously with Success";
    QTest::newRow("asynchronous") << TestJob::Mode::Async << "asynchronously with Success";
    QTest::newRow("cancelled") << TestJob::Mode::Never << "asynchronously with Cancel";
}

void tst_Combinators::withLog()
{
    QFETCH(TestJob::Mode, mode);
    QFETCH(QString, finished);

    const QString name = QStringLiteral("fetch %1"); // filled in one pass, kept as it is
    // Both debug lines are registered as ignored before the run; if either were not emitted, QTest
    // would report the missing message.
    QTest::ignoreMessage(QtDebugMsg, logLine(name, QStringLiteral("started\\.")));
    QTest::ignoreMessage(
        QtDebugMsg, logLine(name, "finished " + finished + QStringLiteral(" within \\d+ms\\.")));
    EventLog log;
    TaskTree tree(Group{loggedTask(&log, "a", true, mode).withLog(name)});
    QSignalSpy doneSpy(&tree, &TaskTree::done);
    tree.start();
    // A task in Never mode only ends through this cancel, which withLog then reports as
    // "asynchronously with Cancel".
    if (mode == TestJob::Mode::Never)
        tree.cancel();
    // The synchronous row may already have emitted done inside start(), so the spy is checked
    // before waiting.
    QVERIFY(!doneSpy.isEmpty() || doneSpy.wait());
}

void tst_Combinators::withCancel_data()
{
    QTest::addColumn<TestJob::Mode>("mode");
    QTest::addColumn<int>("triggers"); // emitted once the item runs
    QTest::addColumn<bool>("senderGone");
    QTest::addColumn<bool>("postGroupHandlers"); // the post-cancel items carry their own
    QTest::addColumn<DoneWith>("expected");
    QTest::addColumn<QStringList>("events");

    using Mode = TestJob::Mode;
    QTest::newRow("trigger never fires") << Mode::Async << 0 << false << false << DoneWith::Success
                                         << QStringList{"a:start", "a:Success"};
    // When triggered, the item is cancelled, the post-cancel items then run, and the group still
    // ends with Error.
    QTest::newRow("trigger cancels the item")
        << Mode::Never << 1 << false << false << DoneWith::Error
        << QStringList{"a:start", "a:Cancel", "post:start", "post:Success"};
    // The second comes after the run ended and its flag is gone.
    QTest::newRow("trigger fired twice")
        << Mode::Never << 2 << false << false << DoneWith::Error
        << QStringList{"a:start", "a:Cancel", "post:start", "post:Success"};
    QTest::newRow("sender gone before the run")
        << Mode::Async << 0 << true << false << DoneWith::Success
        << QStringList{"a:start", "a:Success"};
    QTest::newRow("post-cancel group handlers, trigger never fires")
        << Mode::Async << 0 << false << true << DoneWith::Success
        << QStringList{"a:start", "a:Success"};
    // Group setup and done items in the post-cancel list are logged around the post task, so they
    // form a group of their own.
    QTest::newRow("post-cancel group handlers, trigger cancels the item")
        << Mode::Never << 1 << false << true << DoneWith::Error
        << QStringList{"a:start",    "a:Cancel",     "post:setup",
                       "post:start", "post:Success", "post:done:Success"};
}

void tst_Combinators::withCancel()
{
    QFETCH(TestJob::Mode, mode);
    QFETCH(int, triggers);
    QFETCH(bool, senderGone);
    QFETCH(bool, postGroupHandlers);
    QFETCH(DoneWith, expected);
    QFETCH(QStringList, events);

    EventLog log;
    // Held in a unique_ptr so the senderGone rows can destroy the sender after the recipe refers
    // to it.
    auto trigger = std::make_unique<Trigger>();
    QList<GroupItem> postCancel{loggedTask(&log, "post", true, TestJob::Mode::Sync)};
    if (postGroupHandlers) {
        postCancel.prepend(groupSetupItem([&log] { log.add("post:setup"); }));
        postCancel.append(groupDoneItem(
            [&log](DoneWith doneWith) { log.add("post:done:" + doneWithName(doneWith)); }));
    }
    const Group recipe{
        loggedTask(&log, "a", true, mode).withCancel(trigger.get(), &Trigger::fired, postCancel)};
    // Destroyed after the recipe captured the raw pointer but before the tree is built; those rows
    // fire no triggers, so the reset pointer is never used below.
    if (senderGone)
        trigger.reset();
    TaskTree tree(recipe);
    QSignalSpy doneSpy(&tree, &TaskTree::done);
    tree.start();
    // Emitted only after start(), once the item runs; the second emission in "trigger fired twice"
    // must change nothing.
    for (int i = 0; i < triggers; ++i)
        emit trigger->fired();
    QVERIFY(!doneSpy.isEmpty() || doneSpy.wait());
    QCOMPARE(doneSpy.first().first().value<DoneWith>(), expected);
    QCOMPARE(log.events(), events);
}

void tst_Combinators::withAccept_data()
{
    QTest::addColumn<bool>("itemSucceeds");
    QTest::addColumn<bool>("triggerFirst");
    QTest::addColumn<DoneWith>("expected");

    QTest::newRow("trigger, then item") << true << true << DoneWith::Success;
    QTest::newRow("item, then trigger") << true << false << DoneWith::Success;
    QTest::newRow("failing item ends it at once") << false << false << DoneWith::Error;
}

void tst_Combinators::withAccept()
{
    QFETCH(bool, itemSucceeds);
    QFETCH(bool, triggerFirst);
    QFETCH(DoneWith, expected);

    EventLog log;
    Trigger trigger;
    // withAccept holds a succeeding item's result until the trigger fires; a failing item ends the
    // group at once.
    TaskTree tree(Group{loggedTask(&log, "a", itemSucceeds).withAccept(&trigger, &Trigger::fired)});
    QSignalSpy doneSpy(&tree, &TaskTree::done);
    tree.start();
    if (triggerFirst)
        emit trigger.fired();
    // Waits until the item has logged both its start and its result.
    QVERIFY(QTest::qWaitFor([&] { return log.events().size() == 2; }));
    // The item has succeeded but the trigger has not fired, so after pending events are handled
    // the tree must still be waiting.
    if (!triggerFirst && itemSucceeds) {
        QCoreApplication::processEvents();
        QVERIFY(doneSpy.isEmpty()); // still waiting for the trigger
        emit trigger.fired();
    }
    QVERIFY(!doneSpy.isEmpty() || doneSpy.wait());
    QCOMPARE(doneSpy.first().first().value<DoneWith>(), expected);
}

void tst_Combinators::triggerWhileAHandlerRuns_data()
{
    QTest::addColumn<TriggerRecipe>("recipe");
    QTest::addColumn<DoneWith>("expected");
    QTest::addColumn<QStringList>("events");

    // The post-cancel part is a single "post" task, so any cancellation shows up as "post:start"
    // and "post:Success".
    const auto cancelling = [](const ExecutableItem &item, Trigger *trigger, EventLog *log) {
        return item.withCancel(trigger, &Trigger::fired, {loggedTask(log, "post")});
    };
    // Both tasks end in the same pass of the event loop, the sibling first.
    const auto besideASibling = [](const ExecutableItem &item, Trigger *trigger, EventLog *log) {
        // noLimitItem lets the sibling "s" and the item run together; s fires the trigger from its
        // done handler.
        return Group{noLimitItem, firingOnDone(log, trigger, "s"), item};
    };

    // The item has already ended when its own done handler fires, so its Success stands and no
    // post-cancel task runs.
    QTest::newRow("withCancel, from the item's own done handler")
        << TriggerRecipe([=](EventLog *log, Trigger *trigger) {
               return Group{cancelling(firingOnDone(log, trigger, "a"), trigger, log)};
           })
        << DoneWith::Success << QStringList{"a:start", "a:Success"};
    QTest::newRow("withCancel, from the failing item's own done handler")
        << TriggerRecipe([=](EventLog *log, Trigger *trigger) {
               return Group{cancelling(firingOnDone(log, trigger, "a", false), trigger, log)};
           })
        << DoneWith::Error << QStringList{"a:start", "a:Error"};
    // The item ends in the same pass that s fires, so it wins: Success, and no "post" entries.
    QTest::newRow("withCancel, from a sibling's done handler, the item ending in the same pass")
        << TriggerRecipe([=](EventLog *log, Trigger *trigger) {
               return besideASibling(cancelling(loggedTask(log, "a"), trigger, log), trigger, log);
           })
        << DoneWith::Success << QStringList{"s:start", "a:start", "s:Success", "a:Success"};
    // Here the item never ends by itself, so the trigger cancels it and the post-cancel task runs,
    // giving Error.
    QTest::newRow("withCancel, from a sibling's done handler, the item running on")
        << TriggerRecipe([=](EventLog *log, Trigger *trigger) {
               return besideASibling(
                   cancelling(loggedTask(log, "a", true, TestJob::Mode::Never), trigger, log),
                   trigger, log);
           })
        << DoneWith::Error
        << QStringList{"s:start", "a:start", "s:Success", "a:Cancel", "post:start", "post:Success"};
    QTest::newRow("withAccept, from the item's own done handler")
        << TriggerRecipe([](EventLog *log, Trigger *trigger) {
               return Group{firingOnDone(log, trigger, "a").withAccept(trigger, &Trigger::fired)};
           })
        << DoneWith::Success << QStringList{"a:start", "a:Success"};
    // A failing item under withAccept ends the group with Error, even when the trigger fires in
    // the same pass.
    QTest::newRow("withAccept, from a sibling's done handler, the item failing in the same pass")
        << TriggerRecipe([=](EventLog *log, Trigger *trigger) {
               return besideASibling(
                   loggedTask(log, "a", false).withAccept(trigger, &Trigger::fired), trigger, log);
           })
        << DoneWith::Error << QStringList{"s:start", "a:start", "s:Success", "a:Error"};
}

// A trigger fired while a handler of the tree runs takes effect once that handler has returned;
// an item that ends before then wins the race. Either the item ends the group with its own
// result, or it is cancelled and the post-cancel items run: never a mix.
void tst_Combinators::triggerWhileAHandlerRuns()
{
    QFETCH(TriggerRecipe, recipe);
    QFETCH(DoneWith, expected);
    QFETCH(QStringList, events);

    EventLog log;
    // A new Trigger per row, so connections from an earlier row cannot fire.
    Trigger trigger;
    TaskTree tree(recipe(&log, &trigger));
    QCOMPARE(runTree(tree), expected);
    QCOMPARE(log.events(), events);
    QCOMPARE(tree.progressValue(), tree.taskCount());
}

void tst_Combinators::timeoutWhileAHandlerRuns_data()
{
    QTest::addColumn<bool>("itemFirst");
    QTest::addColumn<DoneWith>("expected");
    QTest::addColumn<QStringList>("events");

    // itemFirst: the item's done handler spins a nested loop while the 1ms timeout is overdue, yet
    // Success stands and nothing is logged as "timed out".
    QTest::newRow("due while the item's done handler runs")
        << true << DoneWith::Success << QStringList{"a:start", "a:Success"};
    // Otherwise the timeout handler runs first and schedules the item's end within its nested
    // loop, yet the item is still cancelled.
    QTest::newRow("the item ending while the timeout's handler runs")
        << false << DoneWith::Error << QStringList{"a:start", "timed out", "a:Cancel"};
}

// A handler that runs a nested event loop (a modal dialog) while the other side of the race ends:
// the side whose handler runs has won.
void tst_Combinators::timeoutWhileAHandlerRuns()
{
    QFETCH(bool, itemFirst);
    QFETCH(DoneWith, expected);
    QFETCH(QStringList, events);

    EventLog log;
    QPointer<TestJob> job;
    const auto endItemLater = [&job] {
        // job is the context object, so the queued emission is dropped if the job has been deleted
        // first.
        QTimer::singleShot(0, job, [&job] { emit job->done(DoneResult::Success); });
    };
    const TestTask item(
        [&](TestJob &started) {
            // Never mode means the job only ends through an explicit done emission.
            started.m_mode = TestJob::Mode::Never;
            job = &started;
            log.add("a:start");
        },
        [&](DoneWith doneWith) {
            log.add("a:" + doneWithName(doneWith));
            // qWait runs a nested event loop, giving the overdue timeout a chance to fire inside
            // this handler.
            if (itemFirst && doneWith == DoneWith::Success)
                QTest::qWait(20);
        });
    const auto onTimeout = [&] {
        log.add("timed out");
        // Queues the item's end, then spins a nested loop long enough for it to be delivered while
        // this handler still runs.
        endItemLater();
        QTest::qWait(20);
    };
    TaskTree tree(Group{item.withTimeout(1ms, onTimeout)});
    QSignalSpy doneSpy(&tree, &TaskTree::done);
    tree.start();
    // msleep blocks without handling events, so the 1ms timer is overdue but not yet handled when
    // the item's done is emitted below.
    QThread::msleep(10); // the timeout is due from here on
    if (itemFirst)
        emit job->done(DoneResult::Success);
    QVERIFY(!doneSpy.isEmpty() || doneSpy.wait());
    QCOMPARE(doneSpy.first().first().value<DoneWith>(), expected);
    QCOMPARE(log.events(), events);
}

void tst_Combinators::triggerBeforeItsBarrierStarts_data()
{
    QTest::addColumn<bool>("cancel"); // withCancel, else withAccept
    QTest::newRow("withCancel") << true;
    QTest::newRow("withAccept") << false;
}

// The barrier reports the advance it drops; the item runs on as if nothing had fired, and
// withAccept goes on waiting for a trigger.
void tst_Combinators::triggerBeforeItsBarrierStarts()
{
    QFETCH(bool, cancel);

    EventLog log;
    // EagerTrigger fires as the barrier task connects in its setup, before its barrier has
    // started, so that advance is refused.
    EagerTrigger trigger;
    const TestTask item = loggedTask(&log, "a");
    TaskTree tree(Group{cancel
                            ? item.withCancel(&trigger, &Trigger::fired, {loggedTask(&log, "post")})
                            : item.withAccept(&trigger, &Trigger::fired)});
    QSignalSpy doneSpy(&tree, &TaskTree::done);
    // Registered before start() because the refusal happens during start().
    expectSoftAssert("isRunning() || m_result", "barrier");
    tree.start();
    QVERIFY(QTest::qWaitFor([&] { return log.contains("a:Success"); }));
    // With withCancel the item ended on its own, so the group succeeds and no "post" task runs.
    // With withAccept the tree is still waiting, so it is cancelled to end the test.
    if (cancel) {
        QVERIFY(!doneSpy.isEmpty() || doneSpy.wait());
        QCOMPARE(doneSpy.first().first().value<DoneWith>(), DoneWith::Success);
    } else {
        QCoreApplication::processEvents();
        QVERIFY(tree.isRunning());
        tree.cancel();
    }
    QCOMPARE(log.events(), (QStringList{"a:start", "a:Success"}));
}

void tst_Combinators::branchChain_data()
{
    QTest::addColumn<RecipeFactory>("recipe");
    QTest::addColumn<DoneWith>("expected");
    QTest::addColumn<QStringList>("events");

    // Conditions c1, c2 with bodies A, B, and a fallback C.
    const auto chain = [](bool first, bool second, bool withFallback, bool bodiesSucceed) {
        return RecipeFactory([=](EventLog *log) {
            // The nested chainBranch calls build the chain inside out: the c1 branch, then
            // NextBranchCondition opens the c2 branch, whose body is B.
            const BranchChain branches = chainBranch(
                chainBranch(chainBranch(BranchCondition(condition(log, "c1", first)),
                                        BranchBody{loggedTask(log, "A", bodiesSucceed)}),
                            NextBranchCondition(condition(log, "c2", second))),
                BranchBody{loggedTask(log, "B", bodiesSucceed)});
            // Without a fallback the chain is returned as it is.
            if (!withFallback)
                return Group{branches};
            return Group{chainBranch(branches, FallbackBody{loggedTask(log, "C")})};
        });
    };
    const DoneWith ok = DoneWith::Success;
    QTest::newRow("second condition holds")
        << chain(false, true, true, true) << ok << QStringList{"c1", "c2", "B:start", "B:Success"};
    // Once c1 holds, c2 is never asked, so it is missing from the log.
    QTest::newRow("first condition holds, later ones not asked")
        << chain(true, true, true, true) << ok << QStringList{"c1", "A:start", "A:Success"};
    QTest::newRow("none holds, fallback runs")
        << chain(false, false, true, true) << ok << QStringList{"c1", "c2", "C:start", "C:Success"};
    // When no condition holds and there is no fallback, nothing runs, and the group still
    // succeeds.
    QTest::newRow("none holds, no fallback")
        << chain(false, false, false, true) << ok << QStringList{"c1", "c2"};
    // The taken body's failure becomes the group's Error, and no later condition is asked.
    QTest::newRow("taken body fails at once") << chain(true, true, true, false) << DoneWith::Error
                                              << QStringList{"c1", "A:start", "A:Error"};
    // A condition may be a bool-returning handler; it is called once, logging "asked".
    QTest::newRow("condition from a handler") << RecipeFactory([](EventLog *log) {
        const auto isReady = [log] {
            log->add("asked");
            return true;
        };
        return Group{chainBranch(BranchCondition(isReady), BranchBody{loggedTask(log, "A")})};
    }) << ok << QStringList{"asked", "A:start", "A:Success"};
}

void tst_Combinators::branchChain()
{
    QFETCH(RecipeFactory, recipe);
    QFETCH(DoneWith, expected);
    QFETCH(QStringList, events);
    verifyRecipe(recipe, expected, events);
}

void tst_Combinators::barrierGroupAdvancedFromDoneHandler_data()
{
    QTest::addColumn<bool>("advance");
    QTest::addColumn<DoneWith>("expected");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("advanced") << true << DoneWith::Success
                              << QStringList{"signal", "item:start", "item:Success"};
    // When the barrier is stopped with Error, the waiting item never starts and the group ends
    // with Error.
    QTest::newRow("stopped with error") << false << DoneWith::Error << QStringList{"signal"};
}

// The shared barrier finishes inside a done handler of the same tree: the waiting task goes on
// once that handler has returned.
void tst_Combinators::barrierGroupAdvancedFromDoneHandler()
{
    QFETCH(bool, advance);
    QFETCH(DoneWith, expected);
    QFETCH(QStringList, events);

    // Maps the group's SharedBarrier storage to a task whose done handler either advances the
    // barrier or stops it with Error. The Storage handle is captured by value into that handler.
    const BarrierRecipe signalBarrier = [advance](const Storage<SharedBarrier<1>> &barrier) {
        return TestTask({}, [advance, barrier] {
            if (advance)
                barrier->barrier()->advance();
            else
                barrier->barrier()->stopWithResult(DoneResult::Error);
        });
    };
    const RecipeFactory recipe = [&](EventLog *log) {
        const auto logSignal = [log] { log->add("signal"); };
        // "signal" comes from the inner group's done item, after the task's handler has returned;
        // "item:start" only follows it, so the item waits until then.
        return Group{barrierGroup(
            [&](const Storage<SharedBarrier<1>> &barrier) {
                return Group{groupDoneItem(logSignal), signalBarrier(barrier)};
            },
            loggedTask(log, "item"))};
    };
    verifyRecipe(recipe, expected, events);
}

void tst_Combinators::barrierGroupWaitsForItsBarrier()
{
    EventLog log;
    // The recipe task never touches the barrier, so the item must wait until the tree is
    // cancelled.
    TaskTree tree(Group{
        barrierGroup([&](const Storage<SharedBarrier<1>> &) { return loggedTask(&log, "recipe"); },
                     loggedTask(&log, "item"))});
    QSignalSpy doneSpy(&tree, &TaskTree::done);
    tree.start();
    QVERIFY(QTest::qWaitFor([&] { return log.contains("recipe:Success"); }));
    QCoreApplication::processEvents();
    QVERIFY(tree.isRunning());
    tree.cancel();
    // No wait here: cancel() is expected to emit done before it returns.
    QCOMPARE(doneSpy.first().first().value<DoneWith>(), DoneWith::Cancel);
    QCOMPARE(log.events(), (QStringList{"recipe:start", "recipe:Success"}));
}

void tst_Combinators::waitForFinishedBarrier_data()
{
    QTest::addColumn<DoneResult>("result");
    QTest::newRow("success") << DoneResult::Success;
    QTest::newRow("error") << DoneResult::Error;
}

// Ends at once, within start(), without running a barrier of its own.
void tst_Combinators::waitForFinishedBarrier()
{
    QFETCH(DoneResult, result);

    const Storage<SharedBarrier<1>> barrier;
    const auto finish = [barrier, result] { barrier->barrier()->stopWithResult(result); };
    // The group setup stops the shared barrier before waitForBarrierTask starts, so the wait task
    // maps the stored result through doneResultToDoneWith.
    TaskTree tree(Group{barrier, groupSetupItem(finish), waitForBarrierTask(barrier)});
    QSignalSpy doneSpy(&tree, &TaskTree::done);
    tree.start();
    // Checked right after start() without waiting, since the tree must end synchronously.
    QCOMPARE(doneSpy.size(), 1);
    QCOMPARE(doneSpy.first().first().value<DoneWith>(), doneResultToDoneWith(result));
}

void tst_Combinators::waitForUnreachableBarrier()
{
    // The storage is never added to the tree, so the wait task cannot reach its barrier.
    const Storage<SharedBarrier<1>> barrier;
    TaskTree tree(Group{waitForBarrierTask(barrier)});
    // The soft assertion and both warnings, matched in full, are expected before the task ends
    // with Error.
    expectSoftAssert("m_activeStorageStack.size()");
    expectWarning("The referenced storage is not reachable in the running tree. A nullptr will be "
                  "returned which might lead to a crash in the calling code. It is possible that "
                  "no storage was added to the tree, or the storage is not reachable from where "
                  "it is referenced.");
    expectWarning("The barrier referenced from WaitForBarrier element is not reachable in the "
                  "running tree. It is possible that no barrier was added to the tree, or the "
                  "barrier is not reachable from where it is referenced. The WaitForBarrier task "
                  "finishes with an error. ");
    QCOMPARE(runTree(tree), DoneWith::Error);
}

QTEST_GUILESS_MAIN(tst_Combinators)

#include "tst_combinators.moc"
