#include "tst_tasktree_support.h"

#include "tasking/tasktreetask.h"

using namespace Tasking;

class tst_TaskTreeTask : public TaskingTestCase
{
    Q_OBJECT

private slots:
    void resultPassesUp_data();
    void resultPassesUp();
    void outerCancelReachesOnlyTheNestedTask();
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
    tree.start();
    QCOMPARE(log.events(), QStringList{"inner:start"});
    tree.cancel();
    QCOMPARE(doneSpy.first().first().value<DoneWith>(), DoneWith::Cancel);
    QCOMPARE(log.events(), (QStringList{"inner:start", "nested:Cancel"}));
}

QTEST_GUILESS_MAIN(tst_TaskTreeTask)

#include "tst_tasktreetask.moc"
