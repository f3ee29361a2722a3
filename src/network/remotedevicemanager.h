#pragma once

#include "manager/deviceproxy.h"
#include "model/basedevice.h"
#include "model/caseinsensetivedictionary.h"
#include "model/deviceinfo.h"
#include "model/devicesnapshot.h"
#include "network/linkadmission.h"
#include "network/linkoutbox.h"
#include "network/linkturns.h"
#include "network/queryallowance.h"
#include "network/refusallog.h"
#include "network/remotemessages.h"
#include "network/sharedqueryallowance.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class LinkInbox;
class NetworkConnection;
class RemoteDeviceConnection;

/// The local image of one peer manager, over one link: the peer's name, the
/// descriptions and states of its devices, its device types, its protocol
/// version and whether it finished announcing itself. It turns local
/// requests into queries, applies the peer's responses to its cache and
/// relays them as signals, passes the peer's queries on, and keeps the
/// bridges of the connections that cross the link, carrying their data.
///
/// It lives in the network device manager's thread; the link lives in a
/// thread of its own. What is sent to the link (the signals sendQuery(),
/// sendResponse(), initUdp(), startTransmission() and abortLink()) waits in
/// the link's outbox in the order it was emitted and is handed over once the
/// thread returns to its event loop, or every `handOverBatch` requests: a
/// burst wakes the link's thread once, not once per message. What comes from
/// the link waits here and is applied in the thread's turns (LinkTurns), so
/// that no link's backlog holds up another's messages or the thread's other
/// work; it is counted as applied in the link's inbox, so that the link
/// reads its peer no faster than this thread applies it.
class QUARN_EXPORT RemoteDeviceManager : public QObject, private LinkTurns::Taker
{
    Q_OBJECT
public:
    /// Starts the link's transmission. The link is not owned, but it is
    /// deleted in its own thread once this manager is gone.
    RemoteDeviceManager(NetworkConnection* connection, QString name);
    /// Deletes the bridges still registered.
    ~RemoteDeviceManager() override;

    // Queries to the peer; names and texts are sent as given. Each is
    // refused, with a critical message and false, when a field cannot be
    // carried as it is (see RemoteQuery::refusalOf()).
    bool connectRemoteDevices(QString sender, QString receiver, QString signal, QString slot);
    bool disconnectRemoteDevices(QString sender, QString receiver, QString signal, QString slot);
    bool renameRemoteDevice(QString oldName, QString newName);
    bool removeRemoteDevice(QString name);
    /// Asks the peer to create a device of the type path (category "/" type,
    /// or the type alone).
    bool createDevice(QString path);
    bool setDeviceParameter(QString device, QString param, QString value);
    bool initialiseDevice(QString name);
    bool deinitialiseDevice(QString name);

    /// Sends the response key ":" data; over UDP only when asked and when
    /// this link may use UDP.
    void sendData(QByteArray data, QString key, bool useUdp);
    /// Sends the response key ":" and the encoded description over TCP,
    /// encoded by the link in its thread. It comes after what was sent
    /// before it, though sendResponse() does not show it.
    void sendDescription(QString key, std::shared_ptr<const DeviceSnapshot> description);
    /// Sends the response key ":" first "/" second over TCP, made by the
    /// link in its thread; sendResponse() does not show it either.
    void sendNotice(QString key, QString first, QString second);
    /// Sends the messages of a run made once for several links, in their
    /// order, in order with the rest; sendResponse() does not show them.
    void sendRun(std::shared_ptr<const LinkOutbox::SharedRun> run);

