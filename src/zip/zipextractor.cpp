#include "zipextractor_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace Zip::Internal;

namespace {
constexpr int MaxLinkHops = 40;

bool isInsideFolder(const QString &path, const QString &folder)
{
    if (path == folder)
        return true;
    if (folder == QLatin1String("/"))
        return path.startsWith(u'/');
    return path.startsWith(folder) && path.at(folder.size()) == u'/';
}

QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The link's stored target, unresolved: relative targets must be resolved
// from the link's real folder, not from a lexically cleaned path.
QString readLinkTarget(const QString &linkPath)
{
#ifdef Q_OS_UNIX
    const QByteArray encoded = QFile::encodeName(linkPath);
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(encoded.constData(), buffer.data(), size_t(buffer.size()));
    return length <= 0 ? QString() : QFile::decodeName(buffer.left(length));
#else
    return QFileInfo(linkPath).symLinkTarget();
#endif
}

// Resolves a link target the way the file system will, following links
// already on disk, so a chain of links that are harmless one by one cannot
// lead outside together. Parts that do not exist yet are taken literally.
QString resolveRealPath(const QString &folder, const QString &target, int *hops)
{
    QString current = QDir::isAbsolutePath(target) ? QStringLiteral("/") : folder;
    const QStringList parts = target.split(u'/', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            current = parentPath(current);
            continue;
        }
        const QString next = joinPath(current, part);
        if (!QFileInfo(next).isSymLink()) {
            current = next;
            continue;
        }
        const QString linkTarget = readLinkTarget(next);
        if (++*hops > MaxLinkHops || linkTarget.isEmpty())
            return {};
        current = resolveRealPath(current, linkTarget, hops);
        if (current.isEmpty())
            return {};
    }
    return current;
}

struct CreatedLink
{
    QString folder;
    QString path;
    QString target;
};

// Writes entries below one destination folder and nowhere else: every
// folder is checked by its canonical path before anything is made in it.
class ZipExtractor
{
public:
    ZipExtractor(const EntryDataReader &readEntryData, const QString &root)
        : m_readEntryData(readEntryData)
        , m_root(root)
    {
    }

    bool run(const QList<ZipReader::FileInfo> &entries);

private:
    bool makeDirectory(const ZipReader::FileInfo &entry);
    bool makeLink(int index, const ZipReader::FileInfo &entry);
    bool linksStayInside();
    bool writeFile(int index, const ZipReader::FileInfo &entry);
    bool applyFolderPermissions();

    QString relativeTarget(const QString &entryPath) const;
    QString relativeLeafTarget(const QString &entryPath) const;
    QString ensureFolder(const QString &relativePath);
    QString ensureParentFolder(const QString &relative);
    QString stepIntoFolder(const QString &parent, const QString &name, const QString &relative);

    const EntryDataReader &m_readEntryData;
    QString m_root;
    QHash<QString, QString> m_realFolders;
    QList<std::pair<QString, QFileDevice::Permissions>> m_folderPermissions;
    QList<CreatedLink> m_links;
};

bool ZipExtractor::run(const QList<ZipReader::FileInfo> &entries)
{
    for (const ZipReader::FileInfo &entry : entries) {
        if (entry.isDirectory && !makeDirectory(entry))
            return false;
    }
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).isSymbolicLink && !makeLink(i, entries.at(i)))
            return false;
    }
    if (!linksStayInside())
        return false;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).isRegularFile && !writeFile(i, entries.at(i)))
            return false;
    }
    return applyFolderPermissions();
}

// The entry's path relative to the destination once '.' and '..' are
// resolved, or a null string when that lies outside.
QString ZipExtractor::relativeTarget(const QString &entryPath) const
{
    const QString cleaned = QDir::cleanPath(joinPath(m_root, entryPath));
    if (!isInsideFolder(cleaned, m_root)) {
        qWarning("QZip: Entry %s lies outside the destination folder, refusing it",
                 qUtf8Printable(entryPath));
        return {};
    }
    return cleaned == m_root ? QStringLiteral("") : cleaned.mid(m_root.size() + 1);
}

// As relativeTarget, for a link or file: those cannot be the destination itself.
QString ZipExtractor::relativeLeafTarget(const QString &entryPath) const
{
    const QString relative = relativeTarget(entryPath);
    if (!relative.isNull() && relative.isEmpty())
        qWarning("QZip: Entry %s names the destination folder itself, refusing it",
                 qUtf8Printable(entryPath));
    return relative;
}

// Makes (or finds) the folder and returns its real path; folders checked once
// are remembered, since extraction only ever adds plain folders below them.
QString ZipExtractor::ensureFolder(const QString &relativePath)
{
    if (relativePath.isEmpty())
        return m_root;
    if (const auto known = m_realFolders.constFind(relativePath); known != m_realFolders.cend())
        return *known;

    QString current = m_root;
    qsizetype start = 0;
    while (start <= relativePath.size()) {
        qsizetype slash = relativePath.indexOf(u'/', start);
        if (slash < 0)
            slash = relativePath.size();
        const QString prefix = relativePath.left(slash);
        if (const auto known = m_realFolders.constFind(prefix); known != m_realFolders.cend())
            current = *known;
        else
            current = stepIntoFolder(current, relativePath.mid(start, slash - start), prefix);
        if (current.isEmpty())
            return {};
        start = slash + 1;
    }
    return current;
}

