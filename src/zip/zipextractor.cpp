#include "zipextractor_p.h"

#include "linkresolver_p.h"
#include "pathtree_p.h"
#include "zip_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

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

// Which file an open file is, whatever name reached it: a disk that folds
// case, or a folder mounted twice, reaches one file by several names.
QByteArray fileIdentity(const QFile &file)
{
#ifdef Q_OS_UNIX
    struct stat info = {};
    if (::fstat(file.handle(), &info) == 0)
        return QByteArray::number(qulonglong(info.st_dev)) + ':'
               + QByteArray::number(qulonglong(info.st_ino));
#endif
    return QFile::encodeName(file.fileName());
}

// Opens a new file, or a plain one of the destination's own, for writing. One
// that an earlier extraction left read-only, as its entry asked, is made
// writable for its owner first, as other archivers replace such files.
bool openForWriting(QFile *file)
{
    if (file->open(QIODevice::WriteOnly))
        return true;
    const QString path = file->fileName();
    const QFileInfo existing(path);
    const QFileDevice::Permissions permissions = existing.permissions();
    if (!existing.isFile() || (permissions & QFileDevice::WriteOwner)
        || !QFile::setPermissions(path, permissions | QFileDevice::WriteOwner))
        return false;
    if (file->open(QIODevice::WriteOnly))
        return true;
    QFile::setPermissions(path, permissions);
    return false;
}

struct CreatedLink
{
    int node;
    QString name;  // as the archive names it
    bool madeHere; // not found in place from an earlier extraction
};

// Writes entries below one destination folder and nowhere else: every
// folder is stepped into by what it is on disk, following links the way
// the file system will, before anything is made in it.
class ZipExtractor
{
public:
    ZipExtractor(const EntryDataReader &readEntryData, const QString &root)
        : m_readEntryData(readEntryData)
        , m_root(root)
        , m_rootNode(m_disk.intern(root))
    {
        m_disk.setKind(m_rootNode, PathTree::Folder);
    }

    bool run(const QList<ZipReader::FileInfo> &entries);

private:
    bool makeDirectory(const ZipReader::FileInfo &entry);
    bool makeLink(int index, const ZipReader::FileInfo &entry);
    bool linksStayInside();
    bool writeFile(int index, const ZipReader::FileInfo &entry);
    bool applyFolderPermissions();

    QString relativeTarget(const ZipReader::FileInfo &entry) const;
    int ensureFolder(QStringView relativePath);
    int ensureParentFolder(const QString &relative, QString *leaf);
    int stepIntoFolder(int node, QStringView relative);
    bool isInside(int node);

