// The catalogue run with and without the application list attached: a generated catalogue of
// applications with logos, served by nginx on loopback, beside a bare access manager and curl
// fetching the same catalogue and logos K at a time (curl followed by cp into a second folder).
// Each variant runs in a child process of its own so that its peak RSS is its own; every figure is
// the median of three runs.
//
//   appcore_bench [counts...]        default: 1000 10000
//   appcore_bench --child attached|detached|bare <packages base URL>

#include "app_core.h"
#include "app_list_model.h"
#include "asset_downloader.h"
#include "benchsupport.h"
#include "nginxserver.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

constexpr int runTimeoutMs = 30 * 60 * 1000;
constexpr int repetitions = 3;

// A 1x1 PNG: the size of a logo does not matter here, their number does.
const QByteArray logoBytes =
    QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQG"
                           "AhKmMIQAAAABJRU5ErkJggg==");

QString slugOf(int i)
{
    return QStringLiteral("app-%1").arg(i, 5, 10, QLatin1Char('0'));
}

QString appFolder(int i)
{
    return QStringLiteral(LAUNCHER_APP_ID_PREFIX) + QLatin1Char('.') + slugOf(i);
}

bool generateCatalogue(const QString &packagesFolder, int count)
{
    QJsonArray apps;
    for (int i = 0; i < count; ++i) {
        const QString slug = slugOf(i);
        apps.append(QJsonObject{
            {"appSlug", slug},
            {"appTitle", QStringLiteral("Application %1").arg(i)},
            {"appDescription",
             QStringLiteral("Generated application number %1 of %2.").arg(i).arg(count)},
            {"appAvailableVersion", QStringLiteral("1.%1.0").arg(i % 10)},
            {"appExecutable", QStringLiteral("bin/run.sh")},
            {"logo", QStringLiteral("logo.png")},
            {"logoHash", QString(64, QLatin1Char('a'))}});
        if (!TestSupport::writeFile(
                packagesFolder + '/' + appFolder(i) + QStringLiteral("/logo.png"), logoBytes))
            return false;
    }
    const QByteArray catalogue = QJsonDocument(QJsonObject{{"apps", apps}}).toJson();
    return TestSupport::writeFile(packagesFolder + QStringLiteral("/index.json"), catalogue);
}

// Every save of the list writes the whole file and announces itself with a debug line first,
// so the size of the file at that moment is what the previous save wrote.
qint64 modelBytesWritten = 0;
int modelSaves = 0;
QString modelFilePath;

void countModelSaves(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg) {
        if (message.startsWith(QLatin1String("settings in"))) {
            modelBytesWritten += modelSaves > 0 ? QFileInfo(modelFilePath).size() : 0;
            ++modelSaves;
        }
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

bool runCatalogue(AssetDownloader *downloader)
{
    QSignalSpy finished(downloader, &AssetDownloader::finished);
    QElapsedTimer timer;
    timer.start();
    downloader->start();
    if (!finished.wait(runTimeoutMs) || !finished.at(0).at(0).toBool())
        return false;
    Bench::report("run_ms", double(timer.elapsed()));
    // What the parent checks: every logo is in place.
    int logos = 0;
    QDirIterator files(downloader->localDownloadDir().toLocalFile(), {QStringLiteral("logo.png")},
                       QDir::Files, QDirIterator::Subdirectories);
    for (; files.hasNext(); files.next())
        ++logos;
    Bench::report("logos", logos);
    return true;
}

// A hand-written access-manager program doing the same fetches: the catalogue, then every logo
// K at a time, each written into its application's folder. What Qt's HTTP client costs alone.
bool runBareFetch(const QUrl &packagesBase)
{
    QNetworkAccessManager manager;
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *index = manager.get(QNetworkRequest(packagesBase.resolved(QUrl("index.json"))));
    QEventLoop indexLoop;
    QObject::connect(index, &QNetworkReply::finished, &indexLoop, &QEventLoop::quit);
    indexLoop.exec();
    const QJsonArray apps = QJsonDocument::fromJson(index->readAll())["apps"].toArray();
    delete index;
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    bool failed = false;
    int logos = 0;
    Bench::InFlightDriver *driverPointer = nullptr;
    Bench::InFlightDriver driver(int(apps.size()), Bench::downloaderParallelLimit(), [&](int i) {
        const QString slug = apps.at(i)["appSlug"].toString();
        QNetworkReply *reply =
            manager.get(QNetworkRequest(packagesBase.resolved(QUrl(appFolder(i) + "/logo.png"))));
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply, slug] {
            folder.mkpath(slug);
            QFile logo(folder.filePath(slug + "/logo.png"));
            failed = failed || reply->error() != QNetworkReply::NoError
                     || !logo.open(QIODevice::WriteOnly) || logo.write(reply->readAll()) < 0;
            ++logos;
            reply->deleteLater();
            driverPointer->jobDone();
        });
    });
    driverPointer = &driver;
    driver.start();
    driver.waitForDone();
    Bench::report("run_ms", double(timer.elapsed()));
    Bench::report("logos", failed ? 0 : logos);
    return !failed;
}

