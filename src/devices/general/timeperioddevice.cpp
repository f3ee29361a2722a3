/*
 * Measures the time between successive inputs. Every input() overload ignores its value and calls
 * measure(), so inputs of different types share one clock. initialise() starts that clock, so the
 * first input reports the time since initialisation.
 */
#include "devices/general/timeperioddevice.h"

TimePeriodDevice::TimePeriodDevice() = default;

TimePeriodDevice::~TimePeriodDevice() = default;

bool TimePeriodDevice::initialise()
{
    m_clock = std::make_unique<QElapsedTimer>();
    m_clock->start();
    return true;
}

void TimePeriodDevice::deinitialise()
{
    m_clock.reset();
}

void TimePeriodDevice::input(uchar)
{
    measure();
}

void TimePeriodDevice::input(int)
{
    measure();
}

void TimePeriodDevice::input(QString)
{
    measure();
}

void TimePeriodDevice::input(double)
{
    measure();
}

void TimePeriodDevice::input(QByteArray)
{
    measure();
}

void TimePeriodDevice::input()
{
    measure();
}

void TimePeriodDevice::input(DoubleVec)
{
    measure();
}

void TimePeriodDevice::measure()
{
    // Before initialisation and after deinitialisation there is no clock to
    // measure against.
    if (!m_clock)
        return;
    // The elapsed time is read before the restart and comes in whole milliseconds: 250 ms gives a
    // dt of 0.25 and a frequency of 4.
    const double seconds = double(m_clock->elapsed()) / 1000.0;
    m_clock->restart();
    emit dt(seconds);
    emit frequency(1.0 / seconds);
    setDescription(QString::number(seconds, 'g', 6));
}
