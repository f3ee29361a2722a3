/*
 * Holds the last byte received for each operand and calls the subclass's hook on each arrival.
 */
#include "bases/twoucharinputdevicebase.h"

TwoUCharInputDeviceBase::TwoUCharInputDeviceBase() = default;

TwoUCharInputDeviceBase::~TwoUCharInputDeviceBase() = default;

void TwoUCharInputDeviceBase::inputA(uchar value)
{
    // A second A before any B overwrites the first; nothing is queued.
    valueA = value;
    aIsSet = true;
    onUcharInputChanged();
}

void TwoUCharInputDeviceBase::inputB(uchar value)
{
    valueB = value;
    bIsSet = true;
    onUcharInputChanged();
}

void TwoUCharInputDeviceBase::reset()
{
    aIsSet = false;
    bIsSet = false;
}
