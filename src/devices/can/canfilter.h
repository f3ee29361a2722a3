#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// Passes on the payload of the CANopen frames whose function code (and, for
/// SDO frames, command and object) match its parameters, from any node.
class QUARN_EXPORT CanFilter : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(CanFilter)
public:
    CanFilter();

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryBus); }

signals:
    void output(QByteArray payload);

public slots:
    void inputStandartFrame(QByteArray frame);
    void inputExtendedFrame(QByteArray frame);

private:
    void filter(const QByteArray& frame, int identifierBits);

    qint32 m_functionCode = 0;
    qint32 m_command = 0;
    qint32 m_fullObjectIndex = 0;
};
