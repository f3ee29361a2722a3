/*
 * Decides whether a reported peer may be dialled now, by asking one allowance for its address and
 * one for all dials of its kind. Only when both have room are both charged and the address
 * remembered; a refusal changes neither and goes to the notices.
 */
#include "network/discovery/dialbounds.h"

#include "model/utf8text.h"

DialBounds::DialBounds(int noticeIntervalMs)
    : m_notices(noticeIntervalMs)
{
}

bool DialBounds::allows(const QString& name, const QHostAddress& address, quint16 port, bool known)
{
    // Both allowances are asked before either is drawn on: the reports of an
    // address held to its bound must not use up the dials of all others.
    auto dialled = m_addresses.find(address);
    QString refusal;
    if (dialled != m_addresses.end() && !dialled->allowance.hasRoom())
        refusal = QStringLiteral("more than %1 dials to one address at once, or %2 a second after")
                      .arg(dialsPerAddressBurst)
                      .arg(dialsPerAddressPerSecond);
    // Being known changes only the overall allowance; the limit per address holds for known peers
    // too.
    QueryAllowance& all = known ? m_known : m_strangers;
    if (refusal.isEmpty() && !all.hasRoom())
        refusal = QStringLiteral("more than %1 dials %2at once, or %3 a second after")
                      .arg(dialBurst)
                      .arg(known ? QStringLiteral("to peers expected back ") : QString())
                      .arg(dialsPerSecond);
    if (!refusal.isEmpty()) {
        m_notices.warn(QStringLiteral("Peers found by discovery and not dialled (%1)").arg(refusal),
                       QStringLiteral("Not dialling \"%1\" at %2:%3, which discovery found: %4")
                           .arg(printableText(name), address.toString())
                           .arg(port)
                           .arg(refusal));
        return false;
    }

    if (dialled == m_addresses.end()) {
        // 1000 * 8 / 1 gives 8000 ms, the time in which eight spent dials come back at one a
        // second. Forgetting an address idle for longer therefore loses no count. The sweep runs
        // only when a new address is added, before the insertion, while no entry is in use.
        constexpr qint64 wholeAgainMs = 1000 * dialsPerAddressBurst / dialsPerAddressPerSecond;
        for (auto entry = m_addresses.begin(); entry != m_addresses.end();) {
            if (entry->lastDial.hasExpired(wholeAgainMs))
                entry = m_addresses.erase(entry);
            else
                ++entry;
        }
        dialled = m_addresses.insert(address, Address());
    }
    dialled->allowance.take();
    dialled->lastDial.start();
    all.take();
    return true;
}
