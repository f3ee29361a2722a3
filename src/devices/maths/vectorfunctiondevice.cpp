/*
 * Applies one function, chosen by name, to vector A or to A and B. The constructor ties each name
 * to a member function, initialise() selects one, and onVectorInputChanged() fetches its result
 * through readyResult() and emits it. The functions read the operands from valueA and valueB and
 * return a vector; an empty one means that there is nothing to emit, and a scalar travels as a
 * vector of one element. Only the running extreme of the minimum and maximum carries over from one
 * input to the next.
 */
#include "devices/maths/vectorfunctiondevice.h"

#include "devices/maths/functiondevice.h"

#include <cmath>

namespace {

const QString functionParamName = QStringLiteral("Function");

constexpr double degToRad = 0.017453292519943295;
constexpr double radToDeg = 57.29577951308232;

// The result is as long as the operand, so an empty operand leads to no output.
template <typename Op>
DoubleVec eachElement(const DoubleVec& a, Op op)
{
    DoubleVec result;
    result.reserve(a.size());
    for (const double value : a)
        result.append(op(value));
    return result;
}

// Element-wise on two operands: operands of different lengths have no
// element-wise result.
template <typename Op>
DoubleVec eachPair(const DoubleVec& a, const DoubleVec& b, Op op)
{
    DoubleVec result;
    // The empty vector makes onVectorInputChanged() return before its strict reset, so both
    // operands stay set and a later input of matching length can still complete the pair.
    if (a.size() != b.size())
        return result;
    result.reserve(a.size());
    for (int i = 0; i < a.size(); ++i)
        result.append(op(a.at(i), b.at(i)));
    return result;
}

} // namespace

VectorFunctionDevice::VectorFunctionDevice()
{
    // Static, so the table is built once and serves every instance. The number closing each row is
    // how many operands the function reads: 1 for A alone, 2 for A and B. The first row also
    // supplies the default of the parameter below.
    static const auto table = FunctionTable<VectorFunction>::forMembers<VectorFunctionDevice>(1, {
        {"A+B", &VectorFunctionDevice::additionFunction, 2},
        {"A-B", &VectorFunctionDevice::subtractionFunction, 2},
        {"AxB", &VectorFunctionDevice::multiplicationFunction, 2},
        {"A/B", &VectorFunctionDevice::divisionFunction, 2},
        {"Sin(A)", &VectorFunctionDevice::sinFunction, 1},
        {"ASin(A)", &VectorFunctionDevice::asinFunction, 1},
        {"Cos(A)", &VectorFunctionDevice::cosFunction, 1},
        {"ACos(A)", &VectorFunctionDevice::acosFunction, 1},
        {"Atan2(A,B)", &VectorFunctionDevice::atan2Function, 2},
        {"abs(A)", &VectorFunctionDevice::absFunction, 1},
        {"norm180°(A)", &VectorFunctionDevice::norm180Function, 1},
        {"norm360°(A)", &VectorFunctionDevice::norm360Function, 1},
        {"Min(A)", &VectorFunctionDevice::minFunction, 1},
        {"Max(A)", &VectorFunctionDevice::maxFunction, 1},
        {"(A+B)/2", &VectorFunctionDevice::meanFunction, 2},
        {"A∪B", &VectorFunctionDevice::unionFunction, 2},
        {"Sum(A)", &VectorFunctionDevice::sumFunction, 1},
        {"Size(A)", &VectorFunctionDevice::nFunction, 1},
        {"Norm(A)", &VectorFunctionDevice::normFunction, 1},
        {"log(A)", &VectorFunctionDevice::logFunction, 1},
        {"ln(A)", &VectorFunctionDevice::lnFunction, 1},
        {"dx/di(A)", &VectorFunctionDevice::dxFunction, 1},
        {"convolution(A*B)", &VectorFunctionDevice::convolutionFunction, 2},
        {"AVG(A)", &VectorFunctionDevice::avgFunction, 1},
        {"1/A", &VectorFunctionDevice::oneOverFunction, 1},
        {"A^B", &VectorFunctionDevice::powerFunction, 2},
        {"angle(A) - angle(B)", &VectorFunctionDevice::subAngleFunction, 2},
    });
    shareTable(table);

    const QStringList names = functionNames();
    addParam(functionParamName, names.first(), names, true);
}

VectorFunctionDevice::~VectorFunctionDevice() = default;

bool VectorFunctionDevice::initialise()
{
    strict = *getParam(strictParamName);
    const QString name = *getParam(functionParamName);
    setDescription(name);
    // Has to come before the computation below, or an extreme gathered under an earlier choice,
    // say "Min(A)", would be folded into the first result of "Max(A)".
    m_extremeHasValue = false;
    const bool ok = initialiseFunction(*this, name);
    // Operands that are already set can give a result of the newly chosen function at once,
    // without waiting for another input.
    if (ok)
        onVectorInputChanged();
    return ok;
}

