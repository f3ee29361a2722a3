/*
 * Each input overload widens its value to a double and stores it; sendValue() then emits the
 * stored number, or the configured constant while nothing has arrived, as double, char, uchar and
 * int.
 */
#include "devices/general/defaultvalue.h"

#include "model/valueconverters.h"

namespace {

const QString constantKey = QStringLiteral("Constant");

} // namespace

DefaultValue::DefaultValue()
{
    addParam(constantKey, QStringLiteral("0"), QStringList(), true);
}

DefaultValue::~DefaultValue() = default;

bool DefaultValue::initialise()
{
    m_constant = *getParam(constantKey);
    setDescription(QStringLiteral("DEF(") + QString::number(m_constant, 'f', 3) + QLatin1Char(')'));
    return true;
}

void DefaultValue::postInitialisation()
{
    sendValue();
}

void DefaultValue::input(double data)
{
    store(data);
}

void DefaultValue::input(char data)
{
    // Plain char is unsigned on some platforms; the cast makes the byte 0xFF count as -1 on all.
    store(double(static_cast<signed char>(data)));
}

void DefaultValue::input(uchar data)
{
    store(double(data));
}

void DefaultValue::input(int data)
{
    store(double(data));
}

void DefaultValue::store(double value)
{
    m_lastInput = value;
    m_hasValue = true;
    sendValue();
}

void DefaultValue::sendValue()
{
    if (getState() == Failed)
        return;
    const double value = m_hasValue ? m_lastInput : m_constant;
    const qint32 integer = saturatedToInt(value);
    // Both byte outputs carry the low eight bits of the integer: 300 gives 44, and -1 gives 255 as
    // uchar.
    const auto lowByte = static_cast<uchar>(static_cast<quint32>(integer) & 0xFFu);
    emit output(value);
    emit output(static_cast<char>(lowByte));
    emit output(lowByte);
    emit output(static_cast<int>(integer));
}
