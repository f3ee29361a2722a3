/*
 * Computes a function of one incoming number A and a second operand B fixed by a parameter.
 * initialise() reads B, selects the table row by name and computes at once; after that
 * onDoubleInputChanged() emits a result for new input. The integer remainder, the scaled
 * trigonometry and the angle ranges come from FunctionDevice's static helpers, so both devices
 * agree on their edge cases.
 */
#include "devices/maths/simplefunctiondevice.h"

#include "devices/maths/functiondevice.h"

#include <QDebug>

#include <cmath>

namespace {

const QString functionKey = QStringLiteral("Function");
const QString operandKey = QStringLiteral("B");

} // namespace

SimpleFunctionDevice::SimpleFunctionDevice()
{
    // In id order from 1; every row reads the one input.
    static const auto table = FunctionTable<Function>::forMembers<SimpleFunctionDevice>(1, {
        {"A+B", &SimpleFunctionDevice::additionFunction, 1},
        {"B-A", &SimpleFunctionDevice::subtractionFunction, 1},
        {"AxB", &SimpleFunctionDevice::multiplicationFunction, 1},
        {"A/B", &SimpleFunctionDevice::divisionFunction, 1},
        {"B/A", &SimpleFunctionDevice::divisionRevFunction, 1},
        {"A%B", &SimpleFunctionDevice::remainderFunction, 1},
        {"B*Sin(A)", &SimpleFunctionDevice::sinFunction, 1},
        {"B*ASin(A)", &SimpleFunctionDevice::asinFunction, 1},
        {"B*Cos(A)", &SimpleFunctionDevice::cosFunction, 1},
        {"B*ACos(A)", &SimpleFunctionDevice::acosFunction, 1},
        {"A^B", &SimpleFunctionDevice::powerFunction, 1},
        {"norm180°(A)", &SimpleFunctionDevice::norm180Function, 1},
        {"norm360°(A)", &SimpleFunctionDevice::norm360Function, 1},
    });
    // Comes before functionNames(), which supplies the options and the default from this table.
    shareTable(table);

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
    // Read before the computation at the end of this method, which already uses it; B then stays
    // fixed until the next initialisation.
    m_valueB = *getParam(operandKey);
    // The description shows the function with B's value in its place.
    QString shown = name;
    // Works on a copy, since the table lookup below needs the unchanged name. With B = 2,
    // "B*Sin(A)" shows as "2*Sin(A)"; %g keeps six significant digits, so the shown value may be
    // rounded.
    shown.replace(QLatin1Char('B'), QString::asprintf("%g", m_valueB));
    setDescription(shown);
    if (!initialiseFunction(*this, name))
        return false;
    onDoubleInputChanged();
    return true;
}

bool SimpleFunctionDevice::isDataReady(int inputs)
{
    // A counts as ready even before the first input, so the computation in initialise() takes
    // whatever valueA holds by then.
    Q_UNUSED(inputs)
    return true;
}

void SimpleFunctionDevice::onDoubleInputChanged()
{
    // No strict flag is consulted and nothing is reset, so A stays held after the result goes out.
    if (const std::optional<double> result = readyResult(*this))
        emit output(*result);
}

double SimpleFunctionDevice::additionFunction()
{
    return valueA + m_valueB;
}

double SimpleFunctionDevice::subtractionFunction()
{
    // The operands are reversed against FunctionDevice: A = 3 with B = 10 gives 7.
    return m_valueB - valueA;
}

double SimpleFunctionDevice::multiplicationFunction()
{
    return valueA * m_valueB;
}

double SimpleFunctionDevice::divisionFunction()
{
    return valueA / m_valueB;
}

double SimpleFunctionDevice::divisionRevFunction()
{
    return m_valueB / valueA;
}

double SimpleFunctionDevice::remainderFunction()
{
    // Remains 0, and is returned as the result, when B truncates to 0, as 0.5 does.
    double result = 0.0;
    if (!FunctionDevice::integerRemainder(valueA, m_valueB, &result))
        qDebug("SimpleFunctionDevice error: devision by 0");
    return result;
}

double SimpleFunctionDevice::sinFunction()
{
    // B is the factor and A the angle in degrees, the opposite of the roles in FunctionDevice's
    // own sine row.
    return FunctionDevice::scaledSin(m_valueB, valueA);
}

double SimpleFunctionDevice::asinFunction()
{
    return FunctionDevice::scaledAsin(m_valueB, valueA);
}

double SimpleFunctionDevice::cosFunction()
{
    return FunctionDevice::scaledCos(m_valueB, valueA);
}

double SimpleFunctionDevice::acosFunction()
{
    return FunctionDevice::scaledAcos(m_valueB, valueA);
}

double SimpleFunctionDevice::powerFunction()
{
    return std::pow(valueA, m_valueB);
}

double SimpleFunctionDevice::norm180Function()
{
    // B has no effect on this row or the next.
    return FunctionDevice::normalise180(valueA);
}

double SimpleFunctionDevice::norm360Function()
{
    return FunctionDevice::normalise360(valueA);
}
