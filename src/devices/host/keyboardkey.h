#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// Single key presses from the console's standard input, one byte per poll.
class QUARN_EXPORT KeyboardKey : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(KeyboardKey)
public:
    KeyboardKey() = default;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryIO); }

signals:
    void output(uchar data);

public slots:
    /// Emits the next waiting byte, if any; never waits for input.
    void update();
};
