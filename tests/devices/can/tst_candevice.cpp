/*
 * Runs a CanDevice against a simulated CANopen node over a virtual CAN bus and compares the frames
 * the node receives, as hex text, with the expected conversation. Frames leave the device through
 * CanInterface and reach CanOpenTestNode, whose answers come back the same way. Fixture owns that
 * chain, and a test calls start() once before it waits with received(), whose count runs from the
 * creation of the fixture. Tests that only read declarations or reject settings use a bare
 * CanDevice without a bus. Outcomes other than frames are checked through the device status, its
 * state signal and the global events that EventLog collects.
 */
#include "canopentestnode.h"
#include "devices/can/candevice.h"
#include "devices/can/caninterface.h"
#include "model/zoevents.h"
#include "testenvironment.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>

using namespace QuarnTest;

namespace {

using Settings = QMap<QString, QString>;

// Collects global events as "level text", for example "2 No heartbeat messages was received".
// Registration lasts exactly as long as the object, so the listener list keeps no pointer to a
// dead log.
class EventLog : public ZoEventListener
{
    Q_OBJECT
public:
    EventLog() { ZoEvents::registerEventListener(this); }
    ~EventLog() override { ZoEvents::removeEventListener(this); }
    QStringList events;

public slots:
    void onEventReceived(ZoEvent event) override { events << QStringLiteral("%1 %2").arg(int(event.level)).arg(event.text); }
};

// Expected frames are the CAN id in little-endian order followed by the data. "00008205" is id 0
// (NMT) with command 0x82, reset communication, for node 5; "00008005" sends it to
// pre-operational. "0506 2b 1710 00 00000000" is id 0x605, an SDO write of two bytes to object
// 0x1017 sub 0, the heartbeat time, here 0.
const QStringList resetAndHeartbeat{"00008205", "00008005", "05062b17100000000000"};
// What "PDO1,SYNC1,100,0,0" becomes for node 5. The TPDO is first disabled by setting bit 31 of
// its COB-ID (0x80000185), then gets type 1, inhibit time 0x64 = 100, event timer 0 and sync start
// 0. Writing 0x00000185 last enables it again.
const QStringList defaultCommunication{"05062300180185010080", "05062f00180201000000", "05062b00180364000000",
                                       "05062b00180500000000", "05062f00180600000000", "05062300180185010000"};
// What "PDO1,0x601000,16" becomes. With the TPDO disabled, the entry count in 0x1A00 sub 0 is set
// to 0, the entry is written, and the count is set to 1. The entry bytes 10 00 10 60 read as
// 0x60100010: object 0x6010 sub 0, 0x10 = 16 bits. The blank needs withoutBlanks() before a
// comparison.
const QStringList defaultMapping{"05062300180185010080", "05062f001a0000000000", "05062300 1a0110001060",
                                 "05062f001a0001000000", "05062300180185010000"};
// NMT command 1, which switches node 5 to operational.
const QStringList start{"00000105"};

// A node device for node 5 behind an interface device on a bus of its own,
// with the test node on the same bus.
struct Fixture
{
    // The settings are applied before start(), because the device turns its parameters into frames
    // when it initialises. Parameters not named in the settings keep their defaults.
    explicit Fixture(const Settings& settings = Settings())
        : node(url, 5)
    {
        device.setObjectName(QStringLiteral("%1 %2").arg(QTest::currentTestFunction(), QTest::currentDataTag()));
        device.setParam(QStringLiteral("nodeId"), QStringLiteral("5"));
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            device.setParam(it.key(), it.value());
        bus.setParam(QStringLiteral("interface"), url);
        bus.setParam(QStringLiteral("syncCounter"), QStringLiteral("0"));
        QObject::connect(&device, &CanDevice::writeStandartFrame, &bus, &CanInterface::writeStandartFrame);
        QObject::connect(&bus, &CanInterface::outputStandartFrame, &device, &CanDevice::inputStandartFrame);
        QObject::connect(&bus, &CanInterface::outputExtendedFrame, &device, &CanDevice::inputExtendedFrame);
    }

