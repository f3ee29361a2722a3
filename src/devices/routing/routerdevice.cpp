/*
 * Shares one line among several numbered channels by polling them in turn. A timer drives
 * processState(), which waits out a delay and then emits the current channel's update(). What that
 * channel writes goes out through processChannelRequest(), and the answer taken by inputResponse()
 * returns to the same channel; silence ends the turn by timeout. For connections, the channels'
 * methods appear as the router's own with a prefix such as "n2", which getProvider() and
 * getReceiver() resolve to the channel object.
 */
#include "devices/routing/routerdevice.h"

#include "devices/general/scheduledtimer.h"
#include "devices/routing/routerchannel.h"

#include <QDebug>
#include <QMutexLocker>

namespace {

// Each device is a channel object with slots of its own, listed and
// connected one by one: far fewer than the element limit of a buffer.
constexpr qint32 maxDevices = 1024;

const QString devicesNumberKey = QStringLiteral("devicesNumber");
const QString timeoutKey = QStringLiteral("Timeout");
const QString delayKey = QStringLiteral("delay");
const QString usePriorityKey = QStringLiteral("usePriority");
const QString prioritiesKey = QStringLiteral("priorities");

// Matched as exact signature text, so a change to either slot's name or arguments has to be
// repeated here.
const QStringList hiddenMethods{QStringLiteral("processState()"), QStringLiteral("processChannelRequest(QByteArray,int)")};

} // namespace

RouterDevice::RouterDevice()
{
    Param* param = addParam(devicesNumberKey, QStringLiteral("3"), QStringList(), true);
    param->setDisplayName(tr("Devices Number"));
    param->setDescription(tr("Number of device to query"));

    param = addParam(timeoutKey, QStringLiteral("50"), QStringList(), true);
    param->setDisplayName(tr("Timeout"));
    param->setDescription(tr("Maximum response time for one device in milliseconds"));
    param->setUnit(tr("ms"));

    param = addParam(delayKey, QStringLiteral("5"), QStringList(), true);
    param->setDisplayName(tr("Delay"));
    param->setDescription(tr("Delay before polling the next device"));
    param->setUnit(tr("ms"));

    param = addParam(usePriorityKey, QStringLiteral("false"), QStringList(), true);
    param->setDisplayName(tr("Use priority"));
    param->setDescription(tr("Query devices based on their priorities"));

    param = addParam(prioritiesKey, QStringLiteral(""), QStringList(), true);
    param->setDisplayName(tr("Priority"));
    param->setDescription(tr("Priority string should look like \"1,1,2\" which would mean that first two devices are "
                             "queried each time and the third is queried every second time."));
    param->addEnabledCondition(usePriorityKey, {QStringLiteral("true")});
}

RouterDevice::~RouterDevice()
{
    delete m_stateTimer;
}

DeviceTypeInfo RouterDevice::typeInfo()
{
    return DeviceTypeInfo(QStringLiteral("Router Device"), QString(), {categoryIO}, DeviceTypeInfo::SharedThread,
                          defaultCategory, DeviceTypeInfo::Deferred);
}

int RouterDevice::channelCount() const
{
    QMutexLocker lock(&m_channelsLock);
    return m_channels.size();
}

QStringList RouterDevice::grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const
{
    QStringList methods = BaseDevice::grabMethods(name, type, includeBase);
    for (const QString& hidden : hiddenMethods)
        methods.removeAll(hidden);

    QMutexLocker lock(&m_channelsLock);
    // "n<number><method>" names one channel only when the number has no
    // leading zero and a method name follows it. The manager asks so for
    // every connection it makes to a line: listing every line each time made
    // the connections of a router's lines cost the square of their number.
    int first = 0;
    int last = m_channels.size() - 1;
    int digits = 1;
    while (digits < name.size() && name.at(digits) >= QLatin1Char('0') && name.at(digits) <= QLatin1Char('9'))
        ++digits;
    // "n12write(QByteArray)" examines index 11 alone, and nothing if there are fewer than 12
    // channels. A bare "n1" could also begin "n10", so it takes the full scan. A number too large
    // for int matches no channel.
    if (name.startsWith(QLatin1Char('n')) && digits > 1 && name.at(1) != QLatin1Char('0') && digits < name.size()) {
        bool ok = false;
        const int number = name.midRef(1, digits - 1).toInt(&ok);
        first = ok ? number - 1 : 0;
        last = ok ? qMin(first, last) : -1;
    }
    for (int index = first; index <= last; ++index) {
        const QStringList channelMethods = m_channels.at(index)->grabMethods(type, includeBase);
        for (const QString& method : channelMethods) {
            const QString prefixed = QStringLiteral("n%1%2").arg(index + 1).arg(method);
            if (prefixed.startsWith(name))
                methods.append(prefixed);
        }
    }
    return methods;
}

