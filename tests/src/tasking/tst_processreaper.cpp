#include "childprocess.h"
#include "processreaper_p.h"
#include "tasking/processreaper.h"
#include "tst_processreaper_rows.h"

#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

using namespace Tasking;
using ChildProcess::OnTerminate;

namespace {

const char s_reapAtExitOption[] = "--reap-at-exit";

// Child mode: hands a child that ignores the terminate request to the reaper, prints its pid
// and leaves main at once, so only the application's destruction can stand between the child
// and the end of this program.
int reapAtExit(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::unique_ptr<QProcess> process = ChildProcess::startSleeper(30, OnTerminate::Ignore);
    if (!process)
        return 1;
    std::printf("%lld\n", process->processId());
    std::fflush(stdout);
    ProcessReaper::reap(process.release(), 300);
    return 0;
}

// Kills what a failing test left running, so no sleeper outlives the suite.
void killIfLeft(qint64 pid)
{
    if (!ChildProcess::isGone(pid))
        ::kill(pid_t(pid), SIGKILL);
}

} // namespace

class ProcessReaperTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void endedProcessIsDeleted_data();
    void endedProcessIsDeleted();
    void reapsRunningProcess_data();
    void reapsRunningProcess();
    void runningProcessReapedFromItsOwnSignal();
    void releaseWaitsForEveryReap();
    void waitOutlastsEarlyWakeUps();
    void foreignThreadIsRefused();
    void slowReapIsLogged();
    void applicationExitEndsReaps();
};

void ProcessReaperTest::init()
{
    // Only a reap slower than ten seconds is logged; warnings a test expects are ignored in it.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
}

void ProcessReaperTest::cleanup()
{
    ProcessReaper::releaseInstance();
}

void ProcessReaperTest::endedProcessIsDeleted_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("fromItsOwnSignal");
    const QString exits = QStringLiteral("/bin/true");
    const QString missing = QStringLiteral("/nonexistent/program");
    QTest::newRow("ended before the reap") << exits << false;
    QTest::newRow("from a receiver of its finished") << exits << true;
    QTest::newRow("from a receiver of its errorOccurred(FailedToStart)") << missing << true;
}

// Qt goes on reading a process once its signals return, so a reap from one of them must not
// free it under them (only valgrind sees Qt's reads).
void ProcessReaperTest::endedProcessIsDeleted()
{
    QFETCH(QString, program);
    QFETCH(bool, fromItsOwnSignal);
    auto process = new QProcess;
    const QPointer<QProcess> watched(process);
    bool ended = false;
    const auto onEnded = [&] {
        ended = true;
        if (fromItsOwnSignal)
            ProcessReaper::reap(process, 500);
    };
    connect(process, &QProcess::finished, this, onEnded);
    connect(process, &QProcess::errorOccurred, this, onEnded);
    process->start(program);
    QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
    if (!fromItsOwnSignal)
        ProcessReaper::reap(process, 500);
    QTRY_VERIFY(watched.isNull());
}

void ProcessReaperTest::reapsRunningProcess_data()
{
    addRunningChildRows();
}

