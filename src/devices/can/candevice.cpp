/*
 * Configures one CANopen node over the bus and then watches its heartbeat. Initialisation checks
 * the parameters and queues settings, objects that send their own frame and judge the answers to
 * it; just the head of the queue is in progress. The retry timer sends the head again, while
 * received frames pass the node filter and reach verifyAnswer, which removes an accepted head and
 * sends the next. The drained queue starts the heartbeat watchdog. Lost heartbeats, missing
 * answers and error answers change the status and start the reconnect timer, if there is one,
 * which initialises the device anew.
 */
#include "devices/can/candevice.h"

#include "model/zoevents.h"

#include <QAtomicInt>
#include <QDateTime>

#include <algorithm>

namespace {

const QString nodeIdKey = QStringLiteral("nodeId");
const QString communicationKey = QStringLiteral("communicationPDO");
const QString mappingKey = QStringLiteral("mappingPDO");
const QString operationalKey = QStringLiteral("operationalStateOnInit");
const QString heartbeatKey = QStringLiteral("producerHeartbeatTimer");
const QString reconnectKey = QStringLiteral("autoreconnectTimer");

// The count is compared before each sending, so a setting goes out five times, at counts 0 to 4,
// and the next timeout gives up: with 5000 ms between sendings, 25 s after the first.
constexpr int maxRetries = 4;
constexpr int minimumWatchdogMs = 5;
// Boot-up messages and heartbeats share this code; a boot-up is the one whose single data byte is
// 0.
constexpr qint32 heartbeatFunctionCode = 0x700;

// Shared by the devices, which may live in different threads, hence atomic.
QAtomicInt retryIntervalMs(5000);

QString hexBytes(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(':'));
}

} // namespace

// ---- settings -------------------------------------------------------------

CanDevice::SendNMTFrame::SendNMTFrame(can::CanNMTCommands command, quint8 nodeId, bool adoptNodeId)
    : m_command(command)
    , m_nodeId(nodeId)
    , m_adoptNodeId(adoptNodeId)
{
}

// The command goes to the device's current id, while checkAnswer awaits the boot-up from the id
// given to the constructor. The two may differ when the node comes back under a new id.
void CanDevice::SendNMTFrame::applySetting(CanDevice* device)
{
    device->sendNMTCommand(can::CanNMTCommands(m_command));
}

CanDevice::AnswerType CanDevice::SendNMTFrame::checkAnswer(const can::CanFrame& frame)
{
    // NMT commands other than the resets are not confirmed by the node, so they count as accepted
    // whatever the frame, which lets applySettingFromQueue go on at once.
    if (m_command != can::ResetNode && m_command != can::ResetCommunication)
        return AnswerAccepted;
    // A reset is confirmed by the node's boot-up message.
    const bool bootUp = frame.functionCode == heartbeatFunctionCode && frame.nodeId == m_nodeId &&
                        frame.data.size() == 1 && frame.data.at(0) == 0;
    return bootUp ? AnswerAccepted : NotAnAnswer;
}

void CanDevice::SendNMTFrame::onAccepted(CanDevice* device)
{
    // The new id is taken over only now, after the node has reported under it.
    if (m_adoptNodeId)
        device->adoptNodeId(m_nodeId);
}

CanDevice::SendSDOCommand::SendSDOCommand(const can::CanFrame& request, bool preOperationalFirst)
    : m_request(request)
    , m_preOperationalFirst(preOperationalFirst)
{
}

void CanDevice::SendSDOCommand::applySetting(CanDevice* device)
{
    // Part of the sending, so a retry puts the node into the pre-operational state again before it
    // repeats the request.
    if (m_preOperationalFirst)
        device->sendNMTCommand(can::EnterPreOperational);
    emit device->writeStandartFrame(can::buildSDOCanFrame(m_request));
}

