/*
 * Checks how the task tree assembles recipes and what context it gives handlers: lists spliced
 * into groups, soft assertions and warnings for misuse while building, the thread count limit,
 * storage identity, initial values, lifetime, shadowing and per-iteration instances, loop
 * iterations, lookups from outside handlers or from another tree, and state kept per thread. Most
 * slots build a recipe whose handlers append to an EventLog, run it with runTree from
 * TaskingTestCase, and compare the logged sequence with a fixed list. Where the engine is expected
 * to refuse something, the slot registers the soft assertion condition and the warning text before
 * the offending code runs. The run then goes on with the refused item skipped or overridden.
 */
#include "tst_tasktree_support.h"

#include <QtCore/QEventLoop>
#include <QtCore/QThread>

#include <atomic>

using namespace Tasking;

namespace {

// Passed to expectWarning wherever a storage lookup finds no active instance, so the text has to
// match the engine's message exactly.
const char storageWarning[] =
    "The referenced storage is not reachable in the running tree. A nullptr will be returned "
    "which might lead to a crash in the calling code. It is possible that no storage was added "
    "to the tree, or the storage is not reachable from where it is referenced.";
// The loop counterpart of storageWarning, expected wherever iteration() is asked for outside any
// active iteration of that loop.
const char loopWarning[] =
    "The referenced loop is not reachable in the running tree. A -1 will be returned which "
    "might lead to a crash in the calling code. It is possible that no loop was added to the "
    "tree, or the loop is not reachable from where it is referenced.";

// A task whose setup handler only logs name; it leaves the TestJob as TestTask configures it, so
// how the task ends is the TestTask default.
TestTask startLogger(EventLog *log, const QString &name)
{
    return TestTask([log, name](TestJob &) { log->add(name); });
}

// A task item without a create handler, which a Group refuses.
class NullTask : public ExecutableItem
{
public:
    // The empty TaskHandler leaves the create handler null, which the misuse rows expect a Group
    // to refuse.
    NullTask()
        : ExecutableItem(TaskHandler{})
    {
    }
};

// A task item that is (wrongly) given children of its own.
class TaskWithChildren : public ExecutableItem
{
public:
    explicit TaskWithChildren(EventLog *log)
        : ExecutableItem(startLogger(log, "task"))
    {
        // Adding a child to a task item is refused; the misuse row expects only "task" in the log,
        // so the child never runs.
        addChildren({startLogger(log, "child")});
    }
};

// Counts live instances, so storageLifetime can tell when the tree constructs and destroys the
// storage instance relative to its handlers and signals.
struct CountedData
{
    CountedData() { ++s_liveCount; }
    ~CountedData() { --s_liveCount; }
    int value = 0;
    // Not atomic; storageLifetime is the only test that reads it, and it runs on the test thread.
    static inline int s_liveCount = 0;
};

} // namespace

// Each private slot is a Qt Test function; a slot with a _data twin runs once for each row the
// twin adds.
class tst_TaskTreeContext : public TaskingTestCase
{
    Q_OBJECT

private slots:
    void listsFlattenInOrder();
    void misuseWhileBuilding_data();
    void misuseWhileBuilding();
    void threadCountLimit();
    void storageIdentity();
    void storageInitialValues();
    void storageLifetime();
    void storageShadowing();
    void storageInLoopBody_data();
    void storageInLoopBody();
    void unreachableStorage();
    void lookupsOutsideHandlers();
    void nestedTreeCannotReachOuterStorage();
    void loopIterationVisibility();
    void siblingDoneWaitsForSpinningHandler();
    void storageHandlerRegistration();
    void unknownStorageHandler();
    void threadsKeepTheirOwnContext();
};

