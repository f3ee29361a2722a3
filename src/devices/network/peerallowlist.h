#pragma once

#include "quarn_export.h"

#include <QHostAddress>
#include <QString>
#include <QVector>

/// The peers a server lets in: addresses, each optionally with a port, or
/// "*" for any peer.
class QUARN_EXPORT PeerAllowList
{
public:
    /// Reads a list of "address", "address:port" and "[v6 address]:port",
    /// separated by commas or blanks, or "*"; false with `error` set when an
    /// entry is none of these.
    bool parse(const QString& text, QString* error);
    bool allows(const QHostAddress& address, quint16 port) const;
    bool allowsAny() const { return m_any; }

private:
    struct Entry
    {
        QHostAddress address;
        int port = -1; // any port
    };
    QVector<Entry> m_entries;
    bool m_any = false;
};
