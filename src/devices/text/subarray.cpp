/*
 * Cuts a range out of bytes or numbers. Start and length each come from a parameter, read in
 * initialise(), or from a setter slot, and each has a flag that tells whether it is known yet;
 * both input() overloads emit nothing until both are. Changes also rewrite the description, with a
 * question mark for an unknown part.
 */
#include "devices/text/subarray.h"

#include "model/valueconverters.h"

#include <algorithm>
#include <cmath>

namespace {

const QString startKey = QStringLiteral("startIndex");
const QString lengthKey = QStringLiteral("length");
const QString startFromKey = QStringLiteral("startIndex from");
const QString lengthFromKey = QStringLiteral("length from");
const QString fromParameters = QStringLiteral("parameters");
const QString fromInput = QStringLiteral("input");

} // namespace

SubArray::SubArray()
{
    addParam(startKey, QStringLiteral("0"), QStringList(), true);
    addParam(lengthKey, QStringLiteral("10"), QStringList(), true);
    addParam(startFromKey, fromParameters, {fromParameters, fromInput}, true);
    addParam(lengthFromKey, fromParameters, {fromParameters, fromInput}, true);
}

SubArray::~SubArray() = default;

bool SubArray::initialise()
{
    // Exact comparison: a mode that differs from "parameters" only in letter
    // case takes the values from the slots.
    m_startFromParams = static_cast<QString>(*getParam(startFromKey)) == fromParameters;
    m_lengthFromParams = static_cast<QString>(*getParam(lengthFromKey)) == fromParameters;
    m_modesRead = true;
    // In input mode the index and its flag are left alone, so a value that was known before a new
    // initialisation stays in use.
    if (m_startFromParams) {
        m_startIndex = *getParam(startKey);
        m_startKnown = true;
    }
    if (m_lengthFromParams) {
        m_length = *getParam(lengthKey);
        m_lengthKnown = true;
    }
    updateDesctiption();
    return true;
}

void SubArray::updateDesctiption()
{
    const QString unknown = QStringLiteral("?");
    setDescription(QStringLiteral("subArray(") + (m_startKnown ? QString::number(m_startIndex) : unknown)
                   + QStringLiteral(", ") + (m_lengthKnown ? QString::number(m_length) : unknown)
                   + QLatin1Char(')'));
}

void SubArray::setStartIndex(double index)
{
    // Before the first initialisation m_startFromParams is false merely by default, so m_modesRead
    // is what keeps an early value out.
    if (!m_modesRead || m_startFromParams || std::isnan(index))
        return;
    m_startIndex = saturatedToInt(index);
    m_startKnown = true;
    updateDesctiption();
}

void SubArray::setLength(double length)
{
    if (!m_modesRead || m_lengthFromParams || std::isnan(length))
        return;
    m_length = saturatedToInt(length);
    m_lengthKnown = true;
    updateDesctiption();
}

void SubArray::input(QByteArray bytes)
{
    if (getState() == Failed)
        return;
    if (!m_startKnown || !m_lengthKnown)
        return;
    emit output(bytes.mid(m_startIndex, m_length));
}

void SubArray::input(DoubleVec values)
{
    if (!isInitialised() || !m_startKnown || !m_lengthKnown || m_startIndex >= values.size())
        return;
    // Elements before index 0 do not exist: a range that starts there keeps
    // only its part inside the vector, as the byte path does, and there a
    // negative length reaches to the end as well.
    const qint64 begin = std::max(0, m_startIndex);
    // The sum is made in 64 bits because a large start plus length can overflow int. Start 2,
    // length 3 on 4 elements gives 2 to 4; start -2, length 5 gives 0 to 3; start 2, length -1
    // ends at 1, before its begin, so the slice is empty.
    const qint64 end = m_startIndex < 0 && m_length < 0
                           ? values.size()
                           : std::min<qint64>(values.size(), qint64(m_startIndex) + m_length);
    const DoubleVec slice = end > begin ? DoubleVec(values.mid(int(begin), int(end - begin))) : DoubleVec();
    emit output(slice);
    if (slice.size() == 1)
        emit output(slice.first());
}