bool VectorFunctionDevice::isDataReady(int inputs)
{
    // A function of A alone does not wait for B.
    return inputs == 2 ? aIsSet && bIsSet : aIsSet;
}

void VectorFunctionDevice::reset()
{
    TwoVectorInputDeviceBase::reset();
    m_extremeHasValue = false;
}

void VectorFunctionDevice::onVectorInputChanged()
{
    const std::optional<DoubleVec> ready = readyResult(*this);
    if (!ready)
        return;

    // The result lives in a local object, so neither a value fed back during the emission nor the
    // reset below changes what is being sent.
    const DoubleVec& result = *ready;
    // An empty result is no result: the operands stay marked as set, so the
    // next input tries again.
    if (result.isEmpty())
        return;
    emit output(result);
    // The vector goes out first, then the number. This covers sums and averages, but also an
    // element-wise function applied to a vector of one element.
    if (result.size() == 1)
        emit output(result.first());
    // After the outputs, so that a value fed back during the emission still
    // finds the operands of this computation.
    if (strict)
        reset();
}

DoubleVec VectorFunctionDevice::additionFunction()
{
    return eachPair(valueA, valueB, [](double a, double b) { return a + b; });
}

DoubleVec VectorFunctionDevice::subtractionFunction()
{
    return eachPair(valueA, valueB, [](double a, double b) { return a - b; });
}

DoubleVec VectorFunctionDevice::multiplicationFunction()
{
    return eachPair(valueA, valueB, [](double a, double b) { return a * b; });
}

DoubleVec VectorFunctionDevice::divisionFunction()
{
    // Division is in floating point: a zero in B gives an infinity or NaN at that position, and
    // the other elements are unaffected.
    return eachPair(valueA, valueB, [](double a, double b) { return a / b; });
}

DoubleVec VectorFunctionDevice::sinFunction()
{
    // Angles are in degrees: an element of 30 gives 0.5, up to rounding.
    return eachElement(valueA, [](double a) { return std::sin(degToRad * a); });
}

DoubleVec VectorFunctionDevice::asinFunction()
{
    // The result is in degrees, from -90 to 90; an element outside -1 to 1 gives NaN.
    return eachElement(valueA, [](double a) { return std::asin(a) * radToDeg; });
}

DoubleVec VectorFunctionDevice::cosFunction()
{
    return eachElement(valueA, [](double a) { return std::cos(degToRad * a); });
}

DoubleVec VectorFunctionDevice::acosFunction()
{
    // The result is in degrees, from 0 to 180; an element outside -1 to 1 gives NaN.
    return eachElement(valueA, [](double a) { return std::acos(a) * radToDeg; });
}

DoubleVec VectorFunctionDevice::atan2Function()
{
    // A is the ordinate and B the abscissa, so the signs of both choose the quadrant: A = 1 and B
    // = -1 give 135 degrees.
    return eachPair(valueA, valueB, [](double a, double b) { return std::atan2(a, b) * radToDeg; });
}

DoubleVec VectorFunctionDevice::absFunction()
{
    return eachElement(valueA, [](double a) { return std::fabs(a); });
}

DoubleVec VectorFunctionDevice::norm180Function()
{
    return eachElement(valueA, FunctionDevice::normalise180);
}

DoubleVec VectorFunctionDevice::norm360Function()
{
    return eachElement(valueA, FunctionDevice::normalise360);
}

template <typename Replace>
DoubleVec VectorFunctionDevice::runningExtreme(Replace replace)
{
    // A vector of another length starts a new extreme: positions of
    // different vectors have nothing to compare.
    if (!m_extremeHasValue || valueA.size() != m_extreme.size()) {
        m_extreme = valueA;
    } else {
        for (int i = 0; i < valueA.size(); ++i) {
            // Each position is compared on its own: a stored {3, 5} and a new A of {4, 2} become
            // {3, 2} for the minimum and {4, 5} for the maximum.
            if (replace(m_extreme.at(i), valueA.at(i)))
                m_extreme[i] = valueA.at(i);
        }
    }
    m_extremeHasValue = true;
    return m_extreme;
}

DoubleVec VectorFunctionDevice::minFunction()
{
    return runningExtreme([](double stored, double a) { return stored > a; });
}

DoubleVec VectorFunctionDevice::maxFunction()
{
    return runningExtreme([](double stored, double a) { return !(stored > a); });
}

