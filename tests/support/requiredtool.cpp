/*
 * Backs REQUIRE_TOOL: reads the environment switch that turns skips into failures, and words the
 * failure for a missing tool.
 */
#include "requiredtool.h"

namespace TestSupport {

bool toolsRequired()
{
    const QByteArray value = qgetenv("LAUNCHER_TESTS_REQUIRE_TOOLS");
    return !value.isEmpty() && value != "0";
}

QByteArray missingToolFailure(const char *missing)
{
    return QByteArray(missing)
           + " (LAUNCHER_TESTS_REQUIRE_TOOLS is set: install it, or unset the variable to skip)";
}

} // namespace TestSupport
