#include "network/networkdevicemanager.h"

#include "manager/metadeviceproxy.h"
#include "network/remotedeviceconnection.h"
#include "network/remotedevicemanager.h"

#include <algorithm>
#include <iterator>

namespace {

const QChar pathSeparator = QLatin1Char('/');

QString pendingText(const QString& sender, const QString& receiver, const QString& signal, const QString& slot)
{
    return QStringList{sender, receiver, signal, slot}.join(pathSeparator);
}

} // namespace

void NetworkDeviceManager::connectDevices(QString sender, QString receiver, QString signal, QString slot)
{
    const bool localSender = isLocal(sender);
    const bool localReceiver = isLocal(receiver);
    if (localSender && localReceiver)
        DeviceManager::connectDevices(removeDmName(sender), removeDmName(receiver), signal, slot);
    else if (!localSender && !localReceiver) {
        if (RemoteDeviceManager* peer = peerOf(receiver)) {
            peer->connectRemoteDevices(sender, receiver, signal, slot);
            ++m_connectionsAcross;
        }
    } else
        connectLocalDevice(sender, receiver, signal, slot);
}

void NetworkDeviceManager::disconnectDevices(QString sender, QString receiver, QString signal, QString slot)
{
    // A connection still waiting would otherwise be made when its peer comes.
    m_pending.remove(pendingText(sender, receiver, signal, slot));

    const bool localSender = isLocal(sender);
    const bool localReceiver = isLocal(receiver);
    if (localSender && localReceiver)
        DeviceManager::disconnectDevices(removeDmName(sender), removeDmName(receiver), signal, slot);
    else if (!localSender && !localReceiver) {
        if (RemoteDeviceManager* peer = peerOf(receiver))
            peer->disconnectRemoteDevices(sender, receiver, signal, slot);
    } else
        disconnectLocalDevice(sender, receiver, signal, slot);
}

void NetworkDeviceManager::disconnectDevices(QString sender, QString receiver)
{
    if (isLocal(sender) && isLocal(receiver)) {
        DeviceManager::disconnectDevices(removeDmName(sender), removeDmName(receiver));
        return;
    }
    const QList<Connection> records = getDeviceInfo(sender).outgoingConnections;
    for (const Connection& record : records) {
        if (record.deviceName.compare(receiver, Qt::CaseInsensitive) == 0)
            disconnectDevices(sender, receiver, record.signalSignature, record.slotSignature);
    }
}

bool NetworkDeviceManager::qualifyLocalEnd(QString& sender, QString& receiver) const
{
    const bool localReceives = isLocal(receiver);
    QString& local = localReceives ? receiver : sender;
    local = appendLocalName(local);
    return localReceives;
}

void NetworkDeviceManager::connectLocalDevice(QString sender, QString receiver, QString signal, QString slot)
{
    connectAcross(nullptr, sender, receiver, signal, slot);
}

void NetworkDeviceManager::connectAcross(RemoteDeviceManager* askedBy, QString sender, QString receiver,
                                         QString signal, QString slot)
{
    const bool localReceives = qualifyLocalEnd(sender, receiver);
    const QString& local = localReceives ? receiver : sender;
    const QString& remote = localReceives ? sender : receiver;
    const QString plain = removeDmName(local);

    RemoteDeviceManager* peer = peerOf(remote);
    if (!peer) {
        reportPeerInOtherCase(sender, receiver, remote);
        return;
    }
    // Asked again by its peer, a connection keeps the bridge it has.
    if (askedBy == peer && peer->bridge(peer->registeredId(sender, receiver, signal, slot)))
        return;
    // What a peer's query makes from a local device to the peer's own
    // device is bounded, and goes with its link.
    const bool served = askedBy == peer && !localReceives;
    if (served && refusesFurtherConnection(askedBy, pendingText(sender, receiver, signal, slot)))
        return;
    const QSharedPointer<DeviceProxy> proxy = DeviceManager::getDeviceProxy(plain);
    QString signature = localReceives ? slot : signal;
    QObject* object = nullptr;
    if (proxy) {
        qDebug() << "Connecting local device" << plain << "to remote" << remote;
        object = localReceives ? proxy->getReceiver(signature) : proxy->getProvider(signature);
    }
    if (!object) {
        // Asked by a peer, nothing else would tell why no values arrive.
        qWarning("Cannot connect \"%s\" with \"%s\": no local device \"%s\" with \"%s\"", qUtf8Printable(sender),
                 qUtf8Printable(receiver), qUtf8Printable(plain), qUtf8Printable(signature));
        return;
    }
    if (!peer->createRemoteConnection(sender, receiver, signal, slot,
                                      new RemoteDeviceConnection(localReceives, object, signature)))
        return;
    if (localReceives)
        proxy->addIncomingConnection(remote, signal, slot);
    else
        proxy->addOutgoingConnection(remote, signal, slot);
    announceChange(plain, local);
    ++m_connectionsAcross;
    if (served)
        noteServedConnection(askedBy, peer->registeredId(sender, receiver, signal, slot), false);
}

