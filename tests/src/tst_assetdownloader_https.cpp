// Whole download runs over HTTPS from nginx on loopback, the way a real package server is set up:
// HTTP/2 (or HTTP/1.1) with a certificate of a CA made for the test, and connections that end
// after a few requests, so that a catalogue and an install cross that end several times.
#include "asset_downloader.h"
#include "http2goawayserver.h"
#include "messagerecorder.h"
#include "nginxserver.h"
#include "testcertificates.h"
#include "testfiles.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

const QString s_prefix = QStringLiteral(LAUNCHER_APP_ID_PREFIX);
// nginx's default is 1000; a few hundred files cross 20 many times.
constexpr int s_keepaliveRequests = 20;
constexpr int s_logoCount = 300;
constexpr int s_assetCount = 300;
// Above the downloader's 30 s stall limit, so that a request Qt never sends ends the run too.
constexpr int s_runTimeoutMs = 120000;
// Present on the server, but nginx answers 403 for it.
const QString s_forbiddenName = QStringLiteral("secret.bin");

QString appFolder(const QString &slug)
{
    return s_prefix + QLatin1Char('.') + slug;
}

QString numbered(const QString &stem, int number)
{
    return stem + QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
}

QStringList filesBelow(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

bool writeJson(const QString &path, const QJsonObject &object)
{
    return writeFile(path, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// True when the run ended (whatever its outcome) within the time limit.
bool runToEnd(AssetDownloader &downloader, bool *success)
{
    QSignalSpy finished(&downloader, &AssetDownloader::finished);
    downloader.start();
    if (finished.isEmpty() && !finished.wait(s_runTimeoutMs))
        return false;
    *success = finished.first().first().toBool();
    return finished.size() == 1;
}

} // namespace

class TestAssetDownloaderHttps : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void http2EndsConnectionsWithRequestsItNeverSaw();
    void catalogueStoresEveryLogo_data();
    void catalogueStoresEveryLogo();
    void installCrossingConnectionEnds_data();
    void installCrossingConnectionEnds();
    void untrustedCertificateFailsWithTheReason();
    void http2BodyCountsAtItsLength_data();
    void http2BodyCountsAtItsLength();
    void unprocessedRequestGoesAgain_data();
    void unprocessedRequestGoesAgain();

private:
    void aimAt(AssetDownloader &downloader, const QUrl &base, const QString &jsonFileName) const;
    void generateRepository();
    // An application whose index lists files 0..count-1 and, when given, one more name.
    void generateApp(const QString &slug, int count, const QString &extraName = {});

    QTemporaryDir m_root;
    QString m_repository;
    QString m_downloads;
    std::unique_ptr<NginxServer> m_http2;
    std::unique_ptr<NginxServer> m_http1;
    std::unique_ptr<QTemporaryDir> m_case;
};

void TestAssetDownloaderHttps::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(TestSupport::isolateUserFolders(m_root.path()));
    // Qt warns of every stream a server refuses; the launcher's own warnings are what counts.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.network.http2.warning=false"));
    m_repository = m_root.filePath("repo");
    generateRepository();

    m_http2 = std::make_unique<NginxServer>(m_repository, NginxServer::Protocol::Https);
    m_http1 = std::make_unique<NginxServer>(m_repository, NginxServer::Protocol::HttpsHttp1);
    for (NginxServer *nginx : {m_http2.get(), m_http1.get()}) {
        nginx->setKeepaliveRequests(s_keepaliveRequests);
        nginx->addServerDirectives(
            QStringLiteral("location ~ /%1$ { return 403; }").arg(s_forbiddenName));
        QVERIFY(nginx->start());
    }
}

void TestAssetDownloaderHttps::init()
{
    m_case = std::make_unique<QTemporaryDir>(m_root.filePath("case-XXXXXX"));
    QVERIFY(m_case->isValid());
    m_downloads = m_case->filePath("downloads");
}

void TestAssetDownloaderHttps::aimAt(AssetDownloader &downloader, const QUrl &base,
                                     const QString &jsonFileName) const
{
    downloader.setDownloadBase(base);
    downloader.setJsonFileName(jsonFileName);
    downloader.setPreferredLocalDownloadDir(QUrl::fromLocalFile(m_downloads));
}

