#pragma once

#include "model/basedevice.h"
#include "model/devicecategories.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QVector>

/// Polls a sensor with one byte and decodes its answer: up to four 7-bit
/// groups, lowest first, ended by a byte with bit 7 set.
class QUARN_EXPORT RotaxDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(RotaxDevice)
public:
    RotaxDevice();
    ~RotaxDevice() override;

    bool initialise() override;

    /// Appends the bytes and answers the value of every complete frame, in
    /// order; bytes after the last end marker wait for the next call.
    QVector<double> parse(const QByteArray& data);

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categorySensors); }

signals:
    void write(QByteArray data);
    void output(double value);

public slots:
    /// Sends the poll byte; works before initialisation too.
    void update();
    void read(QByteArray data);

private:
    // The parameter's default until the first initialisation.
    int m_address = 1;
    QByteArray m_receiveBuffer;
};
