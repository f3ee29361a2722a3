#include "network/remotedevicemanager.h"

#include "manager/deviceproxy.h"
#include "model/devicedescriptiontext.h"
#include "network/linkidentity.h"
#include "network/linkinbox.h"
#include "network/networkconnection.h"
#include "network/remotedeviceconnection.h"
#include "network/remotemessages.h"

#include <QDebug>
#include <QMetaMethod>
#include <QThreadPool>
#include <QTimer>

namespace {

const QChar managerSeparator = QLatin1Char('@');
const QChar fieldSeparator = QLatin1Char('/');

// A peer's flood of one kind of message that is refused or ignored is told
// once, then counted.
QString countedLine(const QString& kind, int count, qint64 withinMs)
{
    return QStringLiteral("%1 (%2 more within %3 ms)").arg(kind).arg(count).arg(withinMs);
}

// Connects a signal the link emits in its own thread to a slot of the
// manager by method index. Qt 5 leaks the slot object of a queued
// connection made from a member-function pointer when an emission races
// the receiver's deletion, and links do report their end while their
// manager goes away; a connection by index has no slot object.
template <typename Signal>
void connectFromLink(NetworkConnection* link, Signal signal, RemoteDeviceManager* manager, const char* slot)
{
    const QMetaObject* meta = manager->metaObject();
    const QMetaMethod receiving = meta->method(meta->indexOfSlot(slot));
    Q_ASSERT(receiving.isValid());
    QObject::connect(link, QMetaMethod::fromSignal(signal), manager, receiving);
}

} // namespace

struct RemoteDeviceManager::ResponseHandler
{
    const char* key;
    void (RemoteDeviceManager::*apply)(const QByteArray& payload);
    // Everything about the peer's devices is named after the peer, so it
    // waits for the peer's name.
    bool needsName;
};

// In the order a response's key is tested.
const RemoteDeviceManager::ResponseHandler RemoteDeviceManager::responseHandlers[] = {
    {RemoteResponse::connectionDataKey, &RemoteDeviceManager::onConnectionData, false},
    {RemoteResponse::nameKey, &RemoteDeviceManager::onName, false},
    {RemoteResponse::typesInfoKey, &RemoteDeviceManager::onTypesInfo, true},
    {RemoteResponse::deviceInfoKey, &RemoteDeviceManager::onDeviceInfo, true},
    {RemoteResponse::deviceCreatedKey, &RemoteDeviceManager::onDeviceCreated, true},
    {RemoteResponse::deviceChangedKey, &RemoteDeviceManager::onDeviceChanged, true},
    {RemoteResponse::deviceRemovedKey, &RemoteDeviceManager::onDeviceRemoved, true},
    {RemoteResponse::deviceRenamedKey, &RemoteDeviceManager::onDeviceRenamed, true},
    {RemoteResponse::deviceInitialisedKey, &RemoteDeviceManager::onDeviceInitialised, true},
    {RemoteResponse::deviceDescriptionKey, &RemoteDeviceManager::onDeviceDescription, true},
    {RemoteResponse::statusKey, &RemoteDeviceManager::onStatus, true},
    {RemoteResponse::deviceStateChangedKey, &RemoteDeviceManager::onDeviceStateChanged, true},
    {RemoteResponse::versionKey, &RemoteDeviceManager::onVersion, false},
};

RemoteDeviceManager::RemoteDeviceManager(NetworkConnection* connection, QString name)
    : m_connection(connection)
    , m_name(name)
    , m_queryRefusals(&countedLine)
    , m_ignoredResponses(&countedLine)
{
    if (!name.isEmpty())
        setObjectName(name);
    m_admission = connection ? connection->admission() : std::make_shared<LinkAdmission>(false);
    if (connection) {
        // The link lives in its own thread: these connections are queued,
        // and what is sent reaches the link in the order it was emitted.
        connectFromLink(connection, &NetworkConnection::newQuery, this, "takeQuery(QByteArray)");
        connectFromLink(connection, &NetworkConnection::newResponse, this, "takeResponse(QByteArray)");
        connectFromLink(connection, &NetworkConnection::connectionLost, this, "linkLost()");
        m_turns = LinkTurns::ofThisThread();
        m_outbox = connection->outbox();
        // A timer of no interval fires once the thread's event loop has
        // handled what it holds now, however many answers of devices that
        // is; a call posted from an answer would run after the next answer.
        m_handOverTimer.setSingleShot(true);
        m_handOverTimer.setInterval(0);
        connect(&m_handOverTimer, &QTimer::timeout, this, &RemoteDeviceManager::handOver);
        using Request = LinkOutbox::Request;
        using Kind = Request::Kind;
        connect(this, &RemoteDeviceManager::sendQuery, this,
                [this](QByteArray query) { stage(Request::withBytes(Kind::Query, std::move(query), false)); });
        connect(this, &RemoteDeviceManager::sendResponse, this, [this](QByteArray response, bool useUdp) {
            stage(Request::withBytes(Kind::Response, std::move(response), useUdp));
        });
        connect(this, &RemoteDeviceManager::initUdp, this, [this] { stage(Request::of(Kind::InitUdp)); });
        connect(this, &RemoteDeviceManager::startTransmission, this,
                [this] { stage(Request::of(Kind::StartTransmission)); });
        connect(this, &RemoteDeviceManager::abortLink, this, [this](QString reason) {
            Request abort = Request::of(Kind::Abort);
            abort.reason = std::move(reason);
            stage(std::move(abort));
        });
        connect(this, &RemoteDeviceManager::outboxFilled, connection, &NetworkConnection::sendOutbox);
        // Queued even where the link shares this thread: it must not read
        // on inside the message that woke it.
        connect(this, &RemoteDeviceManager::inboxDrained, connection, &NetworkConnection::readOn,
                Qt::QueuedConnection);
        m_inbox = connection->inbox();
        m_inbox->startCounting();
        connect(this, &QObject::destroyed, connection, &QObject::deleteLater);
        // A link that ended before this manager listened is lost all the same.
        if (connection->identity()->hasEnded())
            QMetaObject::invokeMethod(this, "linkLost", Qt::QueuedConnection);
    }
    emit startTransmission();
}

