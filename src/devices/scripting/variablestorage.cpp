#include "devices/scripting/variablestorage.h"

#include "devices/scripting/receiverhandle.h"
#include "devices/scripting/variableconnections.h"

#include <QList>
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
    QList<QSharedPointer<VariableConnections> > lists;
    {
        QMutexLocker lock(&mutex);
        handle = handles.take(device);
        if (!handle)
            return;
        lists = vars.values();
    }
    // No send may start on the device once this returns, and the sends that
    // are calling it from other threads have finished.
    handle->retire();
    for (const QSharedPointer<VariableConnections>& list : qAsConst(lists))
        list->forgetDevice(device);
}
