#pragma once

// Sources that include this header include their own moc file: see
// networkconnection.h on the name shared with the Wi-Fi manager.

#include "quarn_export.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>

class NetworkConnection;
class ThreadedConnection;

/// Where links are born: accepts incoming TCP connections and opens
/// outgoing ones, each in a ThreadedConnection of its own, and relays every
/// new link in its own thread.
///
/// The server, its thread objects and its list are used only in the thread
/// that owns the server. Ending a thread waits a bounded time; a thread that
/// does not end in that time is logged and left to finish on its own.
class QUARN_EXPORT ThreadedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    static constexpr int defaultStopWaitMs = 10000;

    explicit ThreadedTcpServer(QObject* parent = nullptr);
    ~ThreadedTcpServer() override;

    /// Links started afterwards authenticate with this cell key and prove
    /// the own manager name; an empty key switches authentication off.
    void setAuthentication(const QByteArray& cellKey, const QString& ownName);

    void establishConnection(int socketDescriptor);
    void establishConnection(QHostAddress address, quint16 port);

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

    void start(ThreadedConnection* thread);
    void forget(ThreadedConnection* thread);
    template <typename Predicate>
    void killWhere(Predicate matches);

    QList<QPointer<ThreadedConnection>> m_connections;
    QByteArray m_cellKey;
    QString m_ownName;
};
