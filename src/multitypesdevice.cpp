/*
 * Defines the constructor and destructor out of line with default behaviour.
 */
#include "multitypesdevice.h"

MultiTypesDevice::MultiTypesDevice() = default;

MultiTypesDevice::~MultiTypesDevice() = default;
