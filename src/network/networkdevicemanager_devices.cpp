/*
 * Answers each device request for a set of linked managers by telling a local name from one of the
 * form "NAME@MANAGER". Local requests go to the DeviceManager base under the plain name, while
 * remote ones go to the ready peer or to the proxy that stands for its device. Creating a device
 * on a peer returns a foreseen name at once: the name stays in m_predictedNames until the peer's
 * report, its refusal or a time-out settles it. Descriptions meant for peers pass through
 * asSentToPeers, which strips this manager's own name from them.
 */
#include "network/networkdevicemanager.h"

#include "network/remotedevicemanager.h"
#include "network/remotedeviceproxy.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>

namespace {

const QChar managerSeparator = QLatin1Char('@');
const QChar pathSeparator = QLatin1Char('/');
const QString localTarget = QStringLiteral("Local");
// Put before local types by getDeviceTypes and taken off again by getDeviceTypeInfo; createDevice
// compares the part before the slash with localTarget instead.
const QString localPrefix = QStringLiteral("Local/");

} // namespace

// Takes the text between the first and second separator: "Lamp@b" gives "b", and a plain "Lamp"
// gives an empty string.
QString NetworkDeviceManager::managerOf(const QString& name)
{
    return name.section(managerSeparator, 1, 1);
}

// A plain name is local by definition. The manager part is compared with its letter case, so with
// this manager named "self", "Lamp@self" is local and "Lamp@Self" belongs to another manager.
bool NetworkDeviceManager::isLocal(const QString& name) const
{
    return !name.contains(managerSeparator) || managerOf(name) == m_settings.name;
}

// A name that already holds a separator is kept even when it names another manager, so callers
// that want this manager's form pass a plain name.
QString NetworkDeviceManager::appendLocalName(const QString& name) const
{
    return name.contains(managerSeparator) ? name : name + managerSeparator + m_settings.name;
}

QString NetworkDeviceManager::removeDmName(const QString& name)
{
    // Asked for both ends of every connection: a local name, which holds
    // no separator, is returned as it is, without a copy.
    const int separator = name.indexOf(managerSeparator);
    return separator < 0 ? name : name.left(separator);
}

QStringList NetworkDeviceManager::peers() const
{
    QStringList names;
    for (auto peer = m_peers.cbegin(); peer != m_peers.cend(); ++peer) {
        // The table holds guarded pointers, which turn null when a link is deleted, and may hold
        // links that are not initialised; neither counts as a peer here.
        if (peer.value() && peer.value()->isInitialised())
            names << peer.key();
    }
    return names;
}

RemoteDeviceManager* NetworkDeviceManager::readyPeer(const QString& peer) const
{
    // An unknown name yields null from value(), so unknown, deleted and not yet ready peers all
    // look the same to the caller.
    RemoteDeviceManager* manager = m_peers.value(peer);
    return manager && manager->isInitialised() ? manager : nullptr;
}

// Null means either a local name or a peer that is not ready; callers that must tell the two apart
// ask isLocal first.
RemoteDeviceManager* NetworkDeviceManager::peerOf(const QString& name) const
{
    return isLocal(name) ? nullptr : readyPeer(managerOf(name));
}

// A local rename is done here and then carried into the kept texts. A remote one is only asked of
// the peer: the proxy under the old name is replaced in onDeviceRenamed, when the peer's notice
// arrives.
bool NetworkDeviceManager::renameDevice(const QString& oldName, const QString& newName)
{
    if (isLocal(oldName)) {
        // A device of this manager cannot move to another one by a rename.
        if (!isLocal(newName)) {
            qCritical().noquote() << QStringLiteral("Device \"%1\" is not renamed to \"%2\": that names a device "
                                                    "of the manager \"%3\", not of this one")
                                         .arg(oldName, newName, managerOf(newName));
            return false;
        }
        // The base class is given plain names, so "Lamp@self" to "Desk" and "Lamp" to "Desk@self"
        // are the same rename.
        const QString plainOld = removeDmName(oldName);
        const QString plainNew = removeDmName(newName);
        if (!DeviceManager::renameDevice(plainOld, plainNew))
            return false;
        // A text kept as the file wrote it may name the device as this
        // manager's, "NAME@self", which the plain rename does not read as it.
        renameInKeptTexts(appendLocalName(plainOld), appendLocalName(plainNew));
        return true;
    }
    RemoteDeviceManager* peer = peerOf(oldName);
    if (!peer)
        return false;
    // Refused here as the peer would refuse it: the peer's refusal reaches
    // its own log only.
    if (newName.contains(managerSeparator) && managerOf(newName) != peer->remoteName()) {
        qCritical().noquote() << QStringLiteral("Device \"%1\" is not renamed to \"%2\": that names a device "
                                                "of the manager \"%3\", not of \"%4\"")
                                     .arg(oldName, newName, managerOf(newName), peer->remoteName());
        return false;
    }
    // Only the part before "@" is checked, since the manager part has already been matched against
    // the peer.
    if (!checkDeviceName(removeDmName(newName)))
        return false;
    return peer->renameRemoteDevice(oldName, newName);
}