DoubleVec VectorFunctionDevice::meanFunction()
{
    return eachPair(valueA, valueB, [](double a, double b) { return (a + b) * 0.5; });
}

DoubleVec VectorFunctionDevice::unionFunction()
{
    // Concatenates instead of forming a set: {1, 2} and {2, 3} give {1, 2, 2, 3}. The lengths may
    // differ, and one empty operand leaves the other unchanged.
    DoubleVec result = valueA;
    result += valueB;
    return result;
}

DoubleVec VectorFunctionDevice::sumFunction()
{
    // An empty A sums to 0.0, which is still a result of one element, unlike the average of an
    // empty A.
    double sum = 0.0;
    for (const double value : valueA)
        sum += value;
    return DoubleVec{sum};
}

DoubleVec VectorFunctionDevice::nFunction()
{
    return DoubleVec{static_cast<double>(valueA.size())};
}

DoubleVec VectorFunctionDevice::normFunction()
{
    if (valueA.isEmpty())
        return DoubleVec();
    double largest = valueA.first();
    double smallest = valueA.first();
    for (const double value : valueA) {
        if (value > largest)
            largest = value;
        if (value < smallest)
            smallest = value;
    }
    // The largest magnitude sits at one of the two extremes, so comparing these is enough.
    // Dividing by the magnitude keeps the signs: {-4, 2} becomes {-1, 0.5}.
    const double divisor = std::fabs(smallest) > std::fabs(largest) ? std::fabs(smallest) : std::fabs(largest);
    return eachElement(valueA, [divisor](double a) { return a / divisor; });
}

DoubleVec VectorFunctionDevice::logFunction()
{
    // Zero gives minus infinity and a negative element NaN; the length of the vector stays the
    // same.
    return eachElement(valueA, [](double a) { return std::log10(a); });
}

DoubleVec VectorFunctionDevice::lnFunction()
{
    return eachElement(valueA, [](double a) { return std::log(a); });
}

DoubleVec VectorFunctionDevice::dxFunction()
{
    DoubleVec result;
    result.reserve(valueA.size());
    // The first element has no predecessor and gets 0, which keeps the result as long as A: {1, 4,
    // 9} gives {0, 3, 5}.
    for (int i = 0; i < valueA.size(); ++i)
        result.append(i == 0 ? 0.0 : valueA.at(i) - valueA.at(i - 1));
    return result;
}

DoubleVec VectorFunctionDevice::convolutionFunction()
{
    // Ordering the operands by length makes the result independent of which input carries the
    // longer one.
    const bool aIsShorter = valueA.size() <= valueB.size();
    const DoubleVec& shorter = aIsShorter ? valueA : valueB;
    const DoubleVec& longer = aIsShorter ? valueB : valueA;
    // An empty operand has nothing to slide: no products, no result.
    if (shorter.isEmpty())
        return DoubleVec();

    // Every position where the shorter operand fits wholly inside the
    // longer one, both ends included.
    const int count = longer.size() - shorter.size() + 1;
    DoubleVec result;
    result.reserve(count);
    // The shorter operand slides along without being reversed: {1, 2} over {1, 2, 3} gives 1*1 +
    // 2*2 = 5 and 1*2 + 2*3 = 8. Equal lengths leave a single position and so a single element.
    for (int i = 0; i < count; ++i) {
        long double sum = 0;
        for (int k = 0; k < shorter.size(); ++k) {
            const double product = shorter.at(k) * longer.at(i + k);
            sum += product;
        }
        result.append(static_cast<double>(sum));
    }
    return result;
}

DoubleVec VectorFunctionDevice::avgFunction()
{
    // The mean of nothing is undefined: no result rather than a made-up value.
    if (valueA.isEmpty())
        return DoubleVec();
    // Summed in long double and rounded to double only at the end, which loses less precision
    // where long double is the wider type.
    long double sum = 0;
    for (const double value : valueA)
        sum += value;
    return DoubleVec{static_cast<double>(sum / valueA.size())};
}

DoubleVec VectorFunctionDevice::oneOverFunction()
{
    return eachElement(valueA, [](double a) { return 1.0 / a; });
}

DoubleVec VectorFunctionDevice::powerFunction()
{
    // A negative base with a fractional exponent gives NaN.
    return eachPair(valueA, valueB, [](double a, double b) { return std::pow(a, b); });
}

DoubleVec VectorFunctionDevice::subAngleFunction()
{
    return eachPair(valueA, valueB, [](double a, double b) {
        // Going through sine and cosine removes whole turns, so the difference lands between -180
        // and 180 degrees: 350 minus 10 is 340, which comes out as -20.
        const double r = (a - b) * degToRad;
        return std::atan2(std::sin(r), std::cos(r)) * radToDeg;
    });
}
