/*
 * Links two remote device managers, alpha and beta, and checks what each makes of the responses
 * and queries the other sends. A typical test waits for the link, attaches a text log to alpha's
 * signals, sends from beta, then compares log and cache with expected text. Since delivery is
 * asynchronous, a marker message goes last and its arrival shows that everything before it was
 * handled, which also makes "nothing happened" checkable. Later tests follow bridges, which carry
 * signal values between devices on the two sides under one identifier. The last two work without
 * the pair: one with a link already lost, one with no link at all.
 */
#include "model/deviceinfo.h"
#include "network/remotedeviceconnectionblock.h"
#include "linkpeer.h"
#include "logcatcher.h"
#include "remotepeers.h"
#include "testdevices.h"
#include "testenvironment.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <malloc.h>
#include <functional>

using QuarnTest::RemotePeers;

namespace {

// An upper bound for each wait and not a delay: the waits return as soon as their condition holds.
constexpr int waitMs = RemotePeers::waitMs;

/// Emits `output(double)`; lives in a worker thread in the tests.
class ValueSource : public BaseDevice
{
    Q_OBJECT
signals:
    // Qt makes signals public, so the tests emit this from outside the class, with no method
    // needed for it.
    void output(double value);
};

/// Every signal of a remote device manager, as lines of text.
QStringList* logSignals(RemoteDeviceManager* manager)
{
    // The list belongs to the manager: the next connection deletes it on destruction. A caller
    // must not read it once the manager is gone, and must not delete it.
    auto* log = new QStringList;
    QObject::connect(manager, &QObject::destroyed, [log] { delete log; });
    // The lambda copies the pointer and not the list, so the copies held by the connections below
    // all append to one log in the order the signals come.
    auto add = [log](const QString& line) { log->append(line); };
    QObject::connect(manager, &RemoteDeviceManager::initialised, [add](const QString& name) { add("initialised " + name); });
    QObject::connect(manager, &RemoteDeviceManager::initUdp, [add] { add("initUdp"); });
    QObject::connect(manager, &RemoteDeviceManager::deviceCreated, [add](const QString& name) { add("deviceCreated " + name); });
    QObject::connect(manager, &RemoteDeviceManager::deviceChanged, [add](const QString& name) { add("deviceChanged " + name); });
    QObject::connect(manager, &RemoteDeviceManager::deviceRemoved, [add](const QString& name) { add("deviceRemoved " + name); });
    QObject::connect(manager, &RemoteDeviceManager::deviceRenamed,
                     [add](const QString& from, const QString& to) { add("deviceRenamed " + from + " " + to); });
    QObject::connect(manager, &RemoteDeviceManager::deviceInitialised, [add](const QString& name, bool success) {
        add("deviceInitialised " + name + (success ? " 1" : " 0"));
    });
    QObject::connect(manager, &RemoteDeviceManager::deviceStateChanged,
                     [add](const QString& name, BaseDevice::DeviceState state) {
                         // The state goes in as its enum number, so expected lines end in digits,
                         // as in "deviceStateChanged Pump@beta 1".
                         add("deviceStateChanged " + name + " " + QString::number(state));
                     });
    QObject::connect(manager, &RemoteDeviceManager::deviceDescriptionChanged,
                     [add](const QString& name, const QString& text) { add("deviceDescriptionChanged " + name + " " + text); });
    QObject::connect(manager, &RemoteDeviceManager::typesUpdated, [add] { add("typesUpdated"); });
    return log;
}

// Builds what a peer would report of one device. Only incoming records can be given; the rest of
// the connection data keeps its defaults.
DeviceInfo description(const QString& name, const QList<Connection>& incoming = {}, bool initialised = false)
{
    DeviceInfo info;
    info.name = name;
    info.type = QStringLiteral("pump");
    info.initialised = initialised;
    info.incomingConnections = incoming;
    // Exactly three entries: hugeCountDescription() finds the list by its count of 3, so a fourth
    // signal here would break that search.
    info.signalList = QStringList{"output(double)", "outputTime(double)", "ready()"};
    return info;
}

QByteArray response(const char* key, const QByteArray& payload)
{
    return RemoteResponse::build(QLatin1String(key), payload);
}

/// A description whose signal list claims 0x7ffffff0 entries.
QByteArray hugeCountDescription()
{
    QByteArray block = description(QStringLiteral("Pump")).toByteArray();
    // The search below takes the first match. Nothing serialised ahead of the signal list may
    // therefore hold the bytes 00 00 00 03, or the patch would hit something else.
    const QByteArray signalCount = QByteArray::fromHex("00000003");
    // Four bytes replace four, so the block keeps its length and only the count is false. A
    // decoder that believed it would try to make room for about two thousand million strings.
    block.replace(block.indexOf(signalCount), 4, QByteArray::fromHex("7ffffff0"));
    return block;
}

/// The cache of a manager as text: each device with its initialised flag,
/// its state and the peers of its incoming records.
QStringList cacheOf(RemoteDeviceManager* manager)
{
    QStringList lines;
    QStringList devices = manager->getDevices();
    // Sorted so that the expected lists don't depend on the order in which the manager hands out
    // its devices.
    devices.sort();
    for (const QString& name : devices) {
        const DeviceInfo info = manager->remoteDeviceInfo(name);
        QStringList incoming;
        for (const Connection& record : info.incomingConnections)
            incoming << record.deviceName;
        // Example: "Pump@beta|0|5|Timer@beta,X@C" is a device that is not initialised, has no
        // reported state (read as 5) and has two incoming records.
        lines << QStringLiteral("%1|%2|%3|%4")
                     .arg(info.name)
                     .arg(manager->isDeviceInitialised(name))
                     .arg(manager->getDeviceState(name))
                     .arg(incoming.join(','));
    }
    return lines;
}

/// Sends a marker response from beta and waits until alpha has applied it,
/// so everything sent before it has been applied too.
bool betaResponsesApplied(RemotePeers& peers, QStringList* log)
{
    // The payload is a device name and a text, which alpha reports as a description change of
    // marker@beta. The awaited line holds "@beta", so beta must have given its name before this is
    // called. No device called marker is cached by it.
    peers.beta->send(RemoteResponse::deviceDescriptionKey, "marker/done");
    const bool arrived = QTest::qWaitFor([log] { return log->contains("deviceDescriptionChanged marker@beta done"); }, waitMs);
    // The marker line is taken out again, so callers can compare the log exactly with what their
    // own messages caused.
    log->removeAll("deviceDescriptionChanged marker@beta done");
    return arrived;
}

/// The same for queries from alpha to beta.
bool alphaQueriesServed(RemotePeers& peers)
{
    // The signal is emitted directly, past the manager's query methods. Beta passes on operations
    // it doesn't know, so the word turns up in its list of queries.
    emit peers.alpha->manager()->sendQuery("marker");
    const bool arrived = QTest::qWaitFor([&peers] { return peers.beta->queries.contains("marker"); }, waitMs);
    // Removed for the same reason as the marker response: callers count the remaining queries and
    // compare them.
    peers.beta->queries.removeAll("marker");
    return arrived;
}

using ManagerCall = std::function<void(RemoteDeviceManager*)>;

} // namespace

// Needed to keep a ManagerCall in a test data column, which stores its values as QVariant. The
// macro has to stand at global scope, hence after the namespace.
Q_DECLARE_METATYPE(ManagerCall)

