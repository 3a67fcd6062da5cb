// The launcher program as a user meets it: started on a private X display with
// its own per-user folders, against the demo repository on a private nginx or
// against no server at all.
#include "closedport.h"
#include "faultserver.h"
#include "launcherprocess.h"
#include "locklessmount.h"
#include "nginxserver.h"
#include "requiredtool.h"
#include "testfiles.h"
#include "xvfbdisplay.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>

#include <sys/file.h>

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// The line the launcher prints when a download run ends. Tests wait for it alone or with ";
// success: true" or "; success: false" appended.
const QString runFinished = QStringLiteral("Download run finished");
// The longer limit covers waits that include starting the launcher; the shorter one covers
// screenshots, files and exits once it runs.
constexpr int startUpTimeoutMs = 60000;
constexpr int screenTimeoutMs = 20000;

// Returns the top-level array or, given a key, the array under that key of a top-level object. An
// unreadable file or invalid JSON gives an empty array, so polling callers simply try again.
QJsonArray readJsonArray(const QString &path, const QString &key = {})
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    return key.isEmpty() ? document.array() : document.object().value(key).toArray();
}

// A packages base nothing answers on, for starts that live on what the data folder holds.
QUrl baseWithoutServer(const TestSupport::ClosedPort &closedPort)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/packages/").arg(closedPort.port()));
}

// A catalogue of one application whose logo never finishes arriving: the launcher stays
// mid-download with a partial file. Returns the logo's path on the server.
QString serveOneStalledLogo(FaultServer &server)
{
    // The logo is fetched from the application's folder, named by LAUNCHER_APP_ID_PREFIX followed
    // by the slug.
    const QString logo = QStringLiteral("/packages/" LAUNCHER_APP_ID_PREFIX ".a/logo.png");
    server.addRoute(QStringLiteral("/packages/index.json"),
                    R"({"apps":[{"appSlug":"a","appTitle":"A","logo":"logo.png"}]})");
    // 64 KiB of filler is served with the Stall fault, so one partial file stays in the launcher's
    // scratch folder.
    server.addRoute(logo, QByteArray(64 * 1024, 'l'), FaultServer::Fault::Stall);
    return logo;
}

// The slugs are sorted so that the saved list and the catalogue compare equal in any order.
QStringList slugsOf(const QJsonArray &records)
{
    QStringList slugs;
    for (const QJsonValue &record : records)
        slugs.append(record.toObject().value(QStringLiteral("appSlug")).toString());
    slugs.sort();
    return slugs;
}

// Share of the picture taken by its most frequent colour, and by one given colour.
struct ColourShares
{
    double dominant = 1;
    double of = 0;
};

// Samples every fourth pixel in each direction, with alpha masked off. A 1024 by 768 screen gives
// 256 × 192 = 49152 samples. The picture must not be empty, and showsMainScreen rules out a null
// one first.
ColourShares colourShares(const QImage &picture, QRgb colour)
{
    QHash<QRgb, int> counts;
    int samples = 0;
    for (int y = 0; y < picture.height(); y += 4) {
        for (int x = 0; x < picture.width(); x += 4) {
            ++counts[picture.pixel(x, y) & RGB_MASK];
            ++samples;
        }
    }
    int dominant = 0;
    for (int count : std::as_const(counts))
        dominant = std::max(dominant, count);
    return {double(dominant) / samples, double(counts.value(colour & RGB_MASK)) / samples};
}

// Neither a blank screen nor the start-up overlay, whose grey fills the window.
bool showsMainScreen(const QImage &picture)
{
    if (picture.isNull())
        return false;
    const ColourShares shares = colourShares(picture, qRgb(0x22, 0x22, 0x22));
    // The main screen is shown when no single colour covers 99% of the samples, which rules out a
    // blank screen, and the overlay grey covers under half of them.
    return shares.dominant < 0.99 && shares.of < 0.5;
}

} // namespace

class TestLauncherEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    // One X server serves every test; screenshots are saved under LAUNCHER_ARTIFACTS.
    void initTestCase()
    {
        QVERIFY(m_display.start());
        QVERIFY(QDir().mkpath(QStringLiteral(LAUNCHER_ARTIFACTS)));
    }

    void catalogueRunFillsTheListAndShowsTheMainScreen()
    {
        NginxServer server(QStringLiteral(LAUNCHER_DEMO_REPO));
        QVERIFY(server.start());
        // The expected catalogue is read from the same file that nginx serves.
        const QJsonArray catalogue = readJsonArray(
            QStringLiteral(LAUNCHER_DEMO_REPO "/packages/index.json"), QStringLiteral("apps"));
        QVERIFY(!catalogue.isEmpty());
        QTemporaryDir user;
        LauncherProcess launcher(QStringLiteral(LAUNCHER_BINARY), user.path());
        launcher.setDisplay(m_display.name());
        launcher.setPackagesBase(server.url(QStringLiteral("/packages/")));

        QVERIFY(launcher.start());

        QVERIFY2(launcher.waitForOutput(runFinished + QStringLiteral("; success: true"),
                                        startUpTimeoutMs)
                     >= 0,
                 qPrintable(launcher.output()));
        const QString modelFile = launcher.dataFolder() + QStringLiteral("/modelData.json");
        // The saved list is polled because it may be written after the run-finished line; its
        // slugs must equal the catalogue's.
        QTRY_COMPARE_WITH_TIMEOUT(slugsOf(readJsonArray(modelFile)), slugsOf(catalogue),
                                  screenTimeoutMs);
        for (const QJsonValue &value : catalogue) {
            const QJsonObject record = value.toObject();
            const QString logo = record.value(QStringLiteral("logo")).toString();
            // Records without a logo have nothing to check. Each other logo must have been
            // downloaded to <data folder>/<slug>/<logo>.
            if (logo.isEmpty())
                continue;
            const QString slug = record.value(QStringLiteral("appSlug")).toString();
            QVERIFY2(QFile::exists(launcher.dataFolder() + '/' + slug + '/' + logo),
                     qPrintable(slug));
        }
        verifyMainScreenShown(QStringLiteral("launcher-main-screen.png"));
        QVERIFY(launcher.isRunning());
        // A normal start has nothing to warn about.
        const QStringList warnings = launcher.warnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    void withoutServerTheMainScreenShowsThePersistedList()
    {
        QTemporaryDir user;
        LauncherProcess launcher(QStringLiteral(LAUNCHER_BINARY), user.path());
        launcher.setDisplay(m_display.name());
        // Nothing listens on this port, so the run fails and the launcher has only the list seeded
        // below to show.
        const TestSupport::ClosedPort closedPort;
        launcher.setPackagesBase(baseWithoutServer(closedPort));
        const QString modelFile = launcher.dataFolder() + QStringLiteral("/modelData.json");
        QVERIFY(QDir().mkpath(launcher.dataFolder()));
        // A single record with equal available and installed versions is written before the start,
        // standing for the list an earlier run saved.
        const QJsonArray persisted{QJsonObject{{"appSlug", "kept-app"},
                                               {"appTitle", "Kept App"},
                                               {"appAvailableVersion", "1.0"},
                                               {"appInstalledVersion", "1.0"}}};
        QFile seed(modelFile);
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.write(QJsonDocument(persisted).toJson());
        seed.close();

        QVERIFY(launcher.start());

        // The run reports failure, yet the screen must appear and the saved list must keep its one
        // slug.
        QVERIFY2(launcher.waitForOutput(runFinished + QStringLiteral("; success: false"),
                                        startUpTimeoutMs)
                     >= 0,
                 qPrintable(launcher.output()));
        verifyMainScreenShown(QStringLiteral("launcher-main-screen-offline.png"));
        QCOMPARE(slugsOf(readJsonArray(modelFile)), QStringList{QStringLiteral("kept-app")});
        QVERIFY(launcher.isRunning());
    }

    // The catalogue's titles are shown as text: as markup, a title could make the window fetch
    // a picture from anywhere (here from outside the packages base) and show local ones.
    void catalogueTitlesAreNotMarkup()
    {
        FaultServer server;
        QVERIFY(server.listen());
        const QString picture = QStringLiteral("/elsewhere/picture.png");
        const QJsonObject record{
            {"appSlug", "a"},
            {"appTitle", "<b>A</b><img src=\"" + server.url(picture).toString() + "\">"},
            {"appAvailableVersion", "1.0"},
            {"logo", "logo.png"}};
        server.addRoute(QStringLiteral("/packages/index.json"),
                        QJsonDocument(QJsonObject{{"apps", QJsonArray{record}}}).toJson());
        server.addRoute(QStringLiteral("/packages/" LAUNCHER_APP_ID_PREFIX ".a/logo.png"), "logo");
        server.addRoute(picture, "picture");
        QTemporaryDir user;
        LauncherProcess launcher(QStringLiteral(LAUNCHER_BINARY), user.path());
        launcher.setDisplay(m_display.name());
        launcher.setPackagesBase(server.url(QStringLiteral("/packages/")));

        QVERIFY(launcher.start());

        // The server answers from this thread's event loop.
        QTRY_VERIFY2_WITH_TIMEOUT(
            launcher.output().contains(runFinished + QStringLiteral("; success: true")),
            qPrintable(launcher.output()), startUpTimeoutMs);
        verifyMainScreenShown(QStringLiteral("launcher-markup-title.png"));
        // The list's rows exist with the main screen; a picture they asked for would be on its
        // way by now.
        QTest::qWait(1000);
        QCOMPARE(server.requestCount(picture), 0);
        // Exactly two requests are expected: the index and the logo.
        QCOMPARE(server.requestCount(), 2);
    }

    void terminationSignalsEndTheLauncherCleanly_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM (session logout)") << int(SIGTERM);
        QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT);
    }

    // Ended by a signal mid-download, the launcher still removes its scratch folder and the
    // partial file in it, as when its window is closed.
    void terminationSignalsEndTheLauncherCleanly()
    {
        QFETCH(int, signal);
        FaultServer server;
        const QString logo = serveOneStalledLogo(server);
        QVERIFY(server.listen());
        QTemporaryDir user;
        LauncherProcess launcher(QStringLiteral(LAUNCHER_BINARY), user.path());
        launcher.setDisplay(m_display.name());
        launcher.setPackagesBase(server.url(QStringLiteral("/packages/")));
        launcher.disableLeakCheck();
        QVERIFY(launcher.start());

        // Scratch folders are looked for under tmp in the user folder.
        const QString temporaryFolder = user.filePath(QStringLiteral("tmp"));
        const auto temporaryEntries = [&temporaryFolder] {
            return QDir(temporaryFolder)
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        };
        // The signal is sent only once the logo is being fetched and the scratch folder holds an
        // entry, so it lands mid-download with a partial file.
        QTRY_VERIFY2_WITH_TIMEOUT(server.requestCount(logo) == 1 && !temporaryEntries().isEmpty(),
                                  qPrintable(launcher.output()), startUpTimeoutMs);
        launcher.sendSignal(signal);
        QVERIFY2(launcher.waitForCleanExit(screenTimeoutMs), qPrintable(launcher.output()));
        // The launcher must name the signal by number, for example "Quitting on signal 15" for
        // SIGTERM.
        QVERIFY(launcher.output().contains(QStringLiteral("Quitting on signal %1").arg(signal)));
        // Hidden entries are listed too, so a dot-named partial file left behind would still fail
        // this check.
        QCOMPARE(temporaryEntries(), QStringList());
    }

    // Two launchers on one data folder would each save their whole list over the other's
    // installs: the second start is refused until the first has gone, however it went.
    void oneLauncherPerDataFolder()
    {
        QTemporaryDir user;
        const TestSupport::ClosedPort closedPort;
        const QUrl base = baseWithoutServer(closedPort);
        LauncherProcess first(QStringLiteral(LAUNCHER_BINARY), user.path());
        LauncherProcess second(QStringLiteral(LAUNCHER_BINARY), user.path());
        for (LauncherProcess *launcher : {&first, &second}) {
            launcher->setDisplay(m_display.name());
            launcher->setPackagesBase(base);
        }
        second.disableLeakCheck();
        QVERIFY(first.start());
        // first has finished a run, and so has fully started, before second is started.
        QVERIFY2(first.waitForOutput(runFinished, startUpTimeoutMs) >= 0,
                 qPrintable(first.output()));

        QVERIFY(second.start());
        const std::optional<int> exitCode = second.waitForExit(startUpTimeoutMs);
        QVERIFY2(exitCode && *exitCode != 0, qPrintable(second.output()));
        const QString refusal =
            QStringLiteral("Another launcher (process id %1) is using the data folder %2")
                .arg(first.processId())
                .arg(first.dataFolder());
        // The refusal names the first launcher's process id and the shared data folder.
        QVERIFY2(second.output().contains(refusal), qPrintable(second.output()));
        // The refused launcher never reaches a download run.
        QVERIFY(!second.output().contains(runFinished));
        QVERIFY(first.isRunning());

        // Killed, the first leaves its lock behind for the next start to take over.
        first.sendSignal(SIGKILL);
        // No exit code is expected from a process ended by SIGKILL.
        QVERIFY(!first.waitForExit(screenTimeoutMs));
        QVERIFY(!first.isRunning());
        // SIGKILL gives the launcher no chance to remove its lock file, yet the next start must
        // take it over.
        QVERIFY(QFile::exists(first.dataFolder() + QStringLiteral("/modelData.json.lock")));
        QVERIFY(second.start());
        QVERIFY2(second.waitForOutput(runFinished, startUpTimeoutMs) >= 0,
                 qPrintable(second.output()));
        QVERIFY(second.isRunning());
    }

    // A data folder on a share whose file system cannot lock files keeps nobody out for good:
    // there the process id the lock names tells whether a launcher uses it, with a warning.
    void dataFolderWithoutLocks()
    {
        REQUIRE_TOOL(TestSupport::LocklessMount::isBuilt(),
                     "libfuse3-dev, to build the FUSE file system without locks");
        QTemporaryDir user;
        // Mounts a file system over the data folder whose locking calls fail with ENOLCK, which
        // strerror prints as "No locks available".
        TestSupport::LocklessMount share(user.filePath(QStringLiteral("data")), ENOLCK);
        if (!share.mount())
            QSKIP(qPrintable(share.error()));
        const TestSupport::ClosedPort closedPort;
        LauncherProcess first(QStringLiteral(LAUNCHER_BINARY), user.path());
        LauncherProcess second(QStringLiteral(LAUNCHER_BINARY), user.path());
        for (LauncherProcess *launcher : {&first, &second}) {
            launcher->setDisplay(m_display.name());
            launcher->setPackagesBase(baseWithoutServer(closedPort));
            launcher->disableLeakCheck();
        }
        const QString lockPath = first.dataFolder() + QStringLiteral("/modelData.json.lock");
        const QString warning =
            QStringLiteral("Cannot lock %1: No locks available; its file system holds no locks")
                .arg(lockPath);
        QVERIFY(first.start());
        QVERIFY2(first.waitForOutput(runFinished, startUpTimeoutMs) >= 0,
                 qPrintable(first.output()));
        QVERIFY2(first.output().contains(warning), qPrintable(first.output()));

        QVERIFY(second.start());
        // Refused with exit code 1, because the lock file names a process that is still alive.
        QVERIFY2(second.waitForExit(startUpTimeoutMs) == 1, qPrintable(second.output()));
        const QString refusal =
            QStringLiteral("Another launcher (process id %1) is using the data folder %2")
                .arg(first.processId())
                .arg(first.dataFolder());
        QVERIFY2(second.output().contains(refusal), qPrintable(second.output()));

        first.sendSignal(SIGKILL);
        QVERIFY(!first.waitForExit(screenTimeoutMs));
        // The killed launcher's lock file is still there; second must start in spite of it, since
        // the process it names has gone.
        QVERIFY(QFile::exists(lockPath));
        QVERIFY(second.start());
        QVERIFY2(second.waitForOutput(runFinished, startUpTimeoutMs) >= 0,
                 qPrintable(second.output()));
        QVERIFY2(second.output().contains(warning), qPrintable(second.output()));
        second.sendSignal(SIGTERM);
        QVERIFY2(second.waitForCleanExit(screenTimeoutMs), qPrintable(second.output()));
        // A clean exit removes the lock file here as well, where no lock could be taken.
        QVERIFY(!QFile::exists(lockPath));
    }

    // A launcher killed mid-download leaves its scratch folder with the partial file behind; the
    // next start removes it, and only it: not the scratch folder of a launcher still running on
    // another data folder, nor a folder that merely looks like one.
    void leftoversOfAKilledRunGo()
    {
        FaultServer server;
        const QString logo = serveOneStalledLogo(server);
        QVERIFY(server.listen());
        QTemporaryDir user;
        QTemporaryDir otherUser;
        // Both launchers share one temporary folder, as users of one machine do.
        const QString temporaryFolder = user.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(temporaryFolder));
        QVERIFY(QFile::link(temporaryFolder, otherUser.filePath(QStringLiteral("tmp"))));
        const auto scratchFolders = [&temporaryFolder] {
            return QDir(temporaryFolder)
                .entryList({QStringLiteral("KORVLauncherApp-*")},
                           QDir::Dirs | QDir::NoDotAndDotDot);
        };
        // This folder matches the scratch-folder pattern but belongs to no launcher; it and its
        // file must survive the cleanup.
        const QString lookalike = QStringLiteral("KORVLauncherApp-abc123");
        QVERIFY(writeFile(QDir(temporaryFolder).filePath(lookalike + "/kept.txt"), "kept"));
        LauncherProcess killed(QStringLiteral(LAUNCHER_BINARY), user.path());
        LauncherProcess running(QStringLiteral(LAUNCHER_BINARY), otherUser.path());
        for (LauncherProcess *launcher : {&killed, &running}) {
            launcher->setDisplay(m_display.name());
            launcher->setPackagesBase(server.url(QStringLiteral("/packages/")));
            launcher->disableLeakCheck();
        }

        QVERIFY(running.start());
        // Two folders for one running launcher: the lookalike and running's own scratch folder.
        QTRY_VERIFY2_WITH_TIMEOUT(server.requestCount(logo) == 1 && scratchFolders().size() == 2,
                                  qPrintable(running.output()), startUpTimeoutMs);
        const QStringList before = scratchFolders();
        QVERIFY(killed.start());
        // killed adds a third folder, and the logo's second request shows that it too is
        // mid-download.
        QTRY_VERIFY2_WITH_TIMEOUT(server.requestCount(logo) == 2 && scratchFolders().size() == 3,
                                  qPrintable(killed.output()), startUpTimeoutMs);
        killed.sendSignal(SIGKILL);
        QVERIFY(!killed.waitForExit(screenTimeoutMs));
        QStringList killedFolders = scratchFolders();
        // Removing the folders seen earlier leaves exactly the killed launcher's own folder.
        for (const QString &folder : before)
            killedFolders.removeOne(folder);
        QCOMPARE(killedFolders.size(), 1);
        const QString leftover = QDir(temporaryFolder).filePath(killedFolders.first());
        // The leftover holds one hidden ".part-" file, the partial logo.
        QCOMPARE(QDir(leftover)
                     .entryList({QStringLiteral(".part-*")}, QDir::Files | QDir::Hidden)
                     .size(),
                 1);

        const TestSupport::ClosedPort closedPort;
        // Restarted without a server, so no new download starts and only the cleanup of the
        // leftover is under test.
        killed.setPackagesBase(baseWithoutServer(closedPort));
        QVERIFY(killed.start());
        QVERIFY2(killed.waitForOutput(runFinished, startUpTimeoutMs) >= 0,
                 qPrintable(killed.output()));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(leftover), screenTimeoutMs);
        // No lock file named after the leftover may remain either.
        QVERIFY(!QFileInfo::exists(leftover + QStringLiteral(".lock")));
        killed.sendSignal(SIGTERM);
        QVERIFY2(killed.waitForCleanExit(screenTimeoutMs), qPrintable(killed.output()));
        // After killed's clean exit, only the lookalike and the running launcher's folder are
        // left.
        QCOMPARE(scratchFolders().size(), 2);
        QCOMPARE(readFile(QDir(temporaryFolder).filePath(lookalike + "/kept.txt")), "kept");
        QVERIFY(running.isRunning());
    }

    // Sandboxes and containers start the launcher in a process namespace of its own, where it
    // has the same process id (1) at every start: one killed there must keep neither the next
    // start out nor its scratch folder, and one that runs there keeps the others out.
    void crashInAProcessNamespace()
    {
        // unshare gives the launcher process id 1 in a new process namespace, mounts a /proc that
        // matches it, and kills that child if unshare itself dies.
        const QStringList sandbox{"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
        // A trial run of the wrapper with true tells whether this machine allows it.
        if (QProcess::execute(sandbox.first(), sandbox.mid(1) << QStringLiteral("true")) != 0)
            QSKIP("This machine cannot make a process namespace (unshare --pid --fork "
                  "--mount-proc); it takes root or user namespaces");
        FaultServer server;
        const QString logo = serveOneStalledLogo(server);
        QVERIFY(server.listen());
        QTemporaryDir user;
        LauncherProcess killed(QStringLiteral(LAUNCHER_BINARY), user.path());
        LauncherProcess next(QStringLiteral(LAUNCHER_BINARY), user.path());
        for (LauncherProcess *launcher : {&killed, &next}) {
            launcher->setDisplay(m_display.name());
            launcher->setPackagesBase(server.url(QStringLiteral("/packages/")));
            launcher->setWrapper(sandbox);
            launcher->disableLeakCheck();
        }
        const QDir temporaryFolder(user.filePath(QStringLiteral("tmp")));
        const auto scratchFolders = [&temporaryFolder] {
            return temporaryFolder.entryList({QStringLiteral("KORVLauncherApp-*")},
                                             QDir::Dirs | QDir::NoDotAndDotDot);
        };
        const QString lockPath = killed.dataFolder() + QStringLiteral("/modelData.json.lock");
        const auto lockOwner = [&lockPath] {
            qint64 owner = 0;
            QString host;
            QString application;
            // Reads the process id that the lock file names as its owner.
            QLockFile(lockPath).getLockInfo(&owner, &host, &application);
            return owner;
        };

        QVERIFY(killed.start());
        QTRY_VERIFY2_WITH_TIMEOUT(server.requestCount(logo) == 1 && scratchFolders().size() == 1,
                                  qPrintable(killed.output()), startUpTimeoutMs);
        // Inside its namespace the launcher is process id 1, and its lock says so.
        QCOMPARE(lockOwner(), 1);
        const QString leftover = temporaryFolder.filePath(scratchFolders().first());

        QVERIFY(next.start());
        // A live launcher holds the lock, so next, which also runs as process id 1 in a namespace
        // of its own, is refused.
        QVERIFY2(next.waitForExit(startUpTimeoutMs) == 1, qPrintable(next.output()));
        const QString refusal =
            QStringLiteral("Another launcher (process id 1) is using the data folder %1; close "
                           "it first")
                .arg(next.dataFolder());
        QVERIFY2(next.output().contains(refusal), qPrintable(next.output()));

        killed.sendSignal(SIGKILL);
        // The wrapper ends with the program, saying so in its exit code.
        QVERIFY(killed.waitForExit(screenTimeoutMs) != 0);
        QVERIFY(!killed.isRunning());
        // The lock still names process id 1, the same id next will have, yet next must take it
        // over and clear the leftover scratch folder.
        QCOMPARE(lockOwner(), 1);
        const TestSupport::ClosedPort closedPort;
        next.setPackagesBase(baseWithoutServer(closedPort));
        QVERIFY(next.start());
        QVERIFY2(next.waitForOutput(runFinished, startUpTimeoutMs) >= 0, qPrintable(next.output()));
        QVERIFY(next.isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(leftover), screenTimeoutMs);
        QVERIFY(!QFileInfo::exists(leftover + QStringLiteral(".lock")));
        next.sendSignal(SIGTERM);
        QVERIFY2(next.waitForCleanExit(screenTimeoutMs), qPrintable(next.output()));
        QVERIFY(!QFileInfo::exists(lockPath));
    }

    void lockFileLeftBehind_data()
    {
        // Bytes written into the lock file before the launcher starts.
        QTest::addColumn<QByteArray>("content");
        // Held as a launcher holds its lock while it writes it.
        QTest::addColumn<bool>("held");
        // Whether the launcher should start and take the lock, or exit with code 1 and leave the
        // lock as it was.
        QTest::addColumn<bool>("starts");
        // Expected output with %1 standing for the lock path; an empty message means no output is
        // checked.
        QTest::addColumn<QString>("message");
        const QString noOwner = QStringLiteral("The lock file %1 names no owner");
        QTest::newRow("empty, after a power cut") << QByteArray() << false << true << noOwner;
        // Bytes that name no process at all.
        QTest::newRow("garbled") << QByteArray("\x01\xfe not a process\n") << false << true
                                 << noOwner;
        // A container with a host name of its own, on this running system: its lock is seen here.
        QTest::newRow("written in a container of this system")
            << "4242\nKORVLauncherApp\ncontainer-host\n\n" + QSysInfo::bootUniqueId() + '\n'
            << false << true << QString();
        // With no boot id, process 4242 on another host cannot be checked, so the launcher refuses
        // and tells the user to remove the file.
        QTest::newRow("written on another host")
            << QByteArray("4242\nKORVLauncherApp\nfaraway-host\n") << false << false
            << QStringLiteral("locked by a launcher on the host faraway-host (process id 4242); "
                              "if none runs there any more, remove %1");
        QTest::newRow("empty, held by a launcher writing it")
            << QByteArray() << true << false
            << QStringLiteral("names no owner and cannot be taken over; if no launcher is "
                              "starting on it, remove %1");
    }

    // A lock file whose owner cannot be known must not keep the user out for good, nor may a
    // lock that still has a launcher behind it be taken.
    void lockFileLeftBehind()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, held);
        QFETCH(bool, starts);
        QFETCH(QString, message);
        QTemporaryDir user;
        LauncherProcess launcher(QStringLiteral(LAUNCHER_BINARY), user.path());
        launcher.setDisplay(m_display.name());
        const TestSupport::ClosedPort closedPort;
        launcher.setPackagesBase(baseWithoutServer(closedPort));
        const QString lockPath = launcher.dataFolder() + QStringLiteral("/modelData.json.lock");
        QVERIFY(QDir().mkpath(launcher.dataFolder()));
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        QCOMPARE(lock.write(content), content.size());
        QVERIFY(lock.flush());
        // flock on the test's own descriptor stands for a launcher that is still writing its lock.
        if (held)
            QCOMPARE(::flock(lock.handle(), LOCK_EX | LOCK_NB), 0);
        if (!starts)
            launcher.disableLeakCheck();

        QVERIFY(launcher.start());

        if (starts) {
            QVERIFY2(launcher.waitForOutput(runFinished, startUpTimeoutMs) >= 0,
                     qPrintable(launcher.output()));
            QVERIFY(launcher.isRunning());
            QLockFile taken(lockPath);
            qint64 owner = 0;
            QString host;
            QString application;
            QVERIFY(taken.getLockInfo(&owner, &host, &application));
            // Taken over: the lock now names the launcher's own process id.
            QCOMPARE(owner, launcher.processId());
        } else {
            const std::optional<int> exitCode = launcher.waitForExit(startUpTimeoutMs);
            QVERIFY2(exitCode == 1, qPrintable(launcher.output()));
            // Refused: the lock file keeps the size it was written with.
            QCOMPARE(lock.size(), content.size());
        }
        if (!message.isEmpty()) {
            // %1 in the expected message becomes the lock path.
            QVERIFY2(launcher.output().contains(message.arg(lockPath)),
                     qPrintable(launcher.output()));
        }
    }

private:
    // Polls screenshots until one shows the main screen, then saves that picture as an artifact.
    // The assignment inside the condition keeps the last picture taken.
    void verifyMainScreenShown(const QString &artifact)
    {
        QImage picture;
        QTRY_VERIFY_WITH_TIMEOUT(showsMainScreen(picture = m_display.screenshot()),
                                 screenTimeoutMs);
        QVERIFY(picture.save(QStringLiteral(LAUNCHER_ARTIFACTS "/") + artifact));
    }

    // Started once in initTestCase and shared by every test.
    XvfbDisplay m_display;
};

// The launcher draws on the X display, so the test process itself needs only an event loop, not a
// GUI.
QTEST_GUILESS_MAIN(TestLauncherEndToEnd)

#include "tst_launcher_e2e.moc"
