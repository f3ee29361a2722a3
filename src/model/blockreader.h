#pragma once

#include "quarn_export.h"

#include <QBuffer>
#include <QDataStream>

/// Takes exactly one length-framed block from a device, waiting for bytes
/// that have not arrived yet, and offers its payload as a stream.
///
/// The length field comes from the network, so a length below the header
/// size or above `maxBlockSize` marks the reader failed instead of being
/// trusted; so does a source that stops delivering before the block is
/// complete. A failed reader's stream yields QDataStream's defaults and
/// reports a bad status, and `isOk()` tells the caller.
class QUARN_EXPORT BlockReader
{
public:
    static constexpr qint64 headerSize = 8;
    static constexpr qint64 maxBlockSize = 64 * 1024 * 1024;
    static constexpr int defaultWaitMs = 30000;

    explicit BlockReader(QIODevice* source);

    QDataStream& stream() { return m_stream; }

    /// False when the block was malformed or incomplete.
    bool isOk() const { return m_ok; }

    /// Appends bytes from the source until the buffer holds `size` bytes;
    /// false when the source gave up first.
    bool readMax(QIODevice* source, qint64 size);

    /// How long one wait for missing bytes may take; lowered by tests.
    static void setWaitTimeout(int milliseconds);
    static int waitTimeout();

private:
    Q_DISABLE_COPY(BlockReader)

    void fail();

    QBuffer m_buffer;
    QDataStream m_stream;
    bool m_ok = true;
};