    /// Registers a bridge under the identifier of the four texts and takes
    /// it over. A connection the peer did not announce yet is announced with
    /// "createconnection"; a bridge registered before under the same
    /// identifier is replaced and deleted. False, with a warning and the
    /// bridge deleted, when the four texts are the former names of another
    /// connection, which keeps that identifier after a rename.
    bool createRemoteConnection(QString sender, QString receiver, QString signal, QString slot,
                                RemoteDeviceConnection* bridge);
    /// The same for a connection to an object of the peer, announced with
    /// "createobjectconnection".
    bool createRemoteObjectConnection(QString sender, QString receiver, QString signal, QString slot,
                                      RemoteDeviceConnection* bridge);
    /// Deletes the bridge of the connection and asks the peer to break its
    /// half with "removeconnection"; nothing without a bridge.
    void removeRemoteConnection(QString sender, QString receiver, QString signal, QString slot);
    /// The same with "removeobjectconnection".
    void removeRemoteObjectConnection(QString sender, QString receiver, QString signal, QString slot);
    /// Deletes the bridge of the connection and forgets it without a word to
    /// the peer: the device at one of its ends went away, and its manager
    /// has dropped that half already.
    void forgetRemoteConnection(const QString& sender, const QString& receiver, const QString& signal,
                                const QString& slot);
    /// Hands the bridge block of a "connectiondata" payload to its bridge.
    void receiveConnectionData(const QByteArray& payload);
    /// A device at one end of connections on this link was renamed (its
    /// qualified names): the connections are found under the new name from
    /// now on, while their values go on under the identifier they were made
    /// with, which both sides keep.
    void followRename(const QString& oldName, const QString& newName);
    /// Holds the peer to `perSecond` queries on average and `burst` at once,
    /// and, when given, to its part of `together`, which it shares with
    /// other peers; queries beyond either are dropped before they are read,
    /// with one warning. A rate of 0 lifts both limits.
    void limitQueries(int perSecond, int burst, const std::shared_ptr<SharedQueryAllowance>& together = {});
    /// While held, what the peer sends waits unapplied (and, once the
    /// link's bounds are reached, unread): its owner has not taken the peer
    /// in yet, and a query served meanwhile would find no peer to answer.
    void holdMessages(bool held);
    /// The four names of every connection registered here with the device
    /// (a qualified name, in any letter case) at one of its ends.
    QList<QStringList> connectionsNaming(const QString& device) const;
    /// Serves a query of the peer; what it makes on this link is its answer.
    using QueryServer = std::function<void(const QByteArray& query)>;
    /// The peer's queries are served by `server` from now on, in place of
    /// newQuery(): a "createconnection" that leaves no bridge under its
    /// names, refused or made elsewhere, then leaves no trace here.
    void serveQueriesBy(QueryServer server) { m_server = std::move(server); }
    /// The identifier a registered connection, named by its present names,
    /// is kept under, which renames of its ends leave as it is; empty when
    /// no such connection is registered.
    QByteArray registeredId(const QString& sender, const QString& receiver, const QString& signal,
                            const QString& slot) const;
    /// The present names of a registered connection: sender, receiver,
    /// signal, slot; empty for an unknown identifier.
    QStringList namesOf(const QByteArray& id) const { return m_connectionNames.value(id); }
    /// Refuses a query of the peer, logged as `kind` (which names the
    /// operation and the reason) followed by `detail`: the first
    /// refusal of each kind in an interval is logged, the others counted. A
    /// peer refused more than `maxRefusedQueries` times in a row goes on
    /// asking after its refusals, and its link is ended.
    void refuseQuery(const QString& kind, const QString& detail);
    /// More than any manager asks on its own: a peer that links sends its
    /// waiting connections once, however many are refused. A served query
    /// starts the count afresh; a pause does not.
    static constexpr int maxRefusedQueries = 1000;

