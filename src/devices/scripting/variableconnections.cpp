#include "devices/scripting/variableconnections.h"

#include "bases/multitypesdevice.h"
#include "devices/scripting/receiverhandle.h"
#include "devices/scripting/variablestorage.h"

#include <QDebug>

VariableConnections::VariableConnections() = default;

VariableConnections::~VariableConnections() = default;

void VariableConnections::addConnection(MultiTypesDevice* device)
{
    if (!device)
        return;
    // Taken before the list's lock: the registry's lock is never held inside it.
    std::shared_ptr<ReceiverHandle> handle = VariableStorage::handleOf(device);
    QMutexLocker lock(&m_lock);
    m_receivers.append(Entry{device, std::move(handle)});
}

void VariableConnections::removeConnection(MultiTypesDevice* device)
{
    QMutexLocker lock(&m_lock);
    const int before = m_receivers.size();
    m_receivers.erase(std::remove_if(m_receivers.begin(), m_receivers.end(),
                                     [device](const Entry& entry) { return entry.device == device; }),
                      m_receivers.end());
    if (m_receivers.size() == before)
        qDebug("VariableConnections::removeConnection: connection is not found");
}

void VariableConnections::forgetDevice(const MultiTypesDevice* device)
{
    QMutexLocker lock(&m_lock);
    m_receivers.erase(std::remove_if(m_receivers.begin(), m_receivers.end(),
                                     [device](const Entry& entry) { return entry.device == device; }),
                      m_receivers.end());
}

int VariableConnections::count() const
{
    QMutexLocker lock(&m_lock);
    return m_receivers.size();
}

template <typename Emit>
void VariableConnections::broadcast(const MultiTypesDevice* sender, Emit emitOne)
{
    QList<Entry> copy;
    {
        QMutexLocker lock(&m_lock);
        copy = m_receivers;
    }
    // A receiver taken off the list by a slot this send triggers is still
    // called for this send; one that has been destroyed is not.
    for (const Entry& entry : qAsConst(copy)) {
        if (entry.device == sender)
            continue;
        MultiTypesDevice* receiver = entry.handle->enter();
        if (!receiver)
            continue;
        struct Leave
        {
            ReceiverHandle* handle;
            ~Leave() { handle->leave(); }
        } leave{entry.handle.get()};
        emitOne(receiver);
    }
}

void VariableConnections::emitValue(double value, const MultiTypesDevice* sender)
{
    broadcast(sender, [value](MultiTypesDevice* receiver) { emit receiver->output(value); });
}

void VariableConnections::emitValue(bool value, const MultiTypesDevice* sender)
{
    broadcast(sender, [value](MultiTypesDevice* receiver) { emit receiver->output(value); });
}

void VariableConnections::emitValue(const QString& value, const MultiTypesDevice* sender)
{
    broadcast(sender, [&value](MultiTypesDevice* receiver) { emit receiver->output(value); });
}

void VariableConnections::emitValue(const QVariant& value, const MultiTypesDevice* sender)
{
    broadcast(sender, [&value](MultiTypesDevice* receiver) { emit receiver->output(value); });
}

void VariableConnections::emitValue(int value, const MultiTypesDevice* sender)
{
    broadcast(sender, [value](MultiTypesDevice* receiver) { emit receiver->output(value); });
}

void VariableConnections::emitValue(const MultiTypesDevice* sender)
{
    broadcast(sender, [](MultiTypesDevice* receiver) { emit receiver->output(); });
}
