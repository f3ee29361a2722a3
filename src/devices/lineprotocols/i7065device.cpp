/*
 * Prepares two query texts at initialisation, sends them alternately and picks numbers out of the
 * answers. Received text gathers in m_textBuffer until a carriage return completes a line, which
 * handleLine() then checks and converts. Sending and receiving are independent: an answer is not
 * matched to the query that caused it.
 */
#include "devices/lineprotocols/i7065device.h"

#include "devices/lineprotocols/lineanswer.h"

namespace {

const QString addressKey = QStringLiteral("address");
const QString channelKey = QStringLiteral("channel");

// An unfinished line is not kept beyond this.
constexpr int bufferLimit = 1000;
// "!", two address digits and at least five value digits.
constexpr int shortestAnswer = 8;

} // namespace

i7065device::i7065device()
{
    addParam(addressKey, QStringLiteral("1"));
    addParam(channelKey, QStringLiteral("1"));
}

i7065device::~i7065device() = default;

bool i7065device::initialise()
{
    m_address = *getParam(addressKey);
    m_channel = *getParam(channelKey);
    setDescription(QStringLiteral("ADC DI #%1").arg(m_address));
    // Address 10 becomes "0A", so with channel 1 the queries are "#0A1\r" and "$0AC1\r".
    const QString address = QStringLiteral("%1").arg(m_address, 2, 16, QLatin1Char('0')).toUpper();
    const QString channel = QString::number(m_channel, 16).toUpper();
    m_firstQuery = QStringLiteral("#%1%2\r").arg(address, channel).toLatin1();
    m_secondQuery = QStringLiteral("$%1C%2\r").arg(address, channel).toLatin1();
    return true;
}

void i7065device::update()
{
    if (!isInitialised())
        return;
    emit write(m_secondQueryNext ? m_secondQuery : m_firstQuery);
    // Switches after each send, whether or not an answer arrived.
    m_secondQueryNext = !m_secondQueryNext;
}

void i7065device::read(QByteArray data)
{
    read(data, QString());
}

void i7065device::read(QByteArray data, QString receiver)
{
    if (!LineAnswer::isFor(*this, receiver))
        return;
    m_textBuffer.append(LineAnswer::text(data));
    // Complete lines are handled; the piece after the last carriage return
    // waits for the rest of its line.
    int consumed = 0;
    // From "!0100123\r!01" this handles "!0100123" and leaves "!01" in the buffer.
    for (int end = m_textBuffer.indexOf(QLatin1Char('\r')); end >= 0;
         end = m_textBuffer.indexOf(QLatin1Char('\r'), consumed)) {
        handleLine(m_textBuffer.mid(consumed, end - consumed));
        consumed = end + 1;
    }
    m_textBuffer.remove(0, consumed);
    if (m_textBuffer.size() >= bufferLimit)
        m_textBuffer.clear();
}

void i7065device::handleLine(const QString& line)
{
    if (line.size() < shortestAnswer || !line.startsWith(QLatin1Char('!')))
        return;
    bool ok = false;
    // toInt() returns 0 for unreadable digits, which would match address 0, so ok is tested as
    // well.
    if (line.midRef(1, 2).toInt(&ok, 16) != m_address || !ok)
        return;
    // "!0100123" gives 123. The line is not searched for a channel; the configured one is emitted
    // with the value.
    const int value = line.midRef(3).toInt(&ok, 10);
    if (ok)
        emit output(m_channel, value);
}
