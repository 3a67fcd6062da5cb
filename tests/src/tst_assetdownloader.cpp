// The downloader's object interface, the assets-file parser and the file and
// folder routines, without a network.
#include "asset_downloader.h"
#include "asset_helpers.h"
#include "testfiles.h"
#include "unprivileged.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

using namespace Launcher::Internal;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// What one parse delivered, with the signals that reached the main thread.
struct ParseOutcome
{
    // True when the parse future ends cancelled. The tests treat that as a refused index, and
    // assets then keeps its default, empty value.
    bool cancelled = false;
    // Filled only from a future that was not cancelled and that reported a result; otherwise its
    // entries stay empty.
    DownloadableAssets assets;
    QStringList records;     // slug of every appRecordReceived, in order
    QStringList executables; // "slug|executable" of every appExecutableReceived
};

// Never fetched. parse only hands it to the parser in AssetsFile so that warnings can name it;
// parseAssetsFile_data escapes its string so those warnings can be matched as anchored patterns.
const QUrl s_source(QStringLiteral("http://127.0.0.1:1/packages/index.json"));

// Runs parseAssetsFile on a pool thread through QtConcurrent, passing the downloader as the object
// that emits signals, and blocks until the run ends. The emissions cross threads, so they reach
// the lambdas only when the posted events are sent below. A refused index comes back as a
// cancelled future, not as an empty result.
ParseOutcome parse(const QByteArray &json, const QUrl &downloadBase,
                   const QString &expectedAppSlug = QString())
{
    // A fresh downloader for each parse, so signal connections and property values never carry
    // over between rows.
    AssetDownloader downloader;
    ParseOutcome outcome;
    // Context object for both connections. It lives on the test thread while the signals are
    // emitted on a pool thread, so the automatic connection queues each call instead of running
    // the lambda at once on the worker.
    QObject receiver;
    QObject::connect(&downloader, &AssetDownloader::appRecordReceived, &receiver,
                     [&](const QVariantMap &record) {
                         outcome.records << record.value(QStringLiteral("appSlug")).toString();
                     });
    QObject::connect(&downloader, &AssetDownloader::appExecutableReceived, &receiver,
                     [&](const QString &slug, const QString &executable) {
                         outcome.executables << slug + QLatin1Char('|') + executable;
                     });
    // AssetsFile is filled in the order json, source, download base, expected slug. An empty
    // expectedAppSlug is what every caller but parseChecksTheExpectedApplication passes.
    QFuture<DownloadableAssets> future = QtConcurrent::run(
        &parseAssetsFile, AssetsFile{json, s_source, downloadBase, expectedAppSlug}, &downloader);
    // Once this returns, every signal of the run has already been posted, so the single
    // sendPostedEvents call that follows delivers all of them, in emission order.
    future.waitForFinished();
    // Delivers the queued slot calls for receiver only. Without this, records and executables
    // would stay empty even for a good index.
    QCoreApplication::sendPostedEvents(&receiver);
    outcome.cancelled = future.isCanceled();
    // result() may only be read when a result was reported, so resultCount guards it even for a
    // future that was not cancelled.
    if (!outcome.cancelled && future.resultCount() > 0)
        outcome.assets = future.result();
    return outcome;
}

// Encodes each URL and keeps the QMap's key order, so the list lines up with entries.keys().
// toEncoded shows percent escapes, so a name "d/x y" under "assets/" reads back as
// "assets/d/x%20y".
QStringList urlStrings(const QMap<QString, QUrl> &entries)
{
    QStringList urls;
    for (const QUrl &url : entries)
        urls << QString::fromUtf8(url.toEncoded());
    return urls;
}

// The download base that parse passes on. The expected entry URLs are relative, such as
// "assets/bin/run", and a successful parse must hand this base back as remoteBase.
const QUrl s_base(QStringLiteral("http://127.0.0.1:1/packages/"));

} // namespace

// Qt Test class. Each private slot is one test, and each slot with a _data partner runs once per
// row added there.
class TestAssetDownloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void changeSignalsOnlyOnChange_data();
    void changeSignalsOnlyOnChange();
    void preferredLocalDownloadDir();
    void localDownloadDirStartsAtCurrentDir();

    void parseAssetsFile_data();
    void parseAssetsFile();
    void parseRejectsNamesLeavingTheirFolder_data();
    void parseRejectsNamesLeavingTheirFolder();
    void parseKeepsPercentInSlugLiteral();
    void parseChecksTheExpectedApplication_data();
    void parseChecksTheExpectedApplication();

    void filesEqual_data();
    void filesEqual();
    void localPathOf_data();
    void localPathOf();
    void directoryRoutines();
    void presenceOfAssets();
    void storeAsset();
    void copiesTakeTheirNamesOncePlaced();
    void stageCopyFailures_data();
    void stageCopyFailures();
    void readOnlyFolders();

