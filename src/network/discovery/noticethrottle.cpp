#include "network/discovery/noticethrottle.h"

#include <QDebug>

NoticeThrottle::NoticeThrottle(int intervalMs)
{
    m_timer.setInterval(intervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { endInterval(); });
}

void NoticeThrottle::warn(const QString& kind, const QString& text)
{
    const auto told = m_untold.find(kind);
    if (told != m_untold.end()) {
        ++told.value();
        return;
    }
    qWarning().noquote() << text;
    m_untold.insert(kind, 0);
    if (!m_timer.isActive())
        m_timer.start();
}

void NoticeThrottle::endInterval()
{
    // A kind that went on through the interval stays told, so that the next
    // interval brings its count again rather than a line in full; one that
    // stopped is told in full when it comes back.
    for (auto kind = m_untold.begin(); kind != m_untold.end();) {
        if (kind.value() == 0) {
            kind = m_untold.erase(kind);
            continue;
        }
        qWarning().noquote()
            << QStringLiteral("%1: %2 more within %3 ms").arg(kind.key()).arg(kind.value()).arg(m_timer.interval());
        kind.value() = 0;
        ++kind;
    }
    if (m_untold.isEmpty())
        m_timer.stop();
}
