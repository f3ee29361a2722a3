#pragma once

#include "bases/functiondevicebase.h"
#include "bases/functionrecords.h"
#include "bases/twovectorinputdevicebase.h"
#include "quarn_export.h"

/// Fits the straight line y = k*x + b to the points with x on input A and y
/// on input B and emits (k, b).
class QUARN_EXPORT LeastSquareMethod : public TwoVectorInputDeviceBase, public FunctionDeviceBase<VectorFunction>
{
    Q_OBJECT
    Q_DISABLE_COPY(LeastSquareMethod)
public:
    LeastSquareMethod();
    ~LeastSquareMethod() override;

    /// Fails for the degrees 2 and 3, which are offered but not computed.
    bool initialise() override;
    bool isDataReady(int inputsNeeded) override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryAlgorithms); }

signals:
    void output(DoubleVec output);
    /// Connectable, never emitted.
    void output(double output);

protected:
    void onVectorInputChanged() override;

private:
    DoubleVec funcX1();
    DoubleVec funcX2();
    DoubleVec funcX3();
};
