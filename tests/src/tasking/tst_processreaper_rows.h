#pragma once

#include <QtTest>

// The two running children a reap meets: one that ends on the terminate request, and one that
// ignores it and has to be killed once the timeout has passed.
inline void addRunningChildRows()
{
    QTest::addColumn<bool>("ignoresTerminate");
    QTest::addColumn<int>("timeoutMs");
    QTest::newRow("ends on the terminate request") << false << 20000;
    QTest::newRow("ignores it, killed after the timeout") << true << 300;
}
