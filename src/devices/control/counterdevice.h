#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// Counts its inputs since initialisation.
class QUARN_EXPORT CounterDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(CounterDevice)
public:
    CounterDevice();
    ~CounterDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryMaths); }

public slots:
    void input();
    /// The value is not looked at.
    void input(double value);

signals:
    /// The low 32 bits of the count; emitted before the double.
    void output(int value);
    void output(double value);

private:
    qint64 m_count = 0;
};
