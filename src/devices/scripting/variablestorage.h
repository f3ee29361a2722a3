#pragma once

#include "quarn_export.h"

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>

#include <memory>

class MultiTypesDevice;
class ReceiverHandle;
class VariableConnections;

/// The process-wide registry of runtime variables: one receiver list per
/// name, names compared with letter case. An entry lives until the process
/// ends.
class QUARN_EXPORT VariableStorage
{
public:
    VariableStorage() = delete;

    /// The name's list, made empty on the first use of the name.
    static QSharedPointer<VariableConnections> getConnection(const QString& name);
    /// Appends the device to the name's list.
    static QWeakPointer<VariableConnections> registerInput(const QString& name, MultiTypesDevice* device);
    static QWeakPointer<VariableConnections> registerOutput(const QString& name);

    /// The one handle through which every list calls the device.
    static std::shared_ptr<ReceiverHandle> handleOf(MultiTypesDevice* device);
    /// Takes the device off every list, once no other thread is calling it;
    /// a device that goes away calls this first.
    static void forgetDevice(MultiTypesDevice* device);

    static QMap<QString, QSharedPointer<VariableConnections> > vars;
    static QMutex mutex;

private:
    static QHash<const MultiTypesDevice*, std::shared_ptr<ReceiverHandle> > handles;
};
