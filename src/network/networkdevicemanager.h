#pragma once

#include "manager/devicemanager.h"
#include "network/discovery/dialbounds.h"
#include "network/linkoutbox.h"
#include "network/networksettings.h"
#include "network/sharedqueryallowance.h"
#include "network/waitingconnections.h"
#include "quarn_export.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class DiscoveryMethod;
class LinkIdentity;
class NetworkConnection;
class RemoteDeviceManager;
class ThreadedTcpServer;
class QTimer;

/// The device manager of a host among other managers: it finds the peers of
/// its cell, links to them, shows their devices as device@peer, carries
/// connections across managers, announces changes of its own devices and
/// serves its peers' queries within the rights it grants them.
///
/// Everything runs in the thread that created the manager; each link runs
/// in a thread of its own and is reached through queued signals.
class QUARN_EXPORT NetworkDeviceManager : public DeviceManager
{
    Q_OBJECT
public:
    static constexpr int defaultDiscoveryIntervalMs = 10000;
    /// How long a device a peer was asked to create is shown before the
    /// peer reports it.
    static constexpr int defaultRemoteCreationTimeoutMs = 10000;
    static constexpr quint16 discoveryPort = 14549;
    /// The shortest time between two announcements of one device's
    /// changed description: connections made in a burst, or asked for by a
    /// peer in a flood, reach the peers as one description.
    static constexpr int descriptionIntervalMs = 100;
    /// The most connections to its own devices and objects a peer without
    /// granted rights may hold on this manager's devices. Each costs a
    /// record in a device's description, which every peer receives, and a
    /// bridge that sends every value of the signal over the link; a peer's
    /// saved connections from one host are far fewer.
    static constexpr int maxConnectionsOfAPeer = 1000;
    /// What the peers without granted rights may hold together. Each
    /// connection costs a message on its link for every value of the
    /// signal, so what several peers hold is bounded as one peer's is. It is
    /// shared among those holding connections here and the one asking: each
    /// may hold an even part, and what a peer holding less leaves goes to
    /// the others. The sum never passes it: a peer within its part that
    /// asks while the others hold it all takes one back from the peer
    /// most above its own part, so that a peer that links later still gets
    /// its part.
    static constexpr int maxConnectionsOfPeersWithoutRights = 2 * maxConnectionsOfAPeer;
    /// Queries a peer without granted rights may send, per second on
    /// average, and at once after a pause; the others are dropped unread.
    /// Such a peer may only make and break connections to itself: each
    /// builds or drops a bridge, changes a device's record and has its
    /// description sent to every peer. A peer that makes all its
    /// connections and breaks them again fits within the burst; one that
    /// does so in a loop, or floods this manager with queries it may not
    /// send, is held to the rate, and what it sends beyond costs next to
    /// nothing.
    static constexpr int queriesPerSecondWithoutRights = 100;
    static constexpr int queryBurstWithoutRights = 2 * maxConnectionsOfAPeer;
    /// What all peers without granted rights may send together: ten peers
    /// at their rate, and at once enough to make and break every
    /// connection they may hold together. Each peer alone is held to its
    /// own bound as well; a peer that links again starts no new allowance
    /// here, and many peers cannot add up to a flood. Each peer asking holds
    /// a part of it, which the others cannot take (see
    /// SharedQueryAllowance): many peers within their own rate are slowed
    /// alike, none is stopped.
    static constexpr int queriesPerSecondOfPeersWithoutRights = 10 * queriesPerSecondWithoutRights;
    static constexpr int queryBurstOfPeersWithoutRights = 2 * maxConnectionsOfPeersWithoutRights;
    /// Peers lost and not back that are remembered: while one is, this
    /// manager announces itself on every tick of its discovery timer, so
    /// that two managers that both still have other peers find each other
    /// again. Names a link could make up are bounded. Peers dialled after
    /// discovery whose links ended before they were ready are remembered
    /// apart, as many at most, and looked for the same way.
    static constexpr int maxLostPeersRemembered = 64;
    /// The most of its thread's time the manager spends describing its
    /// devices to peers that link before the event loop runs again: a large
    /// manager's welcome takes seconds to make, and values, timers and
    /// other links go on meanwhile.
    static constexpr int welcomeSliceMs = 5;
    /// How many base time-outs a link has, from its start, to say it is
    /// ready: a manager describes its devices first, which takes a large
    /// one seconds, and nothing the peer sends puts the time off.
    static constexpr int readyTimeouts = 6;
    static const char* const discoveryGroup;

