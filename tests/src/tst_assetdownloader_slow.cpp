// A working server that takes longer than the "not sent" check for every file still installs,
// however many cores the machine has: a request that Qt merely queues is never given up. Its
// own executable: one install takes over a minute.
#include "asset_downloader.h"
#include "faultserver.h"
#include "messagerecorder.h"
#include "testfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

class TestAssetDownloaderSlow : public QObject
{
    Q_OBJECT

private slots:
    void slowServerInstallsOnManyCores();
};

void TestAssetDownloaderSlow::slowServerInstallsOnManyCores()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(TestSupport::isolateUserFolders(root.path()));
    // The downloader runs one transfer fewer than the pool has threads: as on 16 cores.
    QThreadPool::globalInstance()->setMaxThreadCount(16);

    // One file more than Qt sends at once to one server over HTTP/1.1.
    QStringList assets;
    for (int i = 0; i < 7; ++i)
        assets << QStringLiteral("f%1.bin").arg(i);
    const QString folder = QStringLiteral("/packages/" LAUNCHER_APP_ID_PREFIX ".fx/");
    const QJsonObject index{{"appSlug", "fx"},
                            {"appExecutable", assets.first()},
                            {"assets", QJsonArray::fromStringList(assets)}};
    FaultServer server;
    server.addRoute(folder + "fx_index.json", QJsonDocument(index).toJson());
    const QByteArray body(8 * 1024, 'b');
    for (const QString &asset : assets)
        server.addRoute(folder + "assets/" + asset, body, FaultServer::Fault::Slow);
    QVERIFY(server.listen());

    AssetDownloader downloader;
    downloader.setDownloadBase(server.url(folder));
    downloader.setJsonFileName(QStringLiteral("fx_index.json"));
    const QString downloads = root.filePath(QStringLiteral("downloads"));
    downloader.setPreferredLocalDownloadDir(QUrl::fromLocalFile(downloads));
    QSignalSpy finished(&downloader, &AssetDownloader::finished);
    const MessageRecorder messages;
    downloader.start();

    QVERIFY(finished.wait(150000));
    QCOMPARE(finished.first().first(), QVariant(true));
    for (const QString &asset : assets) {
        QCOMPARE(TestSupport::readFile(downloads + "/fx/" + asset), body);
        QCOMPARE(server.requestCount(folder + "assets/" + asset), 1);
    }
    // No request was given up, not even one that was never sent.
    const QStringList all = messages.messages(QtDebugMsg) + messages.messages(QtWarningMsg);
    QCOMPARE(all.filter(QStringLiteral("failed:")), QStringList());
}

QTEST_GUILESS_MAIN(TestAssetDownloaderSlow)

#include "tst_assetdownloader_slow.moc"
