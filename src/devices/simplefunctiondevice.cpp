/*
 * Computes one value from input A and parameter B with the function chosen by name. The
 * constructor registers each function under an id and offers the names as options of a parameter.
 * initialise() reads both parameters, selects the function and ends in onDoubleInputChanged(),
 * which looks up the selected id, calls the function and emits its result.
 */
#include "devices/simplefunctiondevice.h"

#include "devices/functiondevice.h"

#include <QDebug>

#include <cmath>

namespace {

const QString functionKey = QStringLiteral("Function");
const QString operandKey = QStringLiteral("B");

constexpr double degreesToRadians = 0.017453292519943295;
constexpr double radiansToDegrees = 57.29577951308232;

} // namespace

SimpleFunctionDevice::SimpleFunctionDevice()
{
    struct Row
    {
        const char* name;
        double (SimpleFunctionDevice::*member)();
    };
    // In id order from 1; every row reads the one input.
    static const Row rows[] = {
        {"A+B", &SimpleFunctionDevice::additionFunction},
        {"B-A", &SimpleFunctionDevice::subtractionFunction},
        {"AxB", &SimpleFunctionDevice::multiplicationFunction},
        {"A/B", &SimpleFunctionDevice::divisionFunction},
        {"B/A", &SimpleFunctionDevice::divisionRevFunction},
        {"A%B", &SimpleFunctionDevice::remainderFunction},
        {"B*Sin(A)", &SimpleFunctionDevice::sinFunction},
        {"B*ASin(A)", &SimpleFunctionDevice::asinFunction},
        {"B*Cos(A)", &SimpleFunctionDevice::cosFunction},
        {"B*ACos(A)", &SimpleFunctionDevice::acosFunction},
        {"A^B", &SimpleFunctionDevice::powerFunction},
        {"norm180°(A)", &SimpleFunctionDevice::norm180Function},
        {"norm360°(A)", &SimpleFunctionDevice::norm360Function},
    };
    int id = 1;
    // Ids follow the row order, so "A+B" gets 1 and "A^B" gets 11. fromUtf8() is needed because
    // two of the names contain a degree sign.
    for (const Row& row : rows) {
        const auto member = row.member;
        addFunction(id++, Function(QString::fromUtf8(row.name), [this, member] { return (this->*member)(); }, 1));
    }

    // The functions must be registered before this point: the list supplies both the options and
    // the default, and first() needs a list that is not empty.
    const QStringList names = functionNames();
    Param* param = addParam(functionKey, names.first(), names, true);
    param->setDisplayName(tr("Function"));
    param->setDescription(tr("Mathematical function to apply to input A"));

    param = addParam(operandKey, QStringLiteral("0"), QStringList(), true);
    param->setDisplayName(tr("B"));
    param->setDescription(tr("Second operand value for the function"));
}

SimpleFunctionDevice::~SimpleFunctionDevice() = default;

bool SimpleFunctionDevice::initialise()
{
    const QString name = *getParam(functionKey);
    m_valueB = *getParam(operandKey);
    // The description shows the function with B's value in its place.
    QString shown = name;
    // "B*Sin(A)" with B = 2 is shown as "2*Sin(A)". "%g" keeps six significant digits, so the text
    // can be less exact than the value used.
    shown.replace(QLatin1Char('B'), QString::asprintf("%g", m_valueB));
    setDescription(shown);
    const bool found = selectFunction(name);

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

bool SimpleFunctionDevice::isDataReady(int inputs)
{
    // The input count is ignored, so a calculation uses whatever valueA holds at that moment.
    Q_UNUSED(inputs)
    return true;
}

void SimpleFunctionDevice::onDoubleInputChanged()
{
    if (!isInitialised())
        return;
    // An id without a registered function emits nothing.
    const auto row = functions.find(currentFunctionId);
    if (row == functions.end() || !isDataReady(row->second->inputs))
        return;
    emit output(row->second->function());
}

double SimpleFunctionDevice::additionFunction()
{
    return valueA + m_valueB;
}

double SimpleFunctionDevice::subtractionFunction()
{
    // B is the minuend: A = 3 and B = 10 give 7.
    return m_valueB - valueA;
}

double SimpleFunctionDevice::multiplicationFunction()
{
    return valueA * m_valueB;
}

double SimpleFunctionDevice::divisionFunction()
{
    // The divisor is not tested: in IEEE arithmetic B = 0 gives an infinity, or NaN if A is 0 too.
    return valueA / m_valueB;
}

double SimpleFunctionDevice::divisionRevFunction()
{
    return m_valueB / valueA;
}

double SimpleFunctionDevice::remainderFunction()
{
    double result = 0.0;
    // A false return is only logged; result is still returned and emitted, and is 0.0 unless the
    // call has changed it.
    if (!FunctionDevice::integerRemainder(valueA, m_valueB, &result))
        qDebug("SimpleFunctionDevice error: devision by 0");
    return result;
}

double SimpleFunctionDevice::sinFunction()
{
    // A is in degrees: A = 30 and B = 2 give about 1.
    return std::sin(valueA * degreesToRadians) * m_valueB;
}

double SimpleFunctionDevice::asinFunction()
{
    // The angle is turned into degrees before B scales it: A = 0.5 and B = 2 give about 60. An A
    // outside -1 to 1 gives NaN.
    return std::asin(valueA) * radiansToDegrees * m_valueB;
}

double SimpleFunctionDevice::cosFunction()
{
    return std::cos(valueA * degreesToRadians) * m_valueB;
}

double SimpleFunctionDevice::acosFunction()
{
    return std::acos(valueA) * radiansToDegrees * m_valueB;
}

double SimpleFunctionDevice::powerFunction()
{
    // A negative A with a fractional B gives NaN.
    return std::pow(valueA, m_valueB);
}

double SimpleFunctionDevice::norm180Function()
{
    return FunctionDevice::normalise180(valueA);
}

double SimpleFunctionDevice::norm360Function()
{
    return FunctionDevice::normalise360(valueA);
}
