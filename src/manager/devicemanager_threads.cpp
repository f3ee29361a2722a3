#include "manager/devicemanager.h"

#include <QDebug>
#include <QMetaObject>

#include <chrono>
#include <functional>

namespace {

QString ownThreadName(const QString& deviceName)
{
    return deviceName + QStringLiteral("_thread");
}

/// A clock that setting the system time does not move, so a silence is
/// never mistaken for one of years.
qint64 monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

QPointer<QThread> DeviceManager::createThread()
{
    auto* thread = new QThread;
    QPointer<QThread> pointer(thread);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::NormalPriority);
    m_threads.append(pointer);

    // The heartbeat beats from the start, so that a thread blocked while its
    // devices initialise is reported too. It is deleted in its own thread
    // when that thread ends.
    auto* heartbeat = new QTimer;
    heartbeat->setInterval(m_watchdogTimings.heartbeatMs);
    heartbeat->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, heartbeat, &QObject::deleteLater, Qt::DirectConnection);
    // The beat names its thread itself: a queued beat may still be waiting
    // here when the timer that sent it is already gone.
    QObject::connect(heartbeat, &QTimer::timeout, this, [this, pointer] {
        if (pointer)
            m_threadHeartbeats.insert(pointer, monotonicMs());
    });
    QMetaObject::invokeMethod(heartbeat, "start", Qt::QueuedConnection);
    m_threadHeartbeats.insert(thread, monotonicMs());
    return pointer;
}

QThread* DeviceManager::ownThreadFor(const QString& deviceName)
{
    const QString threadName = ownThreadName(deviceName);
    for (const QPointer<QThread>& thread : qAsConst(m_threads)) {
        if (thread && thread->objectName() == threadName)
            return thread;
    }
    const QPointer<QThread> created = createThread();
    created->setObjectName(threadName);
    return created;
}

void DeviceManager::placeDevice(const QSharedPointer<DeviceProxy>& proxy, QThread* thread)
{
    // Without a thread the device stays where it is: an object moved to no
    // thread stops receiving events.
    if (thread && proxy->getThread() != thread)
        proxy->moveToThread(thread);
    m_assignedDevices.insert(proxy->name());
}

void DeviceManager::assignThreads()
{
    // Every worker thread is watched from now on, also one that has not
    // beaten yet.
    m_threadHeartbeats.clear();
    const qint64 now = monotonicMs();
    for (const QPointer<QThread>& thread : qAsConst(m_threads)) {
        if (thread)
            m_threadHeartbeats.insert(thread, now);
    }

    // Each device's policy is read once for the three rounds.
    const QList<QSharedPointer<DeviceProxy> > proxies = m_proxies;
    const QVector<DeviceTypeInfo::ThreadingPolicy> policies = threadPolicies(proxies);
    assignThreads(DeviceTypeInfo::ManagerThread, proxies, policies);
    assignThreads(DeviceTypeInfo::OwnThread, proxies, policies);
    assignThreads(DeviceTypeInfo::SharedThread, proxies, policies);

    for (const QSharedPointer<DeviceProxy>& proxy : proxies) {
        if (!m_assignedDevices.contains(proxy->name()))
            placeDevice(proxy, m_defaultThread);
    }

    m_threadWatchdog.start(m_watchdogTimings.checkMs);
    m_threadsAssigned = true;
}

QVector<DeviceTypeInfo::ThreadingPolicy>
DeviceManager::threadPolicies(const QList<QSharedPointer<DeviceProxy> >& proxies)
{
    QVector<DeviceTypeInfo::ThreadingPolicy> policies(proxies.size());
    for (int i = 0; i < proxies.size(); ++i)
        policies[i] = proxies.at(i)->getThreadPolicy();
    return policies;
}

void DeviceManager::assignThreads(DeviceTypeInfo::ThreadingPolicy policy)
{
    const QList<QSharedPointer<DeviceProxy> > proxies = m_proxies;
    assignThreads(policy, proxies, threadPolicies(proxies));
}

