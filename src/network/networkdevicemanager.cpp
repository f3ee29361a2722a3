#include "network/networkdevicemanager.h"

#include "network/discovery/udpdiscovery.h"
#include "network/linkidentity.h"
#include "network/networkconnection.h"
#include "network/remotedevicemanager.h"
#include "network/remotedeviceproxy.h"
#include "network/remotemessages.h"
#include "network/threadedtcpserver.h"

#include <QTimer>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<int> discoveryIntervalMs{NetworkDeviceManager::defaultDiscoveryIntervalMs};
std::atomic<int> remoteCreationTimeoutMs{NetworkDeviceManager::defaultRemoteCreationTimeoutMs};

} // namespace

const char* const NetworkDeviceManager::discoveryGroup = "239.255.43.22";

NetworkDeviceManager::NetworkDeviceManager(const QString& name)
    : DeviceManager(true)
    , m_settings(NetworkSettings::read(name))
    , m_remoteCreationTimeout(remoteCreationTimeoutMs)
{
    m_server = new ThreadedTcpServer;
    m_discoveryTimer = new QTimer;
    m_descriptionTimer = new QTimer;
    m_creationChecks = new QObject(this);
    m_descriptionTimer->setSingleShot(true);
    connect(m_descriptionTimer, &QTimer::timeout, this, &NetworkDeviceManager::sendChangedDescriptions);
    // A timer of no interval fires once the event loop has handled what it
    // holds now.
    m_welcomeStep = new QTimer;
    m_welcomeStep->setSingleShot(true);
    m_welcomeStep->setInterval(0);
    connect(m_welcomeStep, &QTimer::timeout, this, &NetworkDeviceManager::makeWelcome);
    connect(this, &DeviceManager::initialised, this, &NetworkDeviceManager::welcomeAfterLoading);
    connect(this, &DeviceManager::failed, this, &NetworkDeviceManager::welcomeAfterLoading);
    if (!m_settings.error.isEmpty()) {
        qCritical("%s. The network device manager does not start: it neither links nor looks for peers.",
                  qUtf8Printable(m_settings.error));
        return;
    }

    m_server->setAuthentication(m_settings.cellKey, m_settings.name);
    connect(m_server, &ThreadedTcpServer::connectionEstablished, this, &NetworkDeviceManager::connectionEstablished);
    if (m_server->listen(QHostAddress::Any, 0))
        m_port = m_server->serverPort();
    else
        qCritical("The network device manager cannot listen for links: %s", qUtf8Printable(m_server->errorString()));

    connect(m_discoveryTimer, &QTimer::timeout, this, &NetworkDeviceManager::onDiscoveryTimer);
    m_discoveryTimer->start(discoveryIntervalMs);

    auto* udp = new UdpDiscovery(m_settings.useMulticast, QHostAddress(QString::fromLatin1(discoveryGroup)),
                                 discoveryPort);
    if (m_settings.useBoth)
        udp->setUseBroadcastAndMulticast(true);
    addDiscoveryMethod(udp);

    qDebug("%s", qUtf8Printable(QStringLiteral("NetworkDeviceManager \"%0\" initialised in cell \"%1\" on port %2")
                                    .arg(m_settings.name, m_settings.cellName)
                                    .arg(m_port)));
}

NetworkDeviceManager::~NetworkDeviceManager()
{
    const QList<RemoteDeviceManager*> managers = m_links.keys();
    for (const Link& link : qAsConst(m_links))
        delete link.readyDeadline;
    m_links.clear();
    m_making.reset();
    m_welcomesWaiting.clear();
    m_peers.clear();
    for (RemoteDeviceManager* manager : managers) {
        manager->disconnect(this);
        delete manager;
    }
    qDeleteAll(m_discoveryMethods);
    m_discoveryMethods.clear();
    // The base class turns the event loop as it shuts down; a link that
    // arrives then must not reach this half-destroyed manager. Its thread
    // deletes it.
    m_server->disconnect(this);
    m_server->close();
    m_server->deleteLater();
    delete m_discoveryTimer;
    delete m_descriptionTimer;
    delete m_welcomeStep;
    // Nor may a timer, a pending check of a device a peer was asked to
    // create, or the base's own signals call into what is gone by then.
    delete m_welcomeKept;
    m_welcomeKept = nullptr;
    delete m_creationChecks;
    disconnect(this, &DeviceManager::initialised, this, nullptr);
    disconnect(this, &DeviceManager::failed, this, nullptr);
}

