#include "devices/maths/converttoint.h"

#include <cmath>
#include <limits>

ConvertToInt::ConvertToInt() = default;

ConvertToInt::~ConvertToInt() = default;

bool ConvertToInt::initialise()
{
    setDescription(QStringLiteral("Int()"));
    return true;
}

int ConvertToInt::toInt(double value)
{
    if (std::isnan(value))
        return 0;
    // Both bounds are exact doubles; everything strictly between them
    // truncates to a representable integer.
    if (value >= 2147483648.0)
        return std::numeric_limits<int>::max();
    if (value <= -2147483649.0)
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

void ConvertToInt::input(double value)
{
    emit output(toInt(value));
}
