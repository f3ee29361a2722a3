#include "devices/scripting/variablestorage.h"

#include "devices/scripting/receiverhandle.h"
#include "devices/scripting/variableconnections.h"

#include <QMutexLocker>

QMap<QString, QSharedPointer<VariableConnections> > VariableStorage::vars;
QMutex VariableStorage::mutex;
QHash<const MultiTypesDevice*, std::shared_ptr<ReceiverHandle> > VariableStorage::handles;

QSharedPointer<VariableConnections> VariableStorage::getConnection(const QString& name)
{
    QMutexLocker lock(&mutex);
    const auto found = vars.constFind(name);
    if (found != vars.constEnd())
        return found.value();
    QSharedPointer<VariableConnections> created(new VariableConnections());
    vars.insert(name, created);
    return created;
}

QWeakPointer<VariableConnections> VariableStorage::registerInput(const QString& name, MultiTypesDevice* device)
{
    const QSharedPointer<VariableConnections> connections = getConnection(name);
    connections->addConnection(device);
    return connections.toWeakRef();
}

QWeakPointer<VariableConnections> VariableStorage::registerOutput(const QString& name)
{
    return getConnection(name).toWeakRef();
}

std::shared_ptr<ReceiverHandle> VariableStorage::handleOf(MultiTypesDevice* device)
{
    QMutexLocker lock(&mutex);
    std::shared_ptr<ReceiverHandle>& handle = handles[device];
    if (!handle)
        handle = std::make_shared<ReceiverHandle>(device);
    return handle;
}

void VariableStorage::forgetDevice(MultiTypesDevice* device)
{
    std::shared_ptr<ReceiverHandle> handle;
    {
        QMutexLocker lock(&mutex);
        handle = handles.take(device);
        if (!handle)
            return;
    }
    // No send may start on the device once this returns, and the sends that
    // are calling it from other threads have finished.
    handle->retire();
    // Only the lists it was put on: every other variable's list is none of
    // its business, and walking them all made each device's end cost as
    // much as there are variables.
    for (VariableConnections* list : handle->lists())
        list->forgetDevice(device);
}
