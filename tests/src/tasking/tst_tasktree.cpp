/*
 * Exercises TaskTree through Qt Test data-driven slots. Each _data slot adds rows of parameters or
 * RecipeFactory recipes, and the matching slot runs a tree and compares the logged handler events,
 * the emitted signal sequence, the progress value and live-object counts against the row. The
 * helpers above the class do three jobs: one turns a result string into logged tasks, one reduces
 * an EventLog to the names of started tasks, and one records every tree signal as text so progress
 * steps can be pulled out; verifyRun combines them for rows that carry a whole recipe.
 * TestJob::s_liveCount and CountedData::s_liveCount are shared counters that tests read to see
 * when task objects and storage instances are destroyed.
 */
#include "tst_tasktree_support.h"

#include <QtCore/QEventLoop>
#include <QtCore/QThread>

#include <thread>

using namespace Tasking;
using namespace std::chrono_literals;

namespace {

// "+" succeeds, "-" fails; every child finishes in the given mode.
QList<GroupItem> tasksFrom(EventLog *log, const QString &results, TestJob::Mode mode)
{
    // Any character other than '+' makes a failing task, and each task is named after its index:
    // "+-" gives t0 succeeding and t1 failing.
    QList<GroupItem> tasks;
    for (int i = 0; i < results.size(); ++i)
        tasks.append(loggedTask(log, QStringLiteral("t%1").arg(i), results.at(i) == u'+', mode));
    return tasks;
}

// Start order follows log order, so the result also shows the order in which the tree started its
// children.
QStringList startedTasks(const EventLog &log)
{
    QStringList started;
    for (const QString &event : log.events()) {
        // chopped(6) drops the ":start" suffix, so "t1:start" becomes "t1".
        if (event.endsWith(QLatin1String(":start")))
            started.append(event.chopped(6));
    }
    return started;
}

// Appends every signal of the tree to `events`, in emission order.
void recordSignals(TaskTree *tree, QStringList *events)
{
    // Every connection uses the tree as its context object, so it goes away with the tree;
    // `events` must stay alive for as long as the tree can emit.
    QObject::connect(tree, &TaskTree::started, tree, [events] { events->append("started"); });
    QObject::connect(tree, &TaskTree::asyncCountChanged, tree, [events](int count) {
        events->append(QStringLiteral("async:%1").arg(count));
    });
    QObject::connect(tree, &TaskTree::progressValueChanged, tree, [events](int value) {
        events->append(QStringLiteral("progress:%1").arg(value));
    });
    QObject::connect(tree, &TaskTree::done, tree, [events](DoneWith result) {
        events->append(QStringLiteral("done:") + doneWithName(result));
    });
}

// Picks the progress values out of a recordSignals list in emission order, ignoring every other
// signal.
QList<int> progressSteps(const QStringList &events)
{
    QList<int> steps;
    for (const QString &event : events) {
        // mid(9) skips the nine characters of "progress:", so "progress:3" yields 3.
        if (event.startsWith(QLatin1String("progress:")))
            steps.append(event.mid(9).toInt());
    }
    return steps;
}

// Runs the recipe to its end; whatever ends the run, the progress must reach the task count.
void verifyRun(const RecipeFactory &recipe, DoneWith expected, const QStringList &events,
               const QList<int> &progress)
{
    EventLog log;
    // The recipe is built against this run's own log, so the event comparison below sees only this
    // run.
    TaskTree tree(recipe(&log));
    QStringList treeSignals;
    recordSignals(&tree, &treeSignals);
    // runTree returns how the run ended; the row's events and progress steps are compared only
    // after that.
    QCOMPARE(runTree(tree), expected);
    QCOMPARE(log.events(), events);
    QCOMPARE(progressSteps(treeSignals), progress);
    QCOMPARE(tree.progressValue(), tree.taskCount());
}

// A task whose done comes from another thread, so it reaches the tree as a queued call.
class ForeignThreadDoneAdapter : public TaskAdapter<int>
{
public:
    // Joining before returning keeps the adapter alive while the thread uses `this`, and it means
    // done has already been emitted when start() returns; the tree only sees it once the event
    // loop delivers it.
    void start() override
    {
        std::thread([this] { emit done(DoneResult::Success); }).join();
    }
};
using ForeignThreadDoneTask = CustomTask<ForeignThreadDoneAdapter>;

// A task whose start() first calls the function it was given, then succeeds.
class CallingStartAdapter : public TaskAdapter<std::function<void()>>
{
public:
    // The setup handler must store a callable first, since calling an empty std::function throws
    // std::bad_function_call.
    void start() override
    {
        (*taskObject())();
        // Done comes only after the stored call has returned, so anything that call does, such as
        // spinning an event loop, happens inside start().
        emit done(DoneResult::Success);
    }
};
using CallingStartTask = CustomTask<CallingStartAdapter>;

// The four places where finishedTasksGoDuringANestedLoop spins its nested QEventLoop.
enum class NestedLoopPlace {
    TimeoutHandler,
    TaskStart,
    DoneHandlerInBlockingRun,
    SetupHandlerStartingBlockingRun
};

} // namespace

// Each slot that has a _data partner runs once per row that partner adds; the rest run once.
class tst_TaskTree : public TaskingTestCase
{
    Q_OBJECT

private slots:
    void policies_data();
    void policies();
    void signalOrder_data();
    void signalOrder();
    void parallelLimit_data();
    void parallelLimit();
    void handlerResults_data();
    void handlerResults();
    void stopCreditsProgress_data();
    void stopCreditsProgress();
    void cancel();
    void loops_data();
    void loops();
    void conditionLoopOverlapsIterations();
    void endlessLoopWithEmptyBodyEnds();
    void reentryRefused_data();
    void reentryRefused();
    void restartAfterDone();
    void noRecipe();
    void deleteRunningTree_data();
    void deleteRunningTree();
    void lateDoneIgnored();
    void longSynchronousSequence();
    void finishedTasksGoDuringANestedLoop_data();
    void finishedTasksGoDuringANestedLoop();
};

