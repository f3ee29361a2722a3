#pragma once

#include "network/discovery/discoverymethod.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QUdpSocket>

/// Announces the manager by UDP multicast, broadcast or both, and reports
/// the peers of its cell whose announcements it hears. Each announcement is
/// sent first; the socket then listens on the discovery port until the next
/// announcement or stop.
///
/// A way that fails (a host without a multicast route cannot send to the
/// group) is tried again at each announcement; its failure is logged once,
/// and again only when it changes or the way works again.
class QUARN_EXPORT UdpDiscovery : public DiscoveryMethod
{
    Q_OBJECT
    Q_DISABLE_COPY(UdpDiscovery)
public:
    /// Announcements of one sender heard within this window after one was
    /// accepted are dropped: a peer using both ways is heard twice or more
    /// per announcement.
    static constexpr int defaultQuietWindowMs = 5000;
    /// Senders accepted within one quiet window; announcements of further
    /// senders are dropped until a window passes. Anyone on the network can
    /// forge announcements, each naming another peer: this bounds what a
    /// flood of them costs and how many links it makes the manager open.
    static constexpr int maxSendersPerWindow = 64;
    /// How long resetting a socket may take before the announcement gives up.
    static constexpr int resetWaitMs = 30000;

    UdpDiscovery(bool useMulticast, const QHostAddress& address, quint16 port, QObject* parent = nullptr);
    ~UdpDiscovery() override;

    void setQuietWindow(int milliseconds) { m_quietWindowMs = milliseconds; }
    int quietWindow() const { return m_quietWindowMs; }

public slots:
    void startDiscovery(QString name, QString cell, int port) override;
    void stopDiscovery() override;
    /// Also uses the other way on a second socket, from the next start on.
    virtual void setUseBroadcastAndMulticast(bool useBoth);

    void sendDiscoveryAndListen(QPointer<QUdpSocket> socket, bool useMulticast, QByteArray datagram);
    void processPendingDatagrams();
    void processSocketPendingDatagrams(QPointer<QUdpSocket> socket);

private:
    /// What went wrong the last time a way was tried; empty when it worked.
    struct WayProblems
    {
        QString send;
        QString bind;
        QString join;
    };

    QPointer<QUdpSocket> ensureSocket(QPointer<QUdpSocket>& socket);
    /// Logs a step's outcome when it differs from the last time.
    static void tell(QString& last, const QString& problem, QtMsgType type, const QString& failure,
                     const QString& recovery);
    /// True when the sender was accepted within the quiet window; restarts
    /// its window otherwise.
    bool isQuiet(const QString& sender);

    bool m_useMulticast = true;
    bool m_useBoth = false;
    QPointer<QUdpSocket> m_firstSocket;
    QPointer<QUdpSocket> m_secondSocket;
    WayProblems m_multicastProblems;
    WayProblems m_broadcastProblems;
    QHash<QString, QElapsedTimer> m_lastAccepted;
    int m_quietWindowMs = defaultQuietWindowMs;
    bool m_floodReported = false;
    int m_ownPort = 0;
    QString m_ownName;
};