CanDevice::AnswerType CanDevice::SendSDOCommand::checkAnswer(const can::CanFrame& frame)
{
    if (frame.functionCode != 0x580)
        return NotAnAnswer;
    if (frame.command == 0x80) {
        qWarning("%s", qUtf8Printable(QStringLiteral("Invalid SDO command was received, some error occurred. Payload: ") +
                                      hexBytes(frame.data)));
        return AnswerError;
    }
    // The answer must name the node and the object of this request. Another command for the same
    // object leaves the setting waiting, so the retry timer keeps running.
    if (frame.nodeId == m_request.nodeId && frame.fullObjectIndex == m_request.fullObjectIndex)
        return frame.command == 0x60 ? AnswerAccepted : NotAnAnswer;
    return NotAnAnswer;
}

// A time of 0 is sent as well, which switches the node's heartbeat off.
CanDevice::SetHeartbeatCommand::SetHeartbeatCommand(quint8 nodeId, quint16 heartbeatMs)
    : SendSDOCommand(can::sdoRequest(nodeId, 0x1017, 0, 0x2B, heartbeatMs, 2), true)
{
}

// PDO numbers count from 1 and the objects from 0x1800, so PDO1 is written to 0x1800 and PDO3 to
// 0x1802.
CanDevice::SetCobID::SetCobID(quint8 nodeId, qint32 pdoNumber, quint32 cobId, bool preOperationalFirst)
    : SendSDOCommand(can::sdoRequest(nodeId, quint32(0x1800 + pdoNumber - 1), 1, 0x23, cobId, 4), preOperationalFirst)
{
}

// ---- device ---------------------------------------------------------------

CanDevice::CanDevice()
{
    Param* param = addParam(nodeIdKey, QStringLiteral("0xF"), QStringList(), true);
    param->setDisplayName(tr("Node ID"));
    param->setDescription(tr("Node id [7 bits] of physical device that associated with this logic device."));
    param = addParam(communicationKey, QStringLiteral("PDO1,SYNC1,100,0,0;"), QStringList(), true);
    param->setDisplayName(tr("TPDO Communication"));
    param->setDescription(
        tr("Input format: PDO<number, 9 bits, decimal>,<transmission mode, SYNC{x}, where x = 0...240 or EVENT1, "
           "EVENT2 modes available>,<inhibit time, decimal multiple of 100μs>,<2 byte of unsigned value of event "
           "timer, multiply of 1ms>,<1 byte of sync start frame number, dec>;..."));
    param = addParam(mappingKey, QStringLiteral("PDO1,0x601000,16;"), QStringList(), true);
    param->setDisplayName(tr("TPDO Mapping"));
    param->setDescription(tr("Input format: PDO<number, 9 bits, decimal>,<2 byte of index and 1 byte of subindex, "
                             "hex>,<size of mapping object in bits, decimal>,...;..."));
    param = addParam(operationalKey, QStringLiteral("true"), QStringList(), true);
    param->setDisplayName(tr("Switch to Operational on init"));
    param->setDescription(
        tr("Send CAN frame to switch physical device to operational state on initialisation if true."));
    param = addParam(heartbeatKey, QStringLiteral("0"), QStringList(), true);
    param->setDisplayName(tr("Producer Heartbeat Timer"));
    param->setDescription(tr("Interval of time [2 byte unsigned] between two heartbeat messages, multiple of 1ms, 0 "
                             "- deactivated."));
    param = addParam(reconnectKey, QStringLiteral("0"), QStringList(), true);
    param->setDisplayName(tr("Auto Reconnect Period"));
    param->setDescription(tr("Interval of time [ms] after which device reinitialize to try to restore the connection "
                             "if an error occurs. If period is set to 0, device does not attempt to reconnect "
                             "automatically."));
}

CanDevice::~CanDevice()
{
    m_settingsQueue.clear();
}

void CanDevice::setRetryInterval(int ms)
{
    // At least 1 ms. A retry timer that exists already keeps its interval, as initialise copies
    // the value when it makes the timer.
    retryIntervalMs.storeRelaxed(qMax(1, ms));
}

int CanDevice::retryInterval()
{
    return retryIntervalMs.loadRelaxed();
}