void tst_TaskTree::policies_data()
{
    QTest::addColumn<WorkflowPolicy>("policy");
    QTest::addColumn<QString>("results");
    QTest::addColumn<TestJob::Mode>("mode");
    QTest::addColumn<DoneWith>("expected");
    QTest::addColumn<QStringList>("started");

    using P = WorkflowPolicy;
    const DoneWith ok = DoneWith::Success;
    const DoneWith error = DoneWith::Error;
    // Each row is written once and added twice below, for sync and async tasks, so both completion
    // modes must give the same result and the same start order.
    struct Row
    {
        const char *name;
        P policy;
        const char *results;
        DoneWith expected;
        QStringList started;
    };
    // With no children, policies that need a success end with Error and the rest with Success;
    // "StopOnError stops" shows a skip: with "+-+" t0 succeeds, t1 fails and t2 never starts.
    const QList<Row> rows{
        {"StopOnError empty", P::StopOnError, "", ok, {}},
        {"ContinueOnError empty", P::ContinueOnError, "", ok, {}},
        {"StopOnSuccess empty", P::StopOnSuccess, "", error, {}},
        {"ContinueOnSuccess empty", P::ContinueOnSuccess, "", error, {}},
        {"StopOnSuccessOrError empty", P::StopOnSuccessOrError, "", error, {}},
        {"FinishAllAndSuccess empty", P::FinishAllAndSuccess, "", ok, {}},
        {"FinishAllAndError empty", P::FinishAllAndError, "", error, {}},
        {"StopOnError all pass", P::StopOnError, "+++", ok, {"t0", "t1", "t2"}},
        {"StopOnError stops", P::StopOnError, "+-+", error, {"t0", "t1"}},
        {"ContinueOnError runs all", P::ContinueOnError, "+-+", error, {"t0", "t1", "t2"}},
        {"StopOnSuccess stops", P::StopOnSuccess, "-++", ok, {"t0", "t1"}},
        {"StopOnSuccess all fail", P::StopOnSuccess, "--", error, {"t0", "t1"}},
        {"ContinueOnSuccess runs all", P::ContinueOnSuccess, "-+-", ok, {"t0", "t1", "t2"}},
        {"StopOnSuccessOrError error", P::StopOnSuccessOrError, "-+", error, {"t0"}},
        {"StopOnSuccessOrError success", P::StopOnSuccessOrError, "+-", ok, {"t0"}},
        {"FinishAllAndSuccess", P::FinishAllAndSuccess, "--", ok, {"t0", "t1"}},
        {"FinishAllAndError", P::FinishAllAndError, "++", error, {"t0", "t1"}},
    };
    for (const Row &row : rows) {
        // The row name gets the mode appended, e.g. "StopOnError stops, sync".
        QTest::addRow("%s, sync", row.name)
            << row.policy << row.results << TestJob::Mode::Sync << row.expected << row.started;
        QTest::addRow("%s, async", row.name)
            << row.policy << row.results << TestJob::Mode::Async << row.expected << row.started;
    }
}

void tst_TaskTree::policies()
{
    QFETCH(WorkflowPolicy, policy);
    QFETCH(QString, results);
    QFETCH(TestJob::Mode, mode);
    QFETCH(DoneWith, expected);
    QFETCH(QStringList, started);

    EventLog log;
    // Logs the group's result as the final event, which the check below reads to show the done
    // handler ran after every task.
    const auto onDone = [&log](DoneWith doneWith) { log.add("group:" + doneWithName(doneWith)); };
    // The tasks go in as a list between the policy item and the done item, so the group holds
    // exactly one child per character of `results`.
    TaskTree tree(Group{policyItem(policy), tasksFrom(&log, results, mode), groupDoneItem(onDone)});

    QCOMPARE(runTree(tree), expected);
    QCOMPARE(startedTasks(log), started);
    QCOMPARE(log.events().last(), "group:" + doneWithName(expected));
    // Progress reaches the task count even when children were skipped, e.g. "StopOnError stops"
    // starts two of three tasks yet still ends at 3.
    QCOMPARE(tree.progressValue(), tree.taskCount());
    // Task count equals the number of characters, so each entry of tasksFrom counts as exactly one
    // task.
    QCOMPARE(tree.taskCount(), results.size());
}

void tst_TaskTree::signalOrder_data()
{
    QTest::addColumn<QString>("results");
    QTest::addColumn<TestJob::Mode>("mode");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("doneInsideStart");

    // Even an empty group emits started, a zero async count and a zero progress step before done.
    QTest::newRow("empty") << "" << TestJob::Mode::Sync
                           << QStringList{"started", "async:0", "progress:0", "done:Success"}
                           << true;
    QTest::newRow("three sync") << "+++" << TestJob::Mode::Sync
                                << QStringList{"started",     "async:0",    "progress:0",
                                               "progress:1",  "progress:2", "progress:3",
                                               "done:Success"}
                                << true;
    // t0 fails at once, so the two unstarted tasks are credited in a single step: progress goes
    // from 1 straight to 3.
    QTest::newRow("sync failure credits the rest")
        << "-++" << TestJob::Mode::Sync
        << QStringList{"started", "async:0", "progress:0", "progress:1", "progress:3", "done:Error"}
        << true;
    // For async tasks each completion raises the async count before its progress step, and done is
    // missing when start() returns.
    QTest::newRow("two async") << "++" << TestJob::Mode::Async
                               << QStringList{"started",    "async:0", "progress:0", "async:1",
                                              "progress:1", "async:2", "progress:2", "done:Success"}
                               << false;
}

