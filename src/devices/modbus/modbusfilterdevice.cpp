#include "devices/modbus/modbusfilterdevice.h"

#include <QtEndian>

#include <cstring>
#include <iterator>

namespace {

const QString startByteKey = QStringLiteral("startbyte");
const QString lengthKey = QStringLiteral("length");
const QString typeKey = QStringLiteral("type");

const uchar* bytesOf(const QByteArray& data)
{
    return reinterpret_cast<const uchar*>(data.constData());
}

template <typename T>
double bigEndian(const QByteArray& x)
{
    return double(qFromBigEndian<T>(bytesOf(x)));
}

template <typename T>
double littleEndian(const QByteArray& x)
{
    return double(qFromLittleEndian<T>(bytesOf(x)));
}

// Low word first, each word big-endian: b2 b3 b0 b1.
double wordSwapped(const QByteArray& x)
{
    return bigEndian<qint32>(x.mid(2) + x.left(2));
}

template <typename Float, typename Bits, bool big>
double ieee(const QByteArray& x)
{
    const Bits bits = big ? qFromBigEndian<Bits>(bytesOf(x)) : qFromLittleEndian<Bits>(bytesOf(x));
    Float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return double(value);
}

double signedByte(const QByteArray& x)
{
    return double(static_cast<qint8>(x.at(0)));
}

double unsignedByte(const QByteArray& x)
{
    return double(static_cast<quint8>(x.at(0)));
}

// The bytes as received are b0 b1 b2 b3; each row reads them in its own
// order, two's complement for the signed types.
struct TypeRow
{
    const char* name;
    int size;
    double (*decode)(const QByteArray&);
};

const TypeRow types[] = {
    {"int", 2, bigEndian<qint16>},
    {"uint", 2, littleEndian<quint16>},
    {"uint_be", 2, bigEndian<quint16>},
    {"int32", 4, bigEndian<qint32>},
    {"int32_be", 4, wordSwapped},
    {"int32_cdab", 4, wordSwapped},
    {"uint32", 4, bigEndian<quint32>},
    {"uint32_be", 4, littleEndian<quint32>},
    {"double", 8, ieee<double, quint64, false>},
    {"float", 4, ieee<float, quint32, false>},
    {"float_be", 4, ieee<float, quint32, true>},
    {"char", 1, signedByte},
    {"uchar", 1, unsignedByte},
};

QStringList typeNames()
{
    QStringList names;
    for (const TypeRow& row : types)
        names.append(QString::fromLatin1(row.name));
    return names;
}

// The row of the type, letter case ignored as the option check ignores it;
// -1 when none.
int typeIndex(const QString& name)
{
    for (int i = 0; i < int(std::size(types)); ++i) {
        if (name.compare(QLatin1String(types[i].name), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace

ModbusFilterDevice::ModbusFilterDevice()
{
    Param* param = addParam(startByteKey, QStringLiteral("0"), QStringList(), true);
    param->setDisplayName(tr("Start byte"));
    param->setDescription(tr("Starting byte position in the Modbus response data"));

    param = addParam(lengthKey, QStringLiteral("2"), QStringList(), true);
    param->setDisplayName(tr("Length"));
    param->setDescription(tr("Number of bytes to extract from the response"));
    param->setUnit(tr("bytes"));

    param = addParam(typeKey, QStringLiteral("int"), typeNames(), true);
    param->setDisplayName(tr("Data type"));
    param->setDescription(tr("Data type for conversion of extracted bytes"));
}

bool ModbusFilterDevice::initialise()
{
    const int startByte = *getParam(startByteKey);
    const int length = *getParam(lengthKey);
    const QString type = *getParam(typeKey);
    if (startByte < 0)
        return error(tr("Startbyte can't be below zero"));
    if (length < 0)
        return error(tr("Length can't be below zero"));
    m_startByte = startByte;
    m_length = length;
    // The last byte is counted wide: a start near the largest int must not overflow.
    setDescription(length <= 1 ? QStringLiteral("byte: %1").arg(startByte)
                               : QStringLiteral("bytes: %1-%2").arg(startByte).arg(qint64(startByte) + length - 1));

    m_type = typeIndex(type);
    // An unknown type fails the parameter check.
    if (m_type < 0)
        return true;
    // A range of another size would never convert.
    if (types[m_type].size != length)
        return error(tr("Length %1 doesn't fit the type %2 of %3 bytes").arg(length).arg(type).arg(types[m_type].size));
    return true;
}

void ModbusFilterDevice::input(QByteArray data)
{
    if (!isInitialised() || m_type < 0)
        return;
    const QByteArray taken = data.mid(m_startByte, m_length);
    if (taken.size() != types[m_type].size)
        return;
    emit output(types[m_type].decode(taken));
}
