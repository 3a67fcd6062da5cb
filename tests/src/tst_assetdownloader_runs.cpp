// Whole download runs against the demo repository on nginx and against a
// misbehaving server: signals, progress, files on disk and failures.
#include "asset_downloader.h"
#include "faultserver.h"
#include "filesizelimit.h"
#include "messagerecorder.h"
#include "nginxserver.h"
#include "testfiles.h"
#include "unprivileged.h"
#include "zip/zipwriter.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

const QString s_prefix = QStringLiteral(LAUNCHER_APP_ID_PREFIX);
const QString s_demoPackages = QStringLiteral(LAUNCHER_DEMO_REPO "/packages");
// Each run waits at most 20 s for finished. destroyingDuringRunIsSilent and
// startFromFinishedBeginsNewRun reuse the same limit for their QTRY waits, so a stalled run fails
// the test instead of hanging it.
constexpr int s_runTimeoutMs = 20000;
// This text and s_zipText must equal the downloader's progress texts character for character.
// folded() builds its pattern from them, and expected event lists quote them.
const QString s_jsonText = QStringLiteral("Downloading JSON file...");
const QString s_zipText = QStringLiteral("Downloading zip file...");

// Returns paths relative to root, sorted so that comparisons do not depend on the order the
// directory is read in. QDir::Hidden is included so that dot-named leftovers such as ".copy-…" or
// ".part-…" are counted. A root that does not exist yields an empty list, which tests such as
// refusedIndexDeliversNothing rely on.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Gives the server folder of an application: the build prefix, a dot and the slug, for example
// s_prefix + ".fx". The slug is not escaped, so "my:app" or a slug with a NUL stays as it is in
// the path.
QString appFolder(const QString &slug)
{
    return s_prefix + QLatin1Char('.') + slug;
}

// Builds a whole archive in memory from (name, content) pairs, in the given order. The buffer is
// read only after close(), once the writer has finished with it.
QByteArray zipOf(const QList<std::pair<QString, QByteArray>> &files)
{
    QBuffer zip;
    zip.open(QIODevice::WriteOnly);
    ZipWriter writer(&zip);
    for (const auto &[name, content] : files)
        writer.addFile(name, content);
    writer.close();
    return zip.data();
}

// Every signal of one downloader as text, in the order the main thread saw them.
class Recorder : public QObject
{
public:
    // Every lambda uses this as its context, so recording stops when the Recorder is destroyed.
    // Each event becomes one string, for example "3/5 Copying assets..." or "record hello-script",
    // which lets whole runs be compared with QCOMPARE against a QStringList.
    explicit Recorder(AssetDownloader *downloader)
    {
        connect(downloader, &AssetDownloader::started, this, [this] { m_events << "started"; });
        // A run's outcome is stored as the last event. lastRunSucceeded reads only this entry, so
        // one Recorder can follow several runs of the same downloader.
        connect(downloader, &AssetDownloader::finished, this, [this](bool success) {
            m_events << (success ? "finished true" : "finished false");
        });
        connect(downloader, &AssetDownloader::progressChanged, this,
                [this](int value, int maximum, const QString &text) {
                    m_events << QStringLiteral("%1/%2 %3").arg(value).arg(maximum).arg(text);
                });
        // The folder is recorded as a local path, so it can be compared with m_downloads directly.
        connect(downloader, &AssetDownloader::localDownloadDirChanged, this,
                [this](const QUrl &url) { m_events << "folder " + url.toLocalFile(); });
        connect(downloader, &AssetDownloader::appRecordReceived, this,
                [this](const QVariantMap &record) {
                    m_events << "record " + record.value("appSlug").toString();
                });
        connect(downloader, &AssetDownloader::appExecutableReceived, this,
                [this](const QString &slug, const QString &executable) {
                    m_events << "executable " + slug + ' ' + executable;
                });
    }

    // The byte progress of a prepared download arrives in as many reports as
    // the transfer has chunks: check their shape and fold them into one "bytes".
    QStringList folded() const
    {
        // Example: ["0/0 Downloading JSON file...", "0/100 Downloading JSON file...", "57/100
        // Downloading JSON file...", "100/100 Downloading JSON file...", "record a"] folds to
        // ["0/0 Downloading JSON file...", "bytes", "record a"]. The "0/0" report is kept because
        // only a maximum of 100 counts as byte progress.
        QStringList events;
        // -1 means "not inside a stretch of byte reports". It is reset at every other event, so
        // the JSON download and a later zip download each fold into their own "bytes".
        int lastPercent = -1;
        for (const QString &event : m_events) {
            // Built once and anchored at both ends. The texts are escaped because "..." would
            // otherwise match any characters. "N/100 Copying assets..." does not match, so phase
            // reports of exactly 100 files stay unfolded.
            static const QRegularExpression byteProgress(
                "^(\\d+)/100 (" + QRegularExpression::escape(s_jsonText) + '|'
                + QRegularExpression::escape(s_zipText) + ")$");
            const QRegularExpressionMatch bytes = byteProgress.match(event);
            if (!bytes.hasMatch()) {
                events << event;
                lastPercent = -1;
                continue;
            }
            const int percent = bytes.captured(1).toInt();
            // A percentage that falls, for example 57 then 40, or one above 100 is not dropped. It
            // is inserted in place as "bad byte progress …", so any comparison with an expected
            // list fails and shows the offending report.
            if (percent < lastPercent || percent > 100)
                events << "bad byte progress " + event;
            if (lastPercent < 0)
                events << "bytes";
            lastPercent = percent;
        }
        return events;
    }

    // Public so that tests can filter or count raw, unfolded events. For example,
    // catalogueKeepsEveryLogoThatArrived looks for the last "Copying assets..." report.
    QStringList m_events;
};

// Pairs texts and patterns by position and needs equal counts: two warnings against one pattern is
// a mismatch, and two empty lists match. Each pattern is searched for rather than matched whole,
// so only a pattern's own ^ and $ anchor it.
bool matchAll(const QStringList &texts, const QStringList &patterns)
{
    if (texts.size() != patterns.size())
        return false;
    for (int i = 0; i < texts.size(); ++i) {
        if (!QRegularExpression(patterns.at(i)).match(texts.at(i)).hasMatch())
            return false;
    }
    return true;
}

// Starts one run and waits for it to end. It is true only if finished was emitted exactly once
// within s_runTimeoutMs.
bool runToEnd(AssetDownloader &downloader)
{
    QSignalSpy finished(&downloader, &AssetDownloader::finished);
    downloader.start();
    // A run that stops in its setup has finished before start() returns.
    return (finished.count() == 1 || finished.wait(s_runTimeoutMs)) && finished.count() == 1;
}

// The same, with the warnings of the run in warnings, repeats in a row folded into one:
// parallel workers may fail alike.
bool runToEnd(AssetDownloader &downloader, QStringList *warnings)
{
    // Created before the run starts, so warnings raised inside start() itself are among those read
    // below.
    const MessageRecorder recorder;
    const bool ended = runToEnd(downloader);
    // Callers pass the same list into several runs. Clearing it keeps only this run's warnings.
    warnings->clear();
    for (const QString &warning : recorder.messages(QtWarningMsg)) {
        // Only repeats in a row are dropped: [A, A, B, A] becomes [A, B, A]. A warning that comes
        // back after another one is kept.
        if (warnings->isEmpty() || warnings->last() != warning)
            *warnings << warning;
    }
    return ended;
}

// Looks only at the final event. It is false while a run has not finished, and with a Recorder
// kept across runs it tells the latest run only.
bool lastRunSucceeded(const Recorder &recorder)
{
    return recorder.m_events.endsWith("finished true");
}

// For count 2 this gives six reports: "0/2", "1/2", "2/2" of "Downloading assets...", then the
// same three of "Copying assets...". archive_data splits that list at 3 into its download half and
// its copy half. For count 0 it gives just the two "0/0" reports.
QStringList phaseReports(int count)
{
    QStringList reports;
    for (const QString &text :
         {QStringLiteral("Downloading assets..."), QStringLiteral("Copying assets...")}) {
        reports << QStringLiteral("0/%1 %2").arg(count).arg(text);
        for (int done = 1; done <= count; ++done)
            reports << QStringLiteral("%1/%2 %3").arg(done).arg(count).arg(text);
    }
    return reports;
}

} // namespace

// Runs whole downloads against a shared nginx with the demo repository, or against a FaultServer
// built per test. Each test checks the recorded signals, the files in its own download folder, the
// requests the server saw and the warnings.
class TestAssetDownloaderRuns : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before any test. The nginx started here is shared by catalogueRun, installRun and
    // the start/finish tests.
    void initTestCase();
    // Runs before every test and every data row. Each one therefore gets an empty case folder and
    // its own download folder.
    void init();

    void catalogueRun();
    void installRun_data();
    void installRun();
    void installRequestsExactUrls();
    void catalogueNamesStayPathSegments();
    void requestsOutsideTheBaseAreRefused_data();
    void requestsOutsideTheBaseAreRefused();
    void catalogueKeepsEveryLogoThatArrived_data();
    void catalogueKeepsEveryLogoThatArrived();
    void largeAssetArrivesInPieces_data();
    void largeAssetArrivesInPieces();
    void skipsWhenEveryFileIsPresent();
    void copiesLeftByAKilledRunGo();
    void offlineFileFallback_data();
    void offlineFileFallback();
    void byteProgressTruncatesPercent();
    void failures_data();
    void failures();
    void fullDiskSaysWhy();
    void failedInstallLeavesRoomForTheNext();
    void refusedIndexDeliversNothing_data();
    void refusedIndexDeliversNothing();
    void redirects_data();
    void redirects();
    void serverAnswers_data();
    void serverAnswers();
    void archive_data();
    void archive();
    void archiveCannotFillAnotherApplication();
    void namesLeavingTheirFolderTouchNothing_data();
    void namesLeavingTheirFolderTouchNothing();
    void indexOfAnotherApplicationTouchesNothing();
    void unusablePreferredFolderFallsBack();
    void scratchFolderFailureIsNotSticky();
    void startDuringRunIsIgnored();
    void startFromFinishedBeginsNewRun();
    void destroyingDuringRunIsSilent();
    void closingWhileCopyingLeavesNoCopy();

private:
    // Serves one application "fx" whose index lists the given assets, the first its program.
    void serveFixture(FaultServer &server, const QStringList &assets);
    // Every test points the downloader at its own case folder, so files left by an earlier test
    // cannot count as already present.
    void pointAt(AssetDownloader &downloader, const QUrl &base, const QString &jsonFileName);
    // Lists the top-level entries of the tmp folder below the test root. Tests compare the list
    // before and after a run to see that the run's scratch folders are gone.
    QStringList tempEntries() const;

    // Lives for the whole test case and holds the shared folders. Each test's case folder is made
    // below it.
    QTemporaryDir m_root;
    std::unique_ptr<NginxServer> m_nginx;
    // Replaced in init(). Destroying the previous QTemporaryDir removes that test's folder with
    // it.
    std::unique_ptr<QTemporaryDir> m_case;
    // Only a path: it is not created here, and refusedIndexDeliversNothing expects it never to be
    // created.
    QString m_downloads;
};

