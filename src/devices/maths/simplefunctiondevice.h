#pragma once

#include "bases/functiondevicebase.h"
#include "bases/functionrecords.h"
#include "bases/onedoubleinputdevicebase.h"
#include "quarn_export.h"

/// Applies one of 13 named functions to the input A and the constant
/// parameter "B", emitting the result on every input.
class QUARN_EXPORT SimpleFunctionDevice : public OneDoubleInputDeviceBase, public FunctionDeviceBase<Function>
{
    Q_OBJECT
    Q_DISABLE_COPY(SimpleFunctionDevice)
public:
    SimpleFunctionDevice();
    ~SimpleFunctionDevice() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryMaths); }

    bool initialise() override;
    /// Always true: B is a parameter, and A has just arrived.
    bool isDataReady(int inputs) override;

signals:
    void output(double value);

protected:
    void onDoubleInputChanged() override;

private:
    double additionFunction();
    double subtractionFunction();
    double multiplicationFunction();
    double divisionFunction();
    double divisionRevFunction();
    double remainderFunction();
    double sinFunction();
    double asinFunction();
    double cosFunction();
    double acosFunction();
    double powerFunction();
    double norm180Function();
    double norm360Function();

    /// The second operand, fixed at initialisation.
    double m_valueB = 0;
};