void tst_TaskTree::signalOrder()
{
    QFETCH(QString, results);
    QFETCH(TestJob::Mode, mode);
    QFETCH(QStringList, expected);
    QFETCH(bool, doneInsideStart);

    EventLog log;
    TaskTree tree(Group{tasksFrom(&log, results, mode)});
    QStringList events;
    recordSignals(&tree, &events);

    tree.start();
    // Right after start() returns, the final done signal is present only for rows that finish
    // inside start().
    QCOMPARE(events.contains(expected.last()), doneInsideStart);
    // For async rows QTRY_COMPARE keeps running the event loop until the whole sequence has
    // arrived.
    QTRY_COMPARE(events, expected);
    QVERIFY(!tree.isRunning());
    // Sync runs leave the async count at 0; async rows end with one per task, e.g. "++" ends with
    // async:2.
    QCOMPARE(tree.asyncCount(), doneInsideStart ? 0 : results.size());
}

void tst_TaskTree::parallelLimit_data()
{
    // Rows with -1 add no limit item, so the group's default limit applies.
    QTest::addColumn<int>("limit"); // -1: no limit item
    QTest::addColumn<int>("expectedRunning");

    // Without a limit item the tasks run one at a time.
    QTest::newRow("unset runs one at a time") << -1 << 1;
    QTest::newRow("0 is unlimited") << 0 << 5;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("2") << 2 << 2;
}

void tst_TaskTree::parallelLimit()
{
    QFETCH(int, limit);
    QFETCH(int, expectedRunning);

    // `running` goes up in each setup and down in each done handler, so maxRunning records the
    // peak number of tasks running together.
    int running = 0;
    int maxRunning = 0;
    QStringList order;
    QList<GroupItem> items;
    // A limit of 0 is still added as an item and, by that row, means no limit.
    if (limit >= 0)
        items.append(limitItem(limit));
    for (int i = 0; i < 5; ++i) {
        // `i` is captured by value so each task logs its own index; everything else is captured by
        // reference and outlives the synchronous runTree call.
        items.append(TestTask(
            [&, i](TestJob &) {
                order.append(QStringLiteral("start%1").arg(i));
                maxRunning = qMax(maxRunning, ++running);
            },
            [&, i](DoneWith) {
                order.append(QStringLiteral("done%1").arg(i));
                --running;
            }));
    }
    TaskTree tree{Group{items}};
    QCOMPARE(runTree(tree), DoneWith::Success);
    QCOMPARE(maxRunning, expectedRunning);
    // Children start in recipe order; the next one starts as soon as a slot frees up.
    QStringList starts = order.filter(QStringLiteral("start"));
    QCOMPARE(starts, (QStringList{"start0", "start1", "start2", "start3", "start4"}));
    // With a limit n below 5, task n can start only after the first done, so it sits at index n+1:
    // limit 2 gives start0, start1, done0, start2, and start2 is at index 3.
    if (expectedRunning < 5)
        QCOMPARE(order.indexOf("start" + QString::number(expectedRunning)), expectedRunning + 1);
}

