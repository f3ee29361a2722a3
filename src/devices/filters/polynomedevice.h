#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// a0 + a1·x + a2·x² + a3·x³ + a4·x⁴ of every input. It computes in any
/// state, with the coefficients of the last initialisation (the identity
/// before the first).
class QUARN_EXPORT PolynomeDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(PolynomeDevice)
public:
    PolynomeDevice();
    ~PolynomeDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryAlgorithms); }

signals:
    void output(double output);

public slots:
    void input(double x);

private:
    double m_a0 = 0;
    double m_a1 = 1;
    double m_a2 = 0;
    double m_a3 = 0;
    double m_a4 = 0;
};