RemoteDeviceManager::~RemoteDeviceManager()
{
    if (m_turns)
        m_turns->remove(this);
    m_queryRefusals.flush();
    m_ignoredResponses.flush();
    // What was sent still goes, before the link is deleted.
    handOver();
    qDeleteAll(m_remoteConnections);
    dropInBackground(m_deviceInfos);
}

void RemoteDeviceManager::dropInBackground(CaseInsensetiveDictionary<Described>& kept)
{
    // Freeing a large peer's descriptions one by one held up this thread's
    // other links for as long; the entries share nothing with this thread
    // once the dictionary is handed over, and their counts are atomic.
    constexpr int manyEntries = 1024;
    QThreadPool* const pool = QThreadPool::globalInstance();
    if (kept.size() < manyEntries || !pool)
        return;
    auto* const handed = new CaseInsensetiveDictionary<Described>(kept);
    kept.clear();
    pool->start([handed] { delete handed; });
}

// ---------------------------------------------------------------- the link

void RemoteDeviceManager::stage(LinkOutbox::Request request)
{
    m_staged.push_back(std::move(request));
    if (m_staged.size() >= handOverBatch)
        handOver();
    else if (!m_handOverTimer.isActive())
        m_handOverTimer.start();
}

void RemoteDeviceManager::handOver()
{
    m_handOverTimer.stop();
    if (m_staged.empty())
        return;
    const std::size_t handed = m_staged.size();
    if (m_outbox->post(std::move(m_staged)))
        emit outboxFilled();
    m_staged.clear();
    // A burst's next batch is likely as long as this one; grown request by
    // request, it would be reallocated about ten times.
    m_staged.reserve(handed);
}

void RemoteDeviceManager::sendDescription(QString key, std::shared_ptr<const DeviceSnapshot> description)
{
    if (!m_outbox || !description)
        return;
    LinkOutbox::Request request = LinkOutbox::Request::of(LinkOutbox::Request::Kind::Description);
    request.key = std::move(key);
    request.description = std::move(description);
    stage(std::move(request));
}

void RemoteDeviceManager::sendNotice(QString key, QString first, QString second)
{
    if (!m_outbox)
        return;
    LinkOutbox::Request notice = LinkOutbox::Request::of(LinkOutbox::Request::Kind::Notice);
    notice.key = std::move(key);
    notice.first = std::move(first);
    notice.second = std::move(second);
    stage(std::move(notice));
}

void RemoteDeviceManager::sendRun(std::shared_ptr<const LinkOutbox::SharedRun> run)
{
    if (!m_outbox || !run)
        return;
    LinkOutbox::Request request = LinkOutbox::Request::of(LinkOutbox::Request::Kind::Shared);
    request.run = std::move(run);
    stage(std::move(request));
}

// ---------------------------------------------------------------- queries

bool RemoteDeviceManager::send(RemoteQuery::Operation operation, const QStringList& fields)
{
    if (!isCarried(operation, fields))
        return false;
    emit sendQuery(RemoteQuery::build(operation, fields));
    return true;
}

bool RemoteDeviceManager::isCarried(RemoteQuery::Operation operation, const QStringList& fields) const
{
    // The peer would act on other names or a shortened value than the ones
    // given, and tell nobody.
    const QString refusal = RemoteQuery::refusalOf(operation, fields);
    if (refusal.isEmpty())
        return true;
    qCritical().noquote() << QStringLiteral("\"%1\" is not sent to the manager \"%2\": %3")
                                 .arg(RemoteQuery::word(operation), m_name, refusal);
    return false;
}

bool RemoteDeviceManager::connectRemoteDevices(QString sender, QString receiver, QString signal, QString slot)
{
    return send(RemoteQuery::CreateConnection, {sender, receiver, signal, slot});
}

bool RemoteDeviceManager::disconnectRemoteDevices(QString sender, QString receiver, QString signal, QString slot)
{
    return send(RemoteQuery::RemoveConnection, {sender, receiver, signal, slot});
}

bool RemoteDeviceManager::renameRemoteDevice(QString oldName, QString newName)
{
    return send(RemoteQuery::RenameDevice, {oldName, newName});
}

bool RemoteDeviceManager::removeRemoteDevice(QString name)
{
    return send(RemoteQuery::RemoveDevice, {name});
}

bool RemoteDeviceManager::createDevice(QString path)
{
    return send(RemoteQuery::CreateDevice, {path});
}

bool RemoteDeviceManager::setDeviceParameter(QString device, QString param, QString value)
{
    return send(RemoteQuery::DeviceParam, {device, param, value});
}

bool RemoteDeviceManager::initialiseDevice(QString name)
{
    return send(RemoteQuery::InitDevice, {QStringLiteral("1"), name});
}

bool RemoteDeviceManager::deinitialiseDevice(QString name)
{
    return send(RemoteQuery::InitDevice, {QStringLiteral("0"), name});
}

void RemoteDeviceManager::sendData(QByteArray data, QString key, bool useUdp)
{
    emit sendResponse(RemoteResponse::build(key, data), useUdp && m_useUdp);
}

