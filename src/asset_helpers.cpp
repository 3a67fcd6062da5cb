#include "asset_helpers.h"

#include "asset_downloader.h"
#include "asset_paths.h"
#include "zip/zipreader.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <unistd.h>

#include <cerrno>
#endif

using namespace Launcher::Internal;

namespace {

QString entryKey(const QString &slug, const QString &name)
{
    // One arg() call: a '%' inside the slug must not become a placeholder.
    return QStringLiteral("%1/%2").arg(slug, name);
}

template<typename T>
void cancel(QPromise<T> &promise)
{
    promise.future().cancel();
}

// A catalogue record names the application's folder and a program inside it;
// a record that could point elsewhere is dropped whole.
bool isSafeRecord(const QJsonObject &record)
{
    const QString slug = record.value(QLatin1String("appSlug")).toString();
    const QString executable = record.value(QLatin1String("appExecutable")).toString();
    if (!isSafeFolderName(slug)) {
        qWarning().noquote() << "Ignoring an application record whose slug cannot name a folder:"
                             << slug;
        return false;
    }
    if (!executable.isEmpty() && !isSafeRelativePath(executable)) {
        qWarning().noquote() << "Ignoring the application record" << slug
                             << "whose executable lies outside its folder:" << executable;
        return false;
    }
    return true;
}

QMap<QString, QUrl> catalogueEntries(const QJsonArray &apps, AssetDownloader *owner)
{
    QMap<QString, QUrl> entries;
    for (const QJsonValue &app : apps) {
        const QJsonObject record = app.toObject();
        if (!isSafeRecord(record))
            continue;
        emit owner->appRecordReceived(record.toVariantMap());

        const QString slug = record.value(QLatin1String("appSlug")).toString();
        const QString logo = record.value(QLatin1String("logo")).toString();
        if (logo.isEmpty())
            continue;
        // The list shows a logo that lies directly in the application's folder, so only such a
        // logo is fetched.
        if (!isSafeFolderName(logo)) {
            qWarning().noquote() << "Ignoring the logo of" << slug
                                 << "whose name is no plain file name in its folder:" << logo;
            continue;
        }
        entries.insert(entryKey(slug, logo), relativeUrl(appPackageFolder(slug) + logo));
    }
    return entries;
}

QMap<QString, QUrl> applicationEntries(const QJsonObject &index, AssetDownloader *owner,
                                       const QString &expectedAppSlug)
{
    const QString slug = index.value(QLatin1String("appSlug")).toString();
    // Its files would land in the other application's folder.
    if (!expectedAppSlug.isEmpty() && slug != expectedAppSlug) {
        qWarning().noquote() << "Index names application" << slug << "but" << expectedAppSlug
                             << "was requested";
        return {};
    }
    const QString executable = index.value(QLatin1String("appExecutable")).toString();
    if (!isSafeFolderName(slug) || (!executable.isEmpty() && !isSafeRelativePath(executable))) {
        qWarning().noquote() << "Ignoring an application index whose slug or executable lies "
                                "outside its folder:"
                             << slug << executable;
        return {};
    }

    QMap<QString, QUrl> entries;
    bool hasExecutable = false;
    for (const QJsonValue &asset : index.value(QLatin1String("assets")).toArray()) {
        const QString name = asset.toString();
        if (!isSafeRelativePath(name)) {
            qWarning().noquote() << "Ignoring an asset of" << slug
                                 << "whose name lies outside its folder:" << name;
            continue;
        }
        hasExecutable = hasExecutable || name == executable;
        entries.insert(entryKey(slug, name), relativeUrl(QStringLiteral("assets/") + name));
    }
    // Installed without its program, the application could only be refused at launch.
    if (!entries.isEmpty() && !hasExecutable) {
        qWarning().noquote() << "Ignoring the application index of" << slug
                             << "whose program is not among its assets:" << executable;
        return {};
    }
    emit owner->appExecutableReceived(slug, executable);
    return entries;
}

// Moves a file or folder into place, merging a folder into one that is already there.
bool moveInto(const QString &source, const QString &target)
{
    const QFileInfo sourceInfo(source);
    const QFileInfo targetInfo(target);
    const auto isFolder = [](const QFileInfo &info) { return info.isDir() && !info.isSymLink(); };
    if (isFolder(sourceInfo) && isFolder(targetInfo)) {
        const QDir folder(source);
        const QStringList names =
            folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QString &name : names) {
            if (!moveInto(folder.filePath(name), QDir(target).filePath(name)))
                return false;
        }
        return true;
    }
    if (isFolder(targetInfo)
        || ((targetInfo.exists() || targetInfo.isSymLink())
            && !QFile::remove(targetInfo.absoluteFilePath()))) {
        return false;
    }
    return QDir().rename(source, target);
}

