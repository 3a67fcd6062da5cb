// The lock that tells whether a launcher holds its data folder or scratch folder: held by the
// system for as long as its process lives, and by nothing that process starts.
#include "childprocess.h"
#include "locklessmount.h"
#include "process_lock_file.h"
#include "requiredtool.h"
#include "testfiles.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

#include <cerrno>

using Launcher::Internal::ProcessLockFile;
using TestSupport::LocklessMount;

namespace {

// A lock file as a launcher writes it.
QByteArray lockNaming(qint64 pid, const QString &host, const QByteArray &bootId)
{
    return QByteArray::number(pid) + "\nKORVLauncherApp\n" + host.toUtf8() + "\n\n" + bootId + '\n';
}

QByteArray lockOfThisSystem(qint64 pid)
{
    return lockNaming(pid, QSysInfo::machineHostName(), QSysInfo::bootUniqueId());
}

qint64 endedProcessId()
{
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    const qint64 pid = ended.processId();
    return ended.waitForFinished() ? pid : 0;
}

// Mounts a file system that cannot lock files at folder/share, or skips when the machine cannot.
#define MOUNT_LOCKLESS(share)                                                                      \
    do {                                                                                           \
        REQUIRE_TOOL(LocklessMount::isBuilt(), "libfuse3-dev, to build the FUSE file system "      \
                                               "without locks");                                   \
        if (!(share).mount())                                                                      \
            QSKIP(qPrintable((share).error()));                                                    \
    } while (false)

const QRegularExpression locklessWarning(
    QStringLiteral("^Cannot lock .*/modelData.json.lock: .*; its file system holds no locks, so "
                   "the process id it names tells whether it is in use$"));

} // namespace

class TestProcessLockFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_sleeper = ChildProcess::startSleeper(120, ChildProcess::OnTerminate::End);
        QVERIFY(m_sleeper);
    }

    void cleanupTestCase()
    {
        if (m_sleeper)
            ChildProcess::stop(*m_sleeper, 1000);
    }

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

    void withoutLocks_data()
    {
        QTest::addColumn<int>("lockError");
        // Empty: no file yet.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("held");
        const qint64 live = m_sleeper->processId();
        const qint64 ended = endedProcessId();
        QVERIFY(ended > 0);
        const qint64 self = QCoreApplication::applicationPid();
        QTest::newRow("no file yet") << ENOLCK << QByteArray() << false;
        QTest::newRow("no file yet, locks not supported") << EOPNOTSUPP << QByteArray() << false;
        QTest::newRow("names a live process") << ENOLCK << lockOfThisSystem(live) << true;
        QTest::newRow("names an ended process") << ENOLCK << lockOfThisSystem(ended) << false;
        // As a launcher in a process namespace leaves it: the next one there has its id.
        QTest::newRow("names this process, which does not hold it")
            << EOPNOTSUPP << lockOfThisSystem(self) << false;
        QTest::newRow("names a process of an earlier start of this system")
            << ENOLCK << lockNaming(live, QSysInfo::machineHostName(), "earlier-boot") << false;
        QTest::newRow("names a process of another host")
            << ENOLCK << lockNaming(ended, QStringLiteral("faraway-host"), "other-boot") << true;
        QTest::newRow("names no process (a power cut)") << ENOLCK << QByteArray("\n") << false;
    }

    // A file system that cannot lock files (some network shares) keeps nobody out for good: the
    // process the file names tells whether it is held, as far as this system can see it.
    void withoutLocks()
    {
        QFETCH(int, lockError);
        QFETCH(QByteArray, content);
        QFETCH(bool, held);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        LocklessMount share(folder.filePath(QStringLiteral("share")), lockError);
        MOUNT_LOCKLESS(share);
        const QString path = folder.filePath(QStringLiteral("share/modelData.json.lock"));
        if (!content.isEmpty())
            QVERIFY(TestSupport::writeFile(path, content));

        ProcessLockFile lock(path);
        if (!held)
            QTest::ignoreMessage(QtWarningMsg, locklessWarning);
        QCOMPARE(lock.tryLock(ProcessLockFile::Mode::CreateOrTakeOver),
                 held ? ProcessLockFile::Result::Held : ProcessLockFile::Result::Taken);
        QCOMPARE(lock.created(), content.isEmpty());
        if (held) {
            QCOMPARE(TestSupport::readFile(path), content);
            return;
        }
        QVERIFY(lock.writeOwner());
        QCOMPARE(TestSupport::readFile(path).split('\n').first(),
                 QByteArray::number(QCoreApplication::applicationPid()));
        lock.unlock();
        QVERIFY(!QFile::exists(path));
    }

    // Held where no lock can be taken: by the id the file names, also within this process, and
    // only until it is let go.
    void heldWithoutLocksUntilReleased()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        LocklessMount share(folder.filePath(QStringLiteral("share")), ENOLCK);
        MOUNT_LOCKLESS(share);
        const QString path = folder.filePath(QStringLiteral("share/modelData.json.lock"));
        ProcessLockFile launcher(path);
        QTest::ignoreMessage(QtWarningMsg, locklessWarning);
        QCOMPARE(launcher.tryLock(ProcessLockFile::Mode::CreateOrTakeOver),
                 ProcessLockFile::Result::Taken);
        QVERIFY(launcher.writeOwner());

        ProcessLockFile next(path);
        QCOMPARE(next.tryLock(ProcessLockFile::Mode::CreateOrTakeOver),
                 ProcessLockFile::Result::Held);
        QCOMPARE(next.owner().processId, QCoreApplication::applicationPid());
        // As the end of the launcher's process would.
        launcher.release();
        QTest::ignoreMessage(QtWarningMsg, locklessWarning);
        QCOMPARE(next.tryLock(ProcessLockFile::Mode::CreateOrTakeOver),
                 ProcessLockFile::Result::Taken);
        QVERIFY(!next.created());
    }

private:
    std::unique_ptr<QProcess> m_sleeper;
};

QTEST_GUILESS_MAIN(TestProcessLockFile)

#include "tst_processlockfile.moc"