// ---------------------------------------------------------------- bridges

bool RemoteDeviceManager::createRemoteConnection(QString sender, QString receiver, QString signal, QString slot,
                                                 RemoteDeviceConnection* bridge)
{
    const QByteArray id = madeAs({sender, receiver, signal, slot});
    const RemoteDeviceConnection* registered = m_remoteConnections.value(id);
    if (registered && registered != bridge)
        qWarning().noquote() << "remoteConnections already contains this connection and it is not null!"
                             << QStringLiteral("%0.%1 < %2.%3").arg(receiver, slot, sender, signal);
    return registerConnection(RemoteQuery::CreateConnection, {sender, receiver, signal, slot}, bridge);
}

bool RemoteDeviceManager::createRemoteObjectConnection(QString sender, QString receiver, QString signal, QString slot,
                                                       RemoteDeviceConnection* bridge)
{
    return registerConnection(RemoteQuery::CreateObjectConnection, {sender, receiver, signal, slot}, bridge);
}

bool RemoteDeviceManager::registerConnection(RemoteQuery::Operation announcement, const QStringList& words,
                                             RemoteDeviceConnection* bridge)
{
    // The peer names its devices exactly, as a local manager does: a name
    // that differs in letter case would reach nothing there.
    for (int end = 0; end < 2; ++end) {
        const QString& name = words.at(end);
        const QString known = m_deviceInfos.storedKey(name);
        if (!known.isEmpty() && known != name && name.endsWith(managerSeparator + m_name)) {
            qCritical().noquote() << QStringLiteral("Error while connecting %1 to %2: no device is named %3 (names "
                                                    "are case-sensitive); %4 differs only in letter case!")
                                         .arg(words.at(0), words.at(1), name, known);
            delete bridge;
            return false;
        }
    }
    // Refused before the bridge is registered: the peer would never make
    // the other half.
    if (!isCarried(announcement, words)) {
        delete bridge;
        return false;
    }
    const QByteArray id = madeAs(words);
    if (id.isEmpty()) {
        // Both sides carry that connection's values under the identifier
        // these names give; a second connection under it would take them.
        qWarning().noquote() << QStringLiteral("The connection %1 is not made: its identifier is held by the "
                                               "connection %2, made under these names before one of its devices "
                                               "was renamed")
                                    .arg(words.join(fieldSeparator),
                                         m_connectionNames.value(connectionId(words.at(0), words.at(1), words.at(2),
                                                                              words.at(3)))
                                             .join(fieldSeparator));
        delete bridge;
        return false;
    }
    nameConnection(id, words);
    const bool announced = m_remoteConnections.contains(id);
    registerBridge(id, bridge);
    // A connection the peer announced itself is not announced back.
    if (!announced && m_remoteConnections.contains(id))
        send(announcement, words);
    return bridge && m_remoteConnections.value(id) == bridge;
}

void RemoteDeviceManager::registerBridge(const QByteArray& id, RemoteDeviceConnection* bridge)
{
    if (!bridge) {
        qWarning() << "RemoteDeviceManager: no bridge to register";
        return;
    }
    const auto registeredAs = m_bridgeIds.constFind(bridge);
    if (registeredAs != m_bridgeIds.constEnd()) {
        if (registeredAs.value() != id)
            qWarning() << "RemoteDeviceManager: a bridge is registered for another connection already";
        return;
    }
    dropBridge(id);
    m_remoteConnections.insert(id, bridge);
    m_bridgeIds.insert(bridge, id);
    connect(bridge, &DataSender::dataToSend, this, &RemoteDeviceManager::sendConnectionData);
}

void RemoteDeviceManager::dropBridge(const QByteArray& id)
{
    RemoteDeviceConnection* bridge = m_remoteConnections.value(id);
    if (!bridge)
        return;
    m_remoteConnections.insert(id, nullptr);
    m_bridgeIds.remove(bridge);
    delete bridge;
}

void RemoteDeviceManager::removeRemoteConnection(QString sender, QString receiver, QString signal, QString slot)
{
    unregisterConnection(RemoteQuery::RemoveConnection, {sender, receiver, signal, slot});
}

void RemoteDeviceManager::removeRemoteObjectConnection(QString sender, QString receiver, QString signal, QString slot)
{
    unregisterConnection(RemoteQuery::RemoveObjectConnection, {sender, receiver, signal, slot});
}

void RemoteDeviceManager::forgetRemoteConnection(const QString& sender, const QString& receiver,
                                                 const QString& signal, const QString& slot)
{
    const QByteArray id = madeAs({sender, receiver, signal, slot});
    if (id.isEmpty() || !m_remoteConnections.contains(id))
        return;
    dropBridge(id);
    m_remoteConnections.remove(id);
    forgetNames(id);
}

void RemoteDeviceManager::unregisterConnection(RemoteQuery::Operation announcement, const QStringList& words)
{
    const QByteArray id = madeAs(words);
    if (id.isEmpty() || !m_remoteConnections.value(id))
        return;
    forgetRemoteConnection(words.at(0), words.at(1), words.at(2), words.at(3));
    send(announcement, words);
}

QByteArray RemoteDeviceManager::madeAs(const QStringList& words) const
{
    const QByteArray id = connectionId(words.at(0), words.at(1), words.at(2), words.at(3));
    if (!m_renamedIds.isEmpty()) {
        const auto renamed = m_renamedIds.constFind(id);
        if (renamed != m_renamedIds.constEnd())
            return renamed.value();
    }
    // Names that gave the identifier of a connection now named otherwise are
    // its former names, not this connection's.
    const auto named = m_connectionNames.constFind(id);
    return named == m_connectionNames.constEnd() || named.value() == words ? id : QByteArray();
}

