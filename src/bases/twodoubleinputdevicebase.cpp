/*
 * Latches the newest number for each operand and leaves the decision whether to compute to the
 * subclass's hook.
 */
#include "bases/twodoubleinputdevicebase.h"

TwoDoubleInputDeviceBase::TwoDoubleInputDeviceBase() = default;

TwoDoubleInputDeviceBase::~TwoDoubleInputDeviceBase() = default;

void TwoDoubleInputDeviceBase::inputA(double value)
{
    valueA = value;
    // Set before the hook runs, so that the hook counts this operand as arrived.
    aIsSet = true;
    onDoubleInputChanged();
}

void TwoDoubleInputDeviceBase::inputB(double value)
{
    valueB = value;
    bIsSet = true;
    onDoubleInputChanged();
}

void TwoDoubleInputDeviceBase::reset()
{
    aIsSet = false;
    bIsSet = false;
}
