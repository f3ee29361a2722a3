/*
 * Works out a bucket angle from an arm and a linkage angle by solving a four-sided linkage with
 * sides A to D. armAngle() and linkageAngle() store their values, and once both have come
 * calculateBucketAngle() adds the shift, calls bucketRadians() and emits degrees. calibrate() goes
 * the other way: for a given bucket angle it finds the shift that produces it, by
 * closedFormShift() or by the search in solvedShift(). Angles are passed in degrees, while m_e and
 * the trigonometry use radians.
 */
#include "devices/instruments/bucketlinkage.h"

#include <cmath>

namespace {

constexpr double toRadians = 0.017453292519943295;
constexpr double toDegrees = 57.29577951308232;
constexpr double pi = 3.141592653589793;

enum AxisType { Tamsel = 0, Brivo = 1, Korvinel = 2 };

const QString tamselName = QStringLiteral("tamsel");
const QString brivoName = QStringLiteral("brivo");
const QString korvinelName = QStringLiteral("korvinel");

// The difference of two angles in degrees, brought into -180..180.
double angleDifference(double a, double b)
{
    // For 350 and 10 the plain difference of 340 becomes -20.
    return std::remainder(a - b, 360.0);
}

} // namespace

BucketLinkage::BucketLinkage()
{
    // A to D may be in any common unit, since the angles depend on their ratios alone. E and shift
    // are in degrees.
    addParam(QStringLiteral("A"), QStringLiteral("0.5"), QStringList(), true);
    addParam(QStringLiteral("B"), QStringLiteral("0.69"), QStringList(), true);
    addParam(QStringLiteral("C"), QStringLiteral("0.64"), QStringList(), true);
    addParam(QStringLiteral("D"), QStringLiteral("0.5"), QStringList(), true);
    addParam(QStringLiteral("E"), QStringLiteral("95"), QStringList(), true);
    addParam(QStringLiteral("shift"), QStringLiteral("0"), QStringList(), true);
    addParam(QStringLiteral("axes"), tamselName, QStringList{brivoName, tamselName, korvinelName}, true);
}

BucketLinkage::~BucketLinkage() = default;

bool BucketLinkage::initialise()
{
    m_a = *getParam(QStringLiteral("A"));
    m_b = *getParam(QStringLiteral("B"));
    m_c = *getParam(QStringLiteral("C"));
    m_d = *getParam(QStringLiteral("D"));
    m_shift = *getParam(QStringLiteral("shift"));
    m_e = double(*getParam(QStringLiteral("E"))) * toRadians;
    const QString axes = *getParam(QStringLiteral("axes"));
    if (axes == tamselName)
        m_axisType = Tamsel;
    else if (axes == brivoName)
        m_axisType = Brivo;
    else if (axes == korvinelName)
        m_axisType = Korvinel;
    else
        return error(tr("Unknown axis type"));
    return true;
}

void BucketLinkage::armAngle(double value)
{
    m_arm = value;
    // The received flag is cleared after each calculation to pair the inputs; the known flag stays
    // set, so calibrate() can use the last angle between pairs.
    m_armReceived = true;
    m_armKnown = true;
    calculateBucketAngle();
}

void BucketLinkage::linkageAngle(double value)
{
    m_linkage = value;
    m_linkageReceived = true;
    m_linkageKnown = true;
    calculateBucketAngle();
}

// These setters recalculate nothing; a new dimension counts from the next calculation, until
// initialise() reads the parameters again.
void BucketLinkage::A(double v) { m_a = v; }
void BucketLinkage::B(double v) { m_b = v; }
void BucketLinkage::C(double v) { m_c = v; }
void BucketLinkage::D(double v) { m_d = v; }
void BucketLinkage::E(double v) { m_e = v * toRadians; }

double BucketLinkage::bucketRadians(double armDeg, double linkageDeg) const
{
    const double a = m_a, b = m_b, c = m_c, d = m_d;
    switch (m_axisType) {
    case Tamsel:
    case Brivo: {
        const double theta = m_axisType == Tamsel ? (armDeg - (linkageDeg - 90)) * toRadians
                                                  : (armDeg - (linkageDeg - 90) - 90) * toRadians;
        // The diagonal e splits the linkage into triangles a-b-e and c-d-e, and phi1 + phi2 is the
        // angle between a and d. With the default dimensions and both angles 0, theta is 90, e
        // about 0.852, phi1 54.07 and phi2 48.33 degrees, so Tamsel gives 54.07 + 0 + 48.33 + 95 -
        // 270 = -72.6. If the sides cannot close, the acos argument leaves -1..1 and the result is
        // NaN.
        const double e = std::sqrt(a * a + b * b - 2 * a * b * std::cos(theta));
        const double phi1 = std::atan2(b * std::sin(pi - theta), a + b * std::cos(pi - theta));
        const double phi2 = std::acos((e * e + d * d - c * c) / (2 * e * d));
        const double base = phi1 + armDeg * toRadians + phi2 + m_e;
        return m_axisType == Tamsel ? base - 4.71238898038469 : base - pi;
    }
    case Korvinel: {
        // The cosine drops the sign of linkage minus arm, so a pose and its mirror image give the
        // same angle. Unlike above, m_e is subtracted.
        const double e = std::sqrt(a * a + b * b - 2 * a * b * std::cos((linkageDeg - armDeg) * toRadians));
        const double gamma = std::acos((d * d + e * e - c * c) / (2 * d * e));
        const double delta = std::acos((a * a + e * e - b * b) / (2 * e * a));
        return pi + armDeg * toRadians - (delta + gamma) - m_e;
    }
    default:
        return std::nan("");
    }
}

