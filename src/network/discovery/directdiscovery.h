#pragma once

// Sources that include this header include their own moc file: see
// network/networkconnection.h on the name shared with the Wi-Fi manager.

#include "network/discovery/discoverymethod.h"
#include "quarn_export.h"

#include <QHostAddress>
#include <QTimer>

#include <memory>

class NetworkConnection;
class ThreadedTcpServer;

/// Discovery for networks without multicast or broadcast: connects by TCP
/// to a fixed server and sends it the announcement; when no server answers
/// in time, becomes that server and reports the peers whose announcements
/// reach it.
class QUARN_EXPORT DirectDiscovery : public DiscoveryMethod
{
    Q_OBJECT
    Q_DISABLE_COPY(DirectDiscovery)
public:
    /// The TCP port of the discovery server, on every host.
    static constexpr quint16 serverPort = 5051;
    /// How long the client waits for the server before serving itself.
    static constexpr int defaultClientTimeoutMs = 3000;

    /// `address` is the server's. The port is kept but the server always
    /// listens on serverPort, so every host finds it there.
    DirectDiscovery(const QHostAddress& address, quint16 port, QObject* parent = nullptr);
    ~DirectDiscovery() override;

    void setClientTimeout(int milliseconds) { m_clientTimer.setInterval(milliseconds); }
    int clientTimeoutMs() const { return m_clientTimer.interval(); }
    /// True once the announcement reached a server over a link.
    bool isConnected() const { return m_connected; }
    /// True while this method is the server and listens on serverPort.
    bool isServer() const;

public slots:
    void startDiscovery(QString name, QString cell, int port) override;
    void stopDiscovery() override;

    void outgoingConnectionEstablished(NetworkConnection* connection);
    void incomingConnectionEstablished(NetworkConnection* connection);
    void incomingConnectionEstablished(QHostAddress peerAddress, ushort peerPort);
    /// An announcement from the peer at the current peer address.
    void incomingPacket(QByteArray data);
    void clientTimeout();

private:
    /// Ends the current attempt: its pending time-out, and its server with
    /// the server's link threads and links.
    void endAttempt();

    std::unique_ptr<ThreadedTcpServer> m_server;
    QTimer m_clientTimer;
    QString m_ownName;
    quint16 m_ownPort = 0;
    QHostAddress m_peerAddress;
    bool m_connected = false;
};
