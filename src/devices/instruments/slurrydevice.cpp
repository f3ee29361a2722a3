/*
 * Works out how much solid material a pipeline moves, from speed and density inputs and constants
 * of the pipe and material. initialise() loads and checks the constants and starts a timer; the
 * timer and both inputs lead to addProductivity(), which multiplies the current rate by the time
 * since the last counted update and emits volume, mass and rates. calcProductivity(), calcSpeed()
 * and calcDensity() solve one relation for its three quantities, sharing materialFactor() and
 * area(). Nothing is integrated before initialise() succeeds or after deinitialise().
 */
#include "devices/instruments/slurrydevice.h"

#include "devices/general/scheduledtimer.h"

#include <QDebug>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr double pi = 3.141592653589793;
// Updates closer together than this would weigh the rate by noise in the timing.
constexpr qint64 minimumIntervalMs = 50;
constexpr int timerPeriodMs = 100;

const QString coeff1Key = QStringLiteral("coeff1");
const QString coeff2Key = QStringLiteral("coeff2");
const QString radiusKey = QStringLiteral("radius");
const QString materialDensityKey = QStringLiteral("materialDensity");
const QString materialPorosityKey = QStringLiteral("materialPorosity");
const QString waterDensityKey = QStringLiteral("waterDensity");
const QString modeKey = QStringLiteral("productivityMode");

bool porosityValid(double porosity)
{
    // NaN fails the comparisons and is refused too.
    return porosity >= 0 && porosity < 1;
}

} // namespace

SlurryDevice::SlurryDevice()
    : m_clock([] {
        using namespace std::chrono;
        return qint64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    })
{
    struct Declaration
    {
        QString name, defaultValue, displayName, description, unit;
    };
    const QVector<Declaration> numbers{
        {coeff1Key, QStringLiteral("0.9"), tr("Coefficient 1"), tr("First calibration coefficient"), QString()},
        {coeff2Key, QStringLiteral("1.1"), tr("Coefficient 2"), tr("Second calibration coefficient"), QString()},
        {radiusKey, QStringLiteral("500"), tr("Radius"), tr("Pipe radius in millimeters"), QStringLiteral("mm")},
        {materialDensityKey, QStringLiteral("2600"), tr("Material density"), tr("Density of the solid material"),
         QStringLiteral("kg/m³")},
        {materialPorosityKey, QStringLiteral("0.3"), tr("Material porosity"), tr("Porosity of the material (0-1)"),
         QString()},
        {waterDensityKey, QStringLiteral("1000"), tr("Water density"), tr("Density of water"), QStringLiteral("kg/m³")},
    };
    for (const Declaration& declaration : numbers) {
        Param* param = addParam(declaration.name, declaration.defaultValue, QStringList(), true);
        param->setDisplayName(declaration.displayName);
        param->setDescription(declaration.description);
        if (!declaration.unit.isEmpty())
            param->setUnit(declaration.unit);
    }
    Param* mode = addParam(modeKey, QStringLiteral("new"), QStringList{QStringLiteral("old"), QStringLiteral("new")}, true);
    mode->setDisplayName(tr("Productivity mode"));
    mode->setDescription(tr("Determines which productivity formula to use. The \"old\" mode is reserved for "
                            "compatibility with existing configurations."));
}

SlurryDevice::~SlurryDevice() = default;

void SlurryDevice::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

// The divisor of the productivity formula, in kg/m³. With the defaults the new mode gives (2600 -
// 1000) * 0.7 = 1120 and the old one 2600 - 0.7 * 1000 = 1900, so the same input yields a lower
// rate in old mode.
double SlurryDevice::materialFactor(double materialDensity, double porosity) const
{
    if (m_oldMode)
        return materialDensity - (1 - porosity) * m_waterDensity;
    return (materialDensity - m_waterDensity) * (1 - porosity);
}

double SlurryDevice::area() const
{
    return pi * m_radius * m_radius;
}

