#pragma once

#include "bases/spline.h"
#include "model/basedevice.h"
#include "model/devicecategories.h"
#include "model/vectortype.h"
#include "quarn_export.h"

#include <QDate>

#include <functional>
#include <map>

/// Converts the count rate of a nuclear density gauge into a density through
/// a calibration table corrected for a reference point, source decay and
/// background.
class QUARN_EXPORT DensimeterDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(DensimeterDevice)
public:
    using Today = std::function<QDate()>;

    DensimeterDevice();
    ~DensimeterDevice() override;

    bool initialise() override;

    /// Replaces the calendar, so that a caller can set the day the source's
    /// decay is computed for.
    void setToday(Today today);

    /// The re-calibration coefficient, or -1 when the correction density lies
    /// outside the calibration densities.
    double calcCorrectionCoeff() const;
    /// The decay factor of the source from the correction date to today.
    double calcHalflifeCoeff() const;
    void convertToSpline();
    /// The unscaled density of one frequency.
    double calcDensity(double frequency) const;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categorySensors); }

public slots:
    void input(double frequency);

signals:
    void outputFrequency(double frequency);
    void outputDensity(double density);
    void outputDebugVector(DoubleVec curve);

private:
    using Table = std::map<int, int>;

    /// Builds the corrected table for today; false with the reason in text.
    bool correctTable(QString& text);

    Today m_today;
    QDate m_correctionDate;
    QDate m_correctedFor;
    double m_correctionFrequency = 0;
    double m_correctionDensity = 0;
    double m_correctionBackground = 0;
    double m_background = 0;
    double m_scaling = 1;
    int m_halfLife = 0;
    Table m_calibration;
    Table m_corrected;
    pelu::spline m_spline;
    bool m_linear = true;
};
