/*
 * Widens a byte or an int to a double and emits it at once; a double holds both types exactly, so
 * no value is rounded.
 */
#include "devices/maths/converttodoubledevice.h"

ConvertToDoubleDevice::ConvertToDoubleDevice() = default;

ConvertToDoubleDevice::~ConvertToDoubleDevice() = default;

bool ConvertToDoubleDevice::initialise()
{
    setDescription(QStringLiteral("Double()"));
    return true;
}

void ConvertToDoubleDevice::input(uchar value)
{
    if (isInitialised())
        emit output(static_cast<double>(value));
}

void ConvertToDoubleDevice::input(int value)
{
    if (isInitialised())
        emit output(static_cast<double>(value));
}