    // Brings the chain up from the far end: the node, then the interface, and the device last, so
    // that its first request already has a connected bus and a listening node. The interface
    // connects asynchronously, hence the wait on its child bus device; a missing child counts as a
    // failure.
    bool start()
    {
        if (!node.waitReady() || !bus._initialise() || !waitConnected(bus.findChild<QCanBusDevice*>()))
            return false;
        return device._initialise();
    }

    // Waits until the node received that many frames and the device has
    // taken in every answer of the node: the interface hands each frame to
    // the device within its emission.
    bool received(int count)
    {
        // Both halves are needed. The node sees a request before its answer has travelled back, so
        // the frame count alone could return while the device still waits for that answer, and a
        // slot called next would not act at once.
        const auto done = [this, count] { return node.received.size() >= count && delivered.count() >= node.sent; };
        // Woken by each step of the exchange: a frame at the node or at the device.
        QEventLoop step;
        // The quit only marks the loop for leaving; done() is checked after exec() returns, when
        // the other slots of the same emission have run too.
        QObject::connect(node.bus(), &QCanBusDevice::framesReceived, &step, &QEventLoop::quit);
        QObject::connect(&bus, &CanInterface::outputStandartFrame, &step, &QEventLoop::quit);
        // Ends the wait when the bus falls silent, since no frame would then wake the loop. The
        // connections and a timer still pending go away with the local loop on return.
        QTimer::singleShot(busWaitMs, &step, &QEventLoop::quit);
        const QDeadlineTimer deadline(busWaitMs);
        while (!done() && !deadline.hasExpired())
            step.exec();
        return done();
    }

    // Declared first because members are initialised in declaration order and the constructor
    // hands the url to the node. In the same way the spies at the end need the bus and the device
    // to exist.
    QString url = freeBusUrl();
    CanOpenTestNode node;
    CanInterface bus;
    CanDevice device;
    EventLog log;
    QSignalSpy states{&device, &CanDevice::outputDeviceState};
    QSignalSpy delivered{&bus, &CanInterface::outputStandartFrame};
};

// Lets expected frames be written in groups: "05062b1710 00e8030000" becomes
// "05062b171000e8030000". The list is taken by value, so the shared constants stay as they are.
QStringList withoutBlanks(QStringList list)
{
    for (QString& entry : list)
        entry.remove(QLatin1Char(' '));
    return list;
}

} // namespace

class TestCanDevice : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before the first test function, so the plugin is chosen before an
    // interface initialises.
    void initTestCase() { CanInterface::setBusPlugin(QStringLiteral("virtualcan")); }
    void declaration();
    void settingsErrors_data();
    void settingsErrors();
    void configuration_data();
    void configuration();
    void heartbeatLostAndRecovered();
    void abortClearsQueue();
    void silentNode();
    void baudRate();
    void nodeIdChange();
};

// Pins the names, defaults, titles and order of the parameters, and the full signatures of the
// slots and signals. The lists are compared as a whole, so adding, renaming or reordering an entry
// fails here.
void TestCanDevice::declaration()
{
    CanDevice device;
    QStringList listed;
    for (const Param* param : device.params())
        listed << param->name() + '=' + param->raw() + '|' + param->displayName();
    QCOMPARE(listed, (QStringList{"nodeId=0xF|Node ID", "communicationPDO=PDO1,SYNC1,100,0,0;|TPDO Communication",
                                  "mappingPDO=PDO1,0x601000,16;|TPDO Mapping",
                                  "operationalStateOnInit=true|Switch to Operational on init",
                                  "producerHeartbeatTimer=0|Producer Heartbeat Timer",
                                  "autoreconnectTimer=0|Auto Reconnect Period"}));
    QCOMPARE(device.getSlots(),
             (QStringList{"inputStandartFrame(QByteArray)", "inputExtendedFrame(QByteArray)",
                          "switchToOperationalState()", "switchToPreOperationalState()", "switchToStoppedState()",
                          "resetCommunication()", "resetDevice()", "setBaudRate(int)", "setNodeId(int)"}));
    QCOMPARE(device.getSignals(), (QStringList{"writeStandartFrame(QByteArray)", "outputStandartFrame(QByteArray)",
                                               "outputExtendedFrame(QByteArray)", "outputDeviceState(int)"}));
}

