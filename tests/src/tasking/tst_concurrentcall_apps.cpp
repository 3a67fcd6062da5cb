#include "ownapplication.h"
#include "tasking/concurrentcall.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QPromise>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <memory>

using namespace Tasking;
using namespace std::chrono_literals;

namespace {

// Runs until cancelled; gives up after a while so that a run nobody cancels still ends.
ExecutableItem callUntilCancelled(std::atomic<bool> *running, std::atomic<bool> *sawCancel)
{
    return CustomTask<ConcurrentCallTaskAdapter<void>>(
        [running, sawCancel](ConcurrentCall<void> &call) {
            call.bindCall([running, sawCancel](QPromise<void> &promise) {
                *running = true;
                const QDeadlineTimer giveUp(10s);
                while (!promise.isCanceled() && !giveUp.hasExpired())
                    QThread::msleep(5);
                *sawCancel = promise.isCanceled();
            });
        });
}

} // namespace

// The application object's destructor waits for the global thread pool.
class tst_ConcurrentCallApps : public QObject
{
    Q_OBJECT

private slots:
    void treeOutlivingTheApplication();
};

// A tree that outlives the application object would cancel its calls only when destroyed, after
// the application waited for them: they are cancelled as it goes, under each application object.
void tst_ConcurrentCallApps::treeOutlivingTheApplication()
{
    for (int round = 0; round < 2; ++round) {
        std::atomic<bool> running = false;
        std::atomic<bool> sawCancel = false;
        std::unique_ptr<TaskTree> tree;
        {
            TestSupport::OwnApplication app;
            tree = std::make_unique<TaskTree>(Group{callUntilCancelled(&running, &sawCancel)});
            tree->start();
            // A call the pool has not started yet is merely dropped, and says nothing.
            QTRY_VERIFY(running);
        }
        QVERIFY2(sawCancel, qPrintable(QStringLiteral("round %1").arg(round)));
        tree.reset();
    }
}

QTEST_APPLESS_MAIN(tst_ConcurrentCallApps)

#include "tst_concurrentcall_apps.moc"