private:
    // Temporary folder that serves as HOME, TMPDIR and the XDG data folder for the whole run. It
    // is removed when the test object is destroyed.
    QTemporaryDir m_home;
};

// Runs before every other slot, so each QStandardPaths lookup and temporary file in the tests
// lands under m_home. Test mode makes QStandardPaths answer with its test locations, which are
// derived from the redirected environment.
void TestAssetDownloader::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("TMPDIR", m_home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
}

// Each row names a Q_PROPERTY of AssetDownloader and a value that differs from the default, so the
// first write must count as a change.
void TestAssetDownloader::changeSignalsOnlyOnChange_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("downloadBase") << QByteArray("downloadBase") << QVariant(s_base);
    QTest::newRow("offlineAssetsFilePath")
        << QByteArray("offlineAssetsFilePath") << QVariant(QUrl::fromLocalFile("/x/index.json"));
    QTest::newRow("jsonFileName") << QByteArray("jsonFileName") << QVariant("index.json");
    QTest::newRow("zipFileName") << QByteArray("zipFileName") << QVariant("assets.zip");
    QTest::newRow("expectedAppSlug") << QByteArray("expectedAppSlug") << QVariant("hello");
}

// Finds the property's notify signal through the meta-object by name, so one body checks all five
// properties. Writing the same value twice must emit exactly once; the second write is a no-op,
// and the one emission carries the new value.
void TestAssetDownloader::changeSignalsOnlyOnChange()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, value);
    AssetDownloader downloader;
    const QMetaProperty meta =
        downloader.metaObject()->property(downloader.metaObject()->indexOfProperty(property));
    QSignalSpy spy(&downloader, meta.notifySignal());

    // QObject::setProperty returns true for a declared property only when the write succeeds, so a
    // renamed or read-only property fails here.
    QVERIFY(downloader.setProperty(property, value));
    QVERIFY(downloader.setProperty(property, value));
    QCOMPARE(spy.count(), 1);
    // The first argument of the first emission, which must equal the value that was set.
    QCOMPARE(spy.first().first(), value);
    QCOMPARE(downloader.property(property), value);
}

// The default is the writable app-local data location. A qrc URL is refused with a warning and
// changes nothing. Setting the default again emits nothing, and a different local folder emits
// once and is reported back.
void TestAssetDownloader::preferredLocalDownloadDir()
{
    AssetDownloader downloader;
    const QUrl appData =
        QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    QCOMPARE(downloader.preferredLocalDownloadDir(), appData);
    QSignalSpy spy(&downloader, &AssetDownloader::preferredLocalDownloadDirChanged);

    // The expected warning must be registered before the call that prints it. The test fails if
    // the warning never appears.
    QTest::ignoreMessage(QtWarningMsg, "Cannot set a qrc as preferredLocalDownloadDir");
    downloader.setPreferredLocalDownloadDir(QUrl(QStringLiteral("qrc:/somewhere")));
    downloader.setPreferredLocalDownloadDir(appData);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(downloader.preferredLocalDownloadDir(), appData);

    // A folder under m_home that is never created; the setter is expected to accept it without
    // checking the disk.
    const QUrl other = QUrl::fromLocalFile(m_home.filePath(QStringLiteral("downloads")));
    downloader.setPreferredLocalDownloadDir(other);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().first().toUrl(), other);
    QCOMPARE(downloader.preferredLocalDownloadDir(), other);
}

// With no folder chosen, localDownloadDir reports the process's current working folder as a file
// URL.
void TestAssetDownloader::localDownloadDirStartsAtCurrentDir()
{
    AssetDownloader downloader;
    QCOMPARE(downloader.localDownloadDir(), QUrl::fromLocalFile(QDir::currentPath()));
}

