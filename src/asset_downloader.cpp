#include "asset_downloader.h"

#include "asset_helpers.h"
#include "asset_paths.h"
#include "body_transfer.h"
#include "tasking/concurrentcall.h"
#include "tasking/networkquery.h"
#include "tasking/tasktree.h"
#include "tasking/tasktreerunner.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>

#include <utility>

using namespace Launcher::Internal;
using namespace Tasking;

namespace {

using NetworkQueryTask = CustomTask<SimpleTaskAdapter<NetworkQuery>>;
template<typename T>
using ConcurrentCallTask = CustomTask<ConcurrentCallTaskAdapter<T>>;

// An index is read whole into memory; a server must not make it grow without end.
constexpr qint64 s_maxJsonSize = 16 * 1024 * 1024;

int percentOf(qint64 received, qint64 total)
{
    if (total <= 0)
        return 0;
    return int(100.0 * received / total);
}

// Entries in key order, reached by index without walking the map from its start each time.
using EntryList = QList<std::pair<QString, QUrl>>;

EntryList entryList(const QMap<QString, QUrl> &entries)
{
    EntryList list;
    list.reserve(entries.size());
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        list.append({it.key(), it.value()});
    return list;
}

// The folders (first path segments) that the entries' files lie in.
QStringList entryFolders(const QMap<QString, QUrl> &entries)
{
    QStringList folders;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QString folder = it.key().section(QLatin1Char('/'), 0, 0);
        if (folders.isEmpty() || folders.last() != folder)
            folders.append(folder);
    }
    return folders;
}

// Every request stays below the folder the downloader was pointed at.
bool refuseOutside(const QUrl &url, const QUrl &base)
{
    if (isUnder(url, base))
        return false;
    qWarning() << "Refusing to download" << url << "which lies outside" << base;
    return true;
}

template<typename Value>
void assignAndNotify(AssetDownloader *owner, Value &member, const Value &value,
                     void (AssetDownloader::*changed)(const Value &))
{
    if (member == value)
        return;
    member = value;
    emit(owner->*changed)(member);
}

} // namespace

class AssetDownloaderData
{
public:
    explicit AssetDownloaderData(AssetDownloader *owner)
        : m_owner(owner)
    {
    }

    void applyLocalDownloadDir(const QDir &dir)
    {
        if (m_localDownloadDir == dir)
            return;
        m_localDownloadDir = dir;
        emit m_owner->localDownloadDirChanged(QUrl::fromLocalFile(dir.absolutePath()));
    }

    void reportProgress(int value, int maximum, const QString &text)
    {
        m_storedProgressText = text;
        emit m_owner->progressChanged(value, maximum, text);
    }

    void reportProgress(int value, int maximum)
    {
        reportProgress(value, maximum, m_storedProgressText);
    }

    void resetProgress(const QString &text) { reportProgress(0, 0, text); }

    // Removing a folder of thousands of files takes longer than a frame: it goes on the pool.
    // The next run makes a folder of its own, and the pool is waited for when the program ends.
    void releaseScratchDir()
    {
        m_scratchDir->setAutoRemove(false);
        QThreadPool::globalInstance()->start(
            [path = m_scratchDir->path()] { QDir(path).removeRecursively(); });
        m_scratchDir.reset();
    }

    // A body refused after its reply ended without an error is an error of that reply too.
    void noteRefusedBody(const BodyTransfer &transfer, const NetworkQuery &query)
    {
        const QNetworkReply *reply = query.networkReply();
        if (!transfer.failure().isEmpty() && reply && reply->error() == QNetworkReply::NoError)
            m_networkErrors.append(transfer.failure());
    }

    void prepareQuery(NetworkQuery *query, const QString &text)
    {
        query->setAccessManager(m_networkManager.get());
        resetProgress(text);
        QObject::connect(query, &NetworkQuery::started, query,
                         [this, query] { observeReply(query, query->networkReply()); });
    }

    AssetDownloader *m_owner = nullptr;
    std::unique_ptr<QNetworkAccessManager> m_networkManager;
    std::unique_ptr<QTemporaryDir> m_scratchDir;
    TaskTreeRunner m_runner;
    QString m_storedProgressText;
    QDir m_localDownloadDir;
    QString m_jsonFileName;
    QString m_zipFileName;
    QString m_expectedAppSlug;
    QDir m_preferredLocalDownloadDir{
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)};
    QUrl m_offlineAssetsFilePath;
    QUrl m_downloadBase;
    QStringList m_networkErrors;
    QStringList m_sslErrors;

