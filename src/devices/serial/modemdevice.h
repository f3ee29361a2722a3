#pragma once

#include "devices/serial/modemnames.h"
#include "devices/serial/serialdevice.h"
#include "quarn_export.h"

/// A serial port device that also speaks a modem's line-oriented command
/// language: one command word, an optional argument, CR LF; the modem's
/// answer comes back on `answer` with the command it belongs to.
class QUARN_EXPORT ModemDevice : public SerialDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(ModemDevice)
public:
    ModemDevice();

    bool initialise() override;

    /// The bytes sent on the line for one command.
    static QByteArray commandLine(ModemCMD cmd, const QString& arg);

    static DeviceTypeInfo typeInfo()
    {
        DeviceTypeInfo info(categoryIO);
        info.threadingPolicy = DeviceTypeInfo::OwnThread;
        return info;
    }

signals:
    void answer(ModemCMD cmd, QString rec);

public slots:
    void sendCommand(ModemCMD cmd, QString arg);
    void sendCommand(ModemCMD cmd);
    void updateVersion();
};
