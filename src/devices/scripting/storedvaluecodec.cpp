/*
 * Converts a value to text for a parameter and back. encode() writes numbers plainly and streams
 * other values into base64; decode() tries the number first, then the base64 form, and at last
 * takes the text as it stands. The binary form goes through Reader, which walks it recursively and
 * stops at the first length, type or depth it does not accept. encode() and Reader both leave the
 * stream version at Qt's default, so a version set on one side has to be set on the other too.
 */
#include "devices/scripting/storedvaluecodec.h"

#include <QBuffer>
#include <QDataStream>
#include <QLocale>
#include <QStringList>

namespace {

// Nested lists deeper than this are refused rather than followed.
constexpr int maxDepth = 64;
// QDataStream writes this length for a null text or byte array, with no content after it; an empty
// one that is not null has length 0.
constexpr quint32 nullLength = 0xFFFFFFFFu;
// The smallest stream forms: a variant is a type and a null flag, a map
// entry adds a text length, a text list entry is a length.
constexpr qint64 minVariantBytes = 5;
// Dividing the bytes left by such a minimum gives the highest count that can be true. With 90
// bytes left a map can hold at most 90 / 9 = 10 entries, so a count of 11 is refused before the
// loop begins.
constexpr qint64 minMapEntryBytes = 4 + minVariantBytes;
constexpr qint64 minTextBytes = 4;

// Bool is left out on purpose of the result: as plain text, true would load back as the text
// "true", while its streamed form loads back as a bool.
bool isNumber(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

/// A reader of the data-stream form that checks every length against the
/// bytes left before it reads, and the stream's status after.
class Reader
{
public:
    explicit Reader(const QByteArray& bytes) : m_bytes(bytes), m_stream(m_bytes) {}

    // Reads the type, the null flag and then the content that the type calls for. The flag is read
    // only to move past it. The outermost value has depth 0, so a value at depth 64 is still read
    // and one at 65 is refused. `value` is assigned only on success.
    bool readVariant(QVariant& value, int depth)
    {
        quint32 type = 0;
        qint8 isNull = 0;
        if (depth > maxDepth || !fixed(type) || !fixed(isNull))
            return false;
        switch (type) {
        case QMetaType::UnknownType:
            value = QVariant();
            return true;
        case QMetaType::Bool:
            return number<bool>(value);
        case QMetaType::Int:
            return number<qint32>(value);
        case QMetaType::UInt:
            return number<quint32>(value);
        case QMetaType::LongLong:
            return number<qint64>(value);
        case QMetaType::ULongLong:
            return number<quint64>(value);
        case QMetaType::Double:
            return number<double>(value);
        case QMetaType::QString: {
            QString text;
            if (!readText(text))
                return false;
            value = text;
            return true;
        }
        case QMetaType::QByteArray: {
            QByteArray bytes;
            if (!readBytes(bytes))
                return false;
            value = bytes;
            return true;
        }
        case QMetaType::QStringList: {
            quint32 count = 0;
            if (!fixed(count) || count > left() / minTextBytes)
                return false;
            QStringList list;
            for (quint32 i = 0; i < count; ++i) {
                QString text;
                if (!readText(text))
                    return false;
                list.append(text);
            }
            value = list;
            return true;
        }
        case QMetaType::QVariantList: {
            quint32 count = 0;
            if (!fixed(count) || count > left() / minVariantBytes)
                return false;
            QVariantList list;
            for (quint32 i = 0; i < count; ++i) {
                QVariant element;
                if (!readVariant(element, depth + 1))
                    return false;
                list.append(element);
            }
            value = list;
            return true;
        }
        case QMetaType::QVariantMap: {
            quint32 count = 0;
            if (!fixed(count) || count > left() / minMapEntryBytes)
                return false;
            QVariantMap map;
            for (quint32 i = 0; i < count; ++i) {
                QString key;
                QVariant element;
                if (!readText(key) || !readVariant(element, depth + 1))
                    return false;
                map.insert(key, element);
            }
            value = map;
            return true;
        }
        default:
            // User types and every other built-in type are never read: a
            // user type's loader would run on data from outside.
            return false;
        }
    }

    // Bytes left over after a complete value make the whole input count as no stored value.
    bool atEnd() const { return m_stream.status() == QDataStream::Ok && m_stream.atEnd(); }

private:
    qint64 left() const { return m_stream.device()->bytesAvailable(); }

    // Fits only types whose stream form takes exactly sizeof(T) bytes, such as 4 for quint32 or 8
    // for double at the stream's default precision.
    template <typename T>
    bool fixed(T& value)
    {
        if (left() < qint64(sizeof(T)))
            return false;
        m_stream >> value;
        return m_stream.status() == QDataStream::Ok;
    }

    template <typename T>
    bool number(QVariant& value)
    {
        T read{};
        if (!fixed(read))
            return false;
        value = QVariant::fromValue(read);
        return true;
    }

    bool readText(QString& text)
    {
        quint32 length = 0;
        if (!fixed(length))
            return false;
        if (length == nullLength) {
            text = QString();
            return true;
        }
        // The length counts bytes of UTF-16, two for each code unit: "abc" has length 6, and an
        // odd length cannot belong to a text.
        if (length % 2 != 0 || length > left())
            return false;
        // The stream operator reads the length itself, so the position goes back over the 4 bytes
        // just checked.
        m_stream.device()->seek(m_stream.device()->pos() - 4);
        m_stream >> text;
        return m_stream.status() == QDataStream::Ok;
    }

    bool readBytes(QByteArray& bytes)
    {
        quint32 length = 0;
        if (!fixed(length))
            return false;
        if (length == nullLength) {
            bytes = QByteArray();
            return true;
        }
        if (length > left())
            return false;
        m_stream.device()->seek(m_stream.device()->pos() - 4);
        m_stream >> bytes;
        return m_stream.status() == QDataStream::Ok;
    }

    QByteArray m_bytes;
    QDataStream m_stream;
};

} // namespace

namespace StoredValueCodec {

QString encode(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    // The number's own type is not kept: an int 5 becomes "5", which decode() returns as the
    // double 5.0.
    if (isNumber(value))
        return value.toString();
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << value;
    return QString::fromLatin1(bytes.toBase64());
}

bool readStreamedValue(const QByteArray& bytes, QVariant& value)
{
    // Read into a local first, so that the caller's value stays untouched when the bytes are
    // refused, even if only for a surplus at the end.
    Reader reader(bytes);
    QVariant read;
    if (!reader.readVariant(read, 0) || !reader.atEnd())
        return false;
    value = read;
    return true;
}

QVariant decode(const QString& text)
{
    if (text.isEmpty())
        return QVariant();
    // Trying the number first cannot swallow a stored form: the type ids that Reader accepts are
    // below 256, so the first three bytes are zero and the base64 begins with "AAAA".
    bool isDouble = false;
    const double number = QLocale::c().toDouble(text, &isDouble);
    if (isDouble)
        return number;

    // Only the exact base64 of a stored form counts; a text typed by hand
    // that merely consists of base64 letters stays a text.
    const QByteArray encoded = text.toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    // The text "abcd" is valid base64, yet it gives three bytes where the type alone needs four,
    // so it comes back as the text "abcd".
    QVariant value;
    if (decoded && !decoded.decoded.isEmpty() && decoded.decoded.toBase64() == encoded
        && readStreamedValue(decoded.decoded, value))
        return value;
    return text;
}

} // namespace StoredValueCodec