class tst_RemoteDeviceManager : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test. A slot with the same name and "_data" is called
    // first to fill the rows, and is not a test itself.
    void startUp_data();
    void startUp();
    void responses_data();
    void responses();
    void ignoredResponsesAreCounted();
    void peerNames_data();
    void peerNames();
    void deviceTypes();
    void queries_data();
    void queries();
    void bridgedValues_data();
    void bridgedValues();
    void bridgeTable();
    void renamedConnectionKeepsItsIdentifier();
    void connectionData_data();
    void connectionData();
    void bridgesGoWithTheManager();
    void linkThatEndedBeforeItsManagerIsLost();
    void keptDescriptionsCostWhatIsCounted_data();
    void keptDescriptionsCostWhatIsCounted();
};

void tst_RemoteDeviceManager::startUp_data()
{
    QTest::addColumn<bool>("useUdp");
    QTest::newRow("without the side channel") << false;
    QTest::newRow("with the side channel") << true;
}

// Follows a link from the first announcement to the initialised state, and checks the order of
// signals as well as the resulting cache.
void tst_RemoteDeviceManager::startUp()
{
    QFETCH(bool, useUdp);
    RemotePeers peers(useUdp);
    QVERIFY(peers.isLinked());
    peers.alpha->takeInPeer();
    peers.beta->takeInPeer();
    RemoteDeviceManager* alpha = peers.alpha->manager();
    // Attached before beta announces anything, so the log is complete from the first device on.
    QStringList* log = logSignals(alpha);

    // Pump is announced as initialised and Valve is not, which is what gives them the states 1 and
    // 3 in the expected lines.
    peers.beta->announce({description("Pump", {}, true), description("Valve")});
    QTRY_VERIFY_WITH_TIMEOUT(alpha->isInitialised(), waitMs);

    // A link that does not use the side channel opens no socket for it.
    QStringList told{"deviceChanged Pump@beta", "deviceStateChanged Pump@beta 1", "deviceChanged Valve@beta",
                     "deviceStateChanged Valve@beta 3", "initialised beta"};
    // The side channel is asked for after "initialised", so its line belongs at the end.
    if (useUdp)
        told << "initUdp";
    QCOMPARE(*log, told);
    QCOMPARE(alpha->remoteName(), QStringLiteral("beta"));
    QCOMPARE(alpha->objectName(), QStringLiteral("beta"));
    QCOMPARE(alpha->getVersionOfProtocol(), 1);
    // Both names come out qualified with the peer's name although beta sent them bare.
    QCOMPARE(cacheOf(alpha), (QStringList{"Pump@beta|1|1|", "Valve@beta|0|3|"}));
    // Reads of a device beta never reported leave the cache as it was.
    QVERIFY(!alpha->isDeviceInitialised("Ghost@beta"));
    QVERIFY(alpha->remoteDeviceInfo("Ghost@beta").name.isEmpty());
    // 5 is the state read for a device that has none on record. The cast lets the enum be compared
    // with a plain number.
    QCOMPARE(int(alpha->getDeviceState("Ghost@beta")), 5);
    // Still two: a lookup that inserted a default entry for Ghost would make it three.
    QCOMPARE(alpha->getDevices().size(), 2);
}

