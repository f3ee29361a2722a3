/*
 * Filters numbers and vectors by a condition on two bounds. initialise() reads the bounds and
 * resolves the condition's name to its row in the function table; input() calls that row, which
 * hands an element test, a whole-vector test and possibly a clamp to runTest(). An empty result
 * means rejection, and input() turns it into signals. A single number travels the same path as a
 * vector of one element.
 */
#include "devices/vectors/rangepassfilter.h"

#include <cmath>

namespace {

const QString aKey = QStringLiteral("A");
const QString bKey = QStringLiteral("B");
const QString rangeKey = QStringLiteral("Range");
const QString clampKey = QStringLiteral("Clamp");

// Leaves x at or below A alone, because a vector that passes as a whole may hold such elements:
// with A = 2, 5 becomes 2 and 1 stays 1.
double lowerToA(double x, double a, double)
{
    return x > a ? a : x;
}

double raiseToA(double x, double a, double)
{
    return x < a ? a : x;
}

// With A = 0 and B = 1, -3 becomes 0, 4 becomes 1 and 0.5 stays as it is.
double intoAToB(double x, double a, double b)
{
    if (x < a)
        return a;
    return x > b ? b : x;
}

} // namespace

RangePassFilter::RangePassFilter()
{
    // Numbered from 0; the first row is the default.
    static const auto table = FunctionTable<RangePassFlt::PassFunction>::forMembers<RangePassFilter>(0, {
        {"in range(A..B)", &RangePassFilter::inRangeFunc},
        {"> A", &RangePassFilter::greaterFunc},
        {"< A", &RangePassFilter::lessFunc},
        {"out range(A..B)", &RangePassFilter::outRangeFunc},
        {"in range[A..B]", &RangePassFilter::inRangeClosedFunc},
        {"out range[A..B]", &RangePassFilter::outRangeClosedFunc},
    });
    shareTable(table);

    Param* param = addParam(aKey, QStringLiteral("0"), QStringList(), true);
    param->setDisplayName(tr("A"));
    param->setDescription(tr("Lower bound or threshold value for range checking"));
    param = addParam(bKey, QStringLiteral("1"), QStringList(), true);
    param->setDisplayName(tr("B"));
    param->setDescription(tr("Upper bound value for range checking"));
    const QStringList names = functionNames();
    param = addParam(rangeKey, names.first(), names, true);
    param->setDisplayName(tr("Range"));
    param->setDescription(tr("Range checking function: in range, out range, greater than A, or less than A"));
    param = addParam(clampKey, QStringLiteral("false"), QStringList(), true);
    param->setDisplayName(tr("Clamp"));
    param->setDescription(tr("Clamp values to range boundaries instead of filtering them out"));
}

RangePassFilter::~RangePassFilter() = default;

bool RangePassFilter::initialise()
{
    // The base goes first, so its failure leaves the bounds and the selected condition untouched.
    if (!VectorProcessMethodBase::initialise())
        return false;
    m_a = *getParam(aKey);
    m_b = *getParam(bKey);
    m_clamp = *getParam(clampKey);
    const QString name = *getParam(rangeKey);
    currentFunctionName = name;
    setDescription(QStringLiteral("Range(") + name + QLatin1Char(')'));
    if (!paramsOk())
        return false;

    // The option check accepts any letter case, so the look-up does too;
    // an exact look-up would fall back to the first row unnoticed. The ids
    // count from 0, as the positions of the names do.
    currentFunctionId = noFunction;
    const QStringList names = functionNames();
    for (int i = 0; i < names.size(); ++i) {
        if (names.at(i).compare(name, Qt::CaseInsensitive) == 0) {
            currentFunctionId = i;
            break;
        }
    }
    if (currentFunctionId == noFunction)
        return error(unknownFunctionText(name));
    return true;
}

void RangePassFilter::input(double value)
{
    input(DoubleVec{value});
}

void RangePassFilter::input(DoubleVec value)
{
    if (!isInitialised())
        return;
    if (!hasFunction(currentFunctionId))
        return;
    DoubleVec result;
    callFunction(currentFunctionId, value, result);
    // The result starts empty and is filled only on a pass, so this covers a failed condition and
    // an empty input vector alike.
    if (result.isEmpty()) {
        emit rejected();
        emit isPassed(false);
        return;
    }
    emit passed();
    emit isPassed(true);
    // The size of the result decides, not the slot used: a vector of one element also leaves as a
    // plain number.
    if (result.size() == 1)
        emit output(result.first());
    else
        emit output(result);
}

