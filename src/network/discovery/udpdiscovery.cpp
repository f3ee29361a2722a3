/*
 * Sends the announcement over one or two UDP sockets and turns the datagrams that come back into
 * reported peers. Each start builds one datagram and hands it to a socket per way, which sends it,
 * then is reset, bound to the discovery port and, for multicast, joined to the group. Arriving
 * datagrams must parse, not be the own announcement and pass the filter before newRemoteFound is
 * emitted. The sockets are kept from one start to the next until a stop discards them.
 */
#include "network/discovery/udpdiscovery.h"

#include "model/utf8text.h"
#include "network/discovery/discoverypacket.h"

#include <QDebug>

UdpDiscovery::UdpDiscovery(bool useMulticast, const QHostAddress& address, quint16 port, QObject* parent)
    : DiscoveryMethod(address, port, parent)
    , m_useMulticast(useMulticast)
{
    filter().setLogName(QStringLiteral("UDP Discovery"));
    qDebug().noquote() << QStringLiteral("UDP Discovery: usingMulticast=")
                              + (useMulticast ? QStringLiteral("true") : QStringLiteral("false"));
}

UdpDiscovery::~UdpDiscovery()
{
    stopDiscovery();
}

void UdpDiscovery::setUseBroadcastAndMulticast(bool useBoth)
{
    m_useBoth = useBoth;
}

void UdpDiscovery::startDiscovery(QString name, QString cell, int port)
{
    setCell(cell);
    m_ownName = name;
    // Name and port together mark the own announcement when it is heard again: a packet that
    // agrees in only one of them still goes to the filter.
    m_ownPort = port;
    // Built once per start, so with both ways in use the two sockets send identical bytes.
    const QByteArray datagram = filter().announcement(name, cell, port);
    sendDiscoveryAndListen(ensureSocket(m_firstSocket), m_useMulticast, datagram);
    if (m_useBoth)
        sendDiscoveryAndListen(ensureSocket(m_secondSocket), !m_useMulticast, datagram);
}

// Takes the member by reference so that a new socket is stored in it. The signal is connected only
// on creation; connecting at each start would run the reading slot several times per notification.
QPointer<QUdpSocket> UdpDiscovery::ensureSocket(QPointer<QUdpSocket>& socket)
{
    if (!socket) {
        socket = new QUdpSocket(this);
        connect(socket, &QUdpSocket::readyRead, this, &UdpDiscovery::processPendingDatagrams);
    }
    return socket;
}

void UdpDiscovery::stopDiscovery()
{
    // Deferred deletion: a stop may come from a slot reached while one of
    // these sockets is being read.
    for (QPointer<QUdpSocket>* socket : {&m_firstSocket, &m_secondSocket}) {
        if (*socket) {
            (*socket)->close();
            (*socket)->deleteLater();
        }
        *socket = nullptr;
    }
}