    const EntryDataReader &m_readEntryData;
    QString m_root;
    // What extraction meets on disk, folders by their real paths. Links are
    // followed here, each once, rather than by canonical paths, which cost a
    // look at every part of every path on the way and grow with the square
    // of a folder's depth.
    PathTree m_disk;
    LinkResolver m_diskLinks{m_disk, LinkResolver::ThroughFoldersOnly};
    int m_rootNode;
    // Nodes known to lie inside the destination, so a folder reached again
    // and again through links is placed once.
    QSet<int> m_inside;
    QList<std::pair<int, QFileDevice::Permissions>> m_folderPermissions;
    QList<CreatedLink> m_links;
    // The files written so far, by identity, with the entries they came from.
    QHash<QByteArray, QString> m_writtenFiles;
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

// Makes (or finds) the folder and returns its node, or -1 when it cannot be
// used. Folders stepped into once are known, since extraction only ever adds
// plain folders and links below them.
int ZipExtractor::ensureFolder(QStringView relativePath)
{
    int folder = m_rootNode;
    qsizetype start = 0;
    while (start < relativePath.size()) {
        qsizetype slash = relativePath.indexOf(u'/', start);
        if (slash < 0)
            slash = relativePath.size();
        const int node = m_disk.child(folder, relativePath.mid(start, slash - start).toString());
        folder = stepIntoFolder(node, relativePath.left(slash));
        if (folder < 0)
            return -1;
        start = slash + 1;
    }
    return folder;
}

// Makes the folder a link or file goes into and returns its node, with the
// name the link or file gets in it; -1 when that folder cannot be used.
int ZipExtractor::ensureParentFolder(const QString &relative, QString *leaf)
{
    const qsizetype slash = relative.lastIndexOf(u'/');
    *leaf = relative.mid(slash + 1);
    return ensureFolder(QStringView(relative).left(std::max<qsizetype>(slash, 0)));
}

// A run stops at the first folder it cannot step into, so what m_disk has
// seen stays true: the run adds only where it found nothing, and records
// what it makes.
int ZipExtractor::stepIntoFolder(int node, QStringView relative)
{
    switch (m_disk.kind(node)) {
    case PathTree::Missing:
        // A folder no absolute path can name could be neither written into nor removed by one.
        if (m_disk.pathLength(node) >= MaxPathLength || !m_disk.makeFolder(node)) {
            qWarning("QZip: Cannot create folder %s", qUtf8Printable(m_disk.path(node)));
            return -1;
        }
        return node;
    case PathTree::Folder:
        return node;
    case PathTree::Link: {
        const LinkResolver::Resolution real = m_diskLinks.resolve(node);
        if (real.node >= 0 && isInside(real.node))
            return real.node;
        if (real.node < 0) {
            qWarning("QZip: Symbolic link %s in the destination folder %s",
                     qUtf8Printable(relative.toString()), LinkResolver::reason(real.failure));
            return -1;
        }
        break;
    }
    case PathTree::Unreadable:
        qWarning("QZip: Cannot look at %s", qUtf8Printable(m_disk.path(node)));
        return -1;
    default:
        break;
    }
    qWarning("QZip: %s is not a folder inside the destination folder",
             qUtf8Printable(relative.toString()));
    return -1;
}

bool ZipExtractor::isInside(int node)
{
    QList<int> passed;
    for (int above = node; above != m_rootNode && !m_inside.contains(above);
         above = m_disk.parent(above)) {
        if (above == PathTree::Root)
            return false;
        passed.append(above);
    }
    for (const int inside : std::as_const(passed))
        m_inside.insert(inside);
    return true;
}

bool ZipExtractor::makeDirectory(const ZipReader::FileInfo &entry)
{
    const QString relative = relativeTarget(entry);
    if (relative.isNull())
        return false;
    const int folder = ensureFolder(relative);
    if (folder < 0)
        return false;
    // Applied last, so a read-only folder still receives its files.
    if (folder != m_rootNode && entry.entryPermissions)
        m_folderPermissions.append({folder, entry.entryPermissions});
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
    QString leaf;
    const int folder = ensureParentFolder(relative, &leaf);
    if (folder < 0)
        return false;
    const QString folderPath = m_disk.path(folder);
    if (const char *refusal = linkTargetRefusal(pathBelow(folderPath, m_root), data)) {
        qWarning("QZip: Symbolic link %s %s, refusing it", qUtf8Printable(entry.entryPath),
                 refusal);
        return false;
    }
    const QString target = QFile::decodeName(data);
    const QString linkPath = joinPath(folderPath, leaf);
    const int node = m_disk.child(folder, leaf);
    QFile link(target);
    const bool madeHere = link.link(linkPath);
    // Extracting again finds the link in place: one leading where the entry
    // says is taken as it is; anything else there is not replaced.
    if (!madeHere && (m_disk.kind(node) != PathTree::Link || m_disk.linkTarget(node) != target)) {
        qWarning("QZip: Cannot create symbolic link %s: %s", qUtf8Printable(linkPath),
                 qUtf8Printable(link.errorString()));
        return false;
    }
    m_disk.setKind(node, PathTree::Link);
    m_links.append({node, entry.entryPath, madeHere});
    return true;
}

// A link can lead outside through other links, made before or after it, or
// already on disk; every link made is followed once all of them exist. What
// the run made is known without a look at the disk.
bool ZipExtractor::linksStayInside()
{
    LinkResolver resolver(m_disk);
    for (const CreatedLink &link : std::as_const(m_links)) {
        const LinkResolver::Resolution resolved = resolver.resolve(link.node);
        if (resolved.node >= 0 && isInside(resolved.node))
            continue;
        if (resolved.node >= 0)
            qWarning("QZip: Symbolic link %s points outside the destination folder, removing "
                     "the archive's links",
                     qUtf8Printable(link.name));
        else
            qWarning("QZip: Symbolic link %s %s, removing the archive's links",
                     qUtf8Printable(link.name), LinkResolver::reason(resolved.failure));
        // Removing one link changes where the others lead: none made here is kept.
        for (const CreatedLink &made : std::as_const(m_links)) {
            if (made.madeHere)
                QFile::remove(m_disk.path(made.node));
        }
        return false;
    }
    return true;
}

bool ZipExtractor::writeFile(int index, const ZipReader::FileInfo &entry)
{
    const QString relative = relativeTarget(entry);
    if (relative.isEmpty())
        return false;
    QString leaf;
    const int folder = ensureParentFolder(relative, &leaf);
    if (folder < 0)
        return false;
    const QString path = joinPath(m_disk.path(folder), leaf);
    if (const char *reason = whyNotWritable(path)) {
        qWarning("QZip: Refusing to write %s %s", qUtf8Printable(path), reason);
        return false;
    }
    QFile file(path);
    if (!openForWriting(&file)) {
        qWarning("QZip: Cannot open %s for writing: %s", qUtf8Printable(path),
                 qUtf8Printable(file.errorString()));
        return false;
    }
    // The later entry is kept, as the archive's order says, but not in silence.
    const QByteArray identity = fileIdentity(file);
    if (const auto earlier = m_writtenFiles.constFind(identity); earlier != m_writtenFiles.cend())
        qWarning("QZip: Entry %s replaces entry %s, extracted to the same file %s",
                 printableName(entry.entryPath).constData(), printableName(*earlier).constData(),
                 qUtf8Printable(path));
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
    m_writtenFiles.insert(identity, entry.entryPath);
    return true;
}

bool ZipExtractor::applyFolderPermissions()
{
    // Deepest first, so a folder closed to writing does not stop its children;
    // a folder listed twice keeps the archive's order, so the later mode stays.
    std::stable_sort(m_folderPermissions.begin(), m_folderPermissions.end(),
                     [this](const auto &a, const auto &b) {
                         return m_disk.pathLength(a.first) > m_disk.pathLength(b.first);
                     });
    for (const auto &[folder, permissions] : std::as_const(m_folderPermissions)) {
        const QString path = m_disk.path(folder);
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
