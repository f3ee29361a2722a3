#pragma once

#include "quarn_export.h"
#include "model/blockreader.h"

#include <QByteArray>
#include <QString>

/// The frame of one link message, and the compressed message form.
///
/// A frame is the block of the block framing whose payload is one byte
/// array: an 8-byte big-endian total length (these 8 bytes included), the
/// 4-byte big-endian message length, then the message.
class QUARN_EXPORT LinkFrame
{
public:
    static constexpr qint64 lengthSize = 8;
    static constexpr qint64 headerSize = 12;
    /// Frames, and inflated messages, larger than this are refused.
    static constexpr qint64 maxFrameSize = BlockReader::maxBlockSize;

    enum class Status { Incomplete, Complete, Malformed };

    /// One frame holding the message.
    static QByteArray encode(const QByteArray& message);

    /// Takes the message out of a complete frame at the start of `data`
    /// (which may hold more after it). Sets `frameSize` to the bytes the
    /// frame takes once its length is known. A length above `maxSize` is
    /// malformed as soon as the length field has arrived.
    static Status decode(const QByteArray& data, qint64 offset, QByteArray* message, qint64* frameSize,
                         QString* error, qint64 maxSize = maxFrameSize);

    /// The message of a datagram that carries exactly one frame, bytes
    /// after the frame ignored; false (with the reason) for anything else.
    static bool decodeDatagram(const QByteArray& datagram, QByteArray* message, QString* error);

    /// qCompress's form at level 9: 4-byte big-endian size, zlib stream.
    static QByteArray compress(const QByteArray& message);
    /// Inflates qCompress's form, refusing a declared or actual size above
    /// `maxSize` and a stream that does not give exactly the declared size.
    static bool inflate(const QByteArray& body, QByteArray* message, QString* error,
                        qint64 maxSize = maxFrameSize);
};
