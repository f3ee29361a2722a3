/*
 * Emits the change between two calculations divided by the seconds between them. Both input() and
 * update() can lead to calcOutput(); the mode read in initialise() decides which of them does. The
 * clock exists only after the first initialisation, while a value may be stored before it.
 */
#include "devices/control/derivative.h"

#include <QDebug>

namespace {

const QString updateOnKey = QStringLiteral("update on");
const QString onInputChange = QStringLiteral("input change");
const QString onUpdateSignal = QStringLiteral("update signal");

} // namespace

Derivative::Derivative()
{
    Param* param = addParam(updateOnKey, onInputChange, QStringList{onInputChange, onUpdateSignal}, true);
    param->setDisplayName(tr("Update on"));
    param->setDescription(tr("When to calculate derivative: on input change or on update signal"));
}

Derivative::~Derivative() = default;

bool Derivative::initialise()
{
    const QString mode = *getParam(updateOnKey);
    // Compared with case: an option in other letter case passes the option
    // check but selects calculation on input.
    m_updateOnSignal = mode == onUpdateSignal;
    m_clock = std::make_unique<QElapsedTimer>();
    m_clock->start();
    setDescription(QStringLiteral("dx/dT"));
    return true;
}

void Derivative::input(double value)
{
    m_hasInput = true;
    m_currentValue = value;
    if (isInitialised() && !m_updateOnSignal)
        calcOutput();
}

void Derivative::update()
{
    if (isInitialised() && m_updateOnSignal)
        calcOutput();
}

void Derivative::calcOutput()
{
    if (!m_hasInput || !m_clock)
        return;
    const qint64 elapsedMs = m_clock->elapsed();
    if (elapsedMs == 0) {
        // The clock keeps running, so the next calculation spans both.
        qDebug("Derivative error: dt=0");
        return;
    }
    // Restarted only when time has passed, so an interval runs from the last completed
    // calculation. Going from 2.0 to 5.0 in 500 ms emits 3.0 / 0.5 = 6.0; the first calculation
    // has no predecessor and only stores its value.
    m_clock->restart();
    if (m_hasPrevious)
        emit output((m_currentValue - m_previousValue) / (double(elapsedMs) / 1000.0));
    m_previousValue = m_currentValue;
    m_hasPrevious = true;
}
