#pragma once

#include "bases/functiondevicebase.h"
#include "bases/functionrecords.h"
#include "quarn_export.h"
#include "bases/twoboolinputdevicebase.h"

/// Combines two booleans by a named logic function and emits the outcome,
/// and a bare signal when it is true.
class QUARN_EXPORT BooleanFunctionDevice : public TwoBoolInputDeviceBase, public FunctionDeviceBase<LogicFunction>
{
    Q_OBJECT
    Q_DISABLE_COPY(BooleanFunctionDevice)
    friend class LogicDeviceCommon;

public:
    BooleanFunctionDevice();
    ~BooleanFunctionDevice() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryLogic); }

    bool initialise() override;
    /// True when A is set and, for a function of two inputs, B as well.
    bool isDataReady(int inputs) override;

signals:
    void output(bool value);
    void output();

protected:
    void onBoolInputChanged() override;

private:
    bool equalFunction();
    bool andFunction();
    bool orFunction();
    bool xorFunction();
    bool notFunction();
};
