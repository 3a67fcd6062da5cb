#include "ownapplication.h"
#include "tasking/timeouttask.h"
#include "tasking/timers.h"

#include <QtCore/QFuture>
#include <QtCore/QPromise>
#include <QtCore/QTimer>
#include <QtTest/QTest>

#include <chrono>
#include <memory>

using namespace Tasking;
using namespace std::chrono_literals;

// Tests and tools run one application object after another on one thread; the thread's timeouts
// must keep firing under each.
class tst_TimeoutTaskApps : public QObject
{
    Q_OBJECT

private slots:
    void firesUnderALaterApplication_data();
    void firesUnderALaterApplication();
};

void tst_TimeoutTaskApps::firesUnderALaterApplication_data()
{
    QTest::addColumn<bool>("removedBeforeItsTime");
    QTest::newRow("earlier timeout removed") << true;
    QTest::newRow("earlier timeout still pending") << false;
}

void tst_TimeoutTaskApps::firesUnderALaterApplication()
{
    QFETCH(bool, removedBeforeItsTime);

    // Both leave the thread's timer armed for a deadline earlier than any later one.
    QObject context;
    bool earlierFired = false;
    {
        TestSupport::OwnApplication first;
        const int timerId = scheduleTimeout(10ms, &context, [&] { earlierFired = true; });
        if (removedBeforeItsTime)
            removeTimerId(timerId);
    }
    QVERIFY(!earlierFired);

    TestSupport::OwnApplication second;
    // A run that never ends is given up on, rather than hanging the test.
    QPromise<void> giveUp;
    giveUp.start();
    QTimer::singleShot(20s, QCoreApplication::instance(), [&giveUp] { giveUp.future().cancel(); });
    const DoneWith result =
        TaskTree::runAndWait(Group{timeoutTask(20ms, DoneResult::Success)}, giveUp.future());
    QCOMPARE(result, DoneWith::Success);
    QCOMPARE(earlierFired, !removedBeforeItsTime);
}

QTEST_APPLESS_MAIN(tst_TimeoutTaskApps)

#include "tst_timeouttask_apps.moc"
