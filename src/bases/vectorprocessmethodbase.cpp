/*
 * Offers a two-way choice of vector handling as a parameter and turns the chosen text into a flag
 * when the device is initialised.
 */
#include "bases/vectorprocessmethodbase.h"

namespace {

const QString processVectorsKey = QStringLiteral("process vectors");
const QString byVector = QStringLiteral("by vector");
const QString byElement = QStringLiteral("by element");

} // namespace

VectorProcessMethodBase::VectorProcessMethodBase()
{
    // The default, "by vector", agrees with the flag's initial true.
    Param* param = addParam(processVectorsKey, byVector, QStringList{byVector, byElement}, true);
    param->setDisplayName(tr("Processing mode"));
    param->setDescription(tr("Choose how to process incoming vectors: treat entire vector as a single value or "
                             "process each element separately"));
}

VectorProcessMethodBase::~VectorProcessMethodBase() = default;

bool VectorProcessMethodBase::initialise()
{
    const QString mode = *getParam(processVectorsKey);
    // The constant tested is the one offered as an option, so the two texts cannot drift apart.
    processEntireVectors = (mode == byVector);
    return true;
}
