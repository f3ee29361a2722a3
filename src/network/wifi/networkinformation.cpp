/*
 * Writes a network record to a debug stream as one line, with the password cut down to a word.
 */
#include "network/wifi/networkinformation.h"

#include <QDebug>
#include <QDebugStateSaver>

QDebug operator<<(QDebug debug, const NetworkInformation& information)
{
    // Restores the caller's spacing on return, which nospace() would otherwise leave switched off.
    const QDebugStateSaver saver(debug);
    debug.nospace() << "NetworkInformation(ssid: " << information.ssid
                    << ", password: " << (information.password.isEmpty() ? "none" : "set")
                    << ", strength: " << information.strength
                    << ", open: " << information.isOpen
                    << ", saved: " << information.isSaved
                    << ", ip: " << information.ipAddress
                    << ", dns: " << information.dnsAddress << ')';
    return debug;
}
