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

#include <functional>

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

QT_BEGIN_NAMESPACE
class QFileDevice;
QT_END_NAMESPACE

namespace Launcher::Internal {

// What the parse of one assets file works from, copied on the main thread.
struct AssetsFile
{
    QByteArray json;
    QUrl url; // where the bytes came from, for the messages
    QUrl remoteBase;
    // When not empty, an application index naming another application is refused.
    QString expectedAppSlug;
};

// Workers for the thread pool: each reports failure by cancelling its future; the parse, the
// write and the copy say why in a warning first. The parse hands the records and the program it
// finds to owner's signals, an application index its program only once it passed every check.
void parseAssetsFile(QPromise<DownloadableAssets> &promise, const AssetsFile &file,
                     AssetDownloader *owner);
// Only entries below the given folders of dir are unpacked; the archive goes once it is.
void unpackArchive(QPromise<void> &promise, const QString &archivePath, const QDir &dir,
                   const QStringList &folders);
// Puts a body that arrived in a scratch file at its place.
void storeAsset(QPromise<void> &promise, const QString &bodyPath, const QString &filePath);
// Copies source, a download, into an unfinished copy beside destPath, whose path is the result,
// and removes source; the result is empty when the copy fails but destPath holds the same bytes
// already. Nothing in the way of destPath is removed yet.
void stageCopy(QPromise<QString> &promise, const QString &sourcePath, const QString &destPath);
// One unfinished copy and the name it takes.
struct StagedCopy
{
    QString path;
    QString destination;
};
// Syncs the file system below root, gives every copy its name and syncs again, so a file under
// its name is whole on disk. All or none: the first copy that cannot take its name fails the
// call; else each copy stands alone.
void placeCopies(QPromise<void> &promise, const QList<StagedCopy> &copies, const QString &root,
                 bool allOrNone);
// Removes the unfinished copies a killed run left in the folders that files (paths below root)
// go to. Not while copies into them run. The first form stops once its promise is cancelled.
void removeCopyLeftovers(QPromise<void> &promise, const QDir &root, const QStringList &files);
void sweepCopyLeftovers(const QDir &root, const QStringList &files,
                        const std::function<bool()> &stopped = {});

// The downloader's file and folder routines; makeDirectoryTree and filesEqual also run on
// pool threads.
bool probeWritable(const QDir &dir);
bool filesEqual(const QFileInfo &first, const QFileInfo &second);
// On failure, reason (when given) says why.
bool makeDirectoryTree(const QDir &dir, QString *reason = nullptr);
bool usableAsBaseDir(const QDir &dir);
QDir baseLocalDir(const QDir &dir);
QString localPathOf(const QUrl &url);
QMap<QString, QUrl> missingAssetsIn(const QMap<QString, QUrl> &entries, const QDir &dir);
bool assetsComplete(const QMap<QString, QUrl> &entries, const QDir &dir);
void precheckLocalFile(const QUrl &url);
// Writes every byte or fails with the system's reason in the file's errorString(), also where
// the file system takes only part of a write.
bool writeAll(QFileDevice &file, const char *data, qint64 size);

} // namespace Launcher::Internal
