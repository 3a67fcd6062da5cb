#include "tst_tasktree_support.h"

#include "tasking/timeouttask.h"
#include "tasking/timers.h"

#include <QtCore/QEventLoop>
#include <QtCore/QFuture>
#include <QtCore/QPromise>
#include <QtCore/QThread>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>

using namespace Tasking;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Schedules timeouts and keeps what can be known of each deadline: it lies between the instants
// just before and just after the registration, plus the duration. The expected order comes from
// these bounds, so a thread descheduled between two registrations fails nothing.
class DeadlineLog
{
public:
    // Answers the timer id; the timeout's index is the number scheduled before it. `then` runs
    // after the firing is recorded.
    int schedule(std::chrono::milliseconds duration, QObject *context,
                 const std::function<void()> &then = {})
    {
        const int index = int(m_timeouts.size());
        m_timeouts.append({duration, Clock::now(), {}, {}});
        const int timerId = scheduleTimeout(duration, context, [this, index, then] {
            m_timeouts[index].firedAt = Clock::now();
            m_fired.append(index);
            if (then)
                then();
        });
        m_timeouts[index].afterRegistration = Clock::now();
        return timerId;
    }

    const QList<int> &fired() const { return m_fired; }
    bool waitForCount(int count)
    {
        return QTest::qWaitFor([&] { return m_fired.size() >= count; }, 10000);
    }

    // Empty when no timeout fired before its deadline and every two fired in an order their
    // deadlines allow: by deadline, equal ones in registration order.
    QString orderFault() const
    {
        for (int i = 0; i < m_fired.size(); ++i) {
            const Timeout &timeout = m_timeouts.at(m_fired.at(i));
            if (timeout.firedAt < timeout.earliestDeadline())
                return QStringLiteral("timeout %1 fired early").arg(m_fired.at(i));
            for (int j = i + 1; j < m_fired.size(); ++j) {
                const Timeout &later = m_timeouts.at(m_fired.at(j));
                const bool registeredFirst = m_fired.at(i) < m_fired.at(j);
                if (registeredFirst ? timeout.earliestDeadline() > later.latestDeadline()
                                    : timeout.earliestDeadline() >= later.latestDeadline()) {
                    return QStringLiteral("timeout %1 fired before %2")
                        .arg(m_fired.at(i))
                        .arg(m_fired.at(j));
                }
            }
        }
        return {};
    }

private:
    struct Timeout
    {
        std::chrono::milliseconds duration;
        Clock::time_point beforeRegistration;
        Clock::time_point afterRegistration;
        Clock::time_point firedAt;

        Clock::time_point earliestDeadline() const { return beforeRegistration + duration; }
        Clock::time_point latestDeadline() const { return afterRegistration + duration; }
    };

    QList<Timeout> m_timeouts;
    QList<int> m_fired;
};

} // namespace

class tst_TimeoutTask : public TaskingTestCase
{
    Q_OBJECT

private slots:
    void timerIdsPerThread();
    void deadlineOrder_data();
    void deadlineOrder();
    void firesOnNextLoopTurnAtTheEarliest_data();
    void firesOnNextLoopTurnAtTheEarliest();
    void hugeDurationsDoNotFireEarly_data();
    void hugeDurationsDoNotFireEarly();
    void destroyedContextIsSkipped();
    void callbacksScheduleAndRemove();
    void removedEarliestLeadsOnToTheNext();
    void removalOfUnknownIdWarns();
    void taskResults_data();
    void taskResults();
    void durationStartsAtZero();
    void cancelWhileWaiting();
    void nestedLoopInAHandler_data();
    void nestedLoopInAHandler();
    void treeOfAnEndedThreadDeletedHere();
    void pendingInAStaticTreeAtExit();
};

