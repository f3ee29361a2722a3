/*
 * Computes a block of sine samples once, in initialise(), and sends that same block on request. It
 * first goes out from postInitialisation() and again on each update() call, so both rely on
 * initialise() having filled m_samples. The settings are checked before the vector is resized, and
 * a refused one ends in error() with m_samples left as it was.
 */
#include "devices/general/vectorsingenerator.h"

#include <cmath>

namespace {

const QString samplingRateKey = QStringLiteral("SamplingRate");
const QString frequencyKey = QStringLiteral("Frequency");
const QString startPhaseKey = QStringLiteral("StartPhase");
const QString periodsKey = QStringLiteral("Periods");
constexpr double degreesToRadians = 0.017453292519943295;
constexpr double twoPi = 6.283185307179586;

} // namespace

VectorSinGenerator::VectorSinGenerator()
{
    addParam(samplingRateKey, QStringLiteral("20000000"), QStringList(), true);
    addParam(frequencyKey, QStringLiteral("1000000"), QStringList(), true);
    addParam(startPhaseKey, QStringLiteral("0"), QStringList(), true);
    addParam(periodsKey, QStringLiteral("100"), QStringList(), true);
}

VectorSinGenerator::~VectorSinGenerator() = default;

bool VectorSinGenerator::initialise()
{
    const qint32 samplingRate = *getParam(samplingRateKey);
    const qint32 frequency = *getParam(frequencyKey);
    const qint32 periods = *getParam(QStringLiteral("periods"));
    const double phase = double(*getParam(startPhaseKey)) * degreesToRadians;
    setDescription(QStringLiteral("Sin(") + QString::number(frequency) + QStringLiteral(" Hz) x")
                   + QString::number(periods));
    if (!paramsOk())
        return false;
    // Both divide: zero gives no sample count at all, a negative one a
    // negative count.
    if (samplingRate <= 0)
        return error(tr("Parameter \"%1\" must be above 0, not %2").arg(samplingRateKey).arg(samplingRate));
    if (frequency <= 0)
        return error(tr("Parameter \"%1\" must be above 0, not %2").arg(frequencyKey).arg(frequency));
    if (periods < 0)
        return error(tr("Parameter \"%1\" must not be negative, not %2").arg(periodsKey).arg(periods));

    // The count stays a double until the limit has been checked, since converting an oversized
    // value to int is undefined. At 20000000 samples per second and 1000000 Hz one period takes 20
    // samples, so 100 periods need 2000. A fractional count is rounded up, and 0 periods give an
    // empty vector.
    const double count = std::ceil(double(periods) * (double(samplingRate) / double(frequency)));
    if (count > double(maximumSampleCount))
        return error(tr("Parameters \"%1\", \"%2\" and \"%3\" ask for %4 samples, more than %5")
                         .arg(periodsKey, samplingRateKey, frequencyKey)
                         .arg(count, 0, 'f', 0)
                         .arg(maximumSampleCount));

    m_samples.resize(int(count));
    // Phase advance per sample in radians: 1000000 / 20000000 of a turn is about 0.314.
    // Multiplying it by i, instead of adding it up, keeps rounding errors from accumulating.
    const double step = double(frequency) / double(samplingRate) * twoPi;
    for (int i = 0; i < m_samples.size(); ++i)
        m_samples[i] = std::sin(i * step + phase);
    return true;
}

void VectorSinGenerator::postInitialisation()
{
    // The samples of a refused setting are not sent.
    if (getState() == Failed)
        return;
    emit output(m_samples);
}

void VectorSinGenerator::update()
{
    // The samples of a refused setting are not sent.
    if (getState() == Failed)
        return;
    emit output(m_samples);
}