void ProcessReaperTest::reapsRunningProcess()
{
    QFETCH(bool, ignoresTerminate);
    QFETCH(int, timeoutMs);
    // The reaper takes the process from its owner: the owner's destruction must not reach it.
    QObject owner;
    QProcess *process =
        ChildProcess::startSleeper(30, ignoresTerminate ? OnTerminate::Ignore : OnTerminate::End)
            .release();
    QVERIFY(process);
    process->setParent(&owner);
    const qint64 pid = process->processId();
    int finishedHeard = 0;
    connect(process, &QProcess::finished, this, [&] { ++finishedHeard; });
    const QPointer<QProcess> watched(process);

    QElapsedTimer sinceReap;
    sinceReap.start();
    ProcessReaper::reap(process, timeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(ChildProcess::isGone(pid), 20000);
    const qint64 goneAfterMs = sinceReap.elapsed();
    ProcessReaper::releaseInstance();

    QVERIFY(watched.isNull());
    QCOMPARE(finishedHeard, 0);
    if (ignoresTerminate)
        QCOMPARE_GE(goneAfterMs, timeoutMs);
    else
        QCOMPARE_LT(goneAfterMs, timeoutMs);
}

// Qt goes on using the process once its stateChanged() returns (it emits started() next), however
// long its receiver takes after the reap; only valgrind sees Qt's reads of a freed process.
void ProcessReaperTest::runningProcessReapedFromItsOwnSignal()
{
    auto process = new QProcess;
    process->setProgram(QStringLiteral("/bin/sh"));
    process->setArguments({QStringLiteral("-c"), QStringLiteral("exec sleep 30")});
    const QPointer<QProcess> watched(process);
    qint64 pid = 0;
    std::optional<bool> deletedInsideItsSignal;
    connect(process, &QProcess::stateChanged, this, [&](QProcess::ProcessState state) {
        if (state != QProcess::Running)
            return;
        pid = process->processId();
        ProcessReaper::reap(process, 500);
        // Time enough for the reaper thread to end the child and dispose of it.
        QElapsedTimer sinceReap;
        sinceReap.start();
        while (!ChildProcess::isGone(pid) && sinceReap.elapsed() < 10000)
            QThread::msleep(1);
        QThread::msleep(100);
        deletedInsideItsSignal = watched.isNull();
    });
    process->start();
    QTRY_VERIFY_WITH_TIMEOUT(deletedInsideItsSignal, 10000);
    QVERIFY(ChildProcess::isGone(pid));
    QVERIFY(!*deletedInsideItsSignal);
    QTRY_VERIFY(watched.isNull());
}

// Releasing the reaper right after handing processes over waits until each one has ended and
// been deleted; here through the reaping deleter of owning pointers.
void ProcessReaperTest::releaseWaitsForEveryReap()
{
    std::vector<std::unique_ptr<QProcess, ReapingDeleter>> processes;
    QList<QPointer<QProcess>> watched;
    QList<qint64> pids;
    for (int i = 0; i < 6; ++i) {
        QProcess *process =
            ChildProcess::startSleeper(30, i % 2 ? OnTerminate::Ignore : OnTerminate::End)
                .release();
        QVERIFY(process);
        processes.emplace_back(process);
        watched.append(process);
        pids.append(process->processId());
    }
    processes.clear();
    ProcessReaper::releaseInstance();

    for (int i = 0; i < pids.size(); ++i) {
        QVERIFY(watched.at(i).isNull());
        QVERIFY(ChildProcess::isGone(pids.at(i)));
    }
}

// A wake-up of the waiting thread while reaps are still at work must not end the wait.
void ProcessReaperTest::waitOutlastsEarlyWakeUps()
{
    QThread reaperThread;
    auto reaper = new ProcessReaperPrivate;
    reaper->moveToThread(&reaperThread);
    connect(&reaperThread, &QThread::finished, reaper, &QObject::deleteLater);
    reaperThread.start();

    QProcess *process = ChildProcess::startSleeper(30, OnTerminate::Ignore).release();
    QVERIFY(process);
    const qint64 pid = process->processId();
    process->moveToThread(&reaperThread);
    reaper->scheduleReap({process, 300, nullptr});

    std::atomic_bool waiting = true;
    std::thread waker([&] {
        while (waiting) {
            reaper->m_activeEmpty.wakeAll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    reaper->waitForFinished();
    waiting = false;
    waker.join();
    const bool gone = ChildProcess::isGone(pid);
    reaperThread.quit();
    reaperThread.wait();
    killIfLeft(pid);
    QVERIFY(gone);
}

void ProcessReaperTest::foreignThreadIsRefused()
{
    const std::unique_ptr<QProcess> process = ChildProcess::startSleeper(30, OnTerminate::End);
    QVERIFY(process);
    QSignalSpy finished(process.get(), &QProcess::finished);
    QTest::ignoreMessage(QtWarningMsg, "Can't reap process from non-process's thread.");
    const std::unique_ptr<QThread> foreign(
        QThread::create([&] { ProcessReaper::reap(process.get(), 100); }));
    foreign->start();
    foreign->wait();

    // Untouched: still running, still on this thread, still connected.
    QCOMPARE(process->state(), QProcess::Running);
    QCOMPARE(process->thread(), QThread::currentThread());
    process->terminate();
    QVERIFY(finished.wait(10000));
}

void ProcessReaperTest::slowReapIsLogged()
{
    std::unique_ptr<QProcess> process = ChildProcess::startSleeper(30, OnTerminate::Ignore);
    QVERIFY(process);
    const QString commandLine = process->program() + ' ' + process->arguments().join(' ');
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Finished parallel reaping of \"%1\" "
                                                           "in 10\\.\\d+ seconds\\.$")
                                                .arg(QRegularExpression::escape(commandLine))));
    ProcessReaper::reap(process.release(), 10100);
    ProcessReaper::releaseInstance();
}

void ProcessReaperTest::applicationExitEndsReaps()
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QLatin1String(s_reapAtExitOption)});
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitCode(), 0);
    const qint64 pid = child.readAllStandardOutput().trimmed().toLongLong();
    QVERIFY(pid > 0);
    const bool gone = ChildProcess::isGone(pid);
    killIfLeft(pid);
    QVERIFY(gone);
}

int main(int argc, char *argv[])
{
    if (argc == 2 && qstrcmp(argv[1], s_reapAtExitOption) == 0)
        return reapAtExit(argc, argv);
    QCoreApplication app(argc, argv);
    ProcessReaperTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_processreaper.moc"
