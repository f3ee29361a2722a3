#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// Delays a stream of doubles by one sample; the stored sample survives
/// re-initialisation.
class QUARN_EXPORT ShiftRegister : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(ShiftRegister)
public:
    ShiftRegister();
    ~ShiftRegister() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(QStringList{categoryLogic, categoryMaths}); }

public slots:
    void input(double value);

signals:
    void output(double value);

private:
    bool m_hasPrevious = false;
    double m_previous = 0;
};
