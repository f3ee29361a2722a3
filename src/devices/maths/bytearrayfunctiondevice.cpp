/*
 * Joins the byte arrays A and B and emits the joined bytes, then their text. The input slots note
 * whether an operand came as text or as bytes before handing it to the base;
 * onBytearrayInputChanged() fetches the union through the function table, while unionText() builds
 * the text from the operands themselves. In strict mode the operands are therefore dropped after
 * both signals, not before.
 */
#include "devices/maths/bytearrayfunctiondevice.h"

namespace {

const QString functionParamName = QStringLiteral("Function");

QString decode(const QByteArray& bytes, bool isText)
{
    // The byte E9 is a whole character in Latin-1 but an incomplete sequence in UTF-8, so the
    // wrong choice garbles non-ASCII text.
    return isText ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
}

} // namespace

BytearrayFunctionDevice::BytearrayFunctionDevice()
{
    static const auto table = FunctionTable<BytearrayFunction>::forMembers<BytearrayFunctionDevice>(1, {
        {"A∪B", &BytearrayFunctionDevice::unionFunction, 2},
    });
    shareTable(table);

    const QStringList names = functionNames();
    Param* param = addParam(functionParamName, names.first(), names, true);
    param->setDisplayName(tr("Function"));
    param->setDescription(tr("Function to apply to byte arrays A and B"));
}

BytearrayFunctionDevice::~BytearrayFunctionDevice() = default;

bool BytearrayFunctionDevice::initialise()
{
    strict = *getParam(strictParamName);
    const QString name = *getParam(functionParamName);
    setDescription(name);
    const bool ok = initialiseFunction(*this, name);
    if (ok)
        onBytearrayInputChanged();
    return ok;
}

bool BytearrayFunctionDevice::isDataReady(int inputs)
{
    return inputs == 2 ? aIsSet && bIsSet : aIsSet;
}

void BytearrayFunctionDevice::inputA(QByteArray value)
{
    // Set before the base gets the value, so that a computation it starts decodes A by its new
    // kind.
    m_aIsText = false;
    TwoBytearrayInputDeviceBase::inputA(value);
}

void BytearrayFunctionDevice::inputB(QByteArray value)
{
    m_bIsText = false;
    TwoBytearrayInputDeviceBase::inputB(value);
}

void BytearrayFunctionDevice::inputA(QString value)
{
    m_aIsText = true;
    TwoBytearrayInputDeviceBase::inputA(value);
}

void BytearrayFunctionDevice::inputB(QString value)
{
    m_bIsText = true;
    TwoBytearrayInputDeviceBase::inputB(value);
}

void BytearrayFunctionDevice::onBytearrayInputChanged()
{
    const std::optional<QByteArray> ready = readyResult(*this);
    if (!ready)
        return;

    const QByteArray& result = *ready;
    // Two empty operands emit neither signal and, as this returns before the reset, stay set in
    // strict mode.
    if (result.isEmpty())
        return;
    emit output(result);
    emit output(unionText());
    if (strict)
        reset();
}

QByteArray BytearrayFunctionDevice::unionFunction()
{
    return valueA + valueB;
}

QString BytearrayFunctionDevice::unionText() const
{
    // Operands of one kind are decoded together, so that a UTF-8 sequence
    // split across A and B still reads as one character.
    if (m_aIsText == m_bIsText) {
        const QByteArray joined = valueA + valueB;
        const int end = joined.indexOf('\0');
        return decode(end < 0 ? joined : joined.left(end), m_aIsText);
    }
    // A zero byte in A ends the whole text: A = "x\0y" with B = "z" gives "x", and B is not looked
    // at.
    const int endA = valueA.indexOf('\0');
    if (endA >= 0)
        return decode(valueA.left(endA), m_aIsText);
    const int endB = valueB.indexOf('\0');
    return decode(valueA, m_aIsText) + decode(endB < 0 ? valueB : valueB.left(endB), m_bIsText);
}
