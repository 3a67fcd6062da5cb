#pragma once

#include "asset_downloader.h"
#include "tasking/tasktreerunner.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace Tasking {
class NetworkQuery;
} // namespace Tasking

// The downloader's settings and what outlives one run; the recipe's steps reach them here.
class AssetDownloaderData
{
public:
    explicit AssetDownloaderData(AssetDownloader *owner)
        : m_owner(owner)
    {
    }

    void applyLocalDownloadDir(const QDir &dir);
    void reportProgress(int value, int maximum, const QString &text);
    void reportProgress(int value, int maximum);
    void resetProgress(const QString &text) { reportProgress(0, 0, text); }
    // Hooks the query's byte progress and SSL errors to the downloader; its failure is noted
    // where the query ends. A transfer's first attempt starts its progress afresh with text; the
    // ones that follow go on with it.
    void prepareQuery(Tasking::NetworkQuery *query, const QString &text, bool firstAttempt);
    // The offline file as the owner maps it.
    QUrl offlineFileUrl() const { return m_owner->offlineFileUrl(m_offlineAssetsFilePath); }

    AssetDownloader *m_owner = nullptr;
    std::unique_ptr<QNetworkAccessManager> m_networkManager;
    Tasking::TaskTreeRunner m_runner;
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
};
