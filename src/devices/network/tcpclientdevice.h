#pragma once

#include "devices/network/networkclienttransport.h"
#include "quarn_export.h"

#include <QTcpSocket>

#include <memory>

/// The transport device of one TCP connection: runs the request-response
/// exchanges over a `QTcpSocket` and keeps the connection alive, reconnecting
/// after the server closed it and, with "autoReconnect", whenever nothing has
/// been received for "reconnectTimeout" ms.
class QUARN_EXPORT TcpClientDevice : public NetworkClientTransport
{
    Q_OBJECT
    Q_DISABLE_COPY(TcpClientDevice)
public:
    TcpClientDevice();
    ~TcpClientDevice() override;

    bool initialise() override;
    void deinitialise() override;

    /// One connection attempt on a new socket, waiting at most `timeout` ms;
    /// the previous socket is dropped.
    bool connectToServer(const QString& address, int port, int timeout);

public slots:
    /// One reconnection attempt; normally called by the reconnection timer.
    void reconnect();

protected:
    bool lineOpen() const override;
    bool writeToLine(const QByteArray& data) override;
    bool waitLineWritten(int msecs) override;
    bool waitLineReadable(int msecs) override;
    QByteArray takeLineData() override;
    void gatherAnswer(QByteArray& answer, const QElapsedTimer& clock, int limit) override;
    bool readAnswer(int remainingTime, QString* receive) override;

private:
    void dropSocket();
    QString disconnectedText() const;

    std::unique_ptr<QTcpSocket> m_socket;
    std::unique_ptr<ScheduledTimer> m_reconnectTimer;
    bool m_autoReconnect = false;
    qint32 m_reconnectAttempts = 0;
};
