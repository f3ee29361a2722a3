#include "network/refusallog.h"

#include <QDebug>

RefusalLog::RefusalLog(CountLine countLine, int intervalMs)
    : m_countLine(std::move(countLine))
{
    m_timer.setInterval(intervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tell(false); });
}

RefusalLog::RefusalLog(int intervalMs)
    : RefusalLog(
        [](const QString& kind, int count, qint64 withinMs) {
            return QStringLiteral("%1: %2 more within %3 ms").arg(kind).arg(count).arg(withinMs);
        },
        intervalMs)
{
}

RefusalLog::~RefusalLog()
{
    tell(true);
}

bool RefusalLog::note(const QString& kind)
{
    const auto known = m_kinds.find(kind);
    if (known != m_kinds.end()) {
        ++known->untold;
        ++known->inARow;
        return false;
    }
    m_kinds.insert(kind, Kind{0, 1});
    if (!m_timer.isActive()) {
        m_timer.start();
        m_since.start();
    }
    return true;
}

int RefusalLog::inARow() const
{
    int count = 0;
    for (const Kind& kind : m_kinds)
        count += kind.inARow;
    return count;
}

void RefusalLog::warn(const QString& kind, const QString& text)
{
    if (note(kind))
        qWarning().noquote() << text;
}

void RefusalLog::flush()
{
    tell(true);
}

void RefusalLog::tell(bool forgetAll)
{
    // At the interval's end the interval itself, which reads steadier than
    // the timer's lateness on a busy thread.
    const qint64 withinMs = forgetAll ? (m_since.isValid() ? m_since.elapsed() : 0) : m_timer.interval();
    for (auto kind = m_kinds.begin(); kind != m_kinds.end();) {
        const bool quiet = kind->untold == 0;
        if (!quiet)
            qWarning().noquote() << m_countLine(kind.key(), kind->untold, withinMs);
        kind->untold = 0;
        kind = quiet || forgetAll ? m_kinds.erase(kind) : std::next(kind);
    }
    m_since.start();
    if (m_kinds.isEmpty())
        m_timer.stop();
}
