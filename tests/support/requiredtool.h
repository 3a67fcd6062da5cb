#pragma once

#include <QByteArray>
#include <QTest>

namespace TestSupport {

// True when the test command asks for every tool: LAUNCHER_TESTS_REQUIRE_TOOLS is set
// to anything but 0.
bool toolsRequired();
// The failure text for a required tool that is missing.
QByteArray missingToolFailure(const char *missing);

} // namespace TestSupport

// A case that needs something of the machine (a tool, its test data, a device)
// skips without it, for a developer running one test by hand. CTest counts a
// skipped case as passed, so under the test command, which sets
// LAUNCHER_TESTS_REQUIRE_TOOLS=1, the case fails instead.
#define REQUIRE_TOOL(available, missing)                                                           \
    do {                                                                                           \
        if (!(available)) {                                                                        \
            if (TestSupport::toolsRequired())                                                      \
                QFAIL(TestSupport::missingToolFailure(missing).constData());                       \
            QSKIP(missing);                                                                        \
        }                                                                                          \
    } while (false)
