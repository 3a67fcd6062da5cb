#pragma once

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QMap>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QUrl>

class AssetDownloader;

// The parsed assets file: every entry maps a path relative to the local
// download folder to a URL relative to remoteBase.
struct DownloadableAssets
{
    QUrl remoteBase;
    QMap<QString, QUrl> entries;
    // A catalogue's entries (logos) stand alone; an application's are installed all or none.
    bool fromCatalogue = false;
};

namespace Launcher::Internal {

// Workers for the thread pool: each reports failure by cancelling its future.
// An application index is refused when expectedAppSlug is set and names another application.
void parseAssetsFile(QPromise<DownloadableAssets> &promise, const QByteArray &json,
                     AssetDownloader *owner, const QString &expectedAppSlug);
// Only entries below the given folders of dir are unpacked; the archive goes once it is.
void unpackArchive(QPromise<void> &promise, const QString &archivePath, const QDir &dir,
                   const QStringList &folders);
// Puts a body that arrived in a scratch file at its place.
void storeAsset(QPromise<void> &promise, const QString &bodyPath, const QString &filePath);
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
