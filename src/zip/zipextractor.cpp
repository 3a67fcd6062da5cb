#include "zipextractor_p.h"

#include "zip_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringTokenizer>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Zip::Internal;

namespace {
// As the kernel counts them: a path that takes more hops cannot be followed.
constexpr int MaxLinkHops = 40;
// The longest path the file system takes; a walk beyond it leads nowhere usable.
constexpr qsizetype MaxPathLength = 4096;
constexpr qsizetype MaxLinkTargetSize = 4096;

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

// The part of a path inside a folder below it; empty for the folder itself.
QString pathBelow(const QString &path, const QString &folder)
{
    if (path == folder)
        return QStringLiteral("");
    return path.mid(folder.endsWith(u'/') ? folder.size() : folder.size() + 1);
}

// The link's stored target, unresolved: relative targets must be resolved
// from the link's real folder, not from a lexically cleaned path.
QString readLinkTarget(const QString &linkPath)
{
#ifdef Q_OS_UNIX
    const QByteArray encoded = QFile::encodeName(linkPath);
    QByteArray buffer(MaxLinkTargetSize, Qt::Uninitialized);
    const ssize_t length = ::readlink(encoded.constData(), buffer.data(), size_t(buffer.size()));
    return length <= 0 ? QString() : QFile::decodeName(buffer.left(length));
#else
    return QFileInfo(linkPath).symLinkTarget();
#endif
}

// The paths a link check meets, from "/" down, each kept once as a node, so
// a path is a number however many links lead to it, and the disk is asked
// about each path at most once.
class PathTree
{
public:
    enum Kind : quint8 { Unknown, Missing, Folder, Link, Other };

    PathTree() { m_nodes.append({0, -1, 1, Folder, false}); }

    static constexpr int Root = 0;
    int parent(int node) const { return m_nodes.at(node).parent; }
    qsizetype length(int node) const { return m_nodes.at(node).length; }
    int child(int node, const QString &name);
    int intern(const QString &absolutePath);
    QString path(int node) const;
    bool isWithin(int node, int folder) const;
    Kind kind(int node);
    void setKind(int node, Kind known, bool madeHere = false);

private:
    struct Node
    {
        int parent;
        int name;
        qsizetype length;
        Kind kind;
        bool madeHere; // a folder this run made holds only what the run made
    };

    QList<Node> m_nodes;
    QList<QString> m_names;
    QHash<QString, int> m_nameIds;
    QHash<std::pair<int, int>, int> m_children;
    QHash<QString, int> m_interned;
};

int PathTree::child(int node, const QString &name)
{
    auto nameId = m_nameIds.constFind(name);
    if (nameId == m_nameIds.cend()) {
        m_names.append(name);
        nameId = m_nameIds.insert(name, int(m_names.size() - 1));
    }
    const std::pair<int, int> key{node, *nameId};
    if (const auto known = m_children.constFind(key); known != m_children.cend())
        return *known;
    const qsizetype childLength = (node == Root ? 0 : length(node)) + 1 + name.size();
    m_nodes.append({node, *nameId, childLength, Unknown, false});
    m_children.insert(key, int(m_nodes.size() - 1));
    return int(m_nodes.size() - 1);
}

// Paths come parents first, so the walk down mostly starts at the parent.
int PathTree::intern(const QString &absolutePath)
{
    if (const auto known = m_interned.constFind(absolutePath); known != m_interned.cend())
        return *known;
    int node = Root;
    qsizetype start = 0;
    for (qsizetype slash = absolutePath.lastIndexOf(u'/'); slash > 0;
         slash = absolutePath.lastIndexOf(u'/', slash - 1)) {
        const auto above = m_interned.constFind(absolutePath.left(slash));
        if (above != m_interned.cend()) {
            node = *above;
            start = slash;
            break;
        }
    }
    for (const QStringView part :
         QStringTokenizer(QStringView(absolutePath).mid(start), u'/', Qt::SkipEmptyParts))
        node = child(node, part.toString());
    m_interned.insert(absolutePath, node);
    return node;
}

QString PathTree::path(int node) const
{
    if (node == Root)
        return QStringLiteral("/");
    QString joined(length(node), Qt::Uninitialized);
    for (; node != Root; node = parent(node)) {
        const QString &name = m_names.at(m_nodes.at(node).name);
        const qsizetype start = length(node) - name.size();
        std::copy(name.cbegin(), name.cend(), joined.begin() + start);
        joined[start - 1] = u'/';
    }
    return joined;
}

bool PathTree::isWithin(int node, int folder) const
{
    for (; node != folder; node = parent(node)) {
        if (node == Root)
            return false;
    }
    return true;
}

PathTree::Kind PathTree::kind(int node)
{
    Node &entry = m_nodes[node];
    if (entry.kind != Unknown)
        return entry.kind;
    if (m_nodes.at(entry.parent).madeHere) {
        entry.kind = Missing;
        return Missing;
    }
    Kind found = Missing;
#ifdef Q_OS_UNIX
    struct stat info = {};
    if (::lstat(QFile::encodeName(path(node)).constData(), &info) == 0)
        found = S_ISLNK(info.st_mode) ? Link : S_ISDIR(info.st_mode) ? Folder : Other;
#else
    const QFileInfo info(path(node));
    if (info.isSymLink() || info.exists())
        found = info.isSymLink() ? Link : info.isDir() ? Folder : Other;
#endif
    m_nodes[node].kind = found;
    return found;
}

void PathTree::setKind(int node, Kind known, bool madeHere)
{
    m_nodes[node].kind = known;
    m_nodes[node].madeHere = madeHere;
}

// Resolves links the way the file system will, following links already on
// disk, so a chain of links that are harmless one by one cannot lead outside
// together. Parts that do not exist are taken literally. Each link is walked
// once and remembered, which holds while no link is added; so an archive's
// links cost time and memory in proportion to their targets, however they
// chain.
class LinkResolver
{
public:
    explicit LinkResolver(PathTree &paths)
        : m_paths(paths)
    {
    }

