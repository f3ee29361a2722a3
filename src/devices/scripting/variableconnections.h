#pragma once

#include "quarn_export.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QVarLengthArray>
#include <QVariant>
#include <QVector>

#include <memory>

class MultiTypesDevice;
class ReceiverHandle;

/// The devices that receive one runtime variable, in registration order. A
/// device may stand in the list more than once; the list does not own them.
class QUARN_EXPORT VariableConnections
{
public:
    VariableConnections();
    ~VariableConnections();
    Q_DISABLE_COPY(VariableConnections)

    void addConnection(MultiTypesDevice* device);
    /// Removes every entry of the device.
    void removeConnection(MultiTypesDevice* device);
    /// Removes every entry of the device without a word when there is none.
    void forgetDevice(const MultiTypesDevice* device);
    int count() const;

    /// Each receiver other than the sender emits its own output of the
    /// value's type, in the sender's thread.
    void emitValue(double value, const MultiTypesDevice* sender);
    void emitValue(bool value, const MultiTypesDevice* sender);
    void emitValue(const QString& value, const MultiTypesDevice* sender);
    void emitValue(const QVariant& value, const MultiTypesDevice* sender);
    void emitValue(int value, const MultiTypesDevice* sender);
    void emitValue(const MultiTypesDevice* sender);

private:
    /// A removed entry stays in its place with no device until the list is
    /// packed, so that taking a device off a long list does not shift or
    /// search the rest.
    struct Entry
    {
        MultiTypesDevice* device = nullptr;
        std::shared_ptr<ReceiverHandle> handle;
    };

    template <typename Emit>
    void broadcast(const MultiTypesDevice* sender, Emit emitOne);
    /// Takes every entry of the device off; false when it had none.
    bool takeOff(const MultiTypesDevice* device);

    // Devices of several managers, and so of several threads, may share a
    // name: the list is edited and copied under its own lock, and a send
    // walks the copy with the lock released.
    mutable QMutex m_lock;
    QVector<Entry> m_receivers;
    /// Where each device stands in the list.
    QHash<const MultiTypesDevice*, QVarLengthArray<int, 1> > m_places;
    int m_removed = 0;
};