void tst_TimeoutTask::timerIdsPerThread()
{
    QObject context;
    const int first = scheduleTimeout(1h, &context, [] {});
    const int second = scheduleTimeout(1h, &context, [] {});
    QCOMPARE(second, first + 1);
    removeTimerId(first);
    removeTimerId(second);
    QCOMPARE(scheduleTimeout(1h, &context, [] {}), second + 1); // never reused

    QList<int> threadIds;
    std::unique_ptr<QThread> thread(QThread::create([&threadIds] {
        QObject threadContext;
        for (int i = 0; i < 2; ++i)
            threadIds.append(scheduleTimeout(1h, &threadContext, [] {}));
        for (int timerId : std::as_const(threadIds))
            removeTimerId(timerId);
    }));
    thread->start();
    QVERIFY(thread->wait(10000));
    QCOMPARE(threadIds, (QList<int>{1, 2}));
    removeTimerId(second + 1);
}

void tst_TimeoutTask::deadlineOrder_data()
{
    QTest::addColumn<QList<int>>("durationsMs");

    QTest::newRow("equal durations fire in registration order") << QList<int>{30, 30, 30, 30};
    QTest::newRow("shorter first") << QList<int>{100, 50};
    QTest::newRow("mixed") << QList<int>{80, 0, 40, 80, 10};
    // From two seconds on Qt would pick coarse timers, which fire up to 5% early.
    QList<int> longDurations;
    for (int i = 0; i < 400; ++i)
        longDurations.append(1900 + (i * 7919) % 201);
    QTest::newRow("long, never early") << longDurations;
}

