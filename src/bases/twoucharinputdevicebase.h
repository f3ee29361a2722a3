#pragma once

#include "quarn_export.h"
#include "bases/twoinputdevicebase.h"

/// Two byte operands.
class QUARN_EXPORT TwoUCharInputDeviceBase : public TwoInputDeviceBase
{
    Q_OBJECT
    Q_DISABLE_COPY(TwoUCharInputDeviceBase)
public:
    TwoUCharInputDeviceBase();
    ~TwoUCharInputDeviceBase() override;

public slots:
    void inputA(uchar value);
    void inputB(uchar value);

    void reset() override;

protected:
    /// Computes when the operands it needs are set; called after every input.
    virtual void onUcharInputChanged() = 0;

    bool aIsSet = false;
    uchar valueA = 0;
    bool bIsSet = false;
    uchar valueB = 0;
};
