/*
 * Tests Barrier by replaying scripted operations from a data table and checking the done signals,
 * the running state and the final result. Refused operations are expected as soft assertions. It
 * also checks that a copied SharedBarrier shares one barrier that is already running. Finally, it
 * checks that a barrier finished from a sibling's done handler inside a running task tree is
 * handled only after that handler returns.
 */
#include "tst_tasktree_support.h"

#include "tasking/barrier.h"
#include "tasking/sharedbarrier.h"

#include <QtCore/QPointer>

using namespace Tasking;

namespace {

// Turns an optional DoneResult into text so table rows can state results as strings: an empty
// optional gives "none", and any value other than Success gives "Error".
QString resultName(std::optional<DoneResult> result)
{
    if (!result)
        return QStringLiteral("none");
    return *result == DoneResult::Success ? QStringLiteral("Success") : QStringLiteral("Error");
}

// Applies "start", "advance", "limit N", "stop Success" or "stop Error" to the barrier.
void apply(Barrier &barrier, const QString &operation)
{
    // Words are split on single spaces; "limit" and "stop" read the second word, so those
    // operations need it, as in "limit 3" or "stop Error".
    const QStringList words = operation.split(u' ');
    if (words.at(0) == QLatin1String("start"))
        barrier.start();
    else if (words.at(0) == QLatin1String("advance"))
        barrier.advance();
    else if (words.at(0) == QLatin1String("limit"))
        barrier.setLimit(words.at(1).toInt());
    else if (words.at(0) == QLatin1String("stop"))
        barrier.stopWithResult(words.at(1) == QLatin1String("Success") ? DoneResult::Success
                                                                       : DoneResult::Error);
    else
        QFAIL(qPrintable("Unknown operation " + operation));
}

} // namespace

class tst_Barrier : public TaskingTestCase
{
    Q_OBJECT

private slots:
    void states_data();
    void states();
    void sharedBarrierRunsFromTheStart();
    void advancedFromSiblingDoneHandler();
};

// The columns are the operations replayed in order, the soft assertion conditions expected from
// refused operations, the done results in emission order, and the running state and final result
// left at the end.
void tst_Barrier::states_data()
{
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QStringList>("softAsserts");
    QTest::addColumn<QStringList>("doneSignals");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("result");

    // The condition reported when a stop is refused: the barrier must be running, or must already
    // hold the very result being stopped with.
    const QString stopAssert = QStringLiteral("isRunning() || (m_result && *m_result == result)");
    const QStringList none;
    QTest::newRow("new") << none << none << none << false << "none";
    QTest::newRow("default limit is one")
        << QStringList{"start", "advance"} << none << QStringList{"Success"} << false << "Success";
    QTest::newRow("limit 3, two advances")
        << QStringList{"limit 3", "start", "advance", "advance"} << none << none << true << "none";
    // Worked case: limit 3 needs three advances, so the third emits done with Success. The fourth
    // comes after the stop; it emits nothing and asserts nothing, because m_result is set and
    // "isRunning() || m_result" holds.
    QTest::newRow("limit 3, third advance finishes, fourth does nothing")
        << QStringList{"limit 3", "start", "advance", "advance", "advance", "advance"} << none
        << QStringList{"Success"} << false << "Success";
    QTest::newRow("stopped with error") << QStringList{"start", "stop Error", "advance"} << none
                                        << QStringList{"Error"} << false << "Error";
    // A repeated stop with the held result passes stopAssert, so it is silent and emits no second
    // done.
    QTest::newRow("stopped again with the same result")
        << QStringList{"start", "stop Error", "stop Error"} << none << QStringList{"Error"} << false
        << "Error";
    // Stop Success after Error fails the "*m_result == result" part, so a soft assertion fires and
    // the result stays Error.
    QTest::newRow("stopped again with another result")
        << QStringList{"start", "stop Error", "stop Success"} << QStringList{stopAssert}
        << QStringList{"Error"} << false << "Error";
    QTest::newRow("advance before start")
        << QStringList{"advance"} << QStringList{"isRunning() || m_result"} << none << false
        << "none";
    QTest::newRow("stop before start")
        << QStringList{"stop Success"} << QStringList{stopAssert} << none << false << "none";
    // Both limits fail "value > 0" and are dropped, so the default limit of one stays and a single
    // advance finishes the barrier.
    QTest::newRow("limit 0 and -1 refused")
        << QStringList{"limit 0", "limit -1", "start", "advance"}
        << QStringList{"value > 0", "value > 0"} << QStringList{"Success"} << false << "Success";
    QTest::newRow("limit while running refused")
        << QStringList{"start", "limit 2", "advance"} << QStringList{"!isRunning()"}
        << QStringList{"Success"} << false << "Success";
    QTest::newRow("start while running refused")
        << QStringList{"start", "start"} << QStringList{"!isRunning()"} << none << true << "none";
    // The second start drops the Success from the first run but keeps limit 2, so one more advance
    // leaves it running with no result.
    QTest::newRow("restart clears the result and keeps the limit")
        << QStringList{"limit 2", "start", "advance", "advance", "start", "advance"} << none
        << QStringList{"Success"} << true << "none";
}

