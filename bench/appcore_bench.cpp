// The catalogue run with and without the application list attached: a generated catalogue of
// applications with logos, served by nginx on loopback. Each variant runs in a child process of
// its own so that its peak RSS is its own; every figure is the median of three runs.
//
//   appcore_bench [counts...]        default: 1000 5000
//   appcore_bench --child attached|detached <packages base URL>

#include "app_core.h"
#include "app_list_model.h"
#include "asset_downloader.h"
#include "benchsupport.h"
#include "nginxserver.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using TestSupport::writeFile;

namespace {

constexpr int runTimeoutMs = 30 * 60 * 1000;
constexpr int repetitions = 3;

// A 1x1 PNG: the size of a logo does not matter here, their number does.
const QByteArray logoBytes =
    QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQG"
                           "AhKmMIQAAAABJRU5ErkJggg==");

bool generateCatalogue(const QString &packagesFolder, int count)
{
    QJsonArray apps;
    for (int i = 0; i < count; ++i) {
        const QString slug = QStringLiteral("app-%1").arg(i, 5, 10, QLatin1Char('0'));
        apps.append(QJsonObject{
            {"appSlug", slug},
            {"appTitle", QStringLiteral("Application %1").arg(i)},
            {"appDescription",
             QStringLiteral("Generated application number %1 of %2.").arg(i).arg(count)},
            {"appAvailableVersion", QStringLiteral("1.%1.0").arg(i % 10)},
            {"appExecutable", QStringLiteral("bin/run.sh")},
            {"logo", QStringLiteral("logo.png")},
            {"logoHash", QString(64, QLatin1Char('a'))}});
        const QString logoPath =
            QStringLiteral("%1/%2.%3/logo.png")
                .arg(packagesFolder, QStringLiteral(LAUNCHER_APP_ID_PREFIX), slug);
        if (!writeFile(logoPath, logoBytes))
            return false;
    }
    const QByteArray catalogue = QJsonDocument(QJsonObject{{"apps", apps}}).toJson();
    return writeFile(packagesFolder + QStringLiteral("/index.json"), catalogue);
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
    return true;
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

bool benchmark(int count, const QDir &home)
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
    for (int run = 0; run < repetitions; ++run) {
        attachedRuns << runVariant(QStringLiteral("attached"), base, home);
        detachedRuns << runVariant(QStringLiteral("detached"), base, home);
    }
    const QMap<QString, double> attached = Bench::reduced(attachedRuns, Bench::median);
    const QMap<QString, double> detached = Bench::reduced(detachedRuns, Bench::median);
    if (attached.isEmpty() || detached.isEmpty())
        return false;

    const auto print = [](const char *name, const QMap<QString, double> &values) {
        std::printf("  %-9s run %9.0f ms   modelData.json written %12.0f bytes in %5.0f saves   "
                    "peak RSS %7.0f KiB\n",
                    name, values.value("run_ms"), values.value("model_bytes"),
                    values.value("model_saves"), values.value("peak_rss_kib"));
    };
    std::printf("catalogue of %d applications with logos (%0.f rows in the list), medians of %d\n",
                count, attached.value("rows"), repetitions);
    print("attached", attached);
    print("detached", detached);
    std::printf("  ratio     time %.2fx   peak RSS %.2fx\n",
                attached.value("run_ms") / qMax(1.0, detached.value("run_ms")),
                attached.value("peak_rss_kib") / qMax(1.0, detached.value("peak_rss_kib")));
    std::fflush(stdout);
    return true;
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
        counts = {1000, 5000};
    for (int count : counts) {
        if (!benchmark(count, QDir(home.path())))
            return 1;
    }
    return 0;
}
