#pragma once

#include "bases/paramvalidator.h"
#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QVariant>

/// Watches a measured value on its way through the graph: passes finite
/// values on and raises alarms, as events and as a bool, for time-outs,
/// scatter, values out of range and values that are not finite.
class QUARN_EXPORT ValueValidatorDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(ValueValidatorDevice)
public:
    ValueValidatorDevice();
    ~ValueValidatorDevice() override;

    bool initialise() override;
    void deinitialise() override;

    static DeviceTypeInfo typeInfo()
    {
        return DeviceTypeInfo(QStringList{categoryLogic, categoryDataProcessing});
    }

public slots:
    void input(double value);
    // Traffic of any other kind only keeps the time-out check satisfied.
    void input(bool value);
    void input(int value);
    void input(QString value);
    void input(QByteArray value);
    void input(QVariant value);
    void input(DoubleVec value);

signals:
    void output(double value);
    void alarmed(bool alarmed);

private:
    void validateTimeoutInput();
    void processAlarmState(BaseDevice::DeviceState state);
    void restoreValidationState(bool initialised);

    ParamValidator* m_validator;
    bool m_hasValue = false;
    double m_lastValue = 0;
    bool m_alarmed = false;
    bool m_timeoutPending = false;
};