void tst_TaskTreeContext::listsFlattenInOrder()
{
    EventLog log;
    // A GroupItem made of items is a list: its children are spliced into the enclosing group in
    // written order, so a, b, c and d run one after another.
    TaskTree tree(Group{GroupItem{startLogger(&log, "a"),
                                  GroupItem{startLogger(&log, "b"), startLogger(&log, "c")}},
                        startLogger(&log, "d")});
    // a, the list of b and c, and d give four tasks; lists add no count of their own.
    QCOMPARE(tree.taskCount(), 4);
    QCOMPARE(runTree(tree), DoneWith::Success);
    QCOMPARE(log.events(), (QStringList{"a", "b", "c", "d"}));
}

void tst_TaskTreeContext::misuseWhileBuilding_data()
{
    // Rows carry a factory rather than a recipe, because the EventLog the handlers write to only
    // exists inside misuseWhileBuilding.
    QTest::addColumn<RecipeFactory>("recipe");
    QTest::addColumn<QString>("condition"); // empty: no soft assertion expected
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QStringList>("events");

    // A group done handler that logs name, run only for the ends that callDoneIf selects.
    const auto logGroupDone = [](EventLog *log, const QString &name, CallDoneIf callDoneIf) {
        return groupDoneItem([log, name] { log->add(name); }, callDoneIf);
    };
    // loggedTask with false builds a task that logs its start and then ends with an error, as the
    // "a:Error" entries show.
    const auto failing = [](EventLog *log, const QString &name) {
        return loggedTask(log, name, false);
    };

    // The group keeps one setup handler; the later one replaces the earlier, so only "second" is
    // logged.
    QTest::newRow("second setup handler wins") << RecipeFactory([](EventLog *log) {
        return Group{groupSetupItem([log] { log->add("first"); }),
                     groupSetupItem([log] { log->add("second"); })};
    }) << "!m_groupData.m_groupHandler.m_setupHandler"
                                               << "Group setup handler redefinition, overriding..."
                                               << QStringList{"second"};
    QTest::newRow("second done handler wins with its CallDoneIf")
        << RecipeFactory([=](EventLog *log) {
               // a fails, so the group ends with an error, yet neither done handler logs: the one
               // that survives is the Success-only one, showing its CallDoneIf came with it.
               return Group{logGroupDone(log, "first", CallDoneIf::Error),
                            logGroupDone(log, "second", CallDoneIf::Success), failing(log, "a")};
           })
        << "!m_groupData.m_groupHandler.m_doneHandler"
        << "Group done handler redefinition, overriding..." << QStringList{"a:start", "a:Error"};
    QTest::newRow("setup item keeps the CallDoneIf") << RecipeFactory([=](EventLog *log) {
        // A setup item after a done item leaves the done handler's CallDoneIf alone: the empty
        // group succeeds and the Error-only handler stays silent, with no assertion.
        return Group{logGroupDone(log, "done", CallDoneIf::Error),
                     groupSetupItem([log] { log->add("setup"); })};
    }) << QString() << QString() << QStringList{"setup"};
    QTest::newRow("second limit wins")
        << RecipeFactory([](EventLog *log) {
               // noLimitItem replaces limitOneItem, so both tasks start before either ends.
               return Group{limitOneItem, noLimitItem, loggedTask(log, "a"), loggedTask(log, "b")};
           })
        << "!m_groupData.m_parallelLimit"
        << "Group execution mode redefinition, overriding..."
        << QStringList{"a:start", "b:start", "a:Success", "b:Success"};
    QTest::newRow("second policy wins") << RecipeFactory([=](EventLog *log) {
        // continueOnErrorItem replaces stopOnErrorItem, so b still runs after a fails.
        return Group{stopOnErrorItem, continueOnErrorItem, failing(log, "a"), loggedTask(log, "b")};
    }) << "!m_groupData.m_workflowPolicy"
                                        << "Group workflow policy redefinition, overriding..."
                                        << QStringList{"a:start", "a:Error", "b:start",
                                                       "b:Success"};
    QTest::newRow("second loop wins") << RecipeFactory([](EventLog *log) {
        const Loop second(3);
        // Loop(1) is replaced by second, so the task runs three times and reads iterations 0, 1
        // and 2 through the handle it captured.
        return Group{GroupItem(Loop(1)), GroupItem(second), TestTask([log, second](TestJob &) {
                         log->add(QString::number(second.iteration()));
                     })};
    }) << "!m_groupData.m_loop"
                                      << "Group loop redefinition, overriding..."
                                      << QStringList{"0", "1", "2"};
    QTest::newRow("same storage twice")
        << RecipeFactory([](EventLog *log) {
               const Storage<int> storage;
               // The duplicate entry is dropped; the one instance starts at 0 and the single task
               // logs 1.
               return Group{storage, storage, TestTask([log, storage](TestJob &) {
                                log->add(QString::number(++*storage));
                            })};
           })
        << "false"
        << "Can't add the same storage into one Group twice, skipping..." << QStringList{"1"};
    QTest::newRow("same storage in two groups") << RecipeFactory([](EventLog *log) {
        const Storage<int> storage;
        const auto increment = [log, storage](TestJob &) { log->add(QString::number(++*storage)); };
        // One storage in two nested groups is allowed: each group gets its own instance, so both
        // increments start from 0 and log 1.
        return Group{storage, TestTask(increment), Group{storage, TestTask(increment)}};
    }) << QString() << QString() << QStringList{"1", "1"};
    QTest::newRow("task without create handler") << RecipeFactory([](EventLog *log) {
        // The expectation shows that b, placed after the refused task in the same group, is not
        // run either.
        return Group{startLogger(log, "a"), NullTask(), startLogger(log, "b")};
    }) << "child.m_taskHandler.m_createHandler"
                                                 << "Task create handler can't be null, skipping..."
                                                 << QStringList{"a"};
    QTest::newRow("task without create handler in a list")
        << RecipeFactory([](EventLog *log) {
               // Only the rest of the list is lost: c, after the null task inside the list, is not
               // logged, while d, after the list in the group, still runs.
               const GroupItem list{startLogger(log, "b"), NullTask(), startLogger(log, "c")};
               return Group{startLogger(log, "a"), list, startLogger(log, "d")};
           })
        << "child.m_taskHandler.m_createHandler"
        << "Task create handler can't be null, skipping..." << QStringList{"a", "b", "d"};
    QTest::newRow("children given to a task")
        << RecipeFactory([](EventLog *log) { return Group{TaskWithChildren(log)}; })
        << "m_type == Type::Group || m_type == Type::List"
        << "Only Group or List may have children, skipping..." << QStringList{"task"};
}

