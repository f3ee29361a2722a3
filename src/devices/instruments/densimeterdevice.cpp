/*
 * Turns a measured frequency into a density through a calibration table that is first rescaled to
 * a reference measurement and to the decay of the source. initialise() parses the points into
 * m_calibration and lets correctTable() derive m_corrected, the table calcDensity() reads, and in
 * spline mode m_spline as well. input() rebuilds the corrected table when the day changes, then
 * emits the frequency and the scaled density. m_calibration stays as parsed, so a rebuild starts
 * from the entered points and not from an already decayed table.
 */
#include "devices/instruments/densimeterdevice.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

const QString calibrationKey = QStringLiteral("calibrationData");
const QString dateKey = QStringLiteral("correctionDate");
const QString correctionFrequencyKey = QStringLiteral("correctionFrequency");
const QString correctionDensityKey = QStringLiteral("correctionDensity");
const QString correctionBackgroundKey = QStringLiteral("correctionBackgroundFrequency");
const QString backgroundKey = QStringLiteral("backgroundFrequency");
const QString halfLifeKey = QStringLiteral("halfLifePeriod");
const QString modeKey = QStringLiteral("mode");
const QString scalingKey = QStringLiteral("scalingFactor");
const QString linearName = QStringLiteral("linear");

constexpr double lowestDensity = 1000;
constexpr double highestDensity = 1800;

