#include "devices/lineprotocols/canbusinputmessage.h"

#include <QDebug>

namespace {

constexpr int idDigits = 3;
// The longest line: "t", identifier, length, eight data bytes, carriage
// return, with room to spare. Anything longer without its end is no line.
constexpr int lineLimit = 24;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isDecimal(const QByteArray& digits)
{
    return !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

CanbusInputMessage::CanbusInputMessage() = default;

CanbusInputMessage::~CanbusInputMessage() = default;

void CanbusInputMessage::read(QByteArray data)
{
    if (!isInitialised())
        return;
    m_lineBuffer.append(data);
    // A line runs from a "t" to the first carriage return after it; bytes
    // in front of the "t" belong to no line.
    int consumed = 0;
    forever {
        const int start = m_lineBuffer.indexOf('t', consumed);
        if (start < 0) {
            consumed = m_lineBuffer.size();
            break;
        }
        consumed = start;
        const int end = m_lineBuffer.indexOf('\r', start);
        if (end < 0)
            break;
        handleLine(m_lineBuffer.mid(start + 1, end - start - 1));
        consumed = end + 1;
    }
    m_lineBuffer.remove(0, consumed);
    if (m_lineBuffer.size() > lineLimit)
        m_lineBuffer.clear();
}

void CanbusInputMessage::handleLine(const QByteArray& line)
{
    const QByteArray idText = line.left(idDigits);
    if (idText.size() < idDigits || !isDecimal(idText)) {
        qDebug().noquote().nospace() << "CanbusDevice: Error: can't parse address string ('"
                                     << QString::fromLatin1(idText) << "')";
        return;
    }
    if (idText.toInt() != m_canId)
        return;
    const QByteArray lengthText = line.mid(idDigits, 1);
    const QByteArray digits = line.mid(idDigits + 1);
    // The length digit must match the configuration and the data that
    // follows it: two hexadecimal digits per byte, no more, no fewer.
    if (!isDecimal(lengthText) || lengthText.toInt() != m_dataLength || digits.size() != 2 * m_dataLength) {
        qDebug().noquote().nospace() << "CanbusDevice " << m_canId << ": Error: Invalid data length ("
                                     << QString::fromLatin1(lengthText) << ")";
        return;
    }
    QByteArray bytes;
    for (int i = 0; i < digits.size(); i += 2) {
        const int high = hexDigit(digits.at(i));
        const int low = hexDigit(digits.at(i + 1));
        if (high < 0 || low < 0) {
            qDebug().noquote().nospace() << "CanbusDevice " << m_canId << ": Error: Can't decode data";
            return;
        }
        bytes.append(static_cast<char>(high * 16 + low));
    }
    emit output(bytes);
}
