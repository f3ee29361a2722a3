#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QByteArray>

/// Decodes one number out of the data bytes of a Modbus read answer, picked
/// by register address or by byte position, in one of four byte orders.
class QUARN_EXPORT ModbusRegister : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(ModbusRegister)
public:
    enum Endian : qint32 { ABCD = 0, DCBA = 1, BADC = 2, CDAB = 3 };
    Q_ENUM(Endian)

    ModbusRegister();

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryBus); }

signals:
    void output(double value);

public slots:
    void inputRawData(QByteArray data);
    void inputWithRegister(QByteArray data, ushort startRegister);

private:
    void convert(const QByteArray& bytes);

    qint32 m_addressMode = 0;
    qint32 m_typeIndex = 0;
    Endian m_endian = DCBA;
    qint32 m_startByte = 0;
    quint16 m_register = 0;
    QString m_registerName;
};