// Each row lists messages sent in order, the exact signals alpha must emit, its cache afterwards
// in the format of cacheOf(), and part of a warning, empty where none is expected.
void tst_RemoteDeviceManager::responses_data()
{
    QTest::addColumn<QList<QByteArray>>("responses");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("cache");
    QTest::addColumn<QString>("warning");

    // One record names its device bare and one in full. The expected "Timer@beta,X@C" shows that
    // only the bare name gets the peer's name added.
    const QByteArray pump = description("Pump", {{"Timer", "out()", "in()"}, {"X@C", "out()", "in()"}}).toByteArray();
    const QByteArray pumpState = "Pump/1";
    QTest::newRow("description qualified")
        << QList<QByteArray>{response("devicechanged", pump)} << QStringList{"deviceChanged Pump@beta"}
        << QStringList{"Pump@beta|0|5|Timer@beta,X@C"} << QString();
    // A name that already ends in the peer's own name must not become Pump@beta@beta.
    QTest::newRow("description qualified already")
        << QList<QByteArray>{response("devicechanged", description("Pump@beta").toByteArray())}
        << QStringList{"deviceChanged Pump@beta"} << QStringList{"Pump@beta|0|5|"} << QString();
    // A colon also parts the key of a response from its payload, so a reader that split at more
    // than the first one would damage this name.
    QTest::newRow("colons in a description")
        << QList<QByteArray>{response("devicechanged", description("Tank:1::").toByteArray())}
        << QStringList{"deviceChanged Tank:1::@beta"} << QStringList{"Tank:1::@beta|0|5|"} << QString();
    QTest::newRow("devicecreated") << QList<QByteArray>{response("devicecreated", pump)}
                                   << QStringList{"deviceCreated Pump@beta"}
                                   << QStringList{"Pump@beta|0|5|Timer@beta,X@C"} << QString();
    // This key fills the cache just as the two above do, but emits no signal.
    QTest::newRow("deviceinfo") << QList<QByteArray>{response("deviceinfo", pump)} << QStringList{}
                                << QStringList{"Pump@beta|0|5|Timer@beta,X@C"} << QString();
    // Half a block must leave no trace: no signal and no half-filled device in the cache.
    QTest::newRow("truncated description")
        << QList<QByteArray>{response("devicechanged", pump.left(pump.size() / 2))} << QStringList{}
        << QStringList{} << "description from \"beta\" does not decode";
    QTest::newRow("description with a huge count")
        << QList<QByteArray>{response("devicecreated", hugeCountDescription())} << QStringList{} << QStringList{}
        << "description from \"beta\" does not decode";
    // The device is cached as "Pump" and removed as "pump": lookups ignore letter case, while the
    // signal repeats the spelling the peer used.
    QTest::newRow("deviceremoved")
        << QList<QByteArray>{response("devicechanged", pump), response("devicestatechanged", pumpState),
                             response("deviceremoved", "pump")}
        << QStringList{"deviceChanged Pump@beta", "deviceStateChanged Pump@beta 1", "deviceRemoved pump@beta"}
        << QStringList{} << QString();
    // The state 1 was reported for Pump and has to be found under Valve afterwards, together with
    // the incoming records.
    QTest::newRow("devicerenamed moves description and state")
        << QList<QByteArray>{response("devicechanged", pump), response("devicestatechanged", pumpState),
                             response("devicerenamed", "Pump/Valve")}
        << QStringList{"deviceChanged Pump@beta", "deviceStateChanged Pump@beta 1",
                       "deviceRenamed Pump@beta Valve@beta"}
        << QStringList{"Valve@beta|0|1|Timer@beta,X@C"} << QString();
    // Old and new name are the same key once case is ignored. Storing the new entry and then
    // erasing the old one would lose the device; it has to survive with the new spelling.
    QTest::newRow("devicerenamed in another case")
        << QList<QByteArray>{response("devicechanged", pump), response("devicerenamed", "PUMP/pump")}
        << QStringList{"deviceChanged Pump@beta", "deviceRenamed PUMP@beta pump@beta"}
        << QStringList{"pump@beta|0|5|Timer@beta,X@C"} << QString();
    // The signal is passed on even though there is nothing to move, and no entry is made for
    // either name.
    QTest::newRow("devicerenamed of an unknown device")
        << QList<QByteArray>{response("devicerenamed", "Ghost/Spirit")}
        << QStringList{"deviceRenamed Ghost@beta Spirit@beta"} << QStringList{} << QString();
    // Without a second field there is no new name, so the message is dropped with no signal.
    QTest::newRow("devicerenamed short") << QList<QByteArray>{response("devicerenamed", "Pump")} << QStringList{}
                                         << QStringList{} << QString();
    QTest::newRow("deviceinitialised 1")
        << QList<QByteArray>{response("devicechanged", pump), response("deviceinitialised", "Pump/1")}
        << QStringList{"deviceChanged Pump@beta", "deviceInitialised Pump@beta 1"}
        << QStringList{"Pump@beta|1|5|Timer@beta,X@C"} << QString();
    // The description sets the flag first, so the row shows it being cleared: anything but "1"
    // counts as failure, even the word "true".
    QTest::newRow("deviceinitialised true is not 1")
        << QList<QByteArray>{response("devicechanged", description("Pump", {}, true).toByteArray()),
                             response("deviceinitialised", "Pump/true")}
        << QStringList{"deviceChanged Pump@beta", "deviceInitialised Pump@beta 0"}
        << QStringList{"Pump@beta|0|5|"} << QString();
    // As with a rename, listeners are told about a device that is not cached, and the cache stays
    // empty.
    QTest::newRow("deviceinitialised of an unknown device")
        << QList<QByteArray>{response("deviceinitialised", "Ghost/1")}
        << QStringList{"deviceInitialised Ghost@beta 1"} << QStringList{} << QString();
    QTest::newRow("deviceinitialised short") << QList<QByteArray>{response("deviceinitialised", "Pump")}
                                             << QStringList{} << QStringList{} << QString();
    // Only the first slash separates name from text. Splitting at each one would cut "flow: 3
    // m3/h" down to "flow: 3 m3".
    QTest::newRow("devicedescription keeps slashes and colons")
        << QList<QByteArray>{response("devicechanged", pump), response("devicedescription", "Pump/flow: 3 m3/h")}
        << QStringList{"deviceChanged Pump@beta", "deviceDescriptionChanged Pump@beta flow: 3 m3/h"}
        << QStringList{"Pump@beta|0|5|Timer@beta,X@C"} << QString();
    // No device keeps more of its description than 30 characters and "...".
    QTest::newRow("devicedescription cut as a device cuts it")
        << QList<QByteArray>{response("devicechanged", pump),
                             response("devicedescription", "Pump/" + QByteArray(200 * 1000, 'x'))}
        << QStringList{"deviceChanged Pump@beta",
                       "deviceDescriptionChanged Pump@beta " + QString(30, QLatin1Char('x')) + "..."}
        << QStringList{"Pump@beta|0|5|Timer@beta,X@C"} << QString();
    // Only the states of the type, and 5 for a device without one, are taken.
    const QString notAState = QStringLiteral("of \"Pump@beta\" from \"beta\" is not a device state and is ignored");
    QTest::newRow("devicestatechanged not a number")
        << QList<QByteArray>{response("devicestatechanged", "Pump/x")} << QStringList{} << QStringList{}
        << notAState;
    // The device is cached here, so the row also shows that a refused state leaves the stored one,
    // 5, as it was.
    QTest::newRow("devicestatechanged far out of range")
        << QList<QByteArray>{response("devicechanged", pump), response("devicestatechanged", "Pump/1000")}
        << QStringList{"deviceChanged Pump@beta"} << QStringList{"Pump@beta|0|5|Timer@beta,X@C"} << notAState;
    // 0 and 6 lie directly outside the accepted numbers, so these two rows catch a bound that is
    // off by one.
    QTest::newRow("devicestatechanged 0") << QList<QByteArray>{response("devicestatechanged", "Pump/0")}
                                          << QStringList{} << QStringList{} << notAState;
    QTest::newRow("devicestatechanged 6") << QList<QByteArray>{response("devicestatechanged", "Pump/6")}
                                          << QStringList{} << QStringList{} << notAState;
    QTest::newRow("devicestatechanged negative") << QList<QByteArray>{response("devicestatechanged", "Pump/-2")}
                                                 << QStringList{} << QStringList{} << notAState;
    // Two devices that were never described: their states are reported, but a state alone puts no
    // device in the cache.
    QTest::newRow("devicestatechanged 4 and 5")
        << QList<QByteArray>{response("devicestatechanged", "Pump/4"), response("devicestatechanged", "Valve/5")}
        << QStringList{"deviceStateChanged Pump@beta 4", "deviceStateChanged Valve@beta 5"} << QStringList{}
        << QString();
    // A peer speaks of its own devices only: a name that holds "@" once the
    // peer's own name is taken off would, qualified, name a device of
    // another manager, this one's included.
    const auto notItsOwn = [](const char* key, const char* name) {
        // Builds the expected warning from the kind of message and the name as the peer sent it,
        // unshortened. Passing both names to one arg() call replaces them in a single pass, so a
        // "%" in the first is not taken for a placeholder.
        return QStringLiteral("A \"%1\" from \"beta\" names the device \"%2\", which is none of its own; it is "
                              "ignored")
            .arg(QLatin1String(key), QLatin1String(name));
    };
    QTest::newRow("state of another manager's device")
        << QList<QByteArray>{response("devicechanged", pump), response("devicestatechanged", "clock_v@victim/4")}
        << QStringList{"deviceChanged Pump@beta"} << QStringList{"Pump@beta|0|5|Timer@beta,X@C"}
        << notItsOwn("devicestatechanged", "clock_v@victim");
    // Taking "@beta" off once leaves "Pump@beta", which still holds an "@". Stripping it
    // repeatedly would wrongly accept the name as Pump.
    QTest::newRow("state of a device qualified twice")
        << QList<QByteArray>{response("devicestatechanged", "Pump@beta@beta/4")} << QStringList{} << QStringList{}
        << notItsOwn("devicestatechanged", "Pump@beta@beta");
    QTest::newRow("removal of another manager's device")
        << QList<QByteArray>{response("devicechanged", pump), response("deviceremoved", "Pump@victim")}
        << QStringList{"deviceChanged Pump@beta"} << QStringList{"Pump@beta|0|5|Timer@beta,X@C"}
        << notItsOwn("deviceremoved", "Pump@victim");
    // An empty name is refused in the same way, as it would otherwise be qualified to a bare
    // "@beta".
    QTest::newRow("removal without a name") << QList<QByteArray>{response("deviceremoved", "")} << QStringList{}
                                            << QStringList{} << notItsOwn("deviceremoved", "");
    QTest::newRow("rename of another manager's device")
        << QList<QByteArray>{response("devicerenamed", "clock_v@victim/Valve")} << QStringList{} << QStringList{}
        << notItsOwn("devicerenamed", "clock_v@victim");
    // Both names of a rename are checked. Here the old one is beta's own and the new one is not,
    // so Pump must stay as it was.
    QTest::newRow("rename to another manager's device")
        << QList<QByteArray>{response("devicechanged", pump), response("devicerenamed", "Pump/clock_v@victim")}
        << QStringList{"deviceChanged Pump@beta"} << QStringList{"Pump@beta|0|5|Timer@beta,X@C"}
        << notItsOwn("devicerenamed", "clock_v@victim");
    QTest::newRow("initialisation of another manager's device")
        << QList<QByteArray>{response("deviceinitialised", "clock_v@victim/1")} << QStringList{} << QStringList{}
        << notItsOwn("deviceinitialised", "clock_v@victim");
    QTest::newRow("description text of another manager's device")
        << QList<QByteArray>{response("devicedescription", "clock_v@victim/north")} << QStringList{}
        << QStringList{} << notItsOwn("devicedescription", "clock_v@victim");
    // For descriptions the warning says "device description" where the other rows have the key of
    // the response.
    QTest::newRow("description of another manager's device")
        << QList<QByteArray>{response("devicecreated", description("clock_v@victim").toByteArray())} << QStringList{}
        << QStringList{} << notItsOwn("device description", "clock_v@victim");
    QTest::newRow("status ready") << QList<QByteArray>{response("status", "ready")}
                                  << QStringList{"initialised beta"} << QStringList{} << QString();
    // The second "ready" is swallowed, so listeners may rely on being told just once per link.
    QTest::newRow("status ready twice")
        << QList<QByteArray>{response("status", "ready"), response("status", "ready")}
        << QStringList{"initialised beta"} << QStringList{} << QString();
    // The word has to match whole and in lower case; a prefix test would let "ready2" through.
    QTest::newRow("status Ready and ready2")
        << QList<QByteArray>{response("status", "Ready"), response("status", "ready2")} << QStringList{}
        << QStringList{} << QString();
    QTest::newRow("no colon") << QList<QByteArray>{"devicestatechanged"} << QStringList{} << QStringList{}
                              << QString();
    // "devicestate" is the beginning of a known key, so this fails if keys are compared by prefix.
    QTest::newRow("unknown key") << QList<QByteArray>{response("devicestate", "Pump/1")} << QStringList{}
                                 << QStringList{} << QString();
    QTest::newRow("key with another case") << QList<QByteArray>{response("DeviceChanged", pump)} << QStringList{}
                                           << QStringList{} << QString();
}

