/*
 * Keeps the downloader's settings and run state in AssetDownloaderData, while the setters here
 * emit their change signal only when the value really changes. start() builds the download recipe
 * from that shared data and hands it to the task tree runner, which reports the run through
 * started() and finished(). Each network query of the recipe is prepared through prepareQuery,
 * which turns reply byte counts into percent progress and collects SSL error texts. Progress text
 * is stored, so later value-only reports repeat the last text given.
 */
#include "asset_downloader.h"

#include "asset_downloader_p.h"
#include "asset_helpers.h"
#include "download_recipe_p.h"
#include "tasking/networkquery.h"

#include <QDebug>
#include <QNetworkReply>
#include <QSslError>

using namespace Launcher::Internal;
using namespace Tasking;

namespace {

// A total of zero or below, as when the length is unknown, reports 0. Otherwise the percent is
// computed in double, so large byte counts cannot overflow: 300 of 1200 bytes gives 25.
int percentOf(qint64 received, qint64 total)
{
    if (total <= 0)
        return 0;
    return int(100.0 * received / total);
}

// Shared by the plain setters: changed is the pointer to the matching notify signal, called on
// owner.
template<typename Value>
void assignAndNotify(AssetDownloader *owner, Value &member, const Value &value,
                     void (AssetDownloader::*changed)(const Value &))
{
    if (member == value)
        return;
    member = value;
    // Emits the stored value, so listeners see what a later getter returns.
    emit(owner->*changed)(member);
}

} // namespace

// Emits only on a real change, as the file URL of the absolute path.
void AssetDownloaderData::applyLocalDownloadDir(const QDir &dir)
{
    if (m_localDownloadDir == dir)
        return;
    m_localDownloadDir = dir;
    emit m_owner->localDownloadDirChanged(QUrl::fromLocalFile(dir.absolutePath()));
}

void AssetDownloaderData::reportProgress(int value, int maximum, const QString &text)
{
    // Kept so that the two-argument overload can repeat this text with later values.
    m_storedProgressText = text;
    emit m_owner->progressChanged(value, maximum, text);
}

void AssetDownloaderData::reportProgress(int value, int maximum)
{
    reportProgress(value, maximum, m_storedProgressText);
}

// The connections use the query as context, so they end with the query.
void AssetDownloaderData::prepareQuery(NetworkQuery *query, const QString &text, bool firstAttempt)
{
    query->setAccessManager(m_networkManager.get());
    // Only a transfer's first attempt restarts progress at 0 of 0 with text; retries keep the
    // current text and values.
    if (firstAttempt)
        resetProgress(text);
    QObject::connect(query, &NetworkQuery::started, query, [this, query] {
        // The reply is taken on each start of the query, so every attempt's reply is hooked.
        QNetworkReply *reply = query->networkReply();
        QObject::connect(reply, &QNetworkReply::downloadProgress, query,
                         [this](qint64 received, qint64 total) {
                             reportProgress(percentOf(received, total), 100);
                         });
        QObject::connect(reply, &QNetworkReply::sslErrors, query,
                         [this](const QList<QSslError> &errors) {
                             // Appended as readable text, which sslErrors() returns.
                             for (const QSslError &error : errors)
                                 m_sslErrors.append(error.errorString());
                         });
    });
}

AssetDownloader::AssetDownloader(QObject *parent)
    : QObject(parent)
    , m_data(std::make_unique<AssetDownloaderData>(this))
{
}

AssetDownloader::~AssetDownloader()
{
    // A parse still running on the pool emits through this object: end the run (which waits for
    // it) while the object is whole.
    m_data->m_runner.destroyTree();
}

QUrl AssetDownloader::downloadBase() const
{
    return m_data->m_downloadBase;
}

void AssetDownloader::setDownloadBase(const QUrl &downloadBase)
{
    assignAndNotify(this, m_data->m_downloadBase, downloadBase,
                    &AssetDownloader::downloadBaseChanged);
}

QUrl AssetDownloader::preferredLocalDownloadDir() const
{
    return QUrl::fromLocalFile(m_data->m_preferredLocalDownloadDir.absolutePath());
}

void AssetDownloader::setPreferredLocalDownloadDir(const QUrl &url)
{
    // localPathOf would turn a qrc URL into a ':' resource path, which Qt keeps read-only, so it
    // is refused before any change.
    if (url.scheme() == QLatin1String("qrc")) {
        qWarning() << "Cannot set a qrc as preferredLocalDownloadDir";
        return;
    }
    const QString path = localPathOf(url);
    // Compared as QDir, so setting an equal path emits nothing.
    if (m_data->m_preferredLocalDownloadDir == QDir(path))
        return;
    m_data->m_preferredLocalDownloadDir.setPath(path);
    emit preferredLocalDownloadDirChanged(preferredLocalDownloadDir());
}

QUrl AssetDownloader::offlineAssetsFilePath() const
{
    return m_data->m_offlineAssetsFilePath;
}

void AssetDownloader::setOfflineAssetsFilePath(const QUrl &offlineAssetsFilePath)
{
    assignAndNotify(this, m_data->m_offlineAssetsFilePath, offlineAssetsFilePath,
                    &AssetDownloader::offlineAssetsFilePathChanged);
}

QString AssetDownloader::jsonFileName() const
{
    return m_data->m_jsonFileName;
}

void AssetDownloader::setJsonFileName(const QString &jsonFileName)
{
    assignAndNotify(this, m_data->m_jsonFileName, jsonFileName,
                    &AssetDownloader::jsonFileNameChanged);
}

QString AssetDownloader::zipFileName() const
{
    return m_data->m_zipFileName;
}

void AssetDownloader::setZipFileName(const QString &zipFileName)
{
    assignAndNotify(this, m_data->m_zipFileName, zipFileName, &AssetDownloader::zipFileNameChanged);
}

QString AssetDownloader::expectedAppSlug() const
{
    return m_data->m_expectedAppSlug;
}

void AssetDownloader::setExpectedAppSlug(const QString &expectedAppSlug)
{
    assignAndNotify(this, m_data->m_expectedAppSlug, expectedAppSlug,
                    &AssetDownloader::expectedAppSlugChanged);
}

QUrl AssetDownloader::localDownloadDir() const
{
    return QUrl::fromLocalFile(m_data->m_localDownloadDir.absolutePath());
}

QStringList AssetDownloader::networkErrors() const
{
    return m_data->m_networkErrors;
}

QStringList AssetDownloader::sslErrors() const
{
    return m_data->m_sslErrors;
}

QUrl AssetDownloader::offlineFileUrl(const QUrl &url) const
{
    // The base mapping leaves the URL unchanged.
    return url;
}

void AssetDownloader::start()
{
    // A second start during a run is ignored and emits no signal.
    if (m_data->m_runner.isRunning())
        return;
    const auto onRunnerSetup = [this](TaskTree *) { emit started(); };
    const auto onRunnerDone = [this](DoneWith result) {
        emit finished(result == DoneWith::Success);
    };
    // The recipe reads its settings through m_data; finished() is true only for DoneWith::Success,
    // so an error or a cancel both report false.
    m_data->m_runner.start(downloadRecipe(m_data.get()), onRunnerSetup, onRunnerDone);
}
