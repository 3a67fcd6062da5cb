#pragma once

// A tree of the paths that extracting an archive meets.

#include <QHash>
#include <QList>
#include <QString>

#include <utility>

namespace Zip::Internal {

// The longest link target read, from an archive or from the disk.
constexpr qsizetype MaxLinkTargetSize = 4096;
// The longest path, in bytes, that the file system takes whole.
constexpr int MaxPathLength = 4096;

// The paths extraction meets, from "/" down, each kept once as a node, so a
// path is a number however many entries and links lead to it, and the disk
// is asked about each path at most once. The disk is asked relative to an
// open folder, the parent or one that was open already, so a look costs the
// same at any depth and a walk down a path in proportion to its length.
class PathTree
{
public:
    // Unreadable: the disk could not be asked (no search permission, no
    // descriptor left), so nothing can be taken for granted there.
    enum Kind : quint8 { Unknown, Missing, Folder, Link, Other, Unreadable };

    PathTree();
    ~PathTree();
    PathTree(const PathTree &) = delete;
    PathTree &operator=(const PathTree &) = delete;

    static constexpr int Root = 0;
    int parent(int node) const { return m_nodes.at(node).parent; }
    // The length of the node's path in bytes, as the file system takes it.
    int pathLength(int node) const { return m_nodes.at(node).pathLength; }
    int size() const { return int(m_nodes.size()); }
    // The bytes of path handed to the system so far: what its lookups cost,
    // as it walks every part of a path it is given.
    qint64 pathBytesLookedUp() const { return m_pathBytesLookedUp; }
    int child(int node, const QString &name);
    int intern(const QString &absolutePath);
    QString path(int node) const;
    bool isWithin(int node, int folder) const;

    // What the node is on disk, asked once. Below a node that is no folder
    // lies nothing.
    Kind kind(int node);
    void setKind(int node, Kind known);
    // Makes the folder (its parent is one) and records it.
    bool makeFolder(int node);
    // The stored target of a link, unresolved; empty when it cannot be read.
    QString linkTarget(int node);

private:
    struct Node
    {
        int parent;
        int name;
        int pathLength;
        Kind kind;
    };
    struct OpenFolder
    {
        int node;
        int fd;
    };

    QByteArray encodedName(int node);
    QString lookedUpPath(int node);
    int openFolder(int node);

    QList<Node> m_nodes;
    QList<QString> m_names;
    QList<int> m_nameLengths; // encoded, in bytes
    QHash<QString, int> m_nameIds;
    QHash<std::pair<int, int>, int> m_children;
    // The folders last looked below, least recently used first.
    QList<OpenFolder> m_open;
    qint64 m_pathBytesLookedUp = 0;
};

} // namespace Zip::Internal