void NetworkDeviceManager::removeDevice(QString name)
{
    if (isLocal(name)) {
        const QString plain = removeDmName(name).toLower();
        // A removal can be entered again for the same device while it is running. Only the
        // outermost call clears the mark, so a nested call cannot end it early; the lower-case key
        // makes "Lamp" and "lamp" one device.
        const bool outer = !m_removing.contains(plain);
        m_removing.insert(plain);
        DeviceManager::removeDevice(removeDmName(name));
        if (outer)
            m_removing.remove(plain);
        return;
    }
    if (RemoteDeviceManager* peer = peerOf(name)) {
        // When the request is not accepted the proxy stays, so the device does not vanish here
        // while the peer still has it.
        if (!peer->removeRemoteDevice(name))
            return;
        if (const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name))
            removeProxy(proxy);
    }
}

void NetworkDeviceManager::initialiseDevice(QString name)
{
    // Only initialising is refused while stopping; deinitialiseDevice has no such check, so
    // devices can still be shut down then.
    if (refusedWhileStopping("initialiseDevice", name))
        return;
    if (const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name))
        proxy->initialiseDevice(false);
}

void NetworkDeviceManager::deinitialiseDevice(QString name)
{
    if (const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name))
        proxy->deinitialiseDevice(false);
}

void NetworkDeviceManager::setDeviceParameter(QString name, QString parameter, QString value)
{
    // The proxy hides whether the device is local or remote. With no proxy under that name the
    // call does nothing and reports nothing.
    if (const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name))
        proxy->setParam(parameter, value, false);
}

BaseDevice::DeviceState NetworkDeviceManager::getDeviceState(QString name)
{
    const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name);
    // An unknown device gives the same value that onDeviceStateChanged is passed for the devices
    // of a lost peer.
    return proxy ? proxy->getDeviceState() : DeviceProxy::noDeviceState;
}

bool NetworkDeviceManager::isDeviceInitialised(QString name)
{
    const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name);
    return proxy && proxy->isInitialised();
}

void NetworkDeviceManager::connectObject(QString device, QObject* object, QString signal, QString method,
                                         bool toDevice)
{
    if (const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(device))
        proxy->connectObject(object, signal, method, toDevice);
}

void NetworkDeviceManager::disconnectObject(QString device, QObject* object, QString signal, QString method,
                                            bool toDevice)
{
    if (const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(device))
        proxy->disconnectObject(object, signal, method, toDevice);
}

// Reads the first part of a path of several parts as a manager: "Lamp" and "Local/Lamp" are
// created here, "b/Lamp" is asked of the peer "b". An empty result means no device was created or
// asked for; for a peer, a name only means the request was sent.
QString NetworkDeviceManager::createDevice(QString type, bool initialise)
{
    QStringList parts = type.split(pathSeparator, Qt::SkipEmptyParts);
    if (parts.size() <= 1)
        return DeviceManager::createDevice(type, initialise);
    const QString target = parts.takeFirst();
    const QString path = parts.join(pathSeparator);
    if (target == m_settings.name || target == localTarget)
        return DeviceManager::createDevice(path, initialise);
    // The device is foreseen here as its type, a number, "@" and the peer's
    // name: a type holding "@" would foresee a device of yet another manager.
    if (parts.last().contains(managerSeparator)) {
        qCritical().noquote() << QStringLiteral("\"%1\" is not sent to the manager \"%2\": the type \"%3\" holds "
                                                "\"@\", so the name foreseen for its device would name a device "
                                                "of another manager")
                                     .arg(RemoteQuery::word(RemoteQuery::CreateDevice), target, parts.last());
        return QString();
    }
    // A request to a peer that is not ready is not kept for later: the caller gets an empty name.
    RemoteDeviceManager* peer = readyPeer(target);
    if (!peer)
        return QString();
    if (!peer->createDevice(target + pathSeparator + path))
        return QString();
    const QStringList known = peer->getDevices();
    const QStringList predicted = m_predictedNames.value(target);
    QString name;
    // Takes the lowest free number, counting names the peer reported and names still awaited. With
    // "Lamp0@b" known and "Lamp1@b" foreseen, the next is "Lamp2@b"; without the awaited names,
    // two quick requests would foresee the same one.
    for (int number = 0;; ++number) {
        name = parts.last() + QString::number(number) + managerSeparator + target;
        if (!known.contains(name) && !predicted.contains(name))
            break;
    }
    m_predictedNames[target].append(name);
    // The proxy exists before the peer has answered, so the caller can use the returned name
    // straight away.
    addRemoteProxy(name, peer);
    // A peer answers a creation it refuses or fails with the removal of
    // this name; an older one says nothing, so the name stands only until
    // the peer would have reported the device.
    QTimer::singleShot(m_remoteCreationTimeout, m_creationChecks, [this, target, name] {
        // The name is gone from the list if onDeviceRegistered or onDeviceRemoved has settled it
        // meanwhile, and the timer then does nothing. The timer is bound to m_creationChecks and
        // does not fire once that object is destroyed.
        if (m_predictedNames[target].removeOne(name))
            dropUncreatedDevice(target, name,
                                QStringLiteral("not reported within %1 ms").arg(m_remoteCreationTimeout));
    });
    return name;
}

