#pragma once

// Following links on disk the way the file system will, to tell where an
// archive's links lead.

#include "pathtree_p.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace Zip::Internal {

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

    enum Failure : quint8 {
        Followed,
        Loop,
        TooManyLinks,
        TooLong,
        Unreadable,
        NotAFolder, // walking through folders only
    };

    struct Resolution
    {
        // Where the link leads: `below` levels under `node`, through names
        // that do not exist (so hold nothing to follow); -1 when it cannot
        // be followed, for `failure`.
        int node = -1;
        int below = 0;
        int hops = 0; // links followed, the link itself among them
        Failure failure = Followed;
    };

    explicit LinkResolver(PathTree &paths, Walk walk = ThroughAnything)
        : m_paths(paths)
        , m_walk(walk)
    {
    }

    Resolution resolve(int link) { return follow(link, 0); }

    // Why a link cannot be followed, to follow its name in a warning.
    static const char *reason(Failure failure);

private:
    Resolution follow(int link, int depth);
    Resolution walk(int folder, const QString &target, int depth);

    PathTree &m_paths;
    Walk m_walk;
    QHash<int, Resolution> m_links;
    QSet<int> m_following;
};

} // namespace Zip::Internal
