#pragma once

#include "model/basesystemdevice.h"
#include "quarn_export.h"

#include <QString>

/// Turns each value it receives into a parameter change of another device,
/// wrapped in a deinitialisation and a re-initialisation of that device.
class QUARN_EXPORT SetParamDevice : public BaseSystemDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(SetParamDevice)
public:
    SetParamDevice();
    ~SetParamDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categorySystem); }

public slots:
    void inputDouble(double value);
    void inputString(QString value);
    void inputBool(bool value);
    void inputInt(int value);

signals:
    void sendInitialise();
    void sendDeinitialise();
    void sendParam(QString paramName, QString paramValue);

private:
    void send(const QString& value);

    QString m_paramName;
};
