/*
 * Maps each modem command to its word on the line, with a lookup that can also report whether the
 * command is in the table.
 */
#include "devices/serial/modemnames.h"

namespace ModemNames {

const std::map<ModemCMD, QString> commandWords{
    {SER, QStringLiteral("SER")}, {SREV, QStringLiteral("SREV")}, {BAUD, QStringLiteral("BAUD")},
    {PRT, QStringLiteral("PRT")}, {RX, QStringLiteral("RX")},
};

QString commandWord(ModemCMD command, bool* known)
{
    const auto it = commandWords.find(command);
    if (known)
        *known = it != commandWords.end();
    return it == commandWords.end() ? QString() : it->second;
}

} // namespace ModemNames
