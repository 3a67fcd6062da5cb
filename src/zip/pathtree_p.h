#pragma once

// A tree of the paths that checking an archive's links meets.

#include <QHash>
#include <QList>
#include <QString>

#include <utility>

namespace Zip::Internal {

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

} // namespace Zip::Internal
