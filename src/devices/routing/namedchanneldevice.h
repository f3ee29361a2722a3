#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QString>

/// One end of a named channel: the two-argument inputs pass on the values
/// whose channel name is this device's own, the one-argument inputs label a
/// value with that name.
class QUARN_EXPORT NamedChannelDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(NamedChannelDevice)
public:
    NamedChannelDevice();
    ~NamedChannelDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryGeneral); }

public slots:
    void input(QString channel, double value);
    void input(QString channel, int value);
    void input(QString channel, QString value);
    void input(QString channel, QByteArray value);
    void input(QString channel, bool value);
    void input();
    void input(bool value);
    void input(double value);

signals:
    void output(double value);
    void output(int value);
    void output(QString value);
    void output(QByteArray value);
    void output(bool value);
    void nan(int value);
    void output(QString name, bool value);
    void output(QString name, double value);

private:
    QString m_channelName;
};