    /// What the descriptions of a peer's devices kept here may cost: each
    /// its bytes as they came, its name (three times when not in lower
    /// case: lookups keep it in lower case too) and `describedEntryCost` for
    /// its bookkeeping, about what it holds in memory. They are kept as
    /// they came and decoded when asked for: decoded, a description holds
    /// two to three times its bytes. A peer that describes more is ended. A
    /// peer without granted rights is held to less; all links together are
    /// held to the process-wide LinkBudget, in which the descriptions count.
    /// A host of 100,000 devices describes about 70 MiB when each feeds the
    /// next and 87 MiB when one feeds all the others (its first and last
    /// descriptions list every connection), so even a peer without rights
    /// may describe that much; either bound leaves part of the process-wide
    /// one to the other links.
    static constexpr qint64 maxDescribedBytesWithoutRights = 96 * 1024 * 1024;
    static constexpr qint64 maxDescribedBytesWithRights = 112 * 1024 * 1024;
    static constexpr qint64 describedEntryCost = 256;
    /// What each copy of a name costs beside its characters.
    static constexpr qint64 describedNameCost = 48;
    /// What a description of `payloadBytes` kept under `name` costs here.
    static qint64 describedCost(const QString& name, qint64 payloadBytes);
    /// Sets the bound on the peer's descriptions;
    /// `maxDescribedBytesWithoutRights` until it is set.
    void limitDescriptions(qint64 bytes) { m_maxDescribedBytes = bytes; }
    /// The bytes the peer's descriptions kept here cost now.
    qint64 describedBytes() const { return m_describedBytes; }

    /// Identifiers of the connections registered on this link, with a
    /// bridge or announced by the peer and waiting for one.
    QList<QByteArray> connectionIds() const { return m_remoteConnections.keys(); }
    /// The bridge of a connection; null when none is registered.
    RemoteDeviceConnection* bridge(const QByteArray& id) const { return m_remoteConnections.value(id); }

    /// The name followed by "@" and the peer's name, unless it ends so.
    QString appendRemoteName(QString name) const;
    /// The qualified names of the peer's devices.
    QStringList getDevices() const;
    /// The peer's device types as the peer's name, "/", and the type path
    /// (or the type alone), sorted without regard to letter case.
    QStringList getDeviceTypes(bool withCategory);
    bool hasDevice(const QString& name) const;
    /// The state the peer last reported; `DeviceProxy::noDeviceState` for
    /// a name without one.
    BaseDevice::DeviceState getDeviceState(QString name) const;
    /// Reads never create entries: a name the peer did not report is not
    /// initialised and has an empty description.
    bool isDeviceInitialised(QString name) const;
    DeviceInfo remoteDeviceInfo(QString name) const;

    /// Why a manager name cannot stand in qualified names ("@", "/"), come
    /// back unchanged from a connection text ("<", ".", "(", ")", white space
    /// that simplifying changes) or be carried by the link as it is
    /// (Latin-1); empty when it can.
    static QString refusalOfManagerName(const QString& name);

    /// True once the peer sent "status" with "ready".
    bool isInitialised() const { return m_ready; }
    /// True once the peer said a valid protocol version and its name.
    bool isIntroduced() const { return m_introduced; }
    /// Whether messages the link handed over wait to be applied.
    bool hasUnapplied() const;
    QString remoteName() const { return m_name; }
    int getVersionOfProtocol() const { return m_versionOfProtocol; }
    /// Whether the link may carry responses over UDP, and take the peer's
    /// side channel.
    void setUseUdp(bool useUdp);

signals:
    /// A query of the peer, passed on unchanged.
    void newQuery(QByteArray query);
    void sendQuery(QByteArray query);
    void sendResponse(QByteArray response, bool useUdp);
    void initUdp();
    void startTransmission();
    void initialised(QString name);
    /// The peer said a valid protocol version and its name, in either
    /// order; emitted once.
    void introduced();
    void disconnected(QString name);
    void deviceCreated(QString name);
    void deviceChanged(QString name);
    void deviceRemoved(QString name);
    void deviceRenamed(QString oldName, QString newName);
    void deviceInitialised(QString name, bool success);
    void deviceStateChanged(QString name, BaseDevice::DeviceState state);
    void deviceDescriptionChanged(QString name, QString description);
    void typesUpdated();
    /// Asks the link to end itself, with the reason.
    void abortLink(QString reason);
    /// Requests wait in the link's outbox; for the link.
    void outboxFilled();
    /// The link stopped reading and may read on; for the link.
    void inboxDrained();

public slots:
    /// Applies a response or a query at once.
    void processResponse(QByteArray response);
    void processQuery(QByteArray query);
    /// Sends one block of the bridge that emitted it.
    void sendConnectionData(QByteArray data);
    void onConnectionLost();

private slots:
    /// What the link hands over waits for this manager's turn.
    void takeResponse(QByteArray response);
    void takeQuery(QByteArray query);
    /// The link ended: lost once what it handed over is applied.
    void linkLost();

private:
    Q_DISABLE_COPY(RemoteDeviceManager)

