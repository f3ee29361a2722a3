#pragma once

#include "quarn_export.h"

#include <QByteArray>
#include <QString>

#include <optional>

/// The announcement every discovery method sends and reads: the tag, the
/// manager's name, its cell and the TCP port of its link server, joined by
/// "/" in Latin-1. A name or cell holding "/" makes the packet unreadable.
///
/// In a cell with a key two parts follow: a counter that each sender raises
/// with every announcement, and the proof, an HMAC-SHA256 under the cell key
/// over all that comes before it (tag, name, cell, port and counter, with
/// their separators), in hexadecimal. Only a member of the cell can make an
/// announcement, nothing in it can be changed, and a receiver that
/// remembers the counter knows a recorded one sent again.
struct QUARN_EXPORT DiscoveryPacket
{
    static const QByteArray tag;
    static constexpr int proofSize = 32;

    QString name;
    QString cell;
    quint16 port = 0;
    /// Under a cell key: the sender's counter and the proof; the proof is
    /// empty when the packet carries none.
    quint64 counter = 0;
    QByteArray proof;
    /// What the proof covers.
    QByteArray proven;

    /// The announcement without a proof, as managers without a key send it.
    static QByteArray encode(const QString& name, const QString& cell, int port);
    /// The announcement with its counter and its proof under the key.
    static QByteArray encode(const QString& name, const QString& cell, int port, const QByteArray& cellKey,
                             quint64 counter);
    /// Accepts four parts, or six with a decimal counter and a proof of
    /// its size in hexadecimal; the tag first and a port from 1 to 65535 in
    /// fourth place. Anything else is no packet of ours.
    static std::optional<DiscoveryPacket> parse(const QByteArray& datagram);

    /// Why discovery cannot carry a cell name: it holds "/", which
    /// separates the fields, or a character Latin-1 has not, which would
    /// reach the peers as another name. Empty for a name it can carry.
    static QString refusalOfCell(const QString& cell);

    bool hasProof() const { return !proof.isEmpty(); }
    /// True when the proof was made with that key; compared in constant time.
    bool isProvenBy(const QByteArray& cellKey) const;
};