bool copyContents(QFile &source, QFile &destination)
{
#ifdef Q_OS_LINUX
    // In the kernel, without passing every byte through this process.
    constexpr size_t maxChunk = 1 << 30;
    bool copiedAny = false;
    for (;;) {
        const ssize_t copied =
            ::copy_file_range(source.handle(), nullptr, destination.handle(), nullptr, maxChunk, 0);
        if (copied == 0)
            return true;
        if (copied < 0) {
            // A file system or kernel without it: the plain way below, unless it got halfway.
            if (copiedAny
                || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)) {
                return false;
            }
            break;
        }
        copiedAny = true;
    }
#endif
    constexpr qint64 chunkSize = 1024 * 1024;
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(chunkSize);
        if (chunk.isEmpty() || destination.write(chunk) != chunk.size())
            return false;
    }
    return destination.flush();
}

// Like QFile::copy, the copy appears at its name only when complete and carries the source's
// permissions; unlike it, the copy is not synced to disk one file at a time, which costs more
// than copying (cp does not either): a file lost to a power cut is fetched again by the next
// install.
bool copyFile(QFile &source, const QString &destPath)
{
    const QFileInfo destInfo(destPath);
    QTemporaryFile destination(destInfo.absolutePath() + QLatin1String("/.copy-XXXXXX"));
    if (!source.open(QIODevice::ReadOnly) || !destination.open()
        || !copyContents(source, destination)) {
        return false;
    }
    if (!destination.setPermissions(source.permissions()) || !destination.rename(destPath))
        return false;
    destination.setAutoRemove(false); // it is the copy now
    return true;
}

bool sameContent(QFile &first, QFile &second)
{
    constexpr qint64 chunkSize = 64 * 1024;
    while (!first.atEnd()) {
        const QByteArray left = first.read(chunkSize);
        const QByteArray right = second.read(left.size());
        if (left.isEmpty() || left != right)
            return false;
    }
    return true;
}

} // namespace

namespace Launcher::Internal {

void parseAssetsFile(QPromise<DownloadableAssets> &promise, const QByteArray &json,
                     AssetDownloader *owner, const QString &expectedAppSlug)
{
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    DownloadableAssets result;
    if (root.contains(QLatin1String("apps"))) {
        result.entries = catalogueEntries(root.value(QLatin1String("apps")).toArray(), owner);
        result.fromCatalogue = true;
    } else if (root.contains(QLatin1String("assets"))) {
        result.entries = applicationEntries(root, owner, expectedAppSlug);
    }
    result.remoteBase = owner->downloadBase();
    if (promise.isCanceled())
        return;
    if (result.entries.isEmpty() || result.remoteBase.isEmpty()) {
        cancel(promise);
        return;
    }
    promise.addResult(result);
}

void unpackArchive(QPromise<void> &promise, const QString &archivePath, const QDir &dir,
                   const QStringList &folders)
{
    if (promise.isCanceled())
        return;
    // Unpacked apart first: only the folders of the applications the assets file names take
    // files, so an archive cannot place files that count as present for another application.
    QTemporaryDir staging(dir.absoluteFilePath(QStringLiteral(".unpack-XXXXXX")));
    ZipReader reader(archivePath, QIODevice::ReadOnly);
    const bool extracted = staging.isValid() && reader.extractAll(staging.path());
    reader.close();
    if (!extracted) {
        cancel(promise);
        return;
    }
    const QDir unpacked(staging.path());
    const QStringList names =
        unpacked.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (!folders.contains(name)) {
            qWarning().noquote() << "Ignoring the archive's" << name << "outside the folders of"
                                 << folders.join(QLatin1String(", "));
            continue;
        }
        if (!moveInto(unpacked.filePath(name), dir.absoluteFilePath(name))) {
            cancel(promise);
            return;
        }
    }
    QFile::remove(archivePath);
}

