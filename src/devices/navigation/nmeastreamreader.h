#pragma once

#include "quarn_export.h"

#include <QByteArray>
#include <QString>
#include <QVector>

/// Cuts NMEA sentences out of a byte stream that arrives in chunks of any
/// size, and checks their checksums. Shared by the GNSS and AIS receivers.
class QUARN_EXPORT NmeaStreamReader
{
public:
    struct Sentence
    {
        enum Outcome { Accepted, BadFormat, BadChecksum };
        Outcome outcome = Accepted;
        QString text;     // from the start character up to the "*" or line end
        QString received; // the checksum field as received
        quint8 computed = 0;
        bool hasChecksum = true;
    };

    /// `keepLimit`: once more than this is buffered after a chunk, characters
    /// before the newest start character are dropped.
    NmeaStreamReader(QChar startCharacter, int keepLimit);

    void setCheckChecksum(bool check) { m_checkChecksum = check; }
    void clear() { m_buffer.clear(); }
    int bufferedLength() const { return m_buffer.size(); }

    /// Appends the chunk (up to its first zero byte) and returns every
    /// sentence it completed, in stream order.
    QVector<Sentence> feed(const QByteArray& chunk);

    /// The log lines a rejected sentence is reported with.
    static QStringList rejectionLines(const QString& deviceName, const Sentence& sentence);

private:
    QString m_buffer;
    QChar m_start;
    int m_keepLimit;
    bool m_checkChecksum = true;
};
