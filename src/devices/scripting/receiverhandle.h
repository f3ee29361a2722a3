#pragma once

#include <QHash>
#include <QMutex>
#include <QThread>
#include <QVector>
#include <QWaitCondition>

class MultiTypesDevice;
class VariableConnections;

/// Keeps a receiving device alive for the sends that are calling it: a send
/// enters the handle before it calls the device and leaves it afterwards, and
/// retiring the handle (from the device's destructor) waits until the sends of
/// other threads have left. A send that the device's own thread is running
/// further up the stack is not waited for; it skips the device from then on.
class ReceiverHandle
{
public:
    explicit ReceiverHandle(MultiTypesDevice* device) : m_device(device) {}
    Q_DISABLE_COPY(ReceiverHandle)

    /// The device, counted as in use by this thread; null once retired.
    MultiTypesDevice* enter()
    {
        QMutexLocker lock(&m_lock);
        if (!m_device)
            return nullptr;
        ++m_active[QThread::currentThreadId()];
        return m_device;
    }

    void leave()
    {
        QMutexLocker lock(&m_lock);
        const Qt::HANDLE self = QThread::currentThreadId();
        if (--m_active[self] <= 0)
            m_active.remove(self);
        m_idle.wakeAll();
    }

    /// Notes a list the device was put on; the device leaves each such
    /// list when it goes, and only those.
    void joined(VariableConnections* list)
    {
        QMutexLocker lock(&m_lock);
        if (!m_lists.contains(list))
            m_lists.append(list);
    }

    /// A list that goes away before the device.
    void left(VariableConnections* list)
    {
        QMutexLocker lock(&m_lock);
        m_lists.removeOne(list);
    }

    QVector<VariableConnections*> lists() const
    {
        QMutexLocker lock(&m_lock);
        return m_lists;
    }

    void retire()
    {
        QMutexLocker lock(&m_lock);
        m_device = nullptr;
        const Qt::HANDLE self = QThread::currentThreadId();
        while (othersActive(self))
            m_idle.wait(&m_lock);
    }

private:
    bool othersActive(Qt::HANDLE self) const
    {
        for (auto it = m_active.cbegin(); it != m_active.cend(); ++it) {
            if (it.key() != self && it.value() > 0)
                return true;
        }
        return false;
    }

    mutable QMutex m_lock;
    QWaitCondition m_idle;
    MultiTypesDevice* m_device = nullptr;
    QHash<Qt::HANDLE, int> m_active;
    // A device stands on one list, or on a few when it was initialised
    // under several names in turn.
    QVector<VariableConnections*> m_lists;
};