    /// The host passes the manager's name, or an empty text to take it from
    /// "network.ini" or the environment.
    explicit NetworkDeviceManager(const QString& name);
    ~NetworkDeviceManager() override;

    /// The period of rediscovery for managers constructed afterwards;
    /// shortened by tests.
    static void setDiscoveryInterval(int milliseconds);
    static int discoveryInterval();
    /// The wait for a peer's device creation, for managers constructed
    /// afterwards; shortened by tests.
    static void setRemoteCreationTimeout(int milliseconds);

    /// False when "network.ini" or the own name stopped the start: the
    /// manager then neither links nor looks for peers.
    bool isStarted() const { return m_settings.error.isEmpty(); }
    /// Why the manager did not start; empty when it did.
    QString startError() const { return m_settings.error; }
    QString getName() const { return m_settings.name; }
    QString cellName() const { return m_settings.cellName; }
    quint16 port() const { return m_port; }
    bool isMulticastDiscovery() const { return m_settings.useMulticast; }
    bool isMulticastAndBroadcastDiscovery() const { return m_settings.useBoth; }
    QString discoveryMethod() const { return m_settings.discoveryMethod; }
    QString serverIp() const { return m_settings.serverAddress; }
    /// Adds a further way of finding peers and takes it over; a second UDP
    /// discovery is refused and left with the caller.
    void addDiscoveryMethod(DiscoveryMethod* method);

    bool isLocal(const QString& name) const;
    QString appendLocalName(const QString& name) const;
    static QString removeDmName(const QString& name);

    /// The names of the ready peers, in table order.
    QStringList peers() const;
    /// The waiting connections of a peer, each sender/receiver/signal/slot.
    QStringList pendingConnections(const QString& peer) const { return m_pending.texts(peer); }

    /// How many entries the tables that hold names of devices, connections
    /// or peers hold now; for tests, which show what renames, removals and
    /// lost peers leave behind.
    struct TableSizes
    {
        /// Connections peers' queries made, on every link.
        int servedConnections = 0;
        /// Connections registered on the links, with a bridge or waiting for one.
        int bridges = 0;
        /// Entries of the waiting connections, those no longer waiting among them.
        int waitingConnections = 0;
        /// Links holding a part of what peers without granted rights may send.
        int queryAllowanceMembers = 0;
        /// Descriptions of local devices noted to be sent to the peers.
        int notedDescriptions = 0;
        /// Names foreseen for devices peers were asked to create, and those
        /// peers answered for.
        int foreseenNames = 0;
    };
    TableSizes tableSizes() const;

    bool renameDevice(const QString& oldName, const QString& newName) override;
    void removeDevice(QString name) override;
    void initialiseDevice(QString name) override;
    void deinitialiseDevice(QString name) override;
    QString createDevice(QString type, bool initialise) override;
    using DeviceManager::createDevice;
    void connectDevices(QString sender, QString receiver, QString signal, QString slot) override;
    void disconnectDevices(QString sender, QString receiver) override;
    void disconnectDevices(QString sender, QString receiver, QString signal, QString slot) override;
    bool autoConnect(QString sender, QString receiver, QString signal, QString slot) override;
    void connectObject(QString device, QObject* object, QString signal, QString method, bool toDevice) override;
    void disconnectObject(QString device, QObject* object, QString signal, QString method, bool toDevice) override;
    QStringList getDeviceTypes(bool withCategories) override;
    DeviceInfo getDeviceInfo(QString name) override;
    BaseDevice* getDevice(QString name) override;
    QStringList getDevices() override;
    using DeviceManager::getDevices;
    DeviceTypeInfo getDeviceTypeInfo(const QString& type) override;
    BaseDevice::DeviceState getDeviceState(QString name) override;
    void setDeviceParameter(QString name, QString parameter, QString value) override;
    bool isDeviceInitialised(QString name) override;
    bool deviceExists(QString name) const override;
    QStringList grabMethods(QString name, QString& pattern, QMetaMethod::MethodType kind, bool withBase) override;

