#pragma once

#include <QTcpSocket>
#include <QtGlobal>

namespace QuarnTest {

/// A loopback port whose connections never complete: its listening socket
/// has a backlog of one, taken by a connection nobody accepts, so the
/// kernel leaves further handshakes unanswered.
class BlockedPort
{
public:
    /// Waits up to `connectWaitMs` for the connection that fills the backlog.
    explicit BlockedPort(int connectWaitMs);
    ~BlockedPort();

    /// 0 when the port could not be made.
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    QTcpSocket m_filler;
};

} // namespace QuarnTest