void RemoteDeviceManager::nameConnection(const QByteArray& id, const QStringList& words)
{
    const auto named = m_connectionNames.find(id);
    if (named != m_connectionNames.end()) {
        if (named.value() == words)
            return;
        indexNames(id, named.value(), false);
        named.value() = words;
    } else {
        m_connectionNames.insert(id, words);
    }
    indexNames(id, words, true);
}

void RemoteDeviceManager::indexNames(const QByteArray& id, const QStringList& words, bool add)
{
    for (int end = 0; end < 2; ++end) {
        const QString name = words.at(end).toLower();
        if (add) {
            m_connectionsByName[name].insert(id);
            continue;
        }
        const auto ids = m_connectionsByName.find(name);
        if (ids == m_connectionsByName.end())
            continue;
        ids->remove(id);
        if (ids->isEmpty())
            m_connectionsByName.erase(ids);
    }
}

void RemoteDeviceManager::forgetNames(const QByteArray& id)
{
    const QStringList words = m_connectionNames.take(id);
    if (words.isEmpty())
        return;
    indexNames(id, words, false);
    if (!m_renamedIds.isEmpty())
        m_renamedIds.remove(connectionId(words.at(0), words.at(1), words.at(2), words.at(3)));
}

QByteArray RemoteDeviceManager::registeredId(const QString& sender, const QString& receiver, const QString& signal,
                                             const QString& slot) const
{
    const QByteArray id = madeAs({sender, receiver, signal, slot});
    return m_remoteConnections.contains(id) ? id : QByteArray();
}

QList<QStringList> RemoteDeviceManager::connectionsNaming(const QString& device) const
{
    QList<QStringList> found;
    for (const QByteArray& id : m_connectionsByName.value(device.toLower()))
        found << m_connectionNames.value(id);
    return found;
}

void RemoteDeviceManager::followRename(const QString& oldName, const QString& newName)
{
    // Only the connections at the renamed device are gone over, however
    // many the link carries.
    const QSet<QByteArray> ids = m_connectionsByName.value(oldName.toLower());
    const auto renamed = [&](const QString& name) {
        return name.compare(oldName, Qt::CaseInsensitive) == 0 ? newName : name;
    };
    for (const QByteArray& id : ids) {
        QStringList words = m_connectionNames.value(id);
        if (words.size() < 4)
            continue;
        m_renamedIds.remove(connectionId(words.at(0), words.at(1), words.at(2), words.at(3)));
        words[0] = renamed(words.at(0));
        words[1] = renamed(words.at(1));
        nameConnection(id, words);
        const QByteArray now = connectionId(words.at(0), words.at(1), words.at(2), words.at(3));
        if (now != id)
            m_renamedIds.insert(now, id);
    }
}

void RemoteDeviceManager::sendConnectionData(QByteArray data)
{
    const auto id = m_bridgeIds.constFind(sender());
    if (id == m_bridgeIds.constEnd())
        return;
    sendData(RemoteResponse::connectionData(id.value(), data), QLatin1String(RemoteResponse::connectionDataKey), true);
}

void RemoteDeviceManager::receiveConnectionData(const QByteArray& payload)
{
    QByteArray id;
    QByteArray block;
    if (!RemoteResponse::splitConnectionData(payload, id, block)) {
        qDebug() << "Connection data without its separator from" << m_name << "ignored";
        return;
    }
    RemoteDeviceConnection* bridge = m_remoteConnections.value(id);
    if (!bridge) {
        // Raw identifier bytes would be unreadable in a log.
        ignoreResponse(QStringLiteral("Unknown connection ids from \"%1\"").arg(peerLabel()),
                       "Unknown connection id: " + QString::fromLatin1(id.toHex()));
        return;
    }
    bridge->processData(block);
}

// ---------------------------------------------------------------- incoming

void RemoteDeviceManager::limitQueries(int perSecond, int burst,
                                       const std::shared_ptr<SharedQueryAllowance>& together)
{
    m_queries = QueryAllowance(perSecond, burst);
    m_queriesTogether = m_queries.isLimited() ? SharedQueryAllowance::join(together) : nullptr;
}

void RemoteDeviceManager::noteApplied(const QByteArray& message)
{
    if (m_inbox && m_inbox->applied(message.size()))
        emit inboxDrained();
}

void RemoteDeviceManager::processQuery(QByteArray query)
{
    applyQuery(query);
    noteApplied(query);
}

void RemoteDeviceManager::takeQuery(QByteArray query)
{
    take(true, std::move(query));
}

void RemoteDeviceManager::takeResponse(QByteArray response)
{
    take(false, std::move(response));
}

void RemoteDeviceManager::holdMessages(bool held)
{
    m_held = held;
    if (!held && !m_received.empty())
        m_turns->wait(this);
}

void RemoteDeviceManager::take(bool isQuery, QByteArray message)
{
    m_received.emplace_back(isQuery, std::move(message));
    if (m_received.size() == 1 && !m_held)
        m_turns->wait(this);
}

bool RemoteDeviceManager::applyOne()
{
    if (m_received.empty() || m_held)
        return false;
    const std::pair<bool, QByteArray> message = std::move(m_received.front());
    m_received.pop_front();
    // A host's slot reached from here may delete the manager.
    const QPointer<RemoteDeviceManager> alive(this);
    if (message.first)
        processQuery(message.second);
    else
        processResponse(message.second);
    if (!alive || m_held)
        return false;
    if (!m_received.empty())
        return true;
    if (m_lostAfterReceived)
        onConnectionLost();
    return false;
}

