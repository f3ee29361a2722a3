#include "devices/text/fillvalues.h"

#include "model/valueconverters.h"

#include <algorithm>
#include <complex>

namespace {

const QString valueKey = QStringLiteral("value");
const QString startKey = QStringLiteral("startIndex");
const QString lengthKey = QStringLiteral("length");

} // namespace

FillValues::FillValues()
{
    addParam(valueKey, QStringLiteral("0"), QStringList(), true);
    addParam(startKey, QStringLiteral("0"), QStringList(), true);
    addParam(lengthKey, QStringLiteral("10"), QStringList(), true);
}

FillValues::~FillValues() = default;

bool FillValues::initialise()
{
    m_value = *getParam(valueKey);
    m_startIndex = *getParam(startKey);
    m_length = *getParam(lengthKey);
    setDescription(QStringLiteral("Fill(") + QString::number(m_value, 'g', 6) + QStringLiteral(", ")
                   + QString::number(m_startIndex) + QStringLiteral(", ") + QString::number(m_length)
                   + QLatin1Char(')'));
    return true;
}

template <typename Array, typename Element>
void FillValues::fill(Array& array, const Element& value) const
{
    // Only the part of the range inside the array is filled; the sum is taken
    // wide so that a start near the int limit cannot wrap around.
    const qint64 begin = std::max(0, m_startIndex);
    const qint64 end = std::min<qint64>(array.size(), qint64(m_startIndex) + m_length);
    if (end <= begin)
        return;
    std::fill(array.begin() + begin, array.begin() + end, value);
}

void FillValues::input(QByteArray bytes)
{
    if (!isInitialised())
        return;
    // Saturated to the int range first, then the low 8 bits: 300 stores 44.
    fill(bytes, char(saturatedToInt(m_value) & 0xFF));
    emit output(bytes);
}

void FillValues::input(DoubleVec values)
{
    if (!isInitialised())
        return;
    fill(values, m_value);
    emit output(values);
}

void FillValues::input(ComplexVec values)
{
    if (!isInitialised())
        return;
    fill(values, std::complex<double>(m_value, 0.0));
    emit output(values);
}
