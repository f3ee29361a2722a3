/*
 * Stores each boolean operand and its arrival flag before calling the subclass's hook, so the hook
 * sees the newest state of both.
 */
#include "bases/twoboolinputdevicebase.h"

TwoBoolInputDeviceBase::TwoBoolInputDeviceBase() = default;

TwoBoolInputDeviceBase::~TwoBoolInputDeviceBase() = default;

void TwoBoolInputDeviceBase::inputA(bool value)
{
    valueA = value;
    aIsSet = true;
    onBoolInputChanged();
}

void TwoBoolInputDeviceBase::inputB(bool value)
{
    valueB = value;
    bIsSet = true;
    onBoolInputChanged();
}

void TwoBoolInputDeviceBase::reset()
{
    // The hook is not called here, so a reset computes nothing.
    aIsSet = false;
    bIsSet = false;
}
