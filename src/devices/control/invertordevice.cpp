/*
 * Emits the opposite of each bool received while initialised; one that arrives earlier is dropped.
 */
#include "devices/control/invertordevice.h"

InvertorDevice::InvertorDevice() = default;

InvertorDevice::~InvertorDevice() = default;

bool InvertorDevice::initialise()
{
    setDescription(QStringLiteral("NOT(A)"));
    return true;
}

void InvertorDevice::read(bool value)
{
    if (isInitialised())
        emit output(!value);
}
