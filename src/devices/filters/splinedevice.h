#pragma once

#include "bases/spline.h"
#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

#include <QMap>

#include <vector>

/// Maps values through a calibration curve given as "x0,f0;x1,f1;..." in
/// "data": a cubic spline or straight segments through the points, extended
/// beyond the first and last point.
class QUARN_EXPORT SplineDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(SplineDevice)
public:
    SplineDevice();
    ~SplineDevice() override;

    /// Reads the points and emits the sampled curve once on outputDebugVector.
    bool initialise() override;

    /// The curve at x.
    double calculateValue(double x) const;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryMaths); }

signals:
    void output(double value);
    void outputDebugVector(DoubleVec curve);

public slots:
    void input(double value);

private:
    double linearValue(double x) const;

    // One entry per distinct x; a later pair for the same x wins.
    QMap<double, double> m_table;
    pelu::spline m_spline;
    bool m_linear = false;
    // The table's points in ascending x, for the segment search.
    std::vector<double> m_x;
    std::vector<double> m_y;
};