    void connectLocalDevice(QString sender, QString receiver, QString signal, QString slot);
    void disconnectLocalDevice(QString sender, QString receiver, QString signal, QString slot);
    void connectLocalDeviceToObject(QString sender, QString receiver, QString signal, QString slot);
    void disconnectLocalDeviceFromObject(QString sender, QString receiver, QString signal, QString slot);

    /// Sends the response key ":" data to every ready peer.
    void notifyRemotes(const QByteArray& data, const QString& key, bool useUdp);
    /// Sends the response key ":" and the description to every ready peer,
    /// encoded by the links in their threads, in order with the others.
    void notifyRemotes(const QString& key, const std::shared_ptr<const DeviceSnapshot>& description);
    /// Sends the response key ":" first "/" second over TCP to every ready
    /// peer, made by the links in their threads.
    void notifyRemotes(const QString& key, const QString& first, const QString& second);

public slots:
    void remoteDmFound(QString name, QHostAddress address, ushort port);
    void connectionEstablished(NetworkConnection* connection);
    void remoteInitialised(QString name);
    void remoteDisconnected(QString name);
    void processQuery(QByteArray query);
    void onDiscoveryTimer();

protected:
    void onDeviceRegistered(QString name) override;
    void onDeviceChanged(QString name) override;
    void onDeviceRemoved(QString name) override;
    void onDeviceRenamed(QString oldName, QString newName) override;
    void onDeviceInitialised(QString name, bool success) override;
    void onDeviceStateChanged(QString name, BaseDevice::DeviceState state) override;
    void onDeviceDescriptionChanged(QString name, QString description) override;
    void onGraphReleased() override;

private:
    Q_DISABLE_COPY(NetworkDeviceManager)

    /// Calls `send` with every ready peer in turn.
    template <typename Send>
    void toEveryPeer(const Send& send) const;

    /// What one link brought: its remote device manager, owned from the
    /// link's start, and the link itself, to end it alone.
    struct Link
    {
        RemoteDeviceManager* manager = nullptr;
        QPointer<NetworkConnection> connection;
        std::shared_ptr<LinkIdentity> identity;
        /// Whether the peer is being sent, or was sent, this manager's
        /// devices and "ready", and whether "ready" went.
        bool announced = false;
        bool welcomed = false;
        /// Set when the peer said it is ready before this manager's
        /// welcome to it went: it is taken in once that has gone.
        bool readyWaiting = false;
        /// Ends the link whose peer does not say it is ready in time.
        QTimer* readyDeadline = nullptr;
    };

    /// Sends the devices' descriptions and "ready" to a link whose peer
    /// said its version and name and, under a cell key, proved that name.
    void announceTo(RemoteDeviceManager* manager);
    /// The peer of a link said it is ready, and was sent this manager's
    /// welcome: it becomes a ready peer.
    void takeInReadyPeer(RemoteDeviceManager* peer);
    /// What a ready peer is sent after its welcome: the types, and the
    /// connections that waited for it.
    void greetReadyPeer(RemoteDeviceManager* peer);
    /// The link's peer has not said it is ready within its time: it is
    /// ended.
    void readyOverdue(RemoteDeviceManager* manager);
    /// The link's peer, by name and address, for a log line.
    QString linkText(RemoteDeviceManager* manager) const;
    /// The name of the own manager, of an announced link other than
    /// `except`, or of a lost peer expected back, that differs from `peer`
    /// in letter case only; empty when none does.
    QString knownNameDifferingInCase(const QString& peer, const RemoteDeviceManager* except = nullptr) const;
    /// Why the link's peer may not be linked under its name, which differs
    /// only in letter case from a manager known here or from one that
    /// connections wait for; empty when it may.
    QString caseClashOf(RemoteDeviceManager* link);
    /// Logs, as a plain manager does of a device, that a connection names
    /// its remote end's manager in another letter case than a manager
    /// known here; nothing when it does not.
    void reportPeerInOtherCase(const QString& sender, const QString& receiver, const QString& remote);

