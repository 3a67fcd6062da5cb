#pragma once

// The task library's report of a broken expectation. Not part of the library's interface.

#include <QtCore/QtGlobal>

#include <string_view>

namespace Tasking::Internal {

// The part of a source path from its library folder on ("tasking/barrier.cpp"), so messages
// do not depend on where the sources were built.
constexpr const char *sourceName(const char *path)
{
    const std::string_view view(path);
    const size_t pos = view.rfind("tasking/");
    return pos == std::string_view::npos ? path : path + pos;
}

} // namespace Tasking::Internal

// Reports a broken expectation on the debug channel, naming the source file it stands in, and
// carries on with `action`.
#define TASKING_SOFT_ASSERT(cond, action)                                                          \
    if (Q_LIKELY(cond)) {                                                                          \
    } else {                                                                                       \
        qDebug("SOFT ASSERT: \"%s\" in %s: %s", #cond, ::Tasking::Internal::sourceName(__FILE__),  \
               QT_STRINGIFY(__LINE__));                                                            \
        action;                                                                                    \
    }                                                                                              \
    do {                                                                                           \
    } while (false)
