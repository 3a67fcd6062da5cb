#include "linkresolver_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringTokenizer>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace Zip::Internal {

namespace {
// As the kernel counts them: a path that takes more hops cannot be followed.
constexpr int MaxLinkHops = 40;
// The longest path the file system takes; a walk beyond it leads nowhere usable.
constexpr qsizetype MaxPathLength = 4096;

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
} // namespace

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
        const PathTree::Kind kind = m_paths.kind(next);
        if (kind != PathTree::Link) {
            if (m_walk == ThroughFoldersOnly && kind != PathTree::Folder)
                return {};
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

} // namespace Zip::Internal
