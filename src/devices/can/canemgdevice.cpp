/*
 * Reads the stored error history of one CANopen node by SDO and reports its entries, like the
 * emergency frames that arrive live, as events with texts from an alarm file. Initialising loads
 * the alarms and asks for the entry count; each matching answer then moves a state machine on to
 * the next entry or its time, until the sorted history is sent out. One request is outstanding at
 * a time and stays in m_pendingQueries, so that a time-out can repeat it. Live emergencies bypass
 * the state machine and are reported at once.
 */
#include "devices/can/canemgdevice.h"

#include "model/zoevents.h"

#include <QAtomicInt>

#include <algorithm>

namespace {

const QString alarmCodesPathKey = QStringLiteral("alarmCodesPath");
const QString nodeIdKey = QStringLiteral("nodeId");

constexpr quint32 errorHistoryObject = 0x1003;
constexpr qint32 emergencyFunctionCode = 0x080;
constexpr qint32 sdoAnswerFunctionCode = 0x580;
constexpr quint8 sdoAbort = 0x80;
constexpr int maxRetries = 4;
// Entry k sits at subindex 2k + 1 and its time at 2k + 2, so an 8-bit
// subindex reaches 127 entries.
constexpr quint32 maxHistoryEntries = 127;
constexpr int uploadValueSize = 4;
constexpr int emergencyCodeSize = 2;

// Shared by all devices of this class, in milliseconds. Each device reads it in initialise(), so a
// later change reaches a running device only when it is initialised again.
QAtomicInt queryTimeoutMs(5000);

// Missing bytes count as zero: the bytes 01 02 give 0x0201. The cast to quint8 keeps a byte of
// 0x80 or more from being sign-extended over the higher bits.
quint32 littleEndian32(const QByteArray& data)
{
    quint32 value = 0;
    for (int i = 0; i < 4 && i < data.size(); ++i)
        value |= quint32(quint8(data.at(i))) << (8 * i);
    return value;
}

// Needs at least two bytes, which inputFrame() ensures for emergency frames and upload answers
// alike. The bytes 10 81 give 0x8110.
quint16 littleEndian16(const QByteArray& data)
{
    return quint16(quint8(data.at(0)) | (quint8(data.at(1)) << 8));
}

} // namespace

CanEmgDevice::CanEmgDevice()
{
    Param* param = addParam(alarmCodesPathKey, QStringLiteral("alarm.yml"), QStringList(), true);
    param->setDisplayName(tr("Alarm Codes Path"));
    param->setDescription(tr("Path to the yml file containing a list of alarm codes with text descriptions."));
    param = addParam(nodeIdKey, QStringLiteral("0xF"), QStringList(), true);
    param->setDisplayName(tr("Node ID"));
    param->setDescription(tr("Node id [7 bits] of physical device that associated with this logic device."));
}

CanEmgDevice::~CanEmgDevice() = default;

void CanEmgDevice::setQueryTimeout(int ms)
{
    queryTimeoutMs.storeRelaxed(qMax(1, ms));
}

int CanEmgDevice::queryTimeout()
{
    return queryTimeoutMs.loadRelaxed();
}

bool CanEmgDevice::initialise()
{
    const HexInt nodeId = *getParam(nodeIdKey);
    if (!paramsOk())
        return false;
    if (!can::isCorrectNodeId(unsigned(int(nodeId))))
        return error(tr("Invalid value for \"Node Id\"."));
    const QString path = *getParam(alarmCodesPathKey);
    if (!paramsOk())
        return false;
    // Loaded into a local table, so that a file that fails to load leaves the alarms and node id
    // in use unchanged.
    emg::AlarmTable alarms;
    QString errorText;
    if (!emg::loadAlarmFile(path, alarms, errorText))
        return error(errorText);

    m_nodeId = quint32(int(nodeId));
    m_alarms = alarms;
    // The timer is created and connected once and then reused; a second connection would count
    // each time-out twice.
    if (!m_timer) {
        m_timer = new ScheduledTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer.data(), &ScheduledTimer::timeout, this, &CanEmgDevice::onTimeout);
    }
    m_timer->setInterval(queryTimeout());

    // Every reading starts afresh: entries of an interrupted one would
    // otherwise be reported twice.
    m_retryCount = 0;
    m_readingState = HistoryCount;
    m_pendingQueries.clear();
    m_history.clear();
    sendUploadRequest(0);
    return true;
}

