#pragma once

#include "quarn_export.h"

#include <QList>
#include <QMetaType>
#include <QString>

class QDebug;

/// One Wi-Fi network as the Wi-Fi manager reports it; the caller fills in
/// the password before connecting.
struct QUARN_EXPORT NetworkInformation
{
    QString ssid;
    QString password;
    qint32 strength = 0;
    bool isOpen = false;
    bool isSaved = false;
    QString ipAddress;
    QString dnsAddress;

    /// Networks are told apart by their SSID alone.
    bool operator==(const NetworkInformation& other) const { return ssid == other.ssid; }
    bool operator!=(const NetworkInformation& other) const { return !(*this == other); }
};

using WirelessNetworksInfo = QList<NetworkInformation>;

/// Shows every field but the password, of which only its presence is shown.
QUARN_EXPORT QDebug operator<<(QDebug debug, const NetworkInformation& information);

Q_DECLARE_METATYPE(NetworkInformation)
Q_DECLARE_METATYPE(WirelessNetworksInfo)
