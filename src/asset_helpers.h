#pragma once

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QMap>
#include <QPromise>
#include <QString>
#include <QUrl>

class AssetDownloader;

// The parsed assets file: every entry maps a path relative to the local
// download folder to a URL relative to remoteBase.
struct DownloadableAssets
{
    QUrl remoteBase;
    QMap<QString, QUrl> entries;
};

namespace Launcher::Internal {

// Workers for the thread pool: each reports failure by cancelling its future.
// An application index is refused when expectedAppSlug is set and names another application.
void parseAssetsFile(QPromise<DownloadableAssets> &promise, const QByteArray &json,
                     AssetDownloader *owner, const QString &expectedAppSlug);
void unpackArchive(QPromise<void> &promise, const QByteArray &zipBytes, const QDir &dir,
                   const QString &zipName);
void storeAsset(QPromise<void> &promise, const QByteArray &content, const QString &filePath);
void copyAndCheck(QPromise<void> &promise, const QString &sourcePath, const QString &destPath);

// The downloader's file and folder routines; makeDirectoryTree and filesEqual also run on
// pool threads.
bool probeWritable(const QDir &dir);
bool filesEqual(const QFileInfo &first, const QFileInfo &second);
bool makeDirectoryTree(const QDir &dir);
bool usableAsBaseDir(const QDir &dir);
QDir baseLocalDir(const QDir &dir);
QString localPathOf(const QUrl &url);
QMap<QString, QUrl> missingAssetsIn(const QMap<QString, QUrl> &entries, const QDir &dir);
bool assetsComplete(const QMap<QString, QUrl> &entries, const QDir &dir);
void precheckLocalFile(const QUrl &url);

} // namespace Launcher::Internal