bool SlurryDevice::initialise()
{
    m_coeff1 = *getParam(coeff1Key);
    m_coeff2 = *getParam(coeff2Key);
    m_radius = double(*getParam(radiusKey)) / 1000;
    m_waterDensity = *getParam(waterDensityKey);
    m_materialDensity = *getParam(materialDensityKey);
    m_materialPorosity = *getParam(materialPorosityKey);
    const QString mode = *getParam(modeKey);
    m_oldMode = mode.compare(QStringLiteral("old"), Qt::CaseInsensitive) == 0;
    if (!paramsOk())
        return false;
    // Each of these would give an infinite or meaningless rate for every input.
    if (!(m_radius > 0))
        return error(tr("Radius must be above 0"));
    if (!porosityValid(m_materialPorosity))
        return error(tr("Material porosity must be from 0 up to, but not including, 1"));
    if (!(materialFactor() > 0))
        return error(tr("Material density must exceed the water it displaces"));

    // The interval starts here, before the timer can fire, so time before this call is not
    // counted, and speed and density from an earlier run are cleared.
    m_hasLastUpdate = true;
    m_lastUpdate = m_clock();
    m_productivity = 0;
    m_density = 0;
    m_speed = 0;
    m_timer = std::make_unique<ScheduledTimer>();
    connect(m_timer.get(), &ScheduledTimer::timeout, this, &SlurryDevice::addProductivity);
    m_timer->start(timerPeriodMs);
    return true;
}

void SlurryDevice::deinitialise()
{
    m_timer.reset();
    m_hasLastUpdate = false;
}

double SlurryDevice::calcProductivity(double speed, double density) const
{
    const double factor = materialFactor();
    if (!(factor > 0))
        return 0;
    // A mixture no denser than water counts as free of solids. std::max returns its first argument
    // when the second is NaN, so with 0.0 in front a NaN speed or density gives 0. With the
    // defaults, speed 4 and density 1200 give about 0.555 m³/s.
    return std::max(0.0, m_coeff1 * m_coeff2 * area() * speed * std::max(0.0, density - m_waterDensity) / factor);
}

double SlurryDevice::calcSpeed(double productivity, double density) const
{
    // At the density of water there are no solids to derive a speed from, and the answer is 0.
    const double denominator = m_coeff1 * m_coeff2 * area() * (density - m_waterDensity);
    if (denominator == 0)
        return 0;
    return std::max(0.0, productivity * materialFactor() / denominator);
}

double SlurryDevice::calcDensity(double productivity, double speed) const
{
    // At speed 0 no density can be derived and the answer is 0, not the water density;
    // productivity 0 at a nonzero speed does give the water density.
    const double denominator = m_coeff1 * m_coeff2 * area() * speed;
    if (denominator == 0)
        return 0;
    return std::max(0.0, productivity * materialFactor() / denominator + m_waterDensity);
}

void SlurryDevice::inputSpeed(double value)
{
    if (getState() == Failed)
        return;
    // Stored before the call, so the time since the last counted update is booked at the new
    // speed, not the previous one.
    m_speed = value;
    addProductivity();
    emit speedChanged(value);
}

void SlurryDevice::inputDensity(double value)
{
    if (getState() == Failed)
        return;
    m_density = value;
    addProductivity();
    emit densityChanged(value);
}

void SlurryDevice::addProductivity()
{
    if (!isInitialised() || !m_hasLastUpdate)
        return;
    const qint64 now = m_clock();
    const qint64 elapsedMs = now - m_lastUpdate;
    // The start stays put, so the elapsed time grows until an update counts.
    if (elapsedMs <= minimumIntervalMs)
        return;
    m_productivity = calcProductivity(m_speed, m_density);
    m_lastUpdate = now;
    // 100 ms at 0.555 m³/s add 0.0555 m³, about 144 kg at the default material density of 2600.
    const double volume = double(elapsedMs) * 0.001 * m_productivity;
    emit newProductivity(volume);
    emit newProductivityKg(volume * m_materialDensity);
    emit productivityM3Min(m_productivity * 60);
    emit productivityM3Hr(m_productivity * 60 * 60);
}

void SlurryDevice::resetSession()
{
    if (getState() == Failed)
        return;
    emit sessionResetRequested();
}

void SlurryDevice::setMaterialPorosity(double value)
{
    // Both tests are needed: in the new mode, porosity 1.5 with a material lighter than water
    // would multiply two negative terms into a positive factor.
    if (!porosityValid(value) || !(materialFactor(m_materialDensity, value) > 0)) {
        qDebug() << objectName() << "refuses the material porosity" << value;
        return;
    }
    m_materialPorosity = value;
    // The parameter gets six significant digits while the member keeps full precision: 0.1234567
    // is written as 0.123457.
    setParam(materialPorosityKey, QString::number(value, 'g', 6));
}

void SlurryDevice::setMaterialDensity(double value)
{
    // NaN already fails the first test, but an infinite density would pass it and is refused
    // separately.
    if (!(materialFactor(value, m_materialPorosity) > 0) || !std::isfinite(value)) {
        qDebug() << objectName() << "refuses the material density" << value;
        return;
    }
    m_materialDensity = value;
    setParam(materialDensityKey, QString::number(value, 'g', 6));
}