void tst_TaskTreeContext::misuseWhileBuilding()
{
    QFETCH(RecipeFactory, recipe);
    QFETCH(QString, condition);
    QFETCH(QString, warning);
    QFETCH(QStringList, events);

    // Registered before recipe() is called, because these soft assertions can fire while the Group
    // is being assembled, before the tree exists.
    if (!condition.isEmpty()) {
        expectSoftAssert(condition);
        expectWarning(qPrintable(warning));
    }
    EventLog log;
    TaskTree tree(recipe(&log));
    // The result is not compared: rows differ, some ending with an error on purpose.
    runTree(tree);
    QCOMPARE(log.events(), events);
}

void tst_TaskTreeContext::threadCountLimit()
{
    // The limit is one below the ideal thread count but at least 1: with 8 ideal threads it is 7,
    // with 1 it is 1.
    const int expectedLimit = qMax(QThread::idealThreadCount() - 1, 1);
    int running = 0;
    int maxRunning = 0;
    QList<GroupItem> items{threadCountLimitItem};
    // Two tasks more than the limit, so the cap is reached and some tasks have to wait for a free
    // slot.
    for (int i = 0; i < expectedLimit + 2; ++i) {
        // Setup counts a task in and done counts it out; the highest count seen is the largest
        // number of tasks running at once.
        items.append(TestTask([&](TestJob &) { maxRunning = qMax(maxRunning, ++running); },
                              [&] { --running; }));
    }
    TaskTree tree{Group{items}};
    QCOMPARE(runTree(tree), DoneWith::Success);
    // Equal, not just at most: the tasks have to actually reach the limit, not merely stay under
    // it.
    QCOMPARE(maxRunning, expectedLimit);
}