// keys are local paths "slug/name" in QMap order, and urls follow that same order. records list
// every catalogue app in input order, duplicates and logo-less apps included. Traced for
// "catalogue": four apps give the records b, a, c, a, but only the two logos give keys, sorted as
// a/a.png before b/b.png.
void TestAssetDownloader::parseAssetsFile_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QUrl>("base");
    QTest::addColumn<QStringList>("keys"); // none: the parse is cancelled
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QStringList>("executables");
    // The pattern each row expects, anchored with ^ and $.
    QTest::addColumn<QString>("warning"); // every warning but the skipped assets'
    QTest::addColumn<int>("skipped");

    const QStringList none;
    // The source URL holds regex characters such as dots, so it is escaped before it goes into
    // anchored warning patterns.
    const QString source = QRegularExpression::escape(s_source.toString());
    // Expected whenever a parse yields no entry at all; such a parse also ends cancelled, since
    // those rows have empty keys.
    const QString nothingToDownload = "^" + source + " names no file to download$";
    QTest::newRow("catalogue") << QByteArray(
        R"({"apps":[{"appSlug":"b","logo":"b.png"},{"appSlug":"a"},)"
        R"({"appSlug":"c","logo":""},{"appSlug":"a","logo":"a.png"}]})")
                               << s_base << QStringList{"a/a.png", "b/b.png"}
                               << QStringList{"org.korv.launcher.a/a.png",
                                              "org.korv.launcher.b/b.png"}
                               << QStringList{"b", "a", "c", "a"} << none << QString() << 0;
    // Two apps with the same slug and logo map to one key, because the entries form a QMap keyed
    // by local path, yet both app records are still emitted.
    QTest::newRow("same slug and logo twice")
        << QByteArray(R"({"apps":[{"appSlug":"a","logo":"l.png","appTitle":"1"},)"
                      R"({"appSlug":"a","logo":"l.png","appTitle":"2"}]})")
        << s_base << QStringList{"a/l.png"} << QStringList{"org.korv.launcher.a/l.png"}
        << QStringList{"a", "a"} << none << QString() << 0;
    // A catalogue whose apps all lack a usable logo yields no key, so the parse is refused even
    // though both records are still sent.
    QTest::newRow("catalogue without logos")
        << QByteArray(R"({"apps":[{"appSlug":"a"},{"appSlug":"b","logo":""}]})") << s_base << none
        << none << QStringList{"a", "b"} << none << nothingToDownload << 0;
    // An application index gives keys under the slug folder and URLs under "assets/", with the
    // space in "x y" encoded. It emits one executable signal and no app records.
    QTest::newRow("application") << QByteArray(
        R"({"appSlug":"s","appExecutable":"bin/run","assets":["bin/run","d/x y"]})")
                                 << s_base << QStringList{"s/bin/run", "s/d/x y"}
                                 << QStringList{"assets/bin/run", "assets/d/x%20y"} << none
                                 << QStringList{"s|bin/run"} << QString() << 0;
    // When both "apps" and "assets" are present, only the catalogue is read: the entry "f" and the
    // slug "s" leave no trace.
    QTest::newRow("both keys read as catalogue")
        << QByteArray(R"({"apps":[{"appSlug":"a","logo":"l.png"}],"appSlug":"s","assets":["f"]})")
        << s_base << QStringList{"a/l.png"} << QStringList{"org.korv.launcher.a/l.png"}
        << QStringList{"a"} << none << QString() << 0;
    // Nothing of an index that is refused reaches the list.
    QTest::newRow("empty download base")
        << QByteArray(R"({"appSlug":"s","appExecutable":"f","assets":["f"]})") << QUrl() << none
        << none << none << none
        << "^Cannot download the files " + source + " names: there is no download base$" << 0;
    // The 39-byte input ends with the array still open, so the JSON error offset reported is 39,
    // the end of the input.
    QTest::newRow("malformed") << QByteArray(R"({"apps":[{"appSlug":"a","logo":"l.png"})") << s_base
                               << none << none << none << none
                               << "^" + source
                                      + " is no JSON object: unterminated array at offset 39$"
                               << 0;
    // A JSON array at the top level is refused even though its element looks like a valid app.
    QTest::newRow("top level not an object")
        << QByteArray(R"([{"appSlug":"a","logo":"l.png"}])") << s_base << none << none << none
        << none << "^" + source + " is no JSON object: its top level is no object$" << 0;
    // An object with only a slug names neither list, so it is refused with its own warning rather
    // than the nothing-to-download one.
    QTest::newRow("neither key") << QByteArray(R"({"appSlug":"s"})") << s_base << none << none
                                 << none << none
                                 << "^" + source + R"( has neither "apps" nor "assets"$)" << 0;
    // An empty list is parsed but gives no entry, so it is refused like any index with nothing to
    // fetch.
    QTest::newRow("empty apps") << QByteArray(R"({"apps":[]})") << s_base << none << none << none
                                << none << nothingToDownload << 0;
    QTest::newRow("empty assets") << QByteArray(R"({"appSlug":"s","assets":[]})") << s_base << none
                                  << none << none << none << nothingToDownload << 0;
    // A value of the wrong type under "apps" or "assets" counts as an empty list, not as a
    // malformed file.
    QTest::newRow("apps not an array")
        << QByteArray(R"({"apps":{"appSlug":"a","logo":"l"}})") << s_base << none << none << none
        << none << nothingToDownload << 0;
    QTest::newRow("assets not an array")
        << QByteArray(R"({"appSlug":"s","appExecutable":"e","assets":"f"})") << s_base << none
        << none << none << none << nothingToDownload << 0;
    // Of the four assets, only "ok" is a string. The number, the null and the object are each
    // skipped with a warning, which makes skipped 3, and the parse still succeeds with one key.
    QTest::newRow("non-string values")
        << QByteArray(R"({"appSlug":"s","appExecutable":"ok","assets":[1,"ok",null,{"a":1}]})")
        << s_base << QStringList{"s/ok"} << QStringList{"assets/ok"} << none << QStringList{"s|ok"}
        << QString() << 3;
    // Names are path segments of the request, never a scheme, a query or a fragment.
    QTest::newRow("names with URL delimiters")
        << QByteArray(R"({"apps":[{"appSlug":"my:app","logo":"l#1?.png"},)"
                      R"({"appSlug":"file:","logo":"100%.png"}]})")
        << s_base << QStringList{"file:/100%.png", "my:app/l#1?.png"}
        << QStringList{"org.korv.launcher.file%3A/100%25.png",
                       "org.korv.launcher.my%3Aapp/l%231%3F.png"}
        << QStringList{"my:app", "file:"} << none << QString() << 0;
    // A non-string logo drops only that app's key; its record "a" is still emitted, in order,
    // before "b".
    QTest::newRow("non-string logo")
        << QByteArray(R"({"apps":[{"appSlug":"a","logo":5},{"appSlug":"b","logo":"l"}]})") << s_base
        << QStringList{"b/l"} << QStringList{"org.korv.launcher.b/l"} << QStringList{"a", "b"}
        << none << QString() << 0;
}

