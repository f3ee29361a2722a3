/*
 * Each input overload drops its value and calls arrived(), which emits output() only while the
 * device is initialised, so arrivals before that leave no event.
 */
#include "devices/general/gotdatadevice.h"

GotDataDevice::GotDataDevice() = default;

GotDataDevice::~GotDataDevice() = default;

bool GotDataDevice::initialise()
{
    setDescription(QStringLiteral("toEvent"));
    return true;
}

void GotDataDevice::input(double)
{
    arrived();
}

void GotDataDevice::input(QByteArray)
{
    arrived();
}

void GotDataDevice::input(int)
{
    arrived();
}

void GotDataDevice::input(DoubleVec)
{
    arrived();
}

void GotDataDevice::arrived()
{
    if (isInitialised())
        emit output();
}
