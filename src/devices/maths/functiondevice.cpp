/*
 * Computes a chosen function of A and B and emits the result as a double. The constructor binds
 * names to member functions in a table, initialise() selects a row by name, and
 * onDoubleInputChanged() runs it through readyResult() once isDataReady() agrees. Most rows depend
 * on the current operands alone, but the minimum and maximum share a running extreme that
 * initialise() and reset() clear. The static helpers hold the angle and integer arithmetic apart
 * from the device's state, so other devices can use them too.
 */
#include "devices/maths/functiondevice.h"

#include <QDebug>

#include <cmath>
#include <limits>

namespace {

const QString functionKey = QStringLiteral("Function");

constexpr double degreesToRadians = 0.017453292519943295;
constexpr double radiansToDegrees = 57.29577951308232;

} // namespace

FunctionDevice::FunctionDevice()
{
    // In id order from 1. The names are what users pick and what
    // configurations store: "AxB" with the letter x, the angle rows with the
    // degree sign.
    static const auto table = FunctionTable<Function>::forMembers<FunctionDevice>(1, {
        {"A+B", &FunctionDevice::additionFunction, 2},
        {"A-B", &FunctionDevice::subtractionFunction, 2},
        {"AxB", &FunctionDevice::multiplicationFunction, 2},
        {"A/B", &FunctionDevice::divisionFunction, 2},
        {"A%B", &FunctionDevice::remainderFunction, 2},
        {"A*Sin(B)", &FunctionDevice::sinFunction, 2},
        {"A*ASin(B)", &FunctionDevice::asinFunction, 2},
        {"A*Cos(B)", &FunctionDevice::cosFunction, 2},
        {"A*ACos(B)", &FunctionDevice::acosFunction, 2},
        {"Atan2(A,B)", &FunctionDevice::atan2Function, 2},
        {"abs(A)", &FunctionDevice::absFunction, 1},
        {"A^B", &FunctionDevice::powerFunction, 2},
        {"norm180°(A)", &FunctionDevice::norm180Function, 1},
        {"norm360°(A)", &FunctionDevice::norm360Function, 1},
        {"Min(A)", &FunctionDevice::minFunction, 1},
        {"Max(A)", &FunctionDevice::maxFunction, 1},
        {"(A+B)/2", &FunctionDevice::meanFunction, 2},
        {"SQRT(A^2+B^2)", &FunctionDevice::squareMeanFunction, 2},
        {"(-A)", &FunctionDevice::minusAFunction, 1},
        {"log(A)", &FunctionDevice::logFunction, 1},
        {"ln(A)", &FunctionDevice::lnFunction, 1},
        {"1/A", &FunctionDevice::oneOverFunction, 1},
    });
    // The table has to be shared before functionNames() is asked for its rows, since names.first()
    // needs a list that is not empty.
    shareTable(table);

    const QStringList names = functionNames();
    Param* param = addParam(functionKey, names.first(), names, true);
    param->setDisplayName(tr("Function"));
    param->setDescription(tr("Mathematical function to apply to inputs A and B"));
}

FunctionDevice::~FunctionDevice() = default;

bool FunctionDevice::initialise()
{
    const QString name = *getParam(functionKey);
    strict = *getParam(strictParamName);
    setDescription(name);
    // The minimum and maximum use the same field, so a value left by one would distort the other
    // after a change of function. Cleared before the computation below, which may already store a
    // new extreme.
    m_hasExtreme = false;
    if (!initialiseFunction(*this, name))
        return false;
    // Operands already held are computed now, without waiting for another input.
    onDoubleInputChanged();
    return true;
}

bool FunctionDevice::isDataReady(int inputs)
{
    // A function of one input ignores B's flag, so A alone sets it off.
    return aIsSet && (inputs != 2 || bIsSet);
}

void FunctionDevice::reset()
{
    TwoDoubleInputDeviceBase::reset();
    // Strict mode comes through here after each result, so there the minimum or maximum starts
    // again from the next A.
    m_hasExtreme = false;
}

void FunctionDevice::onDoubleInputChanged()
{
    const std::optional<double> ready = readyResult(*this);
    if (!ready)
        return;
    const double result = *ready;
    // Reset before emitting, so that a receiver feeding an operand straight
    // back starts a fresh pair.
    if (strict)
        reset();
    emit output(result);
}

double FunctionDevice::normalise180(double degrees)
{
    // fmod is exact, so this equals repeated steps of 360 but also ends for
    // huge angles; an infinite angle gives not-a-number.
    if (degrees > 180) {
        // The remainder lies in 0..360 and its upper half moves down a turn: 450 gives 90, 550
        // leaves 190 and gives -170.
        const double rest = std::fmod(degrees, 360.0);
        return rest > 180 ? rest - 360 : rest;
    }
    if (degrees < -180) {
        // fmod keeps the sign of the angle, so -550 leaves -190 and gives 170.
        const double rest = std::fmod(degrees, 360.0);
        // Adding 0 turns the -0 of a whole number of turns into 0.
        return rest < -180 ? rest + 360 : rest + 0.0;
    }
    return degrees;
}