void tst_RemoteDeviceManager::responses()
{
    QFETCH(QList<QByteArray>, responses);
    QFETCH(QStringList, log);
    QFETCH(QStringList, cache);
    QFETCH(QString, warning);

    RemotePeers peers;
    QVERIFY(peers.isLinked());
    peers.alpha->takeInPeer();
    peers.beta->takeInPeer();
    RemoteDeviceManager* alpha = peers.alpha->manager();
    QStringList* applied = logSignals(alpha);
    // The name goes first, since the expected signals and warnings all speak of "beta" and devices
    // are qualified with it.
    peers.beta->send(RemoteResponse::nameKey, "beta");
    // Has to be set before the message comes. It also works as a check: Qt Test fails the test if
    // a message announced this way never arrives. Escaping keeps dots and brackets in the text
    // literal.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));

    // Emitted on the manager's own signal, so malformed messages reach alpha exactly as the row
    // spells them.
    for (const QByteArray& message : responses)
        emit peers.beta->manager()->sendResponse(message, false);

    // Without this wait, rows that expect an empty log would pass before anything had arrived.
    QVERIFY(betaResponsesApplied(peers, applied));
    QCOMPARE(*applied, log);
    QCOMPARE(cacheOf(alpha), cache);
}

// Sends many ignored messages of two kinds and adds up what the log says of them. None may go
// missing from the totals, though only the first of a kind is written out.
void tst_RemoteDeviceManager::ignoredResponsesAreCounted()
{
    // A peer's flood of what is ignored is told once per kind, then counted.
    constexpr int flood = 50;
    const QString naming = QStringLiteral("A \"devicestatechanged\" from \"beta\" names the device");
    const QString unknown = QStringLiteral("Unknown connection id: ");
    // Declared outside the inner block so that it outlives both peers and still catches counts
    // written while they are torn down.
    LogCatcher log;
    {
        RemotePeers peers;
        QVERIFY(peers.isLinked());
        peers.alpha->takeInPeer();
        peers.beta->takeInPeer();
        QStringList* applied = logSignals(peers.alpha->manager());
        peers.beta->send(RemoteResponse::nameKey, "beta");
        // Each round uses a new device name and a new identifier. The limit must therefore work by
        // kind of message; one that only dropped identical lines would let all 50 through.
        for (int i = 0; i < flood; ++i) {
            peers.beta->send(RemoteResponse::deviceStateChangedKey, "pump" + QByteArray::number(i) + "@victim/4");
            // Fifteen letters and a running byte make 16 bytes, the length of an MD5 digest, from
            // which connection identifiers are made.
            peers.beta->send(RemoteResponse::connectionDataKey,
                             RemoteResponse::connectionData(QByteArray(15, 'i') + char(i), "block"));
        }
        QVERIFY(betaResponsesApplied(peers, applied));
        QVERIFY(applied->isEmpty());
    }
    for (const QString& first : {naming, unknown}) {
        QCOMPARE(log.count(first), 1);
        // The follow-up lines of both kinds share the words " more within ", so the next step
        // keeps those of the kind in question.
        QStringList counts = log.linesWith(QStringLiteral(" more within "));
        counts = counts.filter(first == naming ? QStringLiteral("naming a device") : QStringLiteral("Unknown connection ids"));
        int counted = 0;
        // The number is the first word after the last opening bracket: "(49 more within ..." gives
        // 49. The counts are summed because they may be spread over several lines.
        for (const QString& line : counts)
            counted += line.section(QLatin1Char('('), -1).section(QLatin1Char(' '), 0, 0).toInt();
        // One message was written out and the other 49 were counted, which together make the 50
        // sent.
        QCOMPARE(counted, flood - 1);
    }
}

// An empty cell key means a link without authentication. The names are sent one after another, and
// an empty refusal means that the last must be accepted.
void tst_RemoteDeviceManager::peerNames_data()
{
    QTest::addColumn<QByteArray>("cellKey");
    QTest::addColumn<QList<QByteArray>>("names");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("plain name") << QByteArray() << QList<QByteArray>{"beta"} << QString();
    // Repeating the name is no change, in contrast to the row with "gamma" below.
    QTest::newRow("same name twice") << QByteArray() << QList<QByteArray>{"beta", "beta"} << QString();
    QTest::newRow("empty") << QByteArray() << QList<QByteArray>{""} << "it is empty";
    // "@" parts a device from its manager and "/" parts the fields of a message, so a peer name
    // with either would make qualified names ambiguous.
    QTest::newRow("with @") << QByteArray() << QList<QByteArray>{"be@ta"} << "it holds \"@\" or \"/\"";
    QTest::newRow("with /") << QByteArray() << QList<QByteArray>{"be/ta"} << "it holds \"@\" or \"/\"";
    QTest::newRow("with (") << QByteArray() << QList<QByteArray>{"x(timer)"} << "it holds \"(\"";
    QTest::newRow("two blanks in a row") << QByteArray() << QList<QByteArray>{"a  b"}
                                         << "it has white space at an end, two blanks in a row";
    // Cached devices are already qualified with the first name, so a later, different one ends the
    // link.
    QTest::newRow("another name later") << QByteArray() << QList<QByteArray>{"beta", "gamma"}
                                        << "the peer named itself \"beta\" before";
    // With a cell key the peer has authenticated as "beta", and the name it sends must agree with
    // that, even when it is the first one.
    QTest::newRow("the authenticated name") << QByteArray("cell key") << QList<QByteArray>{"beta"} << QString();
    QTest::newRow("not the authenticated name") << QByteArray("cell key") << QList<QByteArray>{"gamma"}
                                                << "the peer authenticated as \"beta\"";
}