void TestAssetDownloaderRuns::initTestCase()
{
    QVERIFY(m_root.isValid());
    // Must come before the nginx starts and before any downloader exists, because every later test
    // runs with the folders it sets up.
    QVERIFY(TestSupport::isolateUserFolders(m_root.path()));
    m_nginx = std::make_unique<NginxServer>(QStringLiteral(LAUNCHER_DEMO_REPO));
    QVERIFY(m_nginx->start());
}

void TestAssetDownloaderRuns::init()
{
    // QTemporaryDir replaces the XXXXXX with random characters, so every test and row gets a
    // distinct folder below m_root.
    m_case = std::make_unique<QTemporaryDir>(m_root.filePath("case-XXXXXX"));
    QVERIFY(m_case->isValid());
    m_downloads = m_case->filePath("downloads");
}

// Tests often add routes after this has already called listen(), and a later addRoute of the same
// path replaces the earlier one. failures() and catalogueKeepsEveryLogoThatArrived rely on this to
// make one file faulty, or to mend it between runs.
void TestAssetDownloaderRuns::serveFixture(FaultServer &server, const QStringList &assets)
{
    const QString folder = "/packages/" + appFolder("fx") + '/';
    // value(0) gives an empty executable for an empty asset list instead of reading out of range.
    const QJsonObject index{{"appSlug", "fx"},
                            {"appExecutable", assets.value(0)},
                            {"assets", QJsonArray::fromStringList(assets)}};
    server.addRoute(folder + "fx_index.json", QJsonDocument(index).toJson());
    // Each asset's body is "content of " followed by its name, so tests can check the stored bytes
    // without keeping the bodies themselves.
    for (const QString &asset : assets)
        server.addRoute(folder + "assets/" + asset, "content of " + asset.toUtf8());
    QVERIFY(server.listen());
}

void TestAssetDownloaderRuns::pointAt(AssetDownloader &downloader, const QUrl &base,
                                      const QString &jsonFileName)
{
    downloader.setDownloadBase(base);
    downloader.setJsonFileName(jsonFileName);
    downloader.setPreferredLocalDownloadDir(QUrl::fromLocalFile(m_downloads));
}

