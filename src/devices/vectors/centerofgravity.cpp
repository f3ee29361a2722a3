#include "devices/vectors/centerofgravity.h"

#include <cmath>

CenterOfGravity::CenterOfGravity() = default;

CenterOfGravity::~CenterOfGravity() = default;

void CenterOfGravity::input(DoubleVec data)
{
    long double weighted = 0;
    long double total = 0;
    for (int i = 0; i < data.size(); ++i) {
        const double product = double(i + 1) * data.at(i);
        weighted += product;
        total += data.at(i);
    }
    // The weights start at 1, so that the final -1 gives a 0-based index.
    const double position = static_cast<double>(weighted / total - 1);
    if (total == 0 || !std::isfinite(position))
        return;
    emit output(position);
}
