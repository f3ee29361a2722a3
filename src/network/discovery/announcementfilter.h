#pragma once

#include "network/refusallog.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QString>

#include <deque>
#include <functional>

struct DiscoveryPacket;

/// Decides which announcements a discovery method reports, and makes its
/// own. Anyone on the network can send announcements; what counts is
/// checked before anything is spent on it:
/// 1. the own cell only: other cells' announcements are dropped unseen;
/// 2. under a cell key, only an announcement proven with that key and
///    newer than the last one heard of that manager and port;
/// 3. one report per sender (name, address, port) within the quiet window;
/// 4. within one quiet window, senders that the manager does not know are
///    reported up to maxSendersPerAddress from one address and up to
///    maxSendersPerWindow in all, beyond which an address holding less than
///    an even part of the window is still heard, up to maxSendersWhenFull;
///    a peer the manager knows (linked, or lost and expected back) keeps its
///    place whatever strangers announce.
/// Each kind of refusal is warned about at most once per notice interval,
/// with a count. Used in the thread of its method.
class QUARN_EXPORT AnnouncementFilter
{
public:
    /// Announcements of one sender heard within this window after one was
    /// reported are dropped: a peer that uses both ways is heard twice or
    /// more per announcement.
    static constexpr int defaultQuietWindowMs = 5000;
    /// Senders the manager does not know, reported within one quiet window:
    /// each report may cost a dial, and forged announcements can each name
    /// another peer. A quarter of them may come from one address, so that
    /// one host flooding the network leaves room for the others.
    static constexpr int maxSendersPerWindow = 64;
    static constexpr int maxSendersPerAddress = maxSendersPerWindow / 4;
    /// With the window full, an address holding less than the window
    /// divided by the addresses heard in it (itself counted, at least one
    /// place) is still heard, up to this many senders in all: four
    /// addresses would otherwise keep every manager that comes later out.
    static constexpr int maxSendersWhenFull = 2 * maxSendersPerWindow;
    /// Managers whose last counter is remembered, the least lately heard
    /// forgotten first; only announcements proven with the key make one.
    static constexpr int maxCountersRemembered = 256;
    static constexpr int defaultNoticeIntervalMs = 10000;

    AnnouncementFilter();

    /// What begins each warning ("UDP Discovery").
    void setLogName(const QString& logName) { m_logName = logName; }

    /// Announcements are proven with this key, and only proven ones are
    /// reported; empty (the default), they go and are taken without proof.
    void setCellKey(const QByteArray& cellKey) { m_cellKey = cellKey; }
    /// Whether the manager knows a peer of that name.
    void setKnownPeers(std::function<bool(const QString&)> isKnown) { m_isKnown = std::move(isKnown); }
    void setQuietWindow(int milliseconds) { m_quietWindowMs = milliseconds; }
    int quietWindow() const { return m_quietWindowMs; }
    void setNoticeInterval(int milliseconds) { m_notices.setInterval(milliseconds); }

    /// The own announcement; under a cell key with the next counter (the
    /// time in milliseconds since 1970, kept rising) and its proof.
    QByteArray announcement(const QString& name, const QString& cell, int port);
    /// True when the announcement heard from `sender` is to be reported to
    /// a manager of `cell`; counts it then.
    bool admits(const DiscoveryPacket& packet, const QHostAddress& sender, const QString& cell);

private:
    Q_DISABLE_COPY(AnnouncementFilter)

    /// Under the key: true for a proven announcement newer than the last
    /// one of its manager and port.
    bool isFresh(const DiscoveryPacket& packet, const QHostAddress& sender);
    bool hasRoomWhenFull(const QHostAddress& sender) const;
    void expireSenders();
    void refuse(const QString& kind, const DiscoveryPacket& packet, const QHostAddress& sender, const QString& why);

    struct Sender
    {
        QHostAddress address;
        bool stranger = true;
    };
    struct Counter
    {
        quint64 value = 0;
        qint64 heardMs = 0;
    };

    QString m_logName = QStringLiteral("Discovery");
    QByteArray m_cellKey;
    std::function<bool(const QString&)> m_isKnown;
    int m_quietWindowMs = defaultQuietWindowMs;
    quint64 m_lastCounter = 0;
    QElapsedTimer m_clock;
    /// Senders reported within the quiet window, by name, address and port,
    /// and their keys in the order they were reported.
    QHash<QString, Sender> m_senders;
    std::deque<std::pair<QString, qint64>> m_reported;
    QHash<QHostAddress, int> m_strangersAt;
    int m_strangers = 0;
    QHash<QString, Counter> m_counters;
    RefusalLog m_notices{defaultNoticeIntervalMs};
};
