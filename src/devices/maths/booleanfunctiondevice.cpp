#include "devices/maths/booleanfunctiondevice.h"

#include "devices/maths/logicdevicecommon.h"

BooleanFunctionDevice::BooleanFunctionDevice()
{
    addFunction(1, LogicFunction(QStringLiteral("A = B"), [this] { return equalFunction(); }, 2));
    addFunction(2, LogicFunction(QStringLiteral("A AND B"), [this] { return andFunction(); }, 2));
    addFunction(3, LogicFunction(QStringLiteral("A OR B"), [this] { return orFunction(); }, 2));
    addFunction(4, LogicFunction(QStringLiteral("A XOR B"), [this] { return xorFunction(); }, 2));
    addFunction(5, LogicFunction(QStringLiteral("NOT A"), [this] { return notFunction(); }, 1));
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

bool BooleanFunctionDevice::notFunction()
{
    return !valueA;
}