void storeAsset(QPromise<void> &promise, const QString &bodyPath, const QString &filePath)
{
    const QFileInfo fileInfo(filePath);
    if (!makeDirectoryTree(fileInfo.absoluteDir()) || promise.isCanceled()) {
        cancel(promise);
        return;
    }
    // A file from an earlier run is replaced; a folder in the way fails the write.
    const QString target = fileInfo.absoluteFilePath();
    if ((fileInfo.exists() || fileInfo.isSymLink())
        && (fileInfo.isDir() || !QFile::remove(target))) {
        cancel(promise);
        return;
    }
    if (!QFile::rename(bodyPath, target))
        cancel(promise);
}

void copyAndCheck(QPromise<void> &promise, const QString &sourcePath, const QString &destPath)
{
    QFile source(sourcePath);
    QFile destination(destPath);
    const QFileInfo destInfo(destination.fileName());
    if (destination.exists() && !destination.remove()) {
        qWarning().noquote()
            << QStringLiteral("Unable to remove file \"%1\".").arg(destInfo.absoluteFilePath());
        cancel(promise);
        return;
    }
    const QString destDirPath = destInfo.absolutePath();
    if (!makeDirectoryTree(QDir(destDirPath))) {
        qWarning().noquote() << QStringLiteral("Cannot create directory \"%1\".").arg(destDirPath);
        cancel(promise);
        return;
    }
    if (promise.isCanceled())
        return;
    if (!copyFile(source, destination.fileName())
        && !filesEqual(QFileInfo(sourcePath), QFileInfo(destPath))) {
        cancel(promise);
    }
}

bool probeWritable(const QDir &dir)
{
    if (!dir.exists())
        return false;
    QTemporaryFile probe(dir.filePath(QStringLiteral("tmp")));
    return probe.open();
}

bool filesEqual(const QFileInfo &first, const QFileInfo &second)
{
    if (first.exists() != second.exists() || first.size() != second.size())
        return false;
    QFile firstFile(first.absoluteFilePath());
    QFile secondFile(second.absoluteFilePath());
    if (!firstFile.open(QIODevice::ReadOnly) || !secondFile.open(QIODevice::ReadOnly))
        return false;
    return sameContent(firstFile, secondFile);
}

bool makeDirectoryTree(const QDir &dir)
{
    if (dir.exists())
        return true;
    // Cleaned, so that climbing out of a path below a plain file ends at that file.
    const QDir parent(QDir::cleanPath(dir.absoluteFilePath(QStringLiteral(".."))));
    if (parent.absolutePath() != dir.absolutePath() && !makeDirectoryTree(parent))
        return false;
    return dir.mkpath(QStringLiteral("."));
}

bool usableAsBaseDir(const QDir &dir)
{
    if (dir.exists())
        return !dir.isEmpty() || probeWritable(dir);
    return makeDirectoryTree(dir) && probeWritable(dir);
}

QDir baseLocalDir(const QDir &dir)
{
    if (usableAsBaseDir(dir))
        return dir;
    qWarning().noquote() << "AssetDownloader: Cannot set \"" << dir
                         << "\" as a local download directory!";
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
}

QString localPathOf(const QUrl &url)
{
    if (url.isLocalFile())
        return url.toLocalFile();
    if (url.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + url.path(QUrl::FullyDecoded);
    return url.toString();
}

QMap<QString, QUrl> missingAssetsIn(const QMap<QString, QUrl> &entries, const QDir &dir)
{
    QMap<QString, QUrl> downloadList;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!QFileInfo::exists(dir.absoluteFilePath(it.key())))
            downloadList.insert(it.key(), it.value());
    }
    return downloadList;
}

bool assetsComplete(const QMap<QString, QUrl> &entries, const QDir &dir)
{
    // Stops at the first absent file: at a first start that is the first one, whatever the size
    // of the catalogue.
    return std::all_of(entries.keyBegin(), entries.keyEnd(), [&dir](const QString &key) {
        return QFileInfo::exists(dir.absoluteFilePath(key));
    });
}

void precheckLocalFile(const QUrl &url)
{
    if (url.isEmpty())
        return;
    QFile file(localPathOf(url));
    if (!file.open(QIODevice::ReadOnly))
        qWarning() << "Cannot open local file" << url;
}

} // namespace Launcher::Internal
