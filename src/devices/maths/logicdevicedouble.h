#pragma once

#include "bases/functiondevicebase.h"
#include "bases/functionrecords.h"
#include "quarn_export.h"
#include "bases/twodoubleinputdevicebase.h"

/// Compares two numbers by a named comparison, equality within the tolerance
/// "Epsilon", and emits the outcome as a bool, as 1 or 0, and as a bare
/// signal when true.
class QUARN_EXPORT LogicDeviceDouble : public TwoDoubleInputDeviceBase, public FunctionDeviceBase<LogicFunction>
{
    Q_OBJECT
    Q_DISABLE_COPY(LogicDeviceDouble)
    friend class LogicDeviceCommon;

public:
    LogicDeviceDouble();
    ~LogicDeviceDouble() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryLogic); }

    bool initialise() override;
    /// True when A is set and, for a function of two inputs, B as well.
    bool isDataReady(int inputs) override;

signals:
    void output(bool value);
    void output(uchar value);
    void output();

protected:
    void onDoubleInputChanged() override;

private:
    bool greaterFunction();
    bool lessFunction();
    bool equalFunction();

    /// "A==B" holds when the operands differ by strictly less than this.
    double m_epsilon = 0;
};
