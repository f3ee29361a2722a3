/*
 * Compares two unsigned bytes and reports the outcome on three signals. The constructor fills the
 * comparison table, and LogicDeviceCommon does the rest of the work on this device's operands: it
 * selects the row, checks readiness and evaluates. The device supplies the emitting step as a
 * lambda, which runs before a strict reset.
 */
#include "devices/maths/logicdevicechar.h"

#include "devices/maths/logicdevicecommon.h"

LogicDeviceChar::LogicDeviceChar()
{
    static const auto table = FunctionTable<LogicFunction>::forMembers<LogicDeviceChar>(1, {
        {"A>B", &LogicDeviceChar::greaterFunction, 2},
        {"A<B", &LogicDeviceChar::lessFunction, 2},
        {"A==B", &LogicDeviceChar::equalFunction, 2},
        {"A>=B", &LogicDeviceChar::greaterEqualFunction, 2},
        {"A<=B", &LogicDeviceChar::lessEqualFunction, 2},
    });
    // Shared first, because addFunctionParam() takes the option names and the default from this
    // table.
    shareTable(table);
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
        // The bare signal comes last, after both valued outputs have told their receivers the
        // outcome.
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