void tst_Barrier::states()
{
    QFETCH(QStringList, operations);
    QFETCH(QStringList, softAsserts);
    QFETCH(QStringList, doneSignals);
    QFETCH(bool, running);
    QFETCH(QString, result);

    // The expected soft assertions are registered before any operation runs, since the refusal is
    // reported inside the call.
    for (const QString &condition : std::as_const(softAsserts))
        expectSoftAssert(condition, QStringLiteral("barrier"));
    Barrier barrier;
    QStringList emitted;
    // Collects each done emission in order, so a second emission would show up as an extra entry
    // against doneSignals.
    connect(&barrier, &Barrier::done, this,
            [&emitted](DoneResult doneResult) { emitted.append(resultName(doneResult)); });
    for (const QString &operation : std::as_const(operations))
        apply(barrier, operation);
    QCOMPARE(emitted, doneSignals);
    QCOMPARE(barrier.isRunning(), running);
    QCOMPARE(resultName(barrier.finalResult()), result);
}

void tst_Barrier::sharedBarrierRunsFromTheStart()
{
    // A SharedBarrier is expected to be running from construction with no start() call, and a copy
    // holds the same Barrier pointer.
    const SharedBarrier<1> shared;
    const SharedBarrier<1> copy = shared;
    QCOMPARE(copy.barrier(), shared.barrier());
    QVERIFY(shared.barrier()->isRunning());
    QSignalSpy doneSpy(shared.barrier(), &Barrier::done);
    shared.barrier()->advance();
    QCOMPARE(doneSpy.size(), 1);
    QCOMPARE(doneSpy.first().first().value<DoneResult>(), DoneResult::Success);

    // With limit 2 a single advance must leave the barrier running.
    const SharedBarrier<2> twoAdvances;
    twoAdvances.barrier()->advance();
    QVERIFY(twoAdvances.barrier()->isRunning());
}

// The barrier finishes inside a sibling's done handler. Handled there, the group's stop would
// cancel and free that very sibling under its running handler; it is handled afterwards.
void tst_Barrier::advancedFromSiblingDoneHandler()
{
    EventLog log;
    QPointer<Barrier> barrier;
    // QPointer turns null if the barrier task's Barrier is deleted, so the stored address cannot
    // dangle.
    const auto onBarrierSetup = [&barrier](Barrier &taskBarrier) { barrier = &taskBarrier; };
    const auto onBarrierDone = [&log](DoneWith doneWith) {
        log.add("barrier:" + doneWithName(doneWith));
    };
    const auto onTaskDone = [&] {
        log.add("task done");
        // The log order "task done returns" before "barrier:Cancel" proves the barrier's finish is
        // not acted on inside this call.
        barrier->advance();
        log.add("task done returns");
    };
    // noLimitItem runs both children at once, and stopOnSuccessOrErrorItem stops the group on the
    // first child that ends. Here the test task ends first, so the barrier task is expected to
    // report Cancel.
    TaskTree tree(Group{noLimitItem, stopOnSuccessOrErrorItem,
                        BarrierTask(onBarrierSetup, onBarrierDone), TestTask({}, onTaskDone)});
    QCOMPARE(runTree(tree), DoneWith::Success);
    QCOMPARE(log.events(), (QStringList{"task done", "task done returns", "barrier:Cancel"}));
    // Both tasks count toward progress, the cancelled barrier included.
    QCOMPARE(tree.progressValue(), 2);
}

QTEST_GUILESS_MAIN(tst_Barrier)

#include "tst_barrier.moc"
