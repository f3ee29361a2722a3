/*
 * Decodes a configured hexadecimal text into bytes once, at initialisation, and emits the stored
 * bytes on each later request. initialise() fills m_message, with the checksum already appended if
 * wanted, and fireOutput() only passes it on while the device counts as initialised.
 */
#include "devices/lineprotocols/binarymessage.h"

#include "devices/modbus/modbuscrc.h"

#include <QDebug>

#include <algorithm>

namespace {

const QString hexMessageKey = QStringLiteral("HexMessage");
const QString addCrcKey = QStringLiteral("addCrc");

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
           || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

} // namespace

BinaryMessage::BinaryMessage()
{
    Param* param = addParam(hexMessageKey, QStringLiteral("00FF"), QStringList(), true);
    param->setDisplayName(tr("Hex message"));
    param->setDescription(tr("Binary message in hexadecimal format (e.g., 00FF or 0x00FF)"));

    param = addParam(addCrcKey, QStringLiteral("false"), QStringList(), true);
    param->setDisplayName(tr("Add CRC"));
    param->setDescription(tr("Append CRC16 checksum to the message"));
}

BinaryMessage::~BinaryMessage() = default;

bool BinaryMessage::initialise()
{
    ConstantDeviceBase::initialise();
    const QString configured = *getParam(hexMessageKey);
    m_addCrc = *getParam(addCrcKey);
    // Cleared before the text is checked, so a failed initialisation leaves no message from an
    // earlier configuration.
    m_message.clear();

    QString digits = configured;
    // "0x01 0x03" becomes "0103". The match is case-sensitive: an "0X" stays, and its X fails the
    // check below.
    digits.remove(QLatin1Char(' ')).remove(QStringLiteral("0x"));
    // Whole bytes only: a lone last digit would silently become a byte of
    // its own ("ABC" as AB 0C).
    if (digits.size() % 2 != 0 || !std::all_of(digits.cbegin(), digits.cend(), isHexDigit)) {
        qDebug().noquote() << "BinaryMessage: Error: Can't decode data";
        return error(tr("Parameter \"%1\": \"%2\" is not whole bytes in hexadecimal digits")
                         .arg(hexMessageKey, configured));
    }
    // fromHex() skips invalid characters without reporting them, so the check has to come first.
    m_message = QByteArray::fromHex(digits.toLatin1());
    if (m_addCrc) {
        const quint16 crc = modbusCrc16(m_message);
        // A CRC of 0x1234 is appended as 34 12.
        m_message.append(static_cast<char>(crc & 0xff)).append(static_cast<char>(crc >> 8));
    }
    setDescription(QStringLiteral("0x") + configured);
    return true;
}

void BinaryMessage::fireOutput()
{
    if (isInitialised())
        emit output(m_message);
}