void tst_TaskTree::handlerResults_data()
{
    QTest::addColumn<RecipeFactory>("recipe");
    QTest::addColumn<DoneWith>("expected");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QList<int>>("progress");

    // Builds a group setup handler that returns a fixed SetupResult whatever the group holds.
    const auto stopWith = [](SetupResult result) {
        return groupSetupItem([result] { return result; });
    };
    const auto groupDoneLogger = [](EventLog *log) {
        return groupDoneItem(
            [log](DoneWith doneWith) { log->add("group:" + doneWithName(doneWith)); });
    };

    // Stopping in the group setup starts neither task but still credits both at once, so progress
    // goes from 0 to 2.
    QTest::newRow("group setup stops with success") << RecipeFactory([=](EventLog *log) {
        return Group{stopWith(SetupResult::StopWithSuccess), loggedTask(log, "a"),
                     loggedTask(log, "b"), groupDoneLogger(log)};
    }) << DoneWith::Success << QStringList{"group:Success"}
                                                    << QList<int>{0, 2};
    // The value returned by the group done handler replaces the stopped group's Success, so the
    // tree ends with Error.
    QTest::newRow("group done turns a stopped group into an error")
        << RecipeFactory([=](EventLog *log) {
               return Group{stopWith(SetupResult::StopWithSuccess), loggedTask(log, "a"),
                            groupDoneItem([log] {
                                log->add("group done");
                                return DoneResult::Error;
                            })};
           })
        << DoneWith::Error << QStringList{"group done"} << QList<int>{0, 1};
    // A setup handler that returns nothing lets the group go on to its children.
    QTest::newRow("void group setup continues") << RecipeFactory([=](EventLog *log) {
        return Group{groupSetupItem([log] { log->add("setup"); }), loggedTask(log, "a")};
    }) << DoneWith::Success << QStringList{"setup", "a:start", "a:Success"}
                                                << QList<int>{0, 1};
    // A done handler returning bool false ends the group with Error although its task succeeded.
    QTest::newRow("group done returning false fails") << RecipeFactory([=](EventLog *log) {
        return Group{loggedTask(log, "a"), groupDoneItem([] { return false; })};
    }) << DoneWith::Error << QStringList{"a:start", "a:Success"}
                                                      << QList<int>{0, 1};
    // The inner group's Error stops the outer group before b, and the two skipped tasks are
    // credited in two steps, 1 then 2.
    QTest::newRow("nested group stopped with error is a failed child")
        << RecipeFactory([=](EventLog *log) {
               return Group{Group{stopWith(SetupResult::StopWithError), loggedTask(log, "a"),
                                  groupDoneLogger(log)},
                            loggedTask(log, "b")};
           })
        << DoneWith::Error << QStringList{"group:Error"} << QList<int>{0, 1, 2};
    // When a task setup stops with error, the task's done handler is not called and b never
    // starts.
    QTest::newRow("task setup stops with error") << RecipeFactory([=](EventLog *log) {
        return Group{TestTask(
                         [log](TestJob &) {
                             log->add("setup");
                             return SetupResult::StopWithError;
                         },
                         [log] { log->add("never called"); }),
                     loggedTask(log, "b")};
    }) << DoneWith::Error << QStringList{"setup"} << QList<int>{0, 1, 2};
    // A task stopped with success counts as a succeeded child, so b still runs; the skipped task's
    // done handler is not called.
    QTest::newRow("task setup stops with success") << RecipeFactory([=](EventLog *log) {
        return Group{TestTask([](TestJob &) { return SetupResult::StopWithSuccess; },
                              [log] { log->add("never called"); }),
                     loggedTask(log, "b")};
    }) << DoneWith::Success << QStringList{"b:start", "b:Success"}
                                                   << QList<int>{0, 1, 2};
    // The task has an empty setup; its done handler turns its result into Error, so b is skipped
    // and nothing is logged.
    QTest::newRow("task done handler turns success into error")
        << RecipeFactory([=](EventLog *log) {
               return Group{TestTask({}, [] { return DoneResult::Error; }), loggedTask(log, "b")};
           })
        << DoneWith::Error << QStringList{} << QList<int>{0, 1, 2};
    QTest::newRow("task done handler turns error into success")
        << RecipeFactory([=](EventLog *log) {
               // The setup makes the job fail, and the handler that takes the job and the DoneWith
               // turns that into Success, so b runs.
               return Group{TestTask([](TestJob &job) { job.m_success = false; },
                                     [](const TestJob &, DoneWith) { return DoneResult::Success; }),
                            loggedTask(log, "b")};
           })
        << DoneWith::Success << QStringList{"b:start", "b:Success"} << QList<int>{0, 1, 2};
    QTest::newRow("DoneResult value in place of a done handler") << RecipeFactory([=](EventLog *) {
        // A bare DoneResult works like a done handler that returns that value.
        return Group{TestTask([](TestJob &job) { job.m_success = false; }, DoneResult::Success)};
    }) << DoneWith::Success << QStringList{} << QList<int>{0, 1};
    QTest::newRow("done handler reads the task object") << RecipeFactory([=](EventLog *log) {
        // A done handler may take only the task object; after one run the job reports one start.
        return Group{TestTask({}, [log](const TestJob &job) {
            log->add(QStringLiteral("started %1 time(s)").arg(job.m_startCount));
        })};
    }) << DoneWith::Success << QStringList{"started 1 time(s)"}
                                                        << QList<int>{0, 1};
    // CallDoneIf filters which results reach the handler: a fails and has a Success-only handler,
    // b succeeds and has an Error-only handler, so neither logs its result; ContinueOnError lets b
    // run, yet the group ends with Error because a failed.
    QTest::newRow("CallDoneIf::Success skips the handler on error")
        << RecipeFactory([=](EventLog *log) {
               return Group{continueOnErrorItem,
                            loggedTask(log, "a", false, TestJob::Mode::Async, CallDoneIf::Success),
                            loggedTask(log, "b", true, TestJob::Mode::Async, CallDoneIf::Error)};
           })
        << DoneWith::Error << QStringList{"a:start", "b:start"} << QList<int>{0, 1, 2};
    // Items without tasks give a task count of 0, so the only progress step is 0.
    QTest::newRow("alwaysSuccessItem")
        << RecipeFactory([](EventLog *) { return Group{alwaysSuccessItem}; }) << DoneWith::Success
        << QStringList{} << QList<int>{0};
    QTest::newRow("alwaysErrorItem")
        << RecipeFactory([](EventLog *) { return Group{alwaysErrorItem}; }) << DoneWith::Error
        << QStringList{} << QList<int>{0};
    // An empty group under StopOnSuccessOrError ends with Error in the policies table, but
    // emptyGroupItem makes it succeed.
    QTest::newRow("emptyGroupItem") << RecipeFactory([](EventLog *) {
        return Group{emptyGroupItem, stopOnSuccessOrErrorItem};
    }) << DoneWith::Success << QStringList{}
                                    << QList<int>{0};
}

void tst_TaskTree::handlerResults()
{
    QFETCH(RecipeFactory, recipe);
    QFETCH(DoneWith, expected);
    QFETCH(QStringList, events);
    QFETCH(QList<int>, progress);

    // Every row here goes through verifyRun, so each recipe must also leave progress equal to the
    // task count.
    verifyRun(recipe, expected, events, progress);
}

