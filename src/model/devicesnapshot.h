#pragma once

#include "model/deviceinfo.h"
#include "quarn_export.h"

#include <QByteArray>

#include <mutex>
#include <vector>

class BaseDevice;

/// A device's description, to be sent on from a thread other than the one
/// that took it. Taken from a device as it answers, in the device's own
/// thread, it allocates little there: its parameters are held in one block
/// and become a `DeviceInfo`'s list, or the framed binary form, only where
/// the description is used.
class QUARN_EXPORT DeviceSnapshot
{
public:
    /// Reads the device's accessors directly in the calling thread.
    explicit DeviceSnapshot(const BaseDevice& device);
    /// Holds a record made elsewhere as it is.
    explicit DeviceSnapshot(DeviceInfo info);

    const QString& name() const { return m_info.name; }
    const QList<Connection>& incomingConnections() const { return m_info.incomingConnections; }
    const QList<Connection>& outgoingConnections() const { return m_info.outgoingConnections; }

    DeviceInfo toDeviceInfo() const;
    /// The record's framed binary form.
    QByteArray toByteArray() const;
    /// The same form, made once by the first thread that asks and shared
    /// with every later caller: a description that goes to many links is
    /// encoded once, not once per link.
    QByteArray encoded() const;
    /// The size of that form, counted without making it.
    qint64 encodedSize() const;

private:
    /// Without its parameters when taken from a device: they are in
    /// `m_params`.
    DeviceInfo m_info;
    std::vector<Param> m_params;
    mutable std::once_flag m_encodedOnce;
    mutable QByteArray m_encoded;
};