bool CanDevice::initialise()
{
    const HexInt nodeId = *getParam(nodeIdKey);
    m_nodeId = nodeId;
    if (!paramsOk())
        return false;
    if (!can::isCorrectNodeId(unsigned(m_nodeId)))
        return error(tr("Invalid value for \"Node Id\"."));
    m_producerHeartbeatTime = *getParam(heartbeatKey);
    if (!paramsOk())
        return false;
    // The time is sent as a 16-bit value, so anything larger would be cut off by the cast below.
    if (m_producerHeartbeatTime < 0 || m_producerHeartbeatTime > 65535)
        return error(tr("Invalid value for \"Producer Heartbeat Timer\"."));
    m_reconnectPeriod = *getParam(reconnectKey);
    if (!paramsOk())
        return false;
    if (m_reconnectPeriod < 0)
        return error(tr("Invalid value for \"Auto Reconnect Period\"."));
    const bool operationalOnInit = *getParam(operationalKey);
    const QString communication = *getParam(communicationKey);
    const QString mapping = *getParam(mappingKey);
    if (!paramsOk())
        return false;

    // Both texts are parsed before the queue is filled, so a malformed one fails without a frame
    // being sent.
    QList<PDOCommunication> profiles;
    QList<PDOMapping> mappings;
    QString parseError;
    if (!parseCommunicationProfiles(communication, profiles, parseError) ||
        !parseMappings(mapping, mappings, parseError))
        return error(parseError);

    // A re-initialisation starts from a clean queue and fresh timers.
    clearQueue();
    discardTimer(m_heartbeatWatchdog);
    discardTimer(m_retryTimer);
    discardTimer(m_reconnectTimer);

    // Must be zero before the first append, which sends at once: a count left over from a node
    // that never answered would make the queue give up without sending.
    m_retryCount = 0;
    m_retryTimer = new ScheduledTimer(this);
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(retryInterval());
    connect(m_retryTimer.data(), &ScheduledTimer::timeout, this, &CanDevice::applySettingFromQueue);

    // The timers go first, so that the queue, whose first request leaves at
    // once, can already use them.
    if (m_producerHeartbeatTime > 0) {
        m_heartbeatWatchdog = new ScheduledTimer(this);
        m_heartbeatWatchdog->setSingleShot(true);
        // The node is given two heartbeat periods: 1000 ms makes 2000, while 1 ms makes 2, which
        // is raised to 5.
        m_heartbeatWatchdog->setInterval(qMax(minimumWatchdogMs, 2 * m_producerHeartbeatTime));
        connect(m_heartbeatWatchdog.data(), &ScheduledTimer::timeout, this, &CanDevice::deviceUnreachable);
    }
    if (m_reconnectPeriod > 0) {
        m_reconnectTimer = new ScheduledTimer(this);
        m_reconnectTimer->setSingleShot(true);
        m_reconnectTimer->setInterval(m_reconnectPeriod);
        connect(m_reconnectTimer.data(), &ScheduledTimer::timeout, this, &CanDevice::reinitialize);
    }

    // The order matters. The reset comes first because it returns the node's communication
    // settings to their power-on values and would undo earlier ones. The start comes last, so the
    // node becomes operational only after the settings before it were accepted.
    const auto node = quint8(m_nodeId);
    appendSettingToQueue(new SendNMTFrame(can::ResetCommunication, node));
    appendSettingToQueue(new SetHeartbeatCommand(node, quint16(m_producerHeartbeatTime)));
    if (!profiles.isEmpty())
        enqueuePDOCommunicationProfiles(profiles);
    if (!mappings.isEmpty())
        enqueuePDOMappingFrames(mappings);
    if (operationalOnInit)
        appendSettingToQueue(new SendNMTFrame(can::StartRemoteNode, node));

    setDeviceState(Working);
    // With settings still queued the watchdog waits; applySettingFromQueue starts it when the last
    // one is done.
    if (m_heartbeatWatchdog && m_settingsQueue.empty())
        m_heartbeatWatchdog->start();
    return true;
}

