/*
 * Compares two doubles and reports the outcome on three signals. Selection, readiness and strict
 * handling run through LogicDeviceCommon, which calls back into the lambda of
 * onDoubleInputChanged() to emit. Equality also depends on a tolerance read at initialisation.
 */
#include "devices/maths/logicdevicedouble.h"

#include "devices/maths/logicdevicecommon.h"

#include <cmath>

namespace {

const QString epsilonKey = QStringLiteral("Epsilon");

} // namespace

LogicDeviceDouble::LogicDeviceDouble()
{
    static const auto table = FunctionTable<LogicFunction>::forMembers<LogicDeviceDouble>(1, {
        {"A>B", &LogicDeviceDouble::greaterFunction, 2},
        {"A<B", &LogicDeviceDouble::lessFunction, 2},
        {"A==B", &LogicDeviceDouble::equalFunction, 2},
    });
    shareTable(table);
    LogicDeviceCommon::addFunctionParam(*this);
    addParam(epsilonKey, QStringLiteral("0.00001"), QStringList(), true);
}

LogicDeviceDouble::~LogicDeviceDouble() = default;

bool LogicDeviceDouble::initialise()
{
    // Read first: the computation at the end of the initialisation may
    // already compare for equality.
    m_epsilon = *getParam(epsilonKey);
    return LogicDeviceCommon::initialise(*this, &LogicDeviceDouble::onDoubleInputChanged);
}

bool LogicDeviceDouble::isDataReady(int inputs)
{
    return LogicDeviceCommon::isDataReady(*this, inputs);
}

void LogicDeviceDouble::onDoubleInputChanged()
{
    LogicDeviceCommon::evaluate(*this, [this](bool result) {
        emit output(result);
        emit output(uchar(result ? 1 : 0));
        if (result)
            emit output();
    });
}

bool LogicDeviceDouble::greaterFunction()
{
    // The tolerance plays no part here: with 0.00001, A = 1.000001 and B = 1 count both as greater
    // and as equal.
    return valueA > valueB;
}

bool LogicDeviceDouble::lessFunction()
{
    return valueB > valueA;
}

// With a tolerance of 0.00001, 1 and 1.000005 are equal while 1 and 1.1 are not. A tolerance of 0
// makes no pair equal, as the difference has to be strictly smaller.
bool LogicDeviceDouble::equalFunction()
{
    // Not a number on either side, or two equal infinities, compare false.
    return m_epsilon > std::fabs(valueA - valueB);
}
