/*
 * Tests TaskTreeTask, a task that runs a nested TaskTree inside an outer tree: its setup handler
 * gives the nested tree its recipe and its done handler learns how the nested tree ended. The
 * tests check that the nested result becomes the outer result and that a missing recipe fails with
 * a warning. They also check that an outer cancel reports only through the nested task's done
 * handler. Finally, the nested tree's own code cancels, restarts or deletes the outer tree, and
 * the outer tree must report each run once.
 */
#include "tst_tasktree_support.h"

#include "tasking/tasktreetask.h"

#include <utility>

using namespace Tasking;

class tst_TaskTreeTask : public TaskingTestCase
{
    Q_OBJECT

private slots:
    void resultPassesUp_data();
    void resultPassesUp();
    void outerCancelReachesOnlyTheNestedTask();
    void outerTreeEndedFromNestedCode_data();
    void outerTreeEndedFromNestedCode();
};

void tst_TaskTreeTask::resultPassesUp_data()
{
    QTest::addColumn<QString>("nested"); // "+" succeeds, "-" fails, "" no recipe
    QTest::addColumn<DoneWith>("expected");

    QTest::newRow("nested tree succeeds") << "+" << DoneWith::Success;
    QTest::newRow("nested tree fails") << "-" << DoneWith::Error;
    // Started without a recipe, the nested tree would never end, and the outer tree with it.
    QTest::newRow("nested tree without recipe") << "" << DoneWith::Error;
}

// "+" gives a one-task recipe that succeeds and "-" one that fails; "" sets no recipe. The last
// log entry comes from the nested task's done handler and must carry the outer result.
void tst_TaskTreeTask::resultPassesUp()
{
    QFETCH(QString, nested);
    QFETCH(DoneWith, expected);

    EventLog log;
    const auto onSetup = [&](TaskTree &nestedTree) {
        if (!nested.isEmpty())
            nestedTree.setRecipe(Group{loggedTask(&log, "inner", nested == u'+')});
    };
    const auto onDone = [&log](DoneWith doneWith) { log.add("nested:" + doneWithName(doneWith)); };
    if (nested.isEmpty())
        expectWarning("The nested TaskTree was given no recipe, finishing with an error.");
    TaskTree tree(Group{TaskTreeTask(onSetup, onDone)});
    QCOMPARE(runTree(tree), expected);
    QCOMPARE(log.events().last(), "nested:" + doneWithName(expected));
}

// The inner task never ends, so only the outer cancel ends the run.
void tst_TaskTreeTask::outerCancelReachesOnlyTheNestedTask()
{
    EventLog log;
    const auto logDone = [&log](const QString &name) {
        return [&log, name](DoneWith doneWith) { log.add(name + ':' + doneWithName(doneWith)); };
    };
    const auto onSetup = [&](TaskTree &nestedTree) {
        QObject::connect(&nestedTree, &TaskTree::done, &nestedTree,
                         [&log] { log.add("nested tree done signal"); });
        nestedTree.setRecipe(Group{loggedTask(&log, "inner", true, TestJob::Mode::Never),
                                   groupDoneItem(logDone("inner group"))});
    };
    TaskTree tree(Group{TaskTreeTask(onSetup, logDone("nested"))});
    QSignalSpy doneSpy(&tree, &TaskTree::done);
    // The outer start reaches the inner task's start synchronously, so the log can be checked at
    // once.
    tree.start();
    QCOMPARE(log.events(), QStringList{"inner:start"});
    tree.cancel();
    QCOMPARE(doneSpy.first().first().value<DoneWith>(), DoneWith::Cancel);
    // Only the nested task's done handler logs; the inner group's done handler and the nested
    // tree's done signal are not reached.
    QCOMPARE(log.events(), (QStringList{"inner:start", "nested:Cancel"}));
}

// Three places in the nested tree times three actions. Cancel yields one Cancel; restart yields
// Cancel for the first run and Success for the second; delete yields no report at all.
void tst_TaskTreeTask::outerTreeEndedFromNestedCode_data()
{
    QTest::addColumn<QString>("where"); // nested code that acts on the outer tree
    QTest::addColumn<QString>("action");
    QTest::addColumn<QList<DoneWith>>("outerDone");

    const QList<DoneWith> cancelled{DoneWith::Cancel};
    const QList<DoneWith> restarted{DoneWith::Cancel, DoneWith::Success};
    for (const QString where : {"task done handler", "group done handler", "done signal"}) {
        QTest::newRow(qPrintable(where + QStringLiteral(": cancel")))
            << where << "cancel" << cancelled;
        QTest::newRow(qPrintable(where + QStringLiteral(": restart")))
            << where << "restart" << restarted;
        QTest::newRow(qPrintable(where + QStringLiteral(": delete")))
            << where << "delete" << QList<DoneWith>{};
    }
}

// The nested tree's code runs while the outer tree is not on the stack; whatever it does to the
// outer tree, the outer tree reports each run once and frees its nested tree once.
void tst_TaskTreeTask::outerTreeEndedFromNestedCode()
{
    QFETCH(QString, where);
    QFETCH(QString, action);
    QFETCH(QList<DoneWith>, outerDone);

    // On the heap so the delete action can free it; the guard shows whether it still exists.
    auto *outer = new TaskTree;
    const QPointer<TaskTree> outerGuard(outer);
    bool acted = false;
    // Only the first call acts, so the restarted run's nested code does nothing more and that run
    // ends with Success.
    const auto act = [&] {
        if (std::exchange(acted, true))
            return;
        if (action == "cancel") {
            outer->cancel();
        } else if (action == "restart") {
            outer->cancel();
            outer->start();
        } else {
            delete outer;
        }
    };
    const auto onNestedSetup = [&](TaskTree &nestedTree) {
        if (where == "done signal")
            QObject::connect(&nestedTree, &TaskTree::done, &nestedTree, act);
        // The nested recipe is one TestTask followed by a group done item, giving the two handler
        // places; the done signal place connects to the nested tree itself.
        nestedTree.setRecipe(Group{TestTask({},
                                            [&](DoneWith) {
                                                if (where == "task done handler")
                                                    act();
                                            }),
                                   groupDoneItem([&](DoneWith) {
                                       if (where == "group done handler")
                                           act();
                                   })});
    };
    // A TestTask follows the nested task, so the outer tree is still running when the nested code
    // acts.
    outer->setRecipe(Group{TaskTreeTask(onNestedSetup), TestTask()});
    QList<DoneWith> results;
    connect(outer, &TaskTree::done, this, [&](DoneWith result) { results.append(result); });
    outer->start();
    // Waits until the outer tree is gone, or has stopped with as many results as the row expects.
    QTRY_VERIFY(!outerGuard || (!outer->isRunning() && results.size() == outerDone.size()));
    QCOMPARE(results, outerDone);
    // Frees the outer tree unless the delete row already did; deleting null does nothing.
    delete outerGuard.data();
}

QTEST_GUILESS_MAIN(tst_TaskTreeTask)

#include "tst_tasktreetask.moc"