void NetworkDeviceManager::disconnectLocalDevice(QString sender, QString receiver, QString signal, QString slot)
{
    const bool localReceives = qualifyLocalEnd(sender, receiver);
    const QString& local = localReceives ? receiver : sender;
    const QString& remote = localReceives ? sender : receiver;
    const QString plain = removeDmName(local);
    if (!localReceives)
        forgetServedConnection(sender, receiver, signal, slot);

    BaseDevice* device = deviceExists(local) ? DeviceManager::getDevice(plain) : nullptr;
    if (device) {
        if (localReceives)
            device->removeIncomingConnection(remote, signal, slot);
        else
            device->removeOutgoingConnection(remote, signal, slot);
    }
    if (RemoteDeviceManager* peer = peerOf(remote)) {
        // Asked to remove it, the peer would drop the connection from its
        // configuration; told of the removal, it keeps it waiting.
        if (!localReceives && m_removing.contains(plain.toLower()))
            peer->forgetRemoteConnection(sender, receiver, signal, slot);
        else
            peer->removeRemoteConnection(sender, receiver, signal, slot);
    }
    if (device)
        announceChange(plain, local);
}

void NetworkDeviceManager::connectLocalDeviceToObject(QString sender, QString receiver, QString signal, QString slot)
{
    connectToObject(nullptr, sender, receiver, signal, slot);
}

void NetworkDeviceManager::connectToObject(RemoteDeviceManager* askedBy, QString sender, QString receiver,
                                           QString signal, QString slot)
{
    sender = appendLocalName(sender);
    RemoteDeviceManager* peer = peerOf(receiver);
    if (!peer)
        return;
    const QString plain = removeDmName(sender);
    BaseDevice* device = DeviceManager::getDevice(plain);
    if (!device)
        return;
    const bool served = askedBy == peer;
    if (served
        && (peer->bridge(peer->registeredId(sender, receiver, signal, slot))
            || refusesFurtherConnection(askedBy, pendingText(sender, receiver, signal, slot))))
        return;
    qDebug() << "Connecting local device" << plain << "to remote object" << receiver;
    if (peer->createRemoteObjectConnection(sender, receiver, signal, slot,
                                           new RemoteDeviceConnection(false, device, signal))
        && served)
        noteServedConnection(askedBy, peer->registeredId(sender, receiver, signal, slot), true);
}

void NetworkDeviceManager::disconnectLocalDeviceFromObject(QString sender, QString receiver, QString signal,
                                                           QString slot)
{
    sender = appendLocalName(sender);
    forgetServedConnection(sender, receiver, signal, slot);
    if (RemoteDeviceManager* peer = peerOf(receiver))
        peer->removeRemoteObjectConnection(sender, receiver, signal, slot);
}

int NetworkDeviceManager::connectionShareOf(RemoteDeviceManager* asking) const
{
    // Divided evenly among the peers holding connections here and the one
    // asking, but a peer that holds less than an even part leaves the rest
    // to the others: one holding a few costs the others no more than those.
    QVector<int> others;
    for (auto link = m_servedConnections.cbegin(); link != m_servedConnections.cend(); ++link) {
        if (link.key() != asking && !link->isEmpty() && !hasGrantedRights(link.key()))
            others.append(int(link->size()));
    }
    std::sort(others.begin(), others.end());
    int left = maxConnectionsOfPeersWithoutRights;
    int sharing = others.size() + 1;
    for (const int held : qAsConst(others)) {
        if (held * sharing >= left)
            break;
        left -= held;
        --sharing;
    }
    return qMin(maxConnectionsOfAPeer, left / sharing);
}

