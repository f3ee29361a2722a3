/*
 * Registers the strictness parameter that the two-operand devices inherit.
 */
#include "bases/twoinputdevicebase.h"

TwoInputDeviceBase::TwoInputDeviceBase()
{
    // Member initialisers run before this body, so the name is ready to use here.
    Param* param = addParam(strictParamName, QStringLiteral("false"), QStringList(), true);
    param->setDisplayName(tr("Strict two values"));
    param->setDescription(tr("Process input only after both values are set"));
}

TwoInputDeviceBase::~TwoInputDeviceBase() = default;