// Undoes the naming of createDevice: "Lamp12@b" gives "Lamp". onDeviceRemoved uses it to match a
// repeated refusal with a later name foreseen for the same type.
QString NetworkDeviceManager::typeOfPredictedName(const QString& name)
{
    QString type = removeDmName(name);
    while (!type.isEmpty() && type.back().isDigit())
        type.chop(1);
    return type;
}

// Callers take the name out of m_predictedNames first, so the check below sees only the names
// still awaited.
void NetworkDeviceManager::dropUncreatedDevice(const QString& peer, const QString& name, const QString& why)
{
    // A name the peer answered for is asked about no more once no name
    // waits for that peer.
    const auto predicted = m_predictedNames.constFind(peer);
    if (predicted == m_predictedNames.constEnd() || predicted->isEmpty())
        m_uncreatedNames.remove(peer);
    const RemoteDeviceManager* ready = readyPeer(peer);
    // The peer does hold a device of this name, so its proxy must stay.
    if (ready && ready->hasDevice(name))
        return;
    const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name);
    // Only a remote proxy is dropped. The cast also yields null when there is no proxy at all, as
    // when the host has removed the device meanwhile.
    if (!proxy.objectCast<RemoteDeviceProxy>())
        return;
    qWarning("The device \"%s\" was not created on \"%s\" (%s; refused or failed there); it is dropped",
             qUtf8Printable(name), qUtf8Printable(peer), qUtf8Printable(why));
    // As if the peer had removed it: the proxy goes and the host is told.
    removeProxy(proxy);
    // The base version is called on purpose: this class's own override would read the name as a
    // peer's notice and search the foreseen names again.
    DeviceManager::onDeviceRemoved(name);
}

void NetworkDeviceManager::addRemoteProxy(const QString& name, RemoteDeviceManager* peer)
{
    // One proxy per name: a device created from here comes back as the
    // peer's "devicecreated" under the same name.
    if (getDeviceProxy(name))
        return;
    // The proxy is tied to this link; when the peer returns on another one, pointProxyAt moves the
    // proxy over instead of adding a second.
    addProxy(QSharedPointer<DeviceProxy>(new RemoteDeviceProxy(name, peer, this, m_settings.name)));
}

// A device object exists only in its own manager, so a remote name yields null and an error in the
// log; remote devices are reached through their proxies.
BaseDevice* NetworkDeviceManager::getDevice(QString name)
{
    if (!isLocal(name)) {
        qCritical("Device %s is not local!", qUtf8Printable(name));
        return nullptr;
    }
    return DeviceManager::getDevice(removeDmName(name));
}

bool NetworkDeviceManager::deviceExists(QString name) const
{
    if (isLocal(name))
        return DeviceManager::deviceExists(removeDmName(name));
    // A peer not connected yet may still hold the device: connections to it
    // are parked until it is ready.
    const QString peer = managerOf(name);
    // True here means "cannot be ruled out", not that the device was seen. Once the peer is in the
    // table, its own device list decides.
    if (!m_peers.contains(peer))
        return true;
    const RemoteDeviceManager* manager = m_peers.value(peer);
    return manager && manager->hasDevice(name);
}

// Local methods come from the base class, those of a remote device from the description its peer
// sent. For the latter the pattern is a case-sensitive prefix, and an empty one matches every
// method.
QStringList NetworkDeviceManager::grabMethods(QString name, QString& pattern, QMetaMethod::MethodType kind,
                                              bool withBase)
{
    Q_UNUSED(withBase)
    if (isLocal(name))
        return DeviceManager::grabMethods(removeDmName(name), pattern, kind, false);
    const RemoteDeviceManager* peer = m_peers.value(managerOf(name));
    if (!peer)
        return {};
    const DeviceInfo info = peer->remoteDeviceInfo(name);
    // Any kind other than Signal is answered with the slots.
    const QStringList& methods = kind == QMetaMethod::Signal ? info.signalList : info.slotList;
    QStringList matching;
    for (const QString& method : methods) {
        if (pattern.isEmpty() || method.startsWith(pattern))
            matching << method;
    }
    return matching;
}

