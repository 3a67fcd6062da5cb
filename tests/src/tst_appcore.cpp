/*
 * Integration tests of the launcher core: reading the catalogue, installing one application folder
 * from a server, launching installed programs and saving the application list. initTestCase points
 * HOME, XDG_DATA_HOME and TMPDIR into a temporary folder and enables QStandardPaths test mode, so
 * every file the core writes stays inside it; it then starts an nginx server over the demo
 * repository. init wipes the data folders, the marker file and the recorded messages before each
 * test. Each test makes its own AppCore through makeCore, served by that nginx or by a FaultServer
 * with per-route bodies and faults that records every request. Launched programs are shell scripts
 * that append their name to the marker file, and outcomes are judged from that file and from the
 * launcher's recorded messages.
 */
#include "app_core.h"
#include "app_list_model.h"
#include "asset_downloader.h"
#include "faultserver.h"
#include "messagerecorder.h"
#include "nginxserver.h"
#include "testfiles.h"
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/resource.h>

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// Packages folder of the demo repository; the repository path comes from a compile-time macro.
const QString demoPackages = QStringLiteral(LAUNCHER_DEMO_REPO "/packages");
// Application folders are named "<prefix>.<slug>", both on the server and in the demo repository.
const QString appIdPrefix = QStringLiteral(LAUNCHER_APP_ID_PREFIX);
// Upper bound for every signal wait and QTRY wait below, so a stalled run fails instead of
// hanging.
constexpr int runTimeoutMs = 20000;
// Permissions given to the hand-made scripts so that their owner can run them.
const QFileDevice::Permissions ownerProgram =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Server path of an application's folder, always with a trailing slash: prefix "p" and slug "x"
// give "/packages/p.x/", which FaultServer routes are built on.
QString appFolderOnServer(const QString &slug)
{
    return QStringLiteral("/packages/%1.%2/").arg(appIdPrefix, slug);
}

// The same folder in the served demo repository.
QString demoFolder(const QString &slug)
{
    return QStringLiteral("%1/%2.%3/").arg(demoPackages, appIdPrefix, slug);
}

// Raw bytes of the per-application index, named "<slug>_index.json", such as
// "hello-script_index.json".
QByteArray demoIndexFile(const QString &slug)
{
    return readFile(demoFolder(slug) + slug + "_index.json");
}

// An unreadable file or one that is not a JSON object gives an empty object.
QJsonObject demoIndex(const QString &slug)
{
    return QJsonDocument::fromJson(demoIndexFile(slug)).object();
}

// Looks the slug up in the "apps" array of the repository's top-level index.json and answers the
// first record whose appSlug matches.
QJsonObject demoCatalogueRecord(const QString &slug)
{
    const QJsonArray apps =
        QJsonDocument::fromJson(readFile(demoPackages + QStringLiteral("/index.json")))
            .object()
            .value(QStringLiteral("apps"))
            .toArray();
    for (const QJsonValue &app : apps) {
        if (app.toObject().value(QStringLiteral("appSlug")).toString() == slug)
            return app.toObject();
    }
    // No record carries the slug.
    return {};
}

// Linear scan over the model; callers check for a row of at least 0 before using it.
int rowOf(AppListModel *model, const QString &slug)
{
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->appAt(row)->slug() == slug)
            return row;
    }
    // Not in the model.
    return -1;
}

// File where the application list is saved, a JSON array in model row order; under test mode it
// lies inside the temporary home.
QString modelFilePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("modelData.json"));
}

// Local path of the download folder; each installed application sits in a subfolder named by its
// slug.
QString localFolder(const AppCore &core)
{
    return core.downloader()->localDownloadDir().toLocalFile();
}

// An application placed by hand below the download folder, as an installation leaves it.
QVariantMap placedApp(const QString &slug, const QString &executable)
{
    // The version "1.0" is what markInstalled turns into the installed version, as
    // programStaysWhenNoProcessCanBeMade checks.
    return {{QStringLiteral("appSlug"), slug},
            {QStringLiteral("appTitle"), slug},
            {QStringLiteral("appAvailableVersion"), QStringLiteral("1.0")},
            {QStringLiteral("appExecutable"), executable}};
}

// A program that leaves its name in the marker file after running firstCommand.
QByteArray markerScript(const QString &name, int exitCode, const QString &firstCommand = {})
{
    // The two-argument arg fills %1 and %2 in one pass, then %3 gets the exit code:
    // markerScript("good", 7) writes a blank first command, appends "good" to the marker and exits
    // with 7.
    return QStringLiteral("#!/bin/sh\n%1\necho %2 >> \"$LAUNCHER_DEMO_MARKER\"\nexit %3\n")
        .arg(firstCommand, name)
        .arg(exitCode)
        .toUtf8();
}

} // namespace