bool RemoteDeviceManager::hasUnapplied() const
{
    return !m_received.empty() || (m_inbox && m_inbox->hasUnapplied());
}

void RemoteDeviceManager::linkLost()
{
    // What the peer said before it left is applied first, as it came;
    // held, it was said to a host that never took the peer in.
    if (m_received.empty() || m_held)
        onConnectionLost();
    else
        m_lostAfterReceived = true;
}

void RemoteDeviceManager::applyQuery(const QByteArray& query)
{
    if (m_refused)
        return;
    // Counted before anything is read of it: a query beyond the rate costs
    // its delivery here and nothing more. Neither allowance is spent on a
    // query the other drops.
    const bool ownRoom = m_queries.hasRoom();
    if (!ownRoom || (m_queriesTogether && !m_queriesTogether->hasRoom())) {
        if (!m_queriesDropped) {
            m_queriesDropped = true;
            const QString peer = peerLabel();
            if (!ownRoom) {
                qWarning().noquote() << QStringLiteral("Dropped queries of peer \"%1\": more than %2 a second (%3 "
                                                       "at once), the most it may send; further ones are dropped "
                                                       "without a word")
                                            .arg(peer)
                                            .arg(m_queries.perSecond())
                                            .arg(m_queries.burst());
            } else {
                qWarning().noquote() << QStringLiteral("Dropped queries of peer \"%1\": the peers without granted "
                                                       "rights together sent more than %2 a second (%3 at once), "
                                                       "the most they may send, and this one more than its part "
                                                       "of that (%4 a second, %5 at once); further ones are "
                                                       "dropped without a word")
                                            .arg(peer)
                                            .arg(m_queriesTogether->wholePerSecond())
                                            .arg(m_queriesTogether->wholeBurst())
                                            .arg(m_queriesTogether->partPerSecond())
                                            .arg(m_queriesTogether->partBurst());
            }
        }
        return;
    }
    m_queries.take();
    if (m_queriesTogether)
        m_queriesTogether->take();
    const int refusedBefore = m_refusedInARow;
    const RemoteQuery parsed = RemoteQuery::parse(query);
    if (parsed.hasExtraFields()) {
        // Served, it would act on other devices or names than its sender
        // meant; its words cannot tell which.
        const int zero = query.indexOf('\0');
        refuseQuery(QStringLiteral("Refused \"%1\" from peer \"%2\": it has more fields than its form (%3), a "
                                   "name or parameter holding \"/\"")
                        .arg(RemoteQuery::word(parsed.operation()), m_name)
                        .arg(RemoteQuery::fieldCount(parsed.operation())),
                    QStringLiteral(": ") + QString::fromUtf8(zero < 0 ? query : query.left(zero)));
        return;
    }
    if (parsed.operation() != RemoteQuery::Unknown && !parsed.isComplete()) {
        qDebug() << "A query with fewer fields than its form from" << m_name << "ignored:" << query;
        return;
    }
    // The peer announces a connection: its entry waits for the bridge that
    // serving the query registers, which is then not announced back.
    QByteArray announced;
    if (parsed.operation() == RemoteQuery::CreateConnection) {
        const QStringList words = parsed.fields().mid(0, 4);
        announced = madeAs(words);
        if (!announced.isEmpty() && !m_remoteConnections.contains(announced)) {
            m_remoteConnections.insert(announced, nullptr);
            nameConnection(announced, words);
        } else {
            // Known already: serving it again leaves the entry as it is.
            announced.clear();
        }
    }
    if (!m_server) {
        emit newQuery(query);
        return;
    }
    m_server(query);
    // Served: the peer asks for what it may again.
    if (m_refusedInARow == refusedBefore)
        m_refusedInARow = 0;
    // Refused, or served without a bridge under these names (a peer that
    // names this manager's device plainly has it qualified here), the
    // announcement leaves no entry behind.
    if (!announced.isEmpty() && !m_remoteConnections.value(announced)) {
        m_remoteConnections.remove(announced);
        forgetNames(announced);
    }
}

void RemoteDeviceManager::processResponse(QByteArray response)
{
    applyResponse(response);
    noteApplied(response);
}

void RemoteDeviceManager::applyResponse(const QByteArray& response)
{
    if (m_refused)
        return;
    QByteArray key;
    QByteArray payload;
    if (!RemoteResponse::split(response, key, payload))
        return;
    for (const ResponseHandler& handler : responseHandlers) {
        if (key != handler.key)
            continue;
        // A description and a state are judged with the device they name,
        // which needs the peer's name.
        const bool namesDevice = (key == RemoteResponse::deviceChangedKey
                                  || key == RemoteResponse::deviceStateChangedKey)
            && !m_name.isEmpty();
        if (!namesDevice && !admits(key))
            return;
        if (handler.needsName && m_name.isEmpty()) {
            qDebug() << "A" << key << "response before the peer's name ignored";
            return;
        }
        (this->*handler.apply)(payload);
        return;
    }
}

void RemoteDeviceManager::onConnectionData(const QByteArray& payload)
{
    receiveConnectionData(payload);
}

void RemoteDeviceManager::onName(const QByteArray& payload)
{
    const QString name = RemoteResponse::text(payload);
    const QString refusal = refusalOfName(name);
    if (!refusal.isEmpty()) {
        qCritical().noquote() << QStringLiteral("The peer's manager name \"%1\" is refused: %2. Ending the link.")
                                     .arg(name, refusal);
        endLink(refusal);
        return;
    }
    m_name = name;
    setObjectName(name);
    if (m_connection)
        m_connection->setName(name);
    noteIntroduction();
}