void DeviceManager::assignThreads(DeviceTypeInfo::ThreadingPolicy policy,
                                  const QList<QSharedPointer<DeviceProxy> >& proxies,
                                  const QVector<DeviceTypeInfo::ThreadingPolicy>& policies)
{
    const int count = proxies.size();
    switch (policy) {
    case DeviceTypeInfo::ManagerThread:
        for (int i = 0; i < count; ++i) {
            if (policies.at(i) == DeviceTypeInfo::ManagerThread)
                m_assignedDevices.insert(proxies.at(i)->name());
        }
        break;
    case DeviceTypeInfo::OwnThread:
        for (int i = 0; i < count; ++i) {
            if (policies.at(i) == DeviceTypeInfo::OwnThread)
                placeDevice(proxies.at(i), ownThreadFor(proxies.at(i)->name()));
        }
        break;
    case DeviceTypeInfo::SharedThread: {
        // What the walks ask of every device, read once: its name and the
        // group of devices connected to it.
        QVector<QString> names(count);
        for (int i = 0; i < count; ++i)
            names[i] = proxies.at(i)->name();
        // A walk can only find a candidate among the devices connected to
        // its start, so groups without one are passed over: in a large graph
        // without candidates every walk would otherwise cover the whole group.
        const QVector<int> groups = connectedGroups(proxies, names);
        auto attempt = [this, &proxies, &names, &policies, &groups, count](bool followOutgoing,
                                                                           bool ownThreadOnly) {
            QSet<int> groupsWithCandidates;
            for (int i = 0; i < count; ++i) {
                const bool candidate = ownThreadOnly ? policies.at(i) == DeviceTypeInfo::OwnThread
                                                     : m_assignedDevices.contains(names.at(i));
                if (candidate)
                    groupsWithCandidates.insert(groups.at(i));
            }
            if (groupsWithCandidates.isEmpty())
                return;
            for (int i = 0; i < count; ++i) {
                if (policies.at(i) != DeviceTypeInfo::SharedThread || m_assignedDevices.contains(names.at(i))
                    || !groupsWithCandidates.contains(groups.at(i)))
                    continue;
                if (QThread* thread = findAssignedThread(proxies.at(i), true, followOutgoing, ownThreadOnly))
                    placeDevice(proxies.at(i), thread);
            }
        };
        attempt(false, true);
        if (m_assignedDevices.size() != m_proxies.size())
            attempt(true, false);
        break;
    }
    }
}

void DeviceManager::forEachNeighbour(const QSharedPointer<DeviceProxy>& proxy, bool followIncoming,
                                     bool followOutgoing, const std::function<void(const QString&)>& visit)
{
    const QString name = proxy->name();
    const auto visitAll = [&visit](const QList<Connection>& records) {
        for (const Connection& record : records)
            visit(record.deviceName);
    };
    if (followIncoming) {
        visitAll(proxy->getIncomingConnections());
        visitAll(m_pendingIncoming.value(m_pendingIncoming.storedKey(name)));
    }
    if (followOutgoing) {
        visitAll(proxy->getOutgoingConnections());
        visitAll(m_pendingOutgoing.value(m_pendingOutgoing.storedKey(name)));
    }
    // Devices of this type that share a variable name count as connected.
    const QString runtimeVariable = QStringLiteral("runtime_variable");
    if (proxy->type() == runtimeVariable) {
        const QString variable = proxy->getParam(QStringLiteral("name"));
        const auto sameType = m_devicesByType.find(runtimeVariable);
        const QList<BaseDevice*> others = sameType == m_devicesByType.end() ? QList<BaseDevice*>() : sameType.value();
        for (BaseDevice* other : others) {
            if (other->type() != runtimeVariable || other->objectName() == name)
                continue;
            const QSharedPointer<DeviceProxy> otherProxy = getDeviceProxy(other->objectName());
            if (otherProxy && otherProxy->getParam(QStringLiteral("name")) == variable)
                visit(other->objectName());
        }
    }
}

QList<Connection> DeviceManager::neighbourRecords(const QSharedPointer<DeviceProxy>& proxy, bool followIncoming,
                                                 bool followOutgoing)
{
    QList<Connection> neighbours;
    forEachNeighbour(proxy, followIncoming, followOutgoing, [&neighbours](const QString& neighbour) {
        neighbours.append(Connection(neighbour, QString(), QString()));
    });
    return neighbours;
}

QVector<int> DeviceManager::connectedGroups(const QList<QSharedPointer<DeviceProxy> >& proxies,
                                            const QVector<QString>& names)
{
    // Union-find over the names the devices and their records use: every
    // device ends up with one representative of the devices it is connected
    // to in either direction. A name that no device has still joins the
    // devices whose records name it.
    // The walk up is a loop: a chain of many thousands of devices makes a
    // path as long, which a recursion would follow until the stack runs out.
    QHash<QString, int> nodes;
    nodes.reserve(proxies.size());
    QVector<int> parent;
    parent.reserve(proxies.size());
    const auto nodeOf = [&nodes, &parent](const QString& name) {
        const auto found = nodes.constFind(name);
        if (found != nodes.constEnd())
            return found.value();
        const int node = parent.size();
        nodes.insert(name, node);
        parent.append(node);
        return node;
    };
    const auto root = [&parent](int node) {
        int top = node;
        while (parent.at(top) != top)
            top = parent.at(top);
        // Everything on the way now points at the top directly.
        while (node != top) {
            const int next = parent.at(node);
            parent[node] = top;
            node = next;
        }
        return top;
    };
    QVector<int> own(proxies.size());
    for (int i = 0; i < proxies.size(); ++i)
        own[i] = nodeOf(names.at(i));
    for (int i = 0; i < proxies.size(); ++i) {
        forEachNeighbour(proxies.at(i), true, true, [&](const QString& neighbour) {
            const int a = root(own.at(i));
            const int b = root(nodeOf(neighbour));
            if (a != b)
                parent[a] = b;
        });
    }
    QVector<int> groups(proxies.size());
    for (int i = 0; i < proxies.size(); ++i)
        groups[i] = root(own.at(i));
    return groups;
}

