// Installs one application from nginx on loopback with the asset downloader, and compares it
// with a hand-written access-manager program that streams the same files to disk and copies
// them (fetching them in the downloader's order, by path, and in the index's order), and with
// curl fetching them K at a time followed by cp; then the downloader and curl again over HTTPS
// with HTTP/2 from a second nginx (nginx's default of 1000 requests per connection, which these
// installs stay below). Two applications: 300 files of 256 KiB with 3 of 32 MiB, and 3 files of
// 256 MiB. Every run is a child process, so each gets
// its own peak RSS; the downloader's child also measures how late a 10 ms timer on its main
// thread fires, the stall a window would show.
//
//   downloader_bench [runs]          default: 5 runs of each variant per application
#include "asset_downloader.h"
#include "benchsupport.h"
#include "nginxserver.h"
#include "testcertificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFutureSynchronizer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

constexpr qint64 s_kiB = 1024;
constexpr qint64 s_miB = 1024 * 1024;
const QString s_slug = QStringLiteral("bench");
// A stock server's: the installs stay below it, so no connection ends during one.
constexpr int s_nginxDefaultKeepaliveRequests = 1000;

struct Application
{
    const char *name;
    int smallFiles;
    qint64 smallSize;
    int bigFiles;
    qint64 bigSize;
};

const Application s_applications[] = {
    {"300 x 256 KiB + 3 x 32 MiB", 300, 256 * s_kiB, 3, 32 * s_miB},
    {"3 x 256 MiB", 0, 0, 3, 256 * s_miB}};

QString appFolderName()
{
    return QStringLiteral(LAUNCHER_APP_ID_PREFIX) + QLatin1Char('.') + s_slug;
}

bool writeRandomFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(s_miB, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= chunk.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()),
                                              chunk.size() / qsizetype(sizeof(quint32)));
        if (file.write(chunk.constData(), qMin<qint64>(left, chunk.size())) < 0)
            return false;
    }
    return true;
}

// Writes the application below <root>/packages/ and returns its asset names.
QStringList generateRepository(const QString &root, const Application &application)
{
    const QString appDir = root + "/packages/" + appFolderName();
    QDir().mkpath(appDir + "/assets/big");
    QDir().mkpath(appDir + "/assets/small");
    QStringList assets;
    for (int i = 0; i < application.smallFiles; ++i)
        assets << QStringLiteral("small/f%1.bin").arg(i, 3, 10, QLatin1Char('0'));
    for (int i = 0; i < application.bigFiles; ++i)
        assets << QStringLiteral("big/b%1.bin").arg(i);
    for (const QString &asset : assets) {
        const qint64 size = asset.startsWith("big") ? application.bigSize : application.smallSize;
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

// The largest lateness of a 10 ms repeating timer on the thread that creates it.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(s_intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worstNs = qMax(m_worstNs, now - m_lastNs - s_intervalMs * 1000000);
            m_lastNs = now;
        });
        m_clock.start();
        m_timer.start();
    }

    double worstLatenessMs() const { return m_worstNs / 1e6; }

private:
    static constexpr int s_intervalMs = 10;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_worstNs = 0;
};

void reportRun(const QElapsedTimer &timer)
{
    Bench::report("seconds", timer.nsecsElapsed() / 1e9);
    Bench::report("peak_kib", double(Bench::processStatusKiB("VmHWM")));
}

// Child: one install run into `target`, trusting the CA at caPath for HTTPS when given.
int runDownloader(const QString &base, const QString &target, const QString &caPath)
{
    std::optional<ScopedCaTrust> trust;
    if (!caPath.isEmpty())
        trust.emplace(QSslCertificate::fromPath(caPath).value(0));
    AssetDownloader downloader;
    downloader.setDownloadBase(QUrl(base));
    downloader.setJsonFileName(s_slug + "_index.json");
    downloader.setPreferredLocalDownloadDir(QUrl::fromLocalFile(target));
    QSignalSpy finished(&downloader, &AssetDownloader::finished);
    const StallMeter stalls;
    QElapsedTimer timer;
    timer.start();
    downloader.start();
    if (!finished.wait(600000) || !finished.first().first().toBool())
        return 1;
    reportRun(timer);
    Bench::report("stall_ms", stalls.worstLatenessMs());
    return 0;
}

// One body streamed to its file as it arrives, through a fixed buffer.
class StreamedFile
{
public:
    StreamedFile(QNetworkReply *reply, const QString &path)
        : m_reply(reply)
        , m_file(path)
    {
        m_ok = m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        reply->setReadBufferSize(256 * s_kiB);
    }

    void takeAvailable()
    {
        qint64 read = 0;
        while ((read = m_reply->read(m_buffer.get(), s_bufferSize)) > 0)
            m_ok = m_ok && m_file.write(m_buffer.get(), read) == read;
    }