QStringList NetworkDeviceManager::localDevices()
{
    QStringList names = DeviceManager::getDevices();
    // The base list also holds the proxies of remote devices, which are filtered out here.
    names.erase(std::remove_if(names.begin(), names.end(), [this](const QString& name) { return !isLocal(name); }),
                names.end());
    return names;
}

QStringList NetworkDeviceManager::getDevices()
{
    // Every name once: a remote proxy and its peer's list name the same device.
    QStringList names = DeviceManager::getDevices();
    for (const QString& peer : peers()) {
        // The pointer needs no check, because peers() has just left out null and uninitialised
        // links.
        for (const QString& name : m_peers.value(peer)->getDevices()) {
            if (!names.contains(name))
                names << name;
        }
    }
    return names;
}

QStringList NetworkDeviceManager::getDeviceTypes(bool withCategories)
{
    QStringList types;
    // The prefix gives local types the same "manager/type" shape that createDevice takes apart.
    for (const QString& type : DeviceManager::getDeviceTypes(withCategories))
        types << localPrefix + type;
    for (const QString& peer : peers())
        types << m_peers.value(peer)->getDeviceTypes(withCategories);
    return types;
}

// Strips a leading "Local/" or peer name in any letter case, then looks the bare path up among
// this manager's own types; the peer is not asked.
DeviceTypeInfo NetworkDeviceManager::getDeviceTypeInfo(const QString& type)
{
    QString path = type;
    if (path.startsWith(localPrefix, Qt::CaseInsensitive))
        path.remove(localPrefix, Qt::CaseInsensitive);
    for (auto peer = m_peers.cbegin(); peer != m_peers.cend(); ++peer) {
        const QString prefix = peer.key() + pathSeparator;
        if (path.startsWith(prefix, Qt::CaseInsensitive))
            path.remove(prefix, Qt::CaseInsensitive);
    }
    return DeviceManager::getDeviceTypeInfo(path);
}

DeviceInfo NetworkDeviceManager::getDeviceInfo(QString name)
{
    const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name);
    // An unknown device gives an empty description, which describing() would wrap like any other,
    // so sendChangedDescription and its like check deviceExists first.
    if (!proxy)
        return DeviceInfo();
    return asSentToPeers(proxy->getDeviceInfo());
}

// Tells whether anything needs rewriting, so that the usual description costs a read and no copy.
bool NetworkDeviceManager::namesItsManager(const QString& name, const QList<Connection>& incoming,
                                           const QList<Connection>& outgoing) const
{
    // isLocal alone is also true for plain names, which need no change; the separator test leaves
    // just those like "Lamp@self".
    const auto qualifiedHere = [this](const QString& text) { return text.contains(managerSeparator) && isLocal(text); };
    if (qualifiedHere(name))
        return true;
    for (const QList<Connection>* records : {&incoming, &outgoing}) {
        for (const Connection& record : *records) {
            if (qualifiedHere(record.deviceName))
                return true;
        }
    }
    return false;
}

std::shared_ptr<const DeviceSnapshot>
NetworkDeviceManager::asSentToPeers(std::shared_ptr<const DeviceSnapshot> description) const
{
    // Mostly the names are plain, and the description goes as it came.
    if (!description
        || !namesItsManager(description->name(), description->incomingConnections(),
                            description->outgoingConnections()))
        return description;
    // The snapshot is const and may be shared, so the names are changed in a copy and other
    // holders keep what they had.
    return std::make_shared<const DeviceSnapshot>(asSentToPeers(description->toDeviceInfo()));
}

DeviceInfo NetworkDeviceManager::asSentToPeers(DeviceInfo info) const
{
    // Renaming in place would copy the shared lists of records first.
    if (!namesItsManager(info.name, info.incomingConnections, info.outgoingConnections))
        return info;
    if (isLocal(info.name))
        info.name = removeDmName(info.name);
    for (QList<Connection>* records : {&info.incomingConnections, &info.outgoingConnections}) {
        for (Connection& record : *records) {
            // Plain names pass this test too and come back unchanged; "Lamp@self" becomes "Lamp",
            // while "Lamp@b" keeps its manager, without which it would read as a local device.
            if (isLocal(record.deviceName))
                record.deviceName = removeDmName(record.deviceName);
        }
    }
    return info;
}