void RemoteDeviceManager::noteIntroduction()
{
    if (m_introduced || m_versionOfProtocol <= 0 || m_name.isEmpty())
        return;
    m_introduced = true;
    m_admission->introduced();
    emit introduced();
}

QString RemoteDeviceManager::refusalOfName(const QString& name) const
{
    if (name.isEmpty())
        return QStringLiteral("it is empty");
    const QString unusable = refusalOfManagerName(name);
    if (!unusable.isEmpty())
        return unusable;
    if (!m_name.isEmpty() && name != m_name)
        return QStringLiteral("the peer named itself \"%1\" before").arg(m_name);
    if (m_connection && m_connection->isPeerAuthenticated() && name != m_connection->authenticatedName())
        return QStringLiteral("the peer authenticated as \"%1\"").arg(m_connection->authenticatedName());
    return QString();
}

QString RemoteDeviceManager::refusalOfManagerName(const QString& name)
{
    if (name.contains(managerSeparator) || name.contains(fieldSeparator))
        return QStringLiteral("it holds \"@\" or \"/\"");
    // A connection text names a peer's device device@manager.method: there
    // "<" separates the two ends, "." the method, "(" begins arguments or a
    // device made on the spot, and each end's white space is simplified. A
    // name holding any of these would read back as another peer's.
    for (const QChar c : {QLatin1Char('<'), QLatin1Char('.'), QLatin1Char('('), QLatin1Char(')')}) {
        if (name.contains(c))
            return QStringLiteral("it holds \"%1\", which a connection text reads otherwise").arg(c);
    }
    if (name != name.simplified())
        return QStringLiteral("it has white space at an end, two blanks in a row, or white space other than a "
                              "blank, which a connection text does not keep");
    // Discovery and the "name" message carry it as Latin-1: peers would
    // know the manager by another name than its own.
    for (const QChar c : name) {
        if (c.unicode() > 0xff)
            return QStringLiteral("links carry names as Latin-1, which has no \"%1\"").arg(c);
    }
    return QString();
}

QString RemoteDeviceManager::peerDevice(const char* key, const QString& name)
{
    // The peer speaks only of its own devices, plain or qualified with its
    // own name. A name that still holds "@" would stand for a device of
    // another manager, this one's included, once qualified.
    const QString device = name.endsWith(managerSeparator + m_name) ? name.left(name.size() - m_name.size() - 1) : name;
    if (!device.isEmpty() && !device.contains(managerSeparator))
        return appendRemoteName(device);
    ignoreResponse(QStringLiteral("A \"%1\" from \"%2\" naming a device that is none of its own is ignored")
                       .arg(QLatin1String(key), m_name),
                   QStringLiteral("A \"%1\" from \"%2\" names the device \"%3\", which is none of its own; it is "
                                  "ignored")
                       .arg(QLatin1String(key), m_name, name));
    return QString();
}

void RemoteDeviceManager::ignoreResponse(const QString& kind, const QString& text)
{
    if (m_ignoredResponses.note(kind))
        qWarning().noquote() << text;
}

void RemoteDeviceManager::refuseQuery(const QString& kind, const QString& detail)
{
    if (m_queryRefusals.note(kind))
        qWarning().noquote() << kind + detail;
    ++m_refusedInARow;
    if (m_refused || m_refusedInARow <= maxRefusedQueries)
        return;
    const QString why = QStringLiteral("the peer goes on asking after %1 refused queries in a row").arg(m_refusedInARow);
    qWarning().noquote() << QStringLiteral("The link to \"%1\" is ended: %2").arg(peerLabel(), why);
    m_queryRefusals.flush();
    endLink(why);
}

QString RemoteDeviceManager::peerLabel() const
{
    return m_name.isEmpty() && m_connection ? m_connection->peerAddress().toString() : m_name;
}

void RemoteDeviceManager::endLink(const QString& reason)
{
    m_refused = true;
    emit abortLink(reason);
}

bool RemoteDeviceManager::admits(const QByteArray& key, const QString& device)
{
    const LinkAdmission::Verdict verdict = m_admission->response(key, device);
    if (verdict.taken)
        return true;
    qWarning().noquote() << QStringLiteral("The link to %1 is ended: %2").arg(linkLabel(), verdict.reason);
    endLink(verdict.reason);
    return false;
}

qint64 RemoteDeviceManager::describedCost(const QString& name, qint64 payloadBytes)
{
    const qint64 copies = name.isLower() ? 1 : 3;
    return payloadBytes + copies * (qint64(name.size()) * qint64(sizeof(QChar)) + describedNameCost)
        + describedEntryCost;
}

bool RemoteDeviceManager::costsDescription(const QString& name, qint64 growth)
{
    QString why;
    if (growth > 0 && m_describedBytes + growth > m_maxDescribedBytes)
        why = QStringLiteral("its devices' descriptions would cost %1 bytes here, more than the %2 it may")
                  .arg(m_describedBytes + growth)
                  .arg(m_maxDescribedBytes);
    else if (growth > 0 && LinkBudget::totalBytes() + growth > LinkBudget::maxTotalBytes())
        why = QStringLiteral("the links to all peers hold %1 bytes, and its description of \"%2\" would pass the "
                             "%3 they may hold together")
                  .arg(LinkBudget::totalBytes())
                  .arg(name)
                  .arg(LinkBudget::maxTotalBytes());
    if (!why.isEmpty()) {
        qWarning().noquote() << QStringLiteral("The link to %1 is ended: %2").arg(linkLabel(), why);
        endLink(why);
        return false;
    }
    m_describedBytes += growth;
    if (m_outbox)
        m_outbox->account()->setDescribedBytes(m_describedBytes);
    return true;
}