private:
    // The connections use the query as context, so they end with the query.
    void observeReply(NetworkQuery *query, QNetworkReply *reply)
    {
        QObject::connect(reply, &QNetworkReply::downloadProgress, query,
                         [this](qint64 received, qint64 total) {
                             reportProgress(percentOf(received, total), 100);
                         });
        QObject::connect(reply, &QNetworkReply::errorOccurred, query, [this, query, reply] {
            // A transfer given up is aborted: its reason tells more than the abort.
            const BodyTransfer *transfer = BodyTransfer::of(*query);
            m_networkErrors.append(transfer ? transfer->errorString() : reply->errorString());
        });
        QObject::connect(reply, &QNetworkReply::sslErrors, query,
                         [this](const QList<QSslError> &errors) {
                             for (const QSslError &error : errors)
                                 m_sslErrors.append(error.errorString());
                         });
    }
};

AssetDownloader::AssetDownloader(QObject *parent)
    : QObject(parent)
    , m_data(std::make_unique<AssetDownloaderData>(this))
{
}

AssetDownloader::~AssetDownloader()
{
    // A parse still running on the pool reads the settings through this
    // object: end the run while every setting is still alive.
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
    if (url.scheme() == QLatin1String("qrc")) {
        qWarning() << "Cannot set a qrc as preferredLocalDownloadDir";
        return;
    }
    const QString path = localPathOf(url);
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
    return url;
}

