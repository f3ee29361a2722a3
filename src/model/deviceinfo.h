#pragma once

#include "model/connection.h"
#include "model/param.h"
#include "quarn_export.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class BaseDevice;
class DeviceSnapshot;

/// A snapshot of one device: identity, state, parameters, methods,
/// connection records and thread. It is what the host is shown, what the
/// configuration reader and writer carry, and, in its framed binary form,
/// what managers on different hosts exchange.
class QUARN_EXPORT DeviceInfo
{
public:
    DeviceInfo() = default;
    /// Reads the device's accessors directly in the calling thread.
    explicit DeviceInfo(const BaseDevice& device);
    /// Rebuilds a record from `toByteArray()`. Of a block that ends early or
    /// is damaged, the items read before the damage stay and the rest keep
    /// their defaults; `isValidBlock()` is then false.
    explicit DeviceInfo(const QByteArray& block);

    QByteArray toByteArray() const;
    /// Logs one debug line per parameter: prefix, name, "->", raw value.
    void printParams(const QString& prefix) const;

    /// False when the block this record was read from was malformed, ended
    /// before its last item, or held a damaged parameter or connection text.
    bool isValidBlock() const { return m_validBlock; }

    bool initialised = false;
    bool isSystemDevice = false;
    QString name;
    QString type;
    QString description;
    QString error;
    QList<Param> params;
    QStringList signalList;
    QStringList slotList;
    QList<Connection> incomingConnections;
    QList<Connection> outgoingConnections;
    QMap<QString, QString> rawParams;
    QStringList connectionStrings;
    QString threadName;

private:
    friend class DeviceSnapshot;

    DeviceInfo(const BaseDevice& device, bool withParams);

    bool m_validBlock = true;
};
