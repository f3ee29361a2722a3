#include "devices/vectors/leastsquaremethod.h"

#include <QDebug>

namespace {

const QString degreeKey = QStringLiteral("Polynomial degree");

} // namespace

LeastSquareMethod::LeastSquareMethod()
{
    // Numbered from 0; every row reads both inputs.
    static const auto table = FunctionTable<VectorFunction>::forMembers<LeastSquareMethod>(0, {
        {"1", &LeastSquareMethod::funcX1, 2},
        {"2", &LeastSquareMethod::funcX2, 2},
        {"3", &LeastSquareMethod::funcX3, 2},
    });
    shareTable(table);
    addParam(degreeKey, QStringLiteral("1"), functionNames(), true);
}

LeastSquareMethod::~LeastSquareMethod() = default;

bool LeastSquareMethod::initialise()
{
    strict = *getParam(strictParamName);
    const QString degree = *getParam(degreeKey);
    setDescription(degree);
    if (!paramsOk())
        return false;
    if (!selectFunction(degree))
        return error(unknownFunctionText(degree));
    // Only the straight line is computed; a higher degree would log on every
    // input and never emit, so it is refused where the configuration shows it.
    if (currentFunctionId != 0)
        return error(tr("Polynomial degree %1 is not implemented, use 1").arg(degree));
    return true;
}

bool LeastSquareMethod::isDataReady(int inputsNeeded)
{
    return aIsSet && (inputsNeeded != 2 || bIsSet);
}

void LeastSquareMethod::onVectorInputChanged()
{
    const std::optional<DoubleVec> ready = readyResult(*this);
    if (!ready)
        return;
    const DoubleVec& result = *ready;
    if (result.isEmpty())
        return;
    emit output(result);
    if (strict)
        reset();
}

DoubleVec LeastSquareMethod::funcX1()
{
    const DoubleVec x = valueA;
    const DoubleVec y = valueB;
    if (x.size() != y.size()) {
        qDebug().nospace() << objectName() << ": A and B vectors should have the same lenght";
        return DoubleVec();
    }
    const int n = x.size();
    double sxx = 0;
    double sx = 0;
    double sxy = 0;
    double sy = 0;
    bool allEqual = true;
    for (int i = 0; i < n; ++i) {
        sxx += x.at(i) * x.at(i);
        sx += x.at(i);
        sxy += x.at(i) * y.at(i);
        sy += y.at(i);
        allEqual = allEqual && x.at(i) == x.first();
    }
    const double d = n * sxx - sx * sx;
    // Points on one vertical line (or none) have no slope: rounding may
    // leave d a little off 0, so equal abscissas are told apart directly.
    if (allEqual || !(d > 0)) {
        qDebug().nospace() << objectName() << ": no straight line fits " << n << " points whose x values do not spread";
        return DoubleVec();
    }
    const double j = 1.0 / d;
    const double k = n * j * sxy - sx * j * sy;
    const double b = j * sxx * sy - sx * j * sxy;
    return DoubleVec{k, b};
}

DoubleVec LeastSquareMethod::funcX2()
{
    qDebug("FIXM: x^2 is not implemented");
    return DoubleVec();
}

DoubleVec LeastSquareMethod::funcX3()
{
    qDebug("FIXM: x^3 is not implemented");
    return DoubleVec();
}
