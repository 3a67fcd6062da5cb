#pragma once

#include <QStringList>
#include <QTest>

namespace TestSupport {

// True when this process runs as root, which ignores file modes.
bool runsAsRoot();

// Runs this test program again with arguments as an ordinary user and answers whether
// it ran to exit code 0. As root that user is nobody (through setpriv), with a home and
// temporary folder of its own, so the build tree must be readable for nobody; as anyone
// else it is the calling user.
bool runAsOrdinaryUser(const QStringList &arguments);

// The current test function, with its data row when it has one, as the command line
// names it.
QString currentTestName();

} // namespace TestSupport

// A test of file modes means nothing as root: as root, this runs the current test
// function (and row) again as nobody, checks that it passed and leaves the function;
// as an ordinary user the test goes on in this process.
#define RUN_AS_ORDINARY_USER_IF_ROOT()                                                             \
    do {                                                                                           \
        if (TestSupport::runsAsRoot()) {                                                           \
            QVERIFY2(TestSupport::runAsOrdinaryUser({TestSupport::currentTestName()}),             \
                     "the run as the user nobody failed");                                         \
            return;                                                                                \
        }                                                                                          \
    } while (false)
