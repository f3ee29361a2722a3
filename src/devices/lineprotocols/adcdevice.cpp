#include "devices/lineprotocols/adcdevice.h"

#include "devices/lineprotocols/lineanswer.h"

#include <QVector>

namespace {

const QString addressKey = QStringLiteral("address");

// Unfinished answers are not kept beyond this; no module answers as long.
constexpr int bufferLimit = 100;
constexpr int hexGroup = 4;

bool startsWithSign(const QString& text)
{
    return text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'));
}

} // namespace

AdcDevice::AdcDevice()
{
    addParam(addressKey, QStringLiteral("1"));
}

AdcDevice::~AdcDevice() = default;

bool AdcDevice::initialise()
{
    m_address = *getParam(addressKey);
    setDescription(QStringLiteral("ADC #%1").arg(m_address));
    // "#AA\r" reads every analog input of the module at address AA.
    m_request = QStringLiteral("#%1\r").arg(m_address, 2, 16, QLatin1Char('0')).toLatin1();
    return true;
}

void AdcDevice::update()
{
    if (isInitialised())
        emit write(m_request);
}

void AdcDevice::read(QByteArray input)
{
    read(input, QString());
}

void AdcDevice::read(QByteArray input, QString receiver)
{
    if (!LineAnswer::isFor(*this, receiver))
        return;
    QString text = LineAnswer::text(input);
    // A transport that delivers to every listener also carries the NMEA
    // sentences of other devices on the line.
    if (receiver.isEmpty() && text.startsWith(QLatin1Char('$')) && text.size() > 2
        && text.at(text.size() - 3) == QLatin1Char('*'))
        return;
    text.remove(QLatin1Char(' '));
    m_textBuffer.append(text);

    // An answer is complete at its carriage return and starts after the
    // last ">" before it; text in front of that ">" belongs to no answer.
    int consumed = 0;
    for (int end = m_textBuffer.indexOf(QLatin1Char('\r')); end >= 0;
         end = m_textBuffer.indexOf(QLatin1Char('\r'), consumed)) {
        const int start = m_textBuffer.lastIndexOf(QLatin1Char('>'), end);
        const int from = start >= consumed ? start + 1 : consumed;
        handleAnswer(m_textBuffer.mid(from, end - from));
        consumed = end + 1;
    }
    m_textBuffer.remove(0, consumed);
    if (m_textBuffer.size() >= bufferLimit)
        m_textBuffer.clear();
}

void AdcDevice::handleAnswer(const QString& answer)
{
    // A sign opens a decimal field, so "+123+456" is two decimal values even
    // though its eight characters would read as two hexadecimal groups.
    if (startsWithSign(answer)) {
        emitDecimal(answer);
        return;
    }
    // Shorter than one group: the module's error answer "?AA" among others.
    if (answer.size() < hexGroup)
        return;
    if (!emitHexadecimal(answer))
        emitDecimal(answer);
}

bool AdcDevice::emitHexadecimal(const QString& answer)
{
    if (answer.size() % hexGroup != 0)
        return false;
    QVector<int> values;
    for (int i = 0; i < answer.size(); i += hexGroup) {
        bool ok = false;
        values.append(answer.midRef(i, hexGroup).toInt(&ok, 16));
        if (!ok)
            return false;
    }
    for (int channel = 0; channel < values.size(); ++channel)
        emit output(channel, values.at(channel));
    return true;
}

void AdcDevice::emitDecimal(const QString& answer)
{
    // Fields begin at each sign; text in front of the first sign counts only
    // when there is no sign at all.
    QStringList fields;
    int start = 0;
    for (int i = 1; i <= answer.size(); ++i) {
        if (i < answer.size() && answer.at(i) != QLatin1Char('+') && answer.at(i) != QLatin1Char('-'))
            continue;
        const QString field = answer.mid(start, i - start);
        if (!field.isEmpty() && (i == answer.size() || startsWithSign(field)))
            fields.append(field);
        start = i;
    }
    for (int channel = 0; channel < fields.size(); ++channel) {
        bool ok = false;
        const double value = fields.at(channel).toDouble(&ok);
        if (ok)
            emit output(channel, value);
    }
}
