/*
 * Turns a number into two or four bytes. initialise() settles the type and the byte order; the
 * input() overloads hand the number over to each other when the type needs the other form, and
 * emitPattern() lays out the resulting bits. An empty type or an order of -1 marks a setting that
 * cannot be used, and then nothing is emitted.
 */
#include "devices/text/tobytearray.h"

#include "devices/text/textdevicechecks.h"
#include "model/valueconverters.h"

#include <cstring>

namespace {

const QString typeKey = QStringLiteral("output type");
const QString orderKey = QStringLiteral("bytes order");
const QString int16Type = QStringLiteral("int16");
const QString int32Type = QStringLiteral("int32");
const QString floatType = QStringLiteral("float");

// Letters of the byte orders by option position. Configuration upgrades rely
// on the option texts as written, hyphens included.
const char* const orderLetters[] = {"ABCD", "DCBA", "BADC", "CDAB"};

} // namespace

ToByteArray::ToByteArray()
{
    Param* type = addParam(typeKey, int16Type, {int16Type, int32Type, floatType}, true);
    type->setDisplayName(tr("Output type"));
    type->setDescription(tr("Data type to convert input value to"));
    Param* order = addParam(orderKey, QStringLiteral("little endian (DCBA)"),
                            {QStringLiteral("big endian (ABCD)"), QStringLiteral("little endian (DCBA)"),
                             QStringLiteral("mid-big endian (BADC)"), QStringLiteral("mid-little endian (CDAB)")},
                            true);
    order->setDisplayName(tr("Bytes order"));
    order->setDescription(tr("Byte order (endianness) for multi-byte data types"));
}

ToByteArray::~ToByteArray() = default;

bool ToByteArray::initialise()
{
    QString type;
    QString orderText;
    const bool typeOk = textDevices::readExactOption(*this, typeKey, type);
    // The order is checked only after the type has passed, so a bad type also leaves orderOk false
    // and the order at -1.
    const bool orderOk = typeOk && textDevices::readExactOption(*this, orderKey, orderText);
    m_order = getParam(orderKey)->getCurrentIndex();
    m_outputType = typeOk ? type : QString();
    const QString letters = m_order >= 0 && m_order < 4 ? QString::fromLatin1(orderLetters[m_order]) : QString();
    setDescription(QStringLiteral("to [") + type + QStringLiteral("](") + letters + QLatin1Char(')'));
    // Cleared only now because the description above still shows the letters of the order.
    if (!orderOk)
        m_order = -1;
    return typeOk && orderOk;
}

void ToByteArray::input(int value)
{
    // A float keeps 24 significant bits, so 16777217 is encoded as 16777216.
    if (m_outputType == floatType)
        input(double(value));
    else if (m_outputType == int32Type)
        emitPattern(quint32(value), false);
    else if (m_outputType == int16Type)
        emitPattern(quint32(value) & 0xFFFFu, true);
}

void ToByteArray::input(double value)
{
    if (m_outputType != floatType) {
        input(saturatedToInt(value));
        return;
    }
    const float single = float(value);
    quint32 pattern = 0;
    // Copies the bits unchanged; 1.0 becomes 0x3F800000.
    std::memcpy(&pattern, &single, sizeof pattern);
    emitPattern(pattern, false);
}

void ToByteArray::emitPattern(quint32 pattern, bool twoBytes)
{
    if (m_order < 0 || m_order > 3)
        return;
    QByteArray bytes;
    // The caller has masked off the upper half without clamping: 70000, or 0x11170, is written as
    // 0x1170.
    if (twoBytes) {
        const char a = char(pattern >> 8);
        const char b = char(pattern);
        // The mid orders write a 16-bit value as their own half: BADC as big
        // endian, CDAB as little endian.
        const bool bigEndian = m_order == 0 || m_order == 2;
        bytes.append(bigEndian ? a : b);
        bytes.append(bigEndian ? b : a);
    } else {
        // The shift of each byte in the order it is written, A being bits 31 to 24.
        static const int shifts[4][4] = {{24, 16, 8, 0}, {0, 8, 16, 24}, {16, 24, 0, 8}, {8, 0, 24, 16}};
        // 0x11223344 is written as 11 22 33 44 for ABCD, 44 33 22 11 for DCBA, 22 11 44 33 for
        // BADC and 33 44 11 22 for CDAB.
        for (int shift : shifts[m_order])
            bytes.append(char(pattern >> shift));
    }
    emit output(bytes);
}