// Halves round towards positive infinity; the result stays an int, so values
// beyond its range end at its limits.
int rounded(double x)
{
    const double value = std::floor(x + 0.5);
    // Written as a negation so that NaN, which fails the comparison, also ends here instead of
    // reaching the int conversion, which is undefined for it.
    if (!(value > std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return int(value);
}

// A calibration field: a finite number inside the range of the table.
bool readField(const QString& field, int& value)
{
    bool ok = false;
    const double number = field.trimmed().toDouble(&ok);
    if (!ok || !(std::fabs(number) < double(std::numeric_limits<int>::max())))
        return false;
    value = rounded(number);
    return true;
}

} // namespace

DensimeterDevice::DensimeterDevice()
    : m_today([] { return QDate::currentDate(); })
{
    struct Declaration
    {
        QString name, defaultValue;
        QStringList options;
        QString displayName, description, unit;
    };
    const QVector<Declaration> declarations{
        {calibrationKey, QStringLiteral("50,1350;70,1250;80,1150;100,1000"), {}, tr("Calibration data"),
         tr("Calibration points in format: frequency0,density0;frequency1,density1;..."), QString()},
        {dateKey, QDate::currentDate().toString(Qt::ISODate), {}, tr("Correction date"),
         tr("Date of last calibration in ISO format (YYYY-MM-DD)"), QString()},
        {correctionFrequencyKey, QStringLiteral("100"), {}, tr("Correction frequency"),
         tr("Frequency value at correction time"), tr("Hz")},
        {correctionDensityKey, QStringLiteral("1000"), {}, tr("Correction density"),
         tr("Density value at correction time"), tr("kg/m³")},
        {correctionBackgroundKey, QStringLiteral("0"), {}, tr("Correction background frequency"),
         tr("Background frequency at correction time"), tr("Hz")},
        {backgroundKey, QStringLiteral("0"), {}, tr("Background frequency"), tr("Current background frequency"),
         tr("Hz")},
        {halfLifeKey, QStringLiteral("949"), {}, tr("Half-life period"), tr("Half-life period for decay correction"),
         tr("days")},
        {modeKey, linearName, {linearName, QStringLiteral("spline")}, tr("Mode"),
         tr("Interpolation mode: linear or spline"), QString()},
        {scalingKey, QStringLiteral("1"), {}, tr("Scaling factor"), tr("Scaling factor to apply to density output"),
         QString()},
    };
    for (const Declaration& declaration : declarations) {
        Param* param = addParam(declaration.name, declaration.defaultValue, declaration.options, true);
        param->setDisplayName(declaration.displayName);
        param->setDescription(declaration.description);
        if (!declaration.unit.isEmpty())
            param->setUnit(declaration.unit);
    }
}

DensimeterDevice::~DensimeterDevice() = default;

// The table is not rebuilt here: the new calendar takes effect at the next initialise() or
// input().
void DensimeterDevice::setToday(Today today)
{
    m_today = std::move(today);
}

bool DensimeterDevice::initialise()
{
    m_background = *getParam(backgroundKey);
    m_correctionBackground = *getParam(correctionBackgroundKey);
    m_correctionFrequency = *getParam(correctionFrequencyKey);
    m_correctionDensity = *getParam(correctionDensityKey);
    m_correctionDate = *getParam(dateKey);
    if (!m_correctionDate.isValid())
        return error(tr("Correction date cannot be parsed! Correct format: YYYY-MM-DD"));
    m_halfLife = *getParam(halfLifeKey);
    m_linear = QString(*getParam(modeKey)) == linearName;
    m_scaling = *getParam(scalingKey);
    const QString text = *getParam(calibrationKey);
    // With the old tables dropped first, a failure further down leaves m_corrected empty, for
    // which calcDensity() answers NaN.
    m_calibration.clear();
    m_corrected.clear();
    m_correctedFor = QDate();
    if (!paramsOk())
        return false;

    const QString invalidData = tr("Invalid calibration data! Format: f0,d0;f1,d1;...");
    const QStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return error(invalidData);
    // These limits count the points as written, before equal frequencies merge in the map;
    // correctTable() counts again for the spline.
    if (m_linear && parts.size() == 1)
        return error(tr("Linear mode requires at least 2 points"));
    if (!m_linear && parts.size() < 3)
        return error(tr("Spline mode requires at least 3 points"));
    bool valid = true;
    for (const QString& part : parts) {
        const QStringList fields = part.split(QLatin1Char(','), Qt::SkipEmptyParts);
        int frequency = 0;
        int density = 0;
        if (fields.size() != 2 || !readField(fields.at(0), frequency) || !readField(fields.at(1), density)) {
            valid = false;
            continue;
        }
        m_calibration[frequency] = density;
    }
    if (!valid)
        return error(invalidData);
    if (calcCorrectionCoeff() < 0)
        return error(tr("Correction data must be inside the calibration range"));
    if (m_halfLife <= 0)
        return error(tr("Half-life period must be above 0 days"));

    QString reason;
    if (!correctTable(reason))
        return error(reason);

    const double first = m_corrected.begin()->first;
    const double last = m_corrected.rbegin()->first;
    // The debug curve advances by 5% of the span and reaches five steps beyond both ends: a table
    // from 50 to 100 is sampled every 2.5 from 37.5 up to, but not including, 112.5. If the table
    // has a single frequency, the step is 0 and an empty curve is emitted.
    const double step = (last - first) * 0.05;
    DoubleVec curve;
    if (step > 0) {
        const double end = last + 5 * step;
        for (double x = first - 5 * step; x < end; x += step)
            curve.append(calcDensity(x));
    }
    emit outputDebugVector(curve);
    return true;
}

bool DensimeterDevice::correctTable(QString& text)
{
    const double k = calcCorrectionCoeff();
    const double h = calcHalflifeCoeff();
    // Built aside and assigned only after the checks, so a failed rebuild leaves the previous
    // table in use.
    Table corrected;
    // Without background, with k = 1 and one half-life elapsed, h is 0.5 and the point 50,1350
    // moves to frequency 25. Points that round to the same frequency merge and the last one
    // written stays, so the correction point replaces any point it lands on.
    for (const auto& point : m_calibration)
        corrected[rounded((point.first - m_background) * k * h + m_correctionBackground)] = point.second;
    // The correction point decays like every other point, so that an old
    // correction date does not leave the reference density at two frequencies.
    corrected[rounded((m_correctionFrequency - m_correctionBackground) * h + m_correctionBackground)] =
        rounded(m_correctionDensity);
    // A lone point at frequency 0 would make calcDensity() divide by 0 when it scales from that
    // point.
    if (corrected.size() == 1 && corrected.begin()->first == 0) {
        text = tr("Correction data must be inside the calibration range");
        return false;
    }
    if (!m_linear && corrected.size() < 3) {
        text = tr("Spline mode requires at least 3 points");
        return false;
    }
    m_corrected = corrected;
    m_correctedFor = m_today();
    if (!m_linear)
        convertToSpline();
    return true;
}

// Finds the frequency at which the uncorrected table shows the correction density and relates the
// correction frequency to it. With the default points and density 1200 the neighbours are 1150 at
// 80 and 1250 at 70, so the frequency is 80 - 10 * 50 / 100 = 75; a correction frequency of 100
// without background then gives 100 / 75, about 1.33.
double DensimeterDevice::calcCorrectionCoeff() const
{
    const auto lowestFrequencyOf = [this](int density) {
        for (const auto& point : m_calibration) {
            if (point.second == density)
                return point.first;
        }
        return 0;
    };
    const auto coefficient = [this](double frequency) {
        const double distance = frequency - m_background;
        // A calibration frequency equal to the background would divide by 0, so the coefficient is
        // then neutral.
        return distance == 0 ? 1.0 : (m_correctionFrequency - m_correctionBackground) / distance;
    };
    // The table holds whole densities, so the fraction is dropped for the match: 1150.7 takes the
    // point of density 1150 without interpolation.
    const double truncated = std::trunc(m_correctionDensity);
    for (const auto& point : m_calibration) {
        if (point.second == truncated)
            return coefficient(lowestFrequencyOf(point.second));
    }
    std::vector<int> densities;
    for (const auto& point : m_calibration)
        densities.push_back(point.second);
    std::sort(densities.begin(), densities.end());
    if (densities.size() < 2)
        return -1;
    bool found = false;
    int low = 0;
    int high = 0;
    for (size_t i = 0; i + 1 < densities.size(); ++i) {
        if (densities[i] <= m_correctionDensity && m_correctionDensity <= densities[i + 1]) {
            low = densities[i];
            high = densities[i + 1];
            found = true;
        }
    }
    if (!found || high == low)
        return -1;
    // 64-bit, because the difference of two int frequencies can overflow an int.
    const qint64 lowFrequency = lowestFrequencyOf(low);
    const qint64 frequencySpan = lowFrequency - lowestFrequencyOf(high);
    const double frequency = lowFrequency - double(frequencySpan) * (m_correctionDensity - low) / double(high - low);
    return coefficient(frequency);
}

// The factor halves with every half-life: 949 days at the default period give 0.5. A correction
// date in the future makes the days negative and the factor greater than 1.
double DensimeterDevice::calcHalflifeCoeff() const
{
    const double days = double(m_correctionDate.daysTo(m_today()));
    return 1.0 / std::pow(2.0, days / double(m_halfLife));
}

void DensimeterDevice::convertToSpline()
{
    std::vector<double> x;
    std::vector<double> y;
    for (const auto& point : m_corrected) {
        x.push_back(point.first);
        y.push_back(point.second);
    }
    m_spline.set_points(x, y, true);
}

double DensimeterDevice::calcDensity(double x) const
{
    if (m_corrected.empty() || !std::isfinite(x))
        return std::nan("");
    if (!m_linear)
        return m_spline(x);
    const int a = rounded(x);
    const auto exact = m_corrected.find(a);
    if (exact != m_corrected.end())
        return exact->second;
    // One point defines a line through the origin: 1000 at frequency 50 gives 20 per unit, so 60
    // reads as 1200.
    if (m_corrected.size() == 1)
        return double(m_corrected.begin()->second) / double(m_corrected.begin()->first) * a;

    // Outside the table the line through the two nearest end points is extended, and only such
    // values are clamped. On the uncorrected default points, 120 gives 1150 - 150 * 40 / 20 = 850,
    // which is raised to 1000.
    bool clamp = false;
    Table::const_iterator low;
    Table::const_iterator high;
    if (a < m_corrected.begin()->first) {
        low = m_corrected.begin();
        high = std::next(low);
        clamp = true;
    } else if (a > m_corrected.rbegin()->first) {
        high = std::prev(m_corrected.end());
        low = std::prev(high);
        clamp = true;
    } else {
        high = m_corrected.upper_bound(a);
        low = std::prev(high);
    }
    const qint64 densitySpan = qint64(low->second) - high->second;
    const qint64 frequencySpan = qint64(high->first) - low->first;
    // Uses the unrounded x: between 70,1250 and 80,1150 a frequency of 75.2 gives 1250 - 100 * 5.2
    // / 10 = 1198.
    double value = low->second - double(densitySpan) * (x - low->first) / double(frequencySpan);
    if (clamp) {
        if (value > highestDensity)
            value = highestDensity;
        else if (value < lowestDensity)
            value = lowestDensity;
    }
    return value;
}

void DensimeterDevice::input(double frequency)
{
    if (!isInitialised())
        return;
    // The source decays from day to day: a device that runs for months
    // corrects its table again when the day changes.
    if (m_today() != m_correctedFor) {
        QString reason;
        if (!correctTable(reason)) {
            qDebug() << objectName() << "keeps its table:" << reason;
            // Marks the day as handled, so that a failed correction is not repeated for each input
            // until the next day.
            m_correctedFor = m_today();
        }
    }
    const double density = calcDensity(frequency);
    emit outputFrequency(frequency);
    // Only the distance from 1000 is scaled: a density of 1200 with factor 1.1 gives 1220. A
    // frequency that is not finite comes out as NaN.
    emit outputDensity((density - 1000) * m_scaling + 1000);
}