void tst_TaskTreeContext::storageIdentity()
{
    const Storage<int> storage;
    const Storage<int> copy = storage;
    const Storage<int> other;
    // Equality and qHash follow the storage a handle refers to, so a copy matches its source; two
    // default-constructed storages differ, also through StorageBase.
    QVERIFY(storage == copy);
    QCOMPARE(qHash(storage, 7), qHash(copy, 7));
    QVERIFY(storage != other);
    QVERIFY(StorageBase(storage) != StorageBase(other));
}

void tst_TaskTreeContext::storageInitialValues()
{
    const Storage<bool> defaultBool;
    const Storage<bool> trueBool(true);
    const Storage<QString> text(QStringLiteral("abc"));
    EventLog log;
    // Each run gets fresh instances built from the constructor arguments, so the changes the task
    // makes in the first run are gone in the second and both runs log "0 1 abc".
    TaskTree tree(
        Group{defaultBool, trueBool, text, TestTask([&](TestJob &) {
                  // The bools are printed as numbers, hence "0 1" for false and true.
                  log.add(QStringLiteral("%1 %2 %3").arg(*defaultBool).arg(*trueBool).arg(*text));
                  *defaultBool = true;
                  *trueBool = false;
                  text->append(u'!');
              })});
    QCOMPARE(runTree(tree), DoneWith::Success);
    QCOMPARE(runTree(tree), DoneWith::Success);
    QCOMPARE(log.events(), (QStringList{"0 1 abc", "0 1 abc"}));
}

void tst_TaskTreeContext::storageLifetime()
{
    EventLog log;
    const Storage<CountedData> storage;
    const auto logValue = [&](const QString &name) {
        log.add(QStringLiteral("%1 %2").arg(name).arg(storage->value));
    };
    // The expected log traces one instance: storage setup before the group setup, the task's value
    // 2 seen by the task and group done handlers, storage done after the group's done, and the
    // instance destroyed before the tree's done signal.
    TaskTree tree(Group{
        storage,
        groupSetupItem([&] { logValue("group setup"); }),
        TestTask([&](TestJob &) { storage->value = 2; }, [&] { logValue("task done"); }),
        groupDoneItem([&] { logValue("group done"); }),
    });
    // The storage handlers get the instance as void*, so they cast it back to the storage's type.
    tree.setupStorageHandler(
        storage,
        [&](void *instance) {
            // The instance already exists when the storage setup handler runs, and it is the only
            // one alive.
            QCOMPARE(CountedData::s_liveCount, 1);
            static_cast<CountedData *>(instance)->value = 1;
            log.add("storage setup");
        },
        [&](void *instance) {
            log.add(
                QStringLiteral("storage done %1").arg(static_cast<CountedData *>(instance)->value));
        });
    // "0 alive" in the last entry shows that the instance was destroyed before the tree emitted
    // done.
    connect(&tree, &TaskTree::done, this,
            [&] { log.add(QStringLiteral("tree done, %1 alive").arg(CountedData::s_liveCount)); });

    QCOMPARE(runTree(tree), DoneWith::Success);
    QCOMPARE(log.events(), (QStringList{"storage setup", "group setup 1", "task done 2",
                                        "group done 2", "storage done 2", "tree done, 0 alive"}));
}

void tst_TaskTreeContext::storageShadowing()
{
    EventLog log;
    const Storage<int> storage;
    const auto logValue = [&](const QString &name) {
        log.add(QStringLiteral("%1 %2").arg(name).arg(*storage));
    };
    // The inner group's own instance shadows the outer one: it starts at 0 though the outer setup
    // set 1, the task's 5 lands in it, and the outer done still reads 1.
    TaskTree tree(Group{
        storage,
        groupSetupItem([&] { *storage = 1; }),
        Group{storage, groupSetupItem([&] { logValue("inner setup"); }),
              TestTask([&](TestJob &) { *storage = 5; }),
              groupDoneItem([&] { logValue("inner done"); })},
        groupDoneItem([&] { logValue("outer done"); }),
    });
    QCOMPARE(runTree(tree), DoneWith::Success);
    QCOMPARE(log.events(), (QStringList{"inner setup 0", "inner done 5", "outer done 1"}));
}

