/*
 * Stores a new operand before calling the derived device's hook, which can therefore read it.
 */
#include "bases/onedoubleinputdevicebase.h"

OneDoubleInputDeviceBase::OneDoubleInputDeviceBase() = default;

OneDoubleInputDeviceBase::~OneDoubleInputDeviceBase() = default;

void OneDoubleInputDeviceBase::inputA(double value)
{
    valueA = value;
    onDoubleInputChanged();
}
