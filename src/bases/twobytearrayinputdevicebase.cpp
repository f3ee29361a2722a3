/*
 * Keeps the latest byte array for each operand and notifies the subclass; text operands take the
 * same path after conversion.
 */
#include "bases/twobytearrayinputdevicebase.h"

TwoBytearrayInputDeviceBase::TwoBytearrayInputDeviceBase() = default;

TwoBytearrayInputDeviceBase::~TwoBytearrayInputDeviceBase() = default;

void TwoBytearrayInputDeviceBase::inputA(QByteArray value)
{
    valueA = value;
    aIsSet = true;
    onBytearrayInputChanged();
}

void TwoBytearrayInputDeviceBase::inputB(QByteArray value)
{
    valueB = value;
    bIsSet = true;
    onBytearrayInputChanged();
}

void TwoBytearrayInputDeviceBase::inputA(QString value)
{
    // Each character gives one byte: "é" becomes 0xE9, while characters outside Latin-1 do not
    // survive.
    inputA(value.toLatin1());
}

void TwoBytearrayInputDeviceBase::inputB(QString value)
{
    inputB(value.toLatin1());
}

void TwoBytearrayInputDeviceBase::reset()
{
    aIsSet = false;
    bIsSet = false;
}