void tst_TaskTreeContext::storageInLoopBody_data()
{
    QTest::addColumn<bool>("insideNestedGroup");
    QTest::addColumn<QStringList>("events");

    // A storage placed directly in the loop body belongs to the looping group: one instance for
    // all three iterations, so the increments reach 3.
    QTest::newRow("in the body: one for all iterations")
        << false << QStringList{"setup", "1", "2", "3", "done"};
    // Inside a group in the body, the storage gets a new instance each time an iteration enters
    // that group, so every iteration starts again from 0.
    QTest::newRow("in a group in the body: one per iteration")
        << true << QStringList{"setup", "1", "done", "setup", "1", "done", "setup", "1", "done"};
}

void tst_TaskTreeContext::storageInLoopBody()
{
    QFETCH(bool, insideNestedGroup);
    QFETCH(QStringList, events);

    EventLog log;
    const Storage<int> storage;
    const auto increment = TestTask([&](TestJob &) { log.add(QString::number(++*storage)); });
    // The braces form a list, spliced into the body; Group{...} makes a group that each iteration
    // enters anew.
    const GroupItem body =
        insideNestedGroup ? GroupItem(Group{storage, increment}) : GroupItem{storage, increment};
    TaskTree tree(Group{loopGroup(Loop(3), LoopBody{body})});
    tree.setupStorageHandler(
        storage, [&](void *) { log.add("setup"); }, [&](void *) { log.add("done"); });
    QCOMPARE(runTree(tree), DoneWith::Success);
    QCOMPARE(log.events(), events);
}

void tst_TaskTreeContext::unreachableStorage()
{
    const Storage<int> storage;
    // A non-null sentinel, never dereferenced, so the comparison with nullptr proves that the task
    // ran and wrote the result of the lookup.
    int *seen = reinterpret_cast<int *>(1);
    TaskTree tree(
        Group{Group{storage}, TestTask([&](TestJob &) { seen = storage.activeStorage(); })});
    expectSoftAssert("m_activeStorageStack.size()");
    expectWarning(storageWarning);
    QCOMPARE(runTree(tree), DoneWith::Success);
    QCOMPARE(seen, nullptr);
}

void tst_TaskTreeContext::lookupsOutsideHandlers()
{
    const Storage<int> storage;
    const Loop loop(2);
    TaskTree *seenTree = nullptr;
    TaskTree tree(Group{storage, loopGroup(loop, LoopBody{TestTask([&](TestJob &) {
                                               // Inside a handler the active tree is the running
                                               // one; the task runs in both loop iterations and
                                               // records the same tree.
                                               seenTree = activeTaskTree();
                                           })})});
    QCOMPARE(runTree(tree), DoneWith::Success);
    QCOMPARE(seenTree, &tree);

    // After the run no handler is on the stack, so each lookup fails softly: the storage gives
    // null, the loop -1 and the active tree null.
    expectSoftAssert("m_activeStorageStack.size()");
    expectWarning(storageWarning);
    QCOMPARE(storage.activeStorage(), nullptr);
    expectSoftAssert("m_activeLoopStack.size()");
    expectWarning(loopWarning);
    QCOMPARE(loop.iteration(), -1);
    expectSoftAssert("s_activeTaskTrees.size()");
    QCOMPARE(activeTaskTree(), nullptr);
}

