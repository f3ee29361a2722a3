/*
 * Copies each real sample to the same index of a complex vector, keeping length and order.
 */
#include "devices/frequency/complexcompose.h"

ComplexCompose::ComplexCompose() = default;

ComplexCompose::~ComplexCompose() = default;

bool ComplexCompose::initialise()
{
    return true;
}

void ComplexCompose::input(DoubleVec input)
{
    ComplexVec result(input.size());
    for (int i = 0; i < input.size(); ++i)
        result[i] = {input.at(i), 0.0};
    emit output(result);
}
