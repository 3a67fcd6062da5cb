#include "asset_helpers.h"

#include "asset_downloader.h"
#include "asset_paths.h"
#include "zip/zipreader.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>
#include <optional>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

using namespace Launcher::Internal;

namespace {

QString entryKey(const QString &slug, const QString &name)
{
    // One arg() call: a '%' inside the slug must not become a placeholder.
    return QStringLiteral("%1/%2").arg(slug, name);
}

// An unfinished copy lies beside the file it becomes, under this prefix and six characters.
const QString copyPrefix = QStringLiteral(".copy-");

template<typename T>
void cancel(QPromise<T> &promise)
{
    promise.future().cancel();
}

// Application folders share the data folder with the list and its companions.
bool slugTakenByList(const QString &slug)
{
    if (!isAppListFileName(slug))
        return false;
    qWarning().noquote() << "Ignoring the application" << slug
                         << "whose slug names the application list's files";
    return true;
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
    if (slugTakenByList(slug))
        return false;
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
        // In the program's place, the logo would count as the installed program; in the place
        // of the folder the program lies in, it would keep the program from being installed.
        const QString executable = record.value(QLatin1String("appExecutable")).toString();
        if (logo == QDir::cleanPath(executable).section(QLatin1Char('/'), 0, 0)) {
            qWarning().noquote() << "Ignoring the logo of" << slug
                                 << "which is named like its program or the program's folder:"
                                 << logo;
            continue;
        }
        entries.insert(entryKey(slug, logo), relativeUrl(appPackageFolder(slug) + logo));
    }
    return entries;
}

struct ApplicationIndex
{
    QString slug;
    QString executable;
    QMap<QString, QUrl> entries;
};

// Empty, after a warning, when the index is refused.
std::optional<ApplicationIndex> readApplicationIndex(const QJsonObject &root,
                                                     const QString &expectedAppSlug)
{
    ApplicationIndex index;
    index.slug = root.value(QLatin1String("appSlug")).toString();
    index.executable = root.value(QLatin1String("appExecutable")).toString();
    // Its files would land in the other application's folder.
    if (!expectedAppSlug.isEmpty() && index.slug != expectedAppSlug) {
        qWarning().noquote() << "Index names application" << index.slug << "but" << expectedAppSlug
                             << "was requested";
        return std::nullopt;
    }
    if (!isSafeFolderName(index.slug)
        || (!index.executable.isEmpty() && !isSafeRelativePath(index.executable))) {
        qWarning().noquote() << "Ignoring an application index whose slug or executable lies "
                                "outside its folder:"
                             << index.slug << index.executable;
        return std::nullopt;
    }
    if (slugTakenByList(index.slug))
        return std::nullopt;

    bool hasExecutable = false;
    for (const QJsonValue &asset : root.value(QLatin1String("assets")).toArray()) {
        const QString name = asset.toString();
        if (!isSafeRelativePath(name)) {
            qWarning().noquote() << "Ignoring an asset of" << index.slug
                                 << "whose name lies outside its folder:" << name;
            continue;
        }
        hasExecutable = hasExecutable || name == index.executable;
        index.entries.insert(entryKey(index.slug, name),
                             relativeUrl(QStringLiteral("assets/") + name));
    }
    // Installed without its program, the application could only be refused at launch.
    if (!index.entries.isEmpty() && !hasExecutable) {
        qWarning().noquote() << "Ignoring the application index of" << index.slug
                             << "whose program is not among its assets:" << index.executable;
        return std::nullopt;
    }
    return index;
}

// The parsed document's top-level object; empty, after a warning, when it has none.
std::optional<QJsonObject> topLevelObject(const AssetsFile &file)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.json, &error);
    if (document.isObject())
        return document.object();
    const QString why =
        error.error == QJsonParseError::NoError
            ? QStringLiteral("its top level is no object")
            : QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset);
    qWarning().noquote() << file.url.toDisplayString() << "is no JSON object:" << why;
    return std::nullopt;
}

// Says why when the folder cannot be made.
bool makeFolder(const QString &path)
{
    QString reason;
    if (makeDirectoryTree(QDir(path), &reason))
        return true;
    qWarning().noquote() << QStringLiteral("Cannot create directory \"%1\": %2").arg(path, reason);
    return false;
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

// On failure, reason says why.
bool copyContents(QFile &source, QFile &destination, QString *reason)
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
                *reason = qt_error_string(errno);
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
        if (chunk.isEmpty()) {
            *reason = source.errorString();
            return false;
        }
        if (!writeAll(destination, chunk.constData(), chunk.size())) {
            *reason = destination.errorString();
            return false;
        }
    }
    return true;
}

