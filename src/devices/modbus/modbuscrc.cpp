/*
 * Computes the CRC one byte at a time from a table that is built on the first call and then kept,
 * each entry holding the result of eight single-bit steps.
 */
#include "devices/modbus/modbuscrc.h"

#include <array>

namespace {

std::array<quint16, 256> makeCrcTable()
{
    std::array<quint16, 256> table{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = quint16(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
        table[i] = crc;
    }
    return table;
}

} // namespace

quint16 modbusCrc16(const QByteArray &data)
{
    static const std::array<quint16, 256> table = makeCrcTable();
    quint16 crc = 0xFFFF;
    for (const char byte : data)
        crc = quint16((crc >> 8) ^ table[(crc ^ quint8(byte)) & 0xFF]);
    return crc;
}
