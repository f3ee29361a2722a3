#pragma once

#include "bases/functiondevicebase.h"
#include "bases/functionrecords.h"
#include "quarn_export.h"
#include "bases/twoucharinputdevicebase.h"

/// Compares two unsigned bytes by a named comparison and emits the outcome
/// as a bool, as 1 or 0, and as a bare signal when true.
class QUARN_EXPORT LogicDeviceChar : public TwoUCharInputDeviceBase, public FunctionDeviceBase<LogicFunction>
{
    Q_OBJECT
    Q_DISABLE_COPY(LogicDeviceChar)
    friend class LogicDeviceCommon;

public:
    LogicDeviceChar();
    ~LogicDeviceChar() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryLogic); }

    bool initialise() override;
    /// True when A is set and, for a function of two inputs, B as well.
    bool isDataReady(int inputs) override;

signals:
    void output(bool value);
    void output(uchar value);
    void output();

protected:
    void onUcharInputChanged() override;

private:
    bool greaterFunction();
    bool lessFunction();
    bool equalFunction();
    bool greaterEqualFunction();
    bool lessEqualFunction();
};
