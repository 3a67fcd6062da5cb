// Installs one large application (300 files of 256 KiB and 3 of 32 MiB) from
// nginx on loopback with the asset downloader, and compares it with curl
// fetching the same files K at a time followed by a copy into a second folder.
// Every run is a child process, so each gets its own peak RSS.
#include "asset_downloader.h"
#include "benchsupport.h"
#include "nginxserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>

namespace {

constexpr int s_runs = 5;
constexpr int s_smallFiles = 300;
constexpr qint64 s_smallSize = 256 * 1024;
constexpr int s_bigFiles = 3;
constexpr qint64 s_bigSize = 32 * 1024 * 1024;
const QString s_slug = QStringLiteral("bench");

int parallelLimit()
{
    return qMax(QThread::idealThreadCount() - 1, 1);
}

bool writeRandomFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= chunk.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()),
                                              chunk.size() / sizeof(quint32));
        if (file.write(chunk.constData(), qMin<qint64>(left, chunk.size())) < 0)
            return false;
    }
    return true;
}

// Writes the application below <root>/packages/ and returns its asset names.
QStringList generateRepository(const QString &root)
{
    const QString appDir =
        root + "/packages/" + QStringLiteral(LAUNCHER_APP_ID_PREFIX) + '.' + s_slug;
    QDir().mkpath(appDir + "/assets/big");
    QDir().mkpath(appDir + "/assets/small");
    QStringList assets;
    for (int i = 0; i < s_smallFiles; ++i)
        assets << QStringLiteral("small/f%1.bin").arg(i, 3, 10, QLatin1Char('0'));
    for (int i = 0; i < s_bigFiles; ++i)
        assets << QStringLiteral("big/b%1.bin").arg(i);
    for (const QString &asset : assets) {
        const qint64 size = asset.startsWith("big") ? s_bigSize : s_smallSize;
        if (!writeRandomFile(appDir + "/assets/" + asset, size))
            return {};
    }
    const QJsonObject index{{"appSlug", s_slug},
                            {"appExecutable", assets.first()},
                            {"assets", QJsonArray::fromStringList(assets)}};
    QFile indexFile(appDir + '/' + s_slug + "_index.json");
    if (!indexFile.open(QIODevice::WriteOnly) || indexFile.write(QJsonDocument(index).toJson()) < 0)
        return {};
    return assets;
}

// Child: one install run into `target`.
int runDownloader(const QString &base, const QString &target)
{
    AssetDownloader downloader;
    downloader.setDownloadBase(QUrl(base));
    downloader.setJsonFileName(s_slug + "_index.json");
    downloader.setPreferredLocalDownloadDir(QUrl::fromLocalFile(target));
    QSignalSpy finished(&downloader, &AssetDownloader::finished);
    QElapsedTimer timer;
    timer.start();
    downloader.start();
    if (!finished.wait(600000) || !finished.first().first().toBool())
        return 1;
    Bench::report("seconds", timer.nsecsElapsed() / 1e9);
    Bench::report("peak_kib", Bench::processStatusKiB("VmHWM"));
    return 0;
}

// Child: the same files fetched K at a time with a bare access manager and
// kept in memory whole, to tell the HTTP client's cost from the downloader's.
int runBareFetch(const QString &base, const QString &indexPath)
{
    QFile indexFile(indexPath);
    if (!indexFile.open(QIODevice::ReadOnly))
        return 1;
    const QJsonArray assets = QJsonDocument::fromJson(indexFile.readAll())["assets"].toArray();
    QNetworkAccessManager manager;
    bool failed = false;
    Bench::InFlightDriver *driverPointer = nullptr;
    Bench::InFlightDriver driver(assets.size(), parallelLimit(), [&](int index) {
        const QUrl url = QUrl(base).resolved(QUrl("assets/" + assets.at(index).toString()));
        QNetworkReply *reply = manager.get(QNetworkRequest(url));
        // Taken as it arrives straight into its buffer, as the downloader does: reading a large
        // body only at its end, or through a temporary, costs more than the transfer.
        reply->setReadBufferSize(256 * 1024);
        auto body = std::make_shared<QByteArray>();
        const auto takeAvailable = [reply, body] {
            const qsizetype oldSize = body->size();
            body->resize(oldSize + reply->bytesAvailable());
            body->resize(
                oldSize
                + qMax<qint64>(0, reply->read(body->data() + oldSize, body->size() - oldSize)));
        };
        QObject::connect(reply, &QNetworkReply::readyRead, reply, takeAvailable);
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply, body, takeAvailable] {
            takeAvailable();
            failed = failed || reply->error() != QNetworkReply::NoError || body->isEmpty();
            reply->deleteLater();
            driverPointer->jobDone();
        });
    });
    driverPointer = &driver;
    QElapsedTimer timer;
    timer.start();
    driver.start();
    driver.waitForDone();
    if (failed)
        return 1;
    Bench::report("seconds", timer.nsecsElapsed() / 1e9);
    Bench::report("peak_kib", Bench::processStatusKiB("VmHWM"));
    return 0;
}

