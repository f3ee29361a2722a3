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

/// The devices of one placement as numbers, with their neighbours as the
/// placement walks them. A walk asks the same few things of every device
/// many times over; here each is read once and a step is an index.
struct PlacementGraph
{
    int count = 0;
    /// Per device, the devices named by its incoming records and then by
    /// the connections parked for it as receiver, in that order; likewise
    /// for outgoing. A name that no device has leads nowhere and is left
    /// out.
    QVector<int> incomingStart;
    QVector<int> incoming;
    QVector<int> outgoingStart;
    QVector<int> outgoing;
    /// The variables, in sets of one variable name each. Per device, the
    /// set of its own variable name, whose other members are its
    /// neighbours after its records, or -1.
    QVector<int> variableOf;
    /// Per device, the set that lists it among its members, or -1.
    QVector<int> memberOf;
    /// Per set, its members in the order the devices were created, as a
    /// walk meets them.
    QVector<int> membersStart;
    QVector<int> members;
    /// Per set, the devices whose own variable name is the set's: those
    /// that walk to its members.
    QVector<int> sharersStart;
    QVector<int> sharers;
    /// The number of connection records of each device, which breaks ties
    /// between candidates at the same distance.
    QVector<int> connections;
    /// One number per set of devices connected in either direction, names
    /// without a device joining what names them.
    QVector<int> groups;

    int variables() const { return membersStart.size() - 1; }
};

/// The representative of a node in a union-find forest; everything on the
/// way up then points at it directly. The walk up is a loop: a chain of many
/// thousands of devices makes a path as long, which a recursion would follow
/// until the stack runs out.
int unionRoot(QVector<int>& parent, int node)
{
    int top = node;
    while (parent.at(top) != top)
        top = parent.at(top);
    while (node != top) {
        const int next = parent.at(node);
        parent[node] = top;
        node = next;
    }
    return top;
}

/// Packs per-device lists into one array with the start of each list.
void packLists(const QVector<QVector<int> >& lists, QVector<int>& start, QVector<int>& packed)
{
    start.resize(lists.size() + 1);
    int total = 0;
    for (int i = 0; i < lists.size(); ++i) {
        start[i] = total;
        total += lists.at(i).size();
    }
    start[lists.size()] = total;
    packed.clear();
    packed.reserve(total);
    for (const QVector<int>& list : lists)
        packed += list;
}

