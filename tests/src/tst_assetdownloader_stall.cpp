// A server that stops sending ends the run with an error instead of holding
// it forever. Its own executable: the transfer timeout takes half a minute.
#include "asset_downloader.h"
#include "faultserver.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestAssetDownloaderStall : public QObject
{
    Q_OBJECT

private slots:
    void stalledIndexEndsTheRun();
};

void TestAssetDownloaderStall::stalledIndexEndsTheRun()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    qputenv("HOME", root.path().toLocal8Bit());
    qputenv("TMPDIR", root.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);

    FaultServer server;
    const QString index = QStringLiteral("/packages/index.json");
    server.addRoute(index, R"({"apps":[{"appSlug":"a","logo":"l.png"}]})",
                    FaultServer::Fault::Stall);
    QVERIFY(server.listen());
    AssetDownloader downloader;
    downloader.setDownloadBase(server.url(QStringLiteral("/packages/")));
    downloader.setJsonFileName(QStringLiteral("index.json"));
    downloader.setPreferredLocalDownloadDir(QUrl::fromLocalFile(root.filePath("downloads")));
    QSignalSpy finished(&downloader, &AssetDownloader::finished);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot download QUrl"));
    QTest::ignoreMessage(QtWarningMsg, "Also there is no local file as a replacement");
    downloader.start();
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first(), QVariant(false));
    QCOMPARE(downloader.networkErrors().size(), 1);
    QCOMPARE(server.requestCount(index), 1);
}

QTEST_GUILESS_MAIN(TestAssetDownloaderStall)

#include "tst_assetdownloader_stall.moc"
