#include "app_core.h"

#include "app_list_model.h"
#include "asset_downloader.h"
#include "asset_paths.h"
#include "logo_check.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

using namespace Launcher::Internal;

namespace {

QString packagesBase()
{
    const QString fromEnvironment = qEnvironmentVariable("LAUNCHER_PACKAGES_BASE");
    QString base =
        fromEnvironment.isEmpty() ? QStringLiteral(LAUNCHER_PACKAGES_BASE) : fromEnvironment;
    // Without it every relative name would resolve one folder up, beside "packages".
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base;
}

// The canonical path of the regular file that relativePath names below folder, or an empty
// string when it names nothing there or resolves (through "..", an absolute path or a link)
// to anything outside it.
QString regularFileInside(const QString &folder, const QString &relativePath)
{
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalFolder.isEmpty() || relativePath.isEmpty())
        return {};
    const QFileInfo file(
        QFileInfo(QDir(canonicalFolder).filePath(relativePath)).canonicalFilePath());
    if (!file.isFile() || !file.filePath().startsWith(canonicalFolder + QLatin1Char('/')))
        return {};
    return file.filePath();
}

// Qt 6.4 reports a program the system refuses to run as its child's failed exec ("execvp: " and
// the reason). Any other failure to start (no process or pipe could be made now) is the system's
// and says nothing about the program.
bool systemRefusedToRun(const QProcess &process)
{
    return process.errorString().startsWith(QLatin1String("execvp: "));
}

} // namespace

class AppCorePrivate
{
public:
    QString m_packagesBaseUrl;
    std::unique_ptr<AppListModel> m_model;
    // Declared after the model so it goes first: a run still going must not feed a dead model.
    std::unique_ptr<AssetDownloader> m_downloader;
    bool m_runActive = false;
    // What the index of the application being installed names as its program.
    QString m_installingExecutable;
};

AppCore::AppCore(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<AppCorePrivate>())
{
    d->m_packagesBaseUrl = packagesBase();
    d->m_model = std::make_unique<AppListModel>();
    d->m_model->loadData();
    d->m_downloader = std::make_unique<AssetDownloader>(nullptr);
    d->m_downloader->setDownloadBase(QUrl(d->m_packagesBaseUrl, QUrl::TolerantMode));
    d->m_downloader->setJsonFileName(QStringLiteral("index.json"));

    AssetDownloader *downloader = d->m_downloader.get();
    connect(downloader, &AssetDownloader::appRecordReceived, d->m_model.get(),
            &AppListModel::addOrUpdateApp);
    connect(downloader, &AssetDownloader::appExecutableReceived, this,
            &AppCore::onExecutableReceived);
    // A run reads the downloader's settings from worker threads, so nobody may change them
    // while it lasts; made before any other connection so the state is right for every
    // receiver of these signals.
    connect(downloader, &AssetDownloader::started, this, [this] { d->m_runActive = true; });
    connect(downloader, &AssetDownloader::finished, this, [this] { d->m_runActive = false; });
}

AppCore::~AppCore() = default;

AppListModel *AppCore::model() const
{
    return d->m_model.get();
}

AssetDownloader *AppCore::downloader() const
{
    return d->m_downloader.get();
}

QUrl AppCore::downloadBase() const
{
    return d->m_downloader->preferredLocalDownloadDir();
}

void AppCore::installApp(int index)
{
    const AppRecord *installationCandidate = d->m_model->appAt(index);
    if (!installationCandidate)
        return;
    const QString slug = installationCandidate->slug();
    const QString title = installationCandidate->title();
    if (d->m_runActive) {
        qWarning() << "Cannot install" << title << "while another download is running";
        return;
    }
    // No index can name such a slug, and an empty one would switch the downloader's check of
    // the index's slug off.
    if (!isSafeFolderName(slug)) {
        qWarning() << "Cannot install" << title << ": its slug" << slug << "names no folder";
        return;
    }

    const QUrl appDownloadBase = QUrl(d->m_packagesBaseUrl, QUrl::TolerantMode)
                                     .resolved(relativeUrl(appPackageFolder(slug)));
    d->m_installingExecutable.clear();
    AssetDownloader *downloader = d->m_downloader.get();
    downloader->setDownloadBase(appDownloadBase);
    downloader->setJsonFileName(QStringLiteral("%1_index.json").arg(slug));
    downloader->setExpectedAppSlug(slug);

    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        downloader, &AssetDownloader::finished, downloader,
        [this, slug, connection](bool success) {
            // Other receivers of finished (the screens' progress wiring) stay connected.
            disconnect(*connection);
            onInstallFinished(slug, success);
        },
        Qt::DirectConnection);
    downloader->start();
    qDebug() << "Installing" << title;
}

