#include "devices/maths/logicdevicechar.h"

#include "devices/maths/logicdevicecommon.h"

LogicDeviceChar::LogicDeviceChar()
{
    addFunction(1, LogicFunction(QStringLiteral("A>B"), [this] { return greaterFunction(); }, 2));
    addFunction(2, LogicFunction(QStringLiteral("A<B"), [this] { return lessFunction(); }, 2));
    addFunction(3, LogicFunction(QStringLiteral("A==B"), [this] { return equalFunction(); }, 2));
    addFunction(4, LogicFunction(QStringLiteral("A>=B"), [this] { return greaterEqualFunction(); }, 2));
    addFunction(5, LogicFunction(QStringLiteral("A<=B"), [this] { return lessEqualFunction(); }, 2));
    LogicDeviceCommon::addFunctionParam(*this);
}

LogicDeviceChar::~LogicDeviceChar() = default;

bool LogicDeviceChar::initialise()
{
    return LogicDeviceCommon::initialise(*this, &LogicDeviceChar::onUcharInputChanged);
}

bool LogicDeviceChar::isDataReady(int inputs)
{
    return LogicDeviceCommon::isDataReady(*this, inputs);
}

void LogicDeviceChar::onUcharInputChanged()
{
    LogicDeviceCommon::evaluate(*this, [this](bool result) {
        emit output(result);
        emit output(uchar(result ? 1 : 0));
        if (result)
            emit output();
    });
}

bool LogicDeviceChar::greaterFunction()
{
    return valueA > valueB;
}

bool LogicDeviceChar::lessFunction()
{
    return valueA < valueB;
}

bool LogicDeviceChar::equalFunction()
{
    return valueA == valueB;
}

bool LogicDeviceChar::greaterEqualFunction()
{
    return valueA >= valueB;
}

bool LogicDeviceChar::lessEqualFunction()
{
    return valueA <= valueB;
}
