#pragma once

#include "devices/network/variableserverbase.h"
#include "quarn_export.h"

#include <QUdpSocket>

#include <memory>

/// Publishes the variable text as one datagram to the sender of the last
/// datagram received at each update, and emits every datagram received.
class QUARN_EXPORT UdpServerDevice : public VariableServerBase
{
    Q_OBJECT
    Q_DISABLE_COPY(UdpServerDevice)
public:
    UdpServerDevice();
    ~UdpServerDevice() override;

    bool initialise() override;
    void deinitialise() override;

    /// The port the socket is bound to (the one the system chose for port
    /// 0); 0 without a socket.
    Q_INVOKABLE int listeningPort() const;

public slots:
    /// Takes the datagrams waiting, then sends the variable text to the peer.
    void update();
    /// Sends the bytes as one datagram to the peer.
    void write(QByteArray data);
    void readPendingDatagrams();

private:
    std::unique_ptr<QUdpSocket> m_socket;
    QHostAddress m_peerAddress;
    quint16 m_peerPort = 0;
    bool m_hasPeer = false;
    // Waiting for a datagram delivers the socket's notification at once;
    // the waiting call reads what came.
    bool m_receiving = false;
};