// Each test makes a fresh core; the fixture only keeps the temporary home, the marker path, the
// demo server and the message recorder.
class TestAppCore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void installAndLaunchDemoApps_data();
    void installAndLaunchDemoApps();
    void installRequestsOnlyTheApplicationFolder_data();
    void installRequestsOnlyTheApplicationFolder();
    void installationsInSequenceCompleteOnceEach();
    void failedInstallIsNotMarkedInstalled_data();
    void failedInstallIsNotMarkedInstalled();
    void secondInstallDuringARunIsRefused();
    void installWithoutSlugIsRefused();
    void launchRunsOnlyWhatWasInstalled_data();
    void launchRunsOnlyWhatWasInstalled();
    void launchAfterAFailedCopyFindsTheInstallation();
    void installedOnlyOnceItsFilesAreOnDisk();
    void logoNeverReplacesAnInstalledFile_data();
    void logoNeverReplacesAnInstalledFile();
    void programThatCannotStartIsInstalledAgain_data();
    void programThatCannotStartIsInstalledAgain();
    void programReadingItsInputEnds();
    void programStaysWhenNoProcessCanBeMade();
    void folderAtTheListPathIsMovedAside();

private:
    // Sets the packages base in the environment and only then constructs the core, so every core
    // sees the base chosen for it.
    std::unique_ptr<AppCore> makeCore(const QUrl &packagesBase);
    // The spy is attached before start so that a finished signal emitted during start is not
    // missed.
    bool runCatalogue(AppCore &core);
    // Installs the row and waits for installationCompleted; a second emission before the wait
    // returns makes it false.
    bool installRow(AppCore &core, int row);
    // Registers an application as installed without any download, so its files must be placed by
    // the test itself.
    void addInstalledApp(AppCore &core, const QString &slug, const QString &executable);
    std::unique_ptr<FaultServer> serveDemoApp(const QString &slug,
                                              const QString &servedSlug = QString());
    // True when a message of the launcher matches pattern whole.
    bool logged(const QString &pattern) const;

    // Temporary home that the environment points at; it is removed with the fixture.
    QTemporaryDir m_home;
    // File that the marker scripts append to; init deletes it before each test.
    QString m_marker;
    // Serves the demo repository for the whole run; tests needing faults or odd routes make a
    // FaultServer instead.
    std::unique_ptr<NginxServer> m_nginx;
    // Collects the launcher's messages for logged() and for the order checks.
    std::unique_ptr<MessageRecorder> m_log;
};

void TestAppCore::initTestCase()
{
    // Without a temporary folder every later path would point at the real home.
    QVERIFY(m_home.isValid());
    const QDir home(m_home.path());
    QVERIFY(home.mkpath(QStringLiteral("tmp")));
    // Set before any core is made, so QStandardPaths and every launched program resolve paths
    // inside the temporary home.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("share"))));
    qputenv("TMPDIR", QFile::encodeName(home.filePath(QStringLiteral("tmp"))));
    // Test mode keeps the writable locations apart from a real user's data.
    QStandardPaths::setTestModeEnabled(true);
    m_marker = home.filePath(QStringLiteral("marker.txt"));
    // Launched programs inherit this variable, and the marker scripts write to the file it names.
    qputenv("LAUNCHER_DEMO_MARKER", QFile::encodeName(m_marker));
    m_log = std::make_unique<MessageRecorder>();

    m_nginx = std::make_unique<NginxServer>(QStringLiteral(LAUNCHER_DEMO_REPO));
    // A server that cannot start fails initTestCase, so no test runs against a missing repository.
    QVERIFY(m_nginx->start());
}

void TestAppCore::init()
{
    // Removing both data locations makes each test begin with no saved list and no installed
    // files.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
        .removeRecursively();
    QFile::remove(m_marker);
    // Messages of an earlier test must not satisfy logged() in this one.
    m_log->clear();
}

void TestAppCore::cleanupTestCase()
{
    // The server stops before the recorder goes, so its last messages still have somewhere to go.
    m_nginx.reset();
    m_log.reset();
}

std::unique_ptr<AppCore> TestAppCore::makeCore(const QUrl &packagesBase)
{
    // The base is stored as text; tests pass both "/packages/" and "/packages" forms.
    qputenv("LAUNCHER_PACKAGES_BASE", packagesBase.toString().toUtf8());
    return std::make_unique<AppCore>();
}

// True when the catalogue run succeeded.
bool TestAppCore::runCatalogue(AppCore &core)
{
    QSignalSpy finished(core.downloader(), &AssetDownloader::finished);
    core.downloader()->start();
    // The first argument of the first emission is read only when the wait succeeded, thanks to the
    // short-circuit.
    return finished.wait(runTimeoutMs) && finished.at(0).at(0).toBool();
}

// True when the installation announced its end exactly once.
bool TestAppCore::installRow(AppCore &core, int row)
{
    QSignalSpy completed(&core, &AppCore::installationCompleted);
    core.installApp(row);
    // A wait that times out gives false before the count is looked at.
    return completed.wait(runTimeoutMs) && completed.size() == 1;
}

void TestAppCore::addInstalledApp(AppCore &core, const QString &slug, const QString &executable)
{
    core.model()->addOrUpdateApp(placedApp(slug, executable));
    core.model()->markInstalled(slug);
}

