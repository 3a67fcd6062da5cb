// A server that stops sending, or sends too little to ever finish, and a host that never takes the
// connection end the run with an error instead of holding it forever. Its own executable: giving
// up takes half a minute, so the cases run side by side.
#include "asset_downloader.h"
#include "faultserver.h"
#include "messagerecorder.h"
#include "requiredtool.h"
#include "unansweredport.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestAssetDownloaderStall : public QObject
{
    Q_OBJECT

private slots:
    void slowTransfersEndTheRun();
};

void TestAssetDownloaderStall::slowTransfersEndTheRun()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    qputenv("HOME", root.path().toLocal8Bit());
    qputenv("TMPDIR", root.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);

    // Connection attempts dropped unanswered: the catalogue is given up once, after the 30 s in
    // which the connection is not made, not tried again as a request a server refused.
    const TestSupport::UnansweredPort unanswered;
    REQUIRE_TOOL(unanswered.isValid(), "a loopback port whose connection attempts go unanswered");
    const QString unreachableHost = "127.0.0.1:" + QString::number(unanswered.port());
    const QString unreachableCatalogue = "http://" + unreachableHost + "/packages/index.json";
    const MessageRecorder messages;
    AssetDownloader unreachable;
    unreachable.setDownloadBase(QUrl("http://" + unreachableHost + "/packages/"));
    unreachable.setJsonFileName(QStringLiteral("index.json"));
    unreachable.setPreferredLocalDownloadDir(QUrl::fromLocalFile(root.filePath("unreachable")));
    QSignalSpy unreachableFinished(&unreachable, &AssetDownloader::finished);
    const QString cannotReach = "the host " + unreachableHost + " could not be reached in 30 s";
    QTest::ignoreMessage(QtWarningMsg, qPrintable("Cannot download QUrl(\"" + unreachableCatalogue
                                                  + "\") \"" + cannotReach + '"'));
    QTest::ignoreMessage(QtWarningMsg, "Also there is no local file as a replacement");
    unreachable.start();

    using Fault = FaultServer::Fault;
    const struct
    {
        const char *name;
        Fault indexFault;
        Fault logoFault;
    } cases[] = {{"stalled index", Fault::Stall, Fault::None},
                 {"trickling index", Fault::Trickle, Fault::None},
                 {"trickling logo", Fault::None, Fault::Trickle}};
    const QByteArray index = R"({"apps":[{"appSlug":"a","logo":"l.png"}]})";
    std::vector<std::unique_ptr<FaultServer>> servers;
    std::vector<std::unique_ptr<AssetDownloader>> downloaders;
    std::vector<std::unique_ptr<QSignalSpy>> finished;
    for (const auto &testCase : cases) {
        auto &server = servers.emplace_back(std::make_unique<FaultServer>());
        server->addRoute(QStringLiteral("/packages/index.json"), index, testCase.indexFault);
        server->addRoute(QStringLiteral("/packages/" LAUNCHER_APP_ID_PREFIX ".a/l.png"),
                         QByteArray(100, 'l'), testCase.logoFault);
        QVERIFY(server->listen());
        auto &downloader = downloaders.emplace_back(std::make_unique<AssetDownloader>());
        downloader->setDownloadBase(server->url(QStringLiteral("/packages/")));
        downloader->setJsonFileName(QStringLiteral("index.json"));
        downloader->setPreferredLocalDownloadDir(
            QUrl::fromLocalFile(root.filePath(QString::fromLatin1(testCase.name))));
        finished.emplace_back(
            std::make_unique<QSignalSpy>(downloader.get(), &AssetDownloader::finished));
        const QString file = testCase.indexFault != Fault::None ? "index\\.json" : "l\\.png";
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Giving up the download of .*/" + file
                                                + " : less than 1024 bytes arrived in 30 s$"));
        if (testCase.indexFault != Fault::None) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot download QUrl"));
            QTest::ignoreMessage(QtWarningMsg, "Also there is no local file as a replacement");
        } else {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot download the logo "));
        }
        downloader->start();
    }

    // Three windows of 30 s would end past this.
    const QDeadlineTimer deadline(60000);
    QVERIFY(unreachableFinished.count() == 1
            || unreachableFinished.wait(int(deadline.remainingTime())));
    QCOMPARE(unreachableFinished.first().first(), QVariant(false));
    QCOMPARE(unreachable.networkErrors(), QStringList{cannotReach});
    QCOMPARE(messages.messages(QtDebugMsg).filter(unreachableCatalogue).size(), 1);

    for (size_t i = 0; i < std::size(cases); ++i) {
        QVERIFY2(finished[i]->count() == 1 || finished[i]->wait(int(deadline.remainingTime())),
                 cases[i].name);
        const bool indexFailed = cases[i].indexFault != Fault::None;
        // A logo that does not arrive costs only itself; the catalogue was read.
        QCOMPARE(finished[i]->first().first(), QVariant(!indexFailed));
        QCOMPARE(downloaders[i]->networkErrors().size(), indexFailed ? 1 : 0);
    }
}

QTEST_GUILESS_MAIN(TestAssetDownloaderStall)

#include "tst_assetdownloader_stall.moc"
