#pragma once

#include "quarn_export.h"

#include <QMetaType>
#include <QString>

#include <map>

/// The commands a modem device sends.
enum ModemCMD : qint32 { SER = 0, SREV = 1, BAUD = 2, PRT = 3, RX = 4 };
Q_DECLARE_METATYPE(ModemCMD)

namespace ModemNames {
/// The word sent on the line for each command.
QUARN_EXPORT extern const std::map<ModemCMD, QString> commandWords;
/// The command's word; the empty text for a value outside the table.
QUARN_EXPORT QString commandWord(ModemCMD command, bool* known = nullptr);
} // namespace ModemNames
