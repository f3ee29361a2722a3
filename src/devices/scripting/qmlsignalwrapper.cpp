/*
 * Gives the signal wrappers' base class its out-of-line constructor and destructor.
 */
#include "devices/scripting/qmlsignalwrapper.h"

QmlSignalWrapper::QmlSignalWrapper() = default;

QmlSignalWrapper::~QmlSignalWrapper() = default;