void tst_TaskTree::stopCreditsProgress_data()
{
    QTest::addColumn<RecipeFactory>("recipe");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QList<int>>("progress");

    using Mode = TestJob::Mode;
    // b fails, so c is never started and its step is credited after b's, giving 0, 1, 2, 3.
    QTest::newRow("unstarted sibling") << RecipeFactory([](EventLog *log) {
        return Group{loggedTask(log, "a"), loggedTask(log, "b", false), loggedTask(log, "c")};
    }) << QStringList{"a:start", "a:Success", "b:start", "b:Error"}
                                       << QList<int>{0, 1, 2, 3};
    // a fails first, and the nested group's two tasks are credited together: progress jumps from 1
    // to 3.
    QTest::newRow("unstarted nested group") << RecipeFactory([](EventLog *log) {
        return Group{loggedTask(log, "a", false),
                     Group{loggedTask(log, "b"), loggedTask(log, "c")}};
    }) << QStringList{"a:start", "a:Error"} << QList<int>{0, 1, 3};
    // With no limit, a, b and c start and never finish; d waits behind c in its sequential group,
    // and e fails, so a and c log a cancel, b's Success-only handler stays silent, and all five
    // tasks are credited.
    QTest::newRow("running siblings are cancelled") << RecipeFactory([](EventLog *log) {
        return Group{noLimitItem, loggedTask(log, "a", true, Mode::Never),
                     loggedTask(log, "b", true, Mode::Never, CallDoneIf::Success),
                     Group{loggedTask(log, "c", true, Mode::Never), loggedTask(log, "d")},
                     loggedTask(log, "e", false)};
    }) << QStringList{"a:start", "b:start", "c:start", "e:start", "e:Error", "a:Cancel", "c:Cancel"}
                                                    << QList<int>{0, 1, 2, 3, 4, 5};
    // Loop(3) counts its one-task body three times, so the failure in pass 0 credits the two
    // remaining passes at once: 1 to 3.
    QTest::newRow("counted loop stopped in its first iteration")
        << RecipeFactory([](EventLog *log) {
               return Group{loopGroup(Loop(3), LoopBody{loggedTask(log, "a", false)})};
           })
        << QStringList{"a:start", "a:Error"} << QList<int>{0, 1, 3};
    QTest::newRow("counted loop stopped in its second iteration")
        << RecipeFactory([](EventLog *log) {
               // The expected failure in pass 1 depends on this counter keeping its value between
               // passes: ++runs gives 1 (success), then 2 (failure).
               int runs = 0;
               return Group{loopGroup(Loop(3), LoopBody{TestTask([runs](TestJob &job) mutable {
                                          job.m_success = ++runs < 2;
                                      })}),
                            loggedTask(log, "after")};
           })
        << QStringList{} << QList<int>{0, 1, 2, 3, 4};
    // A condition loop counts its body once, so the task count is 2 and b's failure in the first
    // pass ends progress at 2.
    QTest::newRow("condition loop counts one pass") << RecipeFactory([](EventLog *log) {
        return Group{loopGroup(ConditionLoop([](int i) { return i < 5; }),
                               LoopBody{loggedTask(log, "a"), loggedTask(log, "b", false)})};
    }) << QStringList{"a:start", "a:Success", "b:start", "b:Error"}
                                                    << QList<int>{0, 1, 2};
}

void tst_TaskTree::stopCreditsProgress()
{
    QFETCH(RecipeFactory, recipe);
    QFETCH(QStringList, events);
    QFETCH(QList<int>, progress);

    // All these rows end with Error; they differ in how the unfinished work is credited.
    verifyRun(recipe, DoneWith::Error, events, progress);
}

void tst_TaskTree::cancel()
{
    EventLog log;
    Storage<int> storage;
    const auto logGroupDone = [&log](const QString &name) {
        return groupDoneItem(
            [&log, name](DoneWith doneWith) { log.add(name + ":" + doneWithName(doneWith)); });
    };
    // At start a, b and c run and never finish; d waits behind c, and the last group's setup stops
    // it before e, so three jobs are alive.
    TaskTree tree(Group{
        storage,
        noLimitItem,
        loggedTask(&log, "a", true, TestJob::Mode::Never),
        loggedTask(&log, "b", true, TestJob::Mode::Never, CallDoneIf::Success),
        Group{loggedTask(&log, "c", true, TestJob::Mode::Never), loggedTask(&log, "d"),
              logGroupDone("inner")},
        Group{groupSetupItem([] { return SetupResult::StopWithSuccess; }), loggedTask(&log, "e")},
        logGroupDone("outer"),
    });
    // An empty setup part and a done part that logs, so the log shows when the storage is torn
    // down during cancel.
    tree.setupStorageHandler(storage, {}, [&log](void *) { log.add("storage done"); });
    QStringList treeSignals;
    recordSignals(&tree, &treeSignals);

    tree.start();
    QVERIFY(tree.isRunning());
    QCOMPARE(TestJob::s_liveCount, 3);
    // Only the events caused by cancel() are compared below.
    log = {};
    treeSignals.clear();

    tree.cancel();
    QVERIFY(!tree.isRunning());
    // The compared log shows the order: cancelled tasks first, then inner and outer group
    // handlers, and the storage done handler last.
    QCOMPARE(TestJob::s_liveCount, 0); // adapters of cancelled tasks go at once
    QCOMPARE(log.events(),
             (QStringList{"a:Cancel", "c:Cancel", "inner:Cancel", "outer:Cancel", "storage done"}));
    QCOMPARE(treeSignals.last(), "done:Cancel");
    QCOMPARE(tree.progressValue(), tree.taskCount());
    // The count of 5 covers a to e, including d and e, which never started.
    QCOMPARE(tree.progressValue(), 5);

    treeSignals.clear();
    // A second cancel on a tree that is no longer running emits nothing.
    tree.cancel();
    QVERIFY(treeSignals.isEmpty());
}