bool TestAppCore::logged(const QString &pattern) const
{
    // The anchored pattern must cover the whole message, so "exit code: 4" does not match a
    // message ending in "exit code: 42".
    return m_log->contains(QRegularExpression(QRegularExpression::anchoredPattern(pattern)));
}

// The demo application's index and files on a server that records every request, under its own
// slug or under servedSlug.
std::unique_ptr<FaultServer> TestAppCore::serveDemoApp(const QString &slug,
                                                       const QString &servedSlug)
{
    auto server = std::make_unique<FaultServer>();
    // An empty servedSlug serves the application under its own slug.
    const QString served = servedSlug.isEmpty() ? slug : servedSlug;
    const QString folder = appFolderOnServer(served);
    const QString sourceFolder = demoFolder(slug);
    QJsonObject index = demoIndex(slug);
    // The index names the served slug, so the core finds the slug it asked for.
    index.insert(QStringLiteral("appSlug"), served);
    // The index lies in the served slug's folder while its content comes from the demo folder of
    // slug.
    server->addRoute(folder + served + QStringLiteral("_index.json"),
                     QJsonDocument(index).toJson());
    const QJsonArray assets = index.value(QStringLiteral("assets")).toArray();
    // Every asset listed in the index is served at "assets/<name>" below the served folder.
    for (const QJsonValue &asset : assets) {
        const QString file = QStringLiteral("assets/") + asset.toString();
        server->addRoute(folder + file, readFile(sourceFolder + file));
    }
    return server;
}

void TestAppCore::installAndLaunchDemoApps_data()
{
    QTest::addColumn<QString>("slug");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("shell script") << QStringLiteral("hello-script") << 42;
    QTest::newRow("compiled program") << QStringLiteral("hello-native") << 43;
    QTest::newRow("no logo, nested files") << QStringLiteral("notes-lite") << 44;
}

// Reads the catalogue from nginx, installs one demo application, checks its files and saved
// record, then runs it.
void TestAppCore::installAndLaunchDemoApps()
{
    QFETCH(QString, slug);
    QFETCH(int, exitCode);
    auto core = makeCore(m_nginx->url(QStringLiteral("/packages/")));
    QVERIFY(runCatalogue(*core));
    const int row = rowOf(core->model(), slug);
    QVERIFY(row >= 0);
    const QString available = core->model()->appAt(row)->availableVersion();
    // An empty available version would make the installed-version check below pass for nothing.
    QVERIFY(!available.isEmpty());

    QVERIFY(installRow(*core, row));

    const AppRecord *record = core->model()->appAt(row);
    QCOMPARE(record->installedVersion(), available);
    const QJsonObject index = demoIndex(slug);
    QCOMPARE(record->executable(), index.value(QStringLiteral("appExecutable")).toString());
    // The download base is the local download folder once an installation is done.
    QCOMPARE(core->downloadBase(), QUrl::fromLocalFile(localFolder(*core)));
    const QDir installed(QDir(localFolder(*core)).filePath(slug));
    const QString serverAssets = demoFolder(slug) + "assets/";
    // Each asset named in the demo index must match the served file byte for byte.
    for (const QJsonValue &asset : index.value(QStringLiteral("assets")).toArray()) {
        const QString name = asset.toString();
        QCOMPARE(readFile(installed.filePath(name)), readFile(serverAssets + name));
    }
    const QByteArray saved = readFile(modelFilePath());
    // The saved list keeps model row order, so the row index also finds the record in the file.
    const QJsonObject savedRecord = QJsonDocument::fromJson(saved).array().at(row).toObject();
    QCOMPARE(savedRecord.value(QStringLiteral("appInstalledVersion")).toString(), available);

    core->launchApp(row);
    const QString finishedLine = QStringLiteral("External app finished with exit code: %1");
    QTRY_VERIFY_WITH_TIMEOUT(logged(finishedLine.arg(exitCode)), runTimeoutMs);
    // Exactly one line: the program ran once and wrote its own slug.
    QCOMPARE(readFile(m_marker), slug.toUtf8() + '\n');
}

void TestAppCore::installRequestsOnlyTheApplicationFolder_data()
{
    QTest::addColumn<QString>("slug");
    QTest::addColumn<QString>("packagesBase");
    QTest::newRow("hello-script") << QStringLiteral("hello-script") << QStringLiteral("/packages/");
    QTest::newRow("packages base without its slash")
        << QStringLiteral("hello-script") << QStringLiteral("/packages");
    // Parts of the request path: no scheme of their own, no local file, no query or fragment.
    QTest::newRow("slug ending in a colon")
        << QStringLiteral("file:") << QStringLiteral("/packages/");
    QTest::newRow("slug with URL delimiters")
        << QStringLiteral("my:app#1?") << QStringLiteral("/packages/");
}

