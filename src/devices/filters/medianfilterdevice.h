#pragma once

#include "bases/medianfilter.h"
#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

/// Removes isolated outliers: a running median over the last "bufferSize"
/// numbers, and a centred median along each vector it is given.
class QUARN_EXPORT MedianFilterDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(MedianFilterDevice)
public:
    MedianFilterDevice();
    ~MedianFilterDevice() override;

    bool initialise() override;
    void deinitialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryFilters); }

signals:
    void output(double value);
    void output(DoubleVec value);

public slots:
    void input(double value);
    /// A centred median of the window length at every element; elements
    /// beyond the ends repeat the end elements. Keeps no state.
    void input(DoubleVec value);

private:
    qint32 m_bufferSize = 0;
    MedianFilter m_filter;
};