// Copies source into a new file beside destPath, named as an unfinished copy and carrying the
// source's permissions, and returns its path; an empty one on failure, with reason saying why.
// Like cp, it leaves syncing to disk to its caller, which syncs all copies of a run at once.
QString copyBeside(QFile &source, const QString &destPath, QString *reason)
{
    const QFileInfo destInfo(destPath);
    QTemporaryFile destination(destInfo.absolutePath() + QLatin1Char('/') + copyPrefix
                               + QLatin1String("XXXXXX"));
    if (!source.open(QIODevice::ReadOnly)) {
        *reason = source.errorString();
        return {};
    }
    if (!destination.open()) {
        *reason = QStringLiteral("cannot create a file in %1: %2")
                      .arg(destInfo.absolutePath(), destination.errorString());
        return {};
    }
    if (!copyContents(source, destination, reason))
        return {};
    if (!destination.setPermissions(source.permissions())) {
        *reason = destination.errorString();
        return {};
    }
    destination.setAutoRemove(false); // the caller's now
    return destination.fileName();
}

// On failure, reason says why.
bool syncFileSystemOf(const QString &folder, QString *reason)
{
#ifdef Q_OS_LINUX
    const int handle =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = handle >= 0 && ::syncfs(handle) == 0;
    if (!synced)
        *reason = qt_error_string(errno);
    if (handle >= 0)
        ::close(handle);
    return synced;
#else
    Q_UNUSED(folder);
    Q_UNUSED(reason);
    ::sync();
    return true;
#endif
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

void parseAssetsFile(QPromise<DownloadableAssets> &promise, const AssetsFile &file,
                     AssetDownloader *owner)
{
    const std::optional<QJsonObject> root = topLevelObject(file);
    if (!root) {
        cancel(promise);
        return;
    }
    const QString source = file.url.toDisplayString();
    DownloadableAssets result;
    result.remoteBase = file.remoteBase;
    std::optional<ApplicationIndex> index;
    if (root->contains(QLatin1String("apps"))) {
        result.entries = catalogueEntries(root->value(QLatin1String("apps")).toArray(), owner);
        result.fromCatalogue = true;
    } else if (root->contains(QLatin1String("assets"))) {
        index = readApplicationIndex(*root, file.expectedAppSlug);
        if (!index) {
            cancel(promise);
            return;
        }
        result.entries = index->entries;
    } else {
        qWarning().noquote() << source << R"(has neither "apps" nor "assets")";
        cancel(promise);
        return;
    }
    if (promise.isCanceled())
        return;
    if (result.entries.isEmpty()) {
        qWarning().noquote() << source << "names no file to download";
        cancel(promise);
        return;
    }
    if (result.remoteBase.isEmpty()) {
        qWarning().noquote() << "Cannot download the files" << source
                             << "names: there is no download base";
        cancel(promise);
        return;
    }
    if (index)
        emit owner->appExecutableReceived(index->slug, index->executable);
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
    const QString target = fileInfo.absoluteFilePath();
    const auto fail = [&promise, &target](const QString &reason) {
        qWarning().noquote()
            << QStringLiteral("Asset write failed: \"%1\": %2").arg(target, reason);
        cancel(promise);
    };
    if (!makeFolder(fileInfo.absolutePath())) {
        cancel(promise);
        return;
    }
    if (promise.isCanceled())
        return;
    // A file from an earlier run is replaced; a folder in the way fails the write.
    const QString folderInTheWay = QStringLiteral("a folder is in the way");
    if (fileInfo.isDir()) {
        fail(folderInTheWay);
        return;
    }
    QFile earlier(target);
    if ((fileInfo.exists() || fileInfo.isSymLink()) && !earlier.remove()) {
        fail(earlier.errorString());
        return;
    }
    QFile body(bodyPath);
    // A worker storing an asset below this name may have made the folder since the check above.
    if (!body.rename(target))
        fail(QFileInfo(target).isDir() ? folderInTheWay : body.errorString());
}

void stageCopy(QPromise<QString> &promise, const QString &sourcePath, const QString &destPath)
{
    QFile source(sourcePath);
    const QFileInfo destInfo(destPath);
    if (destInfo.isDir() && !destInfo.isSymLink()) {
        qWarning().noquote() << QStringLiteral("Cannot replace \"%1\": a folder is in the way")
                                    .arg(destInfo.absoluteFilePath());
        cancel(promise);
        return;
    }
    if (!makeFolder(destInfo.absolutePath())) {
        cancel(promise);
        return;
    }
    if (promise.isCanceled())
        return;
    QString reason;
    const QString copy = copyBeside(source, destInfo.absoluteFilePath(), &reason);
    if (!copy.isEmpty() && promise.isCanceled()) {
        QFile::remove(copy); // nobody takes it
        return;
    }
    if (!copy.isEmpty()) {
        // Not needed again; where it shares the file system, the copies' sync would write it.
        QFile::remove(sourcePath);
        promise.addResult(copy);
        return;
    }
    if (filesEqual(QFileInfo(sourcePath), destInfo)) {
        promise.addResult(copy);
        return;
    }
    qWarning().noquote() << QStringLiteral("Cannot copy \"%1\" to \"%2\": %3")
                                .arg(sourcePath, destInfo.absoluteFilePath(), reason);
    cancel(promise);
}

void placeCopies(QPromise<void> &promise, const QList<StagedCopy> &copies, const QString &root,
                 bool allOrNone)
{
    QElapsedTimer timer;
    timer.start();
    QString reason;
    // A copy that a power cut emptied must not stand under its name: a later install would
    // find every file present and fetch none.
    if (!syncFileSystemOf(root, &reason)) {
        qWarning().noquote()
            << QStringLiteral("Cannot write the copies below %1 to disk: %2").arg(root, reason);
        cancel(promise);
        return;
    }
    for (const StagedCopy &copy : copies) {
        if (promise.isCanceled())
            return;
        if (::rename(QFile::encodeName(copy.path).constData(),
                     QFile::encodeName(copy.destination).constData())
            == 0) {
            continue;
        }
        const QString why = qt_error_string(errno);
        qWarning().noquote()
            << QStringLiteral("Cannot put \"%1\" in place: %2").arg(copy.destination, why);
        if (allOrNone) {
            cancel(promise);
            return;
        }
    }
    if (!syncFileSystemOf(root, &reason)) {
        qWarning().noquote()
            << QStringLiteral("Cannot write the names below %1 to disk: %2").arg(root, reason);
        cancel(promise);
        return;
    }
    qDebug().noquote() << QStringLiteral("%1 copies below %2 are on disk after %3 ms")
                              .arg(copies.size())
                              .arg(root)
                              .arg(timer.elapsed());
}

void removeCopyLeftovers(QPromise<void> &promise, const QDir &root, const QStringList &files)
{
    sweepCopyLeftovers(root, files, [&promise] { return promise.isCanceled(); });
}

void sweepCopyLeftovers(const QDir &root, const QStringList &files,
                        const std::function<bool()> &stopped)
{
    QSet<QString> targets;
    QSet<QString> folders;
    for (const QString &file : files) {
        const QFileInfo target(root.absoluteFilePath(file));
        targets.insert(target.absoluteFilePath());
        folders.insert(target.absolutePath());
    }
    const QStringList pattern{copyPrefix + QStringLiteral("??????")};
    for (const QString &folder : std::as_const(folders)) {
        if (stopped && stopped())
            return;
        const QDir dir(folder);
        const QStringList names = dir.entryList(pattern, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &name : names) {
            // A file the application itself ships under such a name is not a leftover.
            const QString path = dir.absoluteFilePath(name);
            if (!targets.contains(path))
                QFile::remove(path);
        }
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

bool makeDirectoryTree(const QDir &dir, QString *reason)
{
    if (dir.exists())
        return true;
    // Cleaned, so that climbing out of a path below a plain file ends at that file.
    const QDir parent(QDir::cleanPath(dir.absoluteFilePath(QStringLiteral(".."))));
    if (parent.absolutePath() != dir.absolutePath() && !makeDirectoryTree(parent, reason))
        return false;
    if (dir.mkpath(QStringLiteral(".")))
        return true;
    if (!reason)
        return false;
    // The failed mkdir's own reason, unless something else sits at the folder's path.
    const int error = errno;
    const QFileInfo entry(dir.absolutePath());
    *reason = entry.exists() || entry.isSymLink()
                  ? QStringLiteral("%1 exists and is no folder").arg(entry.filePath())
                  : qt_error_string(error);
    return false;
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

bool writeAll(QFileDevice &file, const char *data, qint64 size)
{
    // A write or flush the file system cuts short reports no reason; trying what is left again
    // does.
    for (qint64 written = 0; written < size;) {
        const qint64 result = file.write(data + written, size - written);
        if (result <= 0)
            return false;
        written += result;
    }
    return file.flush() || file.flush();
}

} // namespace Launcher::Internal
