/*
 * Converts messages to and from length-prefixed frames, and to and from their compressed form. The
 * functions keep no state: decode() reads at an offset and consumes nothing, so its caller
 * advances by the reported frame size, while decodeDatagram() uses it for a single frame at offset
 * 0. decode() and inflate() both hold a declared size against the limit before they allocate for
 * it.
 */
#include "network/linkframe.h"

#include <QtEndian>

#include <zlib.h>

QByteArray LinkFrame::encode(const QByteArray& message)
{
    // A message of 5 bytes gives a total of 17 and a length field of 5. The three writes below
    // fill the uninitialised array completely.
    const qint64 total = headerSize + message.size();
    QByteArray frame(int(total), Qt::Uninitialized);
    qToBigEndian<qint64>(total, frame.data());
    qToBigEndian<quint32>(quint32(message.size()), frame.data() + lengthSize);
    memcpy(frame.data() + headerSize, message.constData(), size_t(message.size()));
    return frame;
}

LinkFrame::Status LinkFrame::decode(const QByteArray& data, qint64 offset, QByteArray* message, qint64* frameSize,
                                    QString* error, qint64 maxSize)
{
    const qint64 available = data.size() - offset;
    if (available < lengthSize)
        return Status::Incomplete;
    const char* start = data.constData() + offset;
    const qint64 total = qFromBigEndian<qint64>(start);
    // The length is signed, so a first byte of 0x80 or more reads as negative and is refused here
    // as well. Checking before the wait for the rest keeps a bad length from stalling the stream
    // as Incomplete.
    if (total < headerSize || total > maxSize) {
        *error = QStringLiteral("frame length %1 outside %2..%3").arg(total).arg(headerSize).arg(maxSize);
        return Status::Malformed;
    }
    *frameSize = total;
    if (available < total)
        return Status::Incomplete;
    // The total is at least headerSize and has arrived in full, so these four bytes are there to
    // read.
    const quint32 length = qFromBigEndian<quint32>(start + lengthSize);
    // QDataStream writes a null byte array as the length 0xFFFFFFFF.
    if (length == 0xFFFFFFFFu) {
        // Has to come before the size check, which would refuse 4294967295 bytes.
        message->clear();
        return Status::Complete;
    }
    // A total of 20 leaves 8 bytes: a length of 9 is malformed, while 5 is taken and the 3 bytes
    // after it are skipped with the frame.
    if (qint64(length) > total - headerSize) {
        *error = QStringLiteral("message of %1 bytes in a frame of %2").arg(length).arg(total);
        return Status::Malformed;
    }
    *message = QByteArray(start + headerSize, int(length));
    return Status::Complete;
}

bool LinkFrame::decodeDatagram(const QByteArray& datagram, QByteArray* message, QString* error)
{
    qint64 frameSize = 0;
    switch (decode(datagram, 0, message, &frameSize, error)) {
    case Status::Complete:
        return true;
    // No more bytes can follow in a datagram, so what a stream would wait for is an error here.
    case Status::Incomplete:
        *error = QStringLiteral("datagram of %1 bytes shorter than its frame").arg(datagram.size());
        return false;
    case Status::Malformed:
        // decode() has already set the reason.
        break;
    }
    return false;
}

QByteArray LinkFrame::compress(const QByteArray& message)
{
    return qCompress(message, 9);
}

bool LinkFrame::inflate(const QByteArray& body, QByteArray* message, QString* error, qint64 maxSize)
{
    if (body.size() < 4) {
        *error = QStringLiteral("compressed message without its size");
        return false;
    }
    // Comes from the peer and sizes the buffer below, so it is checked before anything is
    // allocated.
    const quint32 declared = qFromBigEndian<quint32>(body.constData());
    if (qint64(declared) > maxSize) {
        *error = QStringLiteral("compressed message declares %1 bytes, more than %2").arg(declared).arg(maxSize);
        return false;
    }
    // One byte more than declared, so that a stream that runs past its
    // declared size is caught instead of silently cut.
    QByteArray out(int(declared) + 1, Qt::Uninitialized);
    // Zeroed fields make zlib use its own allocator; inflateInit() reads them, so they must be set
    // before it.
    z_stream stream{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData() + 4));
    stream.avail_in = uInt(body.size() - 4);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    if (inflateInit(&stream) != Z_OK) {
        *error = QStringLiteral("cannot start inflating");
        return false;
    }
    // The qualifier picks zlib's function instead of this method. Z_FINISH asks for the whole
    // stream in one call, so any result but Z_STREAM_END means that it was broken, cut short or
    // too long for the buffer.
    const int result = ::inflate(&stream, Z_FINISH);
    const qint64 produced = qint64(stream.total_out);
    inflateEnd(&stream);
    // With 100 declared the buffer takes 101 bytes: a stream of 500 stops there unfinished, and
    // 101 being more than 100 selects the first reason.
    if (result != Z_STREAM_END) {
        *error = produced > qint64(declared)
                     ? QStringLiteral("compressed message inflates past its declared %1 bytes").arg(declared)
                     : QStringLiteral("compressed message does not inflate");
        return false;
    }
    // Catches a stream that ends early, and one exactly a byte too long, which fits the spare byte
    // and ends normally.
    if (produced != qint64(declared)) {
        *error = QStringLiteral("compressed message inflates to %1 bytes, not the declared %2")
                     .arg(produced)
                     .arg(declared);
        return false;
    }
    // Drops the spare byte; the caller's message is assigned only after every check has passed.
    out.truncate(int(produced));
    *message = out;
    return true;
}
