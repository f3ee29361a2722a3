#include "devices/navigation/nmeastreamreader.h"

#include "devices/navigation/nmeahelper.h"

namespace {

// No NMEA sentence comes near this; a start character followed by more text
// without an end is noise and must not pin memory.
constexpr int longestSentence = 1024;

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

} // namespace

NmeaStreamReader::NmeaStreamReader(QChar startCharacter, int keepLimit)
    : m_start(startCharacter)
    , m_keepLimit(keepLimit)
{
}

QVector<NmeaStreamReader::Sentence> NmeaStreamReader::feed(const QByteArray& chunk)
{
    const int zero = chunk.indexOf('\0');
    m_buffer += QString::fromLatin1(chunk.constData(), zero < 0 ? chunk.size() : zero);

    QVector<Sentence> sentences;
    // Positions are tracked instead of cutting the buffer at every sentence,
    // so a large chunk costs time in proportion to its length.
    int consumed = 0;
    // The next "*" and line end at or after the current start; a search
    // that finds none answers the buffer length, so it is not repeated.
    const int none = m_buffer.size();
    int star = -1;
    int lineEnd = -1;
    auto findFrom = [this, none](QStringView what, int from) {
        const int at = QStringView(m_buffer).mid(from).indexOf(what);
        return at < 0 ? none : from + at;
    };
    int s = m_buffer.indexOf(m_start);
    while (s >= 0) {
        if (star < s)
            star = findFrom(QStringView(u"*"), s);
        int e = star;
        bool hasChecksum = true;
        if (e == none) {
            if (m_checkChecksum)
                break;
            if (lineEnd <= s)
                lineEnd = findFrom(QStringView(u"\r\n"), s + 1);
            if (lineEnd == none)
                break;
            e = lineEnd;
            hasChecksum = false;
        }
        const int next = m_buffer.indexOf(m_start, s + 1);
        if (next >= 0 && next < e) {
            // A new sentence began before this one ended: it was cut short.
            s = next;
            consumed = s;
            continue;
        }
        if (m_checkChecksum && m_buffer.size() <= e + 2)
            break;

        Sentence sentence;
        sentence.text = m_buffer.mid(s, e - s);
        sentence.hasChecksum = hasChecksum;
        if (hasChecksum)
            sentence.received = m_buffer.mid(e + 1, 2);
        if (m_checkChecksum) {
            sentence.computed = NmeaHelper::checksum(m_buffer.midRef(s + 1, e - s - 1));
            if (sentence.received.size() != 2 || !isHexDigit(sentence.received.at(0))
                || !isHexDigit(sentence.received.at(1)))
                sentence.outcome = Sentence::BadFormat;
            else if (sentence.received.toUInt(nullptr, 16) != sentence.computed)
                sentence.outcome = Sentence::BadChecksum;
        }
        sentences << sentence;
        consumed = m_checkChecksum ? e + 3 : e + 1;
        s = m_buffer.indexOf(m_start, consumed);
    }

    // Whatever lies before the next start character (line ends, checksum
    // digits, noise) can never become part of a sentence.
    const int pending = m_buffer.indexOf(m_start, consumed);
    m_buffer.remove(0, pending < 0 ? m_buffer.size() : pending);
    if (m_buffer.size() > m_keepLimit) {
        // Only the newest start can still be a sentence in the making.
        m_buffer.remove(0, m_buffer.lastIndexOf(m_start));
        if (m_buffer.size() > longestSentence)
            m_buffer.clear();
    }
    return sentences;
}

QStringList NmeaStreamReader::rejectionLines(const QString& deviceName, const Sentence& sentence)
{
    QStringList lines;
    if (sentence.outcome == Sentence::BadFormat)
        lines << deviceName + QStringLiteral(": invalid NMEA message format");
    else if (sentence.outcome == Sentence::BadChecksum)
        lines << deviceName + QStringLiteral(": CRC check failed! Received CRC: ") + sentence.received.toUpper()
                + QStringLiteral("; calculated CRC: ")
                + QStringLiteral("%1").arg(sentence.computed, 2, 16, QLatin1Char('0')).toUpper();
    else
        return lines;
    lines << QStringLiteral("Message: ") + sentence.text;
    return lines;
}