    void take(bool isQuery, QByteArray message);
    bool applyOne() override;

    struct ResponseHandler;
    static const ResponseHandler responseHandlers[];

    void applyResponse(const QByteArray& response);
    void applyQuery(const QByteArray& query);
    /// Counts a message of the link as applied, and wakes the link when it
    /// waits for that.
    void noteApplied(const QByteArray& message);

    void onName(const QByteArray& payload);
    void onTypesInfo(const QByteArray& payload);
    void onDeviceInfo(const QByteArray& payload);
    void onDeviceCreated(const QByteArray& payload);
    void onDeviceChanged(const QByteArray& payload);
    void onDeviceRemoved(const QByteArray& payload);
    void onDeviceRenamed(const QByteArray& payload);
    void onDeviceInitialised(const QByteArray& payload);
    void onDeviceDescription(const QByteArray& payload);
    void onStatus(const QByteArray& payload);
    void onDeviceStateChanged(const QByteArray& payload);
    void onVersion(const QByteArray& payload);
    void onConnectionData(const QByteArray& payload);

    /// A description of one of the peer's devices as it came, with what
    /// the peer said of the device since.
    struct Described
    {
        QByteArray payload;
        /// Qualified; the device's present name after a rename.
        QString name;
        /// A text of the description sent after the payload, when
        /// `hasDescriptionText`.
        QString descriptionText;
        qint64 cost = 0;
        BaseDevice::DeviceState state = DeviceProxy::noDeviceState;
        bool initialised = false;
        bool hasDescriptionText = false;
    };
    /// The description the peer's names in it qualified with its own.
    DeviceInfo decoded(const Described& kept) const;
    /// Hands the descriptions to a worker to free, when they are many.
    static void dropInBackground(CaseInsensetiveDictionary<Described>& kept);

    /// Decodes and stores a description; false, after a warning, when it does
    /// not decode. The qualified name is left in `name`.
    bool storeDescription(const char* key, const QByteArray& payload, QString& name);
    /// The `count` fields of a text payload; empty, after a debug line, when
    /// the payload has fewer.
    QStringList payloadFields(const char* key, const QByteArray& payload, int count, bool restInLast = false) const;
    /// The qualified name of a device the peer names in a notification; empty,
    /// after a warning, when the name is no device of the peer's own.
    QString peerDevice(const char* key, const QString& name);
    /// Logs a response of the peer that is ignored, `kind` telling what of
    /// it, `text` the whole line: once per kind and interval, with a count.
    void ignoreResponse(const QString& kind, const QString& text);
    /// Why a name the peer gives itself cannot be used; empty when it can.
    QString refusalOfName(const QString& name) const;
    void endLink(const QString& reason);
    /// Asks the link's admission about a response; false, after a warning
    /// and with the link ended, when the peer may not send it now.
    bool admits(const QByteArray& key, const QString& device = QString());
    /// Notes that the descriptions kept here cost `growth` bytes more (less
    /// when negative) for the one of `name`; false, after a warning and with
    /// the link ended, when that would pass the link's bound or the
    /// process's.
    bool costsDescription(const QString& name, qint64 growth);
    /// The peer's name, or its address while it has none.
    QString peerLabel() const;
    /// The peer's name and address, for a log line.
    QString linkLabel() const;
    /// Emits introduced() once both the version and the name are known.
    void noteIntroduction();

