/*
 * Supplies the defaulted constructor and destructor of an abstract device base.
 */
#include "bases/multitypesdevice.h"

MultiTypesDevice::MultiTypesDevice() = default;

MultiTypesDevice::~MultiTypesDevice() = default;
