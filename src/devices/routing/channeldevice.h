#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// Passes on the values of one numbered channel out of a stream that
/// carries several, and drops the rest.
class QUARN_EXPORT ChannelDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(ChannelDevice)
public:
    ChannelDevice();
    ~ChannelDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(QStringList{categoryGeneral, categorySensors}); }

public slots:
    void input(int channel, double value);
    void input(int channel, bool value);

signals:
    void output(double value);
    void output(bool value);

private:
    // No channel is selected until a channel number has been read
    // successfully, so nothing passes before then.
    bool m_hasChannel = false;
    qint32 m_channel = 0;
};
