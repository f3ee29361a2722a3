#include "devices/network/udpclientdevice.h"

#include <QDebug>
#include <QHostInfo>
#include <QNetworkDatagram>

UdpClientDevice::UdpClientDevice()
{
    addServerParams(tr("IP or hostname of UDP server to send datagrams to"),
                    tr("Port of UDP server to send datagrams to"));

    addForceDelayParam();
    addBlockingParam(tr("With no blocking datagrams are sent and received as they go. With blocking after write "
                     "reading will be attempted until a datagram has been received or timeout has passed. "
                     "Advanced blocking: only the sender will receive data read after writing"));

    // A datagram line has no backlog of its own to guard against.
    m_antistuck = false;
}

UdpClientDevice::~UdpClientDevice()
{
    m_lastWriter.clear();
    m_socket.reset();
}

bool UdpClientDevice::initialise()
{
    if (!readServerParams())
        return false;
    resetTransportState();
    // A numeric address needs no look-up; a host name is looked up per request.
    m_destination = QHostAddress(m_address);

    m_socket = std::make_unique<QUdpSocket>();
    if (m_socket->bind(QHostAddress(QHostAddress::Any), 0))
        return true;
    const QString failure = tr("Failed to bind UDP socket: %1").arg(m_socket->errorString());
    m_socket.reset();
    return error(failure);
}

void UdpClientDevice::deinitialise()
{
    m_socket.reset();
}

int UdpClientDevice::localPort() const
{
    return m_socket ? m_socket->localPort() : 0;
}

bool UdpClientDevice::lineOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::BoundState;
}

bool UdpClientDevice::writeToLine(const QByteArray& data)
{
    QHostAddress destination(m_address);
    if (destination.isNull()) {
        const QList<QHostAddress> found = QHostInfo::fromName(m_address).addresses();
        if (found.isEmpty()) {
            error(tr("Cannot resolve UDP host: %1").arg(m_address));
            return false;
        }
        destination = found.first();
    }
    m_destination = destination;
    if (m_socket->writeDatagram(data, destination, static_cast<quint16>(m_port)) < 0) {
        error(tr("UDP write failed: %1").arg(m_socket->errorString()));
        return false;
    }
    return true;
}

bool UdpClientDevice::waitLineWritten(int)
{
    // A datagram is handed to the system whole by the write itself.
    return true;
}

// Datagrams are read whole, one answer each, by readAnswer() below: the
// byte-stream steps are never reached.
bool UdpClientDevice::waitLineReadable(int)
{
    return false;
}

QByteArray UdpClientDevice::takeLineData()
{
    return QByteArray();
}

void UdpClientDevice::gatherAnswer(QByteArray&, const QElapsedTimer&, int)
{
}

bool UdpClientDevice::fromDestination(const QHostAddress& sender, quint16 port) const
{
    return port == static_cast<quint16>(m_port) && sender.isEqual(m_destination, QHostAddress::TolerantConversion);
}

bool UdpClientDevice::readAnswer(int remainingTime, QString*)
{
    if (!isInitialised() || !lineOpen())
        return false;
    const int limit = remainingTime < 0 ? m_timeout : remainingTime;
    QElapsedTimer clock;
    clock.start();
    if (!m_socket->hasPendingDatagrams() && !m_socket->waitForReadyRead(qMax(limit, 0))) {
        ++m_timeouts;
        emitTimeouts();
    }
    // What is pending now is taken, the first datagram even when the time is
    // up; datagrams that come later wait for the next read.
    bool delivered = false;
    bool first = true;
    while (m_socket->hasPendingDatagrams() && (first || clock.elapsed() < limit)) {
        first = false;
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        if (!fromDestination(datagram.senderAddress(), static_cast<quint16>(datagram.senderPort()))) {
            qDebug().noquote() << objectName() << ": datagram from" << datagram.senderAddress().toString()
                               << datagram.senderPort() << "is no answer of" << m_address << m_port << ", dropped";
            continue;
        }
        if (datagram.data().isEmpty())
            continue;
        processDatagram(datagram.data());
        delivered = true;
    }
    if (delivered)
        emit readTime(static_cast<int>(clock.elapsed()));
    return delivered;
}

void UdpClientDevice::processDatagram(const QByteArray& datagram)
{
    deliver(datagram, nullptr);
    ++m_reads;
    emit readsNumber(static_cast<int>(m_reads));
}