double FunctionDevice::normalise360(double degrees)
{
    if (degrees > 360) {
        const double rest = std::fmod(degrees, 360.0);
        // A whole number of turns lands on the upper bound, not on 0: 720 gives 360, while 730
        // gives 10.
        return rest == 0 ? 360.0 : rest;
    }
    if (degrees < 0) {
        const double rest = std::fmod(degrees, 360.0);
        // -90 gives 270. For -360 the remainder is -0, which is not below 0, and adding 0.0 clears
        // its sign.
        return rest < 0 ? rest + 360 : rest + 0.0;
    }
    return degrees;
}

qint32 FunctionDevice::truncateToInt32(double value)
{
    // Tested first because both range comparisons are false for not-a-number, which would then
    // reach the cast, where the behaviour is undefined.
    if (std::isnan(value))
        return 0;
    if (value >= double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    if (value <= double(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    return static_cast<qint32>(value);
}

bool FunctionDevice::integerRemainder(double dividend, double divisor, double* result)
{
    // The test for zero applies to the truncated divisor, so 0.9 is refused as well. With 7.9 and
    // 2.9 the remainder is that of 7 by 2, which is 1; -7 by 3 gives -1.
    const qint32 b = truncateToInt32(divisor);
    if (b == 0)
        return false;
    // The smallest integer divided by -1 overflows and traps; every
    // remainder by -1 is 0.
    *result = b == -1 ? 0.0 : double(truncateToInt32(dividend) % b);
    return true;
}

double FunctionDevice::scaledSin(double factor, double degrees)
{
    // std::sin takes radians, hence the conversion: factor 2 and 30 degrees give about 1.
    return std::sin(degrees * degreesToRadians) * factor;
}

double FunctionDevice::scaledAsin(double factor, double value)
{
    // The angle is scaled after its conversion to degrees: factor 2 and value 0.5 give about 60. A
    // value outside -1..1 gives not-a-number.
    return std::asin(value) * radiansToDegrees * factor;
}

double FunctionDevice::scaledCos(double factor, double degrees)
{
    return std::cos(degrees * degreesToRadians) * factor;
}

double FunctionDevice::scaledAcos(double factor, double value)
{
    return std::acos(value) * radiansToDegrees * factor;
}

double FunctionDevice::additionFunction()
{
    return valueA + valueB;
}

double FunctionDevice::subtractionFunction()
{
    return valueA - valueB;
}

double FunctionDevice::multiplicationFunction()
{
    return valueA * valueB;
}

double FunctionDevice::divisionFunction()
{
    // Floating-point division needs no test for zero: 1/0 gives infinity and 0/0 not-a-number,
    // unlike the integer remainder below.
    return valueA / valueB;
}

double FunctionDevice::remainderFunction()
{
    // Stays 0 when the divisor truncates to 0, and that 0 is emitted like an ordinary result.
    double result = 0.0;
    if (!integerRemainder(valueA, valueB, &result))
        qDebug("FunctionDevice error: devision by 0");
    return result;
}

double FunctionDevice::sinFunction()
{
    return scaledSin(valueA, valueB);
}

double FunctionDevice::asinFunction()
{
    return scaledAsin(valueA, valueB);
}

double FunctionDevice::cosFunction()
{
    return scaledCos(valueA, valueB);
}

double FunctionDevice::acosFunction()
{
    return scaledAcos(valueA, valueB);
}

double FunctionDevice::atan2Function()
{
    // A is the ordinate and B the abscissa, so A = 1 with B = 0 gives 90 degrees.
    return std::atan2(valueA, valueB) * radiansToDegrees;
}

double FunctionDevice::absFunction()
{
    return std::fabs(valueA);
}

double FunctionDevice::powerFunction()
{
    return std::pow(valueA, valueB);
}

double FunctionDevice::norm180Function()
{
    return normalise180(valueA);
}

double FunctionDevice::norm360Function()
{
    return normalise360(valueA);
}

double FunctionDevice::minFunction()
{
    // The first A after a clearing is taken as it is; later ones replace the extreme when they are
    // smaller, so 5, 7, 3 gives 5, 5, 3.
    if (m_hasExtreme && !(m_extreme > valueA))
        return m_extreme;
    m_extreme = valueA;
    m_hasExtreme = true;
    return valueA;
}

double FunctionDevice::maxFunction()
{
    // The mirror of minFunction(): 5, 3, 7 gives 5, 5, 7.
    if (m_hasExtreme && m_extreme > valueA)
        return m_extreme;
    m_extreme = valueA;
    m_hasExtreme = true;
    return valueA;
}

double FunctionDevice::meanFunction()
{
    return (valueA + valueB) * 0.5;
}

double FunctionDevice::squareMeanFunction()
{
    // The sum of squares is not halved, so 3 and 4 give 5.
    return std::sqrt(valueA * valueA + valueB * valueB);
}

double FunctionDevice::minusAFunction()
{
    return -valueA;
}

double FunctionDevice::logFunction()
{
    // Base 10, so 1000 gives 3; zero gives minus infinity and a negative A not-a-number.
    return std::log10(valueA);
}

double FunctionDevice::lnFunction()
{
    return std::log(valueA);
}

double FunctionDevice::oneOverFunction()
{
    return 1.0 / valueA;
}