void tst_TaskTree::loops_data()
{
    QTest::addColumn<RecipeFactory>("recipe");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("taskCount");

    // The handler holds a copy of the loop, and the rows expect that copy to report the pass that
    // is currently running.
    const auto iterationLogger = [](EventLog *log, const Loop &loop) {
        return TestTask([log, loop](TestJob &) { log->add(QString::number(loop.iteration())); });
    };
    // A counted loop multiplies the body's task count: Loop(3) with one task counts 3.
    QTest::newRow("counted") << RecipeFactory([=](EventLog *log) {
        const Loop loop(3);
        return Group{loopGroup(loop, LoopBody{iterationLogger(log, loop)})};
    }) << QStringList{"0", "1", "2"}
                             << 3;
    // Loop(0) runs nothing and counts nothing, yet the run still succeeds.
    QTest::newRow("counted zero") << RecipeFactory([=](EventLog *log) {
        const Loop loop(0);
        return Group{loopGroup(loop, LoopBody{iterationLogger(log, loop)})};
    }) << QStringList{} << 0;
    // A condition loop is counted as one pass however many passes run, so three passes still count
    // 1.
    QTest::newRow("condition") << RecipeFactory([=](EventLog *log) {
        const ConditionLoop loop([](int i) { return i < 3; });
        return Group{loopGroup(loop, LoopBody{iterationLogger(log, loop)})};
    }) << QStringList{"0", "1", "2"}
                               << 1;
    // A condition that fails at once runs neither task, while the count of 2 still comes from one
    // pass of the body.
    QTest::newRow("condition false at once") << RecipeFactory([=](EventLog *log) {
        const ConditionLoop loop([](int) { return false; });
        return Group{
            loopGroup(loop, LoopBody{iterationLogger(log, loop), iterationLogger(log, loop)})};
    }) << QStringList{} << 2;
    QTest::newRow("counted with values") << RecipeFactory([](EventLog *log) {
        // Static, so the pointers handed out by the value function stay valid after the factory
        // returns.
        static const QStringList values{"x", "y"};
        // The function maps the pass index to the value currentValue() returns during that pass;
        // pass 1 yields "y".
        const Loop loop(2, [](int i) -> const void * { return &values.at(i); });
        return Group{loopGroup(loop, LoopBody{TestTask([log, loop](TestJob &) {
                                   log->add(*static_cast<const QString *>(loop.currentValue()));
                               })})};
    }) << QStringList{"x", "y"} << 2;
    // The count is 2: the outer Loop(2) times one counted pass of the inner condition loop.
    QTest::newRow("nested loops") << RecipeFactory([](EventLog *log) {
        const Loop outer(2);
        const ConditionLoop inner([](int i) { return i < 2; });
        const auto logBoth = [log, outer, inner](TestJob &) {
            log->add(QStringLiteral("%1,%2").arg(outer.iteration()).arg(inner.iteration()));
        };
        return Group{loopGroup(outer, LoopBody{loopGroup(inner, LoopBody{TestTask(logBoth)})})};
    }) << QStringList{"0,0", "0,1", "1,0", "1,1"}
                                  << 2;
    // An endless Loop() counts its body once; under StopOnSuccess the failing passes 0 and 1 do
    // not end it, and the success in pass 2 stops it with Success.
    QTest::newRow("endless loop ends by its policy") << RecipeFactory([](EventLog *log) {
        const Loop loop;
        return Group{
            loopGroup(loop, LoopBody{stopOnSuccessItem, TestTask([log, loop](TestJob &job) {
                                         log->add(QString::number(loop.iteration()));
                                         job.m_success = loop.iteration() == 2;
                                     })})};
    }) << QStringList{"0", "1", "2"} << 1;
}

void tst_TaskTree::loops()
{
    QFETCH(RecipeFactory, recipe);
    QFETCH(QStringList, events);
    QFETCH(int, taskCount);

    EventLog log;
    TaskTree tree(recipe(&log));
    // The task count is known before the run starts, and progress must end exactly on it.
    QCOMPARE(tree.taskCount(), taskCount);
    QCOMPARE(runTree(tree), DoneWith::Success);
    QCOMPARE(log.events(), events);
    QCOMPARE(tree.progressValue(), taskCount);
}

void tst_TaskTree::conditionLoopOverlapsIterations()
{
    EventLog log;
    int running = 0;
    int maxRunning = 0;
    // The condition logs each time it is asked, so the log shows that a new pass is asked for only
    // when a slot is free.
    const ConditionLoop loop([&log](int i) {
        log.add(QStringLiteral("ask %1").arg(i));
        return i < 5;
    });
    const auto onSetup = [&](TestJob &) {
        log.add(QStringLiteral("start %1").arg(loop.iteration()));
        maxRunning = qMax(maxRunning, ++running);
    };
    const auto onDone = [&] {
        log.add(QStringLiteral("done %1").arg(loop.iteration()));
        --running;
    };
    // limitItem(3) inside the body lets up to three passes run at once: passes 0 to 2 start, then
    // done 0 frees a slot and pass 3 is asked for.
    TaskTree tree(Group{loopGroup(loop, LoopBody{limitItem(3), TestTask(onSetup, onDone)})});
    QStringList treeSignals;
    recordSignals(&tree, &treeSignals);

    QCOMPARE(runTree(tree), DoneWith::Success);
    QCOMPARE(log.events().mid(0, 8), (QStringList{"ask 0", "start 0", "ask 1", "start 1", "ask 2",
                                                  "start 2", "done 0", "ask 3"}));
    QCOMPARE(log.events().last(), "done 4");
    QCOMPARE(maxRunning, 3);
    // The overlapped passes still count as one task, so progress only steps from 0 to 1.
    QCOMPARE(tree.taskCount(), 1);
    QCOMPARE(progressSteps(treeSignals), (QList<int>{0, 1}));
}

void tst_TaskTree::endlessLoopWithEmptyBodyEnds()
{
    // An endless loop with an empty body trips this soft assert and the warning below; the tree
    // then stops it and still reports Success.
    expectSoftAssert("container->childCount() > 0");
    expectWarning("An endless loop with an empty body never ends, stopping it...");
    TaskTree tree(Group{loopGroup(Loop(), LoopBody{})});
    QCOMPARE(runTree(tree), DoneWith::Success);
}

void tst_TaskTree::reentryRefused_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QString>("warning");

    // Starting while running is refused with this warning; calls made from inside tree handlers
    // hit the guard check and the later warnings instead.
    const QString running = "The TaskTree is already running, ignoring...";
    QTest::newRow("start in a task setup") << "setup"
                                           << "start"
                                           << "!isRunning()" << running;
    QTest::newRow("setRecipe in a task setup") << "setup"
                                               << "setRecipe"
                                               << "!isRunning()" << running;
    // The expected warning text must match the emitted message exactly, character for character.
    QTest::newRow("cancel in a task setup")
        << "setup"
        << "cancel"
        << "!d->m_guard.isLocked()"
        << "The cancel() is called from one of theTaskTree handlers, ignoring...";
    QTest::newRow("cancel in a started slot")
        << "started"
        << "cancel"
        << "!d->m_guard.isLocked()"
        << "The cancel() is called from one of theTaskTree handlers, ignoring...";
    QTest::newRow("start in a done slot")
        << "done"
        << "start"
        << "!d->m_guard.isLocked()"
        << "The start() is called from one of theTaskTree handlers, ignoring...";
    QTest::newRow("setRecipe in a done slot")
        << "done"
        << "setRecipe"
        << "!d->m_guard.isLocked()"
        << "The setRecipe() is called from one of theTaskTree handlers, ignoring...";
    QTest::newRow("cancel in a progress slot")
        << "progress"
        << "cancel"
        << "!d->m_guard.isLocked()"
        << "The cancel() is called from one of theTaskTree handlers, ignoring...";
}

