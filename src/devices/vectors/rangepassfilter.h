#pragma once

#include "bases/functioncollectionbase.h"
#include "bases/vectorprocessmethodbase.h"
#include "model/vectortype.h"
#include "quarn_export.h"

#include <boost/function.hpp>

namespace RangePassFlt {

/// One named range condition: fills the output with the passing data, or
/// leaves it empty to reject the input.
struct PassFunction
{
    QString name;
    boost::function<void(const DoubleVec&, DoubleVec&)> function;

    PassFunction() = default;
    PassFunction(const QString& functionName, boost::function<void(const DoubleVec&, DoubleVec&)> fn)
        : name(functionName), function(std::move(fn))
    {
    }
};

} // namespace RangePassFlt

/// Passes or rejects values and vectors by one of six range conditions on
/// the bounds A and B, a vector as a whole or element by element, optionally
/// clamping passing values to the bound they crossed.
class QUARN_EXPORT RangePassFilter : public VectorProcessMethodBase,
                                     public FunctionCollectionBase<RangePassFlt::PassFunction>
{
    Q_OBJECT
    Q_DISABLE_COPY(RangePassFilter)
public:
    RangePassFilter();
    ~RangePassFilter() override;

    /// Selects the condition by its name, ignoring letter case as the
    /// option check does.
    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryFilters); }

public slots:
    /// A single value passes or fails as a whole in both modes.
    void input(double value);
    /// Tests only while the device is initialised.
    void input(DoubleVec value);

signals:
    void output(double value);
    void output(DoubleVec value);
    void passed();
    void rejected();
    void isPassed(bool value);

private:
    using ElementTest = bool (*)(double x, double a, double b);
    using VectorTest = bool (*)(double minimum, double maximum, double a, double b);
    using Clamp = double (*)(double x, double a, double b);

    /// The whole-vector test for "by vector" mode and single values, the
    /// element test otherwise; `clamp` is null for conditions without one.
    void runTest(const DoubleVec& in, DoubleVec& out, ElementTest passes, VectorTest vectorPasses,
                 Clamp clamp) const;

    void inRangeFunc(const DoubleVec& in, DoubleVec& out);
    void greaterFunc(const DoubleVec& in, DoubleVec& out);
    void lessFunc(const DoubleVec& in, DoubleVec& out);
    void outRangeFunc(const DoubleVec& in, DoubleVec& out);
    void inRangeClosedFunc(const DoubleVec& in, DoubleVec& out);
    void outRangeClosedFunc(const DoubleVec& in, DoubleVec& out);

    double m_a = 0.0;
    double m_b = 1.0;
    bool m_clamp = false;
};
