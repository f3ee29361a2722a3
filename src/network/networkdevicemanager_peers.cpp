#include "network/networkdevicemanager.h"

#include "network/linkoutbox.h"
#include "network/remotedevicemanager.h"
#include "network/remotedeviceproxy.h"
#include "network/remotemessages.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

const QChar pathSeparator = QLatin1Char('/');

QByteArray latin1(const QString& text)
{
    return text.toLatin1();
}

} // namespace

template <typename Send>
void NetworkDeviceManager::toEveryPeer(const Send& send) const
{
    for (const QPointer<RemoteDeviceManager>& peer : qAsConst(m_peers)) {
        if (peer)
            send(peer.data());
    }
}

void NetworkDeviceManager::notifyRemotes(const QByteArray& data, const QString& key, bool useUdp)
{
    toEveryPeer([&](RemoteDeviceManager* peer) { peer->sendData(data, key, useUdp); });
}

void NetworkDeviceManager::notifyRemotes(const QString& key, const std::shared_ptr<const DeviceSnapshot>& description)
{
    toEveryPeer([&](RemoteDeviceManager* peer) { peer->sendDescription(key, description); });
}

void NetworkDeviceManager::notifyRemotes(const QString& key, const QString& first, const QString& second)
{
    toEveryPeer([&](RemoteDeviceManager* peer) { peer->sendNotice(key, first, second); });
}

std::shared_ptr<const DeviceSnapshot> NetworkDeviceManager::describing(const QString& name)
{
    return std::make_shared<const DeviceSnapshot>(getDeviceInfo(name));
}

void NetworkDeviceManager::remoteInitialised(QString name)
{
    auto* peer = qobject_cast<RemoteDeviceManager*>(sender());
    if (!peer || !m_links.contains(peer))
        return;
    qDebug() << "Remote" << name << "initialised";
    if (!mayActAs(peer, name)) {
        // With a cell key, a link that did not prove its name is not that
        // peer: believed, it would receive the connections waiting for it.
        qWarning("The link named \"%s\" did not prove that name under the cell key; it is ended",
                 qUtf8Printable(name));
        dropLink(peer);
        return;
    }
    if (!m_links.value(peer).announced) {
        // Nothing was sent to it yet: a manager says its version first.
        qWarning("The link named \"%s\" said it is ready before it said its protocol version; it is ended",
                 qUtf8Printable(name));
        dropLink(peer);
        return;
    }
    if (name == m_settings.name) {
        // Two managers of one name cannot tell their devices apart: this link
        // is ended, and both managers go on.
        qCritical("Connected host name and our name are the same! The program can't work properly. Exiting... "
                  "Not exiting: the link to that peer is ended, and this manager goes on.");
        dropLink(peer);
        return;
    }
    Link& link = m_links[peer];
    delete link.readyDeadline;
    link.readyDeadline = nullptr;
    // Whatever follows on the link goes after this manager's "ready".
    if (!link.welcomed) {
        link.readyWaiting = true;
        peer->holdMessages(true);
        return;
    }
    takeInReadyPeer(peer);
}

void NetworkDeviceManager::takeInReadyPeer(RemoteDeviceManager* peer)
{
    const QString name = peer->remoteName();
    if (RemoteDeviceManager* old = m_peers.value(name)) {
        if (old != peer) {
            qDebug() << "Already connected to" << name << ". Deleting old istance...";
            deinitialiseRemote(name, peer);
        }
    }
    m_peers.insert(name, peer);
    m_lostPeers.removeAll(name);
    peer->holdMessages(false);
    setDescribingAnswers(true);
    welcome(peer, [this, peer] { greetReadyPeer(peer); });
}