void RouterDevice::prependIndexToMethod(int index, QString& name) const
{
    if (index < 0 || index >= channelCount()) {
        qWarning("In RouterDevice: invalid index in method prependIndexToMethod");
        return;
    }
    name = QStringLiteral("n%1%2").arg(index + 1).arg(name);
}

// Undoes prependIndexToMethod(): "n2write(QByteArray)" gives the channel at index 1 and leaves
// "write(QByteArray)". The name is cut only once the number has proved valid, so with a null
// result it is unchanged.
RouterChannel* RouterDevice::extractChannelFromMethod(QString& name) const
{
    if (!name.startsWith(QLatin1Char('n')))
        return nullptr;
    int end = 1;
    while (end < name.size() && name.at(end) >= QLatin1Char('0') && name.at(end) <= QLatin1Char('9'))
        ++end;
    if (end == 1)
        return nullptr;
    bool ok = false;
    const int number = name.midRef(1, end - 1).toInt(&ok);
    QMutexLocker lock(&m_channelsLock);
    if (!ok || number < 1 || number > m_channels.size())
        return nullptr;
    name.remove(0, end);
    return m_channels.at(number - 1);
}

// methodOut must hold the method name on entry, since the channel prefix is looked for and cut
// there. A name for which grabMethods() lists nothing gives null; one without a channel prefix
// belongs to the router itself.
QObject* RouterDevice::target(const QString& method, QString& methodOut, QMetaMethod::MethodType type)
{
    if (grabMethods(method, type, false).isEmpty())
        return nullptr;
    if (RouterChannel* channel = extractChannelFromMethod(methodOut))
        return channel;
    return this;
}

QObject* RouterDevice::getProvider(const QString& method, QString& methodOut)
{
    return target(method, methodOut, QMetaMethod::Signal);
}

QObject* RouterDevice::getReceiver(const QString& method, QString& methodOut)
{
    return target(method, methodOut, QMetaMethod::Slot);
}

bool RouterDevice::initialise()
{
    // A cycle left running by an earlier initialisation must not step on the
    // channel list while it changes, nor on an empty one afterwards.
    if (m_stateTimer)
        m_stateTimer->stop();
    m_state = Idle;

    m_priorities.clear();
    m_counters.clear();
    if (!validateParameters())
        return false;

    const int before = channelCount();
    // Surplus channels go from the end and the other objects are kept, so connections made to
    // those outlast a re-initialisation.
    releaseChannels(m_devicesNumber);
    bool changed = channelCount() != before;
    {
        QMutexLocker lock(&m_channelsLock);
        while (m_channels.size() < m_devicesNumber) {
            const int index = m_channels.size();
            auto* channel = new RouterChannel(this);
            // The captured index stays right because channels are added and removed only at the
            // end of the list. The direct connection runs the request inside the channel's write()
            // call.
            connect(
                channel, &RouterChannel::channelWritten, this,
                [this, index](const QByteArray& data) { processChannelRequest(data, index); }, Qt::DirectConnection);
            m_channels.append(channel);
            changed = true;
        }
    }
    // Emitted after the lock is released, because a listener that calls grabMethods() takes the
    // same mutex.
    if (changed)
        emit methodsChanged();

    if (!m_stateTimer) {
        // A child follows the router into whichever thread the manager gives it.
        m_stateTimer = new ScheduledTimer(this);
        m_stateTimer->setSingleShot(true);
        connect(m_stateTimer, &ScheduledTimer::timeout, this, &RouterDevice::processState);
    }
    m_state = Idle;
    // Polling begins with the first channel whatever its priority. The call below only starts the
    // delay; the first update() comes from the timer.
    m_current = 0;
    processState();
    return true;
}

void RouterDevice::deinitialise()
{
    if (m_stateTimer)
        m_stateTimer->stop();
    // At Idle, an answer that comes late is ignored by inputResponse(). The channels stay, and
    // with them their connections.
    m_state = Idle;
}