void CanDevice::deinitialise()
{
    discardTimer(m_heartbeatWatchdog);
    discardTimer(m_retryTimer);
    discardTimer(m_reconnectTimer);
    clearQueue();
}

QStringList CanDevice::grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const
{
    QStringList methods = BaseDevice::grabMethods(name, type, includeBase);
    // These texts must equal Qt's normalised signatures. A slot renamed in the class has to be
    // renamed here too, or it appears in the list again.
    for (const char* hidden : {"deviceUnreachable()", "applySettingFromQueue()", "verifyLastAppliedSetting(QByteArray)",
                               "reinitialize()"})
        methods.removeAll(QLatin1String(hidden));
    return methods;
}

void CanDevice::stopTimer(QPointer<ScheduledTimer>& timer)
{
    if (timer)
        timer->stop();
}

void CanDevice::discardTimer(QPointer<ScheduledTimer>& timer)
{
    // Deleted later: the timer may be the one whose timeout runs this call.
    if (timer) {
        // The object lives on until the event loop deletes it, so it is stopped and cut off from
        // the device first.
        timer->stop();
        timer->disconnect();
        timer->deleteLater();
    }
    // A QPointer becomes null by itself only when the object is destroyed. Clearing it here makes
    // the later checks see at once that there is no timer.
    timer = nullptr;
}

// Destroys the setting in progress too. No setting is then left to wait for a node under a new id,
// so the expected id goes as well.
void CanDevice::clearQueue()
{
    m_settingsQueue.clear();
    m_expectedNodeId = 0;
}

// Takes ownership of the setting. It is sent at once only if the queue was empty, otherwise when
// those before it have been accepted.
void CanDevice::appendSettingToQueue(SettingWithValidation* setting)
{
    m_settingsQueue.emplace_back(setting);
    if (m_settingsQueue.size() == 1)
        applySettingFromQueue();
}

// Sends the head of the queue, and is also the retry timer's slot. A setting that needs no answer
// is removed and the loop sends the next one in the same call; one that needs an answer ends the
// loop and starts the retry timer, whose timeout sends the same head again.
void CanDevice::applySettingFromQueue()
{
    for (;;) {
        if (m_retryCount > maxRetries) {
            // The queue is kept when giving up, so a late answer still matches the head in
            // verifyAnswer, which then resumes the sequence and stops the reconnect timer.
            updateStatus(StatusNoAnswer);
            if (m_reconnectTimer)
                m_reconnectTimer->start();
            return;
        }
        if (m_settingsQueue.empty()) {
            if (m_heartbeatWatchdog)
                m_heartbeatWatchdog->start();
            return;
        }
        SettingWithValidation* head = m_settingsQueue.front().get();
        // Sending emits a signal whose receivers may deliver the answer before applySetting
        // returns. The flag makes verifyAnswer postpone such an answer instead of destroying the
        // setting while it runs.
        m_applying = true;
        head->applySetting(this);
        m_applying = false;
        // A receiver may also have cleared the queue, for example by deinitialising the device.
        // The head may then be gone, so its pointer is compared but not followed.
        if (m_settingsQueue.empty() || m_settingsQueue.front().get() != head)
            return;
        // An empty frame stands for no answer: a setting that accepts it needs none.
        if (head->checkAnswer(can::CanFrame()) != AnswerAccepted)
            break;
        // The queue still owns the head, so it must act before pop_front destroys it.
        head->onAccepted(this);
        m_settingsQueue.pop_front();
        // Each setting gets its full number of sendings.
        m_retryCount = 0;
    }
    ++m_retryCount;
    if (m_retryTimer)
        m_retryTimer->start();
}

// Takes the frame without the node filter that inputFrame applies; one that does not parse is
// dropped.
void CanDevice::verifyLastAppliedSetting(QByteArray frame)
{
    can::CanFrame parsed;
    if (can::parseCanFrame(frame, can::StandardIdentifier, &parsed))
        verifyAnswer(parsed);
}