/// Reads the devices' connections, parked connections and variables into
/// the graph. Answers false when two devices share a name: a walk then
/// cannot tell them apart by name, and only the walks by name place them.
bool buildPlacementGraph(PlacementGraph& graph, const QList<QSharedPointer<DeviceProxy> >& proxies,
                         const QVector<QString>& names,
                         const CaseInsensetiveDictionary<QList<Connection> >& pendingIncoming,
                         const CaseInsensetiveDictionary<QList<Connection> >& pendingOutgoing,
                         const QList<BaseDevice*>& variableDevices)
{
    const int count = proxies.size();
    graph.count = count;
    QHash<QString, int> numbers;
    numbers.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (numbers.contains(names.at(i)))
            return false;
        numbers.insert(names.at(i), i);
    }

    // Union-find for the groups, over the devices and the names without a
    // device.
    QVector<int> parent(count);
    for (int i = 0; i < count; ++i)
        parent[i] = i;
    QHash<QString, int> unknownNames;
    const auto root = [&parent](int node) { return unionRoot(parent, node); };
    const auto join = [&parent, &root](int a, int b) {
        const int rootA = root(a);
        const int rootB = root(b);
        if (rootA != rootB)
            parent[rootA] = rootB;
    };
    const auto unknownNode = [&parent, &unknownNames](const QString& name) {
        const auto found = unknownNames.constFind(name);
        if (found != unknownNames.constEnd())
            return found.value();
        const int node = parent.size();
        unknownNames.insert(name, node);
        parent.append(node);
        return node;
    };

    QVector<QVector<int> > incoming(count);
    QVector<QVector<int> > outgoing(count);
    graph.connections.resize(count);
    for (int i = 0; i < count; ++i) {
        const auto follow = [&](const QList<Connection>& records, QVector<int>& neighbours) {
            for (const Connection& record : records) {
                const int neighbour = numbers.value(record.deviceName, -1);
                if (neighbour >= 0) {
                    neighbours.append(neighbour);
                    join(i, neighbour);
                } else {
                    join(i, unknownNode(record.deviceName));
                }
            }
        };
        const QSharedPointer<DeviceProxy>& proxy = proxies.at(i);
        const QList<Connection> in = proxy->getIncomingConnections();
        const QList<Connection> out = proxy->getOutgoingConnections();
        graph.connections[i] = in.size() + out.size();
        follow(in, incoming[i]);
        follow(pendingIncoming.value(pendingIncoming.storedKey(names.at(i))), incoming[i]);
        follow(out, outgoing[i]);
        follow(pendingOutgoing.value(pendingOutgoing.storedKey(names.at(i))), outgoing[i]);
    }
    packLists(incoming, graph.incomingStart, graph.incoming);
    packLists(outgoing, graph.outgoingStart, graph.outgoing);
    incoming.clear();
    outgoing.clear();

    // Each variable's name is read once, not once per step of every walk.
    const QString runtimeVariable = QStringLiteral("runtime_variable");
    const QString nameParameter = QStringLiteral("name");
    QVector<QString> variableNames(count);
    QVector<bool> variableRead(count, false);
    const auto variableName = [&](int device) {
        if (!variableRead.at(device)) {
            variableNames[device] = proxies.at(device)->getParam(nameParameter);
            variableRead[device] = true;
        }
        return variableNames.at(device);
    };
    QHash<QString, int> sets;
    QVector<QVector<int> > members;
    graph.memberOf.fill(-1, count);
    for (BaseDevice* device : variableDevices) {
        if (device->type() != runtimeVariable)
            continue;
        const int number = numbers.value(device->objectName(), -1);
        if (number < 0)
            continue;
        const QString variable = variableName(number);
        auto set = sets.find(variable);
        if (set == sets.end()) {
            set = sets.insert(variable, members.size());
            members.append(QVector<int>());
        }
        members[set.value()].append(number);
        graph.memberOf[number] = set.value();
    }
    QVector<QVector<int> > sharers(members.size());
    graph.variableOf.fill(-1, count);
    for (int i = 0; i < count; ++i) {
        if (proxies.at(i)->type() != runtimeVariable)
            continue;
        const int set = sets.value(variableName(i), -1);
        if (set < 0)
            continue;
        graph.variableOf[i] = set;
        sharers[set].append(i);
        join(i, members.at(set).first());
    }
    for (const QVector<int>& set : qAsConst(members)) {
        for (int k = 1; k < set.size(); ++k)
            join(set.at(k - 1), set.at(k));
    }
    packLists(members, graph.membersStart, graph.members);
    packLists(sharers, graph.sharersStart, graph.sharers);

    graph.groups.resize(count);
    for (int i = 0; i < count; ++i)
        graph.groups[i] = root(i);
    return true;
}