void NetworkDeviceManager::setDiscoveryInterval(int milliseconds)
{
    discoveryIntervalMs = milliseconds;
}

int NetworkDeviceManager::discoveryInterval()
{
    return discoveryIntervalMs;
}

void NetworkDeviceManager::setRemoteCreationTimeout(int milliseconds)
{
    remoteCreationTimeoutMs = milliseconds;
}

void NetworkDeviceManager::addDiscoveryMethod(DiscoveryMethod* method)
{
    if (!method)
        return;
    if (qobject_cast<UdpDiscovery*>(method)) {
        for (DiscoveryMethod* known : qAsConst(m_discoveryMethods)) {
            if (qobject_cast<UdpDiscovery*>(known))
                return;
        }
    }
    m_discoveryMethods.append(method);
    method->setCellKey(m_settings.cellKey);
    method->setKnownPeers([this](const QString& peer) { return readyPeer(peer) || m_lostPeers.contains(peer); });
    method->setNoticeInterval(discoveryIntervalMs);
    connect(method, &DiscoveryMethod::newRemoteFound, this, &NetworkDeviceManager::remoteDmFound);
    // Port 0 means the server is not listening: announcing it would send
    // peers to a port nobody serves.
    if (m_port != 0 && isStarted())
        method->startDiscovery(m_settings.name, m_settings.cellName, m_port);
}

bool NetworkDeviceManager::hasLinkNamed(const QString& name) const
{
    // Under a cell key a link stands for a peer only once it proved the name:
    // a stranger that names itself after a peer must not keep this host from
    // dialling that peer.
    const bool keyed = !m_settings.cellKey.isEmpty();
    for (auto link = m_links.cbegin(); link != m_links.cend(); ++link) {
        const std::shared_ptr<LinkIdentity>& identity = link.value().identity;
        if (identity && (keyed ? identity->authenticatedName() : identity->name()) == name)
            return true;
    }
    return false;
}

void NetworkDeviceManager::onDiscoveryTimer()
{
    if (m_port == 0 || !isStarted())
        return;
    // A dialled peer whose link ended before it was ready (one too busy to
    // say its version in time) is looked for again as a lost one is; while
    // a link stands for it, it is still on its way.
    QStringList unanswered;
    for (auto dialled = m_dialledPeers.begin(); dialled != m_dialledPeers.end();) {
        if (readyPeer(dialled->first)) {
            dialled = m_dialledPeers.erase(dialled);
            continue;
        }
        if (dialled->second.hasExpired() && !hasLinkNamed(dialled->first))
            unanswered.append(dialled->first);
        ++dialled;
    }
    if (!m_settings.usePeriodicDiscovery) {
        if (m_peers.isEmpty()) {
            qDebug("No remotes connected. Trying to dicover them again...");
        } else if (!m_lostPeers.isEmpty()) {
            // A peer lost while others stay would otherwise be looked for by
            // neither side: each still has peers, and only its
            // announcement makes the other link to it.
            qDebug("Peers lost and not back (%s). Announcing this manager again...",
                   qUtf8Printable(m_lostPeers.join(QLatin1String(", "))));
        } else if (!unanswered.isEmpty()) {
            qDebug("Peers found whose links ended before they were ready (%s). Announcing this manager again...",
                   qUtf8Printable(unanswered.join(QLatin1String(", "))));
        } else {
            return;
        }
    }
    for (DiscoveryMethod* method : qAsConst(m_discoveryMethods))
        method->startDiscovery(m_settings.name, m_settings.cellName, m_port);
}

