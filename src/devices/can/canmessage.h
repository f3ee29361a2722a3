#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// Builds one kind of CANopen frame array from its parameters (an NMT
/// command, an expedited SDO request or a PDO-like message) when triggered.
class QUARN_EXPORT CanMessage : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(CanMessage)
public:
    CanMessage();

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryBus); }

signals:
    void output(QByteArray frame);

public slots:
    /// Sends the configured NMT command; other function codes do nothing.
    void input();
    void inputPayload(QByteArray payload);

private:
    qint32 m_functionCode = 0;
    qint32 m_nodeId = 0;
    qint32 m_command = 0;
    qint32 m_fullObjectIndex = 0;
    QByteArray m_lastMessage;
};