// A catalogue of s_logoCount applications with a logo each, and two whose logos the server
// refuses: "missing" (404) and "forbidden" (403).
void TestAssetDownloaderHttps::generateRepository()
{
    const QString packages = m_repository + "/packages/";
    QJsonArray apps;
    for (int i = 0; i < s_logoCount; ++i) {
        const QString slug = numbered("app", i);
        apps.append(QJsonObject{{"appSlug", slug}, {"logo", "logo.png"}});
        QVERIFY(writeFile(packages + appFolder(slug) + "/logo.png", "logo of " + slug.toUtf8()));
    }
    apps.append(QJsonObject{{"appSlug", "missing"}, {"logo", "logo.png"}});
    apps.append(QJsonObject{{"appSlug", "forbidden"}, {"logo", s_forbiddenName}});
    QVERIFY(writeFile(packages + appFolder("forbidden") + '/' + s_forbiddenName, "refused"));
    QVERIFY(writeJson(packages + "index.json", QJsonObject{{"apps", apps}}));

    generateApp("big", s_assetCount);
    generateApp("big-missing", s_assetCount, "missing.bin");
    generateApp("big-forbidden", s_assetCount, s_forbiddenName);
}

void TestAssetDownloaderHttps::generateApp(const QString &slug, int count, const QString &extraName)
{
    const QString folder = m_repository + "/packages/" + appFolder(slug) + '/';
    QStringList assets;
    for (int i = 0; i < count; ++i) {
        const QString name = numbered("data/f", i) + ".txt";
        assets << name;
        QVERIFY(writeFile(folder + "assets/" + name, "content of " + name.toUtf8()));
    }
    if (extraName == s_forbiddenName)
        QVERIFY(writeFile(folder + "assets/" + extraName, "refused"));
    if (!extraName.isEmpty())
        assets.insert(count / 2, extraName);
    QVERIFY(writeJson(folder + slug + "_index.json",
                      QJsonObject{{"appSlug", slug},
                                  {"appExecutable", assets.first()},
                                  {"assets", QJsonArray::fromStringList(assets)}}));
}

// What the downloader meets, seen with a bare access manager: requests queued on an HTTP/2
// connection that the server ends after keepaliveRequests streams fail with ContentReSendError,
// before any byte of an answer, and the server never answered them.
void TestAssetDownloaderHttps::http2EndsConnectionsWithRequestsItNeverSaw()
{
    const ScopedCaTrust trust(m_http2->caCertificate());
    const int answeredBefore = m_http2->answeredRequests();
    QNetworkAccessManager manager;
    QList<QNetworkReply *> replies;
    // All at once: a request made while a connection is going away may not be sent at all.
    for (int i = 0; i < 3 * s_keepaliveRequests; ++i) {
        const QString logo = "/packages/" + appFolder(numbered("app", i)) + "/logo.png";
        replies << manager.get(QNetworkRequest(m_http2->url(logo)));
    }
    int succeeded = 0;
    int refused = 0;
    for (QNetworkReply *reply : std::as_const(replies)) {
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), s_runTimeoutMs);
        if (reply->error() == QNetworkReply::NoError) {
            QVERIFY(reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
            ++succeeded;
            continue;
        }
        QCOMPARE(reply->error(), QNetworkReply::ContentReSendError);
        QVERIFY(!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
        QCOMPARE(reply->bytesAvailable(), 0);
        ++refused;
    }
    qDeleteAll(replies);
    QVERIFY(succeeded > 0);
    QVERIFY2(refused > 0, "no stream was refused: the server did not end its connections");
    QCOMPARE(m_http2->answeredRequests() - answeredBefore, succeeded);
}

void TestAssetDownloaderHttps::catalogueStoresEveryLogo_data()
{
    QTest::addColumn<bool>("http2");
    QTest::newRow("HTTP/2") << true;
    QTest::newRow("HTTP/1.1") << false;
}