// Makes the folder a link or file goes into and returns the real path the
// link or file gets in it, or a null string when that folder cannot be used.
QString ZipExtractor::ensureParentFolder(const QString &relative)
{
    const qsizetype slash = relative.lastIndexOf(u'/');
    const QString folder = ensureFolder(slash < 0 ? QString() : relative.left(slash));
    return folder.isEmpty() ? QString() : joinPath(folder, relative.mid(slash + 1));
}

QString ZipExtractor::stepIntoFolder(const QString &parent, const QString &name,
                                     const QString &relative)
{
    const QString candidate = joinPath(parent, name);
    const QFileInfo info(candidate);
    QString real;
    if (info.isSymLink() || info.exists()) {
        real = info.canonicalFilePath();
        if (real.isEmpty() || !info.isDir() || !isInsideFolder(real, m_root)) {
            qWarning("QZip: %s is not a folder inside the destination folder",
                     qUtf8Printable(relative));
            return {};
        }
    } else {
        if (!QDir().mkdir(candidate)) {
            qWarning("QZip: Cannot create folder %s", qUtf8Printable(candidate));
            return {};
        }
        real = candidate;
    }
    m_realFolders.insert(relative, real);
    return real;
}

bool ZipExtractor::makeDirectory(const ZipReader::FileInfo &entry)
{
    const QString relative = relativeTarget(entry.entryPath);
    if (relative.isNull())
        return false;
    const QString real = ensureFolder(relative);
    if (real.isEmpty())
        return false;
    // Applied last, so a read-only folder still receives its files.
    if (real != m_root && entry.entryPermissions)
        m_folderPermissions.append({real, entry.entryPermissions});
    return true;
}

bool ZipExtractor::makeLink(int index, const ZipReader::FileInfo &entry)
{
    const QString relative = relativeLeafTarget(entry.entryPath);
    if (relative.isEmpty())
        return false;
    QByteArray data;
    const bool read = m_readEntryData(index, [&data](const char *bytes, qint64 size) {
        data.append(bytes, size);
        return data.size() <= 4096;
    });
    const QString target = QFile::decodeName(data);
    if (!read || target.isEmpty()) {
        qWarning("QZip: Symbolic link %s has no usable target", qUtf8Printable(entry.entryPath));
        return false;
    }
    const QString linkPath = ensureParentFolder(relative);
    if (linkPath.isEmpty())
        return false;
    const QString folder = parentPath(linkPath);
    int hops = 0;
    const QString resolved =
        QDir::isAbsolutePath(target) ? QString() : resolveRealPath(folder, target, &hops);
    if (resolved.isEmpty() || !isInsideFolder(resolved, m_root)) {
        qWarning("QZip: Symbolic link %s points outside the destination folder, refusing it",
                 qUtf8Printable(entry.entryPath));
        return false;
    }
    if (!QFile::link(target, linkPath)) {
        qWarning("QZip: Cannot create symbolic link %s", qUtf8Printable(linkPath));
        return false;
    }
    m_links.append({folder, linkPath, target});
    return true;
}

// A link checked when it was made can lead outside through a link made
// after it; every link is checked again once all of them exist.
bool ZipExtractor::linksStayInside()
{
    bool inside = true;
    for (const CreatedLink &link : std::as_const(m_links)) {
        int hops = 0;
        const QString resolved = resolveRealPath(link.folder, link.target, &hops);
        if (resolved.isEmpty() || !isInsideFolder(resolved, m_root)) {
            qWarning("QZip: Symbolic link %s points outside the destination folder, removing it",
                     qUtf8Printable(link.path));
            QFile::remove(link.path);
            inside = false;
        }
    }
    return inside;
}

bool ZipExtractor::writeFile(int index, const ZipReader::FileInfo &entry)
{
    const QString relative = relativeLeafTarget(entry.entryPath);
    if (relative.isEmpty())
        return false;
    const QString path = ensureParentFolder(relative);
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).isSymLink()) {
        qWarning("QZip: Refusing to write %s through a symbolic link", qUtf8Printable(path));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("QZip: Cannot open %s for writing: %s", qUtf8Printable(path),
                 qUtf8Printable(file.errorString()));
        return false;
    }
    const bool complete = m_readEntryData(
        index, [&file](const char *bytes, qint64 size) { return file.write(bytes, size) == size; });
    if (!complete || !file.flush()) {
        if (complete)
            qWarning("QZip: Cannot write %s: %s", qUtf8Printable(path),
                     qUtf8Printable(file.errorString()));
        file.close();
        file.remove();
        return false;
    }
    // No recorded mode leaves the file as the user's defaults make it.
    if (entry.entryPermissions)
        file.setPermissions(entry.entryPermissions);
    file.close();
    return true;
}

bool ZipExtractor::applyFolderPermissions()
{
    // Deepest first, so a folder closed to writing does not stop its children.
    std::sort(m_folderPermissions.begin(), m_folderPermissions.end(),
              [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    for (const auto &[path, permissions] : std::as_const(m_folderPermissions)) {
        if (!QFile::setPermissions(path, permissions)) {
            qWarning("QZip: Cannot set the permissions of %s", qUtf8Printable(path));
            return false;
        }
    }
    return true;
}
} // namespace

bool Zip::Internal::extractEntries(const QString &destinationDir,
                                   const QList<ZipReader::FileInfo> &entries,
                                   const EntryDataReader &readEntryData)
{
    if (!QDir().mkpath(destinationDir)) {
        qWarning("QZip: Cannot create the destination folder %s", qUtf8Printable(destinationDir));
        return false;
    }
    const QString root = QFileInfo(destinationDir).canonicalFilePath();
    if (root.isEmpty())
        return false;
    ZipExtractor extractor(readEntryData, root);
    return extractor.run(entries);
}
