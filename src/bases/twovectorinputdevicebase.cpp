/*
 * Stores the latest vector for each operand and reports each arrival to the subclass, with plain
 * numbers wrapped first.
 */
#include "bases/twovectorinputdevicebase.h"

TwoVectorInputDeviceBase::TwoVectorInputDeviceBase() = default;

TwoVectorInputDeviceBase::~TwoVectorInputDeviceBase() = default;

void TwoVectorInputDeviceBase::inputA(DoubleVec value)
{
    valueA = value;
    aIsSet = true;
    onVectorInputChanged();
}

void TwoVectorInputDeviceBase::inputB(DoubleVec value)
{
    valueB = value;
    bIsSet = true;
    onVectorInputChanged();
}

void TwoVectorInputDeviceBase::inputA(double value)
{
    // The vector overload does the storing and notifying, so 2.5 arrives as {2.5} and causes one
    // hook call.
    inputA(DoubleVec{value});
}

void TwoVectorInputDeviceBase::inputB(double value)
{
    inputB(DoubleVec{value});
}

void TwoVectorInputDeviceBase::reset()
{
    aIsSet = false;
    bIsSet = false;
}
