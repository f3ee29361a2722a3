/*
 * Computes one of five logic functions of the inputs A and B, chosen by a parameter, and emits the
 * result. The constructor fills a table of numbered rows, and initialise selects the current row
 * by its name. An input change then runs onBoolInputChanged, which looks the row up, waits until
 * the inputs it needs are set, and emits.
 */
#include "devices/booleanfunctiondevice.h"

namespace {

const QString functionKey = QStringLiteral("Function");

} // namespace

BooleanFunctionDevice::BooleanFunctionDevice()
{
    addFunction(1, LogicFunction(QStringLiteral("A = B"), [this] { return equalFunction(); }, 2));
    addFunction(2, LogicFunction(QStringLiteral("A AND B"), [this] { return andFunction(); }, 2));
    addFunction(3, LogicFunction(QStringLiteral("A OR B"), [this] { return orFunction(); }, 2));
    addFunction(4, LogicFunction(QStringLiteral("A XOR B"), [this] { return xorFunction(); }, 2));
    addFunction(5, LogicFunction(QStringLiteral("NOT A"), [this] { return notFunction(); }, 1));

    // The options come from the table, so the rows must be added before this; the first name
    // becomes the default.
    const QStringList names = functionNames();
    addParam(functionKey, names.first(), names, true);
}

BooleanFunctionDevice::~BooleanFunctionDevice() = default;

bool BooleanFunctionDevice::initialise()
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
    onBoolInputChanged();
    return true;
}

bool BooleanFunctionDevice::isDataReady(int inputs)
{
    // A is needed by each row, B only by those with two inputs: NOT A runs as soon as A is set, A
    // XOR B waits for both.
    return aIsSet && (inputs != 2 || bIsSet);
}

void BooleanFunctionDevice::onBoolInputChanged()
{
    if (!isInitialised())
        return;
    const auto row = functions.find(currentFunctionId);
    if (row == functions.end() || !isDataReady(row->second->inputs))
        return;
    const bool result = row->second->function();
    emit output(result);
    // The signal without an argument is for true results only: A true and B false emit both
    // signals under XOR, but just output(false) under AND.
    if (result)
        emit output();
    if (strict)
        reset();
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