struct Sample
{
    double seconds = 0;
    double peakKiB = 0;
};

// Runs a shell command under GNU time, whose %M is the peak RSS of the
// command and everything it waited for.
Sample runTimedShell(const QString &command)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start("/usr/bin/time", {"-f", "peak_kib=%M", "sh", "-c", command});
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        qWarning("Command failed: %s\n%s", qPrintable(command),
                 process.readAllStandardError().constData());
        return {};
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    const QList<QByteArray> lines = process.readAllStandardError().trimmed().split('\n');
    return {seconds, lines.last().mid(lines.last().indexOf('=') + 1).toDouble()};
}

Sample runCurl(const QString &configPath, const QString &fetched, const QString &installed)
{
    const QString command =
        QStringLiteral("curl --parallel --parallel-max %1 --create-dirs -sSf -K '%2' "
                       "&& mkdir -p '%4' && cp -r '%3/.' '%4/'")
            .arg(parallelLimit())
            .arg(configPath, fetched, installed);
    return runTimedShell(command);
}

bool writeCurlConfig(const QString &path, const QUrl &appBase, const QStringList &assets,
                     const QString &fetched)
{
    QFile config(path);
    if (!config.open(QIODevice::WriteOnly))
        return false;
    for (const QString &asset : assets) {
        config.write(
            QStringLiteral("url = \"%1\"\noutput = \"%2/%3/%4\"\n")
                .arg(appBase.resolved(QUrl("assets/" + asset)).toString(), fetched, s_slug, asset)
                .toUtf8());
    }
    return true;
}

int runBenchmark()
{
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    qputenv("TMPDIR", work.path().toLocal8Bit());
    std::printf("Generating %d x %lld KiB + %d x %lld MiB...\n", s_smallFiles, s_smallSize / 1024,
                s_bigFiles, s_bigSize / (1024 * 1024));
    std::fflush(stdout);
    const QStringList assets = generateRepository(work.filePath("repo"));
    if (assets.isEmpty())
        return 1;
    NginxServer nginx(work.filePath("repo"));
    if (!nginx.start())
        return 1;
    const QUrl appBase =
        nginx.url("/packages/" + QStringLiteral(LAUNCHER_APP_ID_PREFIX) + '.' + s_slug + '/');
    const QString curlConfig = work.filePath("curl.cfg");
    if (!writeCurlConfig(curlConfig, appBase, assets, work.filePath("curl-fetched")))
        return 1;

    const QString indexPath =
        work.filePath("repo/packages/" + QStringLiteral(LAUNCHER_APP_ID_PREFIX) + '.' + s_slug + '/'
                      + s_slug + "_index.json");
    QList<double> downloaderSeconds, downloaderPeak, curlSeconds, curlPeak, bareSeconds;
    for (int run = 0; run < s_runs; ++run) {
        const QString target = work.filePath(QStringLiteral("installed-%1").arg(run));
        QElapsedTimer timer;
        timer.start();
        const QMap<QString, double> child =
            Bench::runChild({"--run-downloader", appBase.toString(), target});
        if (child.isEmpty())
            return 1;
        downloaderSeconds << timer.nsecsElapsed() / 1e9;
        downloaderPeak << child.value("peak_kib");
        QDir(target).removeRecursively();

        const Sample curl =
            runCurl(curlConfig, work.filePath("curl-fetched"), work.filePath("curl-installed"));
        if (curl.seconds == 0)
            return 1;
        curlSeconds << curl.seconds;
        curlPeak << curl.peakKiB;
        const QMap<QString, double> bare =
            Bench::runChild({"--run-bare-fetch", appBase.toString(), indexPath});
        if (bare.isEmpty())
            return 1;
        bareSeconds << bare.value("seconds");
        QDir(work.filePath("curl-fetched")).removeRecursively();
        QDir(work.filePath("curl-installed")).removeRecursively();
    }

    const double downloaderTime = Bench::median(downloaderSeconds);
    const double curlTime = Bench::median(curlSeconds);
    const double rssLimitMiB = 64 + parallelLimit() * (s_bigSize / (1024.0 * 1024.0));
    std::printf("parallel limit K=%d, medians of %d runs\n", parallelLimit(), s_runs);
    std::printf("downloader: %.3f s, peak RSS %.1f MiB (limit %.0f MiB)\n", downloaderTime,
                Bench::median(downloaderPeak) / 1024, rssLimitMiB);
    std::printf("curl + cp:  %.3f s, peak RSS %.1f MiB\n", curlTime,
                Bench::median(curlPeak) / 1024);
    std::printf("bare access manager fetch, no writes: %.3f s\n", Bench::median(bareSeconds));
    std::printf("time ratio downloader / curl: %.2f (target <= 1.30)\n", downloaderTime / curlTime);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == "--run-downloader")
        return runDownloader(arguments.value(2), arguments.value(3));
    if (arguments.value(1) == "--run-bare-fetch")
        return runBareFetch(arguments.value(2), arguments.value(3));
    return runBenchmark();
}
