#pragma once

#include "quarn_export.h"

#include <QMetaType>
#include <QString>

/// The record of one connection as kept on each of its two ends: the peer
/// device, the sender's signal and the receiver's slot.
struct QUARN_EXPORT Connection
{
    QString deviceName;
    QString signalSignature;
    QString slotSignature;

    Connection() = default;
    Connection(const QString& device, const QString& signal, const QString& slot)
        : deviceName(device), signalSignature(signal), slotSignature(slot)
    {
    }

    /// Records are the same connection when the three texts match with
    /// letter case ignored.
    bool operator==(const Connection& other) const
    {
        return deviceName.compare(other.deviceName, Qt::CaseInsensitive) == 0
            && signalSignature.compare(other.signalSignature, Qt::CaseInsensitive) == 0
            && slotSignature.compare(other.slotSignature, Qt::CaseInsensitive) == 0;
    }
    bool operator!=(const Connection& other) const { return !(*this == other); }
};
Q_DECLARE_METATYPE(Connection)
