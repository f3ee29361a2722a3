/*
 * Buffers incoming bytes and emits them as text lines that share one identifier and length. read()
 * relies on the limits that initialise() enforces.
 */
#include "devices/lineprotocols/canbusoutputmessage.h"

CanbusOutputMessage::CanbusOutputMessage() = default;

CanbusOutputMessage::~CanbusOutputMessage() = default;

bool CanbusOutputMessage::initialise()
{
    AsciiCanLine::initialise();
    // With a length of 0, the loop in read() would never advance or end.
    if (m_dataLength < 1 || m_dataLength > maxDataLength)
        return error(tr("Parameter \"%1\" must be between 1 and %2, not %3")
                         .arg(QStringLiteral("DataLength"))
                         .arg(maxDataLength)
                         .arg(m_dataLength));
    if (m_canId < 0 || m_canId > maxCanId)
        return error(tr("Parameter \"%1\" must be between 0 and %2, not %3")
                         .arg(QStringLiteral("CanID"))
                         .arg(maxCanId)
                         .arg(m_canId));
    return true;
}

void CanbusOutputMessage::read(QByteArray data)
{
    if (!isInitialised())
        return;
    m_dataBuffer.append(data);
    // Identifier 5 and length 2 give "t0052"; the bytes 0A FF then make the line "t00520aff".
    const QByteArray head = QStringLiteral("t%1%2").arg(m_canId, 3, 10, QLatin1Char('0')).arg(m_dataLength).toLatin1();
    int consumed = 0;
    for (; m_dataBuffer.size() - consumed >= m_dataLength; consumed += m_dataLength)
        emit output(head + m_dataBuffer.mid(consumed, m_dataLength).toHex() + '\r');
    // Five buffered bytes at length 2 give two lines and leave one byte.
    m_dataBuffer.remove(0, consumed);
}