    bool finish()
    {
        takeAvailable();
        m_file.close();
        return m_ok && m_reply->error() == QNetworkReply::NoError;
    }

private:
    static constexpr qint64 s_bufferSize = 64 * s_kiB;
    QNetworkReply *m_reply;
    QFile m_file;
    std::unique_ptr<char[]> m_buffer = std::make_unique<char[]>(s_bufferSize);
    bool m_ok = false;
};

// A copy in the kernel, as cp makes it. (QFile::copy syncs every copy to disk, which costs more
// than the copy itself; the downloader does not either.)
bool copyFile(const QString &source, const QString &destination)
{
    QFile in(source);
    QFile out(destination);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    for (;;) {
        const ssize_t copied =
            ::copy_file_range(in.handle(), nullptr, out.handle(), nullptr, 1 << 30, 0);
        if (copied <= 0)
            return copied == 0;
    }
}

// Child: the same files fetched K at a time with a bare access manager, each streamed into its
// file as it arrives, then copied K at a time into `target` on the thread pool; in the order of
// the index, or by path as the downloader fetches them.
int runHandWritten(const QString &base, const QString &indexPath, const QString &work,
                   const QString &target, bool byPath)
{
    QFile indexFile(indexPath);
    if (!indexFile.open(QIODevice::ReadOnly))
        return 1;
    QStringList assets;
    for (const QJsonValue &asset : QJsonDocument::fromJson(indexFile.readAll())["assets"].toArray())
        assets << asset.toString();
    if (byPath)
        assets.sort();
    QElapsedTimer timer;
    timer.start();
    for (const char *folder : {"small", "big"}) {
        QDir().mkpath(work + '/' + QLatin1String(folder));
        QDir().mkpath(target + '/' + QLatin1String(folder));
    }
    QNetworkAccessManager manager;
    bool failed = false;
    Bench::InFlightDriver *driverPointer = nullptr;
    Bench::InFlightDriver driver(
        int(assets.size()), Bench::downloaderParallelLimit(), [&](int index) {
            const QString &name = assets.at(index);
            QNetworkReply *reply =
                manager.get(QNetworkRequest(QUrl(base).resolved(QUrl("assets/" + name))));
            auto file = std::make_shared<StreamedFile>(reply, work + '/' + name);
            QObject::connect(reply, &QNetworkReply::readyRead, reply,
                             [file] { file->takeAvailable(); });
            QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply, file] {
                failed = !file->finish() || failed;
                reply->deleteLater();
                driverPointer->jobDone();
            });
        });
    driverPointer = &driver;
    driver.start();
    driver.waitForDone();

    QThreadPool copies;
    copies.setMaxThreadCount(Bench::downloaderParallelLimit());
    QFutureSynchronizer<bool> copied;
    for (const QString &name : assets) {
        copied.addFuture(QtConcurrent::run(
            &copies, [source = work + '/' + name, destination = target + '/' + name] {
                return copyFile(source, destination);
            }));
    }
    copied.waitForFinished();
    for (const QFuture<bool> &future : copied.futures())
        failed = !future.result() || failed;
    if (failed)
        return 1;
    reportRun(timer);
    return 0;
}

struct Figures
{
    QList<double> seconds;
    QList<double> peakKiB;
    QList<double> stallMs;

    bool add(const QMap<QString, double> &child)
    {
        if (child.isEmpty())
            return false;
        seconds << child.value("seconds");
        peakKiB << child.value("peak_kib");
        stallMs << child.value("stall_ms");
        return true;
    }
};

// Every asset is in place below folder, whole.
bool installedWhole(const QString &folder, const QStringList &assets,
                    const Application &application)
{
    for (const QString &asset : assets) {
        const qint64 size = asset.startsWith("big") ? application.bigSize : application.smallSize;
        if (QFileInfo(folder + '/' + asset).size() != size) {
            qWarning("Not installed whole: %s", qPrintable(folder + '/' + asset));
            return false;
        }
    }
    return true;
}

