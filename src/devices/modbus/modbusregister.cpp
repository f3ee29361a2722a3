/*
 * Picks the bytes of one value out of an answer's data and emits it as a double. initialise()
 * turns the option texts into positions, and the rest of the code works by these numbers.
 * inputRawData() serves the byte mode and inputWithRegister() both modes; each removes the bytes
 * ahead of the value and passes what is left to convert(), which orders the bytes, decodes them
 * and emits the result. Data too short for the type brings a warning and no output.
 */
#include "devices/modbus/modbusregister.h"

#include <QDebug>
#include <QtEndian>

#include <cstring>

namespace {

const QString addressByKey = QStringLiteral("addressBy");
const QString registerKey = QStringLiteral("register");
const QString registerNameKey = QStringLiteral("registerName");
const QString startByteKey = QStringLiteral("startbyte");
const QString typeKey = QStringLiteral("type");
const QString endianKey = QStringLiteral("endian");

// These equal the positions of "register" and "byte" in the options of the addressBy parameter, so
// the two must change together.
constexpr qint32 registerMode = 0;
constexpr qint32 byteMode = 1;

// The row's position is also the case number in convert(), so a new or moved row needs the switch
// and firstFourByteType adjusted as well.
struct TypeRow
{
    const char* name;
    int width;
};

// In the order of the "type" options.
const TypeRow types[] = {
    {"int8", 1}, {"uint8", 1}, {"int16", 2}, {"uint16", 2}, {"int32", 4}, {"uint32", 4}, {"float", 4},
};
constexpr int typeCount = sizeof types / sizeof types[0];
constexpr int firstFourByteType = 4;

QStringList typeNames()
{
    QStringList names;
    for (const TypeRow& row : types)
        names.append(QString::fromLatin1(row.name));
    return names;
}

// The order must match the Endian enum, because initialise() casts the position of the chosen text
// straight to it.
QStringList endianNames()
{
    return {QStringLiteral("big endian (ABCD)"), QStringLiteral("little endian (DCBA)"),
            QStringLiteral("mid big endian (BADC)"), QStringLiteral("mid little endian (CDAB)")};
}

// The position of the parameter's text in its options, letter case ignored
// as the option check ignores it; -1 when none.
int optionIndex(Param* param)
{
    const QString value = *param;
    const QStringList options = param->options();
    for (int i = 0; i < options.size(); ++i) {
        if (options.at(i).compare(value, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// b0 b1 b2 b3 becomes b2 b3 b0 b1, which exchanges the two registers of a four-byte value.
QByteArray swapHalves(const QByteArray& bytes)
{
    const int half = bytes.size() / 2;
    return bytes.mid(half) + bytes.left(half);
}

// The taken bytes as one unsigned value, most significant first or last.
quint32 readBytes(const QByteArray& bytes, bool bigEndian)
{
    quint32 value = 0;
    const int n = bytes.size();
    for (int i = 0; i < n; ++i) {
        // The cast to an unsigned byte matters from 0x80 up, where a negative char would fill the
        // higher bits. The bytes 01 02 give 0x0102 when big-endian and 0x0201 otherwise.
        const quint8 byte = static_cast<quint8>(bytes.at(bigEndian ? i : n - 1 - i));
        value = (value << 8) | byte;
    }
    return value;
}

} // namespace

ModbusRegister::ModbusRegister()
{
    Param* param = addParam(addressByKey, QStringLiteral("register"), {QStringLiteral("register"), QStringLiteral("byte")},
                            true);
    param->setDisplayName(tr("Address by"));
    param->setDescription(tr("Sets whether to parse register data by looking for starting byte (the old method) or by "
                             "actual register address (the new method)"));

    param = addParam(registerKey, QStringLiteral("0x00"), QStringList(), true);
    param->setDisplayName(tr("Register"));
    param->setDescription(tr("Address of the register whose data will be parsed from the Modbus response"));
    param->setIsHexNumber(true);
    param->addEnabledCondition(addressByKey, {QStringLiteral("register")});

    param = addParam(registerNameKey, QString(), QStringList(), true);
    param->setDisplayName(tr("Register name"));
    param->setDescription(
        tr("Name of the register that will be displayed in the description. It doesn't affect anything else"));

    param = addParam(startByteKey, QStringLiteral("0"), QStringList(), true);
    param->setDisplayName(tr("Start byte"));
    param->setDescription(tr("Starting byte to parse data from in the Modbus response"));
    param->addEnabledCondition(addressByKey, {QStringLiteral("byte")});

    param = addParam(typeKey, QStringLiteral("int16"), typeNames(), true);
    param->setDisplayName(tr("Data type"));
    param->setDescription(
        tr("Data type of the value contained in the register this device is parsing. Data type determines the number "
           "of bytes used to store the value, i.e. int16 is stored in a single two-byte register, while float is "
           "stored across four bytes or two such registers"));

    param = addParam(endianKey, QStringLiteral("little endian (DCBA)"), endianNames(), true);
    param->setDisplayName(tr("Endian"));
    param->setDescription(tr("Endianness of the value contained in the register this device is parsing. Endianness "
                             "determines the byte order used to store the value"));
}

bool ModbusRegister::initialise()
{
    m_addressMode = optionIndex(getParam(addressByKey));
    m_typeIndex = optionIndex(getParam(typeKey));
    const int endian = optionIndex(getParam(endianKey));
    // DCBA stands in for an unknown order, since -1 is no Endian value; the return value still
    // reports it as failed.
    m_endian = endian < 0 ? DCBA : static_cast<Endian>(endian);
    m_startByte = *getParam(startByteKey);
    m_register = static_cast<quint16>(static_cast<int>(getParam(registerKey)->operator HexInt()));
    m_registerName = getParam(registerNameKey)->operator QString();
    // Nothing is decoded with an unknown type: the parameter check fails it.
    if (m_registerName.isEmpty())
        m_registerName = m_typeIndex < 0 ? getParam(typeKey)->raw() : QString::fromLatin1(types[m_typeIndex].name);

    if (m_addressMode == byteMode) {
        const int width = m_typeIndex < 0 ? 1 : types[m_typeIndex].width;
        setDescription(QStringLiteral("[%1-%2: %3]").arg(m_startByte).arg(m_startByte + width - 1).arg(m_registerName));
    } else {
        setDescription(QStringLiteral("0x%1: %2").arg(QString::number(m_register, 16).toUpper(), m_registerName));
    }
    return m_addressMode >= 0 && m_typeIndex >= 0 && endian >= 0;
}

void ModbusRegister::inputRawData(QByteArray data)
{
    // Raw data comes without its first register, so a register address couldn't be located in it.
    if (!isInitialised() || m_addressMode != byteMode)
        return;
    if (m_startByte > 0)
        data.remove(0, m_startByte);
    convert(data);
}

void ModbusRegister::inputWithRegister(QByteArray data, ushort startRegister)
{
    if (!isInitialised())
        return;
    quint16 offset = 0;
    if (m_addressMode == registerMode) {
        // Two bytes per register: 0x105 in an answer starting at 0x103 lies at offset 4. A
        // register one below the start gives -2, which wraps to 65534, so shorter data is emptied
        // and convert() only warns.
        offset = static_cast<quint16>(2 * (static_cast<int>(m_register) - static_cast<int>(startRegister)));
    } else {
        offset = static_cast<quint16>(m_startByte);
        // Only an even byte position falls on the start of a register, which the description then
        // names: byte 4 after 0x103 is 0x105, and a four-byte type shows 0x105-0x106.
        if (m_startByte % 2 == 0) {
            const uint r = static_cast<uint>(startRegister) + static_cast<uint>(m_startByte / 2);
            if (m_typeIndex >= firstFourByteType)
                setDescription(QStringLiteral("0x%1-0x%2: %3")
                                   .arg(QString::number(r, 16), QString::number(r + 1, 16), m_registerName));
            else
                setDescription(QStringLiteral("0x%1: %2").arg(QString::number(r, 16), m_registerName));
        }
    }
    data.remove(0, offset);
    convert(data);
}

void ModbusRegister::convert(const QByteArray& bytes)
{
    if (m_typeIndex < 0 || m_typeIndex >= typeCount)
        return;
    const int width = types[m_typeIndex].width;
    if (bytes.size() < width) {
        qWarning().noquote() << tr("It is not possible to convert the given sequence of bytes. Invalid length.");
        return;
    }
    const bool mid = m_endian == BADC || m_endian == CDAB;
    if (bytes.size() < 4 && mid) {
        qWarning().noquote() << tr("It is not possible to swap bytes for the selected parameters.");
        return;
    }
    QByteArray taken = bytes.left(width);
    bool bigEndian = m_endian == ABCD;
    if (width == 1) {
        // A single byte has no order: every byte order reads it as it is.
        bigEndian = true;
    } else if (mid) {
        // With the halves swapped, the mid orders become plain ones. For 0x01020304, CDAB arrives
        // as 03 04 01 02 and turns into 01 02 03 04, read big-endian; BADC arrives as 02 01 04 03
        // and turns into 04 03 02 01, read little-endian.
        taken = swapHalves(taken);
        bigEndian = m_endian == CDAB;
    }
    const quint32 raw = readBytes(taken, bigEndian);
    double value = 0;
    // The narrowing casts give the value its sign: 0xFFFE is -2 for int16 and 65534 for uint16.
    switch (m_typeIndex) {
    case 0: value = static_cast<qint8>(raw); break;
    case 1: value = static_cast<quint8>(raw); break;
    case 2: value = static_cast<qint16>(raw); break;
    case 3: value = static_cast<quint16>(raw); break;
    case 4: value = static_cast<qint32>(raw); break;
    case 5: value = static_cast<double>(raw); break;
    default: {
        float f = 0;
        // The bits are copied, not converted: 0x3F800000 must become 1.0, not the number
        // 1065353216.
        std::memcpy(&f, &raw, sizeof f);
        value = static_cast<double>(f);
        break;
    }
    }
    emit output(value);
}
