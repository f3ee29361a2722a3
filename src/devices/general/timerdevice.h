#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QElapsedTimer>

#include <memory>

/// The clock of a device graph: emits output() and outputTime() once per
/// period, either on a re-armed single-shot timer or, in high-precision mode,
/// by waiting actively in its own thread.
class ScheduledTimer;

class QUARN_EXPORT TimerDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(TimerDevice)
public:
    TimerDevice();
    ~TimerDevice() override;

    bool initialise() override;
    void deinitialise() override;
    void postInitialisation() override;
    void preShutdown() override;

    /// Hides the internal tick entry from the slots a configuration may use.
    QStringList grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(QStringList{categoryGeneral, categorySystem}); }

signals:
    void output();
    void outputTime(double sec);

public slots:
    /// Restarts the schedule and the time count from now.
    void reset();
    void timerExpired();

private:
    void processTimer();
    void processNormalTick();
    void processPreciseTick();
    void armTimer(qint64 msec);

    // One of the thread's shared schedule: a thread of many timer devices
    // ticks, starts and stops each in time independent of the others.
    std::unique_ptr<ScheduledTimer> m_timer;
    std::unique_ptr<QElapsedTimer> m_periodClock;
    std::unique_ptr<QElapsedTimer> m_runClock;
    qint64 m_tickCount = 0;
    bool m_stopped = false;
    // A precise tick waits inside nested event passes; a timer expiry that
    // such a pass delivers must not start a second tick chain.
    bool m_inPreciseTick = false;
    qint32 m_period = 0;
    bool m_catchExceptions = false;
    bool m_highPrecision = false;
};
