/*
 * Builds and reads the "/"-separated announcement that discovery methods exchange. The keyed
 * encode() extends the plain one with the counter and a proof over everything before it. parse()
 * splits the fields again and checks only their form; it keeps the bytes the proof covers, so that
 * isProvenBy() can compute the proof anew once a caller has the key.
 */
#include "network/discovery/discoverypacket.h"

#include "network/linkauthenticator.h"

#include <QList>
#include <QMessageAuthenticationCode>

namespace {

QByteArray proofOf(const QByteArray& proven, const QByteArray& cellKey)
{
    return QMessageAuthenticationCode::hash(proven, cellKey, QCryptographicHash::Sha256);
}

} // namespace

const QByteArray DiscoveryPacket::tag = QByteArrayLiteral("QUARN_DISCOVERY_PACKAGE");

QByteArray DiscoveryPacket::encode(const QString& name, const QString& cell, int port)
{
    return tag + '/' + name.toLatin1() + '/' + cell.toLatin1() + '/' + QByteArray::number(port);
}

QByteArray DiscoveryPacket::encode(const QString& name, const QString& cell, int port, const QByteArray& cellKey,
                                   quint64 counter)
{
    // The counter is part of the proven text, so raising it in a recorded packet would need a new
    // proof.
    const QByteArray proven = encode(name, cell, port) + '/' + QByteArray::number(counter);
    return proven + '/' + proofOf(proven, cellKey).toHex();
}

std::optional<DiscoveryPacket> DiscoveryPacket::parse(const QByteArray& datagram)
{
    const QList<QByteArray> parts = datagram.split('/');
    if ((parts.size() != 4 && parts.size() != 6) || parts.at(0) != tag)
        return std::nullopt;
    bool ok = false;
    const int port = parts.at(3).toInt(&ok, 10);
    // A port outside the TCP range would be cut to 16 bits and name another
    // server, and port 0 means the peer has no link server listening.
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    DiscoveryPacket packet;
    packet.name = QString::fromLatin1(parts.at(1));
    packet.cell = QString::fromLatin1(parts.at(2));
    packet.port = static_cast<quint16>(port);
    if (parts.size() == 6) {
        packet.counter = parts.at(4).toULongLong(&ok, 10);
        // The size is that of the hexadecimal text: 2 * 32 = 64 characters.
        if (!ok || parts.at(5).size() != 2 * proofSize)
            return std::nullopt;
        packet.proof = QByteArray::fromHex(parts.at(5));
        // Cut from the received bytes, not rebuilt from the parsed fields: a port sent as "05000"
        // parses to 5000, and text rebuilt from that would no longer match the proof.
        packet.proven = datagram.left(datagram.lastIndexOf('/'));
    }
    return packet;
}

QString DiscoveryPacket::refusalOfCell(const QString& cell)
{
    if (cell.contains(QLatin1Char('/')))
        return QStringLiteral("it holds \"/\", which separates the fields of a discovery announcement");
    for (const QChar c : cell) {
        if (c.unicode() > 0xff)
            return QStringLiteral("discovery announces the cell in Latin-1, which has no \"%1\"").arg(c);
    }
    return QString();
}

bool DiscoveryPacket::isProvenBy(const QByteArray& cellKey) const
{
    // A packet of four fields has no proof and is refused before any hash is computed.
    return hasProof() && LinkAuthenticator::equalInConstantTime(proof, proofOf(proven, cellKey));
}