void tst_TimeoutTask::deadlineOrder()
{
    QFETCH(QList<int>, durationsMs);

    QObject context;
    DeadlineLog log;
    for (int durationMs : std::as_const(durationsMs))
        log.schedule(std::chrono::milliseconds(durationMs), &context);
    QVERIFY(log.waitForCount(durationsMs.size()));
    const QString fault = log.orderFault();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void tst_TimeoutTask::firesOnNextLoopTurnAtTheEarliest_data()
{
    QTest::addColumn<std::chrono::milliseconds>("duration");
    QTest::newRow("zero") << 0ms;
    // Qt refuses negative intervals: passed on, the timeout would never fire.
    QTest::newRow("negative") << std::chrono::milliseconds(-5000);
}

void tst_TimeoutTask::firesOnNextLoopTurnAtTheEarliest()
{
    QFETCH(std::chrono::milliseconds, duration);

    QObject context;
    bool fired = false;
    scheduleTimeout(duration, &context, [&fired] { fired = true; });
    QVERIFY(!fired);
    QCoreApplication::processEvents();
    QVERIFY(fired);

    TaskTree tree(Group{timeoutTask(duration, DoneResult::Success)});
    QSignalSpy doneSpy(&tree, &TaskTree::done);
    tree.start();
    QVERIFY(tree.isRunning());
    QVERIFY(doneSpy.wait(10000));
}

void tst_TimeoutTask::hugeDurationsDoNotFireEarly_data()
{
    QTest::addColumn<std::chrono::milliseconds>("duration");
    QTest::newRow("just beyond int") << std::chrono::milliseconds(qint64(INT_MAX) + 1);
    QTest::newRow("truncates to 10 ms") << std::chrono::milliseconds((qint64(1) << 32) + 10);
    QTest::newRow("maximum") << std::chrono::milliseconds::max();
}

void tst_TimeoutTask::hugeDurationsDoNotFireEarly()
{
    QFETCH(std::chrono::milliseconds, duration);

    QObject context;
    DeadlineLog log;
    const int hugeId = log.schedule(duration, &context);
    log.schedule(50ms, &context);
    QVERIFY(log.waitForCount(1));
    QCOMPARE(log.fired(), QList<int>{1});
    removeTimerId(hugeId); // still pending
}

void tst_TimeoutTask::destroyedContextIsSkipped()
{
    DeadlineLog log;
    QObject context;
    {
        QObject shortLived;
        log.schedule(0ms, &shortLived);
        log.schedule(10ms, &shortLived);
    }
    log.schedule(20ms, &context);
    QVERIFY(log.waitForCount(1));
    QCOMPARE(log.fired(), QList<int>{2});
}

void tst_TimeoutTask::callbacksScheduleAndRemove()
{
    QObject context;
    DeadlineLog log;
    int removedId = 0;
    // 0 removes 1 and schedules 3, which fires before or after 2 as their deadlines fall.
    log.schedule(10ms, &context, [&] {
        removeTimerId(removedId);
        log.schedule(0ms, &context);
    });
    removedId = log.schedule(20ms, &context);
    log.schedule(40ms, &context);
    // 1 is due before 2, so with 2 fired it would have fired too.
    QVERIFY(log.waitForCount(3));
    QVERIFY(!log.fired().contains(1));
    const QString fault = log.orderFault();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// The thread's timer, armed for a timeout that is then removed, fires for nothing and arms again
// for the next one.
void tst_TimeoutTask::removedEarliestLeadsOnToTheNext()
{
    QObject context;
    DeadlineLog log;
    removeTimerId(log.schedule(10ms, &context));
    log.schedule(30ms, &context);
    QVERIFY(log.waitForCount(1));
    QCOMPARE(log.fired(), QList<int>{1});
    const QString fault = log.orderFault(); // not early
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void tst_TimeoutTask::removalOfUnknownIdWarns()
{
    QObject context;
    const int timerId = scheduleTimeout(1h, &context, [] {});
    removeTimerId(timerId);
    for (int unknownId : {timerId, timerId + 1000}) {
        expectSoftAssert("it != s_threadTimerData.m_timerIdToTimerData.cend()", "timers");
        expectWarning("Removing active timerId failed.");
        removeTimerId(unknownId);
    }
}

void tst_TimeoutTask::taskResults_data()
{
    QTest::addColumn<DoneResult>("result");
    QTest::addColumn<DoneWith>("expected");
    QTest::newRow("success") << DoneResult::Success << DoneWith::Success;
    QTest::newRow("error") << DoneResult::Error << DoneWith::Error;
}

void tst_TimeoutTask::taskResults()
{
    QFETCH(DoneResult, result);
    QFETCH(DoneWith, expected);

    TaskTree tree(Group{timeoutTask(30ms, result)});
    const Clock::time_point start = Clock::now();
    QCOMPARE(runTree(tree), expected);
    QVERIFY(Clock::now() - start >= 30ms);
}

void tst_TimeoutTask::durationStartsAtZero()
{
    std::optional<std::chrono::milliseconds> initial;
    TaskTree tree(Group{
        TimeoutTask([&initial](std::chrono::milliseconds &duration) { initial = duration; })});
    QCOMPARE(runTree(tree), DoneWith::Success);
    QCOMPARE(initial, std::optional(0ms));
}

void tst_TimeoutTask::cancelWhileWaiting()
{
    // Ids follow one another, so the task's timeout is the next one.
    QObject context;
    const int taskTimerId = scheduleTimeout(1h, &context, [] {}) + 1;
    removeTimerId(taskTimerId - 1);

    EventLog log;
    TaskTree tree(Group{
        TimeoutTask([](std::chrono::milliseconds &duration) { duration = 1h; },
                    [&log](DoneWith doneWith) { log.add("timeout:" + doneWithName(doneWith)); })});
    QSignalSpy doneSpy(&tree, &TaskTree::done);
    tree.start();
    QCoreApplication::processEvents();
    tree.cancel(); // the adapter goes at once and removes its timeout without a warning
    QCOMPARE(doneSpy.size(), 1);
    QCOMPARE(doneSpy.first().first().value<DoneWith>(), DoneWith::Cancel);
    QCOMPARE(log.events(), QStringList{"timeout:Cancel"});

    // Its registration went with it.
    expectSoftAssert("it != s_threadTimerData.m_timerIdToTimerData.cend()", "timers");
    expectWarning("Removing active timerId failed.");
    removeTimerId(taskTimerId);
}

void tst_TimeoutTask::nestedLoopInAHandler_data()
{
    QTest::addColumn<std::chrono::milliseconds>("handlerTimeout");
    QTest::addColumn<std::chrono::milliseconds>("otherTimeout");
    QTest::addColumn<bool>("blockingRun"); // the handler waits in a runAndWait(), else a QEventLoop

    // Scheduled one after the other, so with 0 ms both are due when the first fires.
    QTest::newRow("other due later, QEventLoop") << 10ms << 60ms << false;
    QTest::newRow("other due in the same pass, QEventLoop") << 0ms << 0ms << false;
    QTest::newRow("other due later, runAndWait") << 10ms << 60ms << true;
    QTest::newRow("other due in the same pass, runAndWait") << 0ms << 0ms << true;
}

// A handler that waits in a nested loop for another tree's timeout: that timeout fires inside
// the loop, as a QTimer does.
void tst_TimeoutTask::nestedLoopInAHandler()
{
    QFETCH(std::chrono::milliseconds, handlerTimeout);
    QFETCH(std::chrono::milliseconds, otherTimeout);
    QFETCH(bool, blockingRun);

    TaskTree other(Group{timeoutTask(otherTimeout, DoneResult::Success)});
    bool waiting = false;
    bool otherDoneWhileWaiting = false;
    connect(&other, &TaskTree::done, this, [&] { otherDoneWhileWaiting = waiting; });
    const auto waitForOther = [&] {
        waiting = true;
        QEventLoop loop;
        QTimer::singleShot(10s, &loop, &QEventLoop::quit); // a stalled wait ends all the same
        if (blockingRun) {
            QPromise<void> giveUp;
            giveUp.start();
            QTimer::singleShot(10s, &loop, [&giveUp] { giveUp.future().cancel(); });
            TaskTree::runAndWait(Group{alwaysSuccessItem}.withAccept(&other, &TaskTree::done),
                                 giveUp.future());
        } else {
            connect(&other, &TaskTree::done, &loop, &QEventLoop::quit);
            loop.exec();
        }
        waiting = false;
    };
    TaskTree handlerTree(Group{TimeoutTask(
        [handlerTimeout](std::chrono::milliseconds &duration) { duration = handlerTimeout; },
        waitForOther)});
    QSignalSpy handlerDone(&handlerTree, &TaskTree::done);
    handlerTree.start();
    other.start();
    QVERIFY(handlerDone.wait(20000));
    QVERIFY(otherDoneWhileWaiting);
}

// Timer ids repeat from thread to thread: the worker's task holds the id of a timeout of this
// thread, which must stay.
void tst_TimeoutTask::treeOfAnEndedThreadDeletedHere()
{
    QObject context;
    bool fired = false;
    const int timerId = scheduleTimeout(100ms, &context, [&fired] { fired = true; });
    std::unique_ptr<TaskTree> workerTree;
    std::unique_ptr<QThread> worker(QThread::create([&workerTree, timerId] {
        QObject workerContext;
        for (int workerId = 0; workerId < timerId - 1;)
            workerId = scheduleTimeout(1h, &workerContext, [] {});
        workerTree = std::make_unique<TaskTree>(Group{timeoutTask(1h, DoneResult::Success)});
        workerTree->start();
    }));
    worker->start();
    QVERIFY(worker->wait(10000));
    workerTree.reset();
    QTRY_VERIFY_WITH_TIMEOUT(fired, 10000);
}

// Destroyed at exit, after this thread's registry of timeouts: the removal of its task's timeout
// must not read that registry. A fault shows as a sanitizer or memcheck report once every test
// has passed.
void tst_TimeoutTask::pendingInAStaticTreeAtExit()
{
    static TaskTree tree(Group{timeoutTask(1h, DoneResult::Success)});
    tree.start();
    QVERIFY(tree.isRunning());
}

QTEST_GUILESS_MAIN(tst_TimeoutTask)

#include "tst_timeouttask.moc"