void NetworkDeviceManager::greetReadyPeer(RemoteDeviceManager* peer)
{
    const QString name = peer->remoteName();
    // Lost or replaced while its welcome was made.
    if (m_peers.value(name) != peer)
        return;
    QStringList types = m_typePaths;
    types.replaceInStrings(QStringLiteral("/"), QStringLiteral("\\"));
    peer->sendData(latin1(types.join(pathSeparator)), QStringLiteral("typesinfo"), false);

    const QStringList waiting = m_pending.take(name);
    // Connections waiting for another letter case of this name wait on: no
    // manager of that name is linked while this one is known.
    for (const QString& other : m_pending.peers()) {
        if (other == name || other.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        for (const QString& text : m_pending.texts(other)) {
            const QStringList parts = text.split(pathSeparator, Qt::KeepEmptyParts);
            if (parts.size() >= 4)
                reportPeerInOtherCase(parts.at(0), parts.at(1), isLocal(parts.at(0)) ? parts.at(1) : parts.at(0));
        }
    }
    for (const QString& text : waiting) {
        const QStringList parts = text.split(pathSeparator, Qt::KeepEmptyParts);
        if (parts.size() >= 4)
            autoConnect(parts.at(0), parts.at(1), parts.at(2), parts.at(3));
    }
    pointProxiesAt(peer);
}

void NetworkDeviceManager::pointProxiesAt(RemoteDeviceManager* peer)
{
    for (const QString& device : peer->getDevices())
        pointProxyAt(device, peer);
}

void NetworkDeviceManager::pointProxyAt(const QString& device, RemoteDeviceManager* peer)
{
    const auto remote = getDeviceProxy(device).objectCast<RemoteDeviceProxy>();
    if (remote && remote->getRemoteDMName() == peer->remoteName()) {
        remote->updateRemoteDM(peer);
    } else if (!remote) {
        addRemoteProxy(device, peer);
        connectWaitingFor(peer->remoteName(), device);
    }
}

void NetworkDeviceManager::connectWaitingFor(const QString& peer, const QString& device)
{
    // Those waiting for a peer that is not ready yet are made, all at once,
    // when it is.
    if (!m_pending.waitsFor(peer) || !readyPeer(peer))
        return;
    for (const QString& text : m_pending.takeNaming(peer, device)) {
        const QStringList parts = text.split(pathSeparator, Qt::KeepEmptyParts);
        if (parts.size() >= 4)
            autoConnect(parts.at(0), parts.at(1), parts.at(2), parts.at(3));
    }
}

void NetworkDeviceManager::parkConnectionsFrom(RemoteDeviceManager* peer, const QString& device)
{
    // The connections the link carries at that device: a removal costs what
    // the device's connections cost, not a pass over every local device.
    // The peer dropped its half with its device, so nothing is sent.
    for (const QStringList& words : peer->connectionsNaming(device)) {
        if (words.size() < 4 || words.at(0).compare(device, Qt::CaseInsensitive) != 0 || !isLocal(words.at(1)))
            continue;
        peer->forgetRemoteConnection(words.at(0), words.at(1), words.at(2), words.at(3));
        const QString receiver = removeDmName(words.at(1));
        const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(receiver);
        if (!proxy)
            continue;
        for (const Connection& record : proxy->getIncomingConnections()) {
            if (record.deviceName.compare(device, Qt::CaseInsensitive) == 0 && record.signalSignature == words.at(2)
                && record.slotSignature == words.at(3)) {
                m_pending.add(peer->remoteName(), record.deviceName,
                              QStringList{record.deviceName, receiver, record.signalSignature, record.slotSignature}
                                  .join(pathSeparator));
            }
        }
    }
}

void NetworkDeviceManager::renameWaitingLocalEnds(const QString& oldName, const QString& newName)
{
    m_pending.renameTexts([&](const QString& text) {
        if (!text.contains(oldName, Qt::CaseInsensitive))
            return text;
        QStringList parts = text.split(pathSeparator, Qt::KeepEmptyParts);
        if (parts.size() < 4)
            return text;
        bool renamed = false;
        for (int end = 0; end < 2; ++end) {
            const QString& name = parts.at(end);
            if (isLocal(name) && removeDmName(name).compare(oldName, Qt::CaseInsensitive) == 0) {
                parts[end] = name.contains(QLatin1Char('@')) ? appendLocalName(newName) : newName;
                renamed = true;
            }
        }
        return renamed ? parts.join(pathSeparator) : text;
    });
}

void NetworkDeviceManager::onGraphReleased()
{
    // The peers' connections into and out of the released devices went
    // with them, and a next configuration may hold other devices under the
    // same names. Each peer is taken for lost, as when it stops: both sides
    // keep what their files hold waiting, link again, and make it with the
    // devices that are there then.
    const QStringList names = m_peers.keys();
    for (const QString& name : names)
        deinitialiseRemote(name);
    // Answers of an initialisation the release cut short.
    m_answersWhileLoading.clear();
}

void NetworkDeviceManager::remoteDisconnected(QString name)
{
    auto* link = qobject_cast<RemoteDeviceManager*>(sender());
    qDebug() << "Remote" << name << "disconnected";
    // A link lost before its peer was ready, or one already replaced, is
    // only released: the peer of that name may be ready on another link.
    if (link && m_peers.value(name) != link) {
        dropLink(link);
        return;
    }
    deinitialiseRemote(name);
}

void NetworkDeviceManager::deinitialiseRemote(const QString& name, const RemoteDeviceManager* successor)
{
    RemoteDeviceManager* peer = m_peers.take(name);
    setDescribingAnswers(!m_peers.isEmpty());
    if (peer && !successor && !m_lostPeers.contains(name)) {
        if (m_lostPeers.size() >= maxLostPeersRemembered)
            m_lostPeers.removeFirst();
        m_lostPeers.append(name);
    }
    const QStringList devices = peer ? peer->getDevices() : QStringList();
    if (peer)
        dropLink(peer);
    // A device asked for and not reported is dropped: a peer that comes
    // back describes whatever it did create.
    for (const QString& predicted : m_predictedNames.take(name)) {
        if (!successor || !successor->hasDevice(predicted))
            dropUncreatedDevice(name, predicted, QStringLiteral("the peer was lost first"));
    }
    breakRemoteConnections(name);
    for (const QString& device : devices) {
        // A device the new link holds has not gone away: its state came
        // with that link's announcement.
        if (!successor || !successor->hasDevice(device))
            onDeviceStateChanged(device, DeviceProxy::noDeviceState);
    }
}

void NetworkDeviceManager::breakRemoteConnections(const QString& name)
{
    // The records alone: a whole description of every device for each peer
    // lost would hold up this thread when many peers leave at once.
    for (const QString& device : localDevices()) {
        const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(device);
        if (!proxy)
            continue;
        for (const Connection& record : proxy->getIncomingConnections()) {
            // The manager part is compared whole: losing "b" leaves "bravo"
            // alone. A record naming "B" waits for "B" already.
            if (record.deviceName.contains(QLatin1Char('@')) && managerOf(record.deviceName) == name) {
                const QString text =
                    QStringList{record.deviceName, device, record.signalSignature, record.slotSignature}.join(
                        pathSeparator);
                qDebug("%s: connection lost. Adding to pending: %s", qUtf8Printable(device),
                       qUtf8Printable(record.deviceName + pathSeparator + record.signalSignature + pathSeparator
                                      + record.slotSignature));
                m_pending.add(name, record.deviceName, text);
            }
        }
    }
}

NetworkDeviceManager::TableSizes NetworkDeviceManager::tableSizes() const
{
    TableSizes sizes;
    for (auto link = m_servedConnections.cbegin(); link != m_servedConnections.cend(); ++link)
        sizes.servedConnections += int(link->size());
    for (auto link = m_links.cbegin(); link != m_links.cend(); ++link)
        sizes.bridges += int(link.key()->connectionIds().size());
    sizes.waitingConnections = m_pending.held();
    sizes.queryAllowanceMembers = m_queriesWithoutRights->members();
    sizes.notedDescriptions =
        int(m_changedDescriptions.size()) + int(m_changedOrder.size()) + int(m_answersWhileLoading.size());
    for (const QStringList& names : m_predictedNames)
        sizes.foreseenNames += int(names.size());
    for (const QStringList& names : m_uncreatedNames)
        sizes.foreseenNames += int(names.size());
    return sizes;
}

bool NetworkDeviceManager::isServedForEveryPeer(const QString& peer, int operation, const QStringList& fields) const
{
    // Only connections from a local device to the asking peer's own device
    // or object: they serve that peer alone, and this host's configuration
    // holds none of them (it keeps the connections into local slots).
    const auto ownedBy = [this, &peer](const QString& name) { return !isLocal(name) && managerOf(name) == peer; };
    switch (operation) {
    case RemoteQuery::CreateConnection:
    case RemoteQuery::RemoveConnection:
    case RemoteQuery::CreateObjectConnection:
    case RemoteQuery::RemoveObjectConnection:
        return isLocal(fields.value(0)) && ownedBy(fields.value(1));
    default:
        return false;
    }
}

void NetworkDeviceManager::processQuery(QByteArray query)
{
    serveQuery(qobject_cast<RemoteDeviceManager*>(sender()), query);
}

void NetworkDeviceManager::serveQuery(RemoteDeviceManager* peer, const QByteArray& query)
{
    const RemoteQuery parsed = RemoteQuery::parse(query);
    if (parsed.operation() == RemoteQuery::Unknown || !parsed.isComplete())
        return;
    const QStringList& f = parsed.fields();
    if (peer) {
        const QString peerName = peer->remoteName();
        QString refusal;
        // A name is only believed once proved where a cell key is set, and
        // a query names its sender's devices by the peer's name.
        if (peerName.isEmpty())
            refusal = QStringLiteral("the peer has not named itself");
        else if (!mayActAs(peer, peerName))
            refusal = QStringLiteral("the peer has not proved that name under the cell key");
        else if (!isServedForEveryPeer(peerName, parsed.operation(), f) && !hasGrantedRights(peer))
            refusal = QStringLiteral("no right granted");
        // A manager asks only once it is a peer, that is after its "ready".
        else if (!peer->isInitialised())
            refusal = QStringLiteral("the peer has not said it is ready");
        if (!refusal.isEmpty()) {
            peer->refuseQuery(QStringLiteral("Refused \"%1\" from peer \"%2\": %3")
                                  .arg(RemoteQuery::word(parsed.operation()), peerName, refusal),
                              QString());
            if (parsed.operation() == RemoteQuery::CreateDevice && !peerName.isEmpty())
                answerUncreatedDevice(peer, f.at(0), true);
            return;
        }
    }
    switch (parsed.operation()) {
    case RemoteQuery::CreateConnection:
        if (isLocal(f.at(0)) != isLocal(f.at(1)))
            connectAcross(peer, f.at(0), f.at(1), f.at(2), f.at(3));
        else
            connectDevices(f.at(0), f.at(1), f.at(2), f.at(3));
        break;
    case RemoteQuery::CreateObjectConnection:
        connectToObject(peer, f.at(0), f.at(1), f.at(2), f.at(3));
        break;
    case RemoteQuery::RemoveConnection:
        disconnectDevices(f.at(0), f.at(1), f.at(2), f.at(3));
        break;
    case RemoteQuery::RemoveObjectConnection:
        disconnectLocalDeviceFromObject(f.at(0), f.at(1), f.at(2), f.at(3));
        break;
    case RemoteQuery::CreateDevice:
        if (createDevice(f.at(0), true).isEmpty() && peer)
            answerUncreatedDevice(peer, f.at(0), false);
        break;
    case RemoteQuery::RemoveDevice:
        removeDevice(f.at(0));
        break;
    case RemoteQuery::RenameDevice:
        renameDevice(f.at(0), f.at(1));
        break;
    case RemoteQuery::DeviceParam:
        setDeviceParameter(f.at(0), f.at(1), f.at(2));
        break;
    case RemoteQuery::InitDevice:
        if (f.at(0) == QLatin1String("1"))
            initialiseDevice(f.at(1));
        else
            deinitialiseDevice(f.at(1));
        break;
    case RemoteQuery::Unknown:
        break;
    }
}

void NetworkDeviceManager::answerUncreatedDevice(RemoteDeviceManager* peer, const QString& path, bool refusalLogged)
{
    // A path naming another manager was passed on or refused there; the
    // asking peer foresaw no name of this manager for it.
    QStringList parts = path.split(pathSeparator, Qt::SkipEmptyParts);
    if (parts.isEmpty() || (parts.size() > 1 && parts.takeFirst() != m_settings.name))
        return;
    const QString type = parts.last();
    if (!refusalLogged) {
        const bool known = m_factories.contains(type) || m_metaTemplates.contains(type);
        qWarning("Refused \"createdevice\" from peer \"%s\": %s", qUtf8Printable(peer->remoteName()),
                 qUtf8Printable(known ? QStringLiteral("no device of the type \"%1\" was created").arg(type)
                                      : QStringLiteral("there is no device type \"%1\"").arg(type)));
    }
    // The peer shows the name this manager would have given the device
    // until it hears of the device: told of its removal, it drops the name
    // at once rather than when its wait ends. Nothing was created, so the
    // name is still the one a creation would take.
    peer->sendData(latin1(autoName(type)), QStringLiteral("deviceremoved"), false);
}

void NetworkDeviceManager::announceChange(const QString& plainName, const QString& hostName)
{
    forgetDescription(plainName);
    describeLater(plainName);
    DeviceManager::onDeviceChanged(hostName);
}

void NetworkDeviceManager::describeLater(const QString& plainName)
{
    if (m_peers.isEmpty() || isLoading())
        return;
    const QString key = plainName.toLower();
    if (m_changedDescriptions.contains(key))
        return;
    m_changedDescriptions.insert(key, plainName);
    m_changedOrder.append(key);
    if (m_descriptionTimer->isActive())
        return;
    // The first change after a quiet spell goes out on the next turn of the
    // event loop; later ones wait for the rest of the interval.
    const qint64 since = m_sinceDescriptions.isValid() ? m_sinceDescriptions.elapsed() : descriptionIntervalMs;
    m_descriptionTimer->start(int(qBound<qint64>(0, descriptionIntervalMs - since, descriptionIntervalMs)));
}

void NetworkDeviceManager::sendChangedDescriptions()
{
    m_descriptionTimer->stop();
    // They go with every other device once the devices have initialised.
    if (isLoading())
        return;
    m_sinceDescriptions.start();
    if (m_peers.isEmpty()) {
        m_changedOrder.clear();
        m_changedDescriptions.clear();
        return;
    }
    const QStringList order = std::exchange(m_changedOrder, QStringList());
    for (const QString& key : order) {
        const auto noted = m_changedDescriptions.find(key);
        // Sent early.
        if (noted == m_changedDescriptions.end())
            continue;
        const QString name = noted.value();
        m_changedDescriptions.erase(noted);
        // The device went away since.
        if (!deviceExists(name))
            continue;
        notifyRemotes(QStringLiteral("devicechanged"), describing(name));
    }
}

void NetworkDeviceManager::sendChangedDescription(const QString& plainName)
{
    if (m_changedDescriptions.isEmpty())
        return;
    const QString name = m_changedDescriptions.take(plainName.toLower());
    if (!name.isEmpty() && !m_peers.isEmpty() && deviceExists(name))
        notifyRemotes(QStringLiteral("devicechanged"), describing(name));
}

void NetworkDeviceManager::onDeviceRegistered(QString name)
{
    if (isLocal(name))
        forgetDescriptions();
    if (!isInitialised())
        return;
    if (isLocal(name)) {
        if (!m_peers.isEmpty()) {
            sendChangedDescription(removeDmName(name));
            notifyRemotes(QStringLiteral("devicecreated"), describing(name));
        }
    } else if (RemoteDeviceManager* peer = peerOf(name)) {
        const QString peerName = managerOf(name);
        QStringList& predicted = m_predictedNames[peerName];
        if (!predicted.removeOne(name) && !predicted.isEmpty()) {
            // The peer named its new device otherwise than foreseen.
            const QString wrong = predicted.takeFirst();
            qWarning("The device created on \"%s\" is \"%s\", not \"%s\"", qUtf8Printable(peerName),
                     qUtf8Printable(name), qUtf8Printable(wrong));
            if (const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(wrong))
                removeProxy(proxy);
        }
        if (predicted.isEmpty())
            m_uncreatedNames.remove(peerName);
        pointProxyAt(name, peer);
    }
    DeviceManager::onDeviceRegistered(name);
}

void NetworkDeviceManager::onDeviceChanged(QString name)
{
    if (isLocal(name)) {
        forgetDescription(removeDmName(name));
        // A connection changes both its ends: the peers get each end's
        // description once for a whole burst, not once per connection.
        describeLater(removeDmName(name));
    } else if (RemoteDeviceManager* peer = peerOf(name)) {
        // When two links to one peer cross, the announcement of a new device
        // can go down the link that is ended; the description the peer sends
        // again still shows the device, on the link that stays.
        pointProxyAt(name, peer);
    }
    DeviceManager::onDeviceChanged(name);
}

void NetworkDeviceManager::onDeviceRemoved(QString name)
{
    if (isLocal(name)) {
        forgetDescriptions();
        if (!m_peers.isEmpty()) {
            sendChangedDescription(removeDmName(name));
            notifyRemotes(latin1(name), QStringLiteral("deviceremoved"), false);
        }
    } else {
        // A peer that cannot create a device it was asked for answers with
        // the removal of the name it would have given, which is the name
        // foreseen here. Asked again meanwhile, it gives that name again,
        // for the oldest of the names foreseen later for the same type.
        const QString peer = managerOf(name);
        const auto predicted = m_predictedNames.find(peer);
        QString uncreated;
        if (predicted != m_predictedNames.end() && predicted->removeOne(name)) {
            uncreated = name;
        } else if (predicted != m_predictedNames.end() && m_uncreatedNames.value(peer).contains(name)
                   && !getDeviceProxy(name)) {
            const QString type = typeOfPredictedName(name);
            const auto later = std::find_if(predicted->begin(), predicted->end(), [&type](const QString& foreseen) {
                return typeOfPredictedName(foreseen) == type;
            });
            if (later != predicted->end()) {
                uncreated = *later;
                predicted->erase(later);
            }
        }
        if (!uncreated.isEmpty()) {
            dropUncreatedDevice(peer, uncreated, QStringLiteral("the peer answered that it created none"));
            if (!m_predictedNames.value(peer).isEmpty() && !m_uncreatedNames[peer].contains(name))
                m_uncreatedNames[peer].append(name);
            return;
        }
        if (RemoteDeviceManager* link = peerOf(name))
            parkConnectionsFrom(link, name);
        if (const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name))
            removeProxy(proxy);
    }
    DeviceManager::onDeviceRemoved(name);
}

