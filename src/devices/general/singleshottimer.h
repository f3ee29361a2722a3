#pragma once

#include "devices/general/scheduledtimer.h"
#include "model/basedevice.h"
#include "quarn_export.h"

#include <memory>

/// Emits output() once, a fixed delay after the latest restart().
class QUARN_EXPORT SingleShotTimer : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(SingleShotTimer)
public:
    SingleShotTimer();
    ~SingleShotTimer() override;

    bool initialise() override;
    void deinitialise() override;
    void postInitialisation() override;
    void preShutdown() override;

    /// Hides the internal expiry entry from the slots a configuration may use.
    QStringList grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(QStringList{categoryGeneral, categorySystem}); }

signals:
    void output();

public slots:
    /// Starts the delay from now; a running delay starts over.
    void restart();
    void timerExpired();

private:
    std::unique_ptr<ScheduledTimer> m_timer;
    qint32 m_delay = 0;
    bool m_startOnInitialisation = false;
};
