#pragma once

#include "bases/constantdevicebase.h"
#include "quarn_export.h"

/// Emits one configured number at once as a double, a signed byte, an
/// unsigned byte and an int.
class QUARN_EXPORT ConstantDevice : public ConstantDeviceBase
{
    Q_OBJECT
    Q_DISABLE_COPY(ConstantDevice)
public:
    ConstantDevice();
    ~ConstantDevice() override;

    bool initialise() override;
    void fireOutput() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryMaths); }

    /// The constant truncated toward zero; values outside the int range and
    /// NaN give the lowest int, as they do on the processors this runs on.
    static qint32 toInteger(double value);

signals:
    void output(double output);
    void output(char output);
    void output(uchar output);
    void output(int output);

private:
    double m_value = 0;
};
