/*
 * Decodes each byte array by itself into doubles, using the sample type that initialise() has
 * stored. input() compares that type with the known names and picks the matching reader, one for
 * integers and one for floats.
 */
#include "devices/text/arraytovector.h"

#include "devices/text/textdevicechecks.h"

#include <QtEndian>

#include <cstring>

namespace {

const QString typeKey = QStringLiteral("type");

template <typename T>
DoubleVec readSamples(const QByteArray& bytes)
{
    // Integer division drops an incomplete last sample: 5 bytes read as qint16 give 2 samples, and
    // the fifth byte is not kept for the next input.
    const int count = bytes.size() / int(sizeof(T));
    DoubleVec samples(count);
    const uchar* data = reinterpret_cast<const uchar*>(bytes.constData());
    for (int i = 0; i < count; ++i)
        samples[i] = double(qFromLittleEndian<T>(data + i * int(sizeof(T))));
    return samples;
}

DoubleVec readFloats(const QByteArray& bytes)
{
    const int count = bytes.size() / 4;
    DoubleVec samples(count);
    const uchar* data = reinterpret_cast<const uchar*>(bytes.constData());
    for (int i = 0; i < count; ++i) {
        // The bits are put together as an integer first and then copied into the float: bytes 00
        // 00 80 3F give 0x3F800000, which is 1.0.
        const quint32 pattern = qFromLittleEndian<quint32>(data + i * 4);
        float value = 0;
        std::memcpy(&value, &pattern, sizeof value);
        samples[i] = double(value);
    }
    return samples;
}

} // namespace

ArrayToVector::ArrayToVector()
{
    addParam(typeKey, QStringLiteral("int16"),
             {QStringLiteral("int8"), QStringLiteral("uint8"), QStringLiteral("int16"), QStringLiteral("uint16"),
              QStringLiteral("float")},
             true);
}

ArrayToVector::~ArrayToVector() = default;

bool ArrayToVector::initialise()
{
    QString type;
    const bool ok = textDevices::readExactOption(*this, typeKey, type);
    // Clearing the type on failure keeps an earlier valid type from staying in use.
    m_type = ok ? type : QString();
    return ok;
}

void ArrayToVector::input(QByteArray bytes)
{
    if (getState() == Failed)
        return;
    DoubleVec samples;
    if (m_type == QLatin1String("int8"))
        samples = readSamples<qint8>(bytes);
    else if (m_type == QLatin1String("uint8"))
        samples = readSamples<quint8>(bytes);
    else if (m_type == QLatin1String("int16"))
        samples = readSamples<qint16>(bytes);
    else if (m_type == QLatin1String("uint16"))
        samples = readSamples<quint16>(bytes);
    else if (m_type == QLatin1String("float"))
        samples = readFloats(bytes);
    emit output(samples);
}
