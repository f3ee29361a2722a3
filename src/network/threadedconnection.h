#pragma once

// Sources that include this header include their own moc file: see
// networkconnection.h on the name shared with the Wi-Fi manager.

#include "network/linkauthenticator.h"
#include "quarn_export.h"

#include <QHostAddress>
#include <QMutex>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>

#include <memory>

class LinkIdentity;
class NetworkConnection;

/// The thread of one link: it takes over an accepted socket or connects
/// out, builds the NetworkConnection inside itself and announces it.
///
/// The thread object lives in the thread that created it; the socket and
/// the link live in the thread it runs. A thread whose connection could not
/// be made ends by itself; one whose link ended says so (linkEnded), and its
/// server ends it. A link that nobody deleted when its thread ends is
/// deleted with it (a deferred deletion could no longer run), so users keep
/// links in a QPointer.
class QUARN_EXPORT ThreadedConnection : public QThread
{
    Q_OBJECT
public:
    static constexpr int defaultConnectWaitMs = 30000;

    /// For a connection the server accepted.
    ThreadedConnection(int socketDescriptor, QObject* parent);
    /// For an outgoing connection.
    ThreadedConnection(QHostAddress address, quint16 port, QObject* parent);
    ~ThreadedConnection() override;

    /// What the link proves and checks under a cell key; before start().
    void setAuthentication(LinkAuthentication authentication);

    /// The peer's address: the one dialled, or the one an accepted
    /// connection came from (null when it cannot be told).
    QHostAddress peerAddress() const { return m_address; }
    /// The address and port of the peer of a connected descriptor; a null
    /// address when it cannot be told. IPv4 peers come as plain IPv4.
    static QHostAddress peerOf(int socketDescriptor, quint16* port = nullptr);

    /// The name of its link; empty while there is none. Safe from any thread.
    QString name() const;
    /// True when this thread carries that link (compared by identity only).
    bool carries(const NetworkConnection* connection) const;
    /// True once the link was built.
    bool hasConnection() const;
    /// True for a connection the server accepted, false for an outgoing one.
    bool isIncoming() const { return m_socketDescriptor >= 0; }
    /// True once its peer finished the handshake. Safe from any thread.
    bool isHandshakeDone() const;
    /// True once its peer proved its name or was granted rights. Safe from
    /// any thread.
    bool isProvedOrGranted() const;
    /// True once its link ended. Safe from any thread.
    bool hasLinkEnded() const;

    /// How long an outgoing connection may take; shortened by tests.
    static void setConnectWait(int milliseconds);
    static int connectWait();

signals:
    void connectionEstablished(NetworkConnection* connection);
    void error(QTcpSocket::SocketError socketError);
    /// Its link ended (closed, failed or given up); emitted in the running
    /// thread, after connectionEstablished, so that a receiver in the
    /// owner's thread hears of the link before it hears of its end.
    void linkEnded();

protected:
    void run() override;

private:
    Q_DISABLE_COPY(ThreadedConnection)

    NetworkConnection* createConnection(QTcpSocket* socket);

    const int m_socketDescriptor = -1;
    const QHostAddress m_address;
    const quint16 m_port = 0;
    LinkAuthentication m_authentication;
    mutable QMutex m_mutex;
    // Guarded by m_mutex: written in the running thread, read in the owner's.
    const NetworkConnection* m_connection = nullptr;
    std::shared_ptr<LinkIdentity> m_identity;
};
