/*
 * Keeps a list of receiving devices and passes a value on by making them emit their own output
 * signal. Adding and removing edit the list and its position index under m_lock, while the
 * emitValue overloads go through broadcast, which copies the list under that lock and calls the
 * devices after releasing it. Removal leaves gaps that are packed later, so code walking the list
 * must skip entries without a device.
 */
#include "devices/scripting/variableconnections.h"

#include "bases/multitypesdevice.h"
#include "devices/scripting/receiverhandle.h"
#include "devices/scripting/variablestorage.h"

#include <QDebug>

VariableConnections::VariableConnections() = default;

VariableConnections::~VariableConnections()
{
    // A gap has an empty handle as well as no device, so this check also guards the call through
    // the handle.
    for (const Entry& entry : qAsConst(m_receivers)) {
        if (entry.device)
            entry.handle->left(this);
    }
}

void VariableConnections::addConnection(MultiTypesDevice* device)
{
    if (!device)
        return;
    // Taken before the list's lock: the registry's lock is never held inside it.
    std::shared_ptr<ReceiverHandle> handle = VariableStorage::handleOf(device);
    handle->joined(this);
    QMutexLocker lock(&m_lock);
    // The size before the append is the new entry's index, so this must precede the append; a
    // device added first and third has places 0 and 2.
    m_places[device].append(m_receivers.size());
    m_receivers.append(Entry{device, std::move(handle)});
}

// The caller must hold m_lock; this method does not take it.
bool VariableConnections::takeOff(const MultiTypesDevice* device)
{
    const auto found = m_places.find(device);
    if (found == m_places.end())
        return false;
    for (const int place : qAsConst(found.value()))
        m_receivers[place] = Entry();
    m_removed += found.value().size();
    m_places.erase(found);
    // Packed once half the list is gaps, so that a send walks at most twice
    // the devices it calls, and the packing costs each removal a constant.
    if (m_removed * 2 <= m_receivers.size())
        return true;
    // With four entries, two removals leave the gaps in place (4 <= 4), and a third packs the list
    // down to one entry (6 > 4).
    QVector<Entry> packed;
    packed.reserve(m_receivers.size() - m_removed);
    // Packing moves entries, so the old places are void and are rebuilt along with the new list.
    m_places.clear();
    for (const Entry& entry : qAsConst(m_receivers)) {
        if (!entry.device)
            continue;
        m_places[entry.device].append(packed.size());
        packed.append(entry);
    }
    m_receivers = packed;
    m_removed = 0;
    return true;
}

void VariableConnections::removeConnection(MultiTypesDevice* device)
{
    QMutexLocker lock(&m_lock);
    if (!takeOff(device))
        qDebug("VariableConnections::removeConnection: connection is not found");
}

void VariableConnections::forgetDevice(const MultiTypesDevice* device)
{
    QMutexLocker lock(&m_lock);
    takeOff(device);
}

int VariableConnections::count() const
{
    QMutexLocker lock(&m_lock);
    return m_receivers.size() - m_removed;
}

template <typename Emit>
void VariableConnections::broadcast(const MultiTypesDevice* sender, Emit emitOne)
{
    // The copied entries share ownership of their handles, so a handle outlives its device's
    // removal for as long as this send runs.
    QVector<Entry> copy;
    {
        QMutexLocker lock(&m_lock);
        copy = m_receivers;
    }
    // A receiver taken off the list by a slot this send triggers is still
    // called for this send; one that has been destroyed is not.
    for (const Entry& entry : qAsConst(copy)) {
        if (!entry.device || entry.device == sender)
            continue;
        MultiTypesDevice* receiver = entry.handle->enter();
        if (!receiver)
            continue;
        // Pairs each successful enter with one leave when the iteration ends, even if emitOne
        // throws.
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
    // Capturing by reference is enough, since broadcast has finished calling the lambda before it
    // returns.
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
