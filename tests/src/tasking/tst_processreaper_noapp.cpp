#include "childprocess.h"
#include "tasking/processreaper.h"
#include "tst_processreaper_rows.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QtTest>

using namespace Tasking;
using ChildProcess::OnTerminate;

// Without an application object there is no event loop to reap on and no exit to wait at, so
// the caller itself ends the process before reap returns.
class ProcessReaperWithoutAppTest : public QObject
{
    Q_OBJECT

private slots:
    void reapsOnCallingThread_data();
    void reapsOnCallingThread();
};

void ProcessReaperWithoutAppTest::reapsOnCallingThread_data()
{
    addRunningChildRows();
}

void ProcessReaperWithoutAppTest::reapsOnCallingThread()
{
    QFETCH(bool, ignoresTerminate);
    QFETCH(int, timeoutMs);
    QVERIFY(!QCoreApplication::instance());
    QProcess *process =
        ChildProcess::startSleeper(30, ignoresTerminate ? OnTerminate::Ignore : OnTerminate::End)
            .release();
    QVERIFY(process);
    const qint64 pid = process->processId();
    const QPointer<QProcess> watched(process);

    QElapsedTimer reapTime;
    reapTime.start();
    ProcessReaper::reap(process, timeoutMs);
    const qint64 reapMs = reapTime.elapsed();

    QVERIFY(watched.isNull());
    QVERIFY(ChildProcess::isGone(pid));
    if (ignoresTerminate)
        QCOMPARE_GE(reapMs, timeoutMs);
    else
        QCOMPARE_LT(reapMs, timeoutMs);
}

QTEST_APPLESS_MAIN(ProcessReaperWithoutAppTest)

#include "tst_processreaper_noapp.moc"