int runChild(const QString &variant, const QString &packagesBase)
{
    modelFilePath = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                        .filePath(QStringLiteral("modelData.json"));
    qInstallMessageHandler(countModelSaves);
    bool succeeded = false;
    if (variant == QLatin1String("attached")) {
        qputenv("LAUNCHER_PACKAGES_BASE", packagesBase.toUtf8());
        AppCore core;
        succeeded = runCatalogue(core.downloader());
        modelBytesWritten += modelSaves > 0 ? QFileInfo(modelFilePath).size() : 0;
        Bench::report("rows", core.model()->rowCount());
    } else if (variant == QLatin1String("bare")) {
        succeeded = runBareFetch(QUrl(packagesBase));
    } else {
        AssetDownloader downloader;
        downloader.setDownloadBase(QUrl(packagesBase));
        downloader.setJsonFileName(QStringLiteral("index.json"));
        succeeded = runCatalogue(&downloader);
    }
    Bench::report("model_saves", modelSaves);
    Bench::report("model_bytes", double(modelBytesWritten));
    Bench::report("peak_rss_kib", double(Bench::processStatusKiB("VmHWM")));
    return succeeded ? 0 : 1;
}

QMap<QString, double> runVariant(const QString &variant, const QUrl &packagesBase, const QDir &home)
{
    // Every run starts from a first start: no list, no logos.
    QDir(home.filePath(QStringLiteral("share"))).removeRecursively();
    return Bench::runChild({QStringLiteral("--child"), variant, packagesBase.toString()});
}

// curl fetches the catalogue and every logo K at a time (K as the downloader's parallel limit),
// then cp copies the logos into a second folder: the work of the catalogue run without the list.
QMap<QString, double> runCurl(const QUrl &base, int count, const QDir &work)
{
    const QString fetched = work.filePath(QStringLiteral("curl-fetched"));
    const QString installed = work.filePath(QStringLiteral("curl-installed"));
    const QString config = work.filePath(QStringLiteral("curl.cfg"));
    QStringList paths{QStringLiteral("index.json")};
    for (int i = 0; i < count; ++i)
        paths << appFolder(i) + QStringLiteral("/logo.png");
    if (!Bench::writeCurlConfig(config, base, paths, fetched))
        return {};
    const Bench::TimedCommand run =
        Bench::runTimedShell(Bench::curlThenCopyCommand(config, fetched, installed), runTimeoutMs);
    if (!run.ok)
        return {};
    QDir(fetched).removeRecursively();
    QDir(installed).removeRecursively();
    return {{QStringLiteral("run_ms"), run.seconds * 1000},
            {QStringLiteral("peak_rss_kib"), run.peakKiB}};
}

struct Result
{
    int count = 0;
    QMap<QString, double> attached;
    QMap<QString, double> detached;
    QMap<QString, double> bare;
    QMap<QString, double> curl;
};