void NetworkDeviceManager::remoteDmFound(QString name, QHostAddress address, ushort port)
{
    if (!isStarted())
        return;
    // A peer that is ready, or whose link is being made, needs no second link.
    if (readyPeer(name) || hasLinkNamed(name))
        return;
    if (!m_dialBounds.allows(name, address, port, m_lostPeers.contains(name)))
        return;
    qDebug() << "Connecting to" << name;
    // Under a cell key the link proves itself only to the manager it dialled.
    m_server->establishConnection(address, port, name);
    // Its link may end in its handshake, and then neither side would look
    // for the other while each has other peers: it is remembered until it
    // is ready. The handshake's time-out runs from when the link starts,
    // a little after the dial.
    for (auto dialled = m_dialledPeers.begin(); dialled != m_dialledPeers.end(); ++dialled) {
        if (dialled->first == name) {
            m_dialledPeers.erase(dialled);
            break;
        }
    }
    if (m_dialledPeers.size() >= maxLostPeersRemembered)
        m_dialledPeers.removeFirst();
    m_dialledPeers.append(qMakePair(name, QDeadlineTimer(2 * qint64(NetworkConnection::baseTimeout()))));
}

void NetworkDeviceManager::connectionEstablished(NetworkConnection* connection)
{
    if (!connection)
        return;
    auto* manager = new RemoteDeviceManager(connection, QString());
    manager->setUseUdp(m_settings.useUdp);
    manager->limitDescriptions(RemoteDeviceManager::maxDescribedBytesWithoutRights);
    // Until it is known to be granted, the peer may send few queries.
    manager->limitQueries(queriesPerSecondWithoutRights, queryBurstWithoutRights, m_queriesWithoutRights);
    Link& link = m_links[manager];
    link.manager = manager;
    link.connection = connection;
    link.identity = connection->identity();
    link.readyDeadline = new QTimer;
    link.readyDeadline->setSingleShot(true);
    link.readyDeadline->setInterval(readyTimeouts * NetworkConnection::baseTimeout());
    connect(link.readyDeadline, &QTimer::timeout, this, [this, manager] { readyOverdue(manager); });
    link.readyDeadline->start();

    connect(manager, &RemoteDeviceManager::initialised, this, &NetworkDeviceManager::remoteInitialised);
    connect(manager, &RemoteDeviceManager::disconnected, this, &NetworkDeviceManager::remoteDisconnected);
    // Served knowing the asking link: what a peer's queries make is bounded
    // and goes with its link.
    manager->serveQueriesBy([this, manager](const QByteArray& query) {
        // Applied after its link was dropped, a query would make what
        // nothing takes away.
        if (m_links.contains(manager))
            serveQuery(manager, query);
    });
    // What a link may send before it is ready its admission judged: a link
    // that sent more is ended.
    const auto relay = [this, manager](auto hook) {
        return [this, manager, hook](auto... arguments) {
            if (speaksForItsPeer(manager))
                (this->*hook)(arguments...);
        };
    };
    connect(manager, &RemoteDeviceManager::deviceChanged, this,
            relay(&NetworkDeviceManager::onDeviceChanged));
    connect(manager, &RemoteDeviceManager::deviceCreated, this,
            relay(&NetworkDeviceManager::onDeviceRegistered));
    connect(manager, &RemoteDeviceManager::deviceRemoved, this,
            relay(&NetworkDeviceManager::onDeviceRemoved));
    connect(manager, &RemoteDeviceManager::deviceRenamed, this,
            relay(&NetworkDeviceManager::onDeviceRenamed));
    connect(manager, &RemoteDeviceManager::deviceInitialised, this,
            relay(&NetworkDeviceManager::onDeviceInitialised));
    connect(manager, &RemoteDeviceManager::deviceDescriptionChanged, this,
            relay(&NetworkDeviceManager::onDeviceDescriptionChanged));
    connect(manager, &RemoteDeviceManager::deviceStateChanged, this,
            relay(&NetworkDeviceManager::onDeviceStateChanged));
    connect(manager, &RemoteDeviceManager::typesUpdated, this, &NetworkDeviceManager::needUpdateTypes);
    connect(manager, &RemoteDeviceManager::introduced, this, [this, manager] { announceTo(manager); });

    // The name costs nothing and lets the peer introduce itself in turn;
    // the descriptions wait for that: a connection that says nothing, or
    // does not prove its name under the cell key, is sent none.
    manager->sendData(m_settings.name.toLatin1(), QStringLiteral("name"), false);
}