// Every logo the server has is stored; the two it refuses are not, and the run still succeeds.
void TestAssetDownloaderHttps::catalogueStoresEveryLogo()
{
    QFETCH(bool, http2);
    NginxServer &nginx = http2 ? *m_http2 : *m_http1;
    const ScopedCaTrust trust(nginx.caCertificate());
    AssetDownloader downloader;
    aimAt(downloader, nginx.url("/packages/"), "index.json");
    const MessageRecorder log;

    bool success = false;
    QVERIFY(runToEnd(downloader, &success));
    QVERIFY(success);
    QStringList expected;
    for (int i = 0; i < s_logoCount; ++i)
        expected << numbered("app", i) + "/logo.png";
    const QStringList stored = filesBelow(m_downloads);
    QCOMPARE(stored.size(), expected.size());
    QCOMPARE(stored, expected);
    QCOMPARE(readFile(m_downloads + "/app123/logo.png"), QByteArray("logo of app123"));
    // Only the refused logos were given up, each after one request: a refusal is not retried.
    const QStringList refused = {"/packages/" + appFolder("missing") + "/logo.png",
                                 "/packages/" + appFolder("forbidden") + '/' + s_forbiddenName};
    const QStringList logoWarnings =
        log.messages(QtWarningMsg).filter(QStringLiteral("Cannot download the logo"));
    QCOMPARE(logoWarnings.size(), refused.size());
    for (const QString &path : refused) {
        QCOMPARE(logoWarnings.filter(path).size(), 1);
        QTRY_COMPARE(nginx.answeredRequests(path), 1);
    }
}

void TestAssetDownloaderHttps::installCrossingConnectionEnds_data()
{
    QTest::addColumn<bool>("http2");
    QTest::addColumn<QString>("slug");
    QTest::addColumn<QString>("refusedFile");
    QTest::newRow("HTTP/2") << true << "big" << QString();
    QTest::newRow("HTTP/1.1") << false << "big" << QString();
    QTest::newRow("HTTP/2, a file answered 404") << true << "big-missing"
                                                 << "missing.bin";
    QTest::newRow("HTTP/2, a file answered 403") << true << "big-forbidden" << s_forbiddenName;
}

// An install is all or nothing: every one of its files arrives whole, or a file the server
// really refuses fails it and nothing reaches the download folder.
void TestAssetDownloaderHttps::installCrossingConnectionEnds()
{
    QFETCH(bool, http2);
    QFETCH(QString, slug);
    QFETCH(QString, refusedFile);
    NginxServer &nginx = http2 ? *m_http2 : *m_http1;
    const ScopedCaTrust trust(nginx.caCertificate());
    AssetDownloader downloader;
    aimAt(downloader, nginx.url("/packages/" + appFolder(slug) + '/'), slug + "_index.json");
    const MessageRecorder log;

    bool success = false;
    QVERIFY(runToEnd(downloader, &success));
    if (!refusedFile.isEmpty()) {
        QVERIFY(!success);
        QVERIFY(filesBelow(m_downloads).isEmpty());
        // Refused once and given up: a refusal is not retried.
        const QString path = "/packages/" + appFolder(slug) + "/assets/" + refusedFile;
        QTRY_COMPARE(nginx.answeredRequests(path), 1);
        return;
    }
    QVERIFY2(success, qPrintable(log.messages(QtWarningMsg).join('\n')));
    QStringList expected;
    for (int i = 0; i < s_assetCount; ++i)
        expected << slug + '/' + numbered("data/f", i) + ".txt";
    QCOMPARE(filesBelow(m_downloads), expected);
    for (const QString &file : expected) {
        const QString name = file.section('/', 1);
        QCOMPARE(readFile(m_downloads + '/' + file), "content of " + name.toUtf8());
    }
}

// HTTPS is checked against the certificates this process trusts: without the test's CA the run
// fails, and the warning says why.
void TestAssetDownloaderHttps::untrustedCertificateFailsWithTheReason()
{
    AssetDownloader downloader;
    aimAt(downloader, m_http2->url("/packages/"), "index.json");
    const MessageRecorder log;

    bool success = true;
    QVERIFY(runToEnd(downloader, &success));
    QVERIFY(!success);
    QVERIFY(filesBelow(m_downloads).isEmpty());
    const QString reason = QStringLiteral(
        "The issuer certificate of a locally looked up certificate could not be found");
    QVERIFY2(downloader.sslErrors().contains(reason),
             qPrintable(downloader.sslErrors().join('\n')));
    QVERIFY(log.contains(QRegularExpression("^Cannot download QUrl\\(\"https://.*/index.json\"\\) "
                                            "\"SSL handshake failed: .*"
                                            + QRegularExpression::escape(reason))));
}

