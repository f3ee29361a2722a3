#pragma once

#include "quarn_export.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

/// The block that carries one emission of a bridged signal: a length-framed
/// block holding the number of values, then each value in QDataStream's
/// QVariant form (the form of a QList<QVariant>).
namespace RemoteDeviceConnectionBlock {

/// Deepest nesting of lists and maps a block may hold; Qt's reader recurses
/// once per level.
constexpr int maxNesting = 32;

QUARN_EXPORT QByteArray pack(const QVariantList& values);

/// Reads the values of a block from a peer. The framing, the value count
/// (against `maxValues` and the bytes left) and the layout of every value are
/// checked before Qt's reader sees a byte, so no forged count or length can
/// make it allocate; only Qt's own value types have a layout known here, so
/// a value of a type registered by a program refuses the block. False, with
/// the reason in `error`, when the block is refused.
QUARN_EXPORT bool unpack(const QByteArray& block, int maxValues, QVariantList& values, QString& error);

} // namespace RemoteDeviceConnectionBlock
