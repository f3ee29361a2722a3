/*
 * Translates between raw frame arrays and the fields of a CANopen frame. Reading goes through
 * parseCanIdentifierFromFrame(), whose byte count tells parseCanFrame() where the payload begins.
 * Writing goes through the builders, which share littleEndianBytes() for every multi-byte number.
 * The NMT, PDO and SDO builders check the node id, and the last two also the payload length, and
 * answer an empty array on failure, so callers must test for that before sending.
 */
#include "devices/can/canframe.h"

namespace can {

namespace {

// The two masks split an 11-bit identifier: 0x58F is function code 0x580 and node 0x0F.
constexpr unsigned int functionCodeMask = 0x780;
constexpr unsigned int nodeIdMask = 0x7F;
constexpr int sdoHeaderSize = 4;
constexpr int classicPayload = 8;
constexpr int expeditedPayload = 4;
// TIME counts from 1984-01-01 00:00 UTC.
constexpr qint64 timeEpochMs = 441763200000LL;
constexpr qint64 msPerDay = 86400000LL;

QByteArray identifierBytes(const CanFrame& frame)
{
    return littleEndianBytes((quint32(frame.functionCode) & functionCodeMask) | frame.nodeId, 2);
}

} // namespace

qint64 bitsCountToBytes(qint64 bits)
{
    // Rounds up to whole bytes: 11 bits give 18 / 8 = 2, 29 bits give 36 / 8 = 4.
    return (bits + 7) / 8;
}

QByteArray littleEndianBytes(quint64 value, int count)
{
    // 0x60F with a count of 2 gives 0F 06. The count must not exceed 8, because shifting a 64-bit
    // value by 64 or more is undefined.
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
    return bytes;
}

bool isSDOIdentifier(unsigned int functionCode)
{
    return functionCode == 0x580 || functionCode == 0x600;
}

bool isCorrectNodeId(unsigned int nodeId)
{
    return nodeId >= 1 && nodeId <= 127;
}

int parseCanIdentifierFromFrame(const QByteArray& frame, CanIdentifierSize size, unsigned int* identifier)
{
    const int count = int(bitsCountToBytes(size));
    if (frame.size() < count)
        return 0;
    if (!identifier)
        return count;
    unsigned int value = 0;
    for (int i = 0; i < count; ++i)
        value |= unsigned(quint8(frame.at(i))) << (8 * i);
    *identifier = value;
    return count;
}

bool parseCanFrame(const QByteArray& frame, CanIdentifierSize size, CanFrame* result)
{
    unsigned int identifier = 0;
    const int count = parseCanIdentifierFromFrame(frame, size, &identifier);
    if (count == 0)
        return false;
    CanFrame parsed;
    // Just the low 11 bits are read here, also for a 29-bit identifier; callers that need a true
    // CANopen frame ask hasCanOpenIdentifier() as well.
    parsed.functionCode = qint32(identifier & functionCodeMask);
    parsed.nodeId = identifier & nodeIdMask;
    if (isSDOIdentifier(unsigned(parsed.functionCode))) {
        if (frame.size() < count + sdoHeaderSize)
            return false;
        parsed.command = quint8(frame.at(count));
        // The index arrives low byte first, the subindex after it: 10 60 00 gives index 0x6010 and
        // the full index 0x601000.
        const quint32 index = quint32(quint8(frame.at(count + 1))) | (quint32(quint8(frame.at(count + 2))) << 8);
        parsed.fullObjectIndex = index * 256 + quint8(frame.at(count + 3));
        parsed.data = frame.mid(count + sdoHeaderSize);
    } else {
        parsed.data = frame.mid(count);
    }
    if (result)
        *result = parsed;
    return true;
}

bool hasCanOpenIdentifier(const QByteArray& frame, CanIdentifierSize size)
{
    unsigned int identifier = 0;
    if (parseCanIdentifierFromFrame(frame, size, &identifier) == 0)
        return false;
    return identifier <= 0x7FF;
}

QByteArray buildNMTCanFrame(const CanFrame& frame)
{
    // Node id 0 would address every node at once.
    if (!isCorrectNodeId(frame.nodeId))
        return QByteArray();
    QByteArray bytes(2, '\0');
    bytes.append(char(frame.command));
    bytes.append(char(frame.nodeId & nodeIdMask));
    return bytes;
}

QByteArray buildPDOCanFrame(const CanFrame& frame)
{
    if (!isCorrectNodeId(frame.nodeId) || frame.data.size() > classicPayload)
        return QByteArray();
    return identifierBytes(frame) + frame.data;
}

QByteArray buildSDOCanFrame(const CanFrame& frame)
{
    if (!isCorrectNodeId(frame.nodeId) || frame.data.size() > expeditedPayload)
        return QByteArray();
    QByteArray bytes = identifierBytes(frame);
    bytes.append(char(frame.command));
    // The inverse of the parser's split: 0x601000 is written as 10 60, then 00. The cast drops
    // index bits above 16.
    bytes += littleEndianBytes(quint16(frame.fullObjectIndex >> 8), 2);
    bytes.append(char(frame.fullObjectIndex & 0xFF));
    bytes.append(frame.data);
    // Zero padding brings the part after the identifier to 8 bytes whatever the data length, so
    // the array is always 10 bytes long.
    bytes.append(QByteArray(expeditedPayload - frame.data.size(), '\0'));
    return bytes;
}

CanFrame sdoRequest(quint32 nodeId, quint32 objectIndex, quint32 subindex, quint8 command, quint32 value,
                    int valueSize)
{
    CanFrame frame;
    frame.functionCode = 0x600;
    frame.nodeId = nodeId;
    frame.fullObjectIndex = objectIndex * 256 + subindex;
    frame.command = command;
    frame.data = littleEndianBytes(value, valueSize);
    return frame;
}

QByteArray buildSYNCCanFrame(int counter)
{
    QByteArray bytes = littleEndianBytes(0x080, 2);
    if (counter > 0)
        bytes.append(char(counter));
    return bytes;
}

QByteArray buildTimeCanFrame(qint64 msecsSinceEpoch)
{
    // One day and one second after the reference gives days = 1 and ms = 1000, sent as E8 03 00 00
    // 01 00 after the identifier.
    const qint64 sinceReference = msecsSinceEpoch - timeEpochMs;
    const qint64 days = sinceReference / msPerDay;
    const qint64 ms = sinceReference - days * msPerDay;
    return littleEndianBytes(0x100, 2) + littleEndianBytes(quint64(ms), 4) + littleEndianBytes(quint64(days), 2);
}

} // namespace can
