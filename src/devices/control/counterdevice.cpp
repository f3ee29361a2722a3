/*
 * Keeps a 64-bit tally that initialise() zeroes; both input slots end in the same increment, and
 * each counted input is reported as int, then as double.
 */
#include "devices/control/counterdevice.h"

CounterDevice::CounterDevice() = default;

CounterDevice::~CounterDevice() = default;

bool CounterDevice::initialise()
{
    m_count = 0;
    setDescription(QStringLiteral("CNT"));
    return true;
}

void CounterDevice::input()
{
    if (!isInitialised())
        return;
    ++m_count;
    emit output(static_cast<int>(static_cast<quint32>(static_cast<quint64>(m_count))));
    emit output(static_cast<double>(m_count));
}

void CounterDevice::input(double)
{
    input();
}
