#include "eventlog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QThread>

#include <limits>

namespace {

/// What the device manager says of a device that failed to initialise,
/// between the device's name and its error text.
const QString failedToInitialise = QStringLiteral(" failed to initialise! Error: ");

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

QString repeated(int count)
{
    return count == 1 ? QStringLiteral(" (repeated once)")
                      : QStringLiteral(" (repeated ") + QString::number(count) + QStringLiteral(" times)");
}

QtMsgType messageType(ZoEvent::Level level)
{
    switch (level) {
    case ZoEvent::Error:
        return QtCriticalMsg;
    case ZoEvent::Alert:
        return QtWarningMsg;
    case ZoEvent::Normal:
        break;
    }
    return QtInfoMsg;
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
    // Reports of other threads that wait in this thread's queue count too.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    ZoEvents::removeEventListener(this);
    flush();
}

void EventLog::onEventReceived(ZoEvent event)
{
    // The device's state when it reported: read now, not when a held
    // report is shown, when the device may be in another state or gone.
    event.level = shownLevel(event.sender, event.level);
    noteReport(event);
    fold(event);
}

void EventLog::fold(const ZoEvent& event)
{
    const auto state = m_senders.find(event.sender);
    // The second is over but its turn has not come yet (this thread was
    // busy): what it held is shown first, and the device holds on.
    if (state != m_senders.end() && m_clock.elapsed() >= state->holdUntil && !showHeld(event.sender, *state))
        m_senders.erase(state);
    if (admit(event))
        show(event);
}

bool EventLog::admit(const ZoEvent& event)
{
    const auto state = m_senders.find(event.sender);
    if (state != m_senders.end()) {
        hold(*state, event);
        return false;
    }
    startHolding(event.sender, m_senders[event.sender]);
    return true;
}

void EventLog::show(const ZoEvent& event)
{
    QString line = deviceLine(event.sender, event.text);
    // Events of other threads wait for this one's event loop; when it was
    // busy, the line says when the device reported.
    if (event.time.isValid() && qAbs(event.time.msecsTo(QDateTime::currentDateTime())) >= foldMs)
        line += QStringLiteral(" (reported at ") + event.time.toString(QStringLiteral("hh:mm:ss.zzz"))
                + QLatin1Char(')');
    showLine(event.level, line);
}

void EventLog::showLine(ZoEvent::Level level, const QString& line)
{
    m_showing = true;
    logAtLevel(level, line);
    m_showing = false;
}

void EventLog::follow(DeviceManager* manager)
{
    for (const QMetaObject::Connection& connection : qAsConst(m_following))
        disconnect(connection);
    m_following.clear();
    m_states.clear();
    m_manager = manager;
    if (!manager)
        return;
    m_following = {
        connect(manager, &DeviceManager::deviceStateChanged, this, &EventLog::noteState),
        connect(manager, &DeviceManager::deviceRemoved, this,
                [this](const QString& device) { m_states.remove(device); }),
        connect(manager, &DeviceManager::deviceRenamed, this,
                [this](const QString& oldName, const QString& newName) {
                    const auto noted = m_states.constFind(oldName);
                    if (noted == m_states.constEnd())
                        return;
                    const BaseDevice::DeviceState state = noted.value();
                    m_states.erase(noted);
                    m_states.insert(newName, state);
                }),
    };
}

ZoEvent::Level EventLog::shownLevel(const QString& sender, ZoEvent::Level level) const
{
    if (level != ZoEvent::Error || !m_manager)
        return level;
    // A device that reports an error and goes on sets its state to Warning
    // before it reports; one that gives up is Failed.
    const auto noted = m_states.constFind(sender);
    const BaseDevice::DeviceState state =
        noted != m_states.constEnd() ? noted.value() : m_manager->getDeviceState(sender);
    return state == BaseDevice::Warning ? ZoEvent::Alert : level;
}

void EventLog::noteState(const QString& device, BaseDevice::DeviceState state)
{
    m_states.insert(device, state);
}

void EventLog::hold(Sender& state, const ZoEvent& event)
{
    for (Held& held : state.held) {
        if (held.text == event.text && held.level == event.level) {
            ++held.count;
            return;
        }
    }
    if (state.held.size() < heldTexts) {
        state.held.append(Held{event.text, event.level, 1});
        return;
    }
    ++state.others;
    state.othersLevel = qMax(state.othersLevel, event.level);
    state.lastOther = event.text;
}

bool EventLog::showHeld(const QString& sender, Sender& state)
{
    if (state.held.isEmpty())
        return false;
    for (const Held& held : qAsConst(state.held))
        showLine(held.level, deviceLine(sender, held.text) + repeated(held.count));
    if (state.others > 0) {
        showLine(state.othersLevel,
                 deviceLine(sender, QString::number(state.others)
                                        + QStringLiteral(" more reports of other texts, the last: ")
                                        + state.lastOther));
    }
    state.held.clear();
    state.others = 0;
    state.othersLevel = ZoEvent::Normal;
    state.lastOther.clear();
    startHolding(sender, state);
    return true;
}

void EventLog::startHolding(const QString& sender, Sender& state)
{
    state.holdUntil = m_clock.elapsed() + foldMs;
    // Every second is as long and the clock only goes forward: the queue
    // stays in order.
    m_due.enqueue(qMakePair(state.holdUntil, sender));
    arm();
}

void EventLog::showDue()
{
    const qint64 now = m_clock.elapsed();
    while (!m_due.isEmpty() && m_due.head().first <= now) {
        const QPair<qint64, QString> due = m_due.dequeue();
        const auto state = m_senders.find(due.second);
        // A device that went on holding since has a later entry of its own.
        if (state == m_senders.end() || state->holdUntil != due.first)
            continue;
        // Quiet for a second: its next report is shown at once.
        if (!showHeld(due.second, *state))
            m_senders.erase(state);
    }
    arm();
}

void EventLog::arm()
{
    if (m_due.isEmpty()) {
        m_timer.stop();
        return;
    }
    const qint64 wait = m_due.head().first - m_clock.elapsed();
    m_timer.start(int(qBound<qint64>(0, wait, foldMs)));
}

void EventLog::flush()
{
    for (auto state = m_senders.begin(); state != m_senders.end(); ++state)
        showHeld(state.key(), *state);
    m_senders.clear();
    m_due.clear();
    m_timer.stop();
}

void EventLog::noteReport(const ZoEvent& event)
{
    QList<Reported>& texts = m_reported[event.sender];
    Reported noted{event.text, event.level, 0};
    for (int i = 0; i < texts.size(); ++i) {
        if (texts.at(i).text == event.text) {
            noted.unrepeated = texts.takeAt(i).unrepeated;
            break;
        }
    }
    // A device reports a failure to initialise before it answers, and its
    // error text is set anew at each initialisation: every report may be
    // followed by one line of the device manager that repeats it.
    if (noted.unrepeated < std::numeric_limits<int>::max())
        ++noted.unrepeated;
    texts.prepend(noted);
    if (texts.size() > rememberedTexts)
        texts.removeLast();
}

bool EventLog::takeFailure(const QString& message, QtMsgType& shownType, QString& shownNow)
{
    if (!message.contains(failedToInitialise))
        return false;
    // The reports are known in this thread alone; a line of another thread
    // takes its turn after the reports already on their way here.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, message] { foldFailure(message); }, Qt::QueuedConnection);
        return true;
    }
    if (m_showing)
        return false;
    ZoEvent failure;
    // A device that holds back its reports holds this one too, even when its
    // second is over and its turn has not come yet: what it holds is shown in
    // that turn, not from inside the message handler.
    if (failureOf(message, failure) && admit(failure)) {
        shownType = messageType(failure.level);
        shownNow = deviceLine(failure.sender, failure.text);
    }
    return true;
}

void EventLog::foldFailure(const QString& message)
{
    ZoEvent failure;
    if (failureOf(message, failure))
        fold(failure);
}

bool EventLog::failureOf(const QString& message, ZoEvent& failure)
{
    failure.time = QDateTime::currentDateTime();
    failure.sender.clear();
    // A device's name may hold the words that follow it: the one that
    // reported the text is the device, else the shortest name.
    for (int at = message.indexOf(failedToInitialise); at >= 0; at = message.indexOf(failedToInitialise, at + 1)) {
        const QString device = message.left(at);
        const QString text = message.mid(at + failedToInitialise.size());
        const auto texts = m_reported.find(device);
        if (texts != m_reported.end()) {
            for (Reported& reported : *texts) {
                if (reported.text != text)
                    continue;
                if (reported.unrepeated > 0) {
                    --reported.unrepeated;
                    return false;
                }
                // The device's own text, shown at the level of its own
                // report.
                failure.sender = device;
                failure.text = text;
                failure.level = reported.level;
                return true;
            }
        }
        if (failure.sender.isEmpty()) {
            failure.sender = device;
            failure.text = failedToInitialise.mid(1) + text;
            failure.level = ZoEvent::Error;
        }
    }
    return true;
}