void AssetDownloader::start()
{
    if (m_data->m_runner.isRunning())
        return;

    struct StorageData
    {
        QDir workDir;
        QByteArray jsonBytes;
        DownloadableAssets parsedAssets;
        EntryList pending;
        ScratchFile archive;
        QStringList copyList;
        int finishedCount = 0;
    };

    const Storage<StorageData> storage;
    // The scratch file one download iteration's body arrived in.
    const Storage<ScratchFile> assetStorage;

    const auto downloadCondition = [storage](int iteration) {
        return iteration < storage->pending.size();
    };
    const auto copyCondition = [storage](int iteration) {
        return iteration < storage->copyList.size();
    };
    const ConditionLoop downloadIterator(downloadCondition);
    const ConditionLoop copyIterator(copyCondition);

    const auto onSetup = [this, storage] {
        AssetDownloaderData *d = m_data.get();
        if (!d->m_networkManager)
            d->m_networkManager = std::make_unique<QNetworkAccessManager>();
        if (!d->m_scratchDir)
            d->m_scratchDir = std::make_unique<QTemporaryDir>();
        if (!d->m_scratchDir->isValid()) {
            qWarning() << "Cannot create a temporary directory.";
            // Dropped, so the next run tries to create a fresh one.
            d->m_scratchDir.reset();
            return SetupResult::StopWithError;
        }
        storage->workDir = QDir(d->m_scratchDir->path());
        d->applyLocalDownloadDir(baseLocalDir(d->m_preferredLocalDownloadDir));
        d->m_networkErrors.clear();
        d->m_sslErrors.clear();
        precheckLocalFile(offlineFileUrl(d->m_offlineAssetsFilePath));
        return SetupResult::Continue;
    };

    // The file names are names, not URLs: nothing in them may act as a scheme or a query.
    const auto jsonUrl = [this] {
        return m_data->m_downloadBase.resolved(relativeUrl(m_data->m_jsonFileName));
    };

    const auto onJsonDownloadSetup = [this, jsonUrl](NetworkQuery &query) {
        const QUrl url = jsonUrl();
        if (refuseOutside(url, m_data->m_downloadBase))
            return SetupResult::StopWithError;
        query.setNetworkRequest(QNetworkRequest(url));
        m_data->prepareQuery(&query, tr("Downloading JSON file..."));
        BodyTransfer::intoMemory(query, s_maxJsonSize);
        return SetupResult::Continue;
    };

    const auto onJsonDownloadDone = [this, storage, jsonUrl](const NetworkQuery &query,
                                                             DoneWith result) {
        BodyTransfer *transfer = BodyTransfer::of(query);
        if (transfer->finish(result)) {
            storage->jsonBytes = transfer->takeBody();
            return DoneResult::Success;
        }
        m_data->noteRefusedBody(*transfer, query);
        qWarning() << "Cannot download" << jsonUrl() << transfer->errorString();
        const QUrl offlineFile = m_data->m_offlineAssetsFilePath;
        if (offlineFile.isEmpty()) {
            qWarning() << "Also there is no local file as a replacement";
            return DoneResult::Error;
        }
        QFile file(localPathOf(offlineFileUrl(offlineFile)));
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning() << "Also failed to open" << offlineFile;
            return DoneResult::Error;
        }
        storage->jsonBytes = file.readAll();
        return DoneResult::Success;
    };

    const auto onReadAssetsFileSetup = [this, storage](ConcurrentCall<DownloadableAssets> &call) {
        // Taken here, on this thread: the parse itself runs on the pool.
        call.bindCall(&parseAssetsFile, storage->jsonBytes, this, m_data->m_expectedAppSlug);
    };

    const auto onReadAssetsFileDone = [storage](const ConcurrentCall<DownloadableAssets> &call) {
        storage->parsedAssets = call.resultOrDefault();
        storage->pending = entryList(storage->parsedAssets.entries);
    };

    const auto onSkipIfAllAssetsPresent = [this, storage] {
        return assetsComplete(storage->parsedAssets.entries, m_data->m_localDownloadDir)
                   ? SetupResult::StopWithSuccess
                   : SetupResult::Continue;
    };

    const auto onZipDownloadSetup = [this, storage](NetworkQuery &query) {
        if (m_data->m_zipFileName.isEmpty())
            return SetupResult::StopWithSuccess;
        const QUrl zipUrl = m_data->m_downloadBase.resolved(relativeUrl(m_data->m_zipFileName));
        if (refuseOutside(zipUrl, m_data->m_downloadBase))
            return SetupResult::StopWithSuccess;
        qDebug() << "Downloading" << zipUrl;
        QNetworkRequest request(zipUrl);
        request.setRawHeader("Accept-Ranges", "none");
        query.setNetworkRequest(request);
        m_data->prepareQuery(&query, tr("Downloading zip file..."));
        // Without a file to take it the archive is skipped, as when it cannot be downloaded.
        return BodyTransfer::intoFile(query, storage->workDir) ? SetupResult::Continue
                                                               : SetupResult::StopWithSuccess;
    };

    const auto onZipDownloadDone = [this, storage](const NetworkQuery &query, DoneWith result) {
        BodyTransfer *transfer = BodyTransfer::of(query);
        if (transfer->finish(result))
            storage->archive = transfer->takeFile();
        else
            m_data->noteRefusedBody(*transfer, query);
        return DoneResult::Success;
    };

    const auto onUnzipSetup = [this, storage](ConcurrentCall<void> &call) {
        if (storage->archive.isEmpty() || QFileInfo(storage->archive.path()).size() == 0)
            return SetupResult::StopWithSuccess;
        call.bindCall(&unpackArchive, storage->archive.path(), storage->workDir,
                      entryFolders(storage->parsedAssets.entries));
        m_data->resetProgress(tr("Unzipping..."));
        return SetupResult::Continue;
    };

    const auto onUnzipDone = [storage](DoneWith result) {
        if (result == DoneWith::Success) {
            storage->archive.release(); // the worker removed it
            storage->pending =
                entryList(missingAssetsIn(storage->parsedAssets.entries, storage->workDir));
        } else {
            qWarning() << "ZipFile failed";
        }
        return DoneResult::Success;
    };

    const auto onAssetsDownloadGroupSetup = [this, storage] {
        m_data->reportProgress(0, storage->pending.size(), tr("Downloading assets..."));
    };

    const auto onAssetDownloadSetup = [this, storage, downloadIterator](NetworkQuery &query) {
        query.setAccessManager(m_data->m_networkManager.get());
        const QUrl &base = storage->parsedAssets.remoteBase;
        const QUrl url = base.resolved(storage->pending.at(downloadIterator.iteration()).second);
        if (refuseOutside(url, base))
            return SetupResult::StopWithError;
        query.setNetworkRequest(QNetworkRequest(url));
        return BodyTransfer::intoFile(query, storage->workDir) ? SetupResult::Continue
                                                               : SetupResult::StopWithError;
    };

    const auto onAssetDownloadDone = [storage, downloadIterator,
                                      assetStorage](const NetworkQuery &query, DoneWith result) {
        BodyTransfer *transfer = BodyTransfer::of(query);
        if (transfer->finish(result)) {
            *assetStorage = transfer->takeFile();
            return DoneResult::Success;
        }
        if (result == DoneWith::Cancel || !storage->parsedAssets.fromCatalogue)
            return DoneResult::Error;
        // One logo that does not arrive costs only that logo.
        const auto &[key, url] = storage->pending.at(downloadIterator.iteration());
        qWarning().noquote() << "Cannot download the logo"
                             << storage->parsedAssets.remoteBase.resolved(url).toDisplayString()
                             << ":" << transfer->errorString()
                             << "- it is tried again at the next start";
        storage->parsedAssets.entries.remove(key);
        return DoneResult::Success;
    };

    const auto onAssetWriteSetup = [storage, downloadIterator,
                                    assetStorage](ConcurrentCall<void> &call) {
        if (assetStorage->isEmpty())
            return SetupResult::StopWithSuccess; // a logo that did not arrive
        const QString &assetPath = storage->pending.at(downloadIterator.iteration()).first;
        const QString filePath = storage->workDir.absoluteFilePath(assetPath);
        call.bindCall(&storeAsset, assetStorage->path(), filePath);
        return SetupResult::Continue;
    };

    const auto onAssetWriteDone = [this, storage, assetStorage](DoneWith result) {
        if (result != DoneWith::Success) {
            qWarning() << "Asset write failed";
            return;
        }
        assetStorage->release(); // in its place now
        ++storage->finishedCount;
        m_data->reportProgress(storage->finishedCount, storage->pending.size());
    };

    const auto onAssetsCopyGroupSetup = [this, storage] {
        storage->finishedCount = 0;
        storage->copyList = storage->parsedAssets.entries.keys();
        m_data->reportProgress(0, storage->copyList.size(), tr("Copying assets..."));
    };

    const auto onAssetCopySetup = [this, storage, copyIterator](ConcurrentCall<void> &call) {
        const QString &fileName = storage->copyList.at(copyIterator.iteration());
        const QString sourcePath = storage->workDir.absoluteFilePath(fileName);
        const QString destPath = m_data->m_localDownloadDir.absoluteFilePath(fileName);
        call.bindCall(&copyAndCheck, sourcePath, destPath);
    };

    const auto onAssetCopyDone = [this, storage] {
        ++storage->finishedCount;
        m_data->reportProgress(storage->finishedCount, storage->copyList.size());
    };

    const auto onAssetsCopyGroupDone = [this, storage](DoneWith result) {
        if (result != DoneWith::Success) {
            m_data->applyLocalDownloadDir(storage->workDir);
            qWarning() << "Asset copy failed";
            return;
        }
        m_data->releaseScratchDir();
    };

    const Group recipe{
        storage,
        groupSetupItem(onSetup),
        NetworkQueryTask(onJsonDownloadSetup, onJsonDownloadDone, CallDoneIf::SuccessOrError),
        ConcurrentCallTask<DownloadableAssets>(onReadAssetsFileSetup, onReadAssetsFileDone,
                                               CallDoneIf::Success),
        Group{
            groupSetupItem(onSkipIfAllAssetsPresent),
            NetworkQueryTask(onZipDownloadSetup, onZipDownloadDone, CallDoneIf::SuccessOrError),
            ConcurrentCallTask<void>(onUnzipSetup, onUnzipDone, CallDoneIf::SuccessOrError),
            loopGroup(LoopHead(downloadIterator),
                      LoopBody{
                          threadCountLimitItem,
                          groupSetupItem(onAssetsDownloadGroupSetup),
                          Group{
                              assetStorage,
                              NetworkQueryTask(onAssetDownloadSetup, onAssetDownloadDone,
                                               CallDoneIf::SuccessOrError),
                              ConcurrentCallTask<void>(onAssetWriteSetup, onAssetWriteDone,
                                                       CallDoneIf::SuccessOrError),
                          },
                      }),
            loopGroup(LoopHead(copyIterator),
                      LoopBody{
                          threadCountLimitItem,
                          groupSetupItem(onAssetsCopyGroupSetup),
                          ConcurrentCallTask<void>(onAssetCopySetup, onAssetCopyDone,
                                                   CallDoneIf::Success),
                          groupDoneItem(onAssetsCopyGroupDone, CallDoneIf::SuccessOrError),
                      }),
        },
    };

    const auto onRunnerSetup = [this](TaskTree *) { emit started(); };
    const auto onRunnerDone = [this](DoneWith result) {
        emit finished(result == DoneWith::Success);
    };
    m_data->m_runner.start(recipe, onRunnerSetup, onRunnerDone);
}
