#pragma once

#include "quarn_export.h"
#include "network/linkframe.h"

#include <QByteArray>

/// Gathers the bytes of a TCP stream and hands out the messages of its
/// complete frames, so the link never waits for bytes.
class QUARN_EXPORT LinkFrameReader
{
public:
    void append(const QByteArray& bytes);
    /// Frames announcing more than this are malformed; the link lowers it
    /// while its peer is unknown.
    void setMaxFrameSize(qint64 size) { m_maxFrameSize = size; }

    /// The next complete message; Incomplete until its frame has arrived,
    /// Malformed (with the reason) when the stream can no longer be trusted.
    LinkFrame::Status next(QByteArray* message, QString* error);

private:
    QByteArray m_buffer;
    qint64 m_offset = 0;
    qint64 m_maxFrameSize = LinkFrame::maxFrameSize;
};
