#pragma once

#include "devices/network/networkclienttransport.h"
#include "quarn_export.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <memory>

/// The transport device of a UDP peer: every request is one datagram to the
/// configured host and port, and every datagram that comes back from there is
/// one answer of its own.
class QUARN_EXPORT UdpClientDevice : public NetworkClientTransport
{
    Q_OBJECT
    Q_DISABLE_COPY(UdpClientDevice)
public:
    UdpClientDevice();
    ~UdpClientDevice() override;

    bool initialise() override;
    void deinitialise() override;

    /// The local port the device's socket is bound to; 0 without one.
    Q_INVOKABLE int localPort() const;

protected:
    bool lineOpen() const override;
    bool writeToLine(const QByteArray& data) override;
    bool waitsForWrittenRequest() const override { return false; }
    bool waitLineWritten(int msecs) override;
    bool waitLineReadable(int msecs) override;
    QByteArray takeLineData() override;
    void gatherAnswer(QByteArray& answer, const QElapsedTimer& clock, int limit) override;
    bool readAnswer(int remainingTime, QString* receive) override;

private:
    /// Delivers one received datagram.
    void processDatagram(const QByteArray& datagram);
    /// Whether a datagram from there is an answer: only the destination's are.
    bool fromDestination(const QHostAddress& sender, quint16 port) const;

    std::unique_ptr<QUdpSocket> m_socket;
    // Where the last request went; a host name is looked up at every request.
    QHostAddress m_destination;
};