// Registers every warning the row expects, then fails on any other warning at all. A cancelled
// parse is expected exactly when keys is empty.
void TestAssetDownloader::parseAssetsFile()
{
    QFETCH(QByteArray, json);
    QFETCH(QUrl, base);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, urls);
    QFETCH(QStringList, records);
    QFETCH(QStringList, executables);
    QFETCH(QString, warning);
    QFETCH(int, skipped);

    // Only the "non-string values" row sets skipped, and its slug is "s", which is why the prefix
    // is fixed here.
    for (int i = 0; i < skipped; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Ignoring an asset of s "));
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    // "." matches any text, so every warning not registered above fails the test.
    QTest::failOnWarning(QRegularExpression("."));
    const ParseOutcome outcome = parse(json, base);
    QCOMPARE(outcome.cancelled, keys.isEmpty());
    QCOMPARE(outcome.assets.entries.keys(), keys);
    QCOMPARE(urlStrings(outcome.assets.entries), urls);
    QCOMPARE(outcome.records, records);
    QCOMPARE(outcome.executables, executables);
    // remoteBase is compared only for an accepted parse; a refused one leaves assets at its
    // default.
    if (!keys.isEmpty())
        QCOMPARE(outcome.assets.remoteBase, base);
}

// Each row pairs one bad name with a good one. The rows show either that a bad entry is dropped
// while the rest survive, or that the whole index is refused.
void TestAssetDownloader::parseRejectsNamesLeavingTheirFolder_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QStringList>("executables");
    QTest::addColumn<QString>("warning");

    const QStringList none;
    // Builds the index with QJsonObject, so slashes, backslashes and dots need no hand escaping.
    // The bad app comes first, so the good one proves that parsing went on.
    const auto catalogueRow = [&](const char *name, const QString &slug, const QString &logo,
                                  const QStringList &records, const char *warning) {
        const QJsonObject bad{{"appSlug", slug}, {"logo", logo}};
        const QJsonObject good{{"appSlug", "ok"}, {"logo", "l.png"}};
        QTest::newRow(name) << QJsonDocument(QJsonObject{{"apps", QJsonArray{bad, good}}}).toJson()
                            << QStringList{"ok/l.png"} << records << none << QString(warning);
    };
    // A slug that cannot serve as one folder name drops the whole app, record included, which is
    // why records holds only "ok".
    catalogueRow("empty slug", "", "l.png", {"ok"}, "slug cannot name a folder");
    catalogueRow("dot slug", ".", "l.png", {"ok"}, "slug cannot name a folder");
    catalogueRow("dot-dot slug", "..", "l.png", {"ok"}, "slug cannot name a folder");
    catalogueRow("slug with slash", "a/..", "l.png", {"ok"}, "slug cannot name a folder");
    catalogueRow("slug with backslash", "a\\b", "l.png", {"ok"}, "slug cannot name a folder");
    // A bad logo drops only the key. The app record "x" still precedes "ok".
    catalogueRow("absolute logo", "x", "/tmp/l.png", {"x", "ok"}, "logo of x");
    catalogueRow("logo climbing out", "x", "../../l.png", {"x", "ok"}, "logo of x");
    catalogueRow("logo with drive", "x", "C:l.png", {"x", "ok"}, "logo of x");
    // The list shows only a logo that lies directly in the application's folder.
    catalogueRow("logo in a subfolder", "x", "img/l.png", {"x", "ok"}, "logo of x");
    // Application folders share the data folder with the list and its companions.
    catalogueRow("slug of the list", "modelData.json", "l.png", {"ok"},
                 "slug names the application list's files");
    // A name made from the list's own file name plus a suffix is refused too.
    catalogueRow("slug of a set-aside list", "modelData.json.bad", "l.png", {"ok"},
                 "slug names the application list's files");
    // Fetched, it would stand in the program's place.
    QTest::newRow("logo named like its program")
        << QByteArray(R"({"apps":[{"appSlug":"x","appExecutable":"run","logo":"run"},)"
                      R"({"appSlug":"ok","logo":"l.png"}]})")
        << QStringList{"ok/l.png"} << QStringList{"x", "ok"} << none
        << QString("logo of x which is named like its program or the program's folder");
    // A bad executable in a catalogue drops the app, record included, and emits no executable
    // signal.
    QTest::newRow("catalogue executable climbing out")
        << QByteArray(R"({"apps":[{"appSlug":"x","appExecutable":"../../bin/sh"},)"
                      R"({"appSlug":"ok","logo":"l.png"}]})")
        << QStringList{"ok/l.png"} << QStringList{"ok"} << none
        << QString("executable lies outside");

    // Builds an application index in which one bad asset sits beside "fine". The bad asset is
    // dropped with a warning, while the index, its key and its executable signal remain.
    const auto assetRow = [&](const char *name, const QString &asset) {
        const QJsonObject index{
            {"appSlug", "s"}, {"appExecutable", "fine"}, {"assets", QJsonArray{asset, "fine"}}};
        QTest::newRow(name) << QJsonDocument(index).toJson() << QStringList{"s/fine"} << none
                            << QStringList{"s|fine"} << QString("asset of s");
    };
    assetRow("absolute asset", "/etc/passwd");
    assetRow("asset climbing out", "bin/../../../x");
    assetRow("asset climbing out with backslashes", "bin\\..\\..\\x");
    assetRow("asset with drive", "c:\\x");
    // An empty name is dropped like one that climbs out of the slug folder.
    assetRow("empty asset", "");
    // In an application index a bad slug refuses the whole index, so nothing is listed and no
    // signal is emitted.
    QTest::newRow("index slug climbing out")
        << QByteArray(R"({"appSlug":"..","assets":["f"]})") << none << none << none
        << QString("application index");
    QTest::newRow("index slug of the list")
        << QByteArray(R"({"appSlug":"modelData.json","appExecutable":"f","assets":["f"]})") << none
        << none << none << QString("slug names the application list's files");
    // An absolute program path refuses the whole index, not just one entry.
    QTest::newRow("index executable climbing out")
        << QByteArray(R"({"appSlug":"s","appExecutable":"/bin/sh","assets":["f"]})") << none << none
        << none << QString("application index");
    // Installed without it, the application could never be launched.
    QTest::newRow("program not among the assets")
        << QByteArray(R"({"appSlug":"s","appExecutable":"bin/run","assets":["bin/other"]})") << none
        << none << none << QString("program is not among its assets");
    // An index with no appExecutable is refused with the same warning as a program missing from
    // its assets.
    QTest::newRow("no program") << QByteArray(R"({"appSlug":"s","assets":["f"]})") << none << none
                                << none << QString("program is not among its assets");
}