QString RemoteDeviceManager::linkLabel() const
{
    const QString address = m_connection
        ? m_connection->peerAddress().toString() + QLatin1Char(':') + QString::number(m_connection->port())
        : QString();
    if (m_name.isEmpty())
        return address;
    return address.isEmpty() ? QStringLiteral("\"%1\"").arg(m_name) : QStringLiteral("\"%1\" (%2)").arg(m_name, address);
}

void RemoteDeviceManager::setUseUdp(bool useUdp)
{
    m_useUdp = useUdp;
    m_admission->allowSideChannel(useUdp);
}

void RemoteDeviceManager::onTypesInfo(const QByteArray& payload)
{
    QStringList types = RemoteResponse::text(payload).split(fieldSeparator, Qt::KeepEmptyParts);
    types.replaceInStrings(QStringLiteral("\\"), QStringLiteral("/"));
    m_deviceTypes = types;
    emit typesUpdated();
}

bool RemoteDeviceManager::storeDescription(const char* key, const QByteArray& payload, QString& name)
{
    DeviceInfo info(payload);
    if (!info.isValidBlock() || info.name.isEmpty()) {
        const QString text = QStringLiteral("A device description from \"%1\" does not decode and is ignored")
                                 .arg(m_name);
        ignoreResponse(text, text);
        return false;
    }
    const QString device = peerDevice("device description", info.name);
    if (device.isEmpty() || !admits(key, device))
        return false;
    const auto known = m_deviceInfos.find(device);
    const qint64 cost = describedCost(device, payload.size());
    if (!costsDescription(device, cost - (known == m_deviceInfos.end() ? 0 : known->cost)))
        return false;
    // A description stored anew keeps the state the peer gave its device.
    Described& kept = known == m_deviceInfos.end() ? m_deviceInfos[device] : known.value();
    kept.payload = payload;
    kept.name = device;
    kept.descriptionText.clear();
    kept.hasDescriptionText = false;
    kept.cost = cost;
    kept.initialised = info.initialised;
    name = device;
    return true;
}

void RemoteDeviceManager::onDeviceInfo(const QByteArray& payload)
{
    QString name;
    storeDescription(RemoteResponse::deviceInfoKey, payload, name);
}

void RemoteDeviceManager::onDeviceCreated(const QByteArray& payload)
{
    QString name;
    if (storeDescription(RemoteResponse::deviceCreatedKey, payload, name))
        emit deviceCreated(name);
}

void RemoteDeviceManager::onDeviceChanged(const QByteArray& payload)
{
    QString name;
    if (storeDescription(RemoteResponse::deviceChangedKey, payload, name))
        emit deviceChanged(name);
}

void RemoteDeviceManager::onDeviceRemoved(const QByteArray& payload)
{
    const QString name = peerDevice(RemoteResponse::deviceRemovedKey, RemoteResponse::text(payload));
    if (name.isEmpty())
        return;
    const auto kept = m_deviceInfos.find(name);
    if (kept != m_deviceInfos.end()) {
        costsDescription(name, -kept->cost);
        m_deviceInfos.remove(name);
    }
    emit deviceRemoved(name);
}

void RemoteDeviceManager::onDeviceRenamed(const QByteArray& payload)
{
    const QStringList fields = payloadFields(RemoteResponse::deviceRenamedKey, payload, 2);
    if (fields.isEmpty())
        return;
    const QString oldName = peerDevice(RemoteResponse::deviceRenamedKey, fields.at(0));
    const QString newName = oldName.isEmpty() ? QString() : peerDevice(RemoteResponse::deviceRenamedKey, fields.at(1));
    if (newName.isEmpty())
        return;
    const auto kept = m_deviceInfos.find(oldName);
    if (kept != m_deviceInfos.end()) {
        Described moved = kept.value();
        moved.name = newName;
        moved.cost = describedCost(newName, moved.payload.size());
        // A rename in letter case alone finds the entry it moves.
        const auto replaced = m_deviceInfos.find(newName);
        const qint64 freed = replaced != m_deviceInfos.end() && replaced != kept ? replaced->cost : 0;
        const qint64 growth = moved.cost - kept->cost - freed;
        m_deviceInfos.remove(oldName);
        m_deviceInfos.remove(newName);
        m_deviceInfos.insert(newName, moved);
        costsDescription(newName, growth);
    }
    followRename(oldName, newName);
    emit deviceRenamed(oldName, newName);
}

void RemoteDeviceManager::onDeviceInitialised(const QByteArray& payload)
{
    const QStringList fields = payloadFields(RemoteResponse::deviceInitialisedKey, payload, 2);
    if (fields.isEmpty())
        return;
    const QString name = peerDevice(RemoteResponse::deviceInitialisedKey, fields.at(0));
    if (name.isEmpty())
        return;
    const bool success = fields.at(1) == QLatin1String("1");
    const auto kept = m_deviceInfos.find(name);
    if (kept != m_deviceInfos.end())
        kept->initialised = success;
    emit deviceInitialised(name, success);
}

