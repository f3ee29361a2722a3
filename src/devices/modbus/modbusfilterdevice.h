#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QByteArray>

/// Cuts a fixed range of bytes out of each byte array (the data of a Modbus
/// answer) and converts it to one number by a named data type.
class QUARN_EXPORT ModbusFilterDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(ModbusFilterDevice)
public:
    ModbusFilterDevice();

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryBus); }

signals:
    void output(double value);

public slots:
    void input(QByteArray data);

private:
    qint32 m_startByte = 0;
    qint32 m_length = 0;
    // A row of the type table; -1 until initialised.
    int m_type = -1;
};