// The row's text is escaped and left unanchored, so it only has to appear somewhere in the
// warning.
void TestAssetDownloader::parseRejectsNamesLeavingTheirFolder()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, records);
    QFETCH(QStringList, executables);
    QFETCH(QString, warning);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    const ParseOutcome outcome = parse(json, s_base);
    QCOMPARE(outcome.assets.entries.keys(), keys);
    QCOMPARE(outcome.cancelled, keys.isEmpty());
    QCOMPARE(outcome.records, records);
    QCOMPARE(outcome.executables, executables);
}

// Percent sequences in the slug and logo are not decoded; the key keeps them byte for byte.
void TestAssetDownloader::parseKeepsPercentInSlugLiteral()
{
    const ParseOutcome outcome = parse(R"({"apps":[{"appSlug":"a%2b","logo":"l%1.png"}]})", s_base);
    QCOMPARE(outcome.assets.entries.keys(), QStringList{"a%2b/l%1.png"});
}

// Only an application index is compared with the expected slug, which is "s" in every row here.
// The comparison is exact and case-sensitive, so "S" is refused, and a catalogue passes whatever
// its slugs.
void TestAssetDownloader::parseChecksTheExpectedApplication_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QStringList>("executables");
    QTest::addColumn<bool>("refused");

    const QStringList none;
    const QByteArray index(R"({"appSlug":"s","appExecutable":"run","assets":["run"]})");
    QTest::newRow("index of the expected application")
        << index << QStringList{"s/run"} << none << QStringList{"s|run"} << false;
    QTest::newRow("index of another application")
        << QByteArray(R"({"appSlug":"other","appExecutable":"run","assets":["run"]})") << none
        << none << none << true;
    QTest::newRow("index differing only in case")
        << QByteArray(R"({"appSlug":"S","appExecutable":"run","assets":["run"]})") << none << none
        << none << true;
    QTest::newRow("catalogue is not checked")
        << QByteArray(R"({"apps":[{"appSlug":"other","logo":"l.png"}]})")
        << QStringList{"other/l.png"} << QStringList{"other"} << none << false;
}

