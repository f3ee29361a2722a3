#include "devices/logicdevicedouble.h"

#include <cmath>

namespace {

const QString functionKey = QStringLiteral("Function");
const QString epsilonKey = QStringLiteral("Epsilon");

} // namespace

LogicDeviceDouble::LogicDeviceDouble()
{
    addFunction(1, LogicFunction(QStringLiteral("A>B"), [this] { return greaterFunction(); }, 2));
    addFunction(2, LogicFunction(QStringLiteral("A<B"), [this] { return lessFunction(); }, 2));
    addFunction(3, LogicFunction(QStringLiteral("A==B"), [this] { return equalFunction(); }, 2));

    const QStringList names = functionNames();
    addParam(functionKey, names.first(), names, true);
    addParam(epsilonKey, QStringLiteral("0.00001"), QStringList(), true);
}

LogicDeviceDouble::~LogicDeviceDouble() = default;

bool LogicDeviceDouble::initialise()
{
    strict = *getParam(strictParamName);
    const QString name = *getParam(functionKey);
    setDescription(name);
    const bool found = selectFunction(name);
    m_epsilon = *getParam(epsilonKey);

    // A name of no row fails here, also one that differs from a row only in
    // letter case and so passes the option check: such a device would never
    // emit.
    if (!found)
        return error(unknownFunctionText(name));
    if (!paramsOk())
        return false;
    onDoubleInputChanged();
    return true;
}

bool LogicDeviceDouble::isDataReady(int inputs)
{
    return aIsSet && (inputs != 2 || bIsSet);
}

void LogicDeviceDouble::onDoubleInputChanged()
{
    if (!isInitialised())
        return;
    const auto row = functions.find(currentFunctionId);
    if (row == functions.end() || !isDataReady(row->second->inputs))
        return;
    const bool result = row->second->function();
    emit output(result);
    emit output(uchar(result ? 1 : 0));
    if (result)
        emit output();
    if (strict)
        reset();
}

bool LogicDeviceDouble::greaterFunction()
{
    return valueA > valueB;
}

bool LogicDeviceDouble::lessFunction()
{
    return valueB > valueA;
}

bool LogicDeviceDouble::equalFunction()
{
    // Not a number on either side, or two equal infinities, compare false.
    return m_epsilon > std::fabs(valueA - valueB);
}