void tst_TaskTree::reentryRefused()
{
    QFETCH(QString, where);
    QFETCH(QString, call);
    QFETCH(QString, condition);
    QFETCH(QString, warning);

    TaskTree tree;
    bool called = false;
    // `called` limits the re-entry to one attempt, so signals emitted more than once, such as
    // progress, produce a single warning to match the single expectation.
    const auto reenter = [&] {
        if (called)
            return;
        called = true;
        if (call == "start")
            tree.start();
        else if (call == "cancel")
            tree.cancel();
        else
            tree.setRecipe(Group{});
    };
    // Slots are connected before the recipe is set and the run starts, so they see the first
    // emission.
    if (where == "started")
        connect(&tree, &TaskTree::started, this, reenter);
    else if (where == "done")
        connect(&tree, &TaskTree::done, this, reenter);
    else if (where == "progress")
        connect(&tree, &TaskTree::progressValueChanged, this, reenter);
    // The setup handler re-enters only for the "setup" rows; the other rows re-enter from the
    // connected slot.
    tree.setRecipe(Group{TestTask([&](TestJob &) {
        if (where == "setup")
            reenter();
    })});

    expectSoftAssert(condition);
    expectWarning(qPrintable(warning));
    QCOMPARE(runTree(tree), DoneWith::Success);
    QVERIFY(called);
    // A refused setRecipe(Group{}) would have given a count of 0.
    QCOMPARE(tree.taskCount(), 1); // a refused setRecipe keeps the recipe
}

void tst_TaskTree::restartAfterDone()
{
    EventLog log;
    Storage<int> storage;
    // The handler bumps this run's storage instance and logs the new value, so "1" in both runs
    // shows each run starts from 0.
    TaskTree tree(Group{storage, TestTask([&](TestJob &) { log.add(QString::number(++*storage)); }),
                        loggedTask(&log, "b")});
    QStringList treeSignals;
    recordSignals(&tree, &treeSignals);
    QCOMPARE(runTree(tree), DoneWith::Success);
    treeSignals.clear();
    QCOMPARE(runTree(tree), DoneWith::Success);
    // Fresh storage instances and counters from zero in every run.
    QCOMPARE(log.events(), (QStringList{"1", "b:start", "b:Success", "1", "b:start", "b:Success"}));
    // The second run emits the same opening signals as the first.
    QCOMPARE(treeSignals.mid(0, 3), (QStringList{"started", "async:0", "progress:0"}));
    QCOMPARE(tree.asyncCount(), 2);
}

void tst_TaskTree::noRecipe()
{
    TaskTree tree;
    QCOMPARE(tree.taskCount(), 0);
    QSignalSpy startedSpy(&tree, &TaskTree::started);
    // Without a recipe, start() and cancel() each trip this soft assert and do nothing, so started
    // is never emitted.
    expectSoftAssert("m_root");
    tree.start();
    expectSoftAssert("m_root");
    tree.cancel();
    QVERIFY(startedSpy.isEmpty());
    QVERIFY(!tree.isRunning());
}

// Counts live instances so a test can check that every storage instance made during a run was
// destroyed.
struct CountedData
{
    CountedData() { ++s_liveCount; }
    ~CountedData() { --s_liveCount; }
    static inline int s_liveCount = 0;
};

void tst_TaskTree::deleteRunningTree_data()
{
    QTest::addColumn<RecipeFactory>("recipe");

    // One Storage copied into both factories; each nested group that lists it holds its own
    // instance while running.
    const Storage<CountedData> storage;
    // Adds a group done handler and a task done handler, so any handler called while the tree is
    // deleted would show up in the log.
    const auto handlers = [](EventLog *log) {
        return QList<GroupItem>{
            groupDoneItem([log] { log->add("group done"); }),
            TestTask({}, [log] { log->add("task done"); }),
        };
    };
    QTest::newRow("parallel") << RecipeFactory([=](EventLog *log) {
        // Setting Mode::Never in the setup makes those jobs run forever, so the tree cannot finish
        // on its own.
        return Group{storage, noLimitItem, handlers(log),
                     Group{storage,
                           TestTask([](TestJob &job) { job.m_mode = TestJob::Mode::Never; }),
                           handlers(log)},
                     TestTask([](TestJob &job) { job.m_mode = TestJob::Mode::Never; })};
    });
    QTest::newRow("looping") << RecipeFactory([=](EventLog *log) {
        // An endless loop with up to three passes at once never ends, so the tree is always
        // mid-run when it is deleted.
        return Group{loopGroup(
            Loop(), LoopBody{limitItem(3), Group{storage, handlers(log)}, handlers(log)})};
    });
}

void tst_TaskTree::deleteRunningTree()
{
    QFETCH(RecipeFactory, recipe);

    EventLog log;
    bool doneEmitted = false;
    auto tree = std::make_unique<TaskTree>(recipe(&log));
    connect(tree.get(), &TaskTree::done, this, [&] { doneEmitted = true; });
    tree->start();
    QVERIFY(tree->isRunning());
    QVERIFY(TestJob::s_liveCount > 0);
    QVERIFY(CountedData::s_liveCount > 0);
    // QTRY_VERIFY runs the event loop until some tasks have finished, so deletion happens partway
    // through the run.
    QTRY_VERIFY(tree->progressValue() > 0); // some asynchronous tasks have finished
    QVERIFY(tree->isRunning());
    log = {};

    // Deleting the running tree must emit no done signal, call no handler and destroy every job
    // and storage instance.
    tree.reset();
    QVERIFY(!doneEmitted);
    QCOMPARE(log.events(), QStringList());
    QCOMPARE(TestJob::s_liveCount, 0);
    QCOMPARE(CountedData::s_liveCount, 0);
}