void UdpDiscovery::sendDiscoveryAndListen(QPointer<QUdpSocket> socket, bool useMulticast, QByteArray datagram)
{
    if (!socket)
        return;
    // Kept per way, not per socket call: with both ways in use, a working broadcast would
    // otherwise look like the recovery of a failing multicast, and each start would log both
    // again.
    WayProblems& problems = useMulticast ? m_multicastProblems : m_broadcastProblems;
    const QHostAddress target = useMulticast ? address() : QHostAddress(QHostAddress::Broadcast);
    const QString way = QStringLiteral("%1 to %2:%3")
                            .arg(useMulticast ? QStringLiteral("by multicast") : QStringLiteral("by broadcast"),
                                 target.toString())
                            .arg(port());
    const QString again = QStringLiteral("; tried again at each announcement, and logged again only when this changes");

    const bool sent = socket->writeDatagram(datagram, target, port()) == datagram.size();
    tell(problems.send, sent ? QString() : socket->errorString(), QtWarningMsg,
         QStringLiteral("Failed to send UDP discovery package: %1 (%2): peers do not hear of this manager this way")
                 .arg(socket->errorString(), way)
             + again,
         QStringLiteral("UDP discovery package sent again %1").arg(way));
    // Returning before the reset leaves an earlier binding in place, so a socket that was already
    // listening goes on doing so.
    if (!sent)
        return;

    // bind() needs an unconnected socket, and this one is bound by now, either by the previous
    // start or by Qt itself when it sent from an unbound socket. The wait that may follow blocks
    // the calling thread for at most resetWaitMs.
    socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState && !socket->waitForDisconnected(resetWaitMs))
        return;

    // Shared binding, so that several managers on one host can listen.
    const QHostAddress bindAddress = useMulticast ? address() : QHostAddress(QHostAddress::AnyIPv4);
    const bool bound =
        socket->bind(bindAddress, port(), QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
    tell(problems.bind, bound ? QString() : socket->errorString(), QtCriticalMsg,
         QStringLiteral("Failed to bind UDP discoverer: %1 (%2:%3): this manager does not hear its peers this way")
                 .arg(socket->errorString(), bindAddress.toString())
                 .arg(port())
             + again,
         QStringLiteral("UDP discoverer bound again to %1:%2").arg(bindAddress.toString()).arg(port()));
    if (!bound || !useMulticast)
        return;
    // Joining needs a bound socket, and the reset above ended any earlier membership, so the group
    // is joined anew at each announcement.
    const bool joined = socket->joinMulticastGroup(address());
    tell(problems.join, joined ? QString() : socket->errorString(), QtWarningMsg,
         QStringLiteral("Failed to join multicast group %1: %2: this manager does not hear its peers' multicast")
                 .arg(address().toString(), socket->errorString())
             + again,
         QStringLiteral("Joined multicast group %1 again").arg(address().toString()));
}

// Compares the outcome with the one kept in `last`, where empty means it worked. Failing twice
// with the same error and then working logs one failure, nothing, and one recovery; a first
// success logs nothing, as `last` starts empty.
void UdpDiscovery::tell(QString& last, const QString& problem, QtMsgType type, const QString& failure,
                        const QString& recovery)
{
    if (problem == last)
        return;
    if (problem.isEmpty())
        qInfo().noquote() << recovery;
    else if (type == QtCriticalMsg)
        qCritical().noquote() << failure;
    else
        qWarning().noquote() << failure;
    last = problem;
}

// The notification does not say which socket it came from, so both are read; one that is null or
// has nothing waiting is passed over at once.
void UdpDiscovery::processPendingDatagrams()
{
    processSocketPendingDatagrams(m_firstSocket);
    processSocketPendingDatagrams(m_secondSocket);
}

void UdpDiscovery::processSocketPendingDatagrams(QPointer<QUdpSocket> socket)
{
    // Checked anew on each pass, because a slot connected to newRemoteFound may call
    // stopDiscovery(), which closes the socket and so ends the loop.
    while (socket && socket->hasPendingDatagrams()) {
        // The pending size is -1 when it cannot be told; raising it to 0 keeps the buffer size
        // valid.
        QByteArray datagram(int(qMax<qint64>(socket->pendingDatagramSize(), 0)), Qt::Uninitialized);
        QHostAddress sender;
        const qint64 size = socket->readDatagram(datagram.data(), datagram.size(), &sender);
        if (size < 0)
            continue;
        // The buffer starts uninitialized, so only the bytes really read may reach the parser.
        datagram.truncate(int(size));

        const std::optional<DiscoveryPacket> packet = DiscoveryPacket::parse(datagram);
        if (!packet)
            continue;
        // The own announcement comes back by loopback. Reading goes on past
        // it, so the peers' announcements queued behind it are not left
        // waiting for a later notification.
        if (packet->port == m_ownPort && packet->name == m_ownName)
            continue;
        if (!filter().admits(*packet, sender, cell()))
            continue;

        qDebug().noquote() << QStringLiteral("UDP Discovery: discovered %1 of cell %2 at %3:%4")
                                  .arg(printableText(packet->name), printableText(packet->cell), sender.toString())
                                  .arg(packet->port);
        // The packet holds no address, so the peer is reported at the one its datagram came from.
        emit newRemoteFound(packet->name, sender, packet->port);
    }
}
