#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QString>

/// Encodes one number as a 16- or 32-bit integer or a single-precision float
/// in one of four byte orders.
class QUARN_EXPORT ToByteArray : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(ToByteArray)
public:
    ToByteArray();
    ~ToByteArray() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryConverters); }

public slots:
    /// Both inputs convert whether or not the device is initialised; without
    /// an output type they emit nothing.
    void input(int value);
    void input(double value);

signals:
    void output(QByteArray bytes);

private:
    /// The four bytes of a 32-bit pattern, most significant first, put in the
    /// chosen order; the 16-bit type uses the low two.
    void emitPattern(quint32 pattern, bool twoBytes);

    QString m_outputType;
    int m_order = -1;
};