bool RouterDevice::validateParameters()
{
    m_devicesNumber = *getParam(devicesNumberKey);
    m_timeout = *getParam(QStringLiteral("timeout"));
    m_delay = *getParam(delayKey);
    m_usePriority = *getParam(usePriorityKey);

    if (m_devicesNumber < 1) {
        const bool had = channelCount() > 0;
        releaseChannels(0);
        if (had)
            emit methodsChanged();
        return error(tr("Number of devices must be greater than 0"));
    }
    if (m_devicesNumber > maxDevices)
        return error(tr("Number of devices must be at most %1, not %2").arg(maxDevices).arg(m_devicesNumber));
    if (m_timeout < 0 || m_delay < 0)
        return error(tr("Timeout and delay values must be greater than 0"));
    if (!m_usePriority)
        return true;

    QString text = static_cast<QString>(*getParam(prioritiesKey));
    // "1, 1, 2" becomes "1,1,2" and fits three devices. An empty place, as in "1,,2", still counts
    // as a part and then fails to parse as a number.
    text.remove(QLatin1Char(' '));
    if (text.isEmpty())
        return error(tr("Priority string cannot be empty if the device is set to use priority"));
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != m_devicesNumber)
        return error(tr("Priority string must contain same number of comma separated digits as the number of devices"));
    m_priorities.resize(m_devicesNumber);
    m_counters.resize(m_devicesNumber);
    for (int i = 0; i < parts.size(); ++i) {
        m_counters[i] = 0;
        bool ok = false;
        const int priority = parts.at(i).toInt(&ok, 10);
        if (!ok)
            return error(tr("Not all of priority numbers could be parsed"));
        if (priority <= 0)
            return error(tr("Priority number should be greater than 0"));
        m_priorities[i] = priority;
    }
    return true;
}

void RouterDevice::releaseChannels(int keep)
{
    QMutexLocker lock(&m_channelsLock);
    while (m_channels.size() > qMax(keep, 0)) {
        RouterChannel* channel = m_channels.takeLast();
        // Cut off at once, because the channel lives on until its deferred deletion and could
        // still emit channelWritten().
        disconnect(channel, nullptr, this, nullptr);
        // Later, since the channel may be the one whose signal led here.
        channel->deleteLater();
    }
}

void RouterDevice::startTimer(int interval)
{
    if (m_stateTimer)
        m_stateTimer->start(interval);
}

// Makes one step of the cycle, called by the timer and directly by initialise() and
// inputResponse(). A call in Polling means the channel has asked for nothing in time, one in
// AwaitingResponse that no answer came; both pass the turn on.
void RouterDevice::processState()
{
    const int count = m_channels.size();
    if (count == 0 || !m_stateTimer) {
        m_state = Idle;
        return;
    }
    switch (m_state) {
    case Idle:
        m_state = Delay;
        startTimer(m_delay);
        break;
    case Delay:
        // A router whose initialisation failed does not go on polling.
        if (!isInitialised() || m_current < 0 || m_current >= count) {
            m_state = Idle;
            return;
        }
        // State and timer are set before the signal, since request and answer may both arrive
        // inside the emit. inputResponse() then stops this timer and starts the next delay, which
        // a start after the emit would overwrite.
        m_state = Polling;
        startTimer(m_timeout);
        emit m_channels.at(m_current)->update();
        break;
    case Polling:
    case AwaitingResponse:
        m_state = Idle;
        switchToNextChannel();
        m_state = Delay;
        startTimer(m_delay);
        break;
    default:
        m_state = Idle;
        break;
    }
}

void RouterDevice::processChannelRequest(QByteArray data, int channelIndex)
{
    // Only the polled channel may write, and once per poll: the first request ends the Polling
    // state, so further ones are dropped. The timer is not restarted, which makes the timeout
    // cover request and answer together.
    if (!isInitialised() || m_state != Polling || channelIndex != m_current)
        return;
    m_state = AwaitingResponse;
    emit write(data);
}

void RouterDevice::inputResponse(QByteArray data)
{
    // Bytes that arrive with no request outstanding cannot be assigned to a channel and are
    // dropped.
    if (!isInitialised() || m_state != AwaitingResponse || m_current < 0 || m_current >= m_channels.size())
        return;
    if (m_stateTimer)
        m_stateTimer->stop();
    // Idle also serves as a marker during the signal: a nested initialise() that succeeds leaves
    // Delay behind, and the check afterwards then keeps this call from advancing the new cycle.
    m_state = Idle;
    emit m_channels.at(m_current)->output(data);
    // The answer's receiver may have re-initialised or stopped the router.
    if (m_state != Idle || !isInitialised())
        return;
    switchToNextChannel();
    processState();
}

void RouterDevice::switchToNextChannel()
{
    const int count = m_channels.size();
    if (count == 0)
        return;
    // Lists that do not match the channel count fall back to plain rotation, so the indexing below
    // stays in range.
    if (!m_usePriority || m_priorities.size() != count || m_counters.size() != count) {
        m_current = (m_current + 1) % count;
        return;
    }
    // Every priority is at least 1, so some counter reaches its priority.
    for (;;) {
        // With "1,1,2" the indices polled are 0, 1, 0, 1, 2 and then the same again: index 2 is
        // passed over once while its counter is 1, and gets its turn when the counter reaches 2.
        m_current = (m_current + 1) % count;
        if (++m_counters[m_current] >= m_priorities[m_current]) {
            m_counters[m_current] = 0;
            return;
        }
    }
}