void RemoteDeviceManager::onDeviceDescription(const QByteArray& payload)
{
    // A device keeps a few dozen characters of its description, so a text
    // is cut as a device cuts it; only that much of it is read, however
    // long a peer makes it.
    const int separator = payload.indexOf('/');
    const QByteArray read =
        separator < 0 ? payload : payload.left(separator + 1 + DeviceDescriptionText::maxLength + 1);
    const QStringList fields = payloadFields(RemoteResponse::deviceDescriptionKey, read, 2, true);
    if (fields.isEmpty())
        return;
    const QString name = peerDevice(RemoteResponse::deviceDescriptionKey, fields.at(0));
    if (name.isEmpty())
        return;
    const QString text = DeviceDescriptionText::kept(fields.at(1));
    // The cache follows, or the device would read its old description until
    // the peer next sends it whole.
    const auto kept = m_deviceInfos.find(name);
    if (kept != m_deviceInfos.end()) {
        kept->descriptionText = text;
        kept->hasDescriptionText = true;
    }
    emit deviceDescriptionChanged(name, text);
}

void RemoteDeviceManager::onStatus(const QByteArray& payload)
{
    if (payload != RemoteResponse::readyStatus)
        return;
    // A second "ready" would announce the same peer again to its owner,
    // which replaces an announced peer by the new announcement.
    if (m_ready) {
        qDebug() << "A second \"ready\" from" << m_name << "ignored";
        return;
    }
    m_ready = true;
    m_admission->admitted();
    emit initialised(m_name);
    // A side channel is a socket anyone on the network can write to: none
    // is opened for a link that does not use it.
    if (m_useUdp)
        emit initUdp();
}

void RemoteDeviceManager::onDeviceStateChanged(const QByteArray& payload)
{
    const QStringList fields = payloadFields(RemoteResponse::deviceStateChangedKey, payload, 2);
    if (fields.isEmpty())
        return;
    const QString name = peerDevice(RemoteResponse::deviceStateChangedKey, fields.at(0));
    if (name.isEmpty() || !admits(RemoteResponse::deviceStateChangedKey, name))
        return;
    // Only the states a device takes, and the one for a device without a
    // state, become a state here: any other number is no value of the type.
    bool ok = false;
    const int number = fields.at(1).toInt(&ok);
    if (!ok || number < BaseDevice::Working || number > DeviceProxy::noDeviceState) {
        ignoreResponse(QStringLiteral("States from \"%1\" that are no device state are ignored").arg(m_name),
                       QStringLiteral("The state \"%1\" of \"%2\" from \"%3\" is not a device state and is ignored")
                           .arg(fields.at(1), name, m_name));
        return;
    }
    const auto state = BaseDevice::DeviceState(number);
    // Kept for the devices the peer described: states of names it never
    // described would otherwise be kept without bound.
    const auto kept = m_deviceInfos.find(name);
    if (kept != m_deviceInfos.end())
        kept->state = state;
    emit deviceStateChanged(name, state);
}

void RemoteDeviceManager::onVersion(const QByteArray& payload)
{
    m_versionOfProtocol = RemoteResponse::text(payload).toInt();
    noteIntroduction();
}

QStringList RemoteDeviceManager::payloadFields(const char* key, const QByteArray& payload, int count,
                                               bool restInLast) const
{
    const QStringList fields = RemoteResponse::fields(payload, count, restInLast);
    if (fields.isEmpty())
        qDebug() << "A" << key << "response with fewer fields than its form from" << m_name << "ignored";
    return fields;
}

void RemoteDeviceManager::onConnectionLost()
{
    // Both the link's report and the look at its state may come.
    if (m_lost)
        return;
    m_lost = true;
    qDebug() << "Connection lost with:" << m_name;
    emit disconnected(m_name);
}

// ---------------------------------------------------------------- the cache

DeviceInfo RemoteDeviceManager::decoded(const Described& kept) const
{
    DeviceInfo info(kept.payload);
    info.name = kept.name;
    info.initialised = kept.initialised;
    if (kept.hasDescriptionText)
        info.description = kept.descriptionText;
    for (QList<Connection>* records : {&info.incomingConnections, &info.outgoingConnections}) {
        for (Connection& record : *records) {
            if (!record.deviceName.contains(managerSeparator))
                record.deviceName = appendRemoteName(record.deviceName);
        }
    }
    return info;
}

QString RemoteDeviceManager::appendRemoteName(QString name) const
{
    const QString suffix = managerSeparator + m_name;
    return name.endsWith(suffix) ? name : name + suffix;
}

QStringList RemoteDeviceManager::getDevices() const
{
    return m_deviceInfos.keys();
}

QStringList RemoteDeviceManager::getDeviceTypes(bool withCategory)
{
    m_deviceTypes.sort(Qt::CaseInsensitive);
    QStringList types;
    types.reserve(m_deviceTypes.size());
    for (const QString& path : qAsConst(m_deviceTypes))
        types << m_name + fieldSeparator + (withCategory ? path : path.mid(path.lastIndexOf(fieldSeparator) + 1));
    return types;
}

bool RemoteDeviceManager::hasDevice(const QString& name) const
{
    return m_deviceInfos.contains(name);
}

BaseDevice::DeviceState RemoteDeviceManager::getDeviceState(QString name) const
{
    const auto kept = m_deviceInfos.find(name);
    return kept == m_deviceInfos.constEnd() ? DeviceProxy::noDeviceState : kept->state;
}

bool RemoteDeviceManager::isDeviceInitialised(QString name) const
{
    const auto info = m_deviceInfos.find(name);
    return info != m_deviceInfos.constEnd() && info->initialised;
}

DeviceInfo RemoteDeviceManager::remoteDeviceInfo(QString name) const
{
    const auto kept = m_deviceInfos.find(name);
    return kept == m_deviceInfos.constEnd() ? DeviceInfo() : decoded(kept.value());
}

// The link class shares its name with an alias of the Wi-Fi manager, so this
// moc file is compiled here rather than beside that one.
#include "moc_remotedevicemanager.cpp"