void CanDevice::verifyAnswer(const can::CanFrame& answer)
{
    if (m_applying) {
        // The answer is copied into the call, and with the device as its context the call is
        // dropped if the device is destroyed first.
        QMetaObject::invokeMethod(this, [this, answer] { verifyAnswer(answer); }, Qt::QueuedConnection);
        return;
    }
    if (m_settingsQueue.empty())
        return;
    switch (m_settingsQueue.front()->checkAnswer(answer)) {
    case AnswerAccepted: {
        // Moved out so that the setting outlives its place in the queue and onAccepted may change
        // the queue.
        std::unique_ptr<SettingWithValidation> head = std::move(m_settingsQueue.front());
        m_settingsQueue.pop_front();
        head->onAccepted(this);
        m_retryCount = 0;
        // Stopped before the next sending, which starts the retry timer again; stopping it
        // afterwards would leave the next setting without retries.
        stopTimer(m_retryTimer);
        stopTimer(m_reconnectTimer);
        updateStatus(StatusWorking);
        applySettingFromQueue();
        break;
    }
    case AnswerError:
        updateStatus(StatusErrorAnswer);
        // An error answer, unlike silence, is not retried: the remaining settings are dropped and
        // only a reconnect starts the sequence over.
        clearQueue();
        stopTimer(m_retryTimer);
        if (m_reconnectTimer)
            m_reconnectTimer->start();
        // A running watchdog would later replace this status by the missing heartbeat. While it is
        // stopped, heartbeats do not lift the error either, see inputFrame.
        stopTimer(m_heartbeatWatchdog);
        break;
    case NotAnAnswer:
        break;
    }
}

void CanDevice::inputStandartFrame(QByteArray frame)
{
    inputFrame(frame, can::StandardIdentifier);
}

void CanDevice::inputExtendedFrame(QByteArray frame)
{
    inputFrame(frame, can::ExtendedIdentifier);
}

// True means that the frame is this node's and is kept. The reading is handed out for a foreign
// node too, and callers that need only the verdict may pass null.
bool CanDevice::filterOutFrame(const QByteArray& frame, can::CanIdentifierSize size, can::CanFrame* parsed)
{
    can::CanFrame reading;
    if (!can::parseCanFrame(frame, size, &reading) || !can::hasCanOpenIdentifier(frame, size))
        return false;
    if (parsed)
        *parsed = reading;
    // An expected id of 0 means none. Otherwise frames under that second id pass as well, so that
    // the boot-up of a node changing its id reaches the waiting setting.
    return reading.nodeId == quint32(m_nodeId) || (m_expectedNodeId != 0 && reading.nodeId == m_expectedNodeId);
}

void CanDevice::inputFrame(const QByteArray& frame, can::CanIdentifierSize size)
{
    // Read once: the heartbeat, the answer check and the filter share it.
    can::CanFrame parsed;
    if (!isInitialised() || !filterOutFrame(frame, size, &parsed))
        return;

    // Heartbeats count while the watchdog runs, and also once it expired, so
    // that a node that comes back is seen without a re-initialisation.
    const bool watching = m_heartbeatWatchdog &&
                          (m_heartbeatWatchdog->isActive() ||
                           (m_status == StatusNoHeartbeat && m_settingsQueue.empty()));
    // The id is compared again because the filter also lets the expected id through, which is no
    // sign of life from the current one.
    if (watching && parsed.functionCode == heartbeatFunctionCode && parsed.nodeId == quint32(m_nodeId)) {
        // A malformed heartbeat still proves that the node is alive: it restarts the watchdog, and
        // only its state is not passed on.
        updateStatus(StatusWorking);
        if (parsed.data.size() == 1)
            emit outputDeviceState(int(quint8(parsed.data.at(0))));
        else
            qWarning("%s", qUtf8Printable(QStringLiteral("CanDevice [nodeId=%1] received malformed heartbeat frame!")
                                              .arg(m_nodeId)));
        // Asked again, as a receiver of the signal above may have deinitialised the device, which
        // clears the pointer.
        if (m_heartbeatWatchdog)
            m_heartbeatWatchdog->start();
        stopTimer(m_reconnectTimer);
    }

    // An extended array passed the filter only with an 11-bit identifier,
    // so it reads as the standard array of the same frame would.
    verifyAnswer(parsed);

    // Frames are passed on in the form they came in, also those that answered a setting.
    if (size == can::ExtendedIdentifier)
        emit outputExtendedFrame(frame);
    else
        emit outputStandartFrame(frame);
}

