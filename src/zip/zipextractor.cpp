#include "zipextractor_p.h"

#include "linkresolver_p.h"
#include "pathtree_p.h"
#include "zip_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace Zip::Internal;

namespace {
QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The part of a path inside a folder below it; empty for the folder itself.
QString pathBelow(const QString &path, const QString &folder)
{
    if (path == folder)
        return QStringLiteral("");
    return path.mid(folder.endsWith(u'/') ? folder.size() : folder.size() + 1);
}

// Why the file at the path must not be written, or null. Only a new file or a
// plain one that no other folder shares is written: a pipe would block, and a
// device or a file with other hard links would take the bytes elsewhere. A
// folder there fails to open, with its reason.
const char *whyNotWritable(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISDIR(info.st_mode))
        return nullptr;
    if (S_ISLNK(info.st_mode))
        return "through a symbolic link";
    if (!S_ISREG(info.st_mode))
        return "into something that is not a plain file";
    if (info.st_nlink > 1)
        return "into a file with other hard links";
    return nullptr;
#else
    const QFileInfo info(path);
    if (info.isSymLink())
        return "through a symbolic link";
    if (info.exists() && !info.isDir() && !info.isFile())
        return "into something that is not a plain file";
    return nullptr;
#endif
}

struct CreatedLink
{
    QString path;
    QString name; // as the archive names it
};

// Writes entries below one destination folder and nowhere else: every
// folder is checked by its canonical path before anything is made in it.
class ZipExtractor
{
public:
    ZipExtractor(const EntryDataReader &readEntryData, const QString &root)
        : m_readEntryData(readEntryData)
        , m_root(root)
        , m_rootNode(m_disk.intern(root))
    {
        m_disk.setKind(m_rootNode, PathTree::Folder);
        folderId(root, m_rootNode);
    }

    bool run(const QList<ZipReader::FileInfo> &entries);

private:
    bool makeDirectory(const ZipReader::FileInfo &entry);
    bool makeLink(int index, const ZipReader::FileInfo &entry);
    bool linksStayInside();
    bool writeFile(int index, const ZipReader::FileInfo &entry);
    bool applyFolderPermissions();

    QString relativeTarget(const ZipReader::FileInfo &entry) const;
    QString ensureFolder(const QString &relativePath);
    QString ensureParentFolder(const QString &relative);
    int stepIntoFolder(int parent, const QString &name, const QString &relative);
    int folderId(const QString &realPath, int node);

    const EntryDataReader &m_readEntryData;
    QString m_root;
    // What stepping into folders meets on disk. Links are followed here, each
    // once, rather than by canonical paths, which cost a look at every part of
    // every path on the way and grow with the square of a folder's depth.
    PathTree m_disk;
    LinkResolver m_diskLinks{m_disk, LinkResolver::ThroughFoldersOnly};
    int m_rootNode;
    // The real folders met so far, by id, with their nodes; a folder reached
    // through a link is the folder it leads to, so a name that passes the same
    // link again and again costs no more than the folders it reaches.
    QList<QString> m_folderPaths;
    QList<int> m_folderNodes;
    QHash<QString, int> m_folderIds;
    QList<int> m_madeFolders;
    QHash<std::pair<int, QString>, int> m_subfolders;
    QList<std::pair<QString, QFileDevice::Permissions>> m_folderPermissions;
    QList<CreatedLink> m_links;
    // The files written so far, by real path, with the entries they came from.
    QHash<QString, QString> m_writtenFiles;
};

bool ZipExtractor::run(const QList<ZipReader::FileInfo> &entries)
{
    for (const ZipReader::FileInfo &entry : entries) {
        if (entry.isDirectory && !makeDirectory(entry))
            return false;
    }
    bool linksMade = true;
    for (int i = 0; i < entries.size() && linksMade; ++i) {
        if (entries.at(i).isSymbolicLink)
            linksMade = makeLink(i, entries.at(i));
    }
    // Checked even after a failure: no link made here may be left leading out.
    if (!linksStayInside() || !linksMade)
        return false;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).isRegularFile && !writeFile(i, entries.at(i)))
            return false;
    }
    return applyFolderPermissions();
}

// The entry's path relative to the destination once '.' and '..' are
// resolved, or a null string when it is refused.
QString ZipExtractor::relativeTarget(const ZipReader::FileInfo &entry) const
{
    const char *refusal = nullptr;
    const QString relative = pathBelowDestination(entry.entryPath, entry.isDirectory, &refusal);
    if (refusal)
        qWarning("QZip: Entry %s %s, refusing it", printableName(entry.entryPath).constData(),
                 refusal);
    return relative;
}

// Makes (or finds) the folder and returns its real path, or a null string
// when it cannot be used. Folders checked once are remembered, since
// extraction only ever adds plain folders and links below them.
QString ZipExtractor::ensureFolder(const QString &relativePath)
{
    int folder = 0;
    qsizetype start = 0;
    while (start < relativePath.size()) {
        qsizetype slash = relativePath.indexOf(u'/', start);
        if (slash < 0)
            slash = relativePath.size();
        std::pair<int, QString> step{folder, relativePath.mid(start, slash - start)};
        if (const auto known = m_subfolders.constFind(step); known != m_subfolders.cend()) {
            folder = *known;
        } else {
            folder = stepIntoFolder(folder, step.second, relativePath.left(slash));
            if (folder < 0)
                return {};
            m_subfolders.insert(std::move(step), folder);
        }
        start = slash + 1;
    }
    return m_folderPaths.at(folder);
}

