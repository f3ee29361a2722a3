#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QString>

/// Tags plain values with its column number, and picks the values of its own
/// column out of a stream of numbered values.
class QUARN_EXPORT TableColumnDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(TableColumnDevice)
public:
    TableColumnDevice();
    ~TableColumnDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryFilesystem); }

signals:
    void output(int channel, QString data);
    void output(int channel, double data);
    void output(double data);

public slots:
    void input(double data);
    void input(QString data);
    void input(int channel, double data);

private:
    // The parameter's default until the first initialisation.
    qint32 m_channel = 0;
};
