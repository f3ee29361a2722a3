/*
 * Compares two input values by a selectable relation and reports the result as a bool, as a byte
 * of 0 or 1, and, when true, as a signal without a value. The constructor registers the relations
 * under numeric ids, initialise() selects one by name, and onUcharInputChanged() finds it through
 * currentFunctionId and runs it.
 */
#include "devices/logicdevicechar.h"

namespace {

const QString functionKey = QStringLiteral("Function");

} // namespace

LogicDeviceChar::LogicDeviceChar()
{
    addFunction(1, LogicFunction(QStringLiteral("A>B"), [this] { return greaterFunction(); }, 2));
    addFunction(2, LogicFunction(QStringLiteral("A<B"), [this] { return lessFunction(); }, 2));
    addFunction(3, LogicFunction(QStringLiteral("A==B"), [this] { return equalFunction(); }, 2));
    addFunction(4, LogicFunction(QStringLiteral("A>=B"), [this] { return greaterEqualFunction(); }, 2));
    addFunction(5, LogicFunction(QStringLiteral("A<=B"), [this] { return lessEqualFunction(); }, 2));

    // The registered names become the parameter's options and the first its default, so the
    // functions must be added before this.
    const QStringList names = functionNames();
    addParam(functionKey, names.first(), names, true);
}

LogicDeviceChar::~LogicDeviceChar() = default;

bool LogicDeviceChar::initialise()
{
    strict = *getParam(strictParamName);
    const QString name = *getParam(functionKey);
    setDescription(name);
    const bool found = selectFunction(name);

    // A name of no row fails here, also one that differs from a row only in
    // letter case and so passes the option check: such a device would never
    // emit.
    if (!found)
        return error(unknownFunctionText(name));
    if (!paramsOk())
        return false;
    onUcharInputChanged();
    return true;
}

bool LogicDeviceChar::isDataReady(int inputs)
{
    // A is needed in any case, B only for a function of two inputs.
    return aIsSet && (inputs != 2 || bIsSet);
}

void LogicDeviceChar::onUcharInputChanged()
{
    if (!isInitialised())
        return;
    const auto row = functions.find(currentFunctionId);
    // A missing input means no output at all, not a false result.
    if (row == functions.end() || !isDataReady(row->second->inputs))
        return;
    const bool result = row->second->function();
    emit output(result);
    emit output(uchar(result ? 1 : 0));
    if (result)
        emit output();
    // Strict mode resets only after the outputs above have gone out.
    if (strict)
        reset();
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

// Equal values count here: 5 and 5 give true, but false in greaterFunction().
bool LogicDeviceChar::greaterEqualFunction()
{
    return valueA >= valueB;
}

bool LogicDeviceChar::lessEqualFunction()
{
    return valueA <= valueB;
}
