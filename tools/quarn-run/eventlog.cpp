#include "eventlog.h"

#include <QDateTime>
#include <QDebug>

namespace {

/// How long repeats of one text are held back after a line of it.
constexpr qint64 foldMs = 1000;

/// The text with its control characters written out: a name or a text that
/// holds a line break must not start what reads as a line of its own.
QString printable(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (code == '\n')
            result += QLatin1String("\\n");
        else if (code == '\r')
            result += QLatin1String("\\r");
        else if (code == '\t')
            result += QLatin1String("\\t");
        else if (code < 0x20 || code == 0x7f)
            result += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

QString deviceLine(const QString& sender, const QString& text)
{
    return QStringLiteral("Device \"") + printable(sender) + QStringLiteral("\": ") + printable(text);
}

void logAtLevel(ZoEvent::Level level, const QString& line)
{
    switch (level) {
    case ZoEvent::Error:
        qCritical().noquote() << line;
        break;
    case ZoEvent::Alert:
        qWarning().noquote() << line;
        break;
    case ZoEvent::Normal:
        qInfo().noquote() << line;
        break;
    }
}

} // namespace

EventLog::EventLog(QObject* parent)
    : ZoEventListener(parent)
{
    m_clock.start();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &EventLog::showDue);
    ZoEvents::registerEventListener(this);
}

EventLog::~EventLog()
{
    ZoEvents::removeEventListener(this);
    flush();
}

void EventLog::onEventReceived(ZoEvent event)
{
    const qint64 now = m_clock.elapsed();
    QList<Shown>& texts = m_bySender[event.sender];
    Shown* same = nullptr;
    for (Shown& shown : texts) {
        if (shown.text == event.text && shown.level == event.level)
            same = &shown;
        else if (shown.repeats > 0)
            // The device's other texts held back come first: the lines keep
            // the order in which the device reported.
            showRepeats(event.sender, shown);
    }
    if (same && now - same->shownAt < foldMs) {
        ++same->repeats;
        return;
    }
    show(event);
    if (same) {
        same->shownAt = now;
        same->repeats = 0;
        remember(event.sender, *same);
    } else {
        Shown shown;
        shown.text = event.text;
        shown.level = event.level;
        shown.shownAt = now;
        texts.append(shown);
        remember(event.sender, shown);
    }
    arm();
}

void EventLog::show(const ZoEvent& event)
{
    QString line = deviceLine(event.sender, event.text);
    // Events of other threads wait for this one's event loop; when it was
    // busy, the line says when the device reported.
    if (event.time.isValid() && qAbs(event.time.msecsTo(QDateTime::currentDateTime())) >= foldMs)
        line += QStringLiteral(" (reported at ") + event.time.toString(QStringLiteral("hh:mm:ss.zzz"))
                + QLatin1Char(')');
    logAtLevel(event.level, line);
}

void EventLog::showRepeats(const QString& sender, Shown& shown)
{
    const QString count = shown.repeats == 1 ? QStringLiteral("once")
                                              : QString::number(shown.repeats) + QStringLiteral(" times");
    logAtLevel(shown.level, deviceLine(sender, shown.text) + QStringLiteral(" (repeated ") + count
                                + QLatin1Char(')'));
    shown.repeats = 0;
    shown.shownAt = m_clock.elapsed();
    remember(sender, shown);
}

void EventLog::remember(const QString& sender, const Shown& shown)
{
    Due due;
    due.sender = sender;
    due.text = shown.text;
    due.level = shown.level;
    due.shownAt = shown.shownAt;
    m_due.enqueue(due);
}

void EventLog::showDue()
{
    const qint64 now = m_clock.elapsed();
    while (!m_due.isEmpty() && m_due.head().shownAt + foldMs <= now) {
        const Due due = m_due.dequeue();
        const auto texts = m_bySender.find(due.sender);
        if (texts == m_bySender.end())
            continue;
        for (int i = 0; i < texts->size(); ++i) {
            Shown& shown = (*texts)[i];
            if (shown.text != due.text || shown.level != due.level)
                continue;
            // A text shown again since has a later entry of its own.
            if (shown.shownAt != due.shownAt)
                break;
            if (shown.repeats > 0) {
                showRepeats(due.sender, shown);
            } else {
                // Quiet for a second: its next report is shown at once.
                texts->removeAt(i);
                if (texts->isEmpty())
                    m_bySender.erase(texts);
            }
            break;
        }
    }
    arm();
}

void EventLog::arm()
{
    if (m_due.isEmpty()) {
        m_timer.stop();
        return;
    }
    const qint64 wait = m_due.head().shownAt + foldMs - m_clock.elapsed();
    m_timer.start(int(qBound<qint64>(0, wait, foldMs)));
}

void EventLog::flush()
{
    const QQueue<Due> due = m_due;
    for (const Due& entry : due) {
        const auto texts = m_bySender.find(entry.sender);
        if (texts == m_bySender.end())
            continue;
        for (Shown& shown : *texts) {
            if (shown.text == entry.text && shown.level == entry.level && shown.repeats > 0)
                showRepeats(entry.sender, shown);
        }
    }
    m_due.clear();
    m_bySender.clear();
    m_timer.stop();
}
