#pragma once

#include "devices/can/canframe.h"
#include "devices/general/scheduledtimer.h"
#include "model/basedevice.h"
#include "quarn_export.h"

#include <QList>
#include <QPointer>

#include <deque>
#include <memory>

/// One CANopen node on a bus reached through the CAN interface device: it
/// configures the node through a queue of confirmed NMT and SDO settings,
/// watches its heartbeat, reports its condition and passes on its frames.
class QUARN_EXPORT CanDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(CanDevice)
public:
    enum Status { StatusWorking = 0, StatusNoHeartbeat = 1, StatusNoAnswer = 2, StatusErrorAnswer = 3 };
    enum AnswerType { AnswerAccepted = 0, AnswerError = 1, NotAnAnswer = 2 };

    /// One entry of "communicationPDO".
    struct PDOCommunication
    {
        qint32 pdoNumber = 0;
        quint8 transmissionType = 0;
        quint16 inhibitTime = 0;
        quint16 eventTimer = 0;
        quint8 syncStartValue = 0;
    };

    /// One mapped object of "mappingPDO".
    struct PDOMapping
    {
        qint32 pdoNumber = 0;
        quint32 fullObjectIndex = 0;
        quint8 size = 0;
    };

    /// A request to the node that the queue sends until the node confirms it.
    class SettingWithValidation
    {
    public:
        virtual ~SettingWithValidation() = default;
        virtual void applySetting(CanDevice* device) = 0;
        virtual AnswerType checkAnswer(const can::CanFrame& frame) = 0;
        /// Runs once the node has confirmed the setting.
        virtual void onAccepted(CanDevice* /*device*/) {}
    };

    class SendNMTFrame : public SettingWithValidation
    {
    public:
        /// `nodeId` is the node whose boot-up confirms a reset; with
        /// `adoptNodeId` the device takes that id once it booted.
        SendNMTFrame(can::CanNMTCommands command, quint8 nodeId, bool adoptNodeId = false);
        void applySetting(CanDevice* device) override;
        AnswerType checkAnswer(const can::CanFrame& frame) override;
        void onAccepted(CanDevice* device) override;

    private:
        quint8 m_command;
        quint8 m_nodeId;
        bool m_adoptNodeId;
    };

    class SendSDOCommand : public SettingWithValidation
    {
    public:
        SendSDOCommand(const can::CanFrame& request, bool preOperationalFirst);
        void applySetting(CanDevice* device) override;
        AnswerType checkAnswer(const can::CanFrame& frame) override;

    protected:
        can::CanFrame m_request;
        bool m_preOperationalFirst;
    };

    class SetHeartbeatCommand : public SendSDOCommand
    {
    public:
        SetHeartbeatCommand(quint8 nodeId, quint16 heartbeatMs);
    };

    class SetCobID : public SendSDOCommand
    {
    public:
        SetCobID(quint8 nodeId, qint32 pdoNumber, quint32 cobId, bool preOperationalFirst = false);
    };

    CanDevice();
    ~CanDevice() override;

    bool initialise() override;
    void deinitialise() override;
    /// Hides the internal slots driven by the device's own timers.
    QStringList grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryBus); }

    /// How long a request waits for its answer before it is sent again
    /// (5000 ms); hosts and tests may shorten it before initialising.
    static void setRetryInterval(int ms);
    static int retryInterval();

    Status status() const { return m_status; }

signals:
    void writeStandartFrame(QByteArray frame);
    void outputStandartFrame(QByteArray frame);
    void outputExtendedFrame(QByteArray frame);
    void outputDeviceState(int canStateCode);

public slots:
    void inputStandartFrame(QByteArray frame);
    void inputExtendedFrame(QByteArray frame);
    void switchToOperationalState();
    void switchToPreOperationalState();
    void switchToStoppedState();
    void resetCommunication();
    void resetDevice();
    void setBaudRate(int newBaudRate);
    void setNodeId(int newNodeId);

    void deviceUnreachable();
    void applySettingFromQueue();
    void verifyLastAppliedSetting(QByteArray frame);
    void reinitialize();

private:
    void inputFrame(const QByteArray& frame, can::CanIdentifierSize size);
    void sendNMTCommand(can::CanNMTCommands command);
    void appendSettingToQueue(SettingWithValidation* setting);
    /// True when the array is a frame of this node; its reading goes to `parsed`.
    bool filterOutFrame(const QByteArray& frame, can::CanIdentifierSize size, can::CanFrame* parsed = nullptr);
    /// Checks a frame of the node as the answer to the head of the queue.
    void verifyAnswer(const can::CanFrame& answer);
    void updateStatus(Status status);
    void setDeviceState(BaseDevice::DeviceState state);
    void clearQueue();
    void adoptNodeId(quint8 nodeId);

    /// Parse "communicationPDO" and "mappingPDO"; false with the error text
    /// of the first bad entry.
    bool parseCommunicationProfiles(const QString& text, QList<PDOCommunication>& profiles, QString& errorText) const;
    bool parseMappings(const QString& text, QList<PDOMapping>& mappings, QString& errorText) const;
    void enqueuePDOCommunicationProfiles(const QList<PDOCommunication>& profiles);
    void enqueuePDOMappingFrames(const QList<PDOMapping>& mappings);

    static void stopTimer(QPointer<ScheduledTimer>& timer);
    static void discardTimer(QPointer<ScheduledTimer>& timer);

    Status m_status = StatusWorking;
    qint32 m_nodeId = 0;
    qint32 m_producerHeartbeatTime = 0;
    qint32 m_retryCount = 0;
    qint32 m_reconnectPeriod = 0;
    QPointer<ScheduledTimer> m_heartbeatWatchdog;
    QPointer<ScheduledTimer> m_retryTimer;
    QPointer<ScheduledTimer> m_reconnectTimer;
    std::deque<std::unique_ptr<SettingWithValidation>> m_settingsQueue;
    // The id whose boot-up a pending node-id change waits for; 0 when none.
    quint8 m_expectedNodeId = 0;
    // Set while a request goes out: an answer delivered within that call
    // waits for the next event pass instead of changing the queue under it.
    bool m_applying = false;
};
