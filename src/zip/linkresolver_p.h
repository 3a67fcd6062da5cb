#pragma once

// Following links on disk the way the file system will, to tell where an
// archive's links lead.

#include "pathtree_p.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace Zip::Internal {

// The longest link target read, from an archive or from the disk.
constexpr qsizetype MaxLinkTargetSize = 4096;

// Resolves links the way the file system will, following links already on
// disk, so a chain of links that are harmless one by one cannot lead outside
// together. Each link is walked once and remembered, which holds while no
// link is added where a walk passed; so an archive's links cost time and
// memory in proportion to their targets, however they chain.
class LinkResolver
{
public:
    enum Walk {
        // Parts that do not exist are taken literally: where links will lead
        // once folders are made.
        ThroughAnything,
        // Every part must be a folder that exists, as it must for the kernel
        // to step into it now; a walk never passes a path made later.
        ThroughFoldersOnly,
    };

    explicit LinkResolver(PathTree &paths, Walk walk = ThroughAnything)
        : m_paths(paths)
        , m_walk(walk)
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
    Walk m_walk;
    QHash<int, Resolution> m_links;
    QSet<int> m_following;
};

} // namespace Zip::Internal
