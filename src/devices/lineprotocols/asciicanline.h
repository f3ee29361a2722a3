#pragma once

#include "model/basedevice.h"
#include "model/devicecategories.h"
#include "quarn_export.h"

/// What the two ASCII CAN line devices share: the identifier and data length
/// of their frames. A line is "t", the identifier in three decimal digits,
/// the length in one decimal digit, two hexadecimal digits per data byte and
/// a carriage return; the adapter this serves reads the identifier and
/// length in decimal, not in hexadecimal.
class QUARN_EXPORT AsciiCanLine : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(AsciiCanLine)
public:
    AsciiCanLine();
    ~AsciiCanLine() override;

    /// Reads the identifier and the length.
    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryBus); }

protected:
    static constexpr int maxCanId = 999;
    static constexpr int maxDataLength = 8;

    int m_canId = 1;
    int m_dataLength = 2;
};
