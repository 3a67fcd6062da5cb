#pragma once

#include <QList>
#include <QtGlobal>

namespace TestSupport {

// A loopback TCP port whose connection attempts go unanswered for as long as this object lives,
// as behind a firewall that drops them: it listens with a queue of one and fills it with a
// connection it never accepts, so the kernel drops every later attempt's first packet.
class UnansweredPort
{
    Q_DISABLE_COPY_MOVE(UnansweredPort)

public:
    UnansweredPort();
    ~UnansweredPort();

    // False, after a warning, where the system answers an attempt to a full queue all the same
    // (with a reset, as net.ipv4.tcp_abort_on_overflow asks).
    bool isValid() const { return m_port != 0; }
    quint16 port() const { return m_port; }

private:
    bool fillQueue();

    int m_listener = -1;
    QList<int> m_connections;
    quint16 m_port = 0;
};

} // namespace TestSupport
