#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// Supplies a configured number at start-up until a real input arrives, then
/// passes every input through, fanned out to four numeric outputs.
class QUARN_EXPORT DefaultValue : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(DefaultValue)
public:
    DefaultValue();
    ~DefaultValue() override;

    bool initialise() override;
    void postInitialisation() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryMaths); }

signals:
    void output(double output);
    void output(char output);
    void output(uchar output);
    void output(int output);

public slots:
    void input(double data);
    void input(char data);
    void input(uchar data);
    void input(int data);

private:
    void store(double value);
    void sendValue();

    // Never cleared: from the first input on the constant is not used again.
    bool m_hasValue = false;
    double m_lastInput = 0;
    double m_constant = 0;
};
