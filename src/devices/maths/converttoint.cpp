/*
 * Passes a double through saturatedToInt() and emits the resulting int at once, holding no operand
 * between inputs.
 */
#include "devices/maths/converttoint.h"

#include "model/valueconverters.h"


ConvertToInt::ConvertToInt() = default;

ConvertToInt::~ConvertToInt() = default;

bool ConvertToInt::initialise()
{
    setDescription(QStringLiteral("Int()"));
    return true;
}

void ConvertToInt::input(double value)
{
    emit output(saturatedToInt(value));
}
