/*
 * Turns a list of values into one length-framed block and back. Reading takes two passes over the
 * same bytes: `LayoutCheck` first walks the frame, the count and the values without building any
 * of them, then a `QDataStream` starts again from the front and decodes. The walk shares one
 * position and one count of bytes left, so its steps must run in the order the bytes were written.
 * Any step that fails returns false, which ends the walk and leaves its reason in `error`.
 */
#include "network/remotedeviceconnectionblock.h"

#include "model/blockreader.h"
#include "model/blockwriter.h"

#include <QBuffer>
#include <QDataStream>
#include <QTimeZone>
#include <QtEndian>

namespace {

// `LayoutCheck::value` holds the byte widths of this stream version, so the two can only change
// together.
constexpr QDataStream::Version streamVersion = QDataStream::Qt_5_2;
// Also the least a text or byte array takes in a list, since each starts with a 32-bit length.
constexpr qint64 countSize = 4;
// A QVariant takes at least its type id and its null flag.
constexpr qint64 minVariantSize = 5;
// A map entry takes at least an empty key and an invalid value.
constexpr qint64 minMapEntrySize = 4 + minVariantSize;
// The length QDataStream writes for a null text or byte array; no bytes follow it.
constexpr quint32 nullLength = 0xffffffff;
// The type id QDataStream writes for every type registered by a program;
// the type's name follows it.
constexpr quint32 userTypeId = QMetaType::User;
// A date-time's date (Julian day) and time (milliseconds) come first.
constexpr qint64 dateTimeSize = 8 + 4;

/// Walks the bytes of a block as Qt's reader would, checking every length
/// and count against what is left and never allocating by them.
class LayoutCheck
{
public:
    // Keeps a pointer into `bytes` without a copy, so the block must outlive the check.
    explicit LayoutCheck(const QByteArray& bytes) : m_data(bytes.constData()), m_left(bytes.size()) {}

    QString error;

    bool frame()
    {
        if (m_left < BlockReader::headerSize)
            return fail(QStringLiteral("shorter than its length field"));
        const qint64 length = qFromBigEndian<qint64>(m_data);
        if (length < BlockReader::headerSize + countSize || length > m_left)
            return fail(QStringLiteral("its length field says %1 bytes, it has %2").arg(length).arg(m_left));
        // Bytes after the stated length belong to no value.
        m_left = length;
        // The stated length includes the header itself, so stepping over it leaves the count and
        // the values.
        return skip(BlockReader::headerSize);
    }

    // Dividing the bytes left avoids a product that could overflow. With 20 bytes left and
    // elements of at least 5, a count of 4 passes and 5 is refused.
    bool count(quint32& n, qint64 minElementSize)
    {
        if (!u32(n))
            return false;
        if (n > m_left / minElementSize)
            return fail(QStringLiteral("a count of %1 is more than the %2 bytes left can hold").arg(n).arg(m_left));
        return true;
    }

    // Values of the block itself have depth 0 and each enclosing list or map adds one, so with a
    // limit of 32 a value at depth 32 passes and one at 33 is refused.
    bool variant(int depth)
    {
        quint32 type = 0;
        if (depth > RemoteDeviceConnectionBlock::maxNesting)
            return fail(QStringLiteral("values nested deeper than %1 levels").arg(RemoteDeviceConnectionBlock::maxNesting));
        if (!u32(type) || !skip(1))
            return false;
        if (type == userTypeId) {
            QByteArray name;
            if (!bytes(&name))
                return false;
            // The name was written as a C string with its terminator, which is cut off for the
            // message.
            return fail(QStringLiteral("a value of type %1, which only Qt's own types may be")
                            .arg(QString::fromLatin1(name.left(name.indexOf('\0')))));
        }
        // An invalid value ends after its null flag; nothing follows to be walked.
        return type == QMetaType::UnknownType || value(int(type), depth);
    }

private:
    // Steps over one value's content, its type id and null flag already read. Each width must
    // equal what Qt's reader consumes, or every later value would be checked at the wrong place.
    bool value(int type, int depth)
    {
        switch (type) {
        case QMetaType::Nullptr:
            return true;
        case QMetaType::Bool:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::QCborSimpleType:
            return skip(1);
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::QChar:
            return skip(2);
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::QTime:
            return skip(4);
        // Floats travel as doubles at this stream version.
        case QMetaType::Float:
        case QMetaType::Double:
        // Written as 64 bits whatever the width of a long on the platform.
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::QDate:
        case QMetaType::QPoint:
        case QMetaType::QSize:
            return skip(8);
        case QMetaType::QRect:
        case QMetaType::QLine:
        case QMetaType::QPointF:
        case QMetaType::QSizeF:
        case QMetaType::QUuid:
            return skip(16);
        case QMetaType::QRectF:
        case QMetaType::QLineF:
            return skip(32);
        case QMetaType::QString:
        case QMetaType::QLocale:
            return string();
        case QMetaType::QByteArray:
        case QMetaType::QUrl:
        case QMetaType::QJsonObject:
        case QMetaType::QJsonArray:
        case QMetaType::QJsonDocument:
            return bytes();
        case QMetaType::QBitArray: {
            quint32 bits = 0;
            // Bits are rounded up to whole bytes: 9 bits take (9 + 7) / 8 = 2. Widened first, so
            // that a count near the 32-bit limit does not wrap to a small size.
            return u32(bits) && skip((qint64(bits) + 7) / 8);
        }
        case QMetaType::QRegExp:
            // Case sensitivity, syntax and minimal matching, a byte each.
            return string() && skip(3);
        case QMetaType::QRegularExpression:
            // The pattern, then its options as 32 bits.
            return string() && skip(4);
        case QMetaType::QDateTime:
            return dateTime();
        case QMetaType::QStringList:
            return list(countSize, [this] { return string(); });
        case QMetaType::QByteArrayList:
            return list(countSize, [this] { return bytes(); });
        case QMetaType::QVariantList:
            return list(minVariantSize, [this, depth] { return variant(depth + 1); });
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash:
            return list(minMapEntrySize, [this, depth] { return string() && variant(depth + 1); });
        default:
            return fail(QStringLiteral("a value of type %1, which is not read from peers")
                            .arg(QString::fromLatin1(QMetaType::typeName(type))));
        }
    }