void tst_TaskTreeContext::nestedTreeCannotReachOuterStorage()
{
    const Storage<int> outerStorage;
    EventLog log;
    TaskTree *outerPointer = nullptr;
    const auto runInnerTree = [&](TestJob &) {
        *outerStorage = 7;
        TaskTree inner(Group{TestTask([&](TestJob &job) {
            // Sync mode ends the job inside start(), so inner.start() returns with the inner tree
            // already done and the spy has counted one done.
            job.m_mode = TestJob::Mode::Sync;
            log.add(activeTaskTree() == &inner ? "inner tree active" : "wrong tree");
            // Inside the inner tree the outer storage is hidden, although it is set and the outer
            // handler is still on the stack.
            log.add(outerStorage.activeStorage() ? "outer storage reached"
                                                 : "outer storage hidden");
        })});
        QSignalSpy innerDone(&inner, &TaskTree::done);
        inner.start();
        log.add(innerDone.count() == 1 ? "inner done" : "inner still running");
        // After the inner tree ends, the outer handler sees its own storage value and its own tree
        // again; the bool prints as 1.
        log.add(QStringLiteral("outer storage %1, %2")
                    .arg(*outerStorage)
                    .arg(activeTaskTree() == outerPointer));
    };
    TaskTree outer(Group{outerStorage, TestTask(runInnerTree)});
    outerPointer = &outer;
    // The hidden lookup from the inner tree is reported with this soft assertion and the storage
    // warning.
    expectSoftAssert("top.second == activeTaskTree()");
    expectWarning(storageWarning);
    QCOMPARE(runTree(outer), DoneWith::Success);
    QCOMPARE(log.events(), (QStringList{"inner tree active", "outer storage hidden", "inner done",
                                        "outer storage 7, 1"}));
}

void tst_TaskTreeContext::loopIterationVisibility()
{
    EventLog log;
    // The condition is asked with the index of the iteration about to start, and the loop ends at
    // the first false: i < 2 asks 0, 1 and 2 and runs two iterations.
    const ConditionLoop loop([&log](int i) {
        log.add(QStringLiteral("ask %1").arg(i));
        return i < 2;
    });
    TaskTree tree(Group{loopGroup(
        loop,
        LoopBody{groupSetupItem([&] { log.add(QStringLiteral("setup %1").arg(loop.iteration())); }),
                 TestTask([&](TestJob &) {
                     log.add(QStringLiteral("task %1").arg(loop.iteration()));
                 })})});
    // The looping group's own handler runs once and sees no iteration of its loop.
    expectSoftAssert("m_activeLoopStack.size()");
    expectWarning(loopWarning);
    QCOMPARE(runTree(tree), DoneWith::Success);
    // Trace: "setup -1" first, then each ask precedes its iteration's task; "ask 2" answers false
    // and ends the loop.
    QCOMPARE(log.events(),
             (QStringList{"setup -1", "ask 0", "task 0", "ask 1", "task 1", "ask 2"}));
}

// A done handler that spins the event loop: a sibling that finishes meanwhile is handled once the
// handler has returned, not under it, where stopping the group would free the running handler.
void tst_TaskTreeContext::siblingDoneWaitsForSpinningHandler()
{
    EventLog log;
    bool siblingEmitted = false;
    // Sets the flag when the second job itself emits done, whether or not the tree has handled
    // that yet.
    const auto watchSibling = [&](TestJob &job) {
        QObject::connect(&job, &TestJob::done, &job, [&] { siblingEmitted = true; });
    };
    // noLimitItem starts both tasks at once; the first task's done handler spins the event loop in
    // qWaitFor until the second job has emitted.
    TaskTree tree(Group{noLimitItem,
                        TestTask({},
                                 [&] {
                                     log.add("first done");
                                     QVERIFY(QTest::qWaitFor([&] { return siblingEmitted; }));
                                     log.add("first done returns");
                                 }),
                        TestTask(watchSibling, [&] { log.add("second done"); })});
    QCOMPARE(runTree(tree), DoneWith::Success);
    // "second done" comes after "first done returns", although the second job finished while the
    // first handler was still spinning.
    QCOMPARE(log.events(), (QStringList{"first done", "first done returns", "second done"}));
    // Both tasks still count toward progress once the handler has returned.
    QCOMPARE(tree.progressValue(), 2);
}