void CanEmgDevice::deinitialise()
{
    if (m_timer)
        m_timer->stop();
}

QStringList CanEmgDevice::grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const
{
    QStringList methods = BaseDevice::grabMethods(name, type, includeBase);
    // The slot belongs to the device's own timer; a call from elsewhere would count as a time-out
    // and use up a retry.
    methods.removeAll(QStringLiteral("onTimeout()"));
    return methods;
}

void CanEmgDevice::sendUploadRequest(quint32 subindex)
{
    const can::CanFrame query = can::sdoRequest(m_nodeId, errorHistoryObject, subindex, 0x40);
    // Stored before it is sent, so that an answer delivered during the signal finds the request it
    // belongs to.
    m_pendingQueries.append(query);
    emit writeStandartFrame(can::buildSDOCanFrame(query));
    if (m_timer)
        m_timer->start();
}

void CanEmgDevice::inputStandartFrame(QByteArray frame)
{
    inputFrame(frame, can::StandardIdentifier);
}

void CanEmgDevice::inputExtendedFrame(QByteArray frame)
{
    inputFrame(frame, can::ExtendedIdentifier);
}

void CanEmgDevice::inputFrame(const QByteArray& frame, can::CanIdentifierSize size)
{
    if (!isInitialised())
        return;
    can::CanFrame parsed;
    if (!can::parseCanFrame(frame, size, &parsed) || !can::hasCanOpenIdentifier(frame, size) ||
        parsed.nodeId != m_nodeId)
        return;

    // Handled before the check for a pending request, so live emergencies are also reported during
    // and after the reading of the history.
    if (parsed.functionCode == emergencyFunctionCode) {
        if (parsed.data.size() < emergencyCodeSize) {
            qDebug("%s", qUtf8Printable(QStringLiteral("CanEmgDevice: emergency frame without its code dropped: ") +
                                        QString::fromLatin1(frame.toHex(' '))));
            return;
        }
        EmergencyKey key;
        key.alarmId = littleEndian16(parsed.data);
        // The group is the third byte; a frame that carries just the code is reported under group
        // 0.
        key.groupId = parsed.data.size() > 2 ? quint8(parsed.data.at(2)) : 0;
        sendEmergencyEvent(key, QDateTime::currentDateTime());
        return;
    }

    if (m_pendingQueries.isEmpty() || parsed.functionCode != sdoAnswerFunctionCode ||
        parsed.fullObjectIndex != m_pendingQueries.first().fullObjectIndex)
        return;
    // A short upload answer would be read beyond its end; the request is
    // sent again at the time-out.
    if (parsed.command != sdoAbort && parsed.data.size() < uploadValueSize) {
        qDebug("%s", qUtf8Printable(QStringLiteral("CanEmgDevice: short upload answer dropped: ") +
                                    QString::fromLatin1(frame.toHex(' '))));
        return;
    }
    // Stopped before the answer is handled, because handleAnswer() may send the next request and
    // start the timer anew for it.
    if (m_timer)
        m_timer->stop();
    handleAnswer(parsed);
}