    // The node the link leads to, or -1 when it cannot be followed.
    int resolve(int link) { return follow(link, 0).node; }

private:
    struct Resolution
    {
        int node = -1; // -1: cannot be followed
        int hops = 0;  // links passed on the way
    };

    Resolution follow(int link, int depth);
    Resolution walk(int folder, const QString &target, int depth);

    PathTree &m_paths;
    QHash<int, Resolution> m_links;
    QSet<int> m_following;
};

LinkResolver::Resolution LinkResolver::follow(int link, int depth)
{
    if (const auto known = m_links.constFind(link); known != m_links.cend())
        return *known;
    // A link met again while it is being followed is a loop. Past the hop limit
    // the chain cannot be followed from its start; the links on it are refused
    // with it, so that none is walked twice.
    if (m_following.contains(link) || depth > MaxLinkHops)
        return {};
    const QString target = readLinkTarget(m_paths.path(link));
    Resolution resolution;
    if (!target.isEmpty()) {
        m_following.insert(link);
        resolution = walk(m_paths.parent(link), target, depth + 1);
        m_following.remove(link);
    }
    m_links.insert(link, resolution);
    return resolution;
}

LinkResolver::Resolution LinkResolver::walk(int folder, const QString &target, int depth)
{
    int current = QDir::isAbsolutePath(target) ? PathTree::Root : folder;
    int hops = 0;
    for (const QStringView part : QStringTokenizer(target, u'/', Qt::SkipEmptyParts)) {
        if (part == u".")
            continue;
        if (part == u"..") {
            current = m_paths.parent(current);
            continue;
        }
        const int next = m_paths.child(current, part.toString());
        if (m_paths.length(next) > MaxPathLength)
            return {};
        if (m_paths.kind(next) != PathTree::Link) {
            current = next;
            continue;
        }
        const Resolution link = follow(next, depth);
        hops += 1 + link.hops;
        if (link.node < 0 || hops > MaxLinkHops)
            return {};
        current = link.node;
    }
    return {current, hops};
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
    {
        m_folderPaths.append(root);
        m_folderIds.insert(root, 0);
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
    int stepIntoFolder(int parent, const QString &name, const QString &relative);
    int folderId(const QString &realPath);

    const EntryDataReader &m_readEntryData;
    QString m_root;
    // The real folders met so far, by id; a folder reached through a link is
    // the folder it leads to, so a name that passes the same link again and
    // again costs no more than the folders it reaches.
    QList<QString> m_folderPaths;
    QHash<QString, int> m_folderIds;
    QList<int> m_madeFolders;
    QHash<std::pair<int, QString>, int> m_subfolders;
    QList<std::pair<QString, QFileDevice::Permissions>> m_folderPermissions;
    QList<CreatedLink> m_links;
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
// resolved, or a null string when that lies outside.
QString ZipExtractor::relativeTarget(const QString &entryPath) const
{
    // The file system would cut the name at the NUL, past every check made here.
    if (entryPath.contains(QChar(0))) {
        qWarning("QZip: Entry %s holds a NUL character, refusing it",
                 printableName(entryPath).constData());
        return {};
    }
    const QString cleaned = QDir::cleanPath(joinPath(m_root, entryPath));
    if (!isInsideFolder(cleaned, m_root)) {
        qWarning("QZip: Entry %s lies outside the destination folder, refusing it",
                 qUtf8Printable(entryPath));
        return {};
    }
    return pathBelow(cleaned, m_root);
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

int ZipExtractor::stepIntoFolder(int parent, const QString &name, const QString &relative)
{
    const QString candidate = joinPath(m_folderPaths.at(parent), name);
    const QFileInfo info(candidate);
    if (info.isSymLink() || info.exists()) {
        const QString real = info.canonicalFilePath();
        if (real.isEmpty() || !info.isDir() || !isInsideFolder(real, m_root)) {
            qWarning("QZip: %s is not a folder inside the destination folder",
                     qUtf8Printable(relative));
            return -1;
        }
        return folderId(real);
    }
    if (!QDir().mkdir(candidate)) {
        qWarning("QZip: Cannot create folder %s", qUtf8Printable(candidate));
        return -1;
    }
    m_madeFolders.append(folderId(candidate));
    return m_madeFolders.last();
}

int ZipExtractor::folderId(const QString &realPath)
{
    const auto known = m_folderIds.constFind(realPath);
    if (known != m_folderIds.cend())
        return *known;
    m_folderPaths.append(realPath);
    m_folderIds.insert(realPath, int(m_folderPaths.size() - 1));
    return int(m_folderPaths.size() - 1);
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
        return data.size() <= MaxLinkTargetSize;
    });
    if (!read || data.isEmpty()) {
        qWarning("QZip: Symbolic link %s has no usable target", qUtf8Printable(entry.entryPath));
        return false;
    }
    if (data.contains('\0')) {
        qWarning("QZip: Symbolic link %s has a target holding a NUL character, refusing it",
                 qUtf8Printable(entry.entryPath));
        return false;
    }
    const QString target = QFile::decodeName(data);
    const QString linkPath = ensureParentFolder(relative);
    if (linkPath.isEmpty())
        return false;
    // Where it leads through other links is known once all of them exist.
    if (QDir::isAbsolutePath(target)
        || !isInsideFolder(QDir::cleanPath(joinPath(parentPath(linkPath), target)), m_root)) {
        qWarning("QZip: Symbolic link %s points outside the destination folder, refusing it",
                 qUtf8Printable(entry.entryPath));
        return false;
    }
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
