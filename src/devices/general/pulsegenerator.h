#pragma once

#include "devices/general/scheduledtimer.h"
#include "model/basedevice.h"
#include "quarn_export.h"

#include <memory>

/// Turns an edge of a boolean input, or a bare trigger, into a pulse of fixed
/// width: the trigger level at the edge, the rest level and output() when the
/// width has run out after the latest trigger.
class QUARN_EXPORT PulseGenerator : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(PulseGenerator)
public:
    PulseGenerator();
    ~PulseGenerator() override;

    bool initialise() override;
    void preShutdown() override;
    void deinitialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryLogic); }

signals:
    void output(bool value);
    void output();

public slots:
    void input(bool value);
    void input();
    void timerExpired();

private:
    // Never cleared, not even by a new initialisation: the first value ever
    // received is no edge.
    bool m_hasValue = false;
    bool m_lastValue = false;
    bool m_risingEdge = true;
    qint32 m_width = 0;
    std::unique_ptr<ScheduledTimer> m_timer;
};
