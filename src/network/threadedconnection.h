#pragma once

// Sources that include this header include their own moc file: see
// networkconnection.h on the name shared with the Wi-Fi manager.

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

    /// Hands the cell key and the own manager name to the link; before start().
    void setAuthentication(const QByteArray& cellKey, const QString& ownName);

    /// The name of its link; empty while there is none. Safe from any thread.
    QString name() const;
    /// True when this thread carries that link (compared by identity only).
    bool carries(const NetworkConnection* connection) const;
    /// True once the link was built.
    bool hasConnection() const;
    /// True for a connection the server accepted, false for an outgoing one.
    bool isIncoming() const { return m_socketDescriptor >= 0; }
    /// The address an outgoing connection goes to; null for an accepted one.
    QHostAddress address() const { return m_address; }
    /// True once its peer finished the handshake. Safe from any thread.
    bool isHandshakeDone() const;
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
    QByteArray m_cellKey;
    QString m_ownName;
    mutable QMutex m_mutex;
    // Guarded by m_mutex: written in the running thread, read in the owner's.
    const NetworkConnection* m_connection = nullptr;
    std::shared_ptr<LinkIdentity> m_identity;
};