void NetworkDeviceManager::announceTo(RemoteDeviceManager* manager)
{
    const auto link = m_links.find(manager);
    if (link == m_links.end() || link->announced || !mayActAs(manager, manager->remoteName()))
        return;
    const QString clash = caseClashOf(manager);
    if (!clash.isEmpty()) {
        qCritical().noquote() << QStringLiteral("The link to the manager \"%1\" is ended: %2, and device names, "
                                                "qualified ones included, are looked up without regard to letter "
                                                "case, so the devices of the two would pass for one another")
                                     .arg(manager->remoteName(), clash);
        dropLink(manager);
        return;
    }
    link->announced = true;
    if (hasGrantedRights(manager)) {
        manager->limitQueries(0, 0);
        manager->limitDescriptions(RemoteDeviceManager::maxDescribedBytesWithRights);
        // A member of the cell: its links do not count among one
        // address's share of the places.
        if (link->identity)
            link->identity->setGranted();
    }
    welcome(manager, [this, manager] {
        manager->sendData(QByteArrayLiteral("ready"), QStringLiteral("status"), false);
        const auto welcomed = m_links.find(manager);
        if (welcomed == m_links.end())
            return;
        welcomed->welcomed = true;
        if (welcomed->readyWaiting)
            takeInReadyPeer(manager);
    });
}

void NetworkDeviceManager::readyOverdue(RemoteDeviceManager* manager)
{
    const auto link = m_links.find(manager);
    if (link == m_links.end() || manager->isInitialised() || !link->readyDeadline)
        return;
    qWarning().noquote() << QStringLiteral("The link to %1 is ended: it did not say it is ready within %2 ms")
                                .arg(linkText(manager))
                                .arg(link->readyDeadline->interval());
    dropLink(manager);
}

QString NetworkDeviceManager::linkText(RemoteDeviceManager* manager) const
{
    const Link link = m_links.value(manager);
    const QString address = link.connection
        ? link.connection->peerAddress().toString() + QLatin1Char(':') + QString::number(link.connection->port())
        : QString();
    const QString name = manager->remoteName();
    if (name.isEmpty())
        return address;
    return address.isEmpty() ? QStringLiteral("\"%1\"").arg(name) : QStringLiteral("\"%1\" (%2)").arg(name, address);
}

void NetworkDeviceManager::dropLink(RemoteDeviceManager* manager)
{
    const Link link = m_links.take(manager);
    if (!link.manager)
        return;
    // Its own signal may have brought us here.
    if (link.readyDeadline)
        link.readyDeadline->deleteLater();
    const auto forLink = [manager](const WelcomeRequest& request) { return request.link == manager; };
    if (m_making)
        m_making->requests.erase(std::remove_if(m_making->requests.begin(), m_making->requests.end(), forLink),
                                 m_making->requests.end());
    m_welcomesWaiting.erase(std::remove_if(m_welcomesWaiting.begin(), m_welcomesWaiting.end(), forLink),
                            m_welcomesWaiting.end());
    dropServedConnections(manager);
    manager->disconnect(this);
    // The signal that brought us here may still be on the manager's stack.
    manager->deleteLater();
    if (link.connection)
        m_server->killConnection(link.connection.data());
}

