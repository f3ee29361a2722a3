/*
 * Collects AIS message payloads from a stream of sentences that may each hold one fragment. read()
 * has m_reader cut the chunks into sentences and passes the accepted ones to processNmeaString(),
 * which emits a one-part message at once and joins longer ones in m_payload. One message is joined
 * at a time, and its fragments must arrive in order with the same total and sequence number.
 */
#include "devices/navigation/aisdevice.h"

#include <QDebug>

namespace {

// What is kept of an unfinished sentence between chunks, beyond which only
// the newest start is kept.
constexpr int keptCharacters = 128;

void debugLine(const QString& text)
{
    qDebug().noquote() << text;
}

bool toBoundedInt(const QString& text, int low, int high, int& value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= low && value <= high;
}

} // namespace

AISDevice::AISDevice()
    : m_reader(QLatin1Char('!'), keptCharacters)
{
}

AISDevice::~AISDevice() = default;

bool AISDevice::initialise()
{
    m_reader.clear();
    abandonMessage();
    m_expectedTotal = 1;
    m_sequenceId = 0;
    m_lastFragment = 1;
    return true;
}

void AISDevice::read(QByteArray data)
{
    const QVector<NmeaStreamReader::Sentence> sentences = m_reader.feed(data);
    for (const NmeaStreamReader::Sentence& sentence : sentences) {
        if (sentence.outcome == NmeaStreamReader::Sentence::Accepted) {
            // Putting the checksum back makes the last field look like 0*5C, of which
            // processNmeaString() reads just the first character.
            processNmeaString(sentence.text + QLatin1Char('*') + sentence.received);
            continue;
        }
        for (const QString& line : NmeaStreamReader::rejectionLines(objectName(), sentence))
            debugLine(line);
    }
}

void AISDevice::abandonMessage()
{
    m_payload.clear();
    m_inProgress = false;
}

void AISDevice::emitMessage(const QString& payload, int fillBits)
{
    emit output(payload, fillBits);
    emit output(payload + QString::number(fillBits));
}

void AISDevice::processNmeaString(const QString& sentence)
{
    const QStringList fields = sentence.split(QLatin1Char(','));
    if (fields.size() < 7) {
        debugLine(QStringLiteral("ERR"));
        return;
    }
    int total = 0;
    int number = 0;
    // Stays 0 when the field is empty, so fragments without a sequence number still match one
    // another.
    int sequence = 0;
    int fillBits = 0;
    const bool valid = toBoundedInt(fields.at(1), 1, 9, total) && toBoundedInt(fields.at(2), 1, 9, number)
        && (fields.at(3).isEmpty() || toBoundedInt(fields.at(3), 0, 9, sequence))
        && toBoundedInt(fields.at(6).left(1), 0, 5, fillBits);
    if (!valid) {
        debugLine(QStringLiteral("ERR"));
        return;
    }
    const QString& payload = fields.at(5);

    // A first fragment always begins its own message: whatever was still
    // being joined can no longer be completed.
    if (number == 1) {
        abandonMessage();
        m_expectedTotal = total;
        m_sequenceId = sequence;
        if (total == 1) {
            emitMessage(payload, fillBits);
            return;
        }
        m_inProgress = true;
        m_lastFragment = 1;
        m_payload = payload;
        return;
    }
    if (!m_inProgress) {
        debugLine(QStringLiteral("ERR"));
        return;
    }
    // A gap, a repeat or a foreign fragment drops all that was joined; later fragments of that
    // message are then logged as ERR.
    if (total != m_expectedTotal || sequence != m_sequenceId || number != m_lastFragment + 1) {
        abandonMessage();
        return;
    }
    m_payload += payload;
    m_lastFragment = number;
    if (number == total) {
        // Copied and reset before emitting, so a slot that feeds new data finds no message in
        // progress; the fill bits are the last fragment's.
        const QString message = m_payload;
        abandonMessage();
        emitMessage(message, fillBits);
    }
}
