#include "network/discovery/announcementfilter.h"

#include "model/utf8text.h"
#include "network/discovery/discoverypacket.h"

#include <QDateTime>

AnnouncementFilter::AnnouncementFilter()
{
    m_clock.start();
}

QByteArray AnnouncementFilter::announcement(const QString& name, const QString& cell, int port)
{
    if (m_cellKey.isEmpty())
        return DiscoveryPacket::encode(name, cell, port);
    // The clock keeps the counter rising across restarts, and the counter
    // keeps rising when the clock is set back while the manager runs.
    m_lastCounter = qMax(m_lastCounter + 1, quint64(qMax<qint64>(0, QDateTime::currentMSecsSinceEpoch())));
    return DiscoveryPacket::encode(name, cell, port, m_cellKey, m_lastCounter);
}

bool AnnouncementFilter::admits(const DiscoveryPacket& packet, const QHostAddress& sender, const QString& cell)
{
    // Several cells may share a network: another cell's announcements cost
    // nothing here, however many there are.
    if (packet.cell != cell)
        return false;
    if (!m_cellKey.isEmpty() && !isFresh(packet, sender))
        return false;

    expireSenders();
    const QString key = packet.name + QLatin1Char('/') + sender.toString() + QLatin1Char('/')
                        + QString::number(packet.port);
    if (m_senders.contains(key))
        return false;
    const bool stranger = !m_isKnown || !m_isKnown(packet.name);
    if (stranger) {
        if (m_strangersAt.value(sender) >= maxSendersPerAddress) {
            m_notices.warn(QStringLiteral("%1: announcements of more than %2 peers from one address within %3 ms "
                                          "ignored")
                               .arg(m_logName)
                               .arg(maxSendersPerAddress)
                               .arg(m_quietWindowMs),
                           QStringLiteral("%1: more than %2 peers announced from %3 within %4 ms; the others from "
                                          "there are ignored for now")
                               .arg(m_logName)
                               .arg(maxSendersPerAddress)
                               .arg(sender.toString())
                               .arg(m_quietWindowMs));
            return false;
        }
        if (m_strangers >= maxSendersPerWindow && !hasRoomWhenFull(sender)) {
            m_notices.warn(QStringLiteral("%1: announcements of more than %2 peers within %3 ms ignored")
                               .arg(m_logName)
                               .arg(maxSendersPerWindow)
                               .arg(m_quietWindowMs),
                           QStringLiteral("%1: more than %2 peers announced within %3 ms; the others are ignored "
                                          "for now")
                               .arg(m_logName)
                               .arg(maxSendersPerWindow)
                               .arg(m_quietWindowMs));
            return false;
        }
        ++m_strangersAt[sender];
        ++m_strangers;
    }
    m_senders.insert(key, Sender{sender, stranger});
    m_reported.emplace_back(key, m_clock.elapsed());
    return true;
}

bool AnnouncementFilter::hasRoomWhenFull(const QHostAddress& sender) const
{
    // A few addresses can fill the window between them, and the source of a
    // datagram costs nothing to forge: a full window still takes an address
    // holding less than an even part of it, so a manager that comes while
    // others flood is heard.
    const int held = m_strangersAt.value(sender);
    const int addresses = m_strangersAt.size() + (held == 0 ? 1 : 0);
    return m_strangers < maxSendersWhenFull && held < qMax(1, maxSendersPerWindow / addresses);
}

bool AnnouncementFilter::isFresh(const DiscoveryPacket& packet, const QHostAddress& sender)
{
    if (!packet.hasProof()) {
        refuse(QStringLiteral("without a proof of the cell key"), packet, sender,
               QStringLiteral("it carries no proof of the cell key"));
        return false;
    }
    if (!packet.isProvenBy(m_cellKey)) {
        refuse(QStringLiteral("with a wrong proof"), packet, sender,
               QStringLiteral("its proof was not made with this cell's key"));
        return false;
    }
    // A recorded announcement sent again proves as well as the first: only
    // a newer one of that manager counts. A second copy of the last, heard
    // the other way, is no replay.
    const QString id = packet.name + QLatin1Char('/') + QString::number(packet.port);
    auto last = m_counters.find(id);
    if (last != m_counters.end() && last->value >= packet.counter) {
        if (last->value > packet.counter)
            refuse(QStringLiteral("sent again"), packet, sender,
                   QStringLiteral("it repeats an earlier announcement (counter %1, %2 heard before)")
                       .arg(packet.counter)
                       .arg(last->value));
        return false;
    }
    if (last == m_counters.end()) {
        if (m_counters.size() >= maxCountersRemembered) {
            auto oldest = m_counters.begin();
            for (auto counter = m_counters.begin(); counter != m_counters.end(); ++counter) {
                if (counter->heardMs < oldest->heardMs)
                    oldest = counter;
            }
            m_counters.erase(oldest);
        }
        last = m_counters.insert(id, Counter());
    }
    *last = Counter{packet.counter, m_clock.elapsed()};
    return true;
}

void AnnouncementFilter::expireSenders()
{
    const qint64 now = m_clock.elapsed();
    while (!m_reported.empty() && now - m_reported.front().second > m_quietWindowMs) {
        const auto sender = m_senders.find(m_reported.front().first);
        if (sender != m_senders.end() && sender->stranger) {
            --m_strangers;
            if (--m_strangersAt[sender->address] <= 0)
                m_strangersAt.remove(sender->address);
        }
        if (sender != m_senders.end())
            m_senders.erase(sender);
        m_reported.pop_front();
    }
}

void AnnouncementFilter::refuse(const QString& kind, const DiscoveryPacket& packet, const QHostAddress& sender,
                                const QString& why)
{
    m_notices.warn(QStringLiteral("%1: announcements of the own cell %2 refused").arg(m_logName, kind),
                   QStringLiteral("%1: refused the announcement of \"%2\" from %3: %4")
                       .arg(m_logName, printableText(packet.name), sender.toString(), why));
}