    /// Of a connection between a local and a remote device: qualifies the
    /// local end's name with the own name in place; true when it receives.
    bool qualifyLocalEnd(QString& sender, QString& receiver) const;
    /// The manager part of a qualified name; empty for a plain name.
    static QString managerOf(const QString& name);
    /// The ready peer of that name; null when it is not ready.
    RemoteDeviceManager* readyPeer(const QString& peer) const;
    /// True while a link names that peer; under a cell key, once it proved
    /// the name.
    bool hasLinkNamed(const QString& name) const;
    /// The ready peer holding a remote device; null for a local name.
    RemoteDeviceManager* peerOf(const QString& name) const;
    /// The names of the local devices that peers are told about.
    QStringList localDevices();
    /// A device state as the peers read it.
    static QString stateText(int state);
    /// What follows a welcome on its link, once the welcome is handed to it.
    using AfterWelcome = std::function<void()>;
    /// Sends a link every local device's description and state, then runs
    /// `then`. The welcome is made a slice at a time and shared by the links
    /// welcomed meanwhile: the devices changed since the last welcome are
    /// described afresh, the others as they were then. A link's welcomes
    /// go in the order they were asked for.
    void welcome(RemoteDeviceManager* link, AfterWelcome then);
    /// Makes the next slice of the welcome and hands it to its links.
    void makeWelcome();
    void startWelcome();
    /// Whether a welcome for the link is being made or waits to be.
    bool awaitsWelcome(const RemoteDeviceManager* link) const;
    /// Restarts the time for which the welcome made last is kept.
    void keepWelcome();
    /// A local device's description or state changed: the next welcome
    /// describes it afresh. A name the last welcome did not describe (a
    /// member of an instance, say) makes it describe every device.
    void forgetDescription(const QString& plainName);
    /// Devices came, went or were renamed: the next welcome describes
    /// every device afresh.
    void forgetDescriptions();
    /// Whether the manager's devices are initialising: then it tells its
    /// peers nothing of them one by one, but sends each peer every device
    /// once they are done.
    bool isLoading() const;
    /// The initialisation ended: each ready peer gets every local device,
    /// then the devices' answers of the meantime.
    void welcomeAfterLoading();
    /// A local device answered while the devices initialise, with its
    /// description read in its thread as it answered: the welcome at the
    /// end sends that one instead of reading it again from that thread.
    void keepAnswer(const QString& plainName, const std::shared_ptr<const DeviceSnapshot>& description);
    /// A local device's state changed: true when this is the notice of the
    /// state of the answer kept, which leaves the description as it is.
    bool isStateOfAnswer(const QString& plainName, int state);
    /// Announces a local device's current description under its plain
    /// name, then lets the base tell the host under the name given.
    void announceChange(const QString& plainName, const QString& hostName);
    /// Notes that a local device's description changed; the peers receive
    /// it once, at the latest after the interval, whatever changed meanwhile.
    /// Nothing is noted while no peer is ready: a peer that becomes ready
    /// receives every description.
    void describeLater(const QString& plainName);
    /// Sends every noted description, each as it is now.
    void sendChangedDescriptions();
    /// Sends the noted description of one device before another
    /// notification about it, so that a peer never applies an older
    /// description after a newer notification.
    void sendChangedDescription(const QString& plainName);
    /// A peer renamed one of its devices: the local records naming it follow.
    void followPeerRename(RemoteDeviceManager* peer, const QString& oldName, const QString& newName);
    /// A local device's description as the peers see it: this manager's
    /// own devices under their plain names.
    DeviceInfo asSentToPeers(DeviceInfo info) const;
    std::shared_ptr<const DeviceSnapshot> asSentToPeers(std::shared_ptr<const DeviceSnapshot> description) const;
    /// Whether a device's name or a name in its connection records carries
    /// this manager's name.
    bool namesItsManager(const QString& name, const QList<Connection>& incoming,
                         const QList<Connection>& outgoing) const;
    /// The local device's description as the peers see it.
    std::shared_ptr<const DeviceSnapshot> describing(const QString& name);
    /// Serves a query of the peer of a link, or of nobody's when null.
    void serveQuery(RemoteDeviceManager* peer, const QByteArray& query);
    /// Connects a local device and a remote one, for the query of
    /// `askedBy` when given.
    void connectAcross(RemoteDeviceManager* askedBy, QString sender, QString receiver, QString signal,
                       QString slot);
    /// Connects a local device to an object of a peer, for the query of
    /// `askedBy` when given.
    void connectToObject(RemoteDeviceManager* askedBy, QString sender, QString receiver, QString signal,
                         QString slot);
    /// How many connections `asking`, a peer without granted rights, may
    /// hold of what such peers may hold together, as the others hold theirs.
    int connectionShareOf(RemoteDeviceManager* asking) const;
    /// Whether a peer without granted rights asks for a connection beyond
    /// its share; the query is then refused. Within its share while the
    /// peers without rights hold all they may together, it is served when
    /// another peer holds more than that share, which gives one back.
    bool refusesFurtherConnection(RemoteDeviceManager* askedBy, const QString& text);
    /// The connections the peers without granted rights hold here.
    int connectionsWithoutRights() const;
    /// The peer without granted rights, other than `except`, that holds
    /// most, if that is more than `share`; null otherwise.
    RemoteDeviceManager* holdingMoreThan(int share, RemoteDeviceManager* except) const;
    /// Takes one connection back from the peer that holds most above the
    /// share of `askedBy`.
    void takeBackConnection(RemoteDeviceManager* askedBy);