/// The first own-thread device that the walk along incoming connections
/// from each device would choose, or -1; candidates answer themselves.
///
/// A device's answer follows from its neighbours' answers: its distance is
/// one more than the nearest neighbour's, the busiest candidate at that
/// distance wins, and among equally busy ones the walk meets first the one
/// behind the earliest neighbour in its list, which is that neighbour's own
/// answer. So one walk outwards from all candidates at once, a layer at a
/// time, answers every device.
QVector<int> nearestOwnThreadDevices(const PlacementGraph& graph, const QVector<bool>& candidate)
{
    const int count = graph.count;
    QVector<int> distance(count, -1);
    QVector<int> busiest(count, -1);
    QVector<int> choice(count, -1);
    QVector<int> layer;
    for (int i = 0; i < count; ++i) {
        if (candidate.at(i)) {
            distance[i] = 0;
            busiest[i] = graph.connections.at(i);
            choice[i] = i;
            layer.append(i);
        }
    }
    if (layer.isEmpty())
        return choice;

    // Who walks to a device: the devices whose incoming records name it.
    QVector<QVector<int> > callers(count);
    for (int i = 0; i < count; ++i) {
        for (int k = graph.incomingStart.at(i); k < graph.incomingStart.at(i + 1); ++k)
            callers[graph.incoming.at(k)].append(i);
    }
    QVector<int> callerStart;
    QVector<int> callerList;
    packLists(callers, callerStart, callerList);
    callers.clear();

    // A variable's set is reached in full once its first member is: every
    // sharer then lies one step farther, so each set is looked at only in
    // the layer after the one where it was first reached.
    QVector<int> variableReached(graph.variables(), -1);
    QVector<int> variableBusiest(graph.variables(), -1);
    QVector<int> variableChoice(graph.variables(), -1);
    QVector<int> reachedVariables;
    QVector<int> next;
    for (int d = 0; !layer.isEmpty(); ++d) {
        next.clear();
        reachedVariables.clear();
        const auto reach = [&distance, &next, d](int device) {
            if (distance.at(device) < 0) {
                distance[device] = d + 1;
                next.append(device);
            }
        };
        for (const int device : qAsConst(layer)) {
            for (int k = callerStart.at(device); k < callerStart.at(device + 1); ++k)
                reach(callerList.at(k));
            const int variable = graph.memberOf.at(device);
            if (variable >= 0 && variableReached.at(variable) < 0) {
                variableReached[variable] = d;
                reachedVariables.append(variable);
                for (int k = graph.sharersStart.at(variable); k < graph.sharersStart.at(variable + 1); ++k)
                    reach(graph.sharers.at(k));
            }
        }
        for (const int variable : qAsConst(reachedVariables)) {
            for (int k = graph.membersStart.at(variable); k < graph.membersStart.at(variable + 1); ++k) {
                const int member = graph.members.at(k);
                if (distance.at(member) == d && busiest.at(member) > variableBusiest.at(variable)) {
                    variableBusiest[variable] = busiest.at(member);
                    variableChoice[variable] = choice.at(member);
                }
            }
        }
        // In the order of the walk's list: records first, then the members
        // of the device's variable set; a later neighbour wins only with a
        // busier candidate.
        for (const int device : qAsConst(next)) {
            int best = -1;
            int chosen = -1;
            for (int k = graph.incomingStart.at(device); k < graph.incomingStart.at(device + 1); ++k) {
                const int neighbour = graph.incoming.at(k);
                if (distance.at(neighbour) == d && busiest.at(neighbour) > best) {
                    best = busiest.at(neighbour);
                    chosen = choice.at(neighbour);
                }
            }
            const int variable = graph.variableOf.at(device);
            if (variable >= 0 && variableReached.at(variable) == d && variableBusiest.at(variable) > best) {
                best = variableBusiest.at(variable);
                chosen = variableChoice.at(variable);
            }
            busiest[device] = best;
            choice[device] = chosen;
        }
        layer.swap(next);
    }
    return choice;
}

/// Breadth-first walks in both directions to the nearest placed devices,
/// one per device in turn, as the placed devices grow. The walks share
/// their bookkeeping, marked per walk, so a step allocates nothing.
class PlacedNeighbourWalk
{
public:
    PlacedNeighbourWalk(const PlacementGraph& graph, const QVector<bool>& placed)
        : m_graph(graph)
        , m_placed(placed)
        , m_seen(graph.count, 0)
        , m_distance(graph.count, 0)
        , m_variableSeen(graph.variables(), 0)
        , m_fruitless(graph.count, false)
    {
        m_queue.reserve(graph.count);
    }

    void setPlaced(int device) { m_placed[device] = true; }