void NetworkDeviceManager::onDeviceRenamed(QString oldName, QString newName)
{
    if (isLocal(newName)) {
        forgetDescriptions();
        // The links know the connections by their qualified names.
        for (auto link = m_links.cbegin(); link != m_links.cend(); ++link)
            link.key()->followRename(appendLocalName(removeDmName(oldName)), appendLocalName(removeDmName(newName)));
        renameWaitingLocalEnds(removeDmName(oldName), removeDmName(newName));
        if (!m_peers.isEmpty()) {
            // A change noted under the old name is the renamed device's: it
            // follows the rename under the new name, as any change noted
            // under that name does.
            const bool changed = !m_changedDescriptions.isEmpty()
                && !m_changedDescriptions.take(removeDmName(oldName).toLower()).isEmpty();
            notifyRemotes(QStringLiteral("devicerenamed"), oldName, newName);
            if (changed)
                describeLater(removeDmName(newName));
        }
    } else if (RemoteDeviceManager* peer = peerOf(newName)) {
        // A remote proxy's name is fixed: the renamed device gets a new one,
        // and the old name leaves the proxy list.
        if (const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(oldName))
            removeProxy(proxy);
        // A name the peer never described gets no proxy: notices alone
        // would otherwise add proxies without end.
        if (peer->hasDevice(newName))
            pointProxyAt(newName, peer);
        followPeerRename(peer, oldName, newName);
    }
    DeviceManager::onDeviceRenamed(oldName, newName);
}