    /// Remembers a connection a peer's query made, by the identifier its
    /// link keeps it under, to drop it with that link.
    void noteServedConnection(RemoteDeviceManager* askedBy, const QByteArray& id, bool toObject);
    void forgetServedConnection(const QString& sender, const QString& receiver, const QString& signal,
                                const QString& slot);
    /// Drops what the peer of a link that ends made on this host: the
    /// outgoing records of local devices and the bridges to its objects.
    void dropServedConnections(RemoteDeviceManager* manager);
    /// Ends one link, deletes its remote device manager and forgets it.
    void dropLink(RemoteDeviceManager* manager);
    /// Forgets a ready peer; a `successor` link of the same name keeps the
    /// devices it holds present.
    void deinitialiseRemote(const QString& name, const RemoteDeviceManager* successor = nullptr);
    void breakRemoteConnections(const QString& name);
    /// A linked peer's device went away: the connections into local devices
    /// that it fed lose their bridges and wait for it, as for a lost peer.
    void parkConnectionsFrom(RemoteDeviceManager* peer, const QString& device);
    /// A linked peer's device appeared: the connections waiting for it are
    /// made.
    void connectWaitingFor(const QString& peer, const QString& device);
    /// A local device was renamed: the connections waiting for a peer name
    /// it as its records do, so that they are made into it.
    void renameWaitingLocalEnds(const QString& oldName, const QString& newName);
    void pointProxiesAt(RemoteDeviceManager* peer);
    /// Shows a device of the peer through a proxy that reaches it by that peer's link.
    void pointProxyAt(const QString& device, RemoteDeviceManager* peer);
    void addRemoteProxy(const QString& name, RemoteDeviceManager* peer);
    /// Drops the proxy shown for a device a peer was asked to create and
    /// did not report; nothing when the peer holds the device.
    void dropUncreatedDevice(const QString& peer, const QString& name, const QString& why);
    /// The type part of a name given to a device a peer was asked to
    /// create: the plain name without its number.
    static QString typeOfPredictedName(const QString& name);
    /// Tells a peer whose query to create a device of that type path made
    /// none, so that the name it foresaw goes at once; logs why, unless the
    /// query was refused and that is logged already.
    void answerUncreatedDevice(RemoteDeviceManager* peer, const QString& path, bool refusalLogged);
    /// True when no cell key is set or the link proved that name under it.
    bool mayActAs(RemoteDeviceManager* link, const QString& name) const;
    /// Whether what a link tells of its peer's devices is believed: with a
    /// cell key, only when it proved that name; never for a link bearing the
    /// own name.
    bool speaksForItsPeer(RemoteDeviceManager* link) const;
    /// Whether the peer may change this manager's devices: it is granted
    /// and, with a cell key, proved its name.
    bool hasGrantedRights(RemoteDeviceManager* peer) const;
    /// Whether the query is one the peer may send without granted rights.
    bool isServedForEveryPeer(const QString& peer, int operation, const QStringList& fields) const;

