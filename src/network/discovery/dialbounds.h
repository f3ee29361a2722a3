#pragma once

#include "network/refusallog.h"
#include "network/queryallowance.h"
#include "quarn_export.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QString>

/// How often a manager may dial the peers that discovery reports. Each dial
/// holds a thread, a socket and one of the outgoing handshake slots until
/// the peer proves itself or its time runs out, and anyone on the network
/// can make discovery report peers, each naming an address that never
/// answers. Dials are bounded per address, so that one host announcing many
/// peers leaves the others their turn, and per second in all; a peer the
/// manager knows (lost and expected back) draws on an allowance of its own,
/// which strangers cannot use up. A refused report is warned about at most
/// once per notice interval, with a count; the peer is dialled when it
/// announces itself again, or dials this manager when it hears it.
/// Used in the manager's thread.
class QUARN_EXPORT DialBounds
{
public:
    /// Dials in all, per second on average and at once after a pause: a
    /// manager joining a cell of a few dozen hears each of them within a
    /// few seconds, and a flood of reports opens four links a second.
    static constexpr int dialsPerSecond = 4;
    static constexpr int dialBurst = 16;
    /// Dials to one address: a host that runs several managers is dialled
    /// at once, one that announces many is held to one dial a second.
    static constexpr int dialsPerAddressPerSecond = 1;
    static constexpr int dialsPerAddressBurst = 8;

    explicit DialBounds(int noticeIntervalMs);

    /// True when the manager may dial the peer `name` at `address` now; the
    /// dial is counted then. Otherwise the refusal is warned about.
    bool allows(const QString& name, const QHostAddress& address, quint16 port, bool known);

private:
    Q_DISABLE_COPY(DialBounds)

    struct Address
    {
        QueryAllowance allowance{dialsPerAddressPerSecond, dialsPerAddressBurst};
        QElapsedTimer lastDial;
    };

    QueryAllowance m_strangers{dialsPerSecond, dialBurst};
    QueryAllowance m_known{dialsPerSecond, dialBurst};
    /// Addresses dialled lately; one whose allowance is whole again is
    /// forgotten, as it stands as one never dialled.
    QHash<QHostAddress, Address> m_addresses;
    RefusalLog m_notices;
};
