// Leftover scratch folders: only this program's, only once their process has gone, and
// never through a link.
#include "scratch_folder.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using Launcher::Internal::ScratchFolder;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// A lock as a process of this program leaves it beside its folder.
QByteArray lockNaming(qint64 pid)
{
    return QStringLiteral("%1\n%2\n%3\n")
        .arg(pid)
        .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
             QSysInfo::machineHostName())
        .toUtf8();
}

QByteArray lockOfAnEndedProcess()
{
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    const qint64 pid = ended.processId();
    if (!ended.waitForFinished())
        return {};
    return lockNaming(pid);
}

} // namespace

class TestScratchFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY(TestSupport::isolateUserFolders(m_root.path()));
    }

    void leftovers_data()
    {
        QTest::addColumn<QByteArray>("lock");
        QTest::addColumn<bool>("viaLink");
        QTest::addColumn<bool>("removed");
        const QByteArray ended = lockOfAnEndedProcess();
        QVERIFY(!ended.isEmpty());
        QTest::newRow("its process has gone") << ended << false << true;
        // As process 1 of a process namespace leaves it: the next launcher there has that id.
        QTest::newRow("its process id is taken again")
            << lockNaming(QCoreApplication::applicationPid()) << false << true;
        QTest::newRow("a link in its place") << ended << true << false;
        QTest::newRow("no lock") << QByteArray() << false << false;
        // Proves nothing about its owner, unlike the data folder's lock.
        QTest::newRow("a lock that cannot be read") << QByteArray("garbled") << false << false;
    }

    void leftovers()
    {
        QFETCH(QByteArray, lock);
        QFETCH(bool, viaLink);
        QFETCH(bool, removed);
        const QString folder = m_root.filePath(
            QStringLiteral("tmp/%1-Ab12cD").arg(QCoreApplication::applicationName()));
        const QString content = viaLink ? m_root.filePath(QStringLiteral("elsewhere/file"))
                                        : folder + QStringLiteral("/.part-1");
        QVERIFY(writeFile(content, "partial"));
        if (viaLink)
            QVERIFY(QFile::link(QFileInfo(content).path(), folder));
        if (!lock.isEmpty())
            QVERIFY(writeFile(folder + QStringLiteral(".lock"), lock));
        ScratchFolder live;
        QVERIFY(live.isValid());

        ScratchFolder::removeLeftovers();

        QCOMPARE(QFileInfo::exists(folder), !removed);
        QCOMPARE(readFile(content), removed ? QByteArray("<missing>") : QByteArray("partial"));
        QVERIFY(QFileInfo::exists(live.path()));
        const QString livePath = live.path();
        live.remove();
        QVERIFY(!QFileInfo::exists(livePath));
        QVERIFY(!QFileInfo::exists(livePath + QStringLiteral(".lock")));
    }

    // A process killed between removing its folder and its lock left the lock alone.
    void lockWithoutItsFolderGoes()
    {
        const QString lock = m_root.filePath(
            QStringLiteral("tmp/%1-Ab12cD.lock").arg(QCoreApplication::applicationName()));
        QVERIFY(writeFile(lock, lockOfAnEndedProcess()));

        ScratchFolder::removeLeftovers();

        QVERIFY(!QFileInfo::exists(lock));
    }

    // Each row starts from empty folders; only paths below the test's own folder are named.
    void cleanup()
    {
        QVERIFY(m_root.isValid());
        for (const char *name : {"tmp", "elsewhere"}) {
            const QString folder = m_root.filePath(QString::fromLatin1(name));
            QFile::remove(folder
                          + QStringLiteral("/%1-Ab12cD").arg(QCoreApplication::applicationName()));
            QVERIFY(QDir(folder).removeRecursively());
            QVERIFY(QDir().mkpath(folder));
        }
    }

private:
    QTemporaryDir m_root;
};

QTEST_GUILESS_MAIN(TestScratchFolder)

#include "tst_scratchfolder.moc"