void NetworkDeviceManager::followPeerRename(RemoteDeviceManager* peer, const QString& oldName,
                                            const QString& newName)
{
    // The local ends' records are what this host's file is written from:
    // left under the old name, the next start would look for a device the
    // peer no longer has. The local ends are those of the connections the
    // link carries at the renamed device, which it has renamed already: a
    // notice costs what that device's connections cost, not a pass over
    // every local device.
    const auto named = [&oldName](const Connection& record) {
        return record.deviceName.compare(oldName, Qt::CaseInsensitive) == 0;
    };
    QStringList ends;
    for (const QStringList& words : peer->connectionsNaming(newName)) {
        for (const QString& end : words.mid(0, 2)) {
            const QString device = removeDmName(end);
            if (isLocal(end) && !ends.contains(device))
                ends << device;
        }
    }
    for (const QString& device : qAsConst(ends)) {
        const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(device);
        if (!proxy)
            continue;
        bool changed = false;
        for (const Connection& record : proxy->getIncomingConnections()) {
            if (named(record)) {
                proxy->removeIncomingConnection(record.deviceName, record.signalSignature, record.slotSignature);
                proxy->addIncomingConnection(newName, record.signalSignature, record.slotSignature);
                changed = true;
            }
        }
        for (const Connection& record : proxy->getOutgoingConnections()) {
            if (named(record)) {
                proxy->removeOutgoingConnection(record.deviceName, record.signalSignature, record.slotSignature);
                proxy->addOutgoingConnection(newName, record.signalSignature, record.slotSignature);
                changed = true;
            }
        }
        if (changed)
            onDeviceChanged(device);
    }
    // The texts that are no record, such as those of refused entries, name
    // the device as the file does, and follow as they do a local rename.
    renameInKeptTexts(oldName, newName);
}