void tst_RemoteDeviceManager::peerNames()
{
    QFETCH(QByteArray, cellKey);
    QFETCH(QList<QByteArray>, names);
    QFETCH(QString, refusal);

    RemotePeers peers(false, cellKey);
    QVERIFY(peers.isLinked());
    // A manager says more than its name only once it has the peer's proof.
    if (!cellKey.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(peers.alpha->isPeerProved() && peers.beta->isPeerProved(), waitMs);
    RemoteDeviceManager* alpha = peers.alpha->manager();
    // Set up before the names are sent, so that the end of the link cannot be missed.
    QSignalSpy lost(alpha, &RemoteDeviceManager::disconnected);
    QStringList* log = logSignals(alpha);
    if (!refusal.isEmpty()) {
        // A refusal is reported twice, once as critical with the words "is refused" and once as a
        // warning with the reason; the test fails if either is absent.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("is refused: " + QRegularExpression::escape(refusal)));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(refusal)));
    }

    for (const QByteArray& name : names)
        peers.beta->send(RemoteResponse::nameKey, name);
    // Sent after the names on purpose: when a name is refused, this "ready" is the message that
    // must no longer take effect.
    peers.beta->send(RemoteResponse::statusKey, "ready");

    if (refusal.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(alpha->isInitialised(), waitMs);
        QCOMPARE(alpha->remoteName(), QString::fromLatin1(names.last()));
    } else {
        // The link ends, and nothing more from that peer is applied.
        QVERIFY(lost.wait(waitMs));
        QVERIFY(!alpha->isInitialised());
        QVERIFY(log->isEmpty());
    }
}

void tst_RemoteDeviceManager::deviceTypes()
{
    RemotePeers peers;
    QVERIFY(peers.isLinked());
    peers.alpha->takeInPeer();
    peers.beta->takeInPeer();
    RemoteDeviceManager* alpha = peers.alpha->manager();
    QSignalSpy updated(alpha, &RemoteDeviceManager::typesUpdated);

    peers.beta->send(RemoteResponse::nameKey, "beta");
    // Slashes separate the types and a backslash separates a group from the type in it, so this is
    // three types, two of them grouped.
    peers.beta->send(RemoteResponse::typesInfoKey, "maths\\function/IO\\serial/plain");
    QVERIFY(updated.wait(waitMs));

    // The short form drops the group but keeps the order of the full names: "serial" leads because
    // it stands for "IO/serial", which sorts before "maths/function".
    QCOMPARE(alpha->getDeviceTypes(false), (QStringList{"beta/serial", "beta/function", "beta/plain"}));
    QCOMPARE(alpha->getDeviceTypes(true), (QStringList{"beta/IO/serial", "beta/maths/function", "beta/plain"}));
}

void tst_RemoteDeviceManager::queries_data()
{
    // The call is stored as a function, so a row can use any method of the manager. The second
    // column holds what beta passes on, and is empty for a query it drops.
    QTest::addColumn<ManagerCall>("call");
    QTest::addColumn<QList<QByteArray>>("served");

    QTest::newRow("connectRemoteDevices")
        << ManagerCall([](RemoteDeviceManager* m) { m->connectRemoteDevices("a@gamma", "b@beta", "out()", "in()"); })
        << QList<QByteArray>{"createconnection/a@gamma/b@beta/out()/in()"};
    // The device names travel as given: "b" has no manager name and none is added.
    QTest::newRow("disconnectRemoteDevices")
        << ManagerCall([](RemoteDeviceManager* m) { m->disconnectRemoteDevices("a@gamma", "b", "out()", "in()"); })
        << QList<QByteArray>{"removeconnection/a@gamma/b/out()/in()"};
    QTest::newRow("renameRemoteDevice")
        << ManagerCall([](RemoteDeviceManager* m) { m->renameRemoteDevice("Pump", "Valve"); })
        << QList<QByteArray>{"renamedevice/Pump/Valve"};
    QTest::newRow("removeRemoteDevice") << ManagerCall([](RemoteDeviceManager* m) { m->removeRemoteDevice("Pump"); })
                                        << QList<QByteArray>{"removedevice/Pump"};
    // The slashes inside the type's path become backslashes, since a slash would start a new
    // field. It is the same notation as in the list of types a peer sends.
    QTest::newRow("createDevice") << ManagerCall([](RemoteDeviceManager* m) { m->createDevice("beta/maths/function"); })
                                  << QList<QByteArray>{"createdevice/beta\\maths\\function"};
    // The value is the last field and may hold slashes itself. In "file//tmp/a.csv" the first
    // slash is the separator and the second begins the path.
    QTest::newRow("setDeviceParameter with slashes")
        << ManagerCall([](RemoteDeviceManager* m) { m->setDeviceParameter("Log", "file", "/tmp/a.csv"); })
        << QList<QByteArray>{"deviceparam/Log/file//tmp/a.csv"};
    // The degree sign U+00B0 travels as the UTF-8 bytes C2 B0. The expected literal is split
    // before "C", which would otherwise be read as another digit of the hex escape.
    QTest::newRow("setDeviceParameter beyond ASCII")
        << ManagerCall([](RemoteDeviceManager* m) { m->setDeviceParameter("Pumpe", "Einheit", QString::fromUtf8("\u00b0C")); })
        << QList<QByteArray>{"deviceparam/Pumpe/Einheit/\xc2\xb0" "C"};
    // The flag comes before the name, 1 to initialise and 0 to deinitialise, so both calls share
    // one operation.
    QTest::newRow("initialiseDevice") << ManagerCall([](RemoteDeviceManager* m) { m->initialiseDevice("Pump"); })
                                      << QList<QByteArray>{"initdevice/1/Pump"};
    QTest::newRow("deinitialiseDevice") << ManagerCall([](RemoteDeviceManager* m) { m->deinitialiseDevice("Pump"); })
                                        << QList<QByteArray>{"initdevice/0/Pump"};
    QTest::newRow("initdevice without fields not passed on")
        << ManagerCall([](RemoteDeviceManager* m) { emit m->sendQuery("initdevice"); }) << QList<QByteArray>{};
    // A "createconnection" needs exactly four fields. This row has three and the next has five,
    // and both are dropped.
    QTest::newRow("short createconnection not passed on")
        << ManagerCall([](RemoteDeviceManager* m) { emit m->sendQuery("createconnection/a/b/c"); })
        << QList<QByteArray>{};
    QTest::newRow("createconnection with an extra word not passed on")
        << ManagerCall([](RemoteDeviceManager* m) { emit m->sendQuery("createconnection/a/b/c/d/e"); })
        << QList<QByteArray>{};
    // Beta checks the form of operations it knows and leaves the others to whoever receives the
    // query.
    QTest::newRow("unknown operation passed on")
        << ManagerCall([](RemoteDeviceManager* m) { emit m->sendQuery("reboot/now"); })
        << QList<QByteArray>{"reboot/now"};
}

void tst_RemoteDeviceManager::queries()
{
    QFETCH(ManagerCall, call);
    QFETCH(QList<QByteArray>, served);

    RemotePeers peers;
    QVERIFY(peers.isLinked());
    peers.alpha->takeInPeer();
    peers.beta->takeInPeer();
    call(peers.alpha->manager());
    // Needed above all for the dropped queries, where an empty list would prove nothing until the
    // marker is through.
    QVERIFY(alphaQueriesServed(peers));
    QCOMPARE(peers.beta->queries, served);
    // Only a complete "createconnection" leaves an entry waiting for a bridge.
    const bool announced = served.value(0).startsWith("createconnection");
    // The count is 0 or 1: the malformed "createconnection" rows have an empty list of served
    // queries, so value(0) is an empty array and they expect no entry.
    QCOMPARE(peers.beta->manager()->connectionIds().size(), announced ? 1 : 0);
}

void tst_RemoteDeviceManager::bridgedValues_data()
{
    QTest::addColumn<bool>("useUdp");
    QTest::newRow("TCP") << false;
    QTest::newRow("UDP") << true;
}

// Takes one connection through its life: made from alpha, used from another thread, then broken
// from alpha, with the records of both devices checked at each stage.
void tst_RemoteDeviceManager::bridgedValues()
{
    QFETCH(bool, useUdp);

    RemotePeers peers(useUdp);
    QVERIFY(peers.isLinked());
    peers.alpha->takeInPeer();
    peers.beta->takeInPeer();
    QVERIFY(peers.announce());
    WorkerThread worker;
    ValueSource gen;
    ValueSink log;
    // From here on the source emits in the worker thread, so its values have to cross to the
    // link's thread before they are sent.
    gen.moveToThread(&worker);
    peers.alpha->addObject("gen", &gen);
    peers.beta->addObject("log", &log);

    peers.alpha->connectToPeer("gen", "log@beta", "output(double)", "setValue(double)");
    // Both sides derive the identifier from the same four strings with fully qualified names, so
    // "gen" counts as "gen@alpha" here.
    const QByteArray id = connectionId("gen@alpha", "log@beta", "output(double)", "setValue(double)");
    // Values emitted before beta has its bridge would have nowhere to go, so the test waits for
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(peers.beta->manager()->bridge(id), waitMs);
    QCOMPARE(peers.beta->queries, QList<QByteArray>{"createconnection/gen@alpha/log@beta/output(double)/setValue(double)"});

    // The source lives in another thread, so the lambda is queued there and this call returns
    // without waiting for it.
    QMetaObject::invokeMethod(&gen, [&gen] {
        emit gen.output(1.5);
        emit gen.output(-2.25);
    });
    // The first value may still go over TCP while the side channel is being
    // set up, so the two may arrive in either order.
    auto sorted = [](QList<double> values) {
        std::sort(values.begin(), values.end());
        return values;
    };
    QTRY_COMPARE_WITH_TIMEOUT(sorted(log.values()), (QList<double>{-2.25, 1.5}), waitMs);
    // Each device keeps a record of the opposite end: the source names the sink, and the sink
    // names the source.
    QCOMPARE(gen.getOutgoingConnections(), QList<Connection>{Connection("log@beta", "output(double)", "setValue(double)")});
    QCOMPARE(log.getIncomingConnections(), QList<Connection>{Connection("gen@alpha", "output(double)", "setValue(double)")});
    // The peer announced the connection; the bridge it registered sends no
    // query back.
    QVERIFY(peers.alpha->queries.isEmpty());

    peers.alpha->disconnectFromPeer("gen", "log@beta", "output(double)", "setValue(double)");
    QTRY_VERIFY_WITH_TIMEOUT(peers.beta->manager()->connectionIds().isEmpty(), waitMs);
    // When beta drops its bridge it sends one query back, unlike when the connection was made.
    QTRY_COMPARE_WITH_TIMEOUT(peers.alpha->queries.size(), 1, waitMs);
    QVERIFY(peers.alpha->manager()->connectionIds().isEmpty());
    QVERIFY(gen.getOutgoingConnections().isEmpty());
    QVERIFY(log.getIncomingConnections().isEmpty());

    QSignalSpy sent(peers.alpha->manager(), &RemoteDeviceManager::sendResponse);
    // Blocks until the signal has been emitted, so the check below cannot run ahead of it. A value
    // that still had a route would by then at least be queued.
    QMetaObject::invokeMethod(&gen, [&gen] { emit gen.output(3); }, Qt::BlockingQueuedConnection);
    // Delivers whatever the emission may have queued for this thread; otherwise a count of 0 could
    // just mean "not yet".
    QCoreApplication::processEvents();
    QCOMPARE(sent.count(), 0);
    // An object can only be moved away by the thread it lives in, hence the call inside the
    // worker. Without it the source would be destroyed here while still belonging to the other
    // thread.
    QMetaObject::invokeMethod(&gen, [&gen] { gen.moveToThread(QCoreApplication::instance()->thread()); }, Qt::BlockingQueuedConnection);
}

// Checks what the table of bridges does when a connection is registered twice, and when an entry
// has no bridge of its own.
void tst_RemoteDeviceManager::bridgeTable()
{
    RemotePeers peers;
    QVERIFY(peers.isLinked());
    peers.alpha->takeInPeer();
    peers.beta->takeInPeer();
    QVERIFY(peers.announce());
    ValueSource gen;
    ValueSink log;
    peers.alpha->addObject("gen", &gen);
    peers.beta->addObject("log", &log);
    RemoteDeviceManager* alpha = peers.alpha->manager();

    peers.alpha->connectToPeer("gen", "log@beta", "output(double)", "setValue(double)");
    const QByteArray id = connectionId("gen@alpha", "log@beta", "output(double)", "setValue(double)");
    // A QPointer turns null when its object is deleted, which is how the test notices that the
    // bridge has been replaced.
    QPointer<RemoteDeviceConnection> first = alpha->bridge(id);
    QVERIFY(first);

    // The same connection registered again: the newer bridge replaces the
    // older, which is deleted, and nothing goes to the peer.
    QTest::ignoreMessage(QtWarningMsg, "remoteConnections already contains this connection and it is not null! "
                                       "log@beta.setValue(double) < gen@alpha.output(double)");
    // With false the bridge takes a signal from a local device; with true, as in later tests, it
    // feeds a local slot.
    auto* second = new RemoteDeviceConnection(false, &gen, "output(double)");
    alpha->createRemoteConnection("gen@alpha", "log@beta", "output(double)", "setValue(double)", second);
    // Checked without returning to the event loop, so the older bridge must be deleted during the
    // call and not later.
    QVERIFY(!first);
    QCOMPARE(alpha->bridge(id), second);
    QVERIFY(alphaQueriesServed(peers));
    // The single query is the one from the first registration.
    QCOMPARE(peers.beta->queries.size(), 1);

    // The new bridge has the same identifier as the old one, so beta's side goes on working
    // without being told.
    emit gen.output(4);
    QTRY_COMPARE_WITH_TIMEOUT(log.values(), QList<double>{4}, waitMs);

    // A connection between two other managers leaves beta an entry without
    // a bridge; removing it there changes nothing and sends nothing.
    alpha->connectRemoteDevices("x@gamma", "y@delta", "out()", "in()");
    QVERIFY(alphaQueriesServed(peers));
    const QByteArray foreign = connectionId("x@gamma", "y@delta", "out()", "in()");
    QVERIFY(peers.beta->manager()->connectionIds().contains(foreign));
    QSignalSpy betaSent(peers.beta->manager(), &RemoteDeviceManager::sendQuery);
    peers.beta->manager()->removeRemoteConnection("x@gamma", "y@delta", "out()", "in()");
    QCOMPARE(betaSent.count(), 0);
    // The entry stays: the peer announced it, and a removal that finds no bridge doesn't clear it.
    QVERIFY(peers.beta->manager()->connectionIds().contains(foreign));
}

void tst_RemoteDeviceManager::renamedConnectionKeepsItsIdentifier()
{
    // A renamed connection goes on under the identifier it was made with; a
    // second connection under its former names would take that identifier,
    // and with it the renamed one's values, so it is not made.
    RemotePeers peers;
    QVERIFY(peers.isLinked());
    peers.alpha->takeInPeer();
    peers.beta->takeInPeer();
    QVERIFY(peers.announce());
    ValueSource feed;
    ValueSource newcomer;
    ValueSink log;
    // The device is registered as "gen" and takes the name "feed" only through the rename below,
    // whatever the variable is called.
    peers.alpha->addObject("gen", &feed);
    peers.beta->addObject("log", &log);
    RemoteDeviceManager* alpha = peers.alpha->manager();
    RemoteDeviceManager* beta = peers.beta->manager();
    const QStringList formerNames{"gen@alpha", "log@beta", "output(double)", "setValue(double)"};
    const QStringList presentNames{"feed@alpha", "log@beta", "output(double)", "setValue(double)"};
    const QByteArray id = connectionId("gen@alpha", "log@beta", "output(double)", "setValue(double)");

    peers.alpha->connectToPeer("gen", "log@beta", "output(double)", "setValue(double)");
    // Beta has to hold its bridge before the rename, since both tables are renamed by hand.
    QTRY_VERIFY_WITH_TIMEOUT(beta->bridge(id), waitMs);
    // "gen" becomes "feed" on alpha; beta follows when it is told.
    for (RemoteDeviceManager* side : {alpha, beta})
        side->followRename("gen@alpha", "feed@alpha");
    QPointer<RemoteDeviceConnection> renamed = alpha->bridge(id);
    QVERIFY(renamed);
    // The lookup ignores letter case and returns each connection as its four present names.
    QCOMPARE(alpha->connectionsNaming("FEED@alpha"), QList<QStringList>{presentNames});
    QVERIFY(alpha->connectionsNaming("gen@alpha").isEmpty());

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("The connection gen@alpha/log@beta/output\\(double\\)/setValue\\(double\\) "
                                            "is not made: its identifier is held by the connection "
                                            "feed@alpha/log@beta/output\\(double\\)/setValue\\(double\\)"));
    QVERIFY(!alpha->createRemoteConnection(formerNames.at(0), formerNames.at(1), formerNames.at(2), formerNames.at(3),
                                           new RemoteDeviceConnection(false, &newcomer, "output(double)")));
    // Nor is the renamed one broken under its former names.
    alpha->removeRemoteConnection(formerNames.at(0), formerNames.at(1), formerNames.at(2), formerNames.at(3));
    QCOMPARE(alpha->bridge(id), renamed.data());
    // One identifier only: the refused connection has left no entry of its own.
    QCOMPARE(alpha->connectionIds(), QList<QByteArray>{id});

    // The newcomer emits first on purpose. If its value got through it would arrive ahead of the
    // 5, and the log could never read just {5}.
    emit newcomer.output(6);
    emit feed.output(5);
    QTRY_COMPARE_WITH_TIMEOUT(log.values(), QList<double>{5}, waitMs);
    QVERIFY(alphaQueriesServed(peers));
    // Neither the refused connection nor the failed removal sent a query; the one counted made the
    // connection in the first place.
    QCOMPARE(peers.beta->queries.size(), 1);

    // Under its present names it is broken on both sides.
    alpha->removeRemoteConnection(presentNames.at(0), presentNames.at(1), presentNames.at(2), presentNames.at(3));
    QVERIFY(!renamed);
    // The removal reaches beta too, although the identifier still derives from the former name.
    QTRY_VERIFY_WITH_TIMEOUT(beta->connectionIds().isEmpty(), waitMs);
    QVERIFY(alpha->connectionsNaming("feed@alpha").isEmpty());
}

