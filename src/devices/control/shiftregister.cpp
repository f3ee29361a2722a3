/*
 * Holds one sample and emits it when the next arrives: 1, 2, 3 yields 1, 2, the first input
 * emitting nothing.
 */
#include "devices/control/shiftregister.h"

ShiftRegister::ShiftRegister() = default;

ShiftRegister::~ShiftRegister() = default;

bool ShiftRegister::initialise()
{
    setDescription(QStringLiteral("Shift RG"));
    return true;
}

void ShiftRegister::input(double value)
{
    if (!isInitialised())
        return;
    if (m_hasPrevious)
        emit output(m_previous);
    m_previous = value;
    m_hasPrevious = true;
}
