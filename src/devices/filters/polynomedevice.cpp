/*
 * Evaluates a polynomial of degree four for each input, from coefficients that initialise() loads
 * and with no state kept between samples.
 */
#include "devices/filters/polynomedevice.h"

PolynomeDevice::PolynomeDevice()
{
    addParam(QStringLiteral("a0"), QStringLiteral("0"));
    addParam(QStringLiteral("a1"), QStringLiteral("1"));
    addParam(QStringLiteral("a2"), QStringLiteral("0"));
    addParam(QStringLiteral("a3"), QStringLiteral("0"));
    addParam(QStringLiteral("a4"), QStringLiteral("0"));
}

PolynomeDevice::~PolynomeDevice() = default;

bool PolynomeDevice::initialise()
{
    m_a0 = *getParam(QStringLiteral("a0"));
    m_a1 = *getParam(QStringLiteral("a1"));
    m_a2 = *getParam(QStringLiteral("a2"));
    m_a3 = *getParam(QStringLiteral("a3"));
    m_a4 = *getParam(QStringLiteral("a4"));
    return true;
}

void PolynomeDevice::input(double x)
{
    // Only the Failed state blocks output.
    if (getState() == Failed)
        return;
    // With a1 = 1, a2 = 2 and the rest 0, an input of 3 gives 3 + 18 = 21.
    emit output(((m_a1 * x + m_a0) + (m_a2 * x) * x) + ((m_a3 * x) * x) * x + x * (((m_a4 * x) * x) * x));
}
