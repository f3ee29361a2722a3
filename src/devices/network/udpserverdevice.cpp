/*
 * Exchanges datagrams with one peer at a time over a bound UDP socket. Datagrams from allowed
 * senders are emitted as bytes and as text, and the latest such sender becomes the peer that
 * update() and write() send to. Until a datagram has been accepted there is no peer and nothing is
 * sent, so the other side has to speak first.
 */
#include "devices/network/udpserverdevice.h"

#include <QDebug>
#include <QNetworkDatagram>

namespace {

// How long an update waits for a datagram when none is waiting (ms).
constexpr int datagramWait = 300;

} // namespace

UdpServerDevice::UdpServerDevice() : VariableServerBase(QStringLiteral("UDP"))
{
}

UdpServerDevice::~UdpServerDevice() = default;

bool UdpServerDevice::initialise()
{
    // A peer from an earlier run gets nothing until it has sent again.
    m_hasPeer = false;
    if (!readSettings())
        return false;
    m_socket = std::make_unique<QUdpSocket>();
    if (!m_socket->bind(m_address, m_port)) {
        const QString failure = m_socket->errorString();
        m_socket.reset();
        return error(failure);
    }
    connect(m_socket.get(), &QUdpSocket::readyRead, this, &UdpServerDevice::readPendingDatagrams);
    return true;
}

void UdpServerDevice::deinitialise()
{
    m_socket.reset();
}

int UdpServerDevice::listeningPort() const
{
    return m_socket ? m_socket->localPort() : 0;
}

void UdpServerDevice::readPendingDatagrams()
{
    if (!isInitialised() || !m_socket || m_receiving)
        return;
    m_receiving = true;
    // On readyRead data is normally pending already, so the wait of up to 300 ms falls on update()
    // and blocks its caller.
    if (!m_socket->hasPendingDatagrams())
        m_socket->waitForReadyRead(datagramWait);
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        const QByteArray data = datagram.data();
        if (data.isEmpty())
            continue;
        const quint16 port = static_cast<quint16>(datagram.senderPort());
        if (!peerAllowed(datagram.senderAddress(), port)) {
            qDebug().noquote() << objectName() << ": datagram from" << datagram.senderAddress().toString() << port
                               << "is not from an allowed peer, dropped";
            continue;
        }
        // Stored before the signals go out, so that a slot which answers through write() reaches
        // this sender.
        m_peerAddress = datagram.senderAddress();
        m_peerPort = port;
        m_hasPeer = true;
        emit output(data);
        // The text ends at the first zero byte, while the byte signal above carries the whole
        // datagram.
        const int zero = data.indexOf('\0');
        emit output(QString::fromUtf8(zero < 0 ? data : data.left(zero)));
    }
    m_receiving = false;
}

void UdpServerDevice::update()
{
    if (!isInitialised() || !m_socket)
        return;
    readPendingDatagrams();
    // Called with or without a peer, so expired values leave the store either way.
    const QByteArray text = takeVariableText();
    if (m_hasPeer && !text.isEmpty())
        m_socket->writeDatagram(text, m_peerAddress, m_peerPort);
}

void UdpServerDevice::write(QByteArray data)
{
    if (isInitialised() && m_socket && m_hasPeer)
        m_socket->writeDatagram(data, m_peerAddress, m_peerPort);
}