    NetworkSettings m_settings;
    ThreadedTcpServer* m_server = nullptr;
    quint16 m_port = 0;
    QTimer* m_discoveryTimer = nullptr;
    QList<DiscoveryMethod*> m_discoveryMethods;
    QMap<QString, QPointer<RemoteDeviceManager>> m_peers;
    WaitingConnections m_pending;
    QHash<RemoteDeviceManager*, Link> m_links;
    /// Counts the connections across managers handed to a peer: the base's
    /// check of a made connection reads the sender's records, which a
    /// remote sender only shows once its peer reports them.
    int m_connectionsAcross = 0;
    /// The local devices being removed: the connections from them into
    /// peers' devices belong to those peers' configurations, which keep
    /// them waiting for a device of that name.
    QSet<QString> m_removing;
    /// Names given to devices a peer was asked to create, until it reports them.
    QMap<QString, QStringList> m_predictedNames;
    /// Names a peer answered it created no device under, while further
    /// names foreseen for it wait.
    QMap<QString, QStringList> m_uncreatedNames;
    int m_remoteCreationTimeout = defaultRemoteCreationTimeoutMs;
    /// The context of the checks that a device a peer was asked to create
    /// was reported; deleting it cancels them.
    QObject* m_creationChecks = nullptr;
    /// The local devices whose description changed since it was last sent,
    /// in the order of their first change, keyed by their name in lower case.
    QHash<QString, QString> m_changedDescriptions;
    QStringList m_changedOrder;
    QTimer* m_descriptionTimer = nullptr;
    /// The devices' answers while they initialise, in their order: the
    /// peers hear of them afterwards.
    QList<QPair<QString, bool>> m_answersWhileLoading;
    QElapsedTimer m_sinceDescriptions;
    /// What the welcomes sent of each local device, keyed by its name in
    /// lower case, and the runs of the last whole welcome; the runs are
    /// dropped as soon as any device changes, and an entry when its device
    /// does.
    struct Described
    {
        QString name;
        std::shared_ptr<const DeviceSnapshot> description;
        QString state;
        /// Brought by the device's answer while the devices initialise, and
        /// the notice of the state it answered in is still to come.
        bool stateToCome = false;
    };
    QHash<QString, Described> m_described;
    /// What the devices' answers brought while they initialise, kept apart
    /// until the welcome at the end: a change of a device not described yet
    /// makes the next welcome describe every device afresh, which each
    /// answer's own notices would do.
    QHash<QString, Described> m_answers;
    using WelcomeRuns = std::vector<std::shared_ptr<const LinkOutbox::SharedRun>>;
    std::shared_ptr<const WelcomeRuns> m_welcome;
    /// A welcome asked for: the link it goes to and what follows it there.
    struct WelcomeRequest
    {
        RemoteDeviceManager* link = nullptr;
        AfterWelcome then;
    };
    /// The welcome being made: the devices there were when it began, how
    /// far it got, the runs made so far, the devices described in them,
    /// and the links it goes to. It is whole for a later link only while
    /// none of the devices it described has changed since.
    struct WelcomeInMaking
    {
        QStringList devices;
        int next = 0;
        WelcomeRuns runs;
        QSet<QString> described;
        bool whole = true;
        QList<WelcomeRequest> requests;
    };
    std::unique_ptr<WelcomeInMaking> m_making;
    /// Welcomes that wait for the one being made.
    QList<WelcomeRequest> m_welcomesWaiting;
    QTimer* m_welcomeStep = nullptr;
    /// How long the descriptions are kept after the last welcome.
    static constexpr int welcomeKeptMs = 10000;
    QTimer* m_welcomeKept = nullptr;
    /// Shared by every link until its peer is known to hold rights.
    const std::shared_ptr<SharedQueryAllowance> m_queriesWithoutRights = std::make_shared<SharedQueryAllowance>(
        queriesPerSecondOfPeersWithoutRights, queryBurstOfPeersWithoutRights);
    /// Per link, the connections its peer's queries made from local devices
    /// to devices or objects of that peer, by the identifier the link keeps
    /// each under, which renames leave as it is; true for one to an object.
    QHash<RemoteDeviceManager*, QHash<QByteArray, bool>> m_servedConnections;
    /// The links already warned that their peer holds all it may.
    QSet<RemoteDeviceManager*> m_refusingPeers;
    /// The links already warned that connections were taken back from them.
    QSet<RemoteDeviceManager*> m_shrunkPeers;
    /// Peers lost and not ready again, oldest first.
    QStringList m_lostPeers;
    /// Peers dialled after discovery and not ready yet, oldest first, each
    /// with the time by which its link is past its handshake.
    QList<QPair<QString, QDeadlineTimer>> m_dialledPeers;
    /// How often peers that discovery reports may be dialled.
    DialBounds m_dialBounds{discoveryInterval()};
};