    // The count is checked before the loop, so the bytes left bound the number of rounds; the
    // first element that fails ends it.
    template <typename ReadElement>
    bool list(qint64 minElementSize, ReadElement readElement)
    {
        quint32 n = 0;
        if (!count(n, minElementSize))
            return false;
        for (quint32 i = 0; i < n; ++i) {
            if (!readElement())
                return false;
        }
        return true;
    }

    // The time spec decides what follows: a UTC date-time is 8 + 4 + 1 = 13 bytes, one with an
    // offset 17.
    bool dateTime()
    {
        quint8 timeSpec = 0;
        if (!skip(dateTimeSize) || !u8(timeSpec))
            return false;
        switch (timeSpec) {
        case Qt::LocalTime:
        case Qt::UTC:
            return true;
        case Qt::OffsetFromUTC:
            return skip(4);
        case Qt::TimeZone:
            return timeZone();
        default:
            return fail(QStringLiteral("a date-time of unknown time spec %1").arg(timeSpec));
        }
    }

    bool timeZone()
    {
        QString id;
        if (!string(&id))
            return false;
        // A zone made from an offset carries its offset and its texts.
        if (id == QLatin1String("OffsetFromUtc"))
            return string() && skip(4) && string() && string() && skip(4) && string();
        // Any other zone is looked up as a file by its name, so only names the
        // system lists may reach that look-up.
        if (!QTimeZone::isTimeZoneIdAvailable(id.toUtf8()))
            return fail(QStringLiteral("an unknown time zone"));
        return true;
    }

    // The length is in bytes of UTF-16: a length of 4 is two characters. A null text leaves `text`
    // as it was.
    bool string(QString* text = nullptr)
    {
        quint32 length = 0;
        if (!u32(length))
            return false;
        if (length == nullLength)
            return true;
        if (length % 2 != 0)
            return fail(QStringLiteral("a text of an odd number of bytes"));
        // Sized only once the bytes are known to be there; a longer length falls through to
        // `skip`, which refuses it.
        if (text && length <= m_left) {
            text->resize(int(length / 2));
            for (int i = 0; i < text->size(); ++i)
                (*text)[i] = QChar(qFromBigEndian<quint16>(m_data + 2 * i));
        }
        return skip(length);
    }

    bool bytes(QByteArray* data = nullptr)
    {
        quint32 length = 0;
        if (!u32(length))
            return false;
        if (length == nullLength)
            return true;
        if (data && length <= m_left)
            *data = QByteArray(m_data, int(length));
        return skip(length);
    }

    bool u32(quint32& n)
    {
        if (m_left < 4)
            return fail(QStringLiteral("cut short"));
        n = qFromBigEndian<quint32>(m_data);
        return skip(4);
    }

    bool u8(quint8& n)
    {
        if (m_left < 1)
            return fail(QStringLiteral("cut short"));
        n = quint8(*m_data);
        return skip(1);
    }

    // Moves the pointer and the bytes left together. Callers pass unsigned lengths or fixed sizes,
    // so `n` is not negative.
    bool skip(qint64 n)
    {
        if (n > m_left)
            return fail(QStringLiteral("cut short"));
        m_data += n;
        m_left -= n;
        return true;
    }

    // Returns false so that a caller can refuse and leave in one statement; the first reason is
    // kept.
    bool fail(const QString& why)
    {
        if (error.isEmpty())
            error = why;
        return false;
    }

    const char* m_data;
    // Bytes from `m_data` to the end; `frame` lowers it to the block's stated length.
    qint64 m_left;
};

} // namespace

namespace RemoteDeviceConnectionBlock {

QByteArray pack(const QVariantList& values)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner scope destroys the writer before the buffer is read, so that whatever it does
        // on destruction is in the result.
        BlockWriter writer(&buffer);
        writer.stream() << values;
    }
    return buffer.data();
}

// `values` is assigned only on success; a refused block leaves it untouched. `maxValues` must not
// be negative, as it is compared unsigned.
bool unpack(const QByteArray& block, int maxValues, QVariantList& values, QString& error)
{
    LayoutCheck check(block);
    quint32 count = 0;
    bool ok = check.frame() && check.count(count, minVariantSize);
    // Tested before any value is walked: with a limit of 10, a count of 11 is refused here even if
    // all its values are well formed.
    if (ok && count > quint32(maxValues)) {
        error = QStringLiteral("%1 values, more than %2").arg(count).arg(maxValues);
        return false;
    }
    for (quint32 i = 0; ok && i < count; ++i)
        ok = check.variant(0);
    if (!ok) {
        error = check.error;
        return false;
    }

    // Starts at the front again, so the header is skipped a second time and the list's own reader
    // takes the count. Version and byte order must match what the check assumed.
    QDataStream in(block);
    in.setVersion(streamVersion);
    in.setByteOrder(QDataStream::BigEndian);
    in.skipRawData(int(BlockReader::headerSize));
    QVariantList read;
    in >> read;
    // The check covers lengths and types, not whether the content makes a value, so the reader's
    // verdict still counts.
    if (in.status() != QDataStream::Ok) {
        error = QStringLiteral("a value does not decode");
        return false;
    }
    values = read;
    return true;
}

} // namespace RemoteDeviceConnectionBlock