// Each row overrides one parameter and leaves the others at their valid defaults, so the expected
// message can only come from that one. Numeric rows sit just outside the limits: node ids 0 and
// 128 around 1 to 127, SYNC0 and SYNC241 around 1 to 240, 65536 above 16 bits, 256 above 8 bits.
void TestCanDevice::settingsErrors_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QString>("errorText");

    auto comm = [](const char* text) { return Settings{{"communicationPDO", text}}; };
    auto map = [](const char* text) { return Settings{{"mappingPDO", text}}; };
    QTest::newRow("node 0") << Settings{{"nodeId", "0"}} << "Invalid value for \"Node Id\".";
    QTest::newRow("node 128") << Settings{{"nodeId", "0x80"}} << "Invalid value for \"Node Id\".";
    QTest::newRow("heartbeat 65536") << Settings{{"producerHeartbeatTimer", "65536"}}
                                     << "Invalid value for \"Producer Heartbeat Timer\".";
    QTest::newRow("negative heartbeat") << Settings{{"producerHeartbeatTimer", "-1"}}
                                        << "Invalid value for \"Producer Heartbeat Timer\".";
    QTest::newRow("negative reconnect") << Settings{{"autoreconnectTimer", "-5"}}
                                        << "Invalid value for \"Auto Reconnect Period\".";
    QTest::newRow("SYNC0") << comm("PDO1,SYNC0,0,0,0") << "Invalid transmission type for communication profile \"PDO1,SYNC0,0,0,0\".";
    QTest::newRow("SYNC241") << comm("PDO1,SYNC241,0,0,0") << "Invalid transmission type for communication profile \"PDO1,SYNC241,0,0,0\".";
    QTest::newRow("ASYNC") << comm("PDO1,ASYNC,0,0,0") << "Invalid transmission type for communication profile \"PDO1,ASYNC,0,0,0\".";
    QTest::newRow("four fields") << comm("PDO1,SYNC1,100,0") << "Invalid communication profile: \"PDO1,SYNC1,100,0\".";
    QTest::newRow("PDO0") << comm("PDO0,SYNC1,0,0,0") << "Invalid PDO number for communication profile \"PDO0,SYNC1,0,0,0\".";
    // TPDO ids are 0x180 + 0x100 * (n - 1) + node id. For n = 5 that is 0x580 + node id, the id on
    // which a node answers SDO requests.
    QTest::newRow("PDO5 would take the SDO answer id")
        << comm("PDO5,SYNC1,0,0,0") << "Invalid PDO number for communication profile \"PDO5,SYNC1,0,0,0\".";
    QTest::newRow("inhibit not a number") << comm("PDO1,SYNC1,abc,0,0") << "Invalid inhibit time for communication profile \"PDO1,SYNC1,abc,0,0\".";
    QTest::newRow("inhibit 65536") << comm("PDO1,SYNC1,65536,0,0") << "Invalid inhibit time for communication profile \"PDO1,SYNC1,65536,0,0\".";
    QTest::newRow("event timer not a number") << comm("PDO1,SYNC1,0,abc,0") << "Invalid event timer for communication profile \"PDO1,SYNC1,0,abc,0\".";
    QTest::newRow("event timer 65536") << comm("PDO1,SYNC1,0,65536,0") << "Invalid event timer for communication profile \"PDO1,SYNC1,0,65536,0\".";
    QTest::newRow("sync start not a number") << comm("PDO1,SYNC1,0,0,x") << "Invalid sync start frame number for communication profile \"PDO1,SYNC1,0,0,x\".";
    QTest::newRow("sync start 256") << comm("PDO1,SYNC1,0,0,256") << "Invalid sync start frame number for communication profile \"PDO1,SYNC1,0,0,256\".";
    // The message quotes the second entry, the one that repeats the PDO, and not the whole
    // parameter.
    QTest::newRow("communication twice") << comm("PDO1,SYNC1,0,0,0;PDO1,EVENT1,0,0,0")
                                         << "Redeclaration of communication profile for PDO that was already setup: \"PDO1,EVENT1,0,0,0\".";
    // A mapping is a PDO followed by pairs of object and size. Two fields lack a size, and four
    // leave an object without one.
    QTest::newRow("mapping of two fields") << map("PDO3,0x601000") << "Invalid mapping: \"PDO3,0x601000\".";
    QTest::newRow("mapping of four fields") << map("PDO3,0x601000,16,0x6020") << "Invalid mapping: \"PDO3,0x601000,16,0x6020\".";
    QTest::newRow("mapping PDO 9") << map("PDO9,0x601000,16") << "Invalid PDO number for mapping \"PDO9,0x601000,16\".";
    QTest::newRow("mapping size 12") << map("PDO3,0x601000,12") << "Invalid entry size for mapping \"PDO3,0x601000,12\".";
    // An object is a 16-bit index and an 8-bit subindex, 24 bits together; 0x1000000 is the first
    // value that needs 25.
    QTest::newRow("mapping object too large") << map("PDO3,0x1000000,8") << "Invalid full object index for mapping \"PDO3,0x1000000,8\".";
    QTest::newRow("mapping object 0") << map("PDO3,zz,8") << "Invalid full object index for mapping \"PDO3,zz,8\".";
    QTest::newRow("mapping twice") << map("PDO1,0x601000,16;PDO1,0x601100,8")
                                   << "Redeclaration of mapping for PDO that was already setup: \"PDO1,0x601100,8\".";
}

