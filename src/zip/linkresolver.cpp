#include "linkresolver_p.h"

#include <QDir>
#include <QStringTokenizer>

namespace Zip::Internal {

namespace {
// As the kernel counts them, the link being resolved among them: a path that
// takes more cannot be followed.
constexpr int MaxLinkHops = 40;

LinkResolver::Resolution failed(LinkResolver::Failure failure)
{
    LinkResolver::Resolution resolution;
    resolution.failure = failure;
    return resolution;
}
} // namespace

const char *LinkResolver::reason(Failure failure)
{
    switch (failure) {
    case Loop:
        return "leads into a loop of links";
    case TooManyLinks:
        static_assert(MaxLinkHops == 40);
        return "takes more than 40 links to follow";
    case TooLong:
        return "leads to a path longer than the system takes";
    case Unreadable:
        return "leads through a path that cannot be looked at";
    case NotAFolder:
        return "leads to something that is not a folder";
    case Followed:
        break;
    }
    return "can be followed";
}

LinkResolver::Resolution LinkResolver::follow(int link, int depth)
{
    if (const auto known = m_links.constFind(link); known != m_links.cend())
        return *known;
    // A link met again while it is being followed is a loop. Past the hop limit
    // the chain cannot be followed from its start; the links on it are refused
    // with it, so that none is walked twice.
    if (m_following.contains(link))
        return failed(Loop);
    if (depth >= MaxLinkHops)
        return failed(TooManyLinks);
    const QString target = m_paths.linkTarget(link);
    Resolution resolution = failed(Unreadable);
    if (!target.isEmpty()) {
        m_following.insert(link);
        resolution = walk(m_paths.parent(link), target, depth + 1);
        m_following.remove(link);
        if (resolution.node >= 0 && ++resolution.hops > MaxLinkHops)
            resolution = failed(TooManyLinks);
    }
    m_links.insert(link, resolution);
    return resolution;
}

LinkResolver::Resolution LinkResolver::walk(int folder, const QString &target, int depth)
{
    Resolution at;
    at.node = QDir::isAbsolutePath(target) ? PathTree::Root : folder;
    for (const QStringView part : QStringTokenizer(target, u'/', Qt::SkipEmptyParts)) {
        if (part == u".")
            continue;
        if (part == u"..") {
            if (at.below > 0)
                --at.below;
            else
                at.node = m_paths.parent(at.node);
            continue;
        }
        // Below what is no folder nothing can be followed, so nothing needs
        // asking or keeping: those names count, nothing more.
        const PathTree::Kind here = at.below > 0 ? PathTree::Missing : m_paths.kind(at.node);
        if (here == PathTree::Unreadable)
            return failed(Unreadable);
        if (here != PathTree::Folder) {
            ++at.below;
            continue;
        }
        const int next = m_paths.child(at.node, part.toString());
        if (m_paths.pathLength(next) > MaxPathLength)
            return failed(TooLong);
        const PathTree::Kind kind = m_paths.kind(next);
        if (kind == PathTree::Unreadable)
            return failed(Unreadable);
        if (kind == PathTree::Link) {
            const Resolution link = follow(next, depth);
            if (link.node < 0)
                return link;
            at.hops += link.hops;
            if (at.hops > MaxLinkHops)
                return failed(TooManyLinks);
            at.node = link.node;
            at.below = link.below;
            continue;
        }
        if (m_walk == ThroughFoldersOnly && kind != PathTree::Folder)
            return failed(NotAFolder);
        at.node = next;
    }
    return at;
}

} // namespace Zip::Internal
