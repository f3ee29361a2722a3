/*
 * Binds, listens and then connects to its own port, all in the constructor; the filling connection
 * is a member and stays open as long as the object.
 */
#include "blockedport.h"

#include <QHostAddress>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace QuarnTest {

BlockedPort::BlockedPort(int connectWaitMs)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // The port is still zero here, so the kernel picks a free one, which getsockname reads back.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_fd, 0) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_filler.connectToHost(QHostAddress::LocalHost, m_port);
    if (!m_filler.waitForConnected(connectWaitMs))
        m_port = 0;
}

BlockedPort::~BlockedPort()
{
    ::close(m_fd);
}

} // namespace QuarnTest