// Builds the model by hand, with no catalogue run, so every request the server records comes from
// the installation.
void TestAppCore::installRequestsOnlyTheApplicationFolder()
{
    QFETCH(QString, slug);
    QFETCH(QString, packagesBase);
    // The demo hello-script content is served under the row's slug, however odd that slug is.
    auto server = serveDemoApp(QStringLiteral("hello-script"), slug);
    QVERIFY(server->listen());
    auto core = makeCore(server->url(packagesBase));
    QJsonObject record = demoCatalogueRecord(QStringLiteral("hello-script"));
    record.insert(QStringLiteral("appSlug"), slug);
    // The model starts empty after init, so this record is row 0.
    core->model()->addOrUpdateApp(record.toVariantMap());
    QSignalSpy finished(core->downloader(), &AssetDownloader::finished);

    QVERIFY(installRow(*core, 0));

    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    const QString folder = appFolderOnServer(slug);
    QStringList requested = server->requestedPaths();
    requested.sort();
    // Sorted to ignore request order: only the index and the two assets, nothing outside the
    // application folder.
    QCOMPARE(requested, QStringList({folder + "assets/README.txt", folder + "assets/bin/hello.sh",
                                     folder + slug + "_index.json"}));
    QCOMPARE(core->model()->appAt(0)->installedVersion(), QStringLiteral("1.0.0"));
    const QFileInfo program(QDir(localFolder(*core)).filePath(slug + "/bin/hello.sh"));
    // The program gets the owner's execute bit.
    QVERIFY(program.permissions() & QFileDevice::ExeOwner);
    // program.dir() is the bin folder, so "../README.txt" is the application's README, which must
    // stay without it.
    QVERIFY(!(QFileInfo(program.dir().filePath("../README.txt")).permissions()
              & QFileDevice::ExeOwner));
}

void TestAppCore::installationsInSequenceCompleteOnceEach()
{
    auto core = makeCore(m_nginx->url(QStringLiteral("/packages/")));
    QVERIFY(runCatalogue(*core));
    // Stands for the screens' progress wiring, which is connected before any installation.
    QStringList events;
    // Connected after the catalogue run, so its finished signal is not among the events.
    connect(core->downloader(), &AssetDownloader::finished, core.get(),
            [&events](bool success) { events << QStringLiteral("finished %1").arg(success); });
    connect(core.get(), &AppCore::installationCompleted, core.get(),
            [&events] { events << QStringLiteral("completed"); });

    const int script = rowOf(core->model(), QStringLiteral("hello-script"));
    const int notes = rowOf(core->model(), QStringLiteral("notes-lite"));
    QVERIFY(installRow(*core, script));
    QVERIFY(installRow(*core, notes));

    // Each installation reports finished before completed, and neither signal repeats or leaks
    // into the next installation.
    QCOMPARE(events, QStringList({"finished 1", "completed", "finished 1", "completed"}));
    QVERIFY(!core->model()->appAt(script)->installedVersion().isEmpty());
    QVERIFY(!core->model()->appAt(notes)->installedVersion().isEmpty());
}

void TestAppCore::failedInstallIsNotMarkedInstalled_data()
{
    // Body served for the index, fault applied to the index route, and fault applied to the
    // program route.
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<FaultServer::Fault>("indexFault");
    QTest::addColumn<FaultServer::Fault>("programFault");
    const QByteArray ownIndex = demoIndexFile(QStringLiteral("hello-script"));
    QTest::newRow("program missing on the server")
        << ownIndex << FaultServer::Fault::None << FaultServer::Fault::NotFound;
    QTest::newRow("index server error")
        << ownIndex << FaultServer::Fault::ServerError << FaultServer::Fault::None;
    QTest::newRow("program cut short")
        << ownIndex << FaultServer::Fault::None << FaultServer::Fault::ResetMidBody;
    QTest::newRow("index of another application")
        << demoIndexFile(QStringLiteral("hello-native")) << FaultServer::Fault::None
        << FaultServer::Fault::None;
    // Marked installed, it would offer a launch that can only be refused.
    QTest::newRow("program not among the assets")
        << QByteArray(R"({"appSlug":"hello-script","appExecutable":"bin/hello",)"
                      R"("assets":["README.txt","bin/hello.sh"]})")
        << FaultServer::Fault::None << FaultServer::Fault::None;
}