void AppCore::launchApp(int index)
{
    const AppRecord *record = d->m_model->appAt(index);
    if (!record)
        return;
    const QString slug = record->slug();
    if (record->installedVersion().isEmpty()) {
        qWarning() << "Cannot launch" << slug << ": it is not installed";
        return;
    }
    const QString folder = appFolder(slug);
    const QString program = regularFileInside(folder, record->executable());
    if (program.isEmpty()) {
        offerInstallAgain(
            slug, QStringLiteral("\"%1\" is no file inside %2").arg(record->executable(), folder));
        return;
    }
    startProgram(slug, program);
}

void AppCore::startProgram(const QString &slug, const QString &program)
{
    auto *process = new QProcess;
    // The launcher never reads the child's output, so let it reach the launcher's own.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // Nothing is ever written to the child: a program reading its input must see its end
    // rather than wait on an open pipe.
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::finished, this, [process](int exitCode) {
        qDebug() << "External app finished with exit code:" << exitCode;
        process->deleteLater();
    });
    connect(process, &QProcess::errorOccurred, this,
            [this, process, slug, program](QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart)
                    return;
                const QString reason =
                    QStringLiteral("%1 cannot be started: %2").arg(program, process->errorString());
                if (systemRefusedToRun(*process)) {
                    // Gone, it is fetched afresh by the next installation, as a missing one is:
                    // a program in a format that cannot run would otherwise be kept.
                    QFile::remove(program);
                    offerInstallAgain(slug, reason);
                } else {
                    qWarning().noquote()
                        << QStringLiteral("Cannot launch %1: %2").arg(slug, reason);
                }
                process->deleteLater();
            });
    process->start(program, {}, QIODevice::ReadWrite);
}

// Offered as installed, the application could only be refused again; installing repairs it.
void AppCore::offerInstallAgain(const QString &slug, const QString &reason)
{
    qWarning().noquote()
        << QStringLiteral("Cannot launch %1: %2; it must be installed again").arg(slug, reason);
    d->m_model->markNotInstalled(slug);
    emit installationCompleted();
}

bool AppCore::canShowLogo(const QUrl &logo) const
{
    return isShowableLogo(logo.toLocalFile());
}

// Only install runs deliver an executable, and the downloader lets through only the index of
// the application being installed.
void AppCore::onExecutableReceived(const QString &slug, const QString &executable)
{
    d->m_installingExecutable = executable;
    d->m_model->setAppExecutable(slug, executable);
}

void AppCore::onInstallFinished(const QString &slug, bool success)
{
    const QString executable = d->m_installingExecutable;
    d->m_installingExecutable.clear();
    if (success) {
        grantOwnerExecute(slug, executable);
        d->m_model->markInstalled(slug);
    } else {
        qWarning() << "Installation of" << slug << "failed; it stays not installed";
    }
    emit installationCompleted();
}

// Downloaded files are written without any execute bit.
void AppCore::grantOwnerExecute(const QString &slug, const QString &executable) const
{
    const QString program = regularFileInside(appFolder(slug), executable);
    if (program.isEmpty()) {
        qWarning() << "The program" << executable << "named by the index of" << slug
                   << "is not among its installed files";
        return;
    }
    QFile file(program);
    if (!file.setPermissions(file.permissions() | QFileDevice::ExeOwner))
        qWarning() << "Cannot make" << program << "executable:" << file.errorString();
}

// Installed applications live in the folder downloadBase names; after a failed copy the
// downloader's current folder is a run's scratch folder, which holds no installation.
QString AppCore::appFolder(const QString &slug) const
{
    if (!isSafeFolderName(slug))
        return {};
    const QDir downloadFolder(downloadBase().toLocalFile());
    return downloadFolder.filePath(slug);
}
