#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <memory>

/// Measures the time between successive inputs of any type and emits it in
/// seconds together with its inverse.
class QUARN_EXPORT TimePeriodDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(TimePeriodDevice)
public:
    TimePeriodDevice();
    ~TimePeriodDevice() override;

    bool initialise() override;
    void deinitialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDebug); }

signals:
    void dt(double seconds);
    void frequency(double perSecond);

public slots:
    void input(uchar value);
    void input(int value);
    void input(QString value);
    void input(double value);
    void input(QByteArray value);
    void input();
    void input(DoubleVec value);

private:
    void measure();

    std::unique_ptr<QElapsedTimer> m_clock;
};