void TestAppCore::failedInstallIsNotMarkedInstalled()
{
    QFETCH(QByteArray, index);
    QFETCH(FaultServer::Fault, indexFault);
    QFETCH(FaultServer::Fault, programFault);
    const QString slug = QStringLiteral("hello-script");
    const QString folder = appFolderOnServer(slug);
    const QByteArray program(64 * 1024, '#');
    FaultServer server;
    // The hello-script folder is served with a configurable index and program.
    server.addRoute(folder + "hello-script_index.json", index, indexFault);
    server.addRoute(folder + "assets/README.txt", "read me");
    server.addRoute(folder + "assets/bin/hello.sh", program, programFault);
    // Served as well, so the "program not among the assets" row fails because of its index and not
    // for lack of a file.
    server.addRoute(folder + "assets/bin/hello", program);
    QVERIFY(server.listen());
    auto core = makeCore(server.url(QStringLiteral("/packages/")));
    core->model()->addOrUpdateApp(demoCatalogueRecord(slug).toVariantMap());
    // Row 1 holds hello-native, whose index the "index of another application" row serves in
    // hello-script's folder.
    core->model()->addOrUpdateApp(
        demoCatalogueRecord(QStringLiteral("hello-native")).toVariantMap());

    QSignalSpy finished(core->downloader(), &AssetDownloader::finished);

    // Every row must log this warning, since QTest fails a test whose ignored message never
    // arrives.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("Installation of .*hello-script.* failed"));
    QVERIFY(installRow(*core, 0));

    QCOMPARE(finished.size(), 1);
    // Every row ends with one finished signal that reports failure.
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(core->model()->appAt(0)->installedVersion(), QString());
    // The executable stays the one from the catalogue record, whatever the served index names.
    QCOMPARE(core->model()->appAt(0)->executable(), QStringLiteral("bin/hello.sh"));
    QCOMPARE(core->model()->appAt(1)->installedVersion(), QString());
    // A foreign index must not fill the other application's folder either.
    QVERIFY(!QFileInfo::exists(QDir(localFolder(*core)).filePath(QStringLiteral("hello-native"))));
}

void TestAppCore::secondInstallDuringARunIsRefused()
{
    const QString slug = QStringLiteral("hello-script");
    // The program transfer that the server holds open, keeping the first installation running.
    const QString stalledPath = appFolderOnServer(slug) + "assets/bin/hello.sh";
    auto server = serveDemoApp(slug);
    server->addRoute(stalledPath, QByteArray(64 * 1024, '#'), FaultServer::Fault::Stall);
    QVERIFY(server->listen());
    auto core = makeCore(server->url(QStringLiteral("/packages/")));
    core->model()->addOrUpdateApp(demoCatalogueRecord(slug).toVariantMap());
    core->model()->addOrUpdateApp(demoCatalogueRecord(QStringLiteral("notes-lite")).toVariantMap());
    QSignalSpy completed(core.get(), &AppCore::installationCompleted);

    core->installApp(0);
    // Waits until the stalled request has arrived, so the first installation is surely in
    // progress.
    QTRY_COMPARE_WITH_TIMEOUT(server->requestCount(stalledPath), 1, runTimeoutMs);
    const QUrl runningBase = core->downloader()->downloadBase();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot install .*Notes Lite"));
    core->installApp(1);
    // The refused installation leaves the running download's base and index file name untouched.
    QCOMPARE(core->downloader()->downloadBase(), runningBase);
    QCOMPARE(core->downloader()->jsonFileName(), QStringLiteral("hello-script_index.json"));
    // Neither the stalled run nor the refused one has completed yet.
    QCOMPARE(completed.size(), 0);

    // Dropping the server breaks the stalled transfer, which ends the run.
    server.reset();
    QVERIFY(completed.wait(runTimeoutMs));
    QCOMPARE(completed.size(), 1);
    // The broken run installs nothing, and the refused one never started.
    QCOMPARE(core->model()->appAt(0)->installedVersion(), QString());
    QCOMPARE(core->model()->appAt(1)->installedVersion(), QString());
}

void TestAppCore::installWithoutSlugIsRefused()
{
    auto core = makeCore(m_nginx->url(QStringLiteral("/packages/")));
    // An application record whose slug is empty.
    core->model()->addOrUpdateApp(placedApp(QString(), QStringLiteral("run.sh")));
    QSignalSpy started(core->downloader(), &AssetDownloader::started);
    QSignalSpy completed(core.get(), &AppCore::installationCompleted);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot install .*names no folder"));
    core->installApp(0);
    // The refusal comes before any download starts.
    QCOMPARE(started.size(), 0);
    // The index file name keeps its catalogue value, so no per-application run was set up.
    QCOMPARE(core->downloader()->jsonFileName(), QStringLiteral("index.json"));
    QCOMPARE(completed.size(), 0);
}

void TestAppCore::launchRunsOnlyWhatWasInstalled_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<bool>("installed");
    // Only the first row leaves the record not installed; the test body turns "@outside" into the
    // absolute path of outside.sh.
    QTest::newRow("not installed") << QStringLiteral("bin/run.sh") << false;
    QTest::newRow("missing file") << QStringLiteral("bin/absent.sh") << true;
    QTest::newRow("parent folder") << QStringLiteral("../outside.sh") << true;
    QTest::newRow("absolute path") << QStringLiteral("@outside") << true;
    QTest::newRow("link leading out") << QStringLiteral("bin/link.sh") << true;
    QTest::newRow("the folder itself") << QStringLiteral("bin") << true;
    QTest::newRow("empty") << QString() << true;
}

