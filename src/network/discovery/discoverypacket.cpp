#include "network/discovery/discoverypacket.h"

#include <QList>

const QByteArray DiscoveryPacket::tag = QByteArrayLiteral("QUARN_DISCOVERY_PACKAGE");

QByteArray DiscoveryPacket::encode(const QString& name, const QString& cell, int port)
{
    return tag + '/' + name.toLatin1() + '/' + cell.toLatin1() + '/' + QByteArray::number(port);
}

std::optional<DiscoveryPacket> DiscoveryPacket::parse(const QByteArray& datagram)
{
    const QList<QByteArray> parts = datagram.split('/');
    if (parts.size() != 4 || parts.at(0) != tag)
        return std::nullopt;
    bool ok = false;
    const int port = parts.at(3).toInt(&ok, 10);
    // A port outside the TCP range would be cut to 16 bits and name another
    // server, and port 0 means the peer has no link server listening.
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return DiscoveryPacket{QString::fromLatin1(parts.at(1)), QString::fromLatin1(parts.at(2)),
                           static_cast<quint16>(port)};
}