void tst_TaskTreeContext::storageHandlerRegistration()
{
    EventLog log;
    const Storage<int> storage;
    TaskTree tree(Group{storage});
    // Setup and done can be registered in separate calls; the second call fills the done slot
    // without touching the setup one.
    tree.setupStorageHandler(storage, [&](void *) { log.add("setup 1"); }, {});
    tree.setupStorageHandler(storage, {}, [&](void *) { log.add("done"); });
    expectSoftAssert("!it->m_setupHandler");
    expectWarning("The storage has its setup handler defined, overriding...");
    // Registering a handler again replaces the earlier one, with a soft assertion and a warning,
    // so "setup 1" never appears.
    tree.setupStorageHandler(storage, [&](void *) { log.add("setup 2"); }, {});
    expectSoftAssert("!it->m_doneHandler");
    expectWarning("The storage has its done handler defined, overriding...");
    tree.setupStorageHandler(storage, {}, [&](void *) { log.add("done 2"); });

    // Registrations outlive a recipe change.
    tree.setRecipe(Group{Group{storage}});
    QCOMPARE(runTree(tree), DoneWith::Success);
    QCOMPARE(log.events(), (QStringList{"setup 2", "done 2"}));
}

void tst_TaskTreeContext::unknownStorageHandler()
{
    EventLog log;
    const Storage<int> unused;
    // A new Storage<int>() is a different storage from unused, although both hold an int.
    TaskTree tree(Group{Storage<int>(), startLogger(&log, "task")});
    tree.setupStorageHandler(
        unused, [&](void *) { log.add("setup"); }, [&](void *) { log.add("done"); });
    for (int run = 0; run < 2; ++run) {
        // The tree complains about the registered but absent storage at every start, so the
        // expectation is set again for each run.
        expectSoftAssert("m_storages.contains(it.key())");
        expectWarning("The registered storage doesn't exist in task tree. Its handlers will never "
                      "be called.");
        QCOMPARE(runTree(tree), DoneWith::Success);
    }
    QCOMPARE(log.events(), (QStringList{"task", "task"}));
}

// Trees on two threads share one storage and one loop handle yet see only their own state.
void tst_TaskTreeContext::threadsKeepTheirOwnContext()
{
    // Both threads share one storage handle and one loop handle; each tree has to keep its own
    // instance and iteration, which is what mismatches counts.
    const Storage<int> storage;
    const Loop loop(50);
    // Atomic, as both threads update the counters.
    std::atomic<int> mismatches{0};
    std::atomic<int> checks{0};
    const auto runOnThisThread = [&](int id) {
        QEventLoop eventLoop;
        const auto check = [&, id](TestJob &) {
            ++checks;
            // A mismatch is a storage value other than this thread's id, a loop with no active
            // iteration, or no active tree.
            if (*storage != id || loop.iteration() < 0 || activeTaskTree() == nullptr)
                ++mismatches;
        };
        // The body's limitItem(4) belongs to the looping group, so iterations can overlap while
        // the lookups are checked.
        TaskTree tree(Group{storage, groupSetupItem([&, id] { *storage = id; }),
                            loopGroup(loop, LoopBody{limitItem(4), TestTask(check)})});
        // Each thread runs its own QEventLoop until its tree is done, so its tree's tasks can end
        // on that thread.
        QObject::connect(&tree, &TaskTree::done, &eventLoop, &QEventLoop::quit);
        tree.start();
        eventLoop.exec();
    };
    std::unique_ptr<QThread> first(QThread::create(runOnThisThread, 1));
    std::unique_ptr<QThread> second(QThread::create(runOnThisThread, 2));
    first->start();
    second->start();
    // Each thread gets 20 seconds; a thread that hasn't finished by then fails the test.
    QVERIFY(first->wait(20000));
    QVERIFY(second->wait(20000));
    // 50 iterations on each of two threads give 100 checks.
    QCOMPARE(checks.load(), 100);
    QCOMPARE(mismatches.load(), 0);
}

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(tst_TaskTreeContext)

#include "tst_tasktree_context.moc"
