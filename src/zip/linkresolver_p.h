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

} // namespace Zip::Internal