void BucketLinkage::calculateBucketAngle()
{
    if (getState() == Failed)
        return;
    // Arm 10, arm 12, then linkage 30 gives one output, for 12 and 30: a newer value replaces the
    // waiting one.
    if (!m_armReceived || !m_linkageReceived)
        return;
    const double bucket = bucketRadians(m_arm, m_linkage + m_shift);
    if (!std::isnan(bucket))
        emit output(bucket * toDegrees);
    // The pair is used up even when the result was NaN, so the next output needs two fresh angles.
    m_armReceived = false;
    m_linkageReceived = false;
}

double BucketLinkage::calibrate(double bucketDeg)
{
    // The shift is only returned, m_shift stays as it is. NaN means that an angle is still
    // missing, the target is not finite or no shift was found.
    if (!m_armKnown || !m_linkageKnown || !std::isfinite(bucketDeg))
        return std::nan("");
    if (m_axisType == Tamsel) {
        // The closed form holds on one branch of the linkage only; elsewhere
        // its shift does not give the angle back.
        const double shift = closedFormShift(bucketDeg);
        const double back = bucketRadians(m_arm, m_linkage + shift) * toDegrees;
        // A NaN in shift or back makes this comparison false, which leads on to the search.
        if (std::fabs(angleDifference(back, bucketDeg)) < 1e-6)
            return shift;
    }
    return solvedShift(bucketDeg);
}

double BucketLinkage::closedFormShift(double bucketDeg) const
{
    const double a = m_a, b = m_b, c = m_c, d = m_d;
    // Reverses the Tamsel branch: phi is phi1 + phi2 from there, and zeta + epsilon is its theta.
    // For the -72.6 degrees traced there, phi is 102.4, the two angles add up to 90 and the shift
    // comes out as 0.
    const double phi = (360 - (m_arm - bucketDeg + 90)) * toRadians - m_e;
    const double diagonal = std::sqrt(a * a + d * d - 2 * a * d * std::cos(phi));
    const double epsilon = std::acos((a * a + diagonal * diagonal - d * d) / (2 * a * diagonal));
    const double zeta = std::acos((b * b + diagonal * diagonal - c * c) / (2 * b * diagonal));
    return 90 + m_arm - (zeta + epsilon) * toDegrees - m_linkage;
}

// The other geometries have no closed inverse that holds for every pose, so
// the linkage angle is searched over one turn around the shift in use, and
// of several shifts that close the linkage the one nearest to it is taken.
double BucketLinkage::solvedShift(double bucketDeg) const
{
    const auto mismatch = [this, bucketDeg](double linkageDeg) {
        return angleDifference(bucketRadians(m_arm, linkageDeg) * toDegrees, bucketDeg);
    };
    // A sign change counts only where the angle does not wrap round.
    const auto bracketed = [](double left, double right) {
        // A jump from 179 to -179 changes sign without passing through zero; the limit of 90 keeps
        // it out.
        return std::isfinite(left) && std::isfinite(right) && (left <= 0) != (right <= 0)
               && std::fabs(left) < 90 && std::fabs(right) < 90;
    };
    constexpr double stepDeg = 0.5;
    constexpr int steps = 720;
    // 720 steps of 0.5 degrees make the full turn, beginning half a turn below the linkage angle
    // now in effect.
    const double start = m_linkage + m_shift - 180;
    double best = std::nan("");
    double previous = mismatch(start);
    for (int i = 1; i <= steps; ++i) {
        double low = start + (i - 1) * stepDeg;
        double high = start + i * stepDeg;
        const double current = mismatch(high);
        if (bracketed(previous, current)) {
            double lowValue = previous;
            // Bisection keeps the sign change between low and high. Sixty halvings of 0.5 degrees
            // go below the resolution of a double; a pose that cannot close ends them early, and
            // the interval reached so far is used.
            for (int iteration = 0; iteration < 60; ++iteration) {
                const double middle = (low + high) / 2;
                const double middleValue = mismatch(middle);
                if (!std::isfinite(middleValue))
                    break;
                if ((middleValue <= 0) == (lowValue <= 0)) {
                    low = middle;
                    lowValue = middleValue;
                } else {
                    high = middle;
                }
            }
            // The search runs over linkage angles with the shift included, so the measured angle
            // is taken off again.
            const double shift = (low + high) / 2 - m_linkage;
            if (std::isnan(best) || std::fabs(shift - m_shift) < std::fabs(best - m_shift))
                best = shift;
        }
        previous = current;
    }
    return best;
}