void TestAssetDownloader::parseChecksTheExpectedApplication()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, records);
    QFETCH(QStringList, executables);
    QFETCH(bool, refused);

    // The warning names the slug that was found, then the requested "s".
    if (refused)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Index names application .* but s "
                                                              "was requested$"));
    const ParseOutcome outcome = parse(json, s_base, QStringLiteral("s"));
    QCOMPARE(outcome.cancelled, refused);
    QCOMPARE(outcome.assets.entries.keys(), keys);
    QCOMPARE(outcome.records, records);
    QCOMPARE(outcome.executables, executables);
}

// The text "<missing>" marks a file that is never written. A missing file is never equal, not even
// to another missing one. Two empty files are equal. In the last-byte row the sizes match, so only
// reading to the final byte can tell the files apart.
void TestAssetDownloader::filesEqual_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("equal");
    const QByteArray missing("<missing>");
    QTest::newRow("both missing") << missing << missing << false;
    // An empty QByteArray still produces an existing, empty file.
    QTest::newRow("one missing") << QByteArray() << missing << false;
    QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
    QTest::newRow("same content") << QByteArray(200000, 'x') << QByteArray(200000, 'x') << true;
    QTest::newRow("last byte differs")
        << QByteArray(200000, 'x') << QByteArray(199999, 'x') + 'y' << false;
    QTest::newRow("sizes differ") << QByteArray("abc") << QByteArray("abcd") << false;
}

void TestAssetDownloader::filesEqual()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, equal);
    // A fresh folder per row, so no file from an earlier row is compared.
    QTemporaryDir dir;
    const QString firstPath = dir.filePath(QStringLiteral("first"));
    const QString secondPath = dir.filePath(QStringLiteral("second"));
    if (first != "<missing>")
        QVERIFY(writeFile(firstPath, first));
    if (second != "<missing>")
        QVERIFY(writeFile(secondPath, second));
    QCOMPARE(Launcher::Internal::filesEqual(QFileInfo(firstPath), QFileInfo(secondPath)), equal);
}

// A file URL becomes its local path, and a qrc URL becomes ":" plus its decoded path. Any other
// URL comes back as its full string, query included.
void TestAssetDownloader::localPathOf_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("path");
    QTest::newRow("local file") << QUrl::fromLocalFile("/data/a b/index.json")
                                << QString("/data/a b/index.json");
    QTest::newRow("resource") << QUrl("qrc:/assets/my%20file.json")
                              << QString(":/assets/my file.json");
    QTest::newRow("web") << QUrl("http://example.invalid/packages/index.json?x=1")
                         << QString("http://example.invalid/packages/index.json?x=1");
}

void TestAssetDownloader::localPathOf()
{
    QFETCH(QUrl, url);
    QFETCH(QString, path);
    QCOMPARE(Launcher::Internal::localPathOf(url), path);
}

// makeDirectoryTree creates every missing level. probeWritable is false for a folder that does not
// exist, while usableAsBaseDir creates a missing folder and then accepts it, as the exists check
// shows.
void TestAssetDownloader::directoryRoutines()
{
    QTemporaryDir root;
    const QDir nested(root.filePath(QStringLiteral("a/b/c")));
    QVERIFY(makeDirectoryTree(nested));
    QVERIFY(nested.exists());
    QVERIFY(probeWritable(nested));
    QVERIFY(usableAsBaseDir(nested));
    QVERIFY(!probeWritable(QDir(root.filePath(QStringLiteral("missing")))));
    QVERIFY(usableAsBaseDir(QDir(root.filePath(QStringLiteral("fresh/sub")))));
    QVERIFY(QDir(root.filePath(QStringLiteral("fresh/sub"))).exists());

    // Below a plain file no folder can exist, however deep.
    QVERIFY(writeFile(root.filePath(QStringLiteral("file")), "x"));
    const QDir blocked(root.filePath(QStringLiteral("file/x/y")));
    // The plain file "file" sits where a folder is needed, so neither creating the folder nor
    // using it as a base works.
    QVERIFY(!makeDirectoryTree(blocked));
    QVERIFY(!usableAsBaseDir(blocked));

    // baseLocalDir falls back to the app-local data location, with a warning, when the given
    // folder is unusable, and returns a usable folder unchanged.
    const QDir fallback(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^AssetDownloader: Cannot set \" "
                                                          "QDir\\(.*file/x/y.*\" as a local "
                                                          "download directory!$"));
    QCOMPARE(baseLocalDir(blocked), fallback);
    QCOMPARE(baseLocalDir(nested), nested);
}