bool benchmark(const Application &application, int runs, const QDir &work)
{
    std::printf("\n%s (K = %d, medians of %d runs)\n", application.name,
                Bench::downloaderParallelLimit(), runs);
    std::fflush(stdout);
    const QStringList assets = generateRepository(work.filePath("repo"), application);
    if (assets.isEmpty())
        return false;
    NginxServer nginx(work.filePath("repo"));
    NginxServer nginxHttps(work.filePath("repo"), NginxServer::Protocol::Https);
    nginxHttps.setKeepaliveRequests(s_nginxDefaultKeepaliveRequests);
    if (!nginx.start() || !nginxHttps.start())
        return false;
    const QString appPath = "/packages/" + appFolderName() + '/';
    const QUrl appBase = nginx.url(appPath);
    const QUrl appBaseHttps = nginxHttps.url(appPath);
    const QString indexPath =
        work.filePath("repo/packages/" + appFolderName() + '/' + s_slug + "_index.json");
    const QString fetched = work.filePath("fetched");
    const QString installed = work.filePath("installed");
    const QString curlConfig = work.filePath("curl.cfg");
    const QString curlConfigHttps = work.filePath("curl-https.cfg");
    if (!Bench::writeCurlConfig(curlConfig, appBase.resolved(QUrl("assets/")), assets, fetched)
        || !Bench::writeCurlConfig(curlConfigHttps, appBaseHttps.resolved(QUrl("assets/")), assets,
                                   fetched)) {
        return false;
    }
    const QString curlCommand = Bench::curlThenCopyCommand(curlConfig, fetched, installed);
    const QString curlCommandHttps =
        Bench::curlThenCopyCommand(curlConfigHttps, fetched, installed,
                                   {"--http2", "--cacert", nginxHttps.caCertificatePath()});
    const auto clean = [&] {
        QDir(fetched).removeRecursively();
        QDir(installed).removeRecursively();
    };

    const auto runDownloaderChild = [&](Figures &figures, const QUrl &base, const QString &ca) {
        clean();
        return figures.add(Bench::runChild({"--run-downloader", base.toString(), installed, ca}))
               && installedWhole(installed + '/' + s_slug, assets, application);
    };
    const auto runCurl = [&](Figures &figures, const QString &command) {
        clean();
        const Bench::TimedCommand sample = Bench::runTimedShell(command);
        if (!sample.ok || !installedWhole(installed, assets, application))
            return false;
        figures.seconds << sample.seconds;
        figures.peakKiB << sample.peakKiB;
        return true;
    };

    Figures downloader, handWritten, handWrittenIndexOrder, curl, downloaderHttps, curlHttps;
    for (int run = 0; run < runs; ++run) {
        if (!runDownloaderChild(downloader, appBase, {}))
            return false;
        for (Figures *figures : {&handWritten, &handWrittenIndexOrder}) {
            clean();
            const QString order = figures == &handWritten ? "by-path" : "index";
            if (!figures->add(Bench::runChild({"--run-hand-written", appBase.toString(), indexPath,
                                               fetched, installed, order}))
                || !installedWhole(installed, assets, application)) {
                return false;
            }
        }
        if (!runCurl(curl, curlCommand)
            || !runDownloaderChild(downloaderHttps, appBaseHttps, nginxHttps.caCertificatePath())
            || !runCurl(curlHttps, curlCommandHttps)) {
            return false;
        }
    }
    clean();

    const auto row = [](const char *name, const Figures &figures) {
        std::printf("  %-38s %7.3f s (best %.3f)   peak RSS %6.1f MiB\n", name,
                    Bench::median(figures.seconds), Bench::minimum(figures.seconds),
                    Bench::median(figures.peakKiB) / 1024);
    };
    row("downloader install", downloader);
    row("hand-written, by path (same order)", handWritten);
    row("hand-written, in the index's order", handWrittenIndexOrder);
    row("curl --parallel + cp", curl);
    row("HTTPS/2: downloader install", downloaderHttps);
    row("HTTPS/2: curl --http2 --parallel + cp", curlHttps);
    const double time = Bench::median(downloader.seconds);
    std::printf("  time ratio vs hand-written %.2fx (target <= 1.10; %.2fx in the index's order), "
                "vs curl + cp %.2fx (target <= 1.50)\n",
                time / Bench::median(handWritten.seconds),
                time / Bench::median(handWrittenIndexOrder.seconds),
                time / Bench::median(curl.seconds));
    std::printf("  peak RSS %.1f MiB (target <= 64), main thread stalled at most %.1f ms "
                "(worst run; target <= 50)\n",
                Bench::median(downloader.peakKiB) / 1024, Bench::maximum(downloader.stallMs));
    std::printf(
        "  HTTPS/2: time ratio vs curl --http2 + cp %.2fx (target <= 1.20), peak RSS %.1f MiB, "
        "main thread stalled at most %.1f ms\n",
        Bench::median(downloaderHttps.seconds) / Bench::median(curlHttps.seconds),
        Bench::median(downloaderHttps.peakKiB) / 1024, Bench::maximum(downloaderHttps.stallMs));
    std::fflush(stdout);
    QDir(work.filePath("repo")).removeRecursively();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == "--run-downloader")
        return runDownloader(arguments.value(2), arguments.value(3), arguments.value(4));
    if (arguments.value(1) == "--run-hand-written") {
        return runHandWritten(arguments.value(2), arguments.value(3), arguments.value(4),
                              arguments.value(5), arguments.value(6) == "by-path");
    }

    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    // The downloader's scratch folders go below the work folder too.
    qputenv("TMPDIR", work.path().toLocal8Bit());
    const int runs = arguments.size() > 1 ? arguments.value(1).toInt() : 5;
    for (const Application &application : s_applications) {
        if (!benchmark(application, qMax(runs, 1), QDir(work.path())))
            return 1;
    }
    return 0;
}