void TestAppCore::launchRunsOnlyWhatWasInstalled()
{
    QFETCH(QString, executable);
    QFETCH(bool, installed);
    auto core = makeCore(m_nginx->url(QStringLiteral("/packages/")));
    QVERIFY(runCatalogue(*core));
    const QDir downloads(localFolder(*core));
    const QString outside = downloads.filePath(QStringLiteral("outside.sh"));
    // A runnable script in the download root, outside every application folder.
    QVERIFY(writeFile(outside, markerScript("outside", 3), ownerProgram));
    QVERIFY(writeFile(downloads.filePath("victim/bin/run.sh"), markerScript("victim", 4),
                      ownerProgram));
    // A link inside victim's folder pointing at the script outside it.
    QVERIFY(QFile::link(outside, downloads.filePath("victim/bin/link.sh")));
    // A valid installed application, launched after the victim as a witness.
    QVERIFY(writeFile(downloads.filePath("good/run.sh"), markerScript("good", 7), ownerProgram));
    addInstalledApp(*core, QStringLiteral("good"), QStringLiteral("run.sh"));

    // "@outside" becomes the absolute path of outside.sh.
    const QVariantMap victim =
        placedApp(QStringLiteral("victim"), executable == "@outside" ? outside : executable);
    core->model()->addOrUpdateApp(victim);
    if (installed)
        core->model()->markInstalled(QStringLiteral("victim"));

    QSignalSpy completed(core.get(), &AppCore::installationCompleted);

    // A record never installed is refused as not installed; every other row is refused with a
    // request to install again.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(installed ? "Cannot launch .*victim.*installed again"
                                                      : "Cannot launch .*victim.*not installed"));
    const int row = rowOf(core->model(), QStringLiteral("victim"));
    core->launchApp(row);
    // A refused launch starts nothing: the next program is the first to leave a trace.
    core->launchApp(rowOf(core->model(), QStringLiteral("good")));
    QTRY_VERIFY_WITH_TIMEOUT(logged("External app finished with exit code: 7"), runTimeoutMs);
    // Neither the victim's script nor outside.sh ran, only the good program.
    QCOMPARE(readFile(m_marker), QByteArray("good\n"));

    // An installation whose program is gone is offered for installing again, also after a
    // restart; the screens re-read the record on the signal.
    QCOMPARE(core->model()->appAt(row)->installedVersion(), QString());
    // Only a record that was installed is reset and announced.
    QCOMPARE(completed.size(), installed ? 1 : 0);
    const QJsonArray saved = QJsonDocument::fromJson(readFile(modelFilePath())).array();
    // The reset is saved too, so a new start also offers the installation again.
    QCOMPARE(saved.at(row).toObject().value(QStringLiteral("appInstalledVersion")).toString(),
             QString());
}

// Installed applications stay where downloadBase names, also after a run whose copy failed.
void TestAppCore::launchAfterAFailedCopyFindsTheInstallation()
{
    auto core = makeCore(m_nginx->url(QStringLiteral("/packages/")));
    QVERIFY(runCatalogue(*core));
    const int script = rowOf(core->model(), QStringLiteral("hello-script"));
    const int notes = rowOf(core->model(), QStringLiteral("notes-lite"));
    QVERIFY(installRow(*core, script));
    const QDir downloads(localFolder(*core));
    // A plain file at notes-lite's folder path makes the copy of its assets fail.
    QVERIFY(writeFile(downloads.filePath(QStringLiteral("notes-lite")), "in the way"));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot create directory "));
    QTest::ignoreMessage(QtWarningMsg, "Asset copy failed");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Installation of .*notes-lite.* failed"));
    // The failed installation still announces its end exactly once.
    QVERIFY(installRow(*core, notes));
    // The failed run leaves the download folder where it was, so hello-script is still found
    // there.
    QCOMPARE(localFolder(*core), downloads.path());

    core->launchApp(script);
    QTRY_VERIFY_WITH_TIMEOUT(logged("External app finished with exit code: 42"), runTimeoutMs);
    QCOMPARE(readFile(m_marker), QByteArray("hello-script\n"));
}

// After a power cut an application marked installed must still have its files: they reach the
// disk before the list is saved with the application installed.
void TestAppCore::installedOnlyOnceItsFilesAreOnDisk()
{
    auto core = makeCore(m_nginx->url(QStringLiteral("/packages/")));
    QVERIFY(runCatalogue(*core));
    const int row = rowOf(core->model(), QStringLiteral("hello-script"));
    // Only messages of the installation itself count for the order check.
    m_log->clear();

    QVERIFY(installRow(*core, row));

    QVERIFY(!core->model()->appAt(row)->installedVersion().isEmpty());
    const QStringList messages = m_log->messages(QtDebugMsg);
    const qsizetype onDisk =
        messages.indexOf(QRegularExpression(R"(2 copies below .* are on disk after \d+ ms)"));
    const qsizetype lastSave = messages.lastIndexOf(QRegularExpression("settings in .*"));
    // The message that both files are on disk must come before the last save of the list.
    QVERIFY2(onDisk >= 0 && onDisk < lastSave, qPrintable(messages.join('\n')));
}

