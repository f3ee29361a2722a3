#pragma once

#include "quarn_export.h"
#include "bases/twoinputdevicebase.h"
#include "model/vectortype.h"

/// Two vector operands.
class QUARN_EXPORT TwoVectorInputDeviceBase : public TwoInputDeviceBase
{
    Q_OBJECT
    Q_DISABLE_COPY(TwoVectorInputDeviceBase)
public:
    TwoVectorInputDeviceBase();
    ~TwoVectorInputDeviceBase() override;

public slots:
    void inputA(DoubleVec value);
    void inputB(DoubleVec value);
    /// A number stands for a vector of one element.
    void inputA(double value);
    void inputB(double value);
    void reset() override;

protected:
    /// Computes when the operands it needs are set; called after every input.
    virtual void onVectorInputChanged() = 0;

    bool aIsSet = false;
    DoubleVec valueA;
    bool bIsSet = false;
    DoubleVec valueB;
};