// Makes the folder a link or file goes into and returns the real path the
// link or file gets in it, or a null string when that folder cannot be used.
QString ZipExtractor::ensureParentFolder(const QString &relative)
{
    const qsizetype slash = relative.lastIndexOf(u'/');
    const QString folder = ensureFolder(slash < 0 ? QString() : relative.left(slash));
    return folder.isEmpty() ? QString() : joinPath(folder, relative.mid(slash + 1));
}

// A run stops at the first folder it cannot step into, so what m_disk has
// seen stays true: the run adds only where it found nothing, and records the
// folders it makes.
int ZipExtractor::stepIntoFolder(int parent, const QString &name, const QString &relative)
{
    const QString candidate = joinPath(m_folderPaths.at(parent), name);
    const int node = m_disk.child(m_folderNodes.at(parent), name);
    switch (m_disk.kind(node)) {
    case PathTree::Missing:
        if (!QDir().mkdir(candidate)) {
            qWarning("QZip: Cannot create folder %s", qUtf8Printable(candidate));
            return -1;
        }
        m_disk.setKind(node, PathTree::Folder);
        m_madeFolders.append(folderId(candidate, node));
        return m_madeFolders.last();
    case PathTree::Folder:
        return folderId(candidate, node);
    case PathTree::Link:
        if (const int real = m_diskLinks.resolve(node);
            real >= 0 && m_disk.isWithin(real, m_rootNode))
            return folderId(m_disk.path(real), real);
        break;
    default:
        break;
    }
    qWarning("QZip: %s is not a folder inside the destination folder", qUtf8Printable(relative));
    return -1;
}

int ZipExtractor::folderId(const QString &realPath, int node)
{
    const auto known = m_folderIds.constFind(realPath);
    if (known != m_folderIds.cend())
        return *known;
    m_folderPaths.append(realPath);
    m_folderNodes.append(node);
    m_folderIds.insert(realPath, int(m_folderPaths.size() - 1));
    return int(m_folderPaths.size() - 1);
}

bool ZipExtractor::makeDirectory(const ZipReader::FileInfo &entry)
{
    const QString relative = relativeTarget(entry);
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
    const QString relative = relativeTarget(entry);
    if (relative.isEmpty())
        return false;
    QByteArray data;
    const bool read = m_readEntryData(index, [&data](const char *bytes, qint64 size) {
        data.append(bytes, size);
        return data.size() <= MaxLinkTargetSize;
    });
    if (!read) {
        qWarning("QZip: Symbolic link %s has no usable target", qUtf8Printable(entry.entryPath));
        return false;
    }
    const QString linkPath = ensureParentFolder(relative);
    if (linkPath.isEmpty())
        return false;
    if (const char *refusal = linkTargetRefusal(pathBelow(parentPath(linkPath), m_root), data)) {
        qWarning("QZip: Symbolic link %s %s, refusing it", qUtf8Printable(entry.entryPath),
                 refusal);
        return false;
    }
    const QString target = QFile::decodeName(data);
    if (!QFile::link(target, linkPath)) {
        qWarning("QZip: Cannot create symbolic link %s", qUtf8Printable(linkPath));
        return false;
    }
    m_links.append({linkPath, entry.entryPath});
    return true;
}

// A link can lead outside through other links, made before or after it, or
// already on disk; every link made is followed once all of them exist.
bool ZipExtractor::linksStayInside()
{
    // What this run made needs no look at the disk.
    PathTree paths;
    for (const QString &folder : std::as_const(m_folderPaths))
        paths.setKind(paths.intern(folder), PathTree::Folder);
    for (const int folder : std::as_const(m_madeFolders))
        paths.setKind(paths.intern(m_folderPaths.at(folder)), PathTree::Folder, true);
    for (const CreatedLink &link : std::as_const(m_links))
        paths.setKind(paths.intern(link.path), PathTree::Link);

    LinkResolver resolver(paths);
    const int root = paths.intern(m_root);
    for (const CreatedLink &link : std::as_const(m_links)) {
        const int resolved = resolver.resolve(paths.intern(link.path));
        if (resolved < 0 || !paths.isWithin(resolved, root)) {
            qWarning("QZip: Symbolic link %s points outside the destination folder, removing "
                     "the archive's links",
                     qUtf8Printable(link.name));
            // Removing one link changes where the others lead: none made here is kept.
            for (const CreatedLink &made : std::as_const(m_links))
                QFile::remove(made.path);
            return false;
        }
    }
    return true;
}

bool ZipExtractor::writeFile(int index, const ZipReader::FileInfo &entry)
{
    const QString relative = relativeTarget(entry);
    if (relative.isEmpty())
        return false;
    const QString path = ensureParentFolder(relative);
    if (path.isEmpty())
        return false;
    if (const char *reason = whyNotWritable(path)) {
        qWarning("QZip: Refusing to write %s %s", qUtf8Printable(path), reason);
        return false;
    }
    // The later entry is kept, as the archive's order says, but not in silence.
    if (const auto earlier = m_writtenFiles.constFind(path); earlier != m_writtenFiles.cend())
        qWarning("QZip: Entry %s replaces entry %s, extracted to the same file %s",
                 printableName(entry.entryPath).constData(), printableName(*earlier).constData(),
                 qUtf8Printable(path));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("QZip: Cannot open %s for writing: %s", qUtf8Printable(path),
                 qUtf8Printable(file.errorString()));
        return false;
    }
    const bool complete = m_readEntryData(
        index, [&file](const char *bytes, qint64 size) { return writeAll(&file, bytes, size); });
    if (!complete || !file.flush()) {
        // A refused entry was reported by the reader; a failed write is ours to report.
        if (file.error() != QFileDevice::NoError)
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
    m_writtenFiles.insert(path, entry.entryPath);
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