// The spy is attached before the initialisation, to show that bad settings are refused before a
// single frame is written.
void TestCanDevice::settingsErrors()
{
    QFETCH(Settings, settings);
    CanDevice device;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device.setParam(it.key(), it.value());
    QSignalSpy written(&device, &CanDevice::writeStandartFrame);
    QVERIFY(!device._initialise());
    QTEST(device.getError(), "errorText");
    QCOMPARE(written.count(), 0);
}

// Each row lists the complete conversation in order: reset, pre-operational, heartbeat time,
// communication profiles, mappings, and the start command unless it is switched off.
void TestCanDevice::configuration_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QStringList>("requests");

    QTest::newRow("defaults") << Settings() << resetAndHeartbeat + defaultCommunication + withoutBlanks(defaultMapping) + start;
    QTest::newRow("nothing but reset and heartbeat")
        << Settings{{"communicationPDO", ""}, {"mappingPDO", ""}, {"operationalStateOnInit", "false"}}
        << resetAndHeartbeat;
    // Keywords are accepted in lower case. PDO 2 uses object 0x1801 and id 0x285, event2 is sent
    // as type 0xFF, the heartbeat of 1000 as e8 03 (0x03E8) and the event timer of 500 as f4 01
    // (0x01F4).
    QTest::newRow("event-driven TPDO 2")
        << Settings{{"communicationPDO", "pdo2,event2,0,500,0"}, {"mappingPDO", ""}, {"producerHeartbeatTimer", "1000"}}
        << QStringList{"00008205", "00008005", "05062b1710 00e8030000", "05062301180185020080", "05062f011802ff000000",
                       "05062b01180300000000", "05062b0118 05f4010000", "05062f01180600000000", "05062301180185020000",
                       "00000105"};
    // The object is read as hexadecimal with or without 0x. The entries become 0x60100008 and
    // 0x60200120, the latter being object 0x6020 sub 1 with 0x20 = 32 bits, and the final count is
    // 2.
    QTest::newRow("two objects on TPDO 3")
        << Settings{{"communicationPDO", ""}, {"mappingPDO", "PDO3,601000,8,0x602001,32"}}
        << QStringList{"00008205", "00008005", "05062b17100000000000", "05062302180185030080", "05062f021a0000000000",
                       "050623021a0108001060", "050623021a0220012060", "05062f021a0002000000", "05062302180185030000",
                       "00000105"};
}

