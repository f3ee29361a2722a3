#include "network/networkdevicemanager.h"

#include "network/remotedeviceconnection.h"
#include "network/remotedevicemanager.h"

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
    const QString waiting = pendingText(sender, receiver, signal, slot);
    for (QStringList& texts : m_pending)
        texts.removeAll(waiting);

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
    const bool localReceives = qualifyLocalEnd(sender, receiver);
    const QString& local = localReceives ? receiver : sender;
    const QString& remote = localReceives ? sender : receiver;
    const QString plain = removeDmName(local);

    RemoteDeviceManager* peer = peerOf(remote);
    if (!peer)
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
    auto* bridge = new RemoteDeviceConnection(localReceives, object, signature);
    if (localReceives)
        proxy->addIncomingConnection(remote, signal, slot);
    else
        proxy->addOutgoingConnection(remote, signal, slot);
    announceChange(plain, local);
    peer->createRemoteConnection(sender, receiver, signal, slot, bridge);
    ++m_connectionsAcross;
}

void NetworkDeviceManager::disconnectLocalDevice(QString sender, QString receiver, QString signal, QString slot)
{
    const bool localReceives = qualifyLocalEnd(sender, receiver);
    const QString& local = localReceives ? receiver : sender;
    const QString& remote = localReceives ? sender : receiver;
    const QString plain = removeDmName(local);

    BaseDevice* device = deviceExists(local) ? DeviceManager::getDevice(plain) : nullptr;
    if (device) {
        if (localReceives)
            device->removeIncomingConnection(remote, signal, slot);
        else
            device->removeOutgoingConnection(remote, signal, slot);
    }
    if (RemoteDeviceManager* peer = peerOf(remote))
        peer->removeRemoteConnection(sender, receiver, signal, slot);
    if (device)
        announceChange(plain, local);
}

void NetworkDeviceManager::connectLocalDeviceToObject(QString sender, QString receiver, QString signal, QString slot)
{
    sender = appendLocalName(sender);
    RemoteDeviceManager* peer = peerOf(receiver);
    if (!peer)
        return;
    const QString plain = removeDmName(sender);
    BaseDevice* device = DeviceManager::getDevice(plain);
    if (!device)
        return;
    qDebug() << "Connecting local device" << plain << "to remote object" << receiver;
    peer->createRemoteObjectConnection(sender, receiver, signal, slot,
                                       new RemoteDeviceConnection(false, device, signal));
}

void NetworkDeviceManager::disconnectLocalDeviceFromObject(QString sender, QString receiver, QString signal,
                                                           QString slot)
{
    if (RemoteDeviceManager* peer = peerOf(receiver))
        peer->removeRemoteObjectConnection(appendLocalName(sender), receiver, signal, slot);
}

bool NetworkDeviceManager::autoConnect(QString sender, QString receiver, QString signal, QString slot)
{
    if (!canConnectPair(sender, receiver))
        return false;
    const bool localReceiver = isLocal(receiver);
    if (isLocal(sender) && localReceiver)
        return DeviceManager::autoConnect(removeDmName(sender), removeDmName(receiver), signal, slot);

    const QString peer = managerOf(isLocal(sender) ? receiver : sender);
    if (readyPeer(peer)) {
        const int made = m_connectionsAcross;
        if (DeviceManager::autoConnect(sender, receiver, signal, slot) || m_connectionsAcross > made)
            return true;
    }

    qDebug("%s", qUtf8Printable(QStringLiteral("Can't connect %0.%1 to %2.%3 - adding to pending list")
                                    .arg(sender, signal, receiver, slot)));
    m_pending[peer].append(pendingText(sender, receiver, signal, slot));
    if (!localReceiver) {
        qCritical("Can't preserve connection for %s: it's not a local device", qUtf8Printable(receiver));
    } else if (BaseDevice* device = DeviceManager::getDevice(removeDmName(receiver))) {
        device->addIncomingConnection(sender, signal, slot);
    }
    return false;
}
