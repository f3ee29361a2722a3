#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// A two-state comparator: switches up above the high threshold, down below
/// the low one, and emits the configured number of its state on every input.
class QUARN_EXPORT SchmittTrigger : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(SchmittTrigger)
public:
    SchmittTrigger();
    ~SchmittTrigger() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDataProcessing); }

public slots:
    void input(double value);

signals:
    void output(double value);

private:
    double m_lowThreshold = 0.2;
    double m_lowOutput = 0;
    double m_highThreshold = 0.8;
    double m_highOutput = 1;
    bool m_high = false;
};