void TestAppCore::logoNeverReplacesAnInstalledFile_data()
{
    QTest::addColumn<QString>("logo");
    QTest::addColumn<QString>("executable");
    QTest::newRow("named like a file of the application")
        << QStringLiteral("icon.png") << QStringLiteral("run");
    QTest::newRow("named like its program") << QStringLiteral("run") << QStringLiteral("run");
    // Fetched before the application is installed, it would stand where its folder must be.
    QTest::newRow("named like its program's folder")
        << QStringLiteral("bin") << QStringLiteral("bin/run");
}

// A logo lies in its application's folder. One named like a file that the application installs
// there, or like its program, must not replace it when a later start fetches the logos again
// (another application's logo still missing is enough for that), nor keep it from being installed.
void TestAppCore::logoNeverReplacesAnInstalledFile()
{
    QFETCH(QString, logo);
    QFETCH(QString, executable);
    FaultServer server;
    // Application x, whose logo name collides with one of its files, its program or its program's
    // folder.
    const QJsonObject x{{"appSlug", "x"},
                        {"appTitle", "X"},
                        {"appAvailableVersion", "1.0"},
                        {"appExecutable", executable},
                        {"logo", logo}};
    // y's logo is never served, so every catalogue run fetches logos again.
    const QJsonObject y{{"appSlug", "y"}, {"appTitle", "Y"}, {"logo", "y.png"}};
    server.addRoute(QStringLiteral("/packages/index.json"),
                    QJsonDocument(QJsonObject{{"apps", QJsonArray{x, y}}}).toJson());
    const QString folder = appFolderOnServer(QStringLiteral("x"));
    server.addRoute(folder + logo, "logo");
    server.addRoute(appFolderOnServer(QStringLiteral("y")) + "y.png", "",
                    FaultServer::Fault::NotFound);
    const QJsonObject index{{"appSlug", "x"},
                            {"appExecutable", executable},
                            {"assets", QJsonArray{executable, "icon.png"}}};
    server.addRoute(folder + "x_index.json", QJsonDocument(index).toJson());
    const QByteArray program = markerScript(QStringLiteral("x"), 5);
    server.addRoute(folder + "assets/" + executable, program);
    server.addRoute(folder + "assets/icon.png", "icon");
    QVERIFY(server.listen());
    auto core = makeCore(server.url(QStringLiteral("/packages/")));
    QVERIFY(runCatalogue(*core));
    QVERIFY(installRow(*core, rowOf(core->model(), QStringLiteral("x"))));

    core.reset();
    // A second core reads the catalogue again and fetches x's logo anew, now over the installed
    // files.
    core = makeCore(server.url(QStringLiteral("/packages/")));
    QVERIFY(runCatalogue(*core));

    const QDir installed(QDir(localFolder(*core)).filePath(QStringLiteral("x")));
    QCOMPARE(readFile(installed.filePath(QStringLiteral("icon.png"))), QByteArray("icon"));
    // The program stays the served script, not the logo's four bytes.
    QCOMPARE(readFile(installed.filePath(executable)), program);
    core->launchApp(rowOf(core->model(), QStringLiteral("x")));
    // Exit code 5 shows that the installed program itself ran.
    QTRY_VERIFY_WITH_TIMEOUT(logged("External app finished with exit code: 5"), runTimeoutMs);
}

void TestAppCore::programThatCannotStartIsInstalledAgain_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QFileDevice::Permissions>("permissions");
    QTest::newRow("no execute permission")
        << QByteArray() << (QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The file starts like an ELF binary but is not one, so it cannot start despite its execute
    // bits.
    QTest::newRow("not an executable format") << QByteArray("\x7f"
                                                            "ELF but no program")
                                              << ownerProgram;
}

// Offered as installed, such a program could only fail again; installing repairs it.
void TestAppCore::programThatCannotStartIsInstalledAgain()
{
    // Root could run the program despite missing execute bits, so the test runs as an ordinary
    // user.
    RUN_AS_ORDINARY_USER_IF_ROOT();
    QFETCH(QByteArray, content);
    QFETCH(QFileDevice::Permissions, permissions);
    const QString slug = QStringLiteral("hello-script");
    // Made here: the user this runs as may not read the source tree.
    FaultServer server;
    const QString folder = appFolderOnServer(slug);
    const QJsonObject index{{"appSlug", slug},
                            {"appExecutable", "bin/hello.sh"},
                            {"assets", QJsonArray{"bin/hello.sh"}}};
    server.addRoute(folder + slug + "_index.json", QJsonDocument(index).toJson());
    server.addRoute(folder + "assets/bin/hello.sh", markerScript(slug, 42));
    QVERIFY(server.listen());
    auto core = makeCore(server.url(QStringLiteral("/packages/")));
    core->model()->addOrUpdateApp(placedApp(slug, QStringLiteral("bin/hello.sh")));
    // Installs the working script first, so the damage below is the only fault.
    QVERIFY(installRow(*core, 0));
    const QString program = QDir(localFolder(*core)).filePath(slug + "/bin/hello.sh");
    // The row with no content keeps the script and only loses its execute bits.
    if (!content.isEmpty())
        QVERIFY(writeFile(program, content));
    QVERIFY(QFile::setPermissions(program, permissions));
    QSignalSpy completed(core.get(), &AppCore::installationCompleted);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot launch hello-script: .*hello.sh"
                                                          ".* cannot be started: .*; it must be "
                                                          "installed again"));
    core->launchApp(0);
    // The failed start resets the record and announces it with installationCompleted.
    QVERIFY(completed.wait(runTimeoutMs));
    QCOMPARE(core->model()->appAt(0)->installedVersion(), QString());
    const QJsonArray saved = QJsonDocument::fromJson(readFile(modelFilePath())).array();
    QCOMPARE(saved.at(0).toObject().value(QStringLiteral("appInstalledVersion")).toString(),
             QString());
    // Releases the process object now, so a leak of it would show at exit.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Installing again restores a working program, which then runs.
    QVERIFY(installRow(*core, 0));
    core->launchApp(0);
    QTRY_VERIFY_WITH_TIMEOUT(logged("External app finished with exit code: 42"), runTimeoutMs);
    QCOMPARE(readFile(m_marker), slug.toUtf8() + '\n');
}