bool benchmark(int count, const QDir &home, Result *result)
{
    QTemporaryDir root;
    if (!root.isValid() || !generateCatalogue(root.filePath(QStringLiteral("packages")), count)) {
        qWarning("Cannot generate a catalogue of %d applications", count);
        return false;
    }
    NginxServer nginx(root.path());
    if (!nginx.start())
        return false;
    const QUrl base = nginx.url(QStringLiteral("/packages/"));
    QList<QMap<QString, double>> attachedRuns;
    QList<QMap<QString, double>> detachedRuns;
    QList<QMap<QString, double>> bareRuns;
    QList<QMap<QString, double>> curlRuns;
    for (int run = 0; run < repetitions; ++run) {
        attachedRuns << runVariant(QStringLiteral("attached"), base, home);
        detachedRuns << runVariant(QStringLiteral("detached"), base, home);
        bareRuns << runVariant(QStringLiteral("bare"), base, home);
        curlRuns << runCurl(base, count, QDir(root.path()));
    }
    result->count = count;
    result->attached = Bench::reduced(attachedRuns, Bench::median);
    result->detached = Bench::reduced(detachedRuns, Bench::median);
    result->bare = Bench::reduced(bareRuns, Bench::median);
    result->curl = Bench::reduced(curlRuns, Bench::median);
    if (result->attached.isEmpty() || result->detached.isEmpty() || result->bare.isEmpty()
        || result->curl.isEmpty()) {
        return false;
    }
    if (result->attached.value("logos") != count || result->detached.value("logos") != count
        || result->bare.value("logos") != count) {
        qWarning("Not every logo was stored");
        return false;
    }

    const auto print = [](const char *name, const QMap<QString, double> &values) {
        std::printf("  %-9s run %7.0f ms   modelData.json written %10.0f bytes in %3.0f saves   "
                    "peak RSS %7.0f KiB\n",
                    name, values.value("run_ms"), values.value("model_bytes"),
                    values.value("model_saves"), values.value("peak_rss_kib"));
    };
    std::printf("catalogue of %d applications with logos (%0.f rows in the list), medians of %d\n",
                count, result->attached.value("rows"), repetitions);
    print("attached", result->attached);
    print("detached", result->detached);
    print("bare QNAM", result->bare);
    print("curl + cp", result->curl);
    std::printf("  attached / curl + cp: time %.2fx (target <= 2.00); bare access manager (fetch "
                "only) / curl + cp: %.2fx\n",
                result->attached.value("run_ms") / qMax(1.0, result->curl.value("run_ms")),
                result->bare.value("run_ms") / qMax(1.0, result->curl.value("run_ms")));
    std::fflush(stdout);
    return true;
}

void printGrowth(const Result &from, const Result &to)
{
    const auto growth = [&](const char *key, const QMap<QString, double> Result::*variant) {
        return (to.*variant).value(key) / qMax(1.0, (from.*variant).value(key));
    };
    std::printf("growth %d -> %d applications (%.0fx as many): attached %.2fx (target <= 11), "
                "detached %.2fx, bare QNAM %.2fx, curl + cp %.2fx\n",
                from.count, to.count, double(to.count) / from.count,
                growth("run_ms", &Result::attached), growth("run_ms", &Result::detached),
                growth("run_ms", &Result::bare), growth("run_ms", &Result::curl));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.value(0) == QLatin1String("--child"))
        return runChild(arguments.value(1), arguments.value(2));

    // The children write their list and logos below a private home, never the user's.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(QDir(home.path()).filePath("share")));

    QList<int> counts;
    for (const QString &argument : arguments)
        counts << argument.toInt();
    if (counts.isEmpty())
        counts = {1000, 10000};
    QList<Result> results;
    for (int count : counts) {
        Result result;
        if (!benchmark(count, QDir(home.path()), &result))
            return 1;
        results << result;
    }
    for (qsizetype i = 1; i < results.size(); ++i)
        printGrowth(results.at(i - 1), results.at(i));
    return 0;
}
