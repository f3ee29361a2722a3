#pragma once

#include "model/basedevice.h"
#include "model/devicecategories.h"
#include "quarn_export.h"

#include <QByteArray>

/// Polls a LIR-916 encoder display with its three-byte query and emits the
/// number it shows.
class QUARN_EXPORT Lir916 : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(Lir916)
public:
    Lir916();
    ~Lir916() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categorySensors); }

signals:
    void write(QByteArray data);
    void output(double value);

public slots:
    void update();
    /// One whole answer; each call is read alone.
    void input(QByteArray data);

private:
    QByteArray m_request;
    QByteArray m_addressByte;
    QByteArray m_commandByte;
};
