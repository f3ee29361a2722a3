#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// A bool with a band: true once the value has fallen below the lower limit,
/// false once it has risen above the upper one; limits given the other way
/// round select the opposite sense.
class QUARN_EXPORT HysteresisFunction : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(HysteresisFunction)
public:
    HysteresisFunction();
    ~HysteresisFunction() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryLogic); }

public slots:
    void input(double value);

signals:
    void output(bool level);

private:
    double m_lowerLimit = 0;
    double m_upperLimit = 1;
    bool m_state = false;
    bool m_inverted = false;
};
