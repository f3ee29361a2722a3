/*
 * Loads a text table into a map ordered by time and looks rows up in it. initialise() empties the
 * map, has readTable() fill it and keeps the first and last time, which update() needs to handle
 * times outside the table. Within the table, update() emits a stored row through emitRow() or,
 * with interpolation on, values computed between two neighbouring rows.
 */
#include "devices/general/timelinedevice.h"

#include <QFile>
#include <QTextStream>

#include <cmath>
#include <iterator>

namespace {

const QString filenameKey = QStringLiteral("Filename");
const QString interpolateKey = QStringLiteral("Interpolate");

} // namespace

TimelineDevice::TimelineDevice()
{
    addParam(filenameKey, QStringLiteral("inTable.csv"), QStringList(), true);
    addParam(interpolateKey, QStringLiteral("false"), QStringList(), true);
}

TimelineDevice::~TimelineDevice() = default;

bool TimelineDevice::initialise()
{
    m_interpolate = *getParam(interpolateKey);
    const QString fileName = static_cast<QString>(*getParam(filenameKey));
    setDescription(fileName);
    // Every initialisation reads its file afresh: rows and column count of an
    // earlier file must not mix in.
    m_table.clear();
    m_columnCountKnown = false;
    m_columnCount = 0;
    if (!readTable(fileName))
        return false;
    if (m_table.isEmpty())
        return error(QStringLiteral("TimelineDevice: Error: not enough data (") + fileName + QLatin1Char(')'));
    m_firstTime = m_table.firstKey();
    m_lastTime = m_table.lastKey();
    return true;
}

// Stops at the first bad line with an error. Rows read before it stay in m_table until the next
// initialise() clears them.
bool TimelineDevice::readTable(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return error(QStringLiteral("TimelineDevice: Error: can't open file' (") + fileName + QLatin1Char(')'));
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    QString line;
    while (stream.readLineInto(&line)) {
        // Skips blank lines; a usable row needs more than one character anyway.
        if (line.size() < 2)
            continue;
        QStringList fields = line.split(m_separator, Qt::KeepEmptyParts);
        if (fields.size() < 2)
            return error(QStringLiteral("TimelineDevice: Error: not enough data (") + fileName + QLatin1Char(')'));
        // A single separator at the end of a line is tolerated: "0 1.5 " splits into "0", "1.5"
        // and an empty field, which is dropped. An empty field elsewhere is kept and fails the
        // number conversion below.
        if (fields.last().isEmpty())
            fields.removeLast();
        if (m_columnCountKnown && fields.size() != m_columnCount + 1)
            return error(QStringLiteral("TimelineDevice: Error: Not equal colunm count %1->%2(%3)")
                             .arg(m_columnCount + 1)
                             .arg(fields.size())
                             .arg(fileName));
        // The first row sets the number of value columns, not counting the time. Later rows must
        // match it, which keeps the index loops here and in update() within range.
        if (!m_columnCountKnown) {
            m_columnCount = fields.size() - 1;
            m_columnCountKnown = true;
        }

        bool ok = false;
        const double time = fields.at(0).toDouble(&ok);
        // A time that is not finite has no place in the ordered table.
        ok = ok && std::isfinite(time);
        QVector<double> values;
        values.reserve(m_columnCount);
        // The loop ends at the first field that is not a number, so a later good field cannot set
        // ok back to true.
        for (int i = 1; ok && i <= m_columnCount; ++i)
            values.append(fields.at(i).toDouble(&ok));
        if (!ok)
            return error(QStringLiteral("TimelineDevice: Error: Wrong data format (") + fileName + QLatin1Char(')'));
        // Of several rows with the same time, the first in the file counts. Rows may come in any
        // order, as the map sorts them.
        if (!m_table.contains(time))
            m_table.insert(time, values);
    }
    return true;
}

void TimelineDevice::update(double time)
{
    if (!isInitialised() || m_table.isEmpty())
        return;
    if (time < m_firstTime) {
        emitRow(m_table.first());
        return;
    }
    if (time > m_lastTime) {
        emitRow(m_table.last());
        return;
    }
    // NaN fails both comparisons above and so gets this far. It has no order among the keys, so it
    // must not reach the lookup below.
    if (std::isnan(time)) {
        qDebug("%s", qUtf8Printable(QStringLiteral("TimelineDevice: can't find table value  ")
                                    + QString::number(time)));
        return;
    }
    // The first row after the time; the time lies within the table's range.
    auto later = m_table.upperBound(time);
    // Since the time is not before the first key, upperBound() never returns the first row and
    // there is a row to step back to. For the last time in the table, later is end() and must not
    // be read, hence the test below.
    auto earlier = std::prev(later);
    if (earlier.key() == time || later == m_table.end()) {
        emitRow(earlier.value());
        return;
    }
    if (!m_interpolate) {
        emitRow(earlier.value());
        return;
    }
    // Keys are unique, so the divisor is not zero. With rows at 10 and 20 holding 4 and 8, time
    // 12.5 gives a fraction of 0.25 and the value 5.
    const double fraction = (time - earlier.key()) / (later.key() - earlier.key());
    const QVector<double>& a = earlier.value();
    const QVector<double>& b = later.value();
    for (int i = 0; i < m_columnCount; ++i)
        emit output(i, (b.at(i) - a.at(i)) * fraction + a.at(i));
}

void TimelineDevice::emitRow(const QVector<double>& values)
{
    for (int i = 0; i < values.size(); ++i)
        emit output(i, values.at(i));
}
