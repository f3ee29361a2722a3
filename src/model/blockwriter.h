#pragma once

#include "quarn_export.h"

#include <QBuffer>
#include <QDataStream>

/// Builds one length-framed block in memory and hands it to the target in a
/// single write when it goes out of scope.
///
/// The block is a big-endian signed 64-bit length (these 8 bytes included)
/// followed by a payload in QDataStream version 15, big-endian.
class QUARN_EXPORT BlockWriter
{
public:
    explicit BlockWriter(QIODevice* target);
    ~BlockWriter();

    QDataStream& stream() { return m_stream; }

private:
    Q_DISABLE_COPY(BlockWriter)

    QBuffer m_buffer;
    QDataStream m_stream;
    QIODevice* m_target = nullptr;
};