// Keys are paths relative to dir, and a folder at a key counts as present, so only "s/absent" is
// missing. The URLs are not consulted, which is why empty QUrls still pass, and an empty map is
// complete.
void TestAssetDownloader::presenceOfAssets()
{
    QTemporaryDir root;
    const QDir dir(root.path());
    QVERIFY(writeFile(dir.filePath(QStringLiteral("s/present")), "x"));
    QVERIFY(dir.mkpath(QStringLiteral("s/folder")));
    const QMap<QString, QUrl> entries{{"s/present", QUrl("assets/present")},
                                      {"s/folder", QUrl("assets/folder")},
                                      {"s/absent", QUrl("assets/absent")}};
    QCOMPARE(missingAssetsIn(entries, dir).keys(), QStringList{"s/absent"});
    QVERIFY(!assetsComplete(entries, dir));
    QVERIFY(assetsComplete({}, dir));
    QVERIFY(assetsComplete({{"s/present", QUrl()}, {"s/folder", QUrl()}}, dir));
}

// storeAsset moves the downloaded body to its place, replacing a file left from an earlier run;
// afterwards the body file is gone.
void TestAssetDownloader::storeAsset()
{
    QTemporaryDir root;
    const QString body = root.filePath(QStringLiteral(".part-body"));
    const QString path = root.filePath(QStringLiteral("s/deep/tree/file.bin"));
    const QByteArray content(100000, 'z');
    QVERIFY(writeFile(body, content));
    QVERIFY(writeFile(path, "from an earlier run"));
    // QtConcurrent supplies the QPromise that storeAsset takes first; a failed store shows as a
    // cancelled future.
    QFuture<void> stored = QtConcurrent::run(&Launcher::Internal::storeAsset, body, path);
    stored.waitForFinished();
    QVERIFY(!stored.isCanceled());
    QCOMPARE(readFile(path), content);
    QVERIFY(!QFileInfo::exists(body));

    // A folder where the file must go fails the write.
    QVERIFY(writeFile(body, content));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("s/taken")));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(R"(^Asset write failed: ".*/s/taken": a folder is in )"
                                            R"(the way$)"));
    QFuture<void> blocked = QtConcurrent::run(&Launcher::Internal::storeAsset, body,
                                              root.filePath(QStringLiteral("s/taken")));
    blocked.waitForFinished();
    // The folder that blocked the write is still there and still a folder afterwards.
    QVERIFY(blocked.isCanceled());
    QVERIFY(QFileInfo(root.filePath(QStringLiteral("s/taken"))).isDir());

    // A write cancelled from outside puts nothing in place.
    const QString other = root.filePath(QStringLiteral("s/other.bin"));
    // A promise that is cancelled before the call. Called directly with it, storeAsset must leave
    // nothing at the target, which did not exist before.
    QPromise<void> cancelled;
    cancelled.start();
    cancelled.future().cancel();
    Launcher::Internal::storeAsset(cancelled, body, other);
    QVERIFY(!QFileInfo::exists(other));
}

// A copy stands beside its destination until every copy of the run is on disk; then it replaces
// what had the name, also a read-only file.
void TestAssetDownloader::copiesTakeTheirNamesOncePlaced()
{
    QTemporaryDir root;
    const QString source = root.filePath(QStringLiteral("src/f"));
    const QString dest = root.filePath(QStringLiteral("dst/f"));
    QVERIFY(writeFile(source, "new"));
    QVERIFY(writeFile(dest, "old"));
    // With the destination read-only, the test also shows that placing replaces it anyway and
    // leaves the new file writable by its owner.
    QVERIFY(QFile::setPermissions(dest, QFileDevice::ReadOwner));

    // stageCopy returns the path of a copy written in the destination's own folder, while the
    // destination keeps its old content until placeCopies runs.
    QFuture<QString> staged = QtConcurrent::run(&stageCopy, source, dest);
    staged.waitForFinished();
    QVERIFY(!staged.isCanceled());
    const QString copy = staged.result();
    QCOMPARE(QFileInfo(copy).path(), QFileInfo(dest).path());
    QCOMPARE(readFile(copy), QByteArray("new"));
    QCOMPARE(readFile(dest), QByteArray("old"));

    // One StagedCopy, the staged copy and its destination, is placed under root. Afterwards the
    // destination holds "new" and the staged copy's path no longer exists.
    QFuture<void> placed =
        QtConcurrent::run(&placeCopies, QList<StagedCopy>{{copy, dest}}, root.path(), true);
    placed.waitForFinished();
    QVERIFY(!placed.isCanceled());
    QCOMPARE(readFile(dest), QByteArray("new"));
    QVERIFY(QFileInfo(dest).permissions() & QFileDevice::WriteOwner);
    QVERIFY(!QFileInfo::exists(copy));
}

