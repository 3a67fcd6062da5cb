#pragma once

#include <QtGlobal>

namespace TestSupport {

// A loopback TCP port that refuses connections for as long as this object lives: it is bound
// but never listens, so no other program (a server another test starts meanwhile) can take it.
class ClosedPort
{
    Q_DISABLE_COPY_MOVE(ClosedPort)

public:
    ClosedPort();
    ~ClosedPort();

    quint16 port() const { return m_port; }

private:
    int m_socket = -1;
    quint16 m_port = 0;
};

} // namespace TestSupport