void NetworkDeviceManager::onDeviceInitialised(QString name, bool success)
{
    if (isLocal(name))
        forgetDescription(removeDmName(name));
    // While the devices initialise, the peers are sent all of them at the
    // end, made once for all peers: told of each answer as it comes, a peer
    // of a large manager would be sent more than it takes in its time-out,
    // all of it its own to take.
    const bool loading = isLocal(name) && isLoading();
    if (loading)
        m_answersWhileLoading.append(qMakePair(name, success));
    const bool toPeers = isLocal(name) && !m_peers.isEmpty() && !loading;
    // The description may have come with the answer, read in the device's
    // thread as it answered: then it is the one to send, and none is noted.
    const std::shared_ptr<const DeviceSnapshot>& described = relayedDescription();
    const bool brought = toPeers && described && described->name().compare(name, Qt::CaseInsensitive) == 0;
    // The new description is announced and the host told, without a save.
    const bool readonly = m_readonly;
    m_readonly = true;
    if (brought)
        DeviceManager::onDeviceChanged(name);
    else
        onDeviceChanged(name);
    m_readonly = readonly;
    if (toPeers) {
        if (brought) {
            // It replaces one noted by an earlier change.
            if (!m_changedDescriptions.isEmpty())
                m_changedDescriptions.remove(removeDmName(name).toLower());
            notifyRemotes(QStringLiteral("devicechanged"), asSentToPeers(described));
        } else {
            sendChangedDescription(removeDmName(name));
        }
        notifyRemotes(QStringLiteral("deviceinitialised"), name, success ? QStringLiteral("1") : QStringLiteral("0"));
    }
    if (loading && success)
        keepAnswer(removeDmName(name), relayedDescription());
    DeviceManager::onDeviceInitialised(name, success);
}

void NetworkDeviceManager::onDeviceStateChanged(QString name, BaseDevice::DeviceState state)
{
    if (isLocal(name) && !isStateOfAnswer(removeDmName(name), state))
        forgetDescription(removeDmName(name));
    if (isLocal(name) && !m_peers.isEmpty() && !isLoading()) {
        sendChangedDescription(removeDmName(name));
        notifyRemotes(QStringLiteral("devicestatechanged"), name, stateText(state));
    }
    DeviceManager::onDeviceStateChanged(name, state);
}

void NetworkDeviceManager::onDeviceDescriptionChanged(QString name, QString description)
{
    if (isLocal(name))
        forgetDescription(removeDmName(name));
    if (!isInitialised())
        return;
    if (isLocal(name) && !m_peers.isEmpty()) {
        sendChangedDescription(removeDmName(name));
        notifyRemotes(RemoteResponse::text(name, description), QStringLiteral("devicedescription"), true);
    }
    DeviceManager::onDeviceDescriptionChanged(name, description);
}
