/*
 * Applies a selectable boolean function to its inputs and emits the result, plus a signal without
 * a value when it is true. Selection, the readiness check and evaluation are delegated to
 * LogicDeviceCommon, to which this class hands its own callbacks.
 */
#include "devices/maths/booleanfunctiondevice.h"

#include "devices/maths/logicdevicecommon.h"

BooleanFunctionDevice::BooleanFunctionDevice()
{
    // Being static, the table is built once, by the first object constructed. Its rows name member
    // functions, not one object's state, so later objects can use it too.
    static const auto table = FunctionTable<LogicFunction>::forMembers<BooleanFunctionDevice>(1, {
        {"A = B", &BooleanFunctionDevice::equalFunction, 2},
        {"A AND B", &BooleanFunctionDevice::andFunction, 2},
        {"A OR B", &BooleanFunctionDevice::orFunction, 2},
        {"A XOR B", &BooleanFunctionDevice::xorFunction, 2},
        {"NOT A", &BooleanFunctionDevice::notFunction, 1},
    });
    shareTable(table);
    LogicDeviceCommon::addFunctionParam(*this);
}

BooleanFunctionDevice::~BooleanFunctionDevice() = default;

bool BooleanFunctionDevice::initialise()
{
    return LogicDeviceCommon::initialise(*this, &BooleanFunctionDevice::onBoolInputChanged);
}

bool BooleanFunctionDevice::isDataReady(int inputs)
{
    return LogicDeviceCommon::isDataReady(*this, inputs);
}

void BooleanFunctionDevice::onBoolInputChanged()
{
    LogicDeviceCommon::evaluate(*this, [this](bool result) {
        emit output(result);
        if (result)
            emit output();
    });
}

bool BooleanFunctionDevice::equalFunction()
{
    return valueA == valueB;
}

bool BooleanFunctionDevice::andFunction()
{
    return valueA && valueB;
}

bool BooleanFunctionDevice::orFunction()
{
    return valueA || valueB;
}

bool BooleanFunctionDevice::xorFunction()
{
    return valueA != valueB;
}

// Reads A alone, matching the input count of 1 in its table row.
bool BooleanFunctionDevice::notFunction()
{
    return !valueA;
}
