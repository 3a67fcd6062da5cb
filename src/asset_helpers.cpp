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
#include <QTemporaryFile>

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
        if (!isSafeRelativePath(logo)) {
            qWarning().noquote() << "Ignoring the logo of" << slug
                                 << "whose name lies outside its folder:" << logo;
            continue;
        }
        entries.insert(entryKey(slug, logo), QUrl(appPackageFolder(slug) + logo));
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
    emit owner->appExecutableReceived(slug, executable);

    QMap<QString, QUrl> entries;
    for (const QJsonValue &asset : index.value(QLatin1String("assets")).toArray()) {
        const QString name = asset.toString();
        if (!isSafeRelativePath(name)) {
            qWarning().noquote() << "Ignoring an asset of" << slug
                                 << "whose name lies outside its folder:" << name;
            continue;
        }
        entries.insert(entryKey(slug, name), QUrl(QStringLiteral("assets/%1").arg(name)));
    }
    return entries;
}

bool writeWhole(QFileDevice &file, const QByteArray &content)
{
    return file.write(content) == content.size();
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
    QMap<QString, QUrl> entries;
    if (root.contains(QLatin1String("apps")))
        entries = catalogueEntries(root.value(QLatin1String("apps")).toArray(), owner);
    else if (root.contains(QLatin1String("assets")))
        entries = applicationEntries(root, owner, expectedAppSlug);

    DownloadableAssets result;
    result.remoteBase = QUrl(owner->downloadBase().toString());
    if (promise.isCanceled())
        return;
    result.entries = entries;
    if (result.entries.isEmpty() || result.remoteBase.isEmpty()) {
        cancel(promise);
        return;
    }
    promise.addResult(result);
}

void unpackArchive(QPromise<void> &promise, const QByteArray &zipBytes, const QDir &dir,
                   const QString &zipName)
{
    const QString zipFilePath = dir.absoluteFilePath(zipName);
    QFile zipFile(zipFilePath);
    if (!zipFile.open(QIODevice::WriteOnly)) {
        cancel(promise);
        return;
    }
    const bool written = writeWhole(zipFile, zipBytes);
    zipFile.close();
    if (!written || zipFile.error() != QFileDevice::NoError) {
        cancel(promise);
        return;
    }
    if (promise.isCanceled())
        return;

    ZipReader reader(zipFilePath, QIODevice::ReadOnly);
    const bool extracted = reader.extractAll(dir.absolutePath());
    reader.close();
    if (extracted)
        QFile::remove(zipFilePath);
    else
        cancel(promise);
}

void storeAsset(QPromise<void> &promise, const QByteArray &content, const QString &filePath)
{
    const QFileInfo fileInfo(filePath);
    QFile file(fileInfo.absoluteFilePath());
    if (!makeDirectoryTree(fileInfo.absoluteDir()) || !file.open(QIODevice::WriteOnly)) {
        cancel(promise);
        return;
    }
    if (promise.isCanceled()) {
        file.remove();
        return;
    }
    // A short write (disk full) fails the task, and its partial file goes,
    // so a later run cannot take it for a complete one.
    if (!writeWhole(file, content) || !file.flush()) {
        file.remove();
        cancel(promise);
    }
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
    if (!source.copy(destination.fileName())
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
    return missingAssetsIn(entries, dir).isEmpty();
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