void RangePassFilter::runTest(const DoubleVec& in, DoubleVec& out, ElementTest passes, VectorTest vectorPasses,
                              Clamp clamp) const
{
    // Nothing has no minimum or maximum, and no element of it passes.
    if (in.isEmpty())
        return;
    const Clamp applied = m_clamp ? clamp : nullptr;

    if (processEntireVectors || in.size() == 1) {
        // The two extremes are enough to judge a whole vector: all elements lie inside the bounds
        // when both extremes do, and some element lies outside when either extreme does.
        double minimum = in.first();
        double maximum = in.first();
        for (const double x : in) {
            // A not-a-number element makes both extremes not a number, so
            // that a vector holding one never passes as a whole.
            if (std::isnan(x)) {
                minimum = maximum = x;
                break;
            }
            if (x < minimum)
                minimum = x;
            if (x > maximum)
                maximum = x;
        }
        if (!vectorPasses(minimum, maximum, m_a, m_b))
            return;
        // Elements that would fail alone go out too: for "> A" with A = 2, {1, 5} comes out as {1,
        // 5}, or as {1, 2} when clamped.
        out = in;
        if (applied) {
            for (double& x : out)
                x = applied(x, m_a, m_b);
        }
        return;
    }

    // Rejected elements remain 0 so that the others keep their positions: with the open range 0 to
    // 10, {5, 20, 7} gives {5, 0, 7}.
    out = DoubleVec(in.size(), 0.0);
    bool anyPassed = false;
    for (int i = 0; i < in.size(); ++i) {
        const double x = in.at(i);
        if (!passes(x, m_a, m_b))
            continue;
        // A flag is needed because a passing element may itself be 0, so the output alone cannot
        // tell a pass from a rejection.
        anyPassed = true;
        out[i] = applied ? applied(x, m_a, m_b) : x;
    }
    // A vector of rejected elements is a rejection, not a vector of zeros.
    if (!anyPassed)
        out.clear();
}

// Needs no clamp, since whatever passes already lies between the bounds.
void RangePassFilter::inRangeFunc(const DoubleVec& in, DoubleVec& out)
{
    runTest(
        in, out, [](double x, double a, double b) { return a < x && x < b; },
        [](double minimum, double maximum, double a, double b) { return a < minimum && maximum < b; }, nullptr);
}

// The maximum decides for a whole vector, so one element above A is enough; B plays no part.
void RangePassFilter::greaterFunc(const DoubleVec& in, DoubleVec& out)
{
    runTest(
        in, out, [](double x, double a, double) { return x > a; },
        [](double, double maximum, double a, double) { return maximum > a; }, lowerToA);
}

void RangePassFilter::lessFunc(const DoubleVec& in, DoubleVec& out)
{
    runTest(
        in, out, [](double x, double a, double) { return x < a; },
        [](double minimum, double, double a, double) { return minimum < a; }, raiseToA);
}

// One element beyond either bound lets a whole vector pass: with A = 0 and B = 1, {0.5, 3} passes
// and clamps to {0.5, 1}.
void RangePassFilter::outRangeFunc(const DoubleVec& in, DoubleVec& out)
{
    runTest(
        in, out, [](double x, double a, double b) { return x < a || x > b; },
        [](double minimum, double maximum, double a, double b) { return minimum < a || maximum > b; }, intoAToB);
}

void RangePassFilter::inRangeClosedFunc(const DoubleVec& in, DoubleVec& out)
{
    runTest(
        in, out, [](double x, double a, double b) { return a <= x && x <= b; },
        [](double minimum, double maximum, double a, double b) { return a <= minimum && maximum <= b; }, nullptr);
}

// An element equal to A or B passes here and in inRangeClosedFunc() alike, so the two are not
// opposites.
void RangePassFilter::outRangeClosedFunc(const DoubleVec& in, DoubleVec& out)
{
    runTest(
        in, out, [](double x, double a, double b) { return x <= a || x >= b; },
        [](double minimum, double maximum, double a, double b) { return minimum <= a || maximum >= b; },
        intoAToB);
}