namespace {

bool differsOnlyInCase(const QString& name, const QString& other)
{
    return other != name && other.compare(name, Qt::CaseInsensitive) == 0;
}

} // namespace

QString NetworkDeviceManager::knownNameDifferingInCase(const QString& peer, const RemoteDeviceManager* except) const
{
    if (differsOnlyInCase(peer, m_settings.name))
        return m_settings.name;
    for (auto link = m_links.cbegin(); link != m_links.cend(); ++link) {
        if (link.key() != except && link->announced && differsOnlyInCase(peer, link.key()->remoteName()))
            return link.key()->remoteName();
    }
    for (const QString& lost : m_lostPeers) {
        if (differsOnlyInCase(peer, lost))
            return lost;
    }
    return QString();
}

QString NetworkDeviceManager::caseClashOf(RemoteDeviceManager* link)
{
    const QString name = link->remoteName();
    const QString known = knownNameDifferingInCase(name, link);
    if (!known.isEmpty()) {
        return m_lostPeers.contains(known)
            ? QStringLiteral("the manager \"%1\" was linked before and is expected back").arg(known)
            : QStringLiteral("the manager \"%1\" is linked or is this one").arg(known);
    }
    // The devices of a peer that was lost stay shown, under their peer's
    // name, and connections naming them wait for it.
    bool expected = m_pending.waitsFor(name);
    for (const QString& device : DeviceManager::getDevices()) {
        const QString manager = managerOf(device);
        if (differsOnlyInCase(name, manager))
            return QStringLiteral("the manager \"%1\" was linked before and its devices are still shown").arg(manager);
        expected = expected || manager == name;
    }
    // Of two spellings that connections wait for, the first to link is
    // linked, and those waiting for the other are told; a spelling that
    // nothing waits for yields to one that something does.
    if (!expected) {
        for (const QString& waited : m_pending.peers()) {
            if (differsOnlyInCase(name, waited))
                return QStringLiteral("connections wait for the manager \"%1\" (names are case-sensitive) and "
                                      "none for \"%2\"")
                    .arg(waited, name);
        }
    }
    return QString();
}

void NetworkDeviceManager::reportPeerInOtherCase(const QString& sender, const QString& receiver,
                                                 const QString& remote)
{
    const QString peer = managerOf(remote);
    QString known = knownNameDifferingInCase(peer);
    if (known.isEmpty()) {
        // A device of a peer lost long ago is still shown under its name.
        const auto proxy = getDeviceProxy(remote).objectCast<RemoteDeviceProxy>();
        if (proxy && differsOnlyInCase(peer, proxy->getRemoteDMName()))
            known = proxy->getRemoteDMName();
    }
    if (known.isEmpty())
        return;
    qCritical().noquote() << QStringLiteral("Error while connecting %1 to %2: no manager is named %3 (names are "
                                            "case-sensitive); the manager %4 differs only in letter case!")
                                 .arg(sender, receiver, peer, known);
}

bool NetworkDeviceManager::mayActAs(RemoteDeviceManager* link, const QString& name) const
{
    if (m_settings.cellKey.isEmpty())
        return true;
    const std::shared_ptr<LinkIdentity> identity = m_links.value(link).identity;
    return identity && identity->isAuthenticated() && identity->authenticatedName() == name;
}

bool NetworkDeviceManager::speaksForItsPeer(RemoteDeviceManager* link) const
{
    const QString name = link->remoteName();
    // Devices of a link bearing the own name would pass for local ones.
    if (name == m_settings.name)
        return false;
    // With a cell key, only a link that proved the name speaks for it, even
    // while no link of that name is ready; without one, any link may.
    return mayActAs(link, name);
}

bool NetworkDeviceManager::hasGrantedRights(RemoteDeviceManager* peer) const
{
    return m_settings.isGranted(peer->remoteName()) && mayActAs(peer, peer->remoteName());
}

#include "moc_networkdevicemanager.cpp"