void TestAppCore::programReadingItsInputEnds()
{
    auto core = makeCore(m_nginx->url(QStringLiteral("/packages/")));
    QVERIFY(runCatalogue(*core));
    const QDir downloads(localFolder(*core));
    // The script first reads its standard input to the end, so it ends only when that input
    // reaches its end.
    QVERIFY(writeFile(downloads.filePath("reader/read.sh"),
                      markerScript("reader", 9, QStringLiteral("cat > /dev/null")), ownerProgram));
    addInstalledApp(*core, QStringLiteral("reader"), QStringLiteral("read.sh"));

    core->launchApp(rowOf(core->model(), QStringLiteral("reader")));
    QTRY_VERIFY_WITH_TIMEOUT(logged("External app finished with exit code: 9"), runTimeoutMs);
    QCOMPARE(readFile(m_marker), QByteArray("reader\n"));
}

// A system out of processes says nothing about the program: removing it would lose an
// installation the server may no longer offer.
void TestAppCore::programStaysWhenNoProcessCanBeMade()
{
    // Root may make processes beyond any limit.
    RUN_AS_ORDINARY_USER_IF_ROOT();
    auto core = makeCore(m_nginx->url(QStringLiteral("/packages/")));
    // The program lies below the download base, as an installation leaves it.
    const QString program =
        QDir(core->downloadBase().toLocalFile()).filePath(QStringLiteral("kept/run.sh"));
    QVERIFY(writeFile(program, markerScript("kept", 5), ownerProgram));
    addInstalledApp(*core, QStringLiteral("kept"), QStringLiteral("run.sh"));

    rlimit limit{};
    QCOMPARE(getrlimit(RLIMIT_NPROC, &limit), 0);
    rlimit noProcess = limit;
    noProcess.rlim_cur = 0;
    // With no processes allowed for this user, the launch cannot fork.
    QCOMPARE(setrlimit(RLIMIT_NPROC, &noProcess), 0);
    // Qt reports a failed fork at once, inside the start.
    core->launchApp(0);
    // The limit is restored before any check, since a failing QCOMPARE returns at once and would
    // leave it at zero for later tests.
    QCOMPARE(setrlimit(RLIMIT_NPROC, &limit), 0);

    QVERIFY(logged("Cannot launch kept: .*run.sh cannot be started: .*fork.*"));
    QVERIFY(QFileInfo(program).isExecutable());
    // The failure to fork keeps the program and its installed state.
    QCOMPARE(core->model()->appAt(0)->installedVersion(), QStringLiteral("1.0"));
    core->launchApp(0);
    // With the limit back, the same application runs.
    QTRY_VERIFY_WITH_TIMEOUT(logged("External app finished with exit code: 5"), runTimeoutMs);
}

// A folder where the list belongs (left by an older launcher's logo step) would fail every
// save, so every start would forget the list again.
void TestAppCore::folderAtTheListPathIsMovedAside()
{
    const QDir data(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    // Makes modelData.json a folder by writing a file inside it.
    QVERIFY(writeFile(data.filePath(QStringLiteral("modelData.json/logo.png")), "logo"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not a regular file"));
    auto core = makeCore(m_nginx->url(QStringLiteral("/packages/")));
    // The folder cannot be read as a list, so the core starts with none.
    QCOMPARE(core->model()->rowCount(), 0);

    QVERIFY(runCatalogue(*core));
    // The demo catalogue holds three applications.
    QCOMPARE(core->model()->rowCount(), 3);
    core.reset();
    // After the core is gone the folder lies renamed with ".bad", and the list could be saved in
    // its place.
    QVERIFY(QFileInfo(data.filePath(QStringLiteral("modelData.json.bad"))).isDir());
    // A new core loads the three saved rows.
    QCOMPARE(makeCore(m_nginx->url(QStringLiteral("/packages/")))->model()->rowCount(), 3);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAppCore)
#include "tst_appcore.moc"