void TestCanDevice::configuration()
{
    QFETCH(Settings, settings);
    QFETCH(QStringList, requests);
    requests = withoutBlanks(requests);
    Fixture fixture(settings);
    QVERIFY(fixture.start());
    QVERIFY(fixture.received(requests.size()));
    // The queue is empty now: an NMT slot acts at once.
    fixture.device.switchToStoppedState();
    // The stop command also marks the end of the list: received() accepts more frames than asked
    // for, so the exact comparison below is what catches a surplus request sent before it.
    QVERIFY(fixture.received(requests.size() + 1));
    QCOMPARE(fixture.node.received, requests + QStringList{"00000205"});
    QCOMPARE(fixture.device.getState(), BaseDevice::Working);
    QCOMPARE(fixture.device.status(), CanDevice::StatusWorking);
}

void TestCanDevice::heartbeatLostAndRecovered()
{
    Fixture fixture({{"producerHeartbeatTimer", "1000"}, {"communicationPDO", ""}, {"mappingPDO", ""}});
    QVERIFY(fixture.start());
    // Reset, pre-operational, heartbeat time and start: four frames when both PDO parameters are
    // empty.
    QVERIFY(fixture.received(4));
    // In a CANopen heartbeat 5 means operational; 0x7F, sent further down, means pre-operational.
    fixture.node.sendHeartbeat(5);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.states.count(), 1, busWaitMs);
    QCOMPARE(fixture.states.at(0).at(0).toInt(), 5);

    // Silence for two heartbeat periods.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.log.events.contains("2 No heartbeat messages was received"), busWaitMs);
    QCOMPARE(fixture.device.getState(), BaseDevice::Warning);
    QCOMPARE(fixture.device.status(), CanDevice::StatusNoHeartbeat);

    // The node is back.
    fixture.node.sendHeartbeat(0x7F);
    // The second state is the new heartbeat itself, so losing the heartbeat changed the status
    // without emitting a device state.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.states.count(), 2, busWaitMs);
    QCOMPARE(fixture.states.at(1).at(0).toInt(), 0x7F);
    QCOMPARE(fixture.device.status(), CanDevice::StatusWorking);
    QCOMPARE(fixture.device.getState(), BaseDevice::Working);
    QCOMPARE(fixture.log.events.last(), QStringLiteral("0 Working normally"));
}

void TestCanDevice::abortClearsQueue()
{
    Fixture fixture;
    // Key of index 0x1017 and subindex 0, the heartbeat time, which is the third request. The
    // default communication and mapping requests would follow it, so their absence shows that the
    // queue was dropped.
    fixture.node.abortedObjects.insert(0x101700);
    // Has to be announced before the message appears, and the test fails if it does not. The
    // payload is the SDO abort code in little-endian order, 0x06020000: the object does not exist.
    QTest::ignoreMessage(QtWarningMsg,
                         "Invalid SDO command was received, some error occurred. Payload: 00:00:02:06");
    QVERIFY(fixture.start());
    QTRY_VERIFY_WITH_TIMEOUT(fixture.log.events.contains("2 CAN device return error on message"), busWaitMs);
    QCOMPARE(fixture.device.status(), CanDevice::StatusErrorAnswer);
    QCOMPARE(fixture.device.getState(), BaseDevice::Warning);
    // Nothing else was queued: an NMT slot acts at once.
    fixture.device.switchToOperationalState();
    QVERIFY(fixture.received(4));
    QCOMPARE(fixture.node.received, resetAndHeartbeat + start);
}