    /// The candidates at the nearest distance, in the order met; empty when
    /// no placed device can be reached.
    const QVector<int>& nearestPlaced(int start)
    {
        m_candidates.clear();
        if (m_fruitless.at(start))
            return m_candidates;
        ++m_walk;
        m_queue.clear();
        m_queue.append(start);
        m_seen[start] = m_walk;
        m_distance[start] = 0;
        int candidateDistance = -1;
        for (int head = 0; head < m_queue.size(); ++head) {
            const int current = m_queue.at(head);
            const int distance = m_distance.at(current) + 1;
            // Everything is met in order of distance: once past the nearest
            // candidates, nothing further can be one.
            if (candidateDistance >= 0 && distance > candidateDistance)
                break;
            const auto meet = [this, distance, &candidateDistance](int neighbour) {
                if (m_seen.at(neighbour) == m_walk)
                    return;
                m_seen[neighbour] = m_walk;
                // A device from which no placed one could be reached leads
                // to none now either.
                if (m_fruitless.at(neighbour))
                    return;
                m_distance[neighbour] = distance;
                m_queue.append(neighbour);
                if (m_placed.at(neighbour)) {
                    m_candidates.append(neighbour);
                    if (candidateDistance < 0)
                        candidateDistance = distance;
                }
            };
            for (int k = m_graph.incomingStart.at(current); k < m_graph.incomingStart.at(current + 1); ++k)
                meet(m_graph.incoming.at(k));
            for (int k = m_graph.outgoingStart.at(current); k < m_graph.outgoingStart.at(current + 1); ++k)
                meet(m_graph.outgoing.at(k));
            // The sharers of a variable are all met the first time one of
            // them is walked from; later they are all seen already.
            const int variable = m_graph.variableOf.at(current);
            if (variable >= 0 && m_variableSeen.at(variable) != m_walk) {
                m_variableSeen[variable] = m_walk;
                for (int k = m_graph.membersStart.at(variable); k < m_graph.membersStart.at(variable + 1); ++k)
                    meet(m_graph.members.at(k));
            }
        }
        // A device is placed here only when it reaches a placed one. None
        // of what this walk covered does, so none of it is ever placed,
        // and it leads to no placed device in any later walk either.
        if (m_candidates.isEmpty()) {
            for (const int device : qAsConst(m_queue))
                m_fruitless[device] = true;
        }
        return m_candidates;
    }

private:
    const PlacementGraph& m_graph;
    QVector<bool> m_placed;
    QVector<quint32> m_seen;
    QVector<int> m_distance;
    QVector<quint32> m_variableSeen;
    QVector<bool> m_fruitless;
    QVector<int> m_queue;
    QVector<int> m_candidates;
    quint32 m_walk = 0;
};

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
        QVector<QString> names(count);
        for (int i = 0; i < count; ++i)
            names[i] = proxies.at(i)->name();
        if (placeSharedDevices(proxies, names, policies))
            break;
        // Two devices share a name: one walk per device, by names.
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

bool DeviceManager::placeSharedDevices(const QList<QSharedPointer<DeviceProxy> >& proxies,
                                       const QVector<QString>& names,
                                       const QVector<DeviceTypeInfo::ThreadingPolicy>& policies)
{
    PlacementGraph graph;
    const auto variables = m_devicesByType.find(QStringLiteral("runtime_variable"));
    if (!buildPlacementGraph(graph, proxies, names, m_pendingIncoming, m_pendingOutgoing,
                             variables == m_devicesByType.end() ? QList<BaseDevice*>() : variables.value()))
        return false;
    const int count = proxies.size();
    const auto waiting = [this, &names, &policies](int i) {
        return policies.at(i) == DeviceTypeInfo::SharedThread && !m_assignedDevices.contains(names.at(i));
    };

    // First along incoming connections to own-thread devices: these are all
    // known beforehand, so one walk from all of them answers every device.
    QVector<bool> ownThread(count);
    for (int i = 0; i < count; ++i)
        ownThread[i] = policies.at(i) == DeviceTypeInfo::OwnThread;
    const QVector<int> nearest = nearestOwnThreadDevices(graph, ownThread);
    for (int i = 0; i < count; ++i) {
        if (nearest.at(i) < 0 || !waiting(i))
            continue;
        if (QThread* thread = proxies.at(nearest.at(i))->getThread())
            placeDevice(proxies.at(i), thread);
    }
    if (m_assignedDevices.size() == m_proxies.size())
        return true;

    // Then in both directions to any placed device. A device placed here
    // counts for the devices after it, so each has a walk of its own.
    QVector<bool> placed(count);
    QSet<int> groupsWithCandidates;
    for (int i = 0; i < count; ++i) {
        placed[i] = m_assignedDevices.contains(names.at(i));
        if (placed.at(i))
            groupsWithCandidates.insert(graph.groups.at(i));
    }
    if (groupsWithCandidates.isEmpty())
        return true;
    PlacedNeighbourWalk walk(graph, placed);
    for (int i = 0; i < count; ++i) {
        if (!waiting(i) || !groupsWithCandidates.contains(graph.groups.at(i)))
            continue;
        // The busiest candidate; ties go to the one met first.
        int chosen = -1;
        for (const int candidate : walk.nearestPlaced(i)) {
            if (chosen < 0 || graph.connections.at(candidate) > graph.connections.at(chosen))
                chosen = candidate;
        }
        if (chosen < 0)
            continue;
        if (QThread* thread = proxies.at(chosen)->getThread()) {
            placeDevice(proxies.at(i), thread);
            walk.setPlaced(i);
        }
    }
    return true;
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
    const auto root = [&parent](int node) { return unionRoot(parent, node); };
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
