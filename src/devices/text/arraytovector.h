#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QString>

/// Reads a byte array as back-to-back little-endian samples (8- or 16-bit
/// integers, signed or not, or single-precision floats) and emits them as a
/// vector of doubles.
class QUARN_EXPORT ArrayToVector : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(ArrayToVector)
public:
    ArrayToVector();
    ~ArrayToVector() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(QStringList{categoryArray, categoryConverters}); }

public slots:
    /// Converts whether or not the device is initialised; without a sample
    /// type every input gives an empty vector.
    void input(QByteArray bytes);

signals:
    void output(DoubleVec samples);

private:
    QString m_type;
};
