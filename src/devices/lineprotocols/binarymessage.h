#pragma once

#include "bases/constantdevicebase.h"
#include "model/devicecategories.h"
#include "quarn_export.h"

#include <QByteArray>

/// Emits a fixed telegram configured as hexadecimal text, optionally
/// followed by its CRC-16/MODBUS, low byte first.
class QUARN_EXPORT BinaryMessage : public ConstantDeviceBase
{
    Q_OBJECT
    Q_DISABLE_COPY(BinaryMessage)
public:
    BinaryMessage();
    ~BinaryMessage() override;

    /// Fails with an error text when the message is not whole bytes in
    /// hexadecimal digits.
    bool initialise() override;
    void fireOutput() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(QStringList{categoryBus, categoryConstant}); }

signals:
    void output(QByteArray readData);

private:
    QByteArray m_message;
    bool m_addCrc = false;
};