bool NetworkDeviceManager::refusesFurtherConnection(RemoteDeviceManager* askedBy, const QString& text)
{
    if (hasGrantedRights(askedBy))
        return false;
    const int held = int(m_servedConnections.value(askedBy).size());
    const int share = connectionShareOf(askedBy);
    // While the peers hold all they may together, one more is served only
    // when another holds more than this peer's share and gives one back:
    // peers at an even part would otherwise take them from each other in
    // turn.
    if (held < share
        && (connectionsWithoutRights() < maxConnectionsOfPeersWithoutRights || holdingMoreThan(share, askedBy)))
        return false;
    // Once per link: a peer that goes on asking would flood the log.
    if (!m_refusingPeers.contains(askedBy)) {
        m_refusingPeers.insert(askedBy);
        const QString why = share == maxConnectionsOfAPeer
            ? QStringLiteral("it holds %1 connections here, the most a peer without granted rights may hold").arg(held)
            : QStringLiteral("it holds %1 connections here, its share of the %2 the peers without granted rights "
                             "may hold together, as the others hold theirs now")
                  .arg(held)
                  .arg(maxConnectionsOfPeersWithoutRights);
        qWarning("Refused the connection \"%s\" asked by peer \"%s\": %s; further ones are refused without a word",
                 qUtf8Printable(text), qUtf8Printable(askedBy->remoteName()), qUtf8Printable(why));
    }
    return true;
}

int NetworkDeviceManager::connectionsWithoutRights() const
{
    int held = 0;
    for (auto link = m_servedConnections.cbegin(); link != m_servedConnections.cend(); ++link) {
        if (!hasGrantedRights(link.key()))
            held += int(link->size());
    }
    return held;
}

RemoteDeviceManager* NetworkDeviceManager::holdingMoreThan(int share, RemoteDeviceManager* except) const
{
    RemoteDeviceManager* holder = nullptr;
    int most = share;
    for (auto link = m_servedConnections.cbegin(); link != m_servedConnections.cend(); ++link) {
        if (link.key() != except && !hasGrantedRights(link.key()) && link->size() > most) {
            holder = link.key();
            most = int(link->size());
        }
    }
    return holder;
}

void NetworkDeviceManager::takeBackConnection(RemoteDeviceManager* askedBy)
{
    // The one holding most above the asking peer's share; the one served
    // counts now, so whatever the shares say, the total holds.
    RemoteDeviceManager* holder = holdingMoreThan(connectionShareOf(askedBy), askedBy);
    if (!holder)
        holder = holdingMoreThan(0, askedBy);
    if (!holder)
        return;
    const int most = int(m_servedConnections.value(holder).size());
    QHash<QByteArray, bool>& served = m_servedConnections[holder];
    const auto taken = served.begin();
    const QByteArray id = taken.key();
    const bool toObject = taken.value();
    served.erase(taken);
    // Told to break it, the peer would drop the connection from its
    // configuration: it keeps it, and asks for it again when it links.
    const QStringList f = holder->namesOf(id);
    if (f.size() < 4)
        return;
    holder->forgetRemoteConnection(f.at(0), f.at(1), f.at(2), f.at(3));
    if (!m_shrunkPeers.contains(holder)) {
        m_shrunkPeers.insert(holder);
        qWarning("Took back the connection \"%s\" of peer \"%s\", which held %d here, more than its share: the peers "
                 "without granted rights hold the %d they may hold together, and \"%s\" is within its share; "
                 "further ones are taken back without a word",
                 qUtf8Printable(f.join(QLatin1Char('/'))), qUtf8Printable(holder->remoteName()), most,
                 maxConnectionsOfPeersWithoutRights, qUtf8Printable(askedBy->remoteName()));
    }
    if (toObject)
        return;
    const QString plain = removeDmName(f.at(0));
    const QSharedPointer<DeviceProxy> proxy = DeviceManager::getDeviceProxy(plain);
    if (!proxy || !proxy->hasOutgoingConnection(Connection(f.at(1), f.at(2), f.at(3))))
        return;
    proxy->removeOutgoingConnection(f.at(1), f.at(2), f.at(3));
    announceChange(plain, f.at(0));
}

void NetworkDeviceManager::noteServedConnection(RemoteDeviceManager* askedBy, const QByteArray& id, bool toObject)
{
    if (id.isEmpty() || !m_links.contains(askedBy))
        return;
    m_servedConnections[askedBy].insert(id, toObject);
    // Made within its share while the others held the rest: the one most
    // above its own share gives one back, so that the total stays a bound
    // and a peer that links later still gets its part.
    if (!hasGrantedRights(askedBy) && connectionsWithoutRights() > maxConnectionsOfPeersWithoutRights)
        takeBackConnection(askedBy);
}

