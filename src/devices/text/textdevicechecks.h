#pragma once

#include "model/basedevice.h"

#include <QString>
#include <QStringList>

// Checks shared by the text and data-shaping devices.
namespace textDevices {

/// Reads an option parameter as text into `value`. The strict option check
/// ignores letter case while the devices compare exactly, so a value that
/// only differs in case would select nothing: that fails here with a text
/// naming the value and the choices. A value outside the options altogether
/// is left to the parameter check of the initialisation step.
bool readExactOption(BaseDevice& device, const QString& key, QString& value);

} // namespace textDevices