void TestAssetDownloaderHttps::http2BodyCountsAtItsLength_data()
{
    QTest::addColumn<QByteArray>("length"); // announced for the 61-byte body
    QTest::addColumn<QString>("reason");    // empty: installed
    QTest::newRow("the body's length") << QByteArray("61") << QString();
    QTest::newRow("more than the body")
        << QByteArray("90") << "the body ended after 61 of its 90 bytes";
    QTest::newRow("less than the body")
        << QByteArray("30") << "it is longer than its Content-Length of 30 bytes";
}

// The end of an HTTP/2 stream ends the body, and still it counts only at the length announced.
void TestAssetDownloaderHttps::http2BodyCountsAtItsLength()
{
    QFETCH(QByteArray, length);
    QFETCH(QString, reason);
    // Every answer is this body: the index, and then the content of the file it names.
    const QByteArray body = R"({"appSlug": "app", "appExecutable": "run", "assets": ["run"]})";
    Http2GoawayServer server(body);
    server.setAnnouncedLength(length);
    QVERIFY(server.listen());
    const ScopedCaTrust trust(server.caCertificate());
    AssetDownloader downloader;
    aimAt(downloader, server.url("/packages/" + appFolder("app") + '/'), "app_index.json");

    bool success = reason.isEmpty();
    QVERIFY(runToEnd(downloader, &success));
    QCOMPARE(success, reason.isEmpty());
    QCOMPARE(downloader.networkErrors(), reason.isEmpty() ? QStringList() : QStringList{reason});
    if (success)
        QCOMPARE(readFile(m_downloads + "/app/run"), body);
}

void TestAssetDownloaderHttps::unprocessedRequestGoesAgain_data()
{
    QTest::addColumn<int>("refusals");
    QTest::addColumn<int>("closeAfterFirstAnswerMs");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<int>("requests");
    // The index's three attempts, then its one file.
    QTest::newRow("refused twice, then answered") << 2 << -1 << true << 4;
    QTest::newRow("refused at every attempt") << 1000 << -1 << false << 3;
    // Qt 6.4 drops, unsent and without an error, the file's request made while the index's
    // connection is going away, as long as that stays open; the server never sees it.
    QTest::newRow("dropped by Qt") << 0 << 3600000 << true << 2;
}

// A request the server never processed goes again, three attempts at most, and only the last
// attempt's outcome is told: in the warnings, the network errors and the progress.
void TestAssetDownloaderHttps::unprocessedRequestGoesAgain()
{
    QFETCH(int, refusals);
    QFETCH(int, closeAfterFirstAnswerMs);
    QFETCH(bool, installed);
    QFETCH(int, requests);
    // Every answer is this body: the index, and then the content of the file it names.
    const QByteArray body = R"({"appSlug": "app", "appExecutable": "run", "assets": ["run"]})";
    Http2GoawayServer server(body);
    server.setRefusals(refusals);
    server.setCloseAfterFirstAnswer(closeAfterFirstAnswerMs);
    QVERIFY(server.listen());
    const ScopedCaTrust trust(server.caCertificate());
    AssetDownloader downloader;
    aimAt(downloader, server.url("/packages/" + appFolder("app") + '/'), "app_index.json");
    QSignalSpy progress(&downloader, &AssetDownloader::progressChanged);
    const MessageRecorder log;

    bool success = !installed;
    QVERIFY(runToEnd(downloader, &success));
    QCOMPARE(success, installed);
    QCOMPARE(server.requestCount(), requests);
    const auto isIndexStart = [](const QList<QVariant> &report) {
        return report.at(1).toInt() == 0 && report.at(2).toString() == "Downloading JSON file...";
    };
    QCOMPARE(std::count_if(progress.cbegin(), progress.cend(), isIndexStart), 1);
    if (installed) {
        QCOMPARE(log.messages(QtWarningMsg), QStringList());
        QCOMPARE(downloader.networkErrors(), QStringList());
        QCOMPARE(readFile(m_downloads + "/app/run"), body);
        return;
    }
    const QString reason =
        QStringLiteral("Server stopped accepting new streams before this stream was established");
    QCOMPARE(downloader.networkErrors(), QStringList{reason});
    const QStringList warnings = log.messages(QtWarningMsg);
    QCOMPARE(warnings.filter("Cannot download").size(), 1);
    QCOMPARE(warnings.filter(reason).size(), 1);
}

QTEST_GUILESS_MAIN(TestAssetDownloaderHttps)
#include "tst_assetdownloader_https.moc"
