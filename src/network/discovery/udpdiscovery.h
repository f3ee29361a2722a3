#pragma once

#include "network/discovery/discoverymethod.h"
#include "quarn_export.h"

#include <QByteArray>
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
    /// How long resetting a socket may take before the announcement gives up.
    static constexpr int resetWaitMs = 30000;

    UdpDiscovery(bool useMulticast, const QHostAddress& address, quint16 port, QObject* parent = nullptr);
    ~UdpDiscovery() override;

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

    bool m_useMulticast = true;
    bool m_useBoth = false;
    QPointer<QUdpSocket> m_firstSocket;
    QPointer<QUdpSocket> m_secondSocket;
    WayProblems m_multicastProblems;
    WayProblems m_broadcastProblems;
    int m_ownPort = 0;
    QString m_ownName;
};