// The sender's name decides the identifier, the second column says whether alpha knows it, and the
// warning is what an unknown one causes.
void tst_RemoteDeviceManager::connectionData_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("bridged");
    QTest::addColumn<QString>("warning");

    QTest::newRow("registered") << "gen" << true << QString();
    // md5("gen105657@beta/sink@alpha/output(double)/setValue(double)") ends in "::".
    QTest::newRow("identifier ending in colons") << "gen105657" << true << QString();
    // The identifier is raw bytes, so the warning shows it in hex.
    QTest::newRow("unknown identifier") << "gen" << false
                                        << "Unknown connection id: "
               + QString::fromLatin1(connectionId("gen@beta", "sink@alpha", "output(double)", "setValue(double)").toHex());
}

void tst_RemoteDeviceManager::connectionData()
{
    QFETCH(QString, sender);
    QFETCH(bool, bridged);
    QFETCH(QString, warning);

    RemotePeers peers;
    QVERIFY(peers.isLinked());
    peers.alpha->takeInPeer();
    peers.beta->takeInPeer();
    QVERIFY(peers.announce());
    ValueSink sink;
    const QString qualified = sender + "@beta";
    // The direction is reversed from the tests above: the values come from beta and the sink is on
    // alpha.
    const QByteArray id = connectionId(qualified, "sink@alpha", "output(double)", "setValue(double)");
    // Guards the premise of that row. If identifiers were made differently, the name would no
    // longer give one ending in "::", and the row would pass without covering the case.
    if (sender.endsWith("105657"))
        QVERIFY(id.endsWith("::"));
    if (bridged)
        peers.alpha->manager()->createRemoteConnection(qualified, "sink@alpha", "output(double)", "setValue(double)",
                                                       new RemoteDeviceConnection(true, &sink, "setValue(double)"));
    else
        QTest::ignoreMessage(QtWarningMsg, warning.toLatin1().constData());

    // The raw identifier may hold any byte, colons included, so it can't be found by looking for a
    // separator.
    peers.beta->send(RemoteResponse::connectionDataKey,
                     RemoteResponse::connectionData(id, RemoteDeviceConnectionBlock::pack({7.5})));
    QStringList* log = logSignals(peers.alpha->manager());
    QVERIFY(betaResponsesApplied(peers, log));
    // A block with an unknown identifier must reach no device, so the sink stays empty.
    QCOMPARE(sink.values(), bridged ? QList<double>{7.5} : QList<double>{});
}

