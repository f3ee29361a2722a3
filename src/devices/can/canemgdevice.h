#pragma once

#include "devices/can/alarmfile.h"
#include "devices/can/canframe.h"
#include "devices/general/scheduledtimer.h"
#include "model/basedevice.h"
#include "quarn_export.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QPointer>

/// Turns the emergency messages of one CANopen node, and the node's stored
/// error history read at every initialisation, into alarm and warning
/// events named from a YAML alarm-code file.
class QUARN_EXPORT CanEmgDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(CanEmgDevice)
public:
    struct EmergencyKey
    {
        quint8 groupId = 0;
        quint16 alarmId = 0;
    };

    enum ReadingState { HistoryCount = 0, HistoryEntry = 1, HistoryTime = 2, HistoryDone = 3, HistoryError = 4 };

    CanEmgDevice();
    ~CanEmgDevice() override;

    bool initialise() override;
    void deinitialise() override;
    /// Hides the internal time-out slot.
    QStringList grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryBus); }

    /// How long an upload request waits for its answer (5000 ms); hosts and
    /// tests may shorten it before initialising.
    static void setQueryTimeout(int ms);
    static int queryTimeout();

signals:
    void writeStandartFrame(QByteArray frame);

public slots:
    void inputStandartFrame(QByteArray frame);
    void inputExtendedFrame(QByteArray frame);
    void onTimeout();

private:
    void inputFrame(const QByteArray& frame, can::CanIdentifierSize size);
    void sendUploadRequest(quint32 subindex);
    void handleAnswer(const can::CanFrame& answer);
    void failReading(const QString& text);
    void sendEmergencyEvent(const EmergencyKey& key, const QDateTime& time);

    quint32 m_nodeId = 0;
    emg::AlarmTable m_alarms;
    qint32 m_retryCount = 0;
    QPointer<ScheduledTimer> m_timer;
    quint32 m_entryIndex = 0;
    quint32 m_entryCount = 0;
    EmergencyKey m_currentKey;
    qint32 m_readingState = HistoryDone;
    QList<can::CanFrame> m_pendingQueries;
    QList<QPair<QDateTime, EmergencyKey>> m_history;
};
