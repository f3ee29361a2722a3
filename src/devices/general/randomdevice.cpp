/*
 * Emits random numbers from a uniform or a normal distribution, one for each fireOutput(). The
 * constructor seeds the device's own engine with a draw from a sequence shared by all devices,
 * which is itself seeded from the clock once. Both distributions build on canonical(), which turns
 * two engine draws into a number from 0 up to but not including 1. initialise() has to accept the
 * distribution name first, since fireOutput() compares it exactly.
 */
#include "devices/general/randomdevice.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>

#include <cmath>

bool RandomDevice::isSeeded = false;

namespace {

const QString distributionKey = QStringLiteral("distribution");
const QString minimumKey = QStringLiteral("minimum");
const QString maximumKey = QStringLiteral("maximum");
const QString meanKey = QStringLiteral("mean");
const QString deviationKey = QStringLiteral("standard deviation");
const QString uniform = QStringLiteral("uniform");
const QString normal = QStringLiteral("normal");

// The time-seeded sequence from which every device draws its own seed.
std::mt19937& seedSource()
{
    static std::mt19937 source;
    return source;
}

QMutex& seedLock()
{
    static QMutex lock;
    return lock;
}

} // namespace

RandomDevice::RandomDevice()
{
    const QMap<QString, QStringList> whenUniform{{distributionKey, {uniform}}};
    const QMap<QString, QStringList> whenNormal{{distributionKey, {normal}}};

    Param* param = addParam(distributionKey, uniform, QStringList{normal, uniform}, true);
    param->setDisplayName(tr("Distribution"));
    param->setDescription(tr("Probability distribution type: uniform or normal (Gaussian)"));

    param = addParam(minimumKey, QStringLiteral("0"), QStringList(), true, whenUniform);
    param->setDisplayName(tr("Minimum"));
    param->setDescription(tr("Minimum value for uniform distribution"));

    param = addParam(maximumKey, QStringLiteral("100"), QStringList(), true, whenUniform);
    param->setDisplayName(tr("Maximum"));
    param->setDescription(tr("Maximum value for uniform distribution"));

    param = addParam(meanKey, QStringLiteral("50"), QStringList(), true, whenNormal);
    param->setDisplayName(tr("Mean"));
    param->setDescription(tr("Mean value for normal distribution"));

    param = addParam(deviationKey, QStringLiteral("15"), QStringList(), true, whenNormal);
    param->setDisplayName(tr("Standard deviation"));
    param->setDescription(tr("Standard deviation for normal distribution"));

    quint32 seed = 0;
    {
        // The lock covers the one-time seeding and the draw, since devices made in different
        // threads share the flag and the sequence. Devices created in the same millisecond still
        // get separate draws instead of the same clock value.
        QMutexLocker lock(&seedLock());
        if (!isSeeded) {
            seedSource().seed(quint32(QDateTime::currentMSecsSinceEpoch()));
            isSeeded = true;
        }
        seed = seedSource()();
    }
    m_engine.seed(seed);
}

RandomDevice::~RandomDevice() = default;

bool RandomDevice::initialise()
{
    ConstantDeviceBase::initialise();
    m_minimum = *getParam(minimumKey);
    m_maximum = *getParam(maximumKey);
    m_mean = *getParam(meanKey);
    m_deviation = *getParam(deviationKey);
    m_distribution = static_cast<QString>(*getParam(distributionKey));
    // The option check ignores letter case, the choice below does not: a
    // variant such as Uniform would initialise and never emit.
    if (m_distribution != uniform && m_distribution != normal)
        return error(tr("Parameter \"%1\": unknown distribution \"%2\", use one of: %3, %4")
                         .arg(distributionKey, m_distribution, normal, uniform));
    return true;
}

// The same seed makes the engine repeat the same sequence of draws.
void RandomDevice::seedEngine(quint32 seed)
{
    m_engine.seed(seed);
}

void RandomDevice::fireOutput()
{
    if (m_distribution == uniform)
        emit output(getUniformRandomValue());
    else if (m_distribution == normal)
        emit output(getNormalRandomValue());
}

// Joins two 32-bit draws into one 64-bit fraction: low 0 and high 2147483648 give 0.5. Separate
// statements fix which draw comes first. The largest draws round to exactly 1.0 as a double, so
// that result is moved to the next smaller one.
double RandomDevice::canonical()
{
    const double low = double(m_engine());
    const double high = double(m_engine());
    const double value = (low + high * 4294967296.0) / 18446744073709551616.0;
    return value < 1.0 ? value : std::nextafter(1.0, 0.0);
}

double RandomDevice::getUniformRandomValue()
{
    // The bounds may come in either order: 10 and 0 with a canonical value of 0.25 give 2.5.
    const double lo = qMin(m_minimum, m_maximum);
    const double hi = qMax(m_minimum, m_maximum);
    return lo + (hi - lo) * canonical();
}

// Marsaglia's polar method: points are drawn in a square until one falls inside the unit circle.
// The centre is rejected too, as it would mean the logarithm of zero and a division by zero. For x
// = 0 and y = 0.5, r2 is 0.25 and the factor about 3.33, so mean 50 and deviation 15 give about
// 74.98.
double RandomDevice::getNormalRandomValue()
{
    double y = 0;
    double r2 = 0;
    do {
        const double x = 2 * canonical() - 1;
        y = 2 * canonical() - 1;
        r2 = x * x + y * y;
    } while (r2 > 1 || r2 == 0);
    return m_mean + y * std::sqrt(-2 * std::log(r2) / r2) * m_deviation;
}