    /// Sends the query; false, after a critical message, when a field
    /// cannot be carried.
    bool send(RemoteQuery::Operation operation, const QStringList& fields);
    bool isCarried(RemoteQuery::Operation operation, const QStringList& fields) const;
    /// Requests handed to the link together, at most.
    static constexpr std::size_t handOverBatch = 256;
    void stage(LinkOutbox::Request request);
    void handOver();
    /// Registers the bridge of the connection named by the four words and
    /// announces a connection that is new to both sides.
    bool registerConnection(RemoteQuery::Operation announcement, const QStringList& words,
                            RemoteDeviceConnection* bridge);
    /// Drops the connection's bridge and announces that, when it had one.
    void unregisterConnection(RemoteQuery::Operation announcement, const QStringList& words);
    void registerBridge(const QByteArray& id, RemoteDeviceConnection* bridge);
    void dropBridge(const QByteArray& id);
    /// The identifier a connection named by the four words was made with:
    /// after a rename of one of its ends, not the one the words give. Empty
    /// when the words are the former names of another connection.
    QByteArray madeAs(const QStringList& words) const;
    /// Records the present names of a registered connection.
    void nameConnection(const QByteArray& id, const QStringList& words);
    /// Adds or takes the connection under the names of its two ends.
    void indexNames(const QByteArray& id, const QStringList& words, bool add);
    /// Forgets the names and any rename of a connection no longer registered.
    void forgetNames(const QByteArray& id);

    QPointer<NetworkConnection> m_connection;
    bool m_lost = false;
    std::shared_ptr<LinkTurns> m_turns;
    /// Queries (true) and responses the link handed over, oldest first.
    std::deque<std::pair<bool, QByteArray>> m_received;
    bool m_lostAfterReceived = false;
    bool m_held = false;
    std::shared_ptr<LinkOutbox> m_outbox;
    std::shared_ptr<LinkInbox> m_inbox;
    // Requests not handed to the link yet; they go when the thread is back
    // in its event loop.
    LinkOutbox::Batch m_staged;
    QTimer m_handOverTimer{this};
    QString m_name;
    CaseInsensetiveDictionary<Described> m_deviceInfos;
    std::shared_ptr<LinkAdmission> m_admission;
    qint64 m_describedBytes = 0;
    qint64 m_maxDescribedBytes = maxDescribedBytesWithoutRights;
    /// Queries refused since the last one served.
    int m_refusedInARow = 0;
    // A null bridge marks a connection the peer announced whose local bridge
    // is not registered yet.
    QHash<QByteArray, RemoteDeviceConnection*> m_remoteConnections;
    // Each registered bridge's identifier, so that sending a value does not
    // depend on how many connections cross the link.
    QHash<const QObject*, QByteArray> m_bridgeIds;
    // The four names of each registered connection as they are now, and for
    // a connection with a renamed end, the identifier under its present
    // names mapped to the one it was made with.
    QHash<QByteArray, QStringList> m_connectionNames;
    QHash<QByteArray, QByteArray> m_renamedIds;
    // The connections at each end's name, in lower case, so that a rename
    // goes over those of the renamed device only.
    QHash<QString, QSet<QByteArray>> m_connectionsByName;
    bool m_ready = false;
    bool m_introduced = false;
    bool m_useUdp = false;
    // Set when the link is ended for a bad peer name: nothing more from that
    // peer is applied.
    bool m_refused = false;
    QueryServer m_server;
    QStringList m_deviceTypes;
    int m_versionOfProtocol = 0;
    // The queries the peer may still send, alone and together with the
    // peers it shares an allowance with.
    QueryAllowance m_queries;
    std::unique_ptr<SharedQueryAllowance::Member> m_queriesTogether;
    bool m_queriesDropped = false;
    RefusalLog m_queryRefusals;
    RefusalLog m_ignoredResponses;
};