QThread* DeviceManager::findAssignedThread(QSharedPointer<DeviceProxy> start, bool followIncoming,
                                           bool followOutgoing, bool ownThreadOnly)
{
    if (!start)
        return nullptr;

    struct Visit
    {
        QSharedPointer<DeviceProxy> proxy;
        int distance;
    };
    QSet<QString> seen{start->name()};
    QList<Visit> queue{{start, 0}};
    QList<QSharedPointer<DeviceProxy> > candidates;
    int candidateDistance = -1;

    while (!queue.isEmpty()) {
        const Visit current = queue.takeFirst();
        const QList<Connection> neighbours = neighbourRecords(current.proxy, followIncoming, followOutgoing);
        for (const Connection& record : neighbours) {
            if (seen.contains(record.deviceName))
                continue;
            seen.insert(record.deviceName);
            // A record may name a device that has no proxy (a parked end that
            // does not exist, or a name in another letter case): the walk has
            // nothing to go on from there.
            const QSharedPointer<DeviceProxy> neighbour = getDeviceProxy(record.deviceName);
            if (!neighbour)
                continue;
            const int distance = current.distance + 1;
            queue.append({neighbour, distance});
            if (candidateDistance >= 0 && distance > candidateDistance) {
                queue.clear();
                continue;
            }
            const bool candidate = ownThreadOnly ? neighbour->getThreadPolicy() == DeviceTypeInfo::OwnThread
                                                 : m_assignedDevices.contains(neighbour->name());
            if (candidate) {
                candidates.append(neighbour);
                if (candidateDistance < 0)
                    candidateDistance = distance;
            }
        }
    }

    QSharedPointer<DeviceProxy> chosen;
    int chosenConnections = -1;
    for (const QSharedPointer<DeviceProxy>& candidate : qAsConst(candidates)) {
        const int connections =
            candidate->getIncomingConnections().size() + candidate->getOutgoingConnections().size();
        if (connections > chosenConnections) {
            chosen = candidate;
            chosenConnections = connections;
        }
    }
    return chosen ? chosen->getThread() : nullptr;
}

void DeviceManager::placeRegisteredDevice(const QSharedPointer<DeviceProxy>& proxy)
{
    switch (getDeviceTypeInfo(proxy->type()).threadingPolicy) {
    case DeviceTypeInfo::ManagerThread:
        placeDevice(proxy, nullptr);
        break;
    case DeviceTypeInfo::OwnThread:
        placeDevice(proxy, ownThreadFor(proxy->name()));
        break;
    default:
        placeDevice(proxy, m_defaultThread);
        break;
    }
}

void DeviceManager::deinitThreads()
{
    m_threadWatchdog.stop();
    if (m_threads.isEmpty())
        return;

    for (const QPointer<QThread>& thread : qAsConst(m_threads)) {
        if (thread)
            thread->exit(0);
    }
    for (const QPointer<QThread>& entry : qAsConst(m_threads)) {
        QThread* thread = entry;
        if (!thread)
            continue;
        bool finished = thread->wait(m_watchdogTimings.stopWaitMs);
        if (!finished) {
            // Ending a thread by force can leave a device's lock held or its
            // data half written; the thread is reported and given a second
            // wait, and one that still runs is left to finish on its own.
            qCritical() << "Thread " << thread->objectName() << " is not responding. Terminating.";
            finished = thread->wait(m_watchdogTimings.stopWaitMs);
        }
        m_threadHeartbeats.remove(thread);
        // A finished thread is deleted at once rather than through its queued
        // deleteLater, so that nothing outlives the shutdown; the queued call
        // goes with it.
        if (finished)
            delete thread;
    }
    m_threads.clear();
}

void DeviceManager::threadAlive()
{
    const qint64 now = monotonicMs();
    QObject* beat = sender();
    if (!beat)
        return;
    m_threadHeartbeats.insert(beat->thread(), now);
}

void DeviceManager::checkThreads()
{
    const qint64 now = monotonicMs();
    for (auto it = m_threadHeartbeats.cbegin(); it != m_threadHeartbeats.cend(); ++it) {
        QThread* thread = it.key();
        // Only live worker threads: an entry may outlive a thread that
        // finished and deleted itself.
        bool live = false;
        for (const QPointer<QThread>& worker : qAsConst(m_threads))
            live = live || (worker && worker == thread);
        if (!live)
            continue;
        const qint64 silence = now - it.value();
        if (silence <= m_watchdogTimings.stuckMs)
            continue;
        QStringList names;
        for (auto device = m_devices.cbegin(); device != m_devices.cend(); ++device) {
            if (device.value() && device.value()->thread() == thread)
                names.append(device.key());
        }
        qWarning() << thread << "seems to be stuck for " << uint(silence / 1000) << "seconds. Assigned devices are:"
                   << names.join(QStringLiteral(", "));
    }
}