// %1 stands for the temporary root path. In the first row, a file at dst/f/inside makes dst/f a
// folder; in the second, a plain file named dst keeps dst/sub from being created.
void TestAssetDownloader::stageCopyFailures_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QString>("dest");
    QTest::addColumn<QString>("warning");
    QTest::newRow("folder at the destination")
        << "dst/f/inside"
        << "dst/f"
        << "Cannot replace \"%1/dst/f\": a folder is in the way";
    QTest::newRow("file at the destination folder")
        << "dst"
        << "dst/sub/f"
        << "Cannot create directory \"%1/dst/sub\": %1/dst exists and is no folder";
}

void TestAssetDownloader::stageCopyFailures()
{
    QFETCH(QString, blocker);
    QFETCH(QString, dest);
    QFETCH(QString, warning);
    QTemporaryDir root;
    QVERIFY(writeFile(root.filePath(QStringLiteral("src/f")), "content"));
    QVERIFY(writeFile(root.filePath(blocker), "blocker"));

    // The expected warning is matched as exact text after the root path is filled in.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning.arg(root.path())));
    QFuture<QString> copied =
        QtConcurrent::run(&stageCopy, root.filePath(QStringLiteral("src/f")), root.filePath(dest));
    copied.waitForFinished();
    QVERIFY(copied.isCanceled());
    // The failed copy must leave the blocking file's content as it was.
    QCOMPARE(readFile(root.filePath(blocker)), QByteArray("blocker"));
}

// Permission bits do not stop root, so the checks below need an ordinary user.
void TestAssetDownloader::readOnlyFolders()
{
    RUN_AS_ORDINARY_USER_IF_ROOT();
    QTemporaryDir root;
    const QDir filled(root.filePath(QStringLiteral("filled")));
    const QDir empty(root.filePath(QStringLiteral("empty")));
    QVERIFY(writeFile(filled.filePath(QStringLiteral("f")), "x"));
    QVERIFY(empty.mkpath(QStringLiteral(".")));
    // Owner read and execute without write: the folder can be listed and entered, but no entry can
    // be added to it.
    const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
    QVERIFY(QFile::setPermissions(filled.path(), readOnly));
    QVERIFY(QFile::setPermissions(empty.path(), readOnly));

    // A read-only folder fails the write probe, yet one that already holds files is still accepted
    // as a base, unlike a read-only empty folder or a subfolder that cannot be created in it.
    QVERIFY(!probeWritable(filled));
    QVERIFY(usableAsBaseDir(filled));
    QVERIFY(!usableAsBaseDir(empty));
    QVERIFY(!usableAsBaseDir(QDir(empty.filePath(QStringLiteral("sub")))));

    // A copy into a folder that takes no file, and a folder that cannot be made, say why.
    const QString source = root.filePath(QStringLiteral("source"));
    QVERIFY(writeFile(source, "content"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(R"(^Cannot copy ".*/source" to ".*/filled/g": )"
                                            R"(cannot create a file in .*/filled: .*Permission )"
                                            R"(denied$)"));
    QFuture<QString> copied =
        QtConcurrent::run(&stageCopy, source, filled.filePath(QStringLiteral("g")));
    copied.waitForFinished();
    QVERIFY(copied.isCanceled());
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(R"(^Cannot create directory ".*/empty/sub": )"
                                            R"(Permission denied$)"));
    copied = QtConcurrent::run(&stageCopy, source, empty.filePath(QStringLiteral("sub/g")));
    copied.waitForFinished();
    QVERIFY(copied.isCanceled());

    // Restores write permission on both folders, since removing their contents needs it when
    // QTemporaryDir cleans up.
    const auto writable = readOnly | QFileDevice::WriteOwner;
    QFile::setPermissions(filled.path(), writable);
    QFile::setPermissions(empty.path(), writable);
}

// Creates a QCoreApplication, with no GUI, for the run; parse relies on its event handling to
// deliver the queued signals.
QTEST_GUILESS_MAIN(TestAssetDownloader)

#include "tst_assetdownloader.moc"
