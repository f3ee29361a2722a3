#pragma once

#include "quarn_export.h"

#include <QByteArray>

// CRC-16/MODBUS (reflected polynomial 0xA001, initial value 0xFFFF, no final
// XOR). An empty array gives 0xFFFF; a frame that ends with its own CRC, low
// byte first, gives 0, which is how answers are verified.
QUARN_EXPORT quint16 modbusCrc16(const QByteArray &data);
