#pragma once

#include "quarn_export.h"

#include <QByteArray>
#include <QtGlobal>

// CAN frames travel between devices as frame arrays: the identifier,
// little-endian in 2 (standard) or 4 (extended) bytes, then the payload.
// These functions read such an array as a CANopen frame and build the
// arrays of the CANopen services the devices send. They keep no state.
namespace can {

enum CanIdentifierSize { StandardIdentifier = 11, ExtendedIdentifier = 29 };

enum CanNMTCommands : quint8 {
    StartRemoteNode = 0x01,
    StopRemoteNode = 0x02,
    EnterPreOperational = 0x80,
    ResetNode = 0x81,
    ResetCommunication = 0x82,
};

/// The CANopen reading of a frame array.
struct CanFrame
{
    qint32 functionCode = 0;
    quint32 nodeId = 0;
    /// Object index × 256 + subindex; SDO frames only.
    quint32 fullObjectIndex = 0;
    /// The SDO command byte; SDO frames only.
    quint8 command = 0;
    /// The payload, after the four SDO header bytes for SDO frames.
    QByteArray data;
};

QUARN_EXPORT qint64 bitsCountToBytes(qint64 bits);
/// The `count` low bytes of `value`, lowest first: the byte order of
/// identifiers and of CANopen numbers.
QUARN_EXPORT QByteArray littleEndianBytes(quint64 value, int count);
QUARN_EXPORT bool isSDOIdentifier(unsigned int functionCode);
QUARN_EXPORT bool isCorrectNodeId(unsigned int nodeId);

/// The number of identifier bytes; 0 (nothing stored) when the array is shorter.
QUARN_EXPORT int parseCanIdentifierFromFrame(const QByteArray& frame, CanIdentifierSize size, unsigned int* identifier);
/// False, leaving `result` untouched, when the array is not a frame array.
QUARN_EXPORT bool parseCanFrame(const QByteArray& frame, CanIdentifierSize size, CanFrame* result);

/// True when an extended frame array's identifier fits in 11 bits, so that
/// its CANopen reading is not a guess from the low bits of a 29-bit id.
QUARN_EXPORT bool hasCanOpenIdentifier(const QByteArray& frame, CanIdentifierSize size);

// Each builder answers a standard frame array, or an empty one when the
// frame cannot be sent.
QUARN_EXPORT QByteArray buildNMTCanFrame(const CanFrame& frame);
QUARN_EXPORT QByteArray buildPDOCanFrame(const CanFrame& frame);
QUARN_EXPORT QByteArray buildSDOCanFrame(const CanFrame& frame);
/// An SDO request to a node (function code 0x600) for `buildSDOCanFrame`:
/// the object, the command byte and, as data, the `valueSize` low bytes of
/// `value`, lowest first.
QUARN_EXPORT CanFrame sdoRequest(quint32 nodeId, quint32 objectIndex, quint32 subindex, quint8 command,
                                 quint32 value = 0, int valueSize = 0);
QUARN_EXPORT QByteArray buildSYNCCanFrame(int counter);
QUARN_EXPORT QByteArray buildTimeCanFrame(qint64 msecsSinceEpoch);

} // namespace can