void tst_RemoteDeviceManager::bridgesGoWithTheManager()
{
    RemotePeers peers;
    QVERIFY(peers.isLinked());
    peers.alpha->takeInPeer();
    peers.beta->takeInPeer();
    ValueSink sink;
    QPointer<RemoteDeviceConnection> bridge = new RemoteDeviceConnection(true, &sink, "setValue(double)");
    peers.alpha->manager()->createRemoteConnection("gen@beta", "sink@alpha", "output(double)", "setValue(double)",
                                                   bridge);
    // Registering it hands it over without deleting it, so what follows is due to the manager's
    // end alone.
    QVERIFY(bridge);
    peers.alpha.reset();
    // Gone as soon as the manager is, with no pass of the event loop in between.
    QVERIFY(!bridge);
}

void tst_RemoteDeviceManager::linkThatEndedBeforeItsManagerIsLost()
{
    // A peer that goes at once (a port scan, a crash) may end its link
    // before the link's manager is made and listens.
    LinkTest::ScriptedPeer peer;
    QVERIFY(peer.isReady());
    QSignalSpy ended(peer.link(), &NetworkConnection::connectionLost);
    // abort() closes the socket at once, dropping unsent data, much as a crashed peer would.
    peer.socket().abort();
    // The link has reported its end by now, so a manager made below can no longer learn of it by
    // waiting for that signal.
    QVERIFY(ended.wait(waitMs));

    RemoteDeviceManager manager(peer.link(), QString());
    QSignalSpy lost(&manager, &RemoteDeviceManager::disconnected);
    // The spy is attached after the constructor has run, so the loss has to be reported later,
    // from the event loop. Reported inside the constructor, it would reach no listener.
    QVERIFY(lost.wait(waitMs));
    // One more pass, so that a second report would be seen by the count below.
    QCoreApplication::processEvents();
    QCOMPARE(lost.count(), 1);
}

