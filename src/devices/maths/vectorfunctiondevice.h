#pragma once

#include "bases/functiondevicebase.h"
#include "bases/functionrecords.h"
#include "quarn_export.h"
#include "bases/twovectorinputdevicebase.h"

/// Applies one named function of its table to the vectors A and B and emits
/// the resulting vector, and its only element when it has exactly one.
class QUARN_EXPORT VectorFunctionDevice : public TwoVectorInputDeviceBase, public FunctionDeviceBase<VectorFunction>
{
    Q_OBJECT
    Q_DISABLE_COPY(VectorFunctionDevice)
public:
    VectorFunctionDevice();
    ~VectorFunctionDevice() override;

    bool initialise() override;
    bool isDataReady(int inputs) override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryArray); }

public slots:
    /// Also restarts the running extreme of "Min(A)" and "Max(A)".
    void reset() override;

signals:
    void output(DoubleVec value);
    void output(double value);

protected:
    void onVectorInputChanged() override;

private:
    DoubleVec additionFunction();
    DoubleVec subtractionFunction();
    DoubleVec multiplicationFunction();
    DoubleVec divisionFunction();
    DoubleVec sinFunction();
    DoubleVec asinFunction();
    DoubleVec cosFunction();
    DoubleVec acosFunction();
    DoubleVec atan2Function();
    DoubleVec absFunction();
    DoubleVec norm180Function();
    DoubleVec norm360Function();
    DoubleVec minFunction();
    DoubleVec maxFunction();
    DoubleVec meanFunction();
    DoubleVec unionFunction();
    DoubleVec sumFunction();
    DoubleVec nFunction();
    DoubleVec normFunction();
    DoubleVec logFunction();
    DoubleVec lnFunction();
    DoubleVec dxFunction();
    DoubleVec convolutionFunction();
    DoubleVec avgFunction();
    DoubleVec oneOverFunction();
    DoubleVec powerFunction();
    DoubleVec subAngleFunction();

    /// Folds A into the running extreme; `replace` tells whether an element
    /// of A takes the place of the stored one.
    template <typename Replace>
    DoubleVec runningExtreme(Replace replace);

    // The running extreme shared by "Min(A)" and "Max(A)".
    bool m_extremeHasValue = false;
    DoubleVec m_extreme;
};
