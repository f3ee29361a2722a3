#pragma once

#include "bases/vectorprocessmethodbase.h"
#include "model/vectortype.h"
#include "quarn_export.h"

#include <QVector>

#include <vector>

/// The mean of the last "Window_size" samples, silent until the window is
/// full, with the sample standard deviation of the scalar window on request.
/// A vector is one multi-channel sample or a run of one channel's samples, as
/// "process vectors" says.
class QUARN_EXPORT AverageFilter : public VectorProcessMethodBase
{
    Q_OBJECT
    Q_DISABLE_COPY(AverageFilter)
public:
    AverageFilter();
    ~AverageFilter() override;

    /// A window below 1 fails and leaves the settings last read in place.
    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryFilters); }

signals:
    void output(double value);
    void output(DoubleVec value);
    void dispersion(double value);

public slots:
    void input(double value);
    void input(DoubleVec value);
    /// Empties both windows; works in any state and emits nothing.
    void reset();

private:
    void resetScalarWindow();
    void resetVectorWindow();
    void emitScalarResult();
    void inputWholeVector(const DoubleVec& value);
    void inputElements(const DoubleVec& value);

    // 0 until an initialisation has read a valid window: vectors that come
    // before that are dropped.
    qint32 m_windowSize = 0;
    qint32 m_scalarPosition = 0;
    qint32 m_vectorPosition = 0;
    bool m_dispersion = false;
    double m_sum = 0;
    std::vector<double> m_scalarWindow;
    QVector<DoubleVec> m_vectorWindow;
};
