#pragma once

// Sources that include this header include their own moc file: see
// networkconnection.h on the name shared with the Wi-Fi manager.

#include "quarn_export.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>

#include <memory>

class LinkNonces;
class NetworkConnection;
class RefusalLog;
class ThreadedConnection;

/// Where links are born: accepts incoming TCP connections and opens
/// outgoing ones, each in a ThreadedConnection of its own, and relays every
/// new link in its own thread.
///
/// The server, its thread objects and its list are used only in the thread
/// that owns the server. A thread whose link ended (its peer closed, its
/// socket failed, its peer fell silent or never finished the handshake) is
/// ended at once and no longer counts. Ending a thread waits a bounded time;
/// a thread that does not end in that time is logged and left to finish on
/// its own.
///
/// The links it carries at once are capped (see Limits): a connection
/// beyond a cap is refused at once, an accepted one closed, and the links
/// already carried go on. Refusals are logged once per interval and kind,
/// with a count.
class QUARN_EXPORT ThreadedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    static constexpr int defaultStopWaitMs = 10000;
    /// File descriptors one link may hold: its socket, its thread's
    /// event-loop wake-up and the two datagram sockets of its side channel.
    static constexpr int descriptorsPerLink = 4;
    /// Links in all, whatever the file limit: each is a thread, and a cell
    /// never holds nearly as many managers.
    static constexpr int linkCeiling = 256;

    /// How many links the server carries at once. A process that runs out
    /// of file descriptors aborts, so the caps follow its open-file limit.
    struct Limits
    {
        /// Links in all, whatever their state.
        int links = linkCeiling;
        /// Accepted links whose peer has not finished the handshake.
        int unfinishedIncoming = linkCeiling / 4;
        /// Of those, the most that come from one address: a quarter, so
        /// that one host that opens connections and says nothing leaves
        /// room for a newcomer from any other.
        int unfinishedIncomingFromOneAddress = linkCeiling / 16;
        /// Accepted links from one address whose peer has neither proved its
        /// name under the cell key nor been granted rights, in their
        /// handshake or after it: a quarter of all, so that one host that
        /// opens connections and says what a manager says before it is
        /// ready leaves the places of the others.
        int unprovedIncomingFromOneAddress = linkCeiling / 4;
        /// Outgoing links still connecting or in their handshake: discovery,
        /// which anyone on the network can feed, opens them.
        int unfinishedOutgoing = linkCeiling / 8;
        /// Outgoing links to one address still connecting or in their
        /// handshake: a host that announces many peers, none of which
        /// answers, leaves the other hosts three quarters of the slots.
        int unfinishedOutgoingToOneAddress = linkCeiling / 32;

        /// The caps for a process allowed that many open files: half of them
        /// stay for the rest of the process (devices, files, plugins, the log).
        static Limits forOpenFiles(qint64 openFiles);
        /// The caps for this process's soft limit on open files.
        static Limits forThisProcess();
    };

    explicit ThreadedTcpServer(QObject* parent = nullptr);
    ~ThreadedTcpServer() override;

    /// Listens as QTcpServer::listen() does, with a queue of connections
    /// not yet accepted long enough for every link place (see
    /// acceptBacklog()). It hides the base's listen(): call it through this
    /// class.
    bool listen(const QHostAddress& address = QHostAddress::Any, quint16 port = 0);
    /// The length of that queue: the system's largest.
    static int acceptBacklog();

    /// Links started afterwards authenticate with this cell key and prove
    /// the own manager name; an empty key switches authentication off. The
    /// links of one server refuse each other's nonces.
    void setAuthentication(const QByteArray& cellKey, const QString& ownName);

    /// Starts a link on an accepted descriptor; false when a cap refused it
    /// and the descriptor was closed.
    bool establishConnection(int socketDescriptor);
    /// Starts an outgoing link; false when a cap refused it. Under a cell
    /// key, a peer that names itself other than `peerName` (when given) is
    /// given no proof.
    bool establishConnection(QHostAddress address, quint16 port, const QString& peerName = QString());

    void setLimits(const Limits& limits) { m_limits = limits; }
    Limits limits() const { return m_limits; }

    /// Ends and deletes every thread whose link has that name.
    void killConnection(QString name);
    /// Ends and deletes the thread of that one link, whatever its name.
    void killConnection(const NetworkConnection* connection);

    /// The threads still in the list, in order of creation.
    QList<ThreadedConnection*> threads() const;

    /// How long ending one thread may take; shortened by tests.
    static void setStopWait(int milliseconds);
    static int stopWait();

signals:
    void connectionEstablished(NetworkConnection* connection);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    Q_DISABLE_COPY(ThreadedTcpServer)

    /// Why one more link of that direction, with a peer at that address, is
    /// refused; empty when it fits.
    QString refusal(bool incoming, const QHostAddress& address) const;
    void reportRefusal(bool incoming, const QString& message);
    void start(ThreadedConnection* thread);
    /// Takes a thread that finished by itself out of the list.
    void forget(ThreadedConnection* thread);
    /// Takes a thread out of the list, ends and deletes it.
    void end(ThreadedConnection* thread);
    template <typename Predicate>
    void killWhere(Predicate matches);

    QList<QPointer<ThreadedConnection>> m_connections;
    Limits m_limits = Limits::forThisProcess();
    std::unique_ptr<RefusalLog> m_refusals;
    QByteArray m_cellKey;
    QString m_ownName;
    const std::shared_ptr<LinkNonces> m_nonces;
};