void CanEmgDevice::handleAnswer(const can::CanFrame& answer)
{
    if (answer.command == sdoAbort) {
        failReading(tr("Error occurred on reading, answer payload: ") + QString::fromLatin1(answer.data.toHex(':')));
        return;
    }
    m_pendingQueries.removeFirst();
    const QByteArray& data = answer.data;
    switch (m_readingState) {
    case HistoryCount:
        m_entryCount = littleEndian32(data);
        if (m_entryCount > maxHistoryEntries) {
            qWarning("%s", qUtf8Printable(QStringLiteral("CanEmgDevice [nodeId=%1] reports %2 error history "
                                                         "entries; reading the first %3")
                                              .arg(m_nodeId)
                                              .arg(m_entryCount)
                                              .arg(maxHistoryEntries)));
            m_entryCount = maxHistoryEntries;
        }
        if (m_entryCount == 0) {
            m_readingState = HistoryDone;
            return;
        }
        // Entry 0 is read from subindex 1 and its time from 2, entry 1 from 3 and 4, and so on.
        m_entryIndex = 0;
        m_readingState = HistoryEntry;
        sendUploadRequest(1);
        return;
    case HistoryEntry:
        m_currentKey.alarmId = littleEndian16(data);
        m_currentKey.groupId = quint8(data.at(2));
        m_readingState = HistoryTime;
        sendUploadRequest(2 * m_entryIndex + 2);
        return;
    case HistoryTime: {
        // The seconds are taken as UTC and shown in local time, to match the local time given to
        // live emergencies.
        const QDateTime time = QDateTime::fromSecsSinceEpoch(qint64(littleEndian32(data)), Qt::UTC).toLocalTime();
        m_history.append(qMakePair(time, m_currentKey));
        if (m_entryIndex + 1 < m_entryCount) {
            ++m_entryIndex;
            m_readingState = HistoryEntry;
            sendUploadRequest(2 * m_entryIndex + 1);
            return;
        }
        // Events go out oldest first; entries with the same time keep the order in which they were
        // read.
        std::stable_sort(m_history.begin(), m_history.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // The list is copied and the state closed before sending, so that a call back into the
        // device during an event finds the reading finished.
        const auto history = m_history;
        m_history.clear();
        m_readingState = HistoryDone;
        for (const auto& entry : history)
            sendEmergencyEvent(entry.second, entry.first);
        return;
    }
    default:
        return;
    }
}

// Entries read so far are not reported. With the query list empty, inputFrame() ignores SDO
// answers until the next initialise().
void CanEmgDevice::failReading(const QString& text)
{
    setState(Warning);
    error(text);
    m_readingState = HistoryError;
    m_pendingQueries.clear();
}

// The first four time-outs since initialise() send the request again, the fifth gives up the
// reading.
void CanEmgDevice::onTimeout()
{
    ++m_retryCount;
    if (m_retryCount > maxRetries) {
        failReading(tr("Device does not respond on reading query"));
        return;
    }
    if (m_pendingQueries.isEmpty())
        return;
    emit writeStandartFrame(can::buildSDOCanFrame(m_pendingQueries.first()));
    if (m_timer)
        m_timer->start();
}

void CanEmgDevice::sendEmergencyEvent(const EmergencyKey& key, const QDateTime& time)
{
    QString text;
    ZoEvent::Level level = ZoEvent::Error;
    const auto group = m_alarms.constFind(key.groupId);
    // The order matters: the group's alarms may be looked at only once the iterator is known not
    // to be the end.
    const bool known = group != m_alarms.cend() && group->alarms.contains(key.alarmId);
    if (known) {
        const emg::Alarm alarm = group->alarms.value(key.alarmId);
        // Both places are filled in one step, so that a "%1" or "%2" inside
        // the alarm text stays as written.
        if (alarm.type == 1) {
            text = tr("WARNING! Group: %2; %1").arg(alarm.text, group->name);
            level = ZoEvent::Alert;
        } else {
            text = tr("ALARM! Group: %2; %1").arg(alarm.text, group->name);
        }
    } else {
        // Codes missing from the alarm file are still reported, as errors with both ids in
        // hexadecimal: group 17 and alarm 33040 read 0x11 and 0x8110.
        text = tr("Unknown emergency was just received:  Group ID: 0x%1; Alarm ID: 0x%2")
                   .arg(QString::number(key.groupId, 16).toUpper(), QString::number(key.alarmId, 16).toUpper());
    }
    ZoEvents::sendEvent(objectName(), text, level, time, false);
}
