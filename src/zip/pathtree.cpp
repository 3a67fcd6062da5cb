#include "pathtree_p.h"

#include <QFile>
#include <QFileInfo>
#include <QStringTokenizer>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace Zip::Internal {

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

} // namespace Zip::Internal