void tst_RemoteDeviceManager::keptDescriptionsCostWhatIsCounted_data()
{
    // The first column is the number of devices, named by prefix and index. The third is the
    // number of records on each side of a device: 20 hubs with 5000 each make 200,000 in all.
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("withStates");

    // A stranger's bare descriptions, as many as it can send.
    QTest::newRow("bare") << 20000 << "g" << 0 << false;
    // Names in mixed letter case are kept in lower case too, for lookups.
    QTest::newRow("mixed-case long names") << 20000 << "Generator_Of_Test_Values_" << 0 << false;
    // A chain: a parameter, a signal, a slot, a record on each side, a state.
    QTest::newRow("links of a chain") << 20000 << "d" << 1 << true;
    // A hub's descriptions list thousands of connection records.
    QTest::newRow("hubs") << 20 << "hub" << 5000 << true;
}

void tst_RemoteDeviceManager::keptDescriptionsCostWhatIsCounted()
{
    // The bound on what a peer may describe is counted in bytes; the
    // descriptions kept must not hold more memory than that count says, or
    // peers within their bounds exhaust the host.
    QFETCH(int, count);
    QFETCH(QString, prefix);
    QFETCH(int, records);
    QFETCH(bool, withStates);

    std::vector<QByteArray> responses;
    // Room for two messages per device, a description and perhaps a state.
    responses.reserve(std::size_t(count) * 2);
    DeviceInfo sent;
    for (int i = 0; i < count; ++i) {
        DeviceInfo info;
        info.name = prefix + QString::number(i);
        info.type = QStringLiteral("bench");
        info.threadName = QStringLiteral("QuarnDevices");
        if (records > 0) {
            Param value(QStringLiteral("value"));
            value.setValue(QString::number(i));
            info.params << value;
            info.signalList << QStringLiteral("output(double)");
            info.slotList << QStringLiteral("input(double)");
            for (int r = 0; r < records; ++r) {
                // The neighbours are numbered on from the device itself: with one record, d0 has
                // d1 incoming and d2 outgoing.
                info.incomingConnections << Connection(prefix + QString::number(i + r + 1),
                                                       QStringLiteral("output(double)"), QStringLiteral("input(double)"));
                info.outgoingConnections << Connection(prefix + QString::number(i + r + 2),
                                                       QStringLiteral("output(double)"), QStringLiteral("input(double)"));
            }
        }
        // All messages are built before the heap is first read, so their own memory is on neither
        // side of the comparison.
        responses.push_back(response("devicechanged", info.toByteArray()));
        if (withStates)
            responses.push_back(response("devicestatechanged", info.name.toLatin1() + "/1"));
        // Ends up as the last device, which is read back at the end.
        sent = info;
    }

    // No link is given and messages are handed straight to processResponse(), so no network
    // buffers blur the measurement.
    RemoteDeviceManager manager(nullptr, QStringLiteral("beta"));
    // 2 to the power of 40 bytes, far above what any row needs, so nothing is refused and the
    // whole load is measured.
    manager.limitDescriptions(qint64(1) << 40);
    manager.processResponse(response("version", "1"));
    manager.processResponse(response("name", "beta"));
    const auto heap = [] {
        const struct mallinfo2 info = mallinfo2();
        // glibc reports blocks inside its arenas and blocks mapped on their own separately. Large
        // descriptions fall in the second group, so both numbers are needed.
        return qint64(info.uordblks + info.hblkhd);
    };
    // What the first description allocates once for all is not counted.
    manager.processResponse(responses.front());
    const qint64 before = heap();
    const qint64 countedBefore = manager.describedBytes();
    // The first message is processed again and replaces its own entry, so it adds no device and
    // close to nothing in memory.
    for (const QByteArray& message : responses)
        manager.processResponse(message);
    const qint64 held = heap() - before;
    const qint64 counted = manager.describedBytes() - countedBefore;
    // Shows that no description was refused, without which the memory figures would mean little.
    QCOMPARE(manager.getDevices().size(), count);
    // A payload of a hundred kilobytes and more is a block of its own, which
    // the allocator rounds up to whole pages: a few bytes that no count of
    // the payload can know.
    const qint64 pageSlack = responses.front().size() >= 128 * 1024 ? qint64(count) * 4096 : 0;
    // The comparison goes one way only: counting more than is held does no harm to the bound,
    // counting less would. For the hubs the allowance is at most 20 * 4096 = 81,920 bytes.
    QVERIFY2(held <= counted + pageSlack,
             qPrintable(QStringLiteral("%1 bytes held, %2 counted").arg(held).arg(counted)));

    // Kept as they came, they read as they were sent, with the peer's
    // names qualified.
    const DeviceInfo read = manager.remoteDeviceInfo(sent.name + QStringLiteral("@beta"));
    QCOMPARE(read.name, sent.name + QStringLiteral("@beta"));
    QCOMPARE(read.params.size(), sent.params.size());
    QCOMPARE(read.outgoingConnections.size(), sent.outgoingConnections.size());
    // The list must not be empty for first(). In the chain the last device is d19999, so its first
    // outgoing record reads d20001@beta.
    if (records > 0)
        QCOMPARE(read.outgoingConnections.first().deviceName,
                 sent.outgoingConnections.first().deviceName + QStringLiteral("@beta"));
    // Rows without states fall back to 5, as for a device that never reported one.
    QCOMPARE(int(manager.getDeviceState(read.name)), withStates ? 1 : 5);
}

// Supplies the program's entry point. The include after it is needed because classes with Q_OBJECT
// are defined in this source file, and their generated code must see those definitions.
QUARN_TEST_MAIN(tst_RemoteDeviceManager)

#include "tst_remotedevicemanager.moc"
