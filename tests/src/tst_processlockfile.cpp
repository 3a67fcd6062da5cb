// The lock that tells whether a launcher holds its data folder or scratch folder: held by the
// system for as long as its process lives, and by nothing that process starts.
#include "childprocess.h"
#include "process_lock_file.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using Launcher::Internal::ProcessLockFile;

class TestProcessLockFile : public QObject
{
    Q_OBJECT

private slots:
    // A program the launcher started may outlive it (killed, or crashed): were the lock handed
    // down to it, no launcher could start on the folder while that program runs.
    void notHeldByStartedPrograms()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("modelData.json.lock"));
        ProcessLockFile launcher(path);
        QCOMPARE(launcher.tryLock(ProcessLockFile::Mode::CreateOrTakeOver),
                 ProcessLockFile::Result::Taken);
        QVERIFY(launcher.writeOwner());
        const auto program = ChildProcess::startSleeper(60, ChildProcess::OnTerminate::End);
        QVERIFY(program);

        ProcessLockFile next(path);
        QCOMPARE(next.tryLock(ProcessLockFile::Mode::CreateOrTakeOver),
                 ProcessLockFile::Result::Held);
        QCOMPARE(next.owner().processId, QCoreApplication::applicationPid());
        // As the end of the launcher's process would.
        launcher.release();
        QCOMPARE(next.tryLock(ProcessLockFile::Mode::CreateOrTakeOver),
                 ProcessLockFile::Result::Taken);
        QVERIFY(!next.created());
        QCOMPARE(next.owner().processId, QCoreApplication::applicationPid());
        ChildProcess::stop(*program, 1000);
    }

    // Two launchers starting at once: the one that lost names the other, which writes its name
    // only once it holds the lock, rather than call the lock ownerless.
    void heldWhileItsHolderNamesItself()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("modelData.json.lock"));
        ProcessLockFile starting(path);
        QCOMPARE(starting.tryLock(ProcessLockFile::Mode::CreateNew),
                 ProcessLockFile::Result::Taken);
        std::unique_ptr<QThread> naming(QThread::create([&starting] {
            QThread::msleep(50);
            starting.writeOwner();
        }));
        naming->start();

        ProcessLockFile next(path);
        const ProcessLockFile::Result result =
            next.tryLock(ProcessLockFile::Mode::CreateOrTakeOver);
        naming->wait();
        QCOMPARE(result, ProcessLockFile::Result::Held);
        QCOMPARE(next.owner().processId, QCoreApplication::applicationPid());
    }
};

QTEST_GUILESS_MAIN(TestProcessLockFile)

#include "tst_processlockfile.moc"
