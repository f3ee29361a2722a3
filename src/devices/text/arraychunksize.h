#pragma once

#include "bases/sizelimits.h"
#include "model/basedevice.h"
#include "quarn_export.h"

#include <QByteArray>

/// Re-cuts a byte stream into blocks of a fixed size, carrying what is left
/// over to the next input.
class QUARN_EXPORT ArrayChunkSize : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(ArrayChunkSize)
public:
    /// The largest chunk; the carried bytes never grow beyond it, whatever
    /// "size" a configuration asks for.
    static constexpr int maxSize = maxElementCount;

    ArrayChunkSize();
    ~ArrayChunkSize() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDataProcessing); }

public slots:
    /// Cuts whether or not the device is initialised, once a chunk size has
    /// been read; before that input is dropped.
    void input(QByteArray bytes);

signals:
    void output(QByteArray chunk);

private:
    int m_size = 0;
    QByteArray m_buffer;
};