// The watchdog is single-shot and stays stopped after this. The status set here is what lets
// inputFrame accept the next heartbeat and start it again.
void CanDevice::deviceUnreachable()
{
    updateStatus(StatusNoHeartbeat);
    if (m_reconnectTimer)
        m_reconnectTimer->start();
}

void CanDevice::updateStatus(Status status)
{
    // Heartbeats call this each time, so an unchanged status must not report anything again.
    if (status == m_status)
        return;
    if (status == StatusWorking) {
        setDeviceState(Working);
        ZoEvents::sendEvent(objectName(), tr("Working normally"), ZoEvent::Normal, QDateTime::currentDateTime(), false);
    } else {
        // Goes before the error calls, because a change of state clears the error text they set.
        setDeviceState(Warning);
        switch (status) {
        case StatusNoHeartbeat:
            error(tr("No heartbeat messages was received"));
            break;
        case StatusNoAnswer:
            error(tr("CAN device doesn't respond on settings command"));
            break;
        default:
            error(tr("CAN device return error on message"));
            break;
        }
    }
    m_status = status;
}

void CanDevice::setDeviceState(BaseDevice::DeviceState state)
{
    // An unchanged state returns here and keeps its error text.
    if (state == getState())
        return;
    clearErrorText();
    setState(state);
}

// Reads the parameters anew and repeats the whole sequence from the reset, whatever the queue had
// reached.
void CanDevice::reinitialize()
{
    qWarning("%s", qUtf8Printable(QStringLiteral("CanDevice [nodeId=%1] try to reconnect after %2 ms")
                                      .arg(m_nodeId)
                                      .arg(m_reconnectPeriod)));
    if (isInitialised())
        deinitialise();
    initialise();
}

void CanDevice::sendNMTCommand(can::CanNMTCommands command)
{
    can::CanFrame frame;
    frame.nodeId = quint32(m_nodeId);
    frame.command = command;
    emit writeStandartFrame(can::buildNMTCanFrame(frame));
}

// Like the four commands below, does nothing while settings are queued, so that it cannot change
// the node's state in the middle of the sequence. That includes a queue kept after the retries ran
// out.
void CanDevice::switchToOperationalState()
{
    if (isInitialised() && m_settingsQueue.empty())
        sendNMTCommand(can::StartRemoteNode);
}

void CanDevice::switchToPreOperationalState()
{
    if (isInitialised() && m_settingsQueue.empty())
        sendNMTCommand(can::EnterPreOperational);
}

void CanDevice::switchToStoppedState()
{
    if (isInitialised() && m_settingsQueue.empty())
        sendNMTCommand(can::StopRemoteNode);
}

// Sends the bare command; unlike the reset queued by initialise, nothing waits for the boot-up.
void CanDevice::resetCommunication()
{
    if (isInitialised() && m_settingsQueue.empty())
        sendNMTCommand(can::ResetCommunication);
}

void CanDevice::resetDevice()
{
    if (isInitialised() && m_settingsQueue.empty())
        sendNMTCommand(can::ResetNode);
}

void CanDevice::adoptNodeId(quint8 nodeId)
{
    // The awaited id becomes the device's own, so the filter needs no second one. The parameter
    // gets it in hexadecimal, 31 as "0x1F", and the next initialise reads it from there.
    m_expectedNodeId = 0;
    m_nodeId = nodeId;
    // Through the parameter, so that a saved configuration keeps the new id.
    setParam(nodeIdKey, QStringLiteral("0x") + QString::number(nodeId, 16).toUpper());
}