QStringList TestAssetDownloaderRuns::tempEntries() const
{
    // Hidden entries are not listed, unlike in filesBelow.
    return QDir(m_root.filePath("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

void TestAssetDownloaderRuns::catalogueRun()
{
    AssetDownloader downloader;
    Recorder recorder(&downloader);
    pointAt(downloader, m_nginx->url("/packages/"), "index.json");
    // Taken before the run, so other test cases' entries in the tmp folder do not matter.
    const QStringList tempBefore = tempEntries();

    QVERIFY(runToEnd(downloader));
    // The catalogue names three applications but only two logos are stored, so both phases count
    // to 2. The JSON download begins with a "0/0" report before its byte reports, which are folded
    // into "bytes".
    const QStringList expected = QStringList{"started",
                                             "folder " + m_downloads,
                                             "0/0 " + s_jsonText,
                                             "bytes",
                                             "record hello-script",
                                             "record hello-native",
                                             "record notes-lite"}
                                 + phaseReports(2) + QStringList{"finished true"};
    QCOMPARE(recorder.folded(), expected);
    QCOMPARE(filesBelow(m_downloads),
             (QStringList{"hello-native/logo.png", "hello-script/logo.png"}));
    // Compares byte for byte with the files nginx serves, so a logo that was cut short or altered
    // would fail here.
    for (const QString slug : {"hello-native", "hello-script"}) {
        QCOMPARE(readFile(m_downloads + '/' + slug + "/logo.png"),
                 readFile(s_demoPackages + '/' + appFolder(slug) + "/logo.png"));
    }
    QCOMPARE(downloader.localDownloadDir(), QUrl::fromLocalFile(m_downloads));
    QTRY_COMPARE(tempEntries(), tempBefore); // the scratch folder goes, off the main thread
    // An empty list means no request of the run ended with a network error.
    QVERIFY(downloader.networkErrors().isEmpty());
}

// Each row's files are listed in sorted order, because installRun compares them with the sorted
// output of filesBelow.
void TestAssetDownloaderRuns::installRun_data()
{
    QTest::addColumn<QString>("slug");
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("hello-script") << "hello-script"
                                  << "bin/hello.sh" << QStringList{"README.txt", "bin/hello.sh"};
    QTest::newRow("hello-native") << "hello-native"
                                  << "bin/hello" << QStringList{"bin/hello"};
    QTest::newRow("notes-lite") << "notes-lite"
                                << "bin/notes.sh"
                                << QStringList{"bin/notes.sh", "notes/archive/2025.txt",
                                               "notes/today.txt"};
}

void TestAssetDownloaderRuns::installRun()
{
    QFETCH(QString, slug);
    QFETCH(QString, executable);
    QFETCH(QStringList, files);
    AssetDownloader downloader;
    Recorder recorder(&downloader);
    pointAt(downloader, m_nginx->url("/packages/" + appFolder(slug) + '/'), slug + "_index.json");
    const QStringList tempBefore = tempEntries();

    QVERIFY(runToEnd(downloader));
    // An install reports the application's executable instead of "record" events, and its phases
    // count the files in that row.
    const QStringList expected =
        QStringList{"started", "folder " + m_downloads, "0/0 " + s_jsonText, "bytes",
                    "executable " + slug + ' ' + executable}
        + phaseReports(files.size()) + QStringList{"finished true"};
    QCOMPARE(recorder.folded(), expected);

    QStringList installed;
    for (const QString &file : files)
        installed << slug + '/' + file;
    QCOMPARE(filesBelow(m_downloads), installed);
    for (const QString &file : files) {
        QCOMPARE(readFile(m_downloads + '/' + slug + '/' + file),
                 readFile(s_demoPackages + '/' + appFolder(slug) + "/assets/" + file));
    }
    // The scratch folder is removed off the main thread, so the check is retried until it is gone.
    QTRY_COMPARE(tempEntries(), tempBefore);
}

void TestAssetDownloaderRuns::installRequestsExactUrls()
{
    FaultServer server;
    // A '#' or '?' in a name is part of the name, not a fragment or a query of the request.
    serveFixture(server, {"bin/run", "data/a b.txt", "data/c#1?.txt", "100%.txt", "z.txt"});
    AssetDownloader downloader;
    pointAt(downloader, server.url("/packages/" + appFolder("fx") + '/'), "fx_index.json");

    QVERIFY(runToEnd(downloader));
    const QString folder = "/packages/" + appFolder("fx") + '/';
    QStringList requested = server.requestedPaths();
    // The index must be the first request: assets are known only once it has been read.
    QCOMPARE(requested.value(0), folder + "fx_index.json");
    requested.sort();
    // Sorting and then comparing the exact list also shows that no file was requested twice and
    // none was left out: six requests, one index and five assets.
    QCOMPARE(requested,
             (QStringList{folder + "assets/100%.txt", folder + "assets/bin/run",
                          folder + "assets/data/a b.txt", folder + "assets/data/c#1?.txt",
                          folder + "assets/z.txt", folder + "fx_index.json"}));
    QCOMPARE(readFile(m_downloads + "/fx/data/a b.txt"), QByteArray("content of data/a b.txt"));
    QCOMPARE(readFile(m_downloads + "/fx/data/c#1?.txt"), QByteArray("content of data/c#1?.txt"));
}

// A slug with a colon must not become a scheme of its own ("my:app") or a local file ("file:").
void TestAssetDownloaderRuns::catalogueNamesStayPathSegments()
{
    FaultServer server;
    server.addRoute("/packages/index.json", R"({"apps":[{"appSlug":"my:app","logo":"l.png"},)"
                                            R"({"appSlug":"file:","logo":"l#2.png"}]})");
    server.addRoute("/packages/" + appFolder("my:app") + "/l.png", "logo of my:app");
    server.addRoute("/packages/" + appFolder("file:") + "/l#2.png", "logo of file:");
    QVERIFY(server.listen());
    AssetDownloader downloader;
    pointAt(downloader, server.url("/packages/"), "index.json");
    Recorder recorder(&downloader);

    QVERIFY(runToEnd(downloader));
    QVERIFY(lastRunSucceeded(recorder));
    // The local folders keep the slugs as they are, so "file:" becomes a folder and "#" stays in
    // the file name.
    QCOMPARE(filesBelow(m_downloads), (QStringList{"file:/l#2.png", "my:app/l.png"}));
    QCOMPARE(readFile(m_downloads + "/my:app/l.png"), QByteArray("logo of my:app"));
    // Three requests: the catalogue and one per logo.
    QCOMPARE(server.requestCount(), 3);
}

void TestAssetDownloaderRuns::requestsOutsideTheBaseAreRefused_data()
{
    QTest::addColumn<QString>("jsonFileName");
    // Resolves to /packages/index.json, which the server does have (see the route added in the
    // test). A refusal therefore comes from where the URL lies, not from a missing file.
    QTest::newRow("parent folder") << "../index.json";
    // A network-path reference: starting with "//", it resolves to another host while keeping the
    // scheme.
    QTest::newRow("another server") << "//127.0.0.2/fx_index.json";
}

void TestAssetDownloaderRuns::requestsOutsideTheBaseAreRefused()
{
    QFETCH(QString, jsonFileName);
    FaultServer server;
    serveFixture(server, {"bin/run"});
    server.addRoute("/packages/index.json", R"({"apps":[{"appSlug":"fx","logo":"l.png"}]})");
    AssetDownloader downloader;
    pointAt(downloader, server.url("/packages/" + appFolder("fx") + '/'), jsonFileName);
    Recorder recorder(&downloader);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Refusing to download QUrl\\("));
    QVERIFY(runToEnd(downloader));
    QVERIFY(!lastRunSucceeded(recorder));
    // Zero requests: the refusal happens before anything is sent.
    QCOMPARE(server.requestCount(), 0);
}

void TestAssetDownloaderRuns::catalogueKeepsEveryLogoThatArrived_data()
{
    QTest::addColumn<QString>("logo");    // of application b
    QTest::addColumn<bool>("served");     // at the first run; always at the second
    QTest::addColumn<QString>("blocker"); // a file below the local folder at the first run
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("arrivesLater");

    // b's logo is answered 404 at the first run and served at the second, so it arrives later.
    QTest::newRow("download fails")
        << "b.png" << false << ""
        << "^Cannot download the logo http://.*/b\\.png : .*Not Found.* - it is tried again at the "
           "next start$"
        << true;
    // A name the check lets through but no file system takes.
    const QString tooLong = QString(300, 'b') + ".png";
    QTest::newRow("write fails")
        << tooLong << true << ""
        << "^Asset write failed: \".*/b/b{300}\\.png\": .*File name too long$" << false;
    // A plain file named "b" stands where b's folder must go, until it is removed before the
    // second run.
    QTest::newRow("copy fails")
        << "b.png" << true << "b"
        << "^Cannot create directory \".*/downloads/b\": .*/downloads/b exists and is no folder$"
        << true;
}

// Each logo stands alone: one that cannot be downloaded, written or copied is tried again at the
// next start, and the others are stored meanwhile.
void TestAssetDownloaderRuns::catalogueKeepsEveryLogoThatArrived()
{
    QFETCH(QString, logo);
    QFETCH(bool, served);
    QFETCH(QString, blocker);
    QFETCH(QString, warning);
    QFETCH(bool, arrivesLater);

    FaultServer server;
    server.addRoute("/packages/index.json",
                    R"({"apps":[{"appSlug":"a","logo":"a.png"},{"appSlug":"b","logo":")"
                        + logo.toUtf8() + R"("},{"appSlug":"c","logo":"c.png"}]})");
    for (const QString slug : {"a", "c"})
        server.addRoute("/packages/" + appFolder(slug) + '/' + slug + ".png",
                        "logo " + slug.toUtf8());
    const QString bLogo = "/packages/" + appFolder("b") + '/' + logo;
    // served picks between a normal answer and a 404 for the first run only.
    server.addRoute(bLogo, "logo b",
                    served ? FaultServer::Fault::None : FaultServer::Fault::NotFound);
    QVERIFY(server.listen());
    if (!blocker.isEmpty())
        QVERIFY(writeFile(m_downloads + '/' + blocker, "blocker"));
    AssetDownloader downloader;
    pointAt(downloader, server.url("/packages/"), "index.json");
    Recorder recorder(&downloader);

    QStringList given;
    QVERIFY(runToEnd(downloader, &given));
    QVERIFY2(matchAll(given, {warning}), qPrintable(given.join('\n')));
    // A run still succeeds with one logo missing.
    QVERIFY(lastRunSucceeded(recorder));
    QCOMPARE(downloader.localDownloadDir(), QUrl::fromLocalFile(m_downloads));
    // Only a and c are checked here, because the "write fails" row may leave other paths.
    QCOMPARE(filesBelow(m_downloads).filter(QRegularExpression("^[ac]/")),
             (QStringList{"a/a.png", "c/c.png"}));
    // The copy phase ends at 2 of its count: only a and c were copied.
    QVERIFY(recorder.m_events.filter("Copying assets...").last().startsWith("2/"));

    // Replaces the route with a normal answer for the second run. The blocker goes too, so only
    // the write failure can remain.
    server.addRoute(bLogo, "logo b");
    if (!blocker.isEmpty())
        QVERIFY(QFile::remove(m_downloads + '/' + blocker));
    QVERIFY(runToEnd(downloader, &given));
    QVERIFY(lastRunSucceeded(recorder));
    // True only where b's logo was stored as "logo b". For the long name it stays false, because
    // that name still cannot be written.
    QCOMPARE(readFile(m_downloads + "/b/" + logo) == "logo b", arrivesLater);
}

void TestAssetDownloaderRuns::largeAssetArrivesInPieces_data()
{
    QTest::addColumn<FaultServer::Fault>("fault");
    QTest::newRow("whole") << FaultServer::Fault::None;
    QTest::newRow("truncated") << FaultServer::Fault::Truncated;
    QTest::newRow("reset") << FaultServer::Fault::ResetMidBody;
}

// Far more than one read of the reply: every piece must land once, in order, and a body cut
// short must leave no file behind.
void TestAssetDownloaderRuns::largeAssetArrivesInPieces()
{
    QFETCH(FaultServer::Fault, fault);
    // 3 MiB, far above one read of the reply. The fixed seed 7 makes the random content the same
    // at every run. 3 MiB is a multiple of 4 bytes, so fillRange sets every byte.
    QByteArray content(3 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(content.data()),
                                  content.size() / qsizetype(sizeof(quint32)));
    FaultServer server;
    serveFixture(server, {"bin/run"});
    const QString folder = "/packages/" + appFolder("fx") + '/';
    // Replaces the fixture's small body for the program with the large one, served with this row's
    // fault.
    server.addRoute(folder + "assets/bin/run", content, fault);
    AssetDownloader downloader;
    pointAt(downloader, server.url(folder), "fx_index.json");
    Recorder recorder(&downloader);

    QVERIFY(runToEnd(downloader)); // a cut body warns; what it says is pinned elsewhere
    // Only the whole body may install. Truncated and reset bodies must fail the run.
    const bool whole = fault == FaultServer::Fault::None;
    QCOMPARE(lastRunSucceeded(recorder), whole);
    if (whole)
        QVERIFY(readFile(m_downloads + "/fx/bin/run") == content);
    else
        QVERIFY(!QFileInfo::exists(m_downloads + "/fx/bin/run"));
    // Neither the copy nor the scratch folder keeps a body that did not arrive whole. The
    // scratch folder of a run that succeeded goes on the pool, after the run.
    QTRY_COMPARE(filesBelow(m_root.filePath("tmp")).filter(QRegularExpression("/fx/|\\.part-")),
                 QStringList());
}

void TestAssetDownloaderRuns::skipsWhenEveryFileIsPresent()
{
    FaultServer server;
    serveFixture(server, {"bin/run", "z.txt"});
    AssetDownloader downloader;
    pointAt(downloader, server.url("/packages/" + appFolder("fx") + '/'), "fx_index.json");
    QVERIFY(runToEnd(downloader));
    // Three requests: the index and two assets.
    QCOMPARE(server.requestCount(), 3);

    // Made only now, so it records the second run alone.
    Recorder recorder(&downloader);
    QVERIFY(runToEnd(downloader));
    // With every file present, the second run has no download or copy phases, and no folder event
    // either: the folder did not change since the first run.
    QCOMPARE(recorder.folded(), (QStringList{"started", "0/0 " + s_jsonText, "bytes",
                                             "executable fx bin/run", "finished true"}));
    // The second run only fetches the index again: 3 + 1 = 4.
    QCOMPARE(server.requestCount(), 4);
}

// A run killed while copying leaves its unfinished copy beside the file it was to become; the
// next run that copies into that folder removes it, and nothing else there.
void TestAssetDownloaderRuns::copiesLeftByAKilledRunGo()
{
    FaultServer server;
    serveFixture(server, {"bin/run", "data/a"});
    const QDir app(m_downloads + "/fx");
    // Six characters after ".copy-", in folders the run copies into (bin and data).
    const QStringList leftovers{"bin/.copy-Ab12Cd", "data/.copy-zZ9yY8"};
    for (const QString &leftover : leftovers)
        QVERIFY(writeFile(app.filePath(leftover), "part of a copy"));
    // The names kept are those the run must not remove: a different name shape, a file that is not
    // an asset, and a leftover-shaped name in a folder that gets no copy.
    const QStringList kept{"bin/.copy-of-my-notes", "data/saved.txt", "other/.copy-Ab12Cd"};
    for (const QString &file : kept)
        QVERIFY(writeFile(app.filePath(file), "the user's"));
    AssetDownloader downloader;
    pointAt(downloader, server.url("/packages/" + appFolder("fx") + '/'), "fx_index.json");

    QVERIFY(runToEnd(downloader));
    QCOMPARE(readFile(app.filePath("bin/run")), QByteArray("content of bin/run"));
    for (const QString &leftover : leftovers)
        QVERIFY2(!QFileInfo::exists(app.filePath(leftover)), qPrintable(leftover));
    for (const QString &file : kept)
        QCOMPARE(readFile(app.filePath(file)), QByteArray("the user's"));
}

void TestAssetDownloaderRuns::offlineFileFallback_data()
{
    QTest::addColumn<QString>("offlineFile"); // "" none, else a name below the case folder
    QTest::addColumn<bool>("offlineExists");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QStringList>("warnings");

    // Only the index answers 404. Its application assets stay served by the fixture, so a
    // successful row installs bin/run.
    const QString cannotDownload =
        R"(^Cannot download QUrl\("http://127\.0\.0\.1:\d+/packages/[^"]*/fx_index\.json"\) ".*Not Found.*"$)";
    QTest::newRow("offline file opens")
        << "offline.json" << true << true << QStringList{cannotDownload};
    // The missing file is tried twice: once before the download, which is the first warning, and
    // again after the download fails, which is the last.
    QTest::newRow("offline file missing")
        << "offline.json" << false << false
        << QStringList{R"(^Cannot open local file QUrl\("file://.*/offline\.json"\)$)",
                       cannotDownload,
                       R"(^Also failed to open QUrl\("file://.*/offline\.json"\)$)"};
    QTest::newRow("no offline file")
        << "" << false << false
        << QStringList{cannotDownload, "^Also there is no local file as a replacement$"};
}

void TestAssetDownloaderRuns::offlineFileFallback()
{
    QFETCH(QString, offlineFile);
    QFETCH(bool, offlineExists);
    QFETCH(bool, success);
    QFETCH(QStringList, warnings);

    FaultServer server;
    serveFixture(server, {"bin/run"});
    const QString folder = "/packages/" + appFolder("fx") + '/';
    server.addRoute(folder + "fx_index.json", "gone", FaultServer::Fault::NotFound);
    AssetDownloader downloader;
    pointAt(downloader, server.url(folder), "fx_index.json");
    if (!offlineFile.isEmpty()) {
        const QString path = m_case->filePath(offlineFile);
        if (offlineExists)
            QVERIFY(writeFile(
                path, R"({"appSlug":"fx","appExecutable":"bin/run","assets":["bin/run"]})"));
        // Set only when a name is given. Otherwise the run has no replacement to fall back on.
        downloader.setOfflineAssetsFilePath(QUrl::fromLocalFile(path));
    }

    Recorder recorder(&downloader);
    QStringList given;
    QVERIFY(runToEnd(downloader, &given));
    QVERIFY2(matchAll(given, warnings), qPrintable(given.join('\n')));
    QCOMPARE(lastRunSucceeded(recorder), success);
    QCOMPARE(QFileInfo::exists(m_downloads + "/fx/bin/run"), success);
    // One error in every row, because the index request fails whether or not an offline file takes
    // its place.
    QCOMPARE(downloader.networkErrors().size(), 1);
}

void TestAssetDownloaderRuns::byteProgressTruncatesPercent()
{
    FaultServer server;
    // One byte of three arrives before the connection closes.
    server.addRoute("/packages/index.json", "abc", FaultServer::Fault::Truncated);
    QVERIFY(server.listen());
    AssetDownloader downloader;
    pointAt(downloader, server.url("/packages/"), "index.json");
    Recorder recorder(&downloader);
    // A truncated index fails the run. It also warns that no local replacement exists, since none
    // was set.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot download "));
    QTest::ignoreMessage(QtWarningMsg, "Also there is no local file as a replacement");
    QVERIFY(runToEnd(downloader));
    // One byte of three is 1 × 100 / 3 = 33.3, reported as 33 rather than rounded.
    QVERIFY2(recorder.m_events.contains("33/100 " + s_jsonText),
             qPrintable(recorder.m_events.join('\n')));
}

void TestAssetDownloaderRuns::failures_data()
{
    QTest::addColumn<QStringList>("assets");
    QTest::addColumn<QString>("faultPath"); // below the application folder
    QTest::addColumn<FaultServer::Fault>("fault");
    QTest::addColumn<QStringList>("blockers"); // files made below the local folder first
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<bool>("copyFailed"); // installs once the blockers are gone

    using Fault = FaultServer::Fault;
    const QStringList one{"bin/run"};
    // The index rows end with the second warning because no offline file is set.
    const QStringList cannotDownload{"^Cannot download QUrl\\(",
                                     "^Also there is no local file as a replacement$"};
    // Each fault makes two rows, one for the index and one for the asset: twelve rows.
    const struct
    {
        const char *name;
        Fault fault;
    } faults[] = {{"404", Fault::NotFound},
                  {"500", Fault::ServerError},
                  {"500 whose page has no end", Fault::EndlessError},
                  {"truncated", Fault::Truncated},
                  {"truncated, length as a list", Fault::ListedLength},
                  {"reset", Fault::ResetMidBody}};
    const QString cannotDownloadAsset =
        R"(^Cannot download QUrl\("http://127\.0\.0\.1:\d+/packages/[^"]*/assets/bin/run"\) ".+"$)";
    for (const auto &row : faults) {
        QTest::addRow("index %s", row.name)
            << one << "fx_index.json" << row.fault << QStringList() << cannotDownload << false;
        QTest::addRow("asset %s", row.name) << one << "assets/bin/run" << row.fault << QStringList()
                                            << QStringList{cannotDownloadAsset} << false;
    }
    // Bodies that would grow without end or beyond what their server announced.
    const QString givingUp =
        "^Giving up the download of http://127\\.0\\.0\\.1:\\d+/packages/[^ ]*/%1 : %2$";
    // Asked for as they are, bodies that come encoded would be stored encoded.
    const QString encoded = "it was sent encoded as gzip, which was not asked for";
    QTest::newRow("index encoded unasked")
        << one << "fx_index.json" << Fault::BadGzip << QStringList()
        << QStringList{givingUp.arg("fx_index\\.json", encoded)} + cannotDownload << false;
    QTest::newRow("asset encoded unasked")
        << one << "assets/bin/run" << Fault::BadGzip << QStringList()
        << QStringList{givingUp.arg("assets/bin/run", encoded), cannotDownloadAsset} << false;
    QTest::newRow("index without end")
        << one << "fx_index.json" << Fault::Endless << QStringList()
        << QStringList{givingUp.arg("fx_index\\.json", "it is larger than 16777216 bytes")}
               + cannotDownload
        << false;
    // A length beside chunks that run longer: Qt 6.4 would take the chunks.
    const QString inChunks = "it was sent in chunks, whose end cannot be checked";
    QTest::newRow("index longer than its length")
        << one << "fx_index.json" << Fault::Overlong << QStringList()
        << QStringList{givingUp.arg("fx_index\\.json", inChunks)} + cannotDownload << false;
    QTest::newRow("asset longer than its length")
        << one << "assets/bin/run" << Fault::Overlong << QStringList()
        << QStringList{givingUp.arg("assets/bin/run", inChunks), cannotDownloadAsset} << false;
    // One of the two writes finds a file where it needs a folder, or the reverse.
    QTest::newRow("write over a folder")
        << QStringList{"a", "a/b"} << "" << Fault::None << QStringList()
        << QStringList{R"(^(Asset write failed: ".*/fx/a": a folder is in the way|)"
                       R"(Cannot create directory ".*/fx/a": .*/fx/a exists and is no folder)$)"}
        << false;
    // The blocker "fx/bin/run/x" makes fx/bin/run a folder, where the program's copy must go.
    QTest::newRow("copy onto a folder")
        << QStringList{"bin/run", "z.txt"} << "" << Fault::None << QStringList{"fx/bin/run/x"}
        << QStringList{R"(^Cannot replace ".*/downloads/fx/bin/run": a folder is in the way$)",
                       "^Asset copy failed$"}
        << true;
    // The blocker makes fx/bin a plain file, so no folder can be created below it.
    QTest::newRow("copy below a file")
        << QStringList{"bin/run", "z.txt"} << "" << Fault::None << QStringList{"fx/bin"}
        << QStringList{R"(^Cannot create directory ".*/downloads/fx/bin": .*/fx/bin exists and is no )"
                       "folder$",
                       "^Asset copy failed$"}
        << true;
}

void TestAssetDownloaderRuns::failures()
{
    QFETCH(QStringList, assets);
    QFETCH(QString, faultPath);
    QFETCH(FaultServer::Fault, fault);
    QFETCH(QStringList, blockers);
    QFETCH(QStringList, warnings);
    QFETCH(bool, copyFailed);

    FaultServer server;
    serveFixture(server, assets);
    const QString folder = "/packages/" + appFolder("fx") + '/';
    const QByteArray body("broken body");
    // Empty for the write and copy rows, which keep the fixture's whole answers.
    if (!faultPath.isEmpty())
        server.addRoute(folder + faultPath, body, fault);
    for (const QString &blocker : blockers)
        QVERIFY(writeFile(m_downloads + '/' + blocker, "blocker"));
    AssetDownloader downloader;
    pointAt(downloader, server.url(folder), "fx_index.json");
    Recorder recorder(&downloader);
    const QStringList tempBefore = tempEntries();

    QStringList given;
    QVERIFY(runToEnd(downloader, &given));
    // Qt 6.4's own complaint when a reply that reported an error is ended.
    given.removeAll("QNetworkReplyImplPrivate::error: Internal problem, this method must only be "
                    "called once.");
    // A body cut by a close or a reset reaches Qt as an error or, as the timing falls, as an end
    // the query then finds short and says so first.
    if (fault == FaultServer::Fault::Truncated || fault == FaultServer::Fault::ResetMidBody) {
        static const QRegularExpression cutNote(
            R"(^Network reply for \S+ ended after \d+ of \d+ bytes\.$)");
        given.removeIf([](const QString &warning) { return cutNote.match(warning).hasMatch(); });
    }
    QVERIFY2(matchAll(given, warnings), qPrintable(given.join('\n')));
    QVERIFY(!lastRunSucceeded(recorder));
    // Network errors are recorded only when the index fails. An asset that fails leaves the list
    // empty.
    QCOMPARE(downloader.networkErrors().isEmpty(), faultPath != "fx_index.json");
    for (const QString &blocker : blockers)
        QCOMPARE(readFile(m_downloads + '/' + blocker), QByteArray("blocker"));
    // A failed run places none of its files, and leaves no unfinished copy beside them.
    QVERIFY2(filesBelow(m_downloads) == blockers, qPrintable(filesBelow(m_downloads).join(",")));
    QCOMPARE(downloader.localDownloadDir(), QUrl::fromLocalFile(m_downloads));
    // Nor anything it downloaded: the next runs need the room.
    QCOMPARE(tempEntries(), tempBefore);
    if (!copyFailed)
        return;

    // With the obstacle gone the next run installs.
    for (const QString &blocker : blockers) {
        // section('/', 0, 1) keeps the first two parts. "fx/bin/run/x" gives the folder "fx/bin",
        // removed as a whole, and "fx/bin" gives the file itself.
        const QString obstacle = m_downloads + '/' + blocker.section('/', 0, 1);
        QVERIFY(QFileInfo(obstacle).isDir() ? QDir(obstacle).removeRecursively()
                                            : QFile::remove(obstacle));
    }
    QVERIFY(runToEnd(downloader));
    QVERIFY(lastRunSucceeded(recorder));
    QCOMPARE(readFile(m_downloads + "/fx/bin/run"), QByteArray("content of bin/run"));
    QTRY_COMPARE(tempEntries(), tempBefore); // its empty folders go off the main thread
}

// A write that the file system cuts short names the file and the system's reason.
void TestAssetDownloaderRuns::fullDiskSaysWhy()
{
    FaultServer server;
    serveFixture(server, {"bin/run"});
    const QString folder = "/packages/" + appFolder("fx") + '/';
    server.addRoute(folder + "assets/bin/run", QByteArray(3 * 1024 * 1024, 'x'));
    AssetDownloader downloader;
    pointAt(downloader, server.url(folder), "fx_index.json");
    Recorder recorder(&downloader);

    QStringList given;
    bool ended = false;
    {
        // Not a multiple of any read: the write that meets the limit is cut short.
        const TestSupport::FileSizeLimit limit(1000003);
        QVERIFY(limit.isSet());
        ended = runToEnd(downloader, &given);
    }
    QVERIFY(ended);
    QVERIFY(!lastRunSucceeded(recorder));
    // The first warning names the partial ".part-<hex>" file and the system's reason. The second
    // carries the same reason into the download's failure.
    QVERIFY2(
        matchAll(given, {R"(^Giving up the download of http://.*/assets/bin/run : cannot write )"
                         R"(.*/\.part-[0-9a-f]+: File too large$)",
                         R"(^Cannot download QUrl\(.*/assets/bin/run"\) "cannot write .*: File )"
                         R"(too large"$)"}),
        qPrintable(given.join('\n')));
    QVERIFY(!QFileInfo::exists(m_downloads + "/fx/bin/run"));
}

// A failed install's downloads must not take the room that the installs after it need: in a
// temporary folder of 12 MiB, an install that failed once 8 MiB had arrived is followed by one of
// the same application, fixed on the server, and one of another.
void TestAssetDownloaderRuns::failedInstallLeavesRoomForTheNext()
{
    // Mounting a tmpfs needs root, so the test skips rather than failing on a normal account.
    if (!TestSupport::runsAsRoot())
        QSKIP("Mounting a small temporary folder takes root");
    const QString smallTemp = m_case->filePath("small-tmp");
    QVERIFY(QDir().mkpath(smallTemp));
    // QProcess::execute returns the exit code, or a negative value if the program cannot be
    // started. Anything other than 0 skips.
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=12m", "tmpfs", smallTemp}) != 0)
        QSKIP("This machine cannot mount a tmpfs");
    // The scope guards run in reverse order of declaration: restore puts TMPDIR and the pool back
    // first, then the tmpfs is unmounted.
    const auto unmount = qScopeGuard([&smallTemp] { QProcess::execute("umount", {smallTemp}); });
    const QByteArray tempDir = qgetenv("TMPDIR");
    // Temporary folders go to TMPDIR on Unix, so the run's scratch folder lands in the 12 MiB
    // tmpfs.
    qputenv("TMPDIR", QFile::encodeName(smallTemp));
    // One transfer at a time, in key order: the 404 comes once both large files arrived.
    QThreadPool::globalInstance()->setMaxThreadCount(2);
    const auto restore = qScopeGuard([&tempDir] {
        qputenv("TMPDIR", tempDir);
        QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
    });
    FaultServer server;
    const QString fx = "/packages/" + appFolder("fx") + '/';
    const QString gx = "/packages/" + appFolder("gx") + '/';
    server.addRoute(fx + "fx_index.json",
                    R"({"appSlug":"fx","appExecutable":"a","assets":["a","b","c"]})");
    // a and b make 8 MiB together. A second attempt needs the same 8 MiB again, which fits in 12
    // MiB only if the first run's files have gone.
    server.addRoute(fx + "assets/a", QByteArray(4 * 1024 * 1024, 'a'));
    server.addRoute(fx + "assets/b", QByteArray(4 * 1024 * 1024, 'b'));
    server.addRoute(fx + "assets/c", "missing", FaultServer::Fault::NotFound);
    server.addRoute(gx + "gx_index.json", R"({"appSlug":"gx","appExecutable":"g","assets":["g"]})");
    // 5 MiB. Next to 8 MiB from fx, it would also exceed the 12 MiB.
    server.addRoute(gx + "assets/g", QByteArray(5 * 1024 * 1024, 'g'));
    QVERIFY(server.listen());
    AssetDownloader downloader;
    Recorder recorder(&downloader);
    pointAt(downloader, server.url(fx), "fx_index.json");

    QStringList given;
    QVERIFY(runToEnd(downloader, &given));
    QVERIFY2(matchAll(given, {"^Cannot download QUrl\\(.*/assets/c\"\\) .*Not Found.*$"}),
             qPrintable(given.join('\n')));
    QVERIFY(!lastRunSucceeded(recorder));
    // Hidden entries are included, so a leftover ".part-" file would also fail the check.
    QCOMPARE(QDir(smallTemp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());

    // Mends the missing file, so the next fx run can succeed.
    server.addRoute(fx + "assets/c", "found");
    QVERIFY2(runToEnd(downloader, &given), qPrintable(given.join('\n')));
    QVERIFY2(lastRunSucceeded(recorder), qPrintable(given.join('\n')));
    // b must arrive whole, all 4 MiB, in the tmpfs that the failed run shared.
    QCOMPARE(QFileInfo(m_downloads + "/fx/b").size(), 4 * 1024 * 1024);
    pointAt(downloader, server.url(gx), "gx_index.json");
    QVERIFY2(runToEnd(downloader, &given), qPrintable(given.join('\n')));
    QVERIFY2(lastRunSucceeded(recorder), qPrintable(given.join('\n')));
    QCOMPARE(QFileInfo(m_downloads + "/gx/g").size(), 5 * 1024 * 1024);
}

void TestAssetDownloaderRuns::refusedIndexDeliversNothing_data()
{
    QTest::addColumn<QString>("jsonFileName");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("warning");

    // The same page serves as both the catalogue and the index, so both kinds of JSON file are
    // refused in the same way.
    const QByteArray html("<!DOCTYPE html>\n<html><body>Welcome to our server</body></html>\n");
    const QString catalogueUrl = R"(http://127\.0\.0\.1:\d+/packages/index\.json)";
    const QString indexUrl = R"(http://127\.0\.0\.1:\d+/packages/[^ ]+/fx_index\.json)";
    QTest::newRow("catalogue is an HTML page")
        << "index.json" << html
        << "^" + catalogueUrl + " is no JSON object: illegal value at offset 1$";
    QTest::newRow("index is an HTML page")
        << "fx_index.json" << html
        << "^" + indexUrl + " is no JSON object: illegal value at offset 1$";
    // An object with neither key is neither a catalogue nor an application index.
    QTest::newRow("index of neither form")
        << "fx_index.json" << QByteArray(R"({"appSlug":"fx","appExecutable":"bin/run"})")
        << "^" + indexUrl + R"( has neither "apps" nor "assets"$)";
    QTest::newRow("index without assets")
        << "fx_index.json"
        << QByteArray(R"({"appSlug":"fx","appExecutable":"bin/run","assets":[]})")
        << "^" + indexUrl + " names no file to download$";
    QTest::newRow("index whose program has a NUL")
        << "fx_index.json"
        << QByteArray(
               R"({"appSlug":"fx","appExecutable":"bin/run\u0000x","assets":["bin/run\u0000x"]})")
        << R"(^Ignoring an application index whose slug or executable lies outside its folder: fx )"
           "bin/run";
    QTest::newRow("index whose program is not among its assets")
        << "fx_index.json"
        << QByteArray(R"({"appSlug":"fx","appExecutable":"bin/run","assets":["bin/other"]})")
        << "^Ignoring the application index of fx whose program is not among its assets: bin/run$";
}

// What an index that is refused names reaches neither the list nor the disk, and the run says
// which file was wrong and why.
void TestAssetDownloaderRuns::refusedIndexDeliversNothing()
{
    QFETCH(QString, jsonFileName);
    QFETCH(QByteArray, json);
    QFETCH(QString, warning);

    FaultServer server;
    // Both files exist, so a refusal comes from the index's content and never from a missing
    // asset.
    serveFixture(server, {"bin/run", "bin/other"});
    const QString folder = "/packages/" + appFolder("fx") + '/';
    const QString base = jsonFileName == "index.json" ? "/packages/" : folder;
    // Replaces the fixture's index, or adds the catalogue, with this row's JSON.
    server.addRoute(base + jsonFileName, json);
    AssetDownloader downloader;
    pointAt(downloader, server.url(base), jsonFileName);
    Recorder recorder(&downloader);

    QStringList given;
    QVERIFY(runToEnd(downloader, &given));
    QVERIFY2(matchAll(given, {warning}), qPrintable(given.join('\n')));
    // Neither a record nor an executable may be signalled for a refused index.
    QCOMPARE(recorder.m_events.filter(QRegularExpression("^(executable|record) ")), QStringList());
    QVERIFY(!lastRunSucceeded(recorder));
    // Only the refused file was requested: nothing it names was fetched.
    QCOMPARE(server.requestCount(), 1);
    // The whole case folder stays empty; not even the download folder is created.
    QCOMPARE(filesBelow(m_case->path()), QStringList());
}

void TestAssetDownloaderRuns::redirects_data()
{
    QTest::addColumn<QString>("redirected"); // the path on the server that answers with 302
    QTest::addColumn<QString>("target");     // %self and %other: the two servers' origins
    QTest::addColumn<bool>("followed");

    const QString folder = "/packages/" + appFolder("fx") + '/';
    // Base for the asset rows is the fx folder, and for the catalogue rows /packages/. A redirect
    // is followed only if its target stays below that base.
    QTest::newRow("asset below the base") << folder + "assets/bin/run"
                                          << "%self" + folder + "assets/moved/run" << true;
    // Resolved against ".../assets/bin/run", "../moved/run" becomes ".../assets/moved/run", which
    // is still below the base.
    QTest::newRow("asset, relative target below the base") << folder + "assets/bin/run"
                                                           << "../moved/run" << true;
    QTest::newRow("asset to another server") << folder + "assets/bin/run"
                                             << "%other" + folder + "assets/bin/run" << false;
    QTest::newRow("asset to another host name")
        << folder + "assets/bin/run"
        << "http://localhost:%port" + folder + "assets/moved/run" << false;
    // /packages/moved/run lies above the fx folder, where the planted program is served.
    QTest::newRow("asset above the base") << folder + "assets/bin/run"
                                          << "%self/packages/moved/run" << false;
    // Same host and port, but another scheme.
    QTest::newRow("asset to another scheme")
        << folder + "assets/bin/run"
        << "https://127.0.0.1:%port" + folder + "assets/moved/run" << false;
    QTest::newRow("catalogue below the base") << "/packages/index.json"
                                              << "%self/packages/mirror/index.json" << true;
    QTest::newRow("catalogue to another server") << "/packages/index.json"
                                                 << "%other/packages/index.json" << false;
}

// Every request stays below its base, also where the server redirects it.
void TestAssetDownloaderRuns::redirects()
{
    QFETCH(QString, redirected);
    QFETCH(QString, target);
    QFETCH(bool, followed);

    FaultServer server;
    FaultServer other;
    serveFixture(server, {"bin/run"});
    QVERIFY(other.listen());
    const QString folder = "/packages/" + appFolder("fx") + '/';
    // The same catalogue is served at every place a catalogue run could end up, so only the
    // refusal decides the outcome.
    const QByteArray catalogue(R"({"apps":[{"appSlug":"fx","logo":"l.png"}]})");
    server.addRoute(folder + "assets/moved/run", "moved program");
    // The planted program is served where refused redirects would lead. A wrongly followed
    // redirect would therefore install it, not fail.
    server.addRoute("/packages/moved/run", "planted program");
    server.addRoute("/packages/mirror/index.json", catalogue);
    server.addRoute("/packages/index.json", catalogue);
    server.addRoute(folder + "l.png", "logo");
    other.addRoute(folder + "assets/bin/run", "planted program");
    other.addRoute("/packages/index.json", catalogue);
    const QString origin = server.url("").toString();
    // Fills in the placeholders of the row's target.
    target.replace("%self", origin)
        .replace("%other", other.url("").toString())
        .replace("%port", QString::number(server.port()));
    // The 302 answer carries a 145-byte page of 'p's, which must not be stored either.
    server.addRoute(redirected, QByteArray(145, 'p'), FaultServer::Fault::Redirect, target);

    // Rows that redirect the catalogue run a catalogue download; all others run an install.
    const bool catalogueRun = redirected.endsWith("/index.json");
    AssetDownloader downloader;
    if (catalogueRun)
        pointAt(downloader, server.url("/packages/"), "index.json");
    else
        pointAt(downloader, server.url(folder), "fx_index.json");
    Recorder recorder(&downloader);
    QStringList given;
    QVERIFY(runToEnd(downloader, &given));
    QCOMPARE(lastRunSucceeded(recorder), followed);
    // The other server is never asked, whether or not the redirect is refused.
    QCOMPARE(other.requestCount(), 0);
    if (followed) {
        QCOMPARE(given, QStringList());
        QCOMPARE(filesBelow(m_downloads),
                 QStringList{catalogueRun ? QString("fx/l.png") : QString("fx/bin/run")});
        if (!catalogueRun)
            QCOMPARE(readFile(m_downloads + "/fx/bin/run"), QByteArray("moved program"));
        return;
    }
    // The refusal names the URL of the request that was redirected and its target. It must be the
    // first warning of the run.
    const QString refusal = "Giving up the download of " + origin + redirected
                            + " : it was redirected to " + QUrl(target).toDisplayString()
                            + ", which lies outside ";
    QVERIFY2(!given.isEmpty() && given.first().startsWith(refusal), qPrintable(given.join('\n')));
    // A refused redirect leaves nothing anywhere in the case folder.
    QCOMPARE(filesBelow(m_case->path()), QStringList());
}

namespace {

QByteArray okAnswer(const QByteArray &body)
{
    // The length always matches the body, so only the status line or the body decides a row.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
           + body;
}

// The location is sent as given, so it may be relative to the requested path, as in the "redirect
// chain" rows.
QByteArray redirectAnswer(const QByteArray &location)
{
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

// A 200 answer with these header lines (each ending in CRLF) and this body.
QByteArray answerWith(const QByteArray &headers, const QByteArray &body)
{
    // Each header line must end in CRLF. The "\r\n" added here ends the header block.
    return "HTTP/1.1 200 OK\r\n" + headers + "\r\n" + body;
}

// The caller writes the chunk framing itself, including the last "0\r\n\r\n", so malformed chunks
// can be sent.
QByteArray chunkedAnswer(const QByteArray &chunks)
{
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
}

using Paths = QMap<QString, QByteArray>;
using Counts = QMap<QString, int>;

} // namespace

void TestAssetDownloaderRuns::serverAnswers_data()
{
    // Paths: %A stands for the application's assets folder; its program is %A/run.
    QTest::addColumn<Paths>("answers");      // FaultServer: the whole answer sent for a path
    QTest::addColumn<QString>("directives"); // nginx instead, with these directives...
    QTest::addColumn<Paths>("files");        // ...serving these files
    QTest::addColumn<int>("runs");           // installs in a row by one downloader
    QTest::addColumn<QString>("reason");     // why the install fails; empty: it succeeds
    QTest::addColumn<QByteArray>("stored");  // %A/run as installed
    QTest::addColumn<Counts>("requests");    // per path and install

    // 10 bytes for "#!/bin/sh\n" plus 12 for "echo small!\n". That is why the length rows below
    // use 22.
    const QByteArray program = "#!/bin/sh\necho small!\n"; // 22 bytes
    // A failing row has one FaultServer answer and one run, stores nothing, and requests the
    // program once.
    const auto failing = [](const char *name, const QByteArray &answer, const QString &reason) {
        QTest::newRow(name) << Paths{{"%A/run", answer}} << QString() << Paths() << 1 << reason
                            << QByteArray() << Counts{{"%A/run", 1}};
    };
    QTest::newRow("200") << Paths{{"%A/run", okAnswer(program)}} << QString() << Paths() << 1
                         << QString() << program << Counts{{"%A/run", 1}};
    failing("204", "HTTP/1.1 204 No Content\r\n\r\n", "the server answered 204 No Content");
    failing("206 with 3 of 3000 bytes",
            "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-2/3000\r\n"
            "Content-Length: 3\r\n\r\n#!/",
            "the server answered 206 Partial Content");
    failing("304", "HTTP/1.1 304 Not Modified\r\n\r\n", "the server answered 304 Not Modified");
    // Qt 6.4 reads an error's page whole before it reports the error: one without a length it
    // can read lasts as long as the connection.
    failing("404 whose page has no length, the connection kept",
            "HTTP/1.1 404 Not Found\r\n\r\nno such file", "the server answered 404 Not Found");
    const QString inChunks = "it was sent in chunks";
    // The second chunk size, "zz", is not hexadecimal.
    failing("chunk size not a number", chunkedAnswer("5\r\n#!/bi\r\nzz\r\nn/sh\r\n0\r\n\r\n"),
            inChunks);
    // 21 hex digits make 84 bits, more than any 64-bit size holds.
    failing("chunk size huge", chunkedAnswer("fffffffffffffffffffff\r\n#!/bin/sh\r\n0\r\n\r\n"),
            inChunks);
    failing("chunk size negative", chunkedAnswer("-9\r\n#!/bin/sh\r\n0\r\n\r\n"), inChunks);
    failing("two Content-Lengths",
            "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 7\r\n\r\n#!/bin/",
            "it has conflicting or invalid Content-Length headers: 3, 7");
    // Over HTTP/1.x only a length tells a whole body from one that a server cut short by
    // crashing or closing.
    failing("no length, ended by the server's close",
            "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n#!/bin/",
            "it has no Content-Length, so its end cannot be checked");
    QTest::newRow("HTTP/1.0 with its length")
        << Paths{{"%A/run", okAnswer(program).replace("HTTP/1.1", "HTTP/1.0")}} << QString()
        << Paths() << 1 << QString() << program << Counts{{"%A/run", 1}};
    const auto installing = [&program](const char *name, const QByteArray &answer) {
        QTest::newRow(name) << Paths{{"%A/run", answer}} << QString() << Paths() << 1 << QString()
                            << program << Counts{{"%A/run", 1}};
    };
    // Qt 6.4 reads a length listed on one header line as none, and the body up to the close.
    const QByteArray cut(2000, 'c');
    const QString cutShort = "the body ended after 2000 of its 5000 bytes";
    failing("length as a list, cut by a close",
            answerWith("Content-Length: 5000, 5000\r\nConnection: close\r\n", cut), cutShort);
    failing("length as a list without spaces, cut by a close",
            answerWith("Content-Length: 5000,5000\r\nConnection: close\r\n", cut), cutShort);
    // Either message is accepted, depending on which one the failure reaches first.
    failing(
        "length given twice, cut by a close",
        answerWith("Content-Length: 5000\r\nContent-Length: 5000\r\nConnection: close\r\n", cut),
        "(" + cutShort + "|Connection closed)");
    // A list of equal lengths, "22,22", is read as 22 and installs.
    installing("length as a list, whole, the connection kept",
               answerWith("Content-Length: 22,22\r\n", program));
    installing("length with leading zeros", answerWith("Content-Length: 0000022\r\n", program));
    installing("length between spaces and tabs",
               answerWith("Content-Length: \t 22 \t\r\n", program));
    // The value is escaped because it goes into a regular expression, and "+" or "." must match
    // literally.
    const auto invalidLength = [&](const char *name, const QByteArray &value) {
        failing(name, answerWith("Content-Length: " + value + "\r\nConnection: close\r\n", program),
                "it has conflicting or invalid Content-Length headers: "
                    + QRegularExpression::escape(QString::fromLatin1(value)));
    };
    invalidLength("length with a plus sign", "+22");
    invalidLength("negative length", "-22");
    invalidLength("length with an empty member", "22, , 22");
    invalidLength("length ending in a comma", "22,");
    // 0x16 is 22, but only decimal digits are allowed.
    invalidLength("length in hexadecimal", "0x16");
    invalidLength("length with a space inside", "2 2");
    // This is 2^64 + 22, so a parser that wraps around at 64 bits would read 22 and match the body
    // exactly.
    invalidLength("length beyond 64 bits", "18446744073709551638");
    // This is 2^63 + 22, the same trap for a signed 64-bit parser.
    invalidLength("length beyond 63 bits", "9223372036854775830");
    // The continuation line is joined to the header, so the reported value is "22 22".
    failing("length folded onto a second line",
            answerWith("Content-Length: 22\r\n 22\r\nConnection: close\r\n", program),
            "it has conflicting or invalid Content-Length headers: 22 22");
    // A transfer coding other than chunks would be stored as it came.
    const QByteArray gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03+\xc9\xc8\x2c\x06\x00", 16);
    const QString gzipCoding = "it was sent in the transfer coding gzip, which is not undone";
    // The Content-Length of 16 is the size of gzipped, so the body is complete; it is refused for
    // its coding alone.
    failing("transfer coding gzip",
            answerWith("Transfer-Encoding: gzip\r\nContent-Length: 16\r\n", gzipped), gzipCoding);
    failing("transfer coding gzip, ended by the server's close",
            answerWith("Transfer-Encoding: gzip\r\nConnection: close\r\n", gzipped), gzipCoding);
    failing("transfer coding folded onto a second line",
            answerWith("Transfer-Encoding:\r\n gzip\r\nContent-Length: 16\r\n", gzipped),
            gzipCoding);
    // The chunk size "10" is hexadecimal for 16, the length of gzipped.
    failing(
        "transfer codings chunked and gzip",
        answerWith("Transfer-Encoding: chunked, gzip\r\n", "10\r\n" + gzipped + "\r\n0\r\n\r\n"),
        inChunks);
    failing("transfer coding on two lines",
            answerWith("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
                       "10\r\n" + gzipped + "\r\n0\r\n\r\n"),
            inChunks);
    installing("transfer coding identity",
               answerWith("Transfer-Encoding: identity\r\nContent-Length: 22\r\n", program));
    // The parentheses are escaped because the reason is used as a regular expression.
    failing("302 without Location", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n",
            "it was redirected \\(302 Found\\) without a Location");
    // Each Location is relative, so it resolves inside the assets folder: run goes to h1, h1 to
    // real, and each is asked for once.
    QTest::newRow("redirect chain") << Paths{{"%A/run", redirectAnswer("h1")},
                                             {"%A/h1", redirectAnswer("real")},
                                             {"%A/real", okAnswer(program)}}
                                    << QString() << Paths() << 1 << QString() << program
                                    << Counts{{"%A/run", 1}, {"%A/h1", 1}, {"%A/real", 1}};
    const QByteArray largePage(512 * 1024, 'p');
    QTest::newRow("redirect with a large page")
        << Paths{{"%A/run", "HTTP/1.1 302 Found\r\nLocation: real\r\nContent-Length: "
                                + QByteArray::number(largePage.size()) + "\r\n\r\n" + largePage},
                 {"%A/real", okAnswer(program)}}
        << QString() << Paths() << 1 << QString() << program
        << Counts{{"%A/run", 1}, {"%A/real", 1}};
    // Qt 6.4 reads a page without a length it can read until the close, which does not come.
    QTest::newRow("redirect without a length, the connection kept")
        << Paths{{"%A/run", "HTTP/1.1 302 Found\r\nLocation: real\r\n\r\npage"},
                 {"%A/real", okAnswer(program)}}
        << QString() << Paths() << 1 << QString() << program
        << Counts{{"%A/run", 1}, {"%A/real", 1}};
    QTest::newRow("redirect with a length as a list, the connection kept")
        << Paths{{"%A/run",
                  "HTTP/1.1 302 Found\r\nLocation: real\r\nContent-Length: 4, 4\r\n\r\npage"},
                 {"%A/real", okAnswer(program)}}
        << QString() << Paths() << 1 << QString() << program
        << Counts{{"%A/run", 1}, {"%A/real", 1}};
    // Eleven requests of run: the first one and ten redirects, after which the download gives up.
    QTest::newRow("redirect loop")
        << Paths{{"%A/run", redirectAnswer("run")}} << QString() << Paths() << 1
        << "it was redirected more than 10 times" << QByteArray() << Counts{{"%A/run", 11}};
    // A count of 0 shows that the target outside the base is never requested.
    QTest::newRow("redirect out of the base")
        << Paths{{"%A/run", redirectAnswer("/packages/run")}, {"/packages/run", okAnswer(program)}}
        << QString() << Paths() << 1 << "it was redirected to .*/packages/run, which lies outside"
        << QByteArray() << Counts{{"%A/run", 1}, {"/packages/run", 0}};
    // A server on Windows takes a backslash for a slash.
    QTest::newRow("redirect out of the base through backslashes")
        << Paths{{"%A/run", redirectAnswer("..\\..\\..\\run")}} << QString() << Paths() << 1
        << "which lies outside" << QByteArray() << Counts{{"%A/run", 1}};
    // nginx keeps its connections alive between the installs and sends a page with its 302.
    QTest::newRow("redirect chain, nginx")
        << Paths()
        << "location = %A/run { return 302 %A/h1; } "
           "location = %A/h1 { return 302 %A/real; }"
        << Paths{{"%A/real", program}} << 6 << QString() << program
        << Counts{{"%A/run", 1}, {"%A/h1", 1}, {"%A/real", 1}};
    // Compressing on the fly would send the files in chunks; asked for them as they are, it does
    // not.
    QTest::newRow("compressing on the fly, nginx")
        << Paths() << "gzip on; gzip_types *; gzip_min_length 1;" << Paths{{"%A/run", program}} << 2
        << QString() << program << Counts{{"%A/run", 1}};
    QTest::newRow("redirect to a smaller file, nginx")
        << Paths() << "location = %A/run { return 302 %A/run.real; }"
        << Paths{{"%A/run.real", program}} << 6 << QString() << program
        << Counts{{"%A/run", 1}, {"%A/run.real", 1}};
}

// An installed file is the whole body of a 200 answer, reached over at most ten redirects
// below the base, each requested once; any other answer fails the install and stores nothing.
void TestAssetDownloaderRuns::serverAnswers()
{
    QFETCH(Paths, answers);
    QFETCH(QString, directives);
    QFETCH(Paths, files);
    QFETCH(int, runs);
    QFETCH(QString, reason);
    QFETCH(QByteArray, stored);
    QFETCH(Counts, requests);

    const QString folder = "/packages/" + appFolder("fx") + '/';
    const auto path = [&folder](QString pattern) {
        // %A stands for the fx folder's "assets" subfolder, in patterns, server paths and nginx
        // directives alike.
        return pattern.replace("%A", folder + "assets");
    };
    const QByteArray index = R"({"appSlug":"fx","appExecutable":"run","assets":["run"]})";
    FaultServer faultServer;
    std::unique_ptr<NginxServer> nginx;
    QUrl base;
    // Rows without directives use a FaultServer that sends each answer as given. The others write
    // files below "served" and start their own nginx.
    if (directives.isEmpty()) {
        faultServer.addRoute(folder + "fx_index.json", index);
        for (auto it = answers.cbegin(); it != answers.cend(); ++it)
            faultServer.addRoute(path(it.key()), it.value(), FaultServer::Fault::Raw);
        QVERIFY(faultServer.listen());
        base = faultServer.url(folder);
    } else {
        const QString root = m_case->filePath("served");
        QVERIFY(writeFile(root + folder + "fx_index.json", index));
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY(writeFile(root + path(it.key()), it.value()));
        nginx = std::make_unique<NginxServer>(root);
        nginx->addServerDirectives(path(directives));
        QVERIFY(nginx->start());
        base = nginx->url(folder);
    }
    AssetDownloader downloader;
    pointAt(downloader, base, "fx_index.json");
    // One spy for all runs. takeFirst() below removes each run's result, so every run is checked
    // against its own.
    QSignalSpy finished(&downloader, &AssetDownloader::finished);
    const QString installed = m_downloads + "/fx/run";
    for (int run = 1; run <= runs; ++run) {
        QStringList given;
        QVERIFY(runToEnd(downloader, &given));
        // The reason goes in as a regular expression, which is why the data rows escape it
        // themselves.
        const QString failure = "Cannot download QUrl\\(\""
                                + QRegularExpression::escape(base.toString())
                                + "assets/run\"\\) \".*" + reason + ".*\"";
        QVERIFY2(reason.isEmpty() ? given.isEmpty()
                                  : !given.filter(QRegularExpression(failure)).isEmpty(),
                 qPrintable(QStringLiteral("run %1:\n").arg(run) + given.join('\n')));
        QCOMPARE(finished.takeFirst().first().toBool(), reason.isEmpty());
        QCOMPARE(QFileInfo::exists(installed), !stored.isEmpty());
        if (!stored.isEmpty())
            QCOMPARE(readFile(installed), stored);
        // Removing the installed files makes every run download again. Files already present are
        // not fetched, as skipsWhenEveryFileIsPresent shows.
        QVERIFY(QDir(m_downloads).removeRecursively());
    }
    for (auto it = requests.cbegin(); it != requests.cend(); ++it) {
        // nginx rows count the requests it answered; FaultServer rows count those it received.
        const int count = nginx ? nginx->answeredRequests(path(it.key()))
                                : faultServer.requestCount(path(it.key()));
        // Qt 6.4 may send a GET again on its own when the server closes the connection of an
        // answer the download has already given up (its abort waits for the event loop); the
        // download itself asks once.
        const bool qtMayResend =
            !reason.isEmpty() && answers.value(it.key()).contains("Connection: close");
        // For example, the nginx redirect chain expects 6 × 1 = 6 requests for each of run, h1 and
        // real.
        const int expected = runs * it.value();
        // Only failing rows whose own answer closes the connection may see up to twice the count.
        // For nginx rows answers is empty, so they must match exactly.
        QVERIFY2(count == expected || (qtMayResend && count <= 2 * expected),
                 qPrintable(QStringLiteral("%1: %2 requests").arg(it.key()).arg(count)));
    }
}

void TestAssetDownloaderRuns::archive_data()
{
    QTest::addColumn<QByteArray>("archive"); // empty: the server answers 404
    QTest::addColumn<QStringList>("downloaded");
    QTest::addColumn<QStringList>("progress");
    QTest::addColumn<QStringList>("warnings");

    QBuffer zip;
    zip.open(QIODevice::WriteOnly);
    {
        ZipWriter writer(&zip);
        // The archive holds fx/bin/run but not z.txt, which must still be downloaded on its own.
        writer.addFile("fx/bin/run", "content of bin/run");
        writer.close();
    }
    // copies is the three-report copy phase for two files, and downloadTwo is the three-report
    // download phase for two files.
    const QStringList copies = phaseReports(2).mid(3);
    const QStringList downloadTwo = phaseReports(2).mid(0, 3);
    // The archive provides bin/run, so only z.txt is downloaded: a download phase of 1, followed
    // by copies of both files.
    QTest::newRow("archive provides a file")
        << zip.data() << QStringList{"z.txt"}
        << QStringList{"0/0 " + s_zipText, "bytes", "0/0 Unzipping...", "0/1 Downloading assets...",
                       "1/1 Downloading assets..."}
               + copies
        << QStringList();
    // An unreadable archive warns, then both files are downloaded as if there were no archive.
    QTest::newRow("not an archive")
        << QByteArray("plain text") << QStringList{"bin/run", "z.txt"}
        << QStringList{"0/0 " + s_zipText, "bytes", "0/0 Unzipping..."} + downloadTwo + copies
        << QStringList{"^QZip: not a zip file!$", "^QZip: Cannot extract", "^ZipFile failed$"};
    // A missing archive gives no warning and no unzip step; both files are downloaded.
    QTest::newRow("archive missing")
        << QByteArray() << QStringList{"bin/run", "z.txt"}
        << QStringList{"0/0 " + s_zipText, "bytes"} + downloadTwo + copies << QStringList();
}

void TestAssetDownloaderRuns::archive()
{
    QFETCH(QByteArray, archive);
    QFETCH(QStringList, downloaded);
    QFETCH(QStringList, progress);
    QFETCH(QStringList, warnings);

    FaultServer server;
    serveFixture(server, {"bin/run", "z.txt"});
    const QString folder = "/packages/" + appFolder("fx") + '/';
    // An empty archive in the row means the zip route answers 404.
    server.addRoute(folder + "fx.zip", archive,
                    archive.isEmpty() ? FaultServer::Fault::NotFound : FaultServer::Fault::None);
    AssetDownloader downloader;
    pointAt(downloader, server.url(folder), "fx_index.json");
    downloader.setZipFileName("fx.zip");
    Recorder recorder(&downloader);
    QStringList given;
    QVERIFY(runToEnd(downloader, &given));
    QVERIFY2(matchAll(given, warnings), qPrintable(given.join('\n')));
    const QStringList expected = QStringList{"started", "folder " + m_downloads,
                                             "0/0 " + s_jsonText, "bytes", "executable fx bin/run"}
                                 + progress + QStringList{"finished true"};
    QCOMPARE(recorder.folded(), expected);
    QCOMPARE(readFile(m_downloads + "/fx/bin/run"), QByteArray("content of bin/run"));
    QCOMPARE(readFile(m_downloads + "/fx/z.txt"), QByteArray("content of z.txt"));
    QStringList fetched;
    for (const QString &path : server.requestedPaths()) {
        if (path.startsWith(folder + "assets/"))
            fetched << path.mid(folder.size() + 7);
    }
    fetched.sort();
    QCOMPARE(fetched, downloaded);
    // The archive is requested exactly once in every row, whether or not it is usable.
    QCOMPARE(server.requestCount(folder + "fx.zip"), 1);
}

// An archive for one application places nothing that counts as present for another, also when
// the scratch folder outlives a failed run.
void TestAssetDownloaderRuns::archiveCannotFillAnotherApplication()
{
    FaultServer server;
    const QString fx = "/packages/" + appFolder("fx") + '/';
    const QString other = "/packages/" + appFolder("other") + '/';
    server.addRoute(fx + "fx_index.json",
                    R"({"appSlug":"fx","appExecutable":"run","assets":["run","z.txt"]})");
    // Besides fx's program, the archive holds a planted other/run, outside fx's folder.
    server.addRoute(fx + "fx.zip", zipOf({{"fx/run", "fx program"}, {"other/run", "planted"}}));
    // z.txt is missing, so the fx run fails and its scratch folder may keep the archive's
    // contents.
    server.addRoute(fx + "assets/z.txt", "gone", FaultServer::Fault::NotFound);
    server.addRoute(other + "other_index.json",
                    R"({"appSlug":"other","appExecutable":"run","assets":["run","doc.txt"]})");
    server.addRoute(other + "other.zip", zipOf({{"other/doc.txt", "documentation"}}));
    // other's program comes only from its own server folder; its archive holds just doc.txt.
    server.addRoute(other + "assets/run", "genuine program");
    QVERIFY(server.listen());
    AssetDownloader downloader;
    Recorder recorder(&downloader);

    pointAt(downloader, server.url(fx), "fx_index.json");
    downloader.setZipFileName("fx.zip");
    QTest::ignoreMessage(QtWarningMsg, "Ignoring the archive's other outside the folders of fx");
    QVERIFY(runToEnd(downloader));
    QVERIFY(!lastRunSucceeded(recorder));

    pointAt(downloader, server.url(other), "other_index.json");
    downloader.setZipFileName("other.zip");
    QVERIFY(runToEnd(downloader));
    QVERIFY(lastRunSucceeded(recorder));
    // The genuine program is installed, not the planted one from fx's archive.
    QCOMPARE(readFile(m_downloads + "/other/run"), QByteArray("genuine program"));
    QCOMPARE(readFile(m_downloads + "/other/doc.txt"), QByteArray("documentation"));
}

void TestAssetDownloaderRuns::namesLeavingTheirFolderTouchNothing_data()
{
    QTest::addColumn<QString>("jsonFileName");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("installed");

    // Three of the four names leave the fx folder. Only ok.txt, which is also the executable, may
    // be installed.
    QTest::newRow("application index")
        << "fx_index.json"
        << QByteArray(R"({"appSlug":"fx","appExecutable":"ok.txt","assets":["../../canary.txt",)"
                      R"("/canary.txt",)"
                      R"("..\\..\\canary.txt","ok.txt"]})")
        << QStringList{"fx/ok.txt"};
    // The ".." slug and the logo climbing two folders are ignored. The third entry is valid.
    QTest::newRow("catalogue") << "index.json"
                               << QByteArray(R"({"apps":[{"appSlug":"..","logo":"canary.txt"},)"
                                             R"({"appSlug":"fx","logo":"../../canary.txt"},)"
                                             R"({"appSlug":"fx","logo":"ok.txt"}]})")
                               << QStringList{"fx/ok.txt"};
    // The system ends a file name at a NUL, so these would stand for fx's ok.txt and folder.
    QTest::newRow("application index, NUL in a name")
        << "fx_index.json"
        << QByteArray(R"({"appSlug":"fx","appExecutable":"ok.txt",)"
                      R"("assets":["ok.txt","ok.txt\u0000canary"]})")
        << QStringList{"fx/ok.txt"};
    QTest::newRow("catalogue, NUL in a slug")
        << "index.json"
        << QByteArray(R"({"apps":[{"appSlug":"fx\u0000canary","logo":"ok.txt"},)"
                      R"({"appSlug":"fx","logo":"ok.txt"}]})")
        << QStringList{"fx/ok.txt"};
}

void TestAssetDownloaderRuns::namesLeavingTheirFolderTouchNothing()
{
    QFETCH(QString, jsonFileName);
    QFETCH(QByteArray, json);
    QFETCH(QStringList, installed);

    FaultServer server;
    const QString folder = "/packages/" + appFolder("fx") + '/';
    server.addRoute(folder + jsonFileName, json);
    server.addRoute("/packages/index.json", json);
    server.addRoute(folder + "assets/ok.txt", "ok");
    server.addRoute(folder + "ok.txt", "ok");
    // A single NUL character, used to build the paths that a name cut short at the NUL would
    // reach.
    const QString nul(QChar::Null);
    // Every place an escaping name could reach answers "overwritten". Any such request would show
    // up under "canary" below, and any write would change the file.
    for (const QString &path : {QString("/canary.txt"), QString("/packages/canary.txt"),
                                folder + "canary.txt", folder + "assets/ok.txt" + nul + "canary",
                                "/packages/" + appFolder("fx" + nul + "canary") + "/ok.txt"}) {
        server.addRoute(path, "overwritten");
    }
    QVERIFY(server.listen());
    // Lies outside the download folder, where a name climbing out of it would land.
    const QString canary = m_case->filePath("canary.txt");
    QVERIFY(writeFile(canary, "canary"));

    AssetDownloader downloader;
    const QString base = jsonFileName == "index.json" ? "/packages/" : folder;
    pointAt(downloader, server.url(base), jsonFileName);
    Recorder recorder(&downloader);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Ignoring "));
    QVERIFY(runToEnd(downloader));
    QVERIFY(lastRunSucceeded(recorder));
    QCOMPARE(filesBelow(m_downloads), installed);
    QCOMPARE(readFile(m_downloads + "/fx/ok.txt"), QByteArray("ok"));
    QCOMPARE(server.requestedPaths().filter("canary"), QStringList());
    QCOMPARE(readFile(canary), QByteArray("canary"));
    // The whole case folder holds only the canary and the one installed file.
    QCOMPARE(filesBelow(m_case->path()), QStringList({"canary.txt", "downloads/fx/ok.txt"}));
}

void TestAssetDownloaderRuns::indexOfAnotherApplicationTouchesNothing()
{
    FaultServer server;
    const QString folder = "/packages/" + appFolder("fx") + '/';
    server.addRoute(folder + "fx_index.json",
                    R"({"appSlug":"other","appExecutable":"run","assets":["run"]})");
    server.addRoute(folder + "assets/run", "foreign program");
    server.addRoute("/packages/index.json", R"({"apps":[{"appSlug":"other","logo":"l.png"}]})");
    server.addRoute("/packages/" + appFolder("other") + "/l.png", "logo");
    QVERIFY(server.listen());
    // An existing install of "other", which the refused index must leave untouched.
    QVERIFY(writeFile(m_downloads + "/other/run", "installed program"));

    AssetDownloader downloader;
    pointAt(downloader, server.url(folder), "fx_index.json");
    // Refuses any application index whose slug is not "fx".
    downloader.setExpectedAppSlug("fx");
    Recorder recorder(&downloader);
    QTest::ignoreMessage(QtWarningMsg, "Index names application other but fx was requested");
    QVERIFY(runToEnd(downloader));
    QCOMPARE(recorder.m_events.filter("executable "), QStringList());
    QVERIFY(!lastRunSucceeded(recorder));
    // Only the index was fetched: nothing it named was requested.
    QCOMPARE(server.requestedPaths(), QStringList{folder + "fx_index.json"});
    QCOMPARE(filesBelow(m_downloads), QStringList{"other/run"});
    QCOMPARE(readFile(m_downloads + "/other/run"), QByteArray("installed program"));

    // The setting stays after the run; a catalogue names many applications and is not held to it.
    pointAt(downloader, server.url("/packages/"), "index.json");
    // The same downloader, still expecting "fx", now loads the catalogue, which is accepted and
    // stores other's logo.
    QVERIFY(runToEnd(downloader));
    QVERIFY(lastRunSucceeded(recorder));
    QCOMPARE(filesBelow(m_downloads), (QStringList{"other/l.png", "other/run"}));
}

void TestAssetDownloaderRuns::unusablePreferredFolderFallsBack()
{
    FaultServer server;
    serveFixture(server, {"bin/run"});
    // A plain file, so the preferred folder "file/sub" below it can never be created.
    QVERIFY(writeFile(m_case->filePath("file"), "x"));
    AssetDownloader downloader;
    pointAt(downloader, server.url("/packages/" + appFolder("fx") + '/'), "fx_index.json");
    downloader.setPreferredLocalDownloadDir(QUrl::fromLocalFile(m_case->filePath("file/sub")));

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^AssetDownloader: Cannot set \" QDir\\(.*file/sub"));
    QVERIFY(runToEnd(downloader));
    // The folder the downloader falls back to, which is where the program must then be installed.
    const QString fallback = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QCOMPARE(downloader.localDownloadDir(), QUrl::fromLocalFile(fallback));
    QCOMPARE(readFile(fallback + "/fx/bin/run"), QByteArray("content of bin/run"));
    // Removed, so later tests do not find the fallback's files already present.
    QVERIFY(QDir(fallback).removeRecursively());
}

void TestAssetDownloaderRuns::scratchFolderFailureIsNotSticky()
{
    FaultServer server;
    serveFixture(server, {"bin/run"});
    AssetDownloader downloader;
    pointAt(downloader, server.url("/packages/" + appFolder("fx") + '/'), "fx_index.json");
    Recorder recorder(&downloader);

    const QByteArray tempDir = qgetenv("TMPDIR");
    // A plain file as the temporary folder: nothing can be created below it.
    QVERIFY(writeFile(m_case->filePath("not-a-folder"), "x"));
    // QTemporaryDir makes its folders under TMPDIR on Unix. With a file there, making the scratch
    // folder fails.
    qputenv("TMPDIR", m_case->filePath("not-a-folder").toLocal8Bit());
    QTest::ignoreMessage(QtWarningMsg, "Cannot create a temporary directory.");
    const bool ended = runToEnd(downloader);
    // Restored before the check below, so a failing QVERIFY does not leave TMPDIR pointing at a
    // file.
    qputenv("TMPDIR", tempDir);
    QVERIFY(ended);
    // Only started and finished: the run stops in its setup, with no progress reports.
    QCOMPARE(recorder.m_events.join(" / "), QString("started / finished false"));
    // The failure comes before any request is sent.
    QCOMPARE(server.requestCount(), 0);

    // The next run, with a usable TMPDIR, succeeds: the earlier failure is not remembered.
    QVERIFY(runToEnd(downloader));
    QVERIFY(lastRunSucceeded(recorder));
}

void TestAssetDownloaderRuns::startDuringRunIsIgnored()
{
    AssetDownloader downloader;
    pointAt(downloader, m_nginx->url("/packages/"), "index.json");
    QSignalSpy started(&downloader, &AssetDownloader::started);
    QSignalSpy finished(&downloader, &AssetDownloader::finished);
    downloader.start();
    QCOMPARE(started.count(), 1);
    // The second start comes while the first run is still going.
    downloader.start();
    QVERIFY(finished.wait(s_runTimeoutMs));
    QCOMPARE(started.count(), 1);
    QCOMPARE(finished.count(), 1);
    // The run that was already going still ends normally and succeeds.
    QCOMPARE(finished.first().first(), QVariant(true));
}

void TestAssetDownloaderRuns::startFromFinishedBeginsNewRun()
{
    AssetDownloader downloader;
    pointAt(downloader, m_nginx->url("/packages/"), "index.json");
    Recorder recorder(&downloader);
    QSignalSpy finished(&downloader, &AssetDownloader::finished);
    // Slots run in the order they were connected, so the spy has already counted the first
    // finished when this one runs. The run is restarted only once.
    connect(&downloader, &AssetDownloader::finished, &downloader, [&] {
        if (finished.count() == 1) // the spy was connected first
            downloader.start();
    });
    downloader.start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, s_runTimeoutMs);
    // Two complete runs, each reported from started to finished.
    QCOMPARE(recorder.m_events.count("started"), 2);
    QCOMPARE(recorder.m_events.count("finished true"), 2);
}

void TestAssetDownloaderRuns::destroyingDuringRunIsSilent()
{
    FaultServer server;
    serveFixture(server, {"bin/run"});
    const QString folder = "/packages/" + appFolder("fx") + '/';
    // The program's request never completes, so the run is sure to be in progress when the
    // downloader is destroyed.
    server.addRoute(folder + "assets/bin/run", "never complete", FaultServer::Fault::Stall);
    auto downloader = std::make_unique<AssetDownloader>();
    pointAt(*downloader, server.url(folder), "fx_index.json");
    QSignalSpy finished(downloader.get(), &AssetDownloader::finished);
    downloader->start();
    // Waits until the stalled request has reached the server, so destruction happens mid-download.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(folder + "assets/bin/run"), 1, s_runTimeoutMs);

    downloader.reset();
    // Destroying the downloader mid-run emits no finished.
    QCOMPARE(finished.count(), 0);
    QVERIFY(!QFileInfo::exists(m_downloads + "/fx/bin/run"));
}

// The launcher closing while the files are copied drops the run: every copy its workers made goes
// with it, also one whose worker ended just before, unheard by the run.
void TestAssetDownloaderRuns::closingWhileCopyingLeavesNoCopy()
{
    FaultServer server;
    QStringList assets{"bin/run"};
    // Forty-one files in all, so copying lasts long enough for the close to happen in the middle
    // of it.
    for (int i = 0; i < 40; ++i)
        assets << QStringLiteral("data/%1").arg(i);
    serveFixture(server, assets);
    const QStringList tempBefore = tempEntries();
    auto downloader = std::make_unique<AssetDownloader>();
    pointAt(*downloader, server.url("/packages/" + appFolder("fx") + '/'), "fx_index.json");
    bool closing = false;
    connect(downloader.get(), &AssetDownloader::progressChanged, this,
            [&](int value, int, const QString &text) {
                // Waits for the first file copied, and schedules the close only once.
                if (closing || value < 1 || text != QLatin1String("Copying assets..."))
                    return;
                closing = true;
                // The reset runs from the event loop, after this progress slot has returned.
                QTimer::singleShot(0, this, [&downloader] {
                    // Copies under way end meanwhile, before the run hears of them.
                    QThread::msleep(100);
                    downloader.reset();
                });
            });
    downloader->start();
    // Ends once the downloader has been destroyed by the timer above.
    QTRY_VERIFY_WITH_TIMEOUT(!downloader, s_runTimeoutMs);

    QStringList copies;
    // Matches the dot-named copies at any depth. QDir::Hidden is needed because the names begin
    // with a dot.
    QDirIterator it(m_downloads, {".copy-*"}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        copies << it.next();
    QCOMPARE(copies, QStringList());
    // The run's scratch folder must be gone too.
    QCOMPARE(tempEntries(), tempBefore);
}

// Qt Test's main function with a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAssetDownloaderRuns)

#include "tst_assetdownloader_runs.moc"
