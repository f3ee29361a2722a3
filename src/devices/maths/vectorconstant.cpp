/*
 * Generates a vector from four parameters: initialise() copies the generator name, size, A and B
 * into members, and emitValue() fills a fresh vector from them. Both postInitialisation() and
 * update() go through emitValue(), so the output repeats unchanged until the device is initialised
 * again. One table of names serves both the option list and the lookup, which keeps the two in
 * step.
 */
#include "devices/maths/vectorconstant.h"

#include <QPair>
#include <QVector>

#include <cmath>

namespace {

const QString functionKey = QStringLiteral("function");
const QString sizeKey = QStringLiteral("size");
const QString aKey = QStringLiteral("A");
const QString bKey = QStringLiteral("B");

// The names are written into configurations as the value of "function":
// blanks and dots belong to them. The first row is the fall-back.
const QVector<QPair<QString, vectorConst::FuncNames>>& generators()
{
    // Built on the first call and kept from then on, so the returned reference stays valid.
    static const QVector<QPair<QString, vectorConst::FuncNames>> table{
        {QStringLiteral("const(A)"), vectorConst::Constant},
        {QStringLiteral("A + B*i + ... + B*N*i"), vectorConst::Sequence},
        {QStringLiteral("Hann Window"), vectorConst::HannWindow},
        {QStringLiteral("Sin(2pi*A*i)"), vectorConst::Sine},
        {QStringLiteral("Cos(2pi*A*i)"), vectorConst::Cosine},
    };
    return table;
}

constexpr double twoPi = 6.283185307179586;

} // namespace

VectorConstant::VectorConstant()
{
    QStringList names;
    for (const auto& row : generators())
        names.append(row.first);
    // The defaults select "const(A)" with size 10 and A = 1, which yields ten ones.
    addParam(functionKey, names.first(), names, true);
    addParam(sizeKey, QStringLiteral("10"), QStringList(), true);
    addParam(aKey, QStringLiteral("1"), QStringList(), true);
    addParam(bKey, QStringLiteral("0"), QStringList(), true);
}

VectorConstant::~VectorConstant() = default;

bool VectorConstant::initialise()
{
    m_size = *getParam(sizeKey);
    m_a = *getParam(aKey);
    m_b = *getParam(bKey);
    const QString name = *getParam(functionKey);

    // Exact comparison: a name that differs only in letter case passes the
    // option check but selects the first row.
    m_function = generators().first().second;
    for (const auto& row : generators()) {
        if (row.first == name) {
            m_function = row.second;
            break;
        }
    }

    setDescription(name + QLatin1Char('(') + QString::number(m_size) + QLatin1Char(')'));

    // Checked after the members are set, so a refused size stays in m_size; emitValue() therefore
    // asks isInitialised() before it allocates. Zero is accepted and yields an empty vector.
    if (m_size < 0 || m_size > maxSize)
        return error(tr("Parameter \"%1\" must be between 0 and %2, not %3").arg(sizeKey).arg(maxSize).arg(m_size));
    return true;
}

void VectorConstant::postInitialisation()
{
    emitValue();
}

void VectorConstant::update()
{
    emitValue();
}

void VectorConstant::emitValue()
{
    // Settings of a failed or undone initialisation are not to be trusted.
    if (!isInitialised())
        return;

    DoubleVec vector(m_size, 0.0);
    switch (m_function) {
    case vectorConst::Constant:
        constFunc(vector);
        break;
    case vectorConst::HannWindow:
        hannFunc(vector);
        break;
    case vectorConst::Sine:
        sinFunc(vector);
        break;
    case vectorConst::Cosine:
        cosFunc(vector);
        break;
    case vectorConst::Sequence:
        sequenceFunc(vector);
        break;
    }
    emit output(vector);
}

void VectorConstant::constFunc(DoubleVec& vector) const
{
    vector.fill(m_a);
}

void VectorConstant::hannFunc(DoubleVec& vector) const
{
    const int n = vector.size();
    // The window's divisor is N - 1; a one-point window is its peak.
    if (n == 1) {
        vector[0] = 1.0;
        return;
    }
    // For n = 5 the divisor is 4 and the values are 0, 0.5, 1, 0.5, 0, up to rounding.
    for (int i = 0; i < n; ++i)
        vector[i] = 0.5 * (1.0 - std::cos(double(i) * twoPi / double(n - 1)));
}

void VectorConstant::sinFunc(DoubleVec& vector) const
{
    // A counts cycles per element: A = 0.25 gives 0, 1, 0, -1, up to rounding. B plays no part.
    for (int i = 0; i < vector.size(); ++i)
        vector[i] = std::sin(twoPi * m_a * double(i));
}

void VectorConstant::cosFunc(DoubleVec& vector) const
{
    for (int i = 0; i < vector.size(); ++i)
        vector[i] = std::cos(twoPi * m_a * double(i));
}

void VectorConstant::sequenceFunc(DoubleVec& vector) const
{
    // Computed from the index instead of adding B repeatedly, so rounding errors do not pile up. A
    // = 1 and B = 0.5 give 1, 1.5, 2.
    for (int i = 0; i < vector.size(); ++i)
        vector[i] = m_a + double(i) * m_b;
}