void tst_TaskTree::lateDoneIgnored()
{
    int doneCalls = 0;
    // Without a limit both tasks start together: the first task's done is queued in the event
    // loop, and the second fails synchronously, ending the run while the first is still running.
    TaskTree tree(Group{noLimitItem, ForeignThreadDoneTask({}, [&] { ++doneCalls; }),
                        TestTask([](TestJob &job) {
                            job.m_mode = TestJob::Mode::Sync;
                            job.m_success = false;
                        })});
    QSignalSpy doneSpy(&tree, &TaskTree::done);
    // Each run stops the first task before its queued done arrives.
    tree.start();
    // The first run ended inside start(), so this second start() is accepted.
    tree.start();
    QCOMPARE(doneSpy.count(), 2);
    // The first task's done handler ran once per run, as the tree stopped it.
    QCOMPARE(doneCalls, 2);
    // Delivers the queued done emissions of both runs; neither may reach a handler or emit done
    // again.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(doneSpy.count(), 2);
    QCOMPARE(doneCalls, 2);
}

void tst_TaskTree::longSynchronousSequence()
{
    // A run with this many tasks, each finishing inside its own start, must still end and credit
    // every task.
    constexpr int count = 100000;
    QList<GroupItem> tasks;
    tasks.reserve(count);
    for (int i = 0; i < count; ++i)
        tasks.append(TestTask([](TestJob &job) { job.m_mode = TestJob::Mode::Sync; }));
    TaskTree tree{Group{tasks}};
    QCOMPARE(runTree(tree), DoneWith::Success);
    QCOMPARE(tree.progressValue(), count);
}

void tst_TaskTree::finishedTasksGoDuringANestedLoop_data()
{
    QTest::addColumn<NestedLoopPlace>("place");
    QTest::newRow("withTimeout handler") << NestedLoopPlace::TimeoutHandler;
    QTest::newRow("task's start()") << NestedLoopPlace::TaskStart;
    QTest::newRow("done handler inside a blocking run")
        << NestedLoopPlace::DoneHandlerInBlockingRun;
    // Before the blocking run's own loop, at the level that loop will have.
    QTest::newRow("setup handler starting a blocking run")
        << NestedLoopPlace::SetupHandlerStartingBlockingRun;
}

// Code of one tree waits in a nested loop, as a modal dialog would, while another tree on the
// thread runs short tasks one after another: each of those goes once it has finished, not when
// the loop ends.
void tst_TaskTree::finishedTasksGoDuringANestedLoop()
{
    QFETCH(NestedLoopPlace, place);

    constexpr int otherTaskCount = 200;
    int mostAlive = 0;
    // Runs another tree of 200 short tasks inside a nested QEventLoop and records the most jobs
    // alive at once above the count alive before it began.
    const auto waitWhileOthersRun = [&] {
        const int aliveBefore = TestJob::s_liveCount;
        // Called from each task's done handler, when the running job and any not-yet-destroyed
        // earlier ones are alive.
        const auto countAlive = [&] {
            mostAlive = qMax(mostAlive, TestJob::s_liveCount - aliveBefore);
        };
        // Loop as a group item repeats the single task 200 times in sequence.
        TaskTree others(Group{Loop(otherTaskCount), TestTask([](TestJob &) {}, countAlive)});
        QEventLoop loop;
        // The nested loop quits when the other tree reports done.
        connect(&others, &TaskTree::done, &loop, &QEventLoop::quit);
        others.start();
        loop.exec();
    };
    TaskTree waiting;
    switch (place) {
    case NestedLoopPlace::TimeoutHandler:
        // The job never finishes, so the 0ms timeout fires; its handler spins the nested loop and
        // the tree then ends with Error.
        waiting.setRecipe(Group{TestTask([](TestJob &job) {
                              job.m_mode = TestJob::Mode::Never;
                          })}.withTimeout(0ms, waitWhileOthersRun));
        QCOMPARE(runTree(waiting), DoneWith::Error);
        break;
    case NestedLoopPlace::TaskStart:
        // The setup stores the waiting function, which CallingStartAdapter calls from start()
        // before it succeeds.
        waiting.setRecipe(Group{
            CallingStartTask([&](std::function<void()> &call) { call = waitWhileOthersRun; })});
        QCOMPARE(runTree(waiting), DoneWith::Success);
        break;
    case NestedLoopPlace::DoneHandlerInBlockingRun:
        // runAndWait blocks while the tree runs, and the done handler spins the nested loop inside
        // that wait.
        waiting.setRecipe(Group{TestTask([](TestJob &) {}, waitWhileOthersRun)});
        QCOMPARE(waiting.runAndWait(), DoneWith::Success);
        break;
    case NestedLoopPlace::SetupHandlerStartingBlockingRun:
        // The group setup handler spins the nested loop before the task starts.
        waiting.setRecipe(Group{groupSetupItem(waitWhileOthersRun), TestTask()});
        QCOMPARE(waiting.runAndWait(), DoneWith::Success);
        break;
    }
    // The one running and the one before it, which goes as the loop turns.
    QVERIFY2(mostAlive <= 2, qPrintable(QStringLiteral("%1 alive").arg(mostAlive)));
}

// Creates a QCoreApplication without GUI and runs every slot, which gives the event loop used by
// the queued and asynchronous completions.
QTEST_GUILESS_MAIN(tst_TaskTree)

#include "tst_tasktree.moc"
