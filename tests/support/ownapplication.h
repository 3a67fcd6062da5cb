#pragma once

#include <QCoreApplication>

namespace TestSupport {

// An application object of the test's own, and with it an event dispatcher on this thread, for
// tests that run several one after another.
class OwnApplication
{
    Q_DISABLE_COPY_MOVE(OwnApplication)

public:
    OwnApplication() = default;

private:
    int m_argc = 1;
    char m_name[5] = "test";
    char *m_argv[2] = {m_name, nullptr};
    QCoreApplication m_app{m_argc, m_argv};
};

} // namespace TestSupport
