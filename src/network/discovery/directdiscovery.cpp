#include "network/discovery/directdiscovery.h"

#include "model/utf8text.h"
#include "network/discovery/discoverypacket.h"
#include "network/networkconnection.h"
#include "network/threadedtcpserver.h"

#include <QDebug>

DirectDiscovery::DirectDiscovery(const QHostAddress& address, quint16 port, QObject* parent)
    : DiscoveryMethod(address, port, parent)
{
    m_clientTimer.setSingleShot(true);
    m_clientTimer.setInterval(defaultClientTimeoutMs);
    connect(&m_clientTimer, &QTimer::timeout, this, &DirectDiscovery::clientTimeout);
    filter().setLogName(QStringLiteral("Direct discovery"));
}

DirectDiscovery::~DirectDiscovery()
{
    endAttempt();
}

bool DirectDiscovery::isServer() const
{
    return m_server && m_server->isListening();
}

void DirectDiscovery::endAttempt()
{
    m_clientTimer.stop();
    m_server.reset();
}

void DirectDiscovery::startDiscovery(QString name, QString cell, int port)
{
    // Each start begins as a client again: the previous attempt's server and
    // time-out go first, or the old server would hold the port (and answer
    // this very client) and the old time-out would cut the new attempt short.
    endAttempt();
    m_connected = false;
    m_ownName = name;
    setCell(cell);
    m_ownPort = static_cast<quint16>(port);

    qDebug().noquote() << "DirectDiscovery: try to connect to server:" << address().toString();
    m_server = std::make_unique<ThreadedTcpServer>();
    connect(m_server.get(), &ThreadedTcpServer::connectionEstablished, this,
            &DirectDiscovery::outgoingConnectionEstablished);
    m_server->establishConnection(address(), serverPort);
    m_clientTimer.start();
}

void DirectDiscovery::stopDiscovery()
{
    // A stopped method neither turns into the server later nor keeps serving.
    endAttempt();
    m_connected = false;
}

void DirectDiscovery::outgoingConnectionEstablished(NetworkConnection* connection)
{
    m_connected = true;
    const QByteArray packet = filter().announcement(m_ownName, cell(), m_ownPort);
    QMetaObject::invokeMethod(connection, "query", Qt::AutoConnection, Q_ARG(QByteArray, packet));
    QMetaObject::invokeMethod(connection, "startTransmission", Qt::AutoConnection);
}

void DirectDiscovery::clientTimeout()
{
    if (m_connected || !m_server || m_server->isListening())
        return;
    qDebug("DirectDiscovery: Could not connect as client. Becoming server..");
    disconnect(m_server.get(), &ThreadedTcpServer::connectionEstablished, this,
               &DirectDiscovery::outgoingConnectionEstablished);
    // Unique: a time-out after a failed listen (a call by name) must not
    // serve each link twice.
    connect(m_server.get(), &ThreadedTcpServer::connectionEstablished, this,
            qOverload<NetworkConnection*>(&DirectDiscovery::incomingConnectionEstablished), Qt::UniqueConnection);
    if (!m_server->listen(QHostAddress::Any, serverPort))
        qDebug().noquote() << "Server failed to listen! Error:" << m_server->errorString();
}

void DirectDiscovery::incomingConnectionEstablished(NetworkConnection* connection)
{
    // The link knows its peer's address from the start; each packet on it is
    // handled with that address, whichever link spoke last. The server
    // listens on both stacks and sees an IPv4 peer as a mapped IPv6 address.
    QHostAddress peerAddress = connection->peerAddress();
    bool isIPv4 = false;
    const quint32 ipv4 = peerAddress.toIPv4Address(&isIPv4);
    if (isIPv4)
        peerAddress = QHostAddress(ipv4);
    incomingConnectionEstablished(peerAddress, connection->port());
    connect(connection, &NetworkConnection::newQuery, this, [this, peerAddress](const QByteArray& data) {
        m_peerAddress = peerAddress;
        incomingPacket(data);
    });
    // A client that went (it restarts its discovery every few seconds while
    // it has no peers) leaves no idle link thread behind.
    ThreadedTcpServer* server = m_server.get();
    connect(connection, &NetworkConnection::connectionLost, server,
            [server, connection] { server->killConnection(connection); });
    QMetaObject::invokeMethod(connection, "startTransmission", Qt::AutoConnection);
}

void DirectDiscovery::incomingConnectionEstablished(QHostAddress peerAddress, ushort peerPort)
{
    qDebug().noquote() << QStringLiteral("DirectDiscovery: client connected from %1:%2")
                              .arg(peerAddress.toString())
                              .arg(peerPort);
}

void DirectDiscovery::incomingPacket(QByteArray data)
{
    const int parts = data.count('/') + 1;
    if (parts != 4 && parts != 6) {
        qDebug("Direct discovery: can't parse packet");
        return;
    }
    const std::optional<DiscoveryPacket> packet = DiscoveryPacket::parse(data);
    if (!packet || !filter().admits(*packet, m_peerAddress, cell()))
        return;
    qDebug().noquote() << QStringLiteral("DirectDiscovery: discovered %1 of cell %2 at %3:%4")
                              .arg(printableText(packet->name), printableText(packet->cell), m_peerAddress.toString())
                              .arg(packet->port);
    emit newRemoteFound(packet->name, m_peerAddress, packet->port);
}

#include "moc_directdiscovery.cpp"
