/*
 * Keeps each path met during extraction once, as a node in a flat list pointing to its parent;
 * nodes are only appended, so a path stays one index. child interns names and finds or appends the
 * (parent, name) node with its encoded byte length, and kind asks the disk lazily, parents first,
 * and caches the answer. On Unix each look is made relative to a folder descriptor from
 * openFolder's small least-recently-used cache; elsewhere QFileInfo and QDir take whole paths.
 * Each name or path handed to the system adds to m_pathBytesLookedUp.
 */
#include "pathtree_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringTokenizer>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Zip::Internal {

namespace {
// Enough for walks that go back and forth between a few folders, or step
// back up a little; few, as the rest of the process needs its descriptors.
constexpr qsizetype MaxOpenFolders = 16;

#ifdef Q_OS_UNIX
#ifdef O_PATH
// O_DIRECTORY with O_NOFOLLOW fails when the last part is a link, even a link to a folder, so no
// link is walked through here.
constexpr int FolderOpenFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int FolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif
#endif
} // namespace

PathTree::PathTree()
{
    // Root "/" has no parent or name, which no loop reads since each stops at Root; it has a
    // length of 1 for its slash and the kind Folder, so the disk is never asked about it.
    m_nodes.append({Root, -1, 1, Folder});
}

PathTree::~PathTree()
{
#ifdef Q_OS_UNIX
    for (const OpenFolder &folder : std::as_const(m_open))
        ::close(folder.fd);
#endif
}

int PathTree::child(int node, const QString &name)
{
    auto nameId = m_nameIds.constFind(name);
    if (nameId == m_nameIds.cend()) {
        m_names.append(name);
        m_nameLengths.append(int(QFile::encodeName(name).size()));
        nameId = m_nameIds.insert(name, int(m_names.size() - 1));
    }
    const std::pair<int, int> key{node, *nameId};
    if (const auto known = m_children.constFind(key); known != m_children.cend())
        return *known;
    // Root counts 0 so its slash is not counted twice: "usr" below it gives 0+1+3 = 4 bytes, and
    // "lib" below that gives 4+1+3 = 8.
    const int length = (node == Root ? 0 : pathLength(node)) + 1 + m_nameLengths.at(*nameId);
    m_nodes.append({node, *nameId, length, Unknown});
    m_children.insert(key, int(m_nodes.size() - 1));
    return int(m_nodes.size() - 1);
}

int PathTree::intern(const QString &absolutePath)
{
    int node = Root;
    for (const QStringView part : QStringTokenizer(absolutePath, u'/', Qt::SkipEmptyParts))
        node = child(node, part.toString());
    return node;
}

QString PathTree::path(int node) const
{
    if (node == Root)
        return QStringLiteral("/");
    // The first pass sizes the string once; the second fills it from the end while walking up, so
    // "/usr/lib" gets "lib" at 5..7, "/" at 4, "usr" at 1..3 and "/" at 0.
    qsizetype end = 0;
    for (int above = node; above != Root; above = parent(above))
        end += 1 + m_names.at(m_nodes.at(above).name).size();
    QString joined(end, Qt::Uninitialized);
    for (; node != Root; node = parent(node)) {
        const QString &name = m_names.at(m_nodes.at(node).name);
        end -= name.size();
        std::copy(name.cbegin(), name.cend(), joined.begin() + end);
        joined[--end] = u'/';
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
    if (m_nodes.at(node).kind != Unknown)
        return m_nodes.at(node).kind;
    const int above = parent(node);
    // The parent is asked first, recursing to the first known ancestor; below Missing, Link or
    // Other the node is Missing without a look, and below Unreadable it is Unreadable.
    const Kind aboveKind = kind(above);
    Kind found = aboveKind == Unreadable ? Unreadable : Missing;
    // Also below a folder made here: a disk that folds case knows what the
    // run made there by other names as well.
    if (aboveKind == Folder) {
#ifdef Q_OS_UNIX
        const int folder = openFolder(above);
        struct stat info = {};
        if (folder < 0)
            found = Unreadable;
        else if (::fstatat(folder, encodedName(node).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            found = S_ISLNK(info.st_mode) ? Link : S_ISDIR(info.st_mode) ? Folder : Other;
        else if (errno != ENOENT && errno != ENAMETOOLONG)
            found = Unreadable; // not "nothing there": a link may be
#else
        const QFileInfo info(lookedUpPath(node));
        if (info.isSymLink() || info.exists())
            found = info.isSymLink() ? Link : info.isDir() ? Folder : Other;
#endif
    }
    // Unreadable is kept too, so no node is asked twice.
    m_nodes[node].kind = found;
    return found;
}

void PathTree::setKind(int node, Kind known)
{
    m_nodes[node].kind = known;
}

bool PathTree::makeFolder(int node)
{
#ifdef Q_OS_UNIX
    const int folder = openFolder(parent(node));
    const bool made = folder >= 0 && ::mkdirat(folder, encodedName(node).constData(), 0777) == 0;
#else
    const bool made = QDir().mkdir(lookedUpPath(node));
#endif
    if (made)
        m_nodes[node].kind = Folder;
    return made;
}

QString PathTree::linkTarget(int node)
{
#ifdef Q_OS_UNIX
    const int folder = openFolder(parent(node));
    if (folder < 0)
        return {};
    QByteArray buffer(MaxLinkTargetSize, Qt::Uninitialized);
    const ssize_t length =
        ::readlinkat(folder, encodedName(node).constData(), buffer.data(), size_t(buffer.size()));
    return length <= 0 ? QString() : QFile::decodeName(buffer.left(length));
#else
    return QFileInfo(lookedUpPath(node)).symLinkTarget();
#endif
}

// A name or path to hand to the system, counted.
QByteArray PathTree::encodedName(int node)
{
    // Only the name is charged: a lookup relative to an open folder walks just that part.
    m_pathBytesLookedUp += m_nameLengths.at(m_nodes.at(node).name);
    return QFile::encodeName(m_names.at(m_nodes.at(node).name));
}

QString PathTree::lookedUpPath(int node)
{
    m_pathBytesLookedUp += pathLength(node);
    return path(node);
}

// A folder met again is found among those open, a folder below one of them
// is opened from it, any other by its whole path; the least recently used
// is closed to make room.
int PathTree::openFolder(int node)
{
#ifdef Q_OS_UNIX
    int above = -1;
    // A hit moves to the end, as the most recent; meanwhile the newest descriptor of the parent is
    // kept, so a miss costs one name through openat.
    for (qsizetype i = m_open.size() - 1; i >= 0; --i) {
        if (m_open.at(i).node == node) {
            m_open.move(i, m_open.size() - 1);
            return m_open.last().fd;
        }
        if (node != Root && m_open.at(i).node == parent(node) && above < 0)
            above = m_open.at(i).fd;
    }
    const int fd = above >= 0
                       ? ::openat(above, encodedName(node).constData(), FolderOpenFlags)
                       : ::open(QFile::encodeName(lookedUpPath(node)).constData(), FolderOpenFlags);
    if (fd < 0)
        return -1;
    if (m_open.size() == MaxOpenFolders) {
        ::close(m_open.first().fd);
        m_open.removeFirst();
    }
    m_open.append({node, fd});
    return fd;
#else
    Q_UNUSED(node);
    return -1;
#endif
}

} // namespace Zip::Internal