void NetworkDeviceManager::forgetServedConnection(const QString& sender, const QString& receiver,
                                                  const QString& signal, const QString& slot)
{
    for (auto link = m_servedConnections.begin(); link != m_servedConnections.end();) {
        link->remove(link.key()->registeredId(sender, receiver, signal, slot));
        link = link->isEmpty() ? m_servedConnections.erase(link) : std::next(link);
    }
}

void NetworkDeviceManager::dropServedConnections(RemoteDeviceManager* manager)
{
    m_refusingPeers.remove(manager);
    m_shrunkPeers.remove(manager);
    const QHash<QByteArray, bool> served = m_servedConnections.take(manager);
    for (auto connection = served.cbegin(); connection != served.cend(); ++connection) {
        // Named as they are now: renames at either end since it was made
        // are followed by the link.
        const QStringList f = manager->namesOf(connection.key());
        if (f.size() < 4)
            continue;
        // A new link of the same peer may have asked for it again.
        bool askedAgain = false;
        for (auto link = m_servedConnections.cbegin(); link != m_servedConnections.cend() && !askedAgain; ++link)
            askedAgain = link->contains(link.key()->registeredId(f.at(0), f.at(1), f.at(2), f.at(3)));
        if (askedAgain)
            continue;
        const QString plain = removeDmName(f.at(0));
        if (connection.value()) {
            // The bridge goes with the link that holds it.
            RemoteDeviceManager* holder = peerOf(f.at(1));
            if (holder && holder != manager)
                holder->removeRemoteObjectConnection(f.at(0), f.at(1), f.at(2), f.at(3));
            continue;
        }
        const QSharedPointer<DeviceProxy> proxy = DeviceManager::getDeviceProxy(plain);
        if (!proxy || !proxy->hasOutgoingConnection(Connection(f.at(1), f.at(2), f.at(3))))
            continue;
        proxy->removeOutgoingConnection(f.at(1), f.at(2), f.at(3));
        announceChange(plain, f.at(0));
    }
}

bool NetworkDeviceManager::autoConnect(QString sender, QString receiver, QString signal, QString slot)
{
    if (!canConnectPair(sender, receiver))
        return false;
    const bool localReceiver = isLocal(receiver);
    if (isLocal(sender) && localReceiver)
        return DeviceManager::autoConnect(removeDmName(sender), removeDmName(receiver), signal, slot);

    const bool remoteSends = !isLocal(sender);
    const QString& remoteMethod = remoteSends ? signal : slot;
    if (MetaDeviceProxy::splitMemberMethod(remoteMethod)) {
        // A peer describes an instance by what it exports: this manager
        // cannot tell whether a member has the method, nor would it hear
        // when the peer refuses it. Refused now, not parked for ever.
        qCritical("Can't connect %s.%s to %s.%s: \"%s\" names a member's own %s, and another manager's instance "
                  "is known here only by what it exports; connect to what the instance exports",
                  qUtf8Printable(sender), qUtf8Printable(signal), qUtf8Printable(receiver), qUtf8Printable(slot),
                  qUtf8Printable(remoteMethod), remoteSends ? "signal" : "slot");
        return false;
    }
    const QString peer = managerOf(remoteSends ? sender : receiver);
    if (readyPeer(peer)) {
        const int made = m_connectionsAcross;
        if (DeviceManager::autoConnect(sender, receiver, signal, slot) || m_connectionsAcross > made)
            return true;
    } else {
        // Parked all the same, and kept as written: it waits for the manager
        // it names, which is not linked while the other is known.
        reportPeerInOtherCase(sender, receiver, remoteSends ? sender : receiver);
    }

    qDebug("%s", qUtf8Printable(QStringLiteral("Can't connect %0.%1 to %2.%3 - adding to pending list")
                                    .arg(sender, signal, receiver, slot)));
    m_pending.add(peer, remoteSends ? sender : receiver, pendingText(sender, receiver, signal, slot));
    if (!localReceiver) {
        qCritical("Can't preserve connection for %s: it's not a local device", qUtf8Printable(receiver));
    } else if (const QSharedPointer<DeviceProxy> proxy = DeviceManager::getDeviceProxy(removeDmName(receiver))) {
        // Shown in the receiver's description, which tells the host nothing.
        // Through the proxy, an instance keeps the record itself: its file
        // text is then written from that record, which follows a peer's
        // rename, rather than kept as written.
        proxy->addIncomingConnection(sender, signal, slot);
        forgetDescription(removeDmName(receiver));
    }
    return false;
}
