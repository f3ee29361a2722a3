#pragma once

#include "quarn_export.h"

#include <QByteArray>
#include <QString>

#include <optional>

/// The announcement every discovery method sends and reads: the tag, the
/// manager's name, its cell and the TCP port of its link server, joined by
/// "/" in Latin-1. A name or cell holding "/" makes the packet unreadable.
struct QUARN_EXPORT DiscoveryPacket
{
    static const QByteArray tag;

    QString name;
    QString cell;
    quint16 port = 0;

    static QByteArray encode(const QString& name, const QString& cell, int port);
    /// Accepts exactly four parts, the tag first and a port from 1 to 65535
    /// last; anything else is no packet of ours.
    static std::optional<DiscoveryPacket> parse(const QByteArray& datagram);
};
