/*
 * Declares a device whose four typed input slots share one private arrived(), so that a number, a
 * byte array or a vector leads to the same output() without arguments.
 */
#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

#include <QByteArray>

/// Turns the arrival of any value into a bare event.
class QUARN_EXPORT GotDataDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(GotDataDevice)
public:
    GotDataDevice();
    ~GotDataDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(QStringList{categoryLogic, categoryConverters}); }

signals:
    void output();

public slots:
    void input(double value);
    void input(QByteArray value);
    void input(int value);
    void input(DoubleVec value);

private:
    void arrived();
};