void TestCanDevice::silentNode()
{
    // The interval is static and shared by all devices, so it is restored before QVERIFY, which
    // would return early on a failure. The device must have taken up the 50 ms by the end of
    // start(): four repeats at 5000 ms would outlast busWaitMs.
    CanDevice::setRetryInterval(50);
    Fixture fixture;
    fixture.node.silent = true;
    const bool started = fixture.start();
    CanDevice::setRetryInterval(5000);
    QVERIFY(started);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.log.events.contains("2 CAN device doesn't respond on settings command"),
                             busWaitMs);
    QVERIFY(fixture.received(5));
    // The first reset and four repeats; without an answer the device does not go on to the next
    // request.
    QCOMPARE(fixture.node.received, (QStringList{"00008205", "00008205", "00008205", "00008205", "00008205"}));
    QCOMPARE(fixture.device.status(), CanDevice::StatusNoAnswer);
    // Stalled: the slots stay quiet.
    fixture.device.switchToOperationalState();
    QCOMPARE(fixture.device.getState(), BaseDevice::Warning);
    QCOMPARE(fixture.log.events.count("2 CAN device doesn't respond on settings command"), 1);
}

void TestCanDevice::baudRate()
{
    Fixture fixture({{"communicationPDO", ""}, {"mappingPDO", ""}});
    QVERIFY(fixture.start());
    QVERIFY(fixture.received(4));
    QTest::ignoreMessage(QtWarningMsg, "Invalid baud rate was passed in CanDevice::setBaudRate");
    // An unsupported rate only warns. The exact list at the end shows that it sent nothing.
    fixture.device.setBaudRate(300);
    fixture.device.setBaudRate(250);
    QVERIFY(fixture.received(8));
    fixture.device.switchToOperationalState();
    QVERIFY(fixture.received(9));
    // Skips the four initialisation frames. A rate of 250 is written as value 2 to object 0x2001,
    // then the bytes 73 61 76 65 ("save") go to 0x1010 sub 1 to store it, and command 0x81 resets
    // the node so that it takes effect.
    QCOMPARE(fixture.node.received.mid(4), (QStringList{"00008005", "05062f01200002000000", "05062310100173617665",
                                                        "00008105", "00000105"}));
}

void TestCanDevice::nodeIdChange()
{
    Fixture fixture({{"communicationPDO", ""}, {"mappingPDO", ""}});
    QVERIFY(fixture.start());
    QVERIFY(fixture.received(4));
    QTest::ignoreMessage(QtWarningMsg, "Invalid node id was passed in CanDevice::setNodeId");
    // 128 is out of range and only warns, and 5 is already the current id, so neither sends a
    // frame. Only the change to 6 adds the four frames awaited next.
    fixture.device.setNodeId(128);
    fixture.device.setNodeId(5);
    fixture.device.setNodeId(6);
    QVERIFY(fixture.received(8));
    // The parameter takes the new id only in the course of the exchange, so it is polled. The
    // start command that follows must go to node 6, while the reset before it was still addressed
    // to node 5.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.device.getParam("nodeId")->raw(), QStringLiteral("0x6"), busWaitMs);
    QCOMPARE(fixture.device.status(), CanDevice::StatusWorking);
    fixture.device.switchToOperationalState();
    QVERIFY(fixture.received(9));
    QCOMPARE(fixture.node.received.mid(4), (QStringList{"00008005", "05062f00200006000000", "05062310100173617665",
                                                        "00008105", "00000106"}));
    // A new initialisation addresses the new id.
    fixture.device._deinitialise();
    QVERIFY(fixture.device._initialise());
    // The count goes on from the start of the fixture, so the tenth frame, at index 9, is the
    // first one of the second initialisation.
    QVERIFY(fixture.received(10));
    QCOMPARE(fixture.node.received.at(9), QStringLiteral("00008206"));
}

// The moc include that follows is needed because classes with Q_OBJECT are defined in this source
// file and not in a header.
QUARN_TEST_MAIN(TestCanDevice)
#include "tst_candevice.moc"
