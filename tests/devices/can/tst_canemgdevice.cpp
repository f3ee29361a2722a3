/*
 * Checks how the emergency device loads its alarm list, turns emergency frames into events and
 * reads a node's stored error history. Two ways of driving it are used: frames put straight into
 * its slots with a signal spy on the replies, or a full virtual bus with a scripted node
 * answering. In both cases the outcome is read from an event log that keeps the events of one
 * sender, so the device's object name has to equal the log's name. Alarm files are written to a
 * temporary working folder, which must be set up before the first test runs. Initialising the
 * device sends the first history request, so whatever should receive it has to be ready by then.
 */
#include "canopentestnode.h"
#include "devices/can/canemgdevice.h"
#include "devices/can/caninterface.h"
#include "model/zoevents.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace QuarnTest;

namespace {

// A copy of the event fields that the tests compare. The level is held as a plain number: in the
// expected texts 0 goes with normal work, 1 with warnings and 2 with alarms and errors.
struct Event
{
    int level;
    QString text;
    QDateTime time;
};

// Collects events for one sender name. It registers itself for its whole lifetime and unregisters
// in the destructor, so the event source is not left with a pointer to a destroyed log.
class EventLog : public ZoEventListener
{
    Q_OBJECT
public:
    explicit EventLog(const QString& sender) : m_sender(sender) { ZoEvents::registerEventListener(this); }
    ~EventLog() override { ZoEvents::removeEventListener(this); }
    // In order of arrival, which the history tests rely on to check that older entries come first.
    QList<Event> events;

    // Flattens the log into lines such as "2 ALARM! Group: Drive; Overcurrent", so that level,
    // text and order are compared in one go.
    QStringList texts() const
    {
        QStringList list;
        // The text goes in with the last arg() call, so placeholders inside it survive. For alarm
        // 0x5000 the line still ends in "Keeps %1 and %2".
        for (const Event& event : events)
            list << QStringLiteral("%1 %2").arg(event.level).arg(event.text);
        return list;
    }

public slots:
    void onEventReceived(ZoEvent event) override
    {
        // Other senders report through the same event source, the bus interface possibly among
        // them; without this test their events would upset the exact counts.
        if (event.sender == m_sender)
            events << Event{int(event.level), event.text, event.time};
    }

private:
    QString m_sender;
};

// Ids are hexadecimal with or without the 0x prefix: group 10 is matched by byte 0x10 and alarm 1a
// by code 0x001A. The types are spelt in both cases on purpose, and one text holds placeholders to
// show that it is passed on unformatted.
const char* const validAlarms = R"(groups:
  - id: 0x01
    name: Drive
    alarms:
      - id: 0x2310
        text: Overcurrent
        type: Alarm
      - id: 0x4210
        text: Temperature high
        type: Warning
      - id: 0x5000
        text: Keeps %1 and %2
        type: alarm
  - id: 10
    name: Sixteen
    alarms:
      - id: 1a
        text: Lower-case warning
        type: warning
)";

// Writes into the current folder and returns the path, or an empty string if the file cannot be
// opened. The file is closed when the function returns, so the content is on disk before a device
// reads it.
QString writeAlarmFile(const QString& name, const QByteArray& content)
{
    QFile file(QDir::current().filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    return file.fileName();
}

QByteArray bytes(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// The emergency device for node 0x0F, named after the running test case.
struct Fixture
{
    // Runs after the members are built, so the log is already listening when the device gets its
    // name. The node id is left at its default, 0xF.
    Fixture()
    {
        device.setObjectName(name);
        device.setParam(QStringLiteral("alarmCodesPath"), writeAlarmFile(QStringLiteral("alarms.yml"), validAlarms));
    }
    // Has to stay above the log, which is initialised from it, since members are built in order of
    // declaration. Function plus data tag makes the name differ from row to row, which keeps the
    // events of separate cases apart.
    QString name = QStringLiteral("%1 %2").arg(QTest::currentTestFunction(), QTest::currentDataTag());
    CanEmgDevice device;
    EventLog log{name};
    QSignalSpy written{&device, &CanEmgDevice::writeStandartFrame};
};

// The same on a bus of its own, with the test node 0x0F on it.
struct BusFixture : Fixture
{
    // Both ends get the same url, so they meet on one bus. The url is declared before the node and
    // is therefore ready when the node's constructor uses it.
    BusFixture()
        : node(url, 0x0F)
    {
        bus.setParam(QStringLiteral("interface"), url);
        bus.setParam(QStringLiteral("syncCounter"), QStringLiteral("0"));
        QObject::connect(&device, &CanEmgDevice::writeStandartFrame, &bus, &CanInterface::writeStandartFrame);
        QObject::connect(&bus, &CanInterface::outputStandartFrame, &device, &CanEmgDevice::inputStandartFrame);
    }
    // The order matters: the bus has no QCanBusDevice child to wait for until it is initialised,
    // and the emergency device comes last because its initialisation sends a request at once. The
    // first step that fails ends the chain and gives false.
    bool start()
    {
        if (!node.waitReady() || !bus._initialise() || !waitConnected(bus.findChild<QCanBusDevice*>()))
            return false;
        return device._initialise();
    }
    QString url = freeBusUrl();
    CanOpenTestNode node;
    CanInterface bus;
};

// The expected request for one subindex of object 0x1003, in hex. Identifier 0x60F (0x600 plus
// node 0x0F) is stored low byte first as 0f06, then come command 40, index 0310, the subindex in
// two digits and four zero bytes. Subindex 1 gives 0f064003100100000000.
QString upload(int subindex)
{
    return QStringLiteral("0f064003 10%1 00000000").arg(subindex, 2, 16, QLatin1Char('0')).remove(' ');
}

} // namespace

class TestCanEmgDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void declaration();
    void alarmFiles_data();
    void alarmFiles();
    void emergencies_data();
    void emergencies();
    void historyOldestFirst();
    void historyAborted();
    void historyTimesOut();
    void historyOfNoEntries();

private:
    // Lives as long as the test object, since it is the current folder for all the tests; its
    // destructor deletes the folder with the alarm files.
    QTemporaryDir m_workDir;
};

// Runs before the other slots. The bus plugin is a static setting and has to be chosen before a
// fixture opens its bus, and the change of folder keeps the relative alarm file names inside the
// temporary folder.
void TestCanEmgDevice::initTestCase()
{
    CanInterface::setBusPlugin(QStringLiteral("virtualcan"));
    QVERIFY(m_workDir.isValid());
    QVERIFY(QDir::setCurrent(m_workDir.path()));
}

void TestCanEmgDevice::declaration()
{
    CanEmgDevice device;
    QStringList listed;
    // The raw text is compared, not a parsed number, so a default written as 0xF must stay in that
    // form.
    for (const Param* param : device.params())
        listed << param->name() + '=' + param->raw() + '|' + param->displayName();
    QCOMPARE(listed, (QStringList{"alarmCodesPath=alarm.yml|Alarm Codes Path", "nodeId=0xF|Node ID"}));
    QCOMPARE(device.getSlots(), (QStringList{"inputStandartFrame(QByteArray)", "inputExtendedFrame(QByteArray)"}));
    QCOMPARE(device.getSignals(), QStringList{"writeStandartFrame(QByteArray)"});
    // The default file does not exist in the working folder: a clean failure.
    QVERIFY(!device._initialise());
    QCOMPARE(device.getError(), QStringLiteral("Alarm file not found or inaccessible."));
}

void TestCanEmgDevice::alarmFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("nodeId");
    QTest::addColumn<QString>("errorStart");

    QTest::newRow("valid") << QByteArray(validAlarms) << "0xF" << QString();
    QTest::newRow("no file") << QByteArray() << "0xF" << "Alarm file not found or inaccessible.";
    QTest::newRow("malformed: unclosed bracket on line 3")
        << QByteArray("groups:\n  - id: 1\n    alarms: [ {id: 1, type: Alarm}\n") << "0xF"
        << "Malformed YAML at line ";
    QTest::newRow("no groups") << QByteArray("alarms: []\n") << "0xF" << "YAML Error: ";
    QTest::newRow("groups not a sequence") << QByteArray("groups: 5\n") << "0xF" << "YAML Error: ";
    QTest::newRow("type Info") << QByteArray("groups:\n  - id: 1\n    alarms:\n      - id: 1\n        type: Info\n")
                               << "0xF" << "YAML Error: ";
    QTest::newRow("type missing") << QByteArray("groups:\n  - id: 1\n    alarms:\n      - id: 1\n") << "0xF"
                                  << "YAML Error: ";
    // Read as hexadecimal, 100 is 0x100, one more than the single group byte of an emergency frame
    // can hold.
    QTest::newRow("group id above 0xFF") << QByteArray("groups:\n  - id: 100\n    alarms: []\n") << "0xF"
                                         << "YAML Error: ";
    QTest::newRow("negative alarm id")
        << QByteArray("groups:\n  - id: 1\n    alarms:\n      - id: -1\n        type: Alarm\n") << "0xF"
        << "YAML Error: ";
    QTest::newRow("alarms missing") << QByteArray("groups:\n  - id: 1\n    name: x\n") << "0xF" << "YAML Error: ";
    QTest::newRow("empty file") << QByteArray("") << "0xF" << "YAML Error: ";
    // Node ids run from 1 to 127, so this row and the next take the values just outside both ends,
    // with a valid alarm file so that only the id can fail.
    QTest::newRow("node 0 before the file") << QByteArray(validAlarms) << "0" << "Invalid value for \"Node Id\".";
    QTest::newRow("node 128") << QByteArray(validAlarms) << "128" << "Invalid value for \"Node Id\".";
}

// An empty errorStart stands for a successful initialisation. Otherwise it is the beginning of the
// expected error, which leaves the parser's own wording open.
void TestCanEmgDevice::alarmFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, nodeId);
    QFETCH(QString, errorStart);

    CanEmgDevice device;
    const QString path = m_workDir.filePath(QStringLiteral("fixture %1.yml").arg(QTest::currentDataTag()));
    // Comparing with a QByteArray compares the characters rather than the pointers. The block also
    // closes the file, so its content is flushed before the device opens it.
    if (QTest::currentDataTag() != QByteArray("no file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    device.setParam(QStringLiteral("alarmCodesPath"), path);
    device.setParam(QStringLiteral("nodeId"), nodeId);
    QSignalSpy written(&device, &CanEmgDevice::writeStandartFrame);
    QCOMPARE(device._initialise(), errorStart.isEmpty());
    QVERIFY2(device.getError().startsWith(errorStart), qPrintable(device.getError()));
    if (errorStart == QLatin1String("Malformed YAML at line "))
        QCOMPARE(device.getError(), QStringLiteral("Malformed YAML at line 4"));
    // A successful initialisation starts the history reading.
    QCOMPARE(written.count(), errorStart.isEmpty() ? 1 : 0);
    // The request for subindex 0 of object 0x1003, the number of stored entries.
    if (errorStart.isEmpty())
        QCOMPARE(written.at(0).at(0).toByteArray().toHex(), QByteArray("0f064003100000000000"));
}

void TestCanEmgDevice::emergencies_data()
{
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QStringList>("events");

    // Identifier 0x08F is 0x080 plus node 0x0F. The data starts with the error code, low byte
    // first (10 23 is 0x2310), followed by the group byte 01; the remaining bytes do not affect
    // the text.
    QTest::newRow("alarm") << false << bytes("8F001023010000000000")
                           << QStringList{"2 ALARM! Group: Drive; Overcurrent"};
    QTest::newRow("warning") << false << bytes("8F0010420100") << QStringList{"1 WARNING! Group: Drive; Temperature high"};
    QTest::newRow("type written in lower case") << false << bytes("8F001A0010")
                                                << QStringList{"1 WARNING! Group: Sixteen; Lower-case warning"};
    QTest::newRow("text with placeholders") << false << bytes("8F00005001")
                                            << QStringList{"2 ALARM! Group: Drive; Keeps %1 and %2"};
    QTest::newRow("unknown group") << false << bytes("8F00102305000000")
                                   << QStringList{"2 Unknown emergency was just received:  Group ID: 0x5; Alarm ID: 0x2310"};
    QTest::newRow("unknown alarm of a known group")
        << false << bytes("8F00FFFF01") << QStringList{"2 Unknown emergency was just received:  Group ID: 0x1; Alarm ID: 0xFFFF"};
    // Without a third data byte the group counts as 0, whereas a frame with a single data byte has
    // no complete error code and gives no event.
    QTest::newRow("two bytes mean group 0") << false << bytes("8F001023")
                                            << QStringList{"2 Unknown emergency was just received:  Group ID: 0x0; Alarm ID: 0x2310"};
    QTest::newRow("one byte is dropped") << false << bytes("8F0010") << QStringList();
    QTest::newRow("another node") << false << bytes("8E00102301") << QStringList();
    QTest::newRow("extended array, 11-bit id") << true << bytes("8F000000102301")
                                               << QStringList{"2 ALARM! Group: Drive; Overcurrent"};
    // The identifier is 0x18FF008F, whose low 11 bits are 0x08F, the same as the emergency
    // identifier of node 0x0F. The upper bits must be looked at too, or foreign traffic would be
    // reported as an alarm.
    QTest::newRow("29-bit id whose low bits look like EMCY") << true << bytes("8F00FF18102301") << QStringList();
}

void TestCanEmgDevice::emergencies()
{
    QFETCH(bool, extended);
    QFETCH(QByteArray, frame);
    Fixture fixture;
    // Nothing before the initialisation.
    fixture.device.inputStandartFrame(frame);
    // The frame goes into both slots before initialisation, whichever the row is about, as neither
    // may report anything yet.
    fixture.device.inputExtendedFrame(frame);
    QCOMPARE(fixture.log.events.size(), 0);
    QVERIFY(fixture.device._initialise());
    // Live emergencies carry the time of reception, so the event must lie between this moment and
    // the check below. History entries carry the time stored in the node instead.
    const QDateTime before = QDateTime::currentDateTime();
    if (extended)
        fixture.device.inputExtendedFrame(frame);
    else
        fixture.device.inputStandartFrame(frame);
    QTEST(fixture.log.texts(), "events");
    for (const Event& event : fixture.log.events)
        QVERIFY(event.time >= before && event.time <= QDateTime::currentDateTime());
}

void TestCanEmgDevice::historyOldestFirst()
{
    BusFixture fixture;
    const quint32 t1 = 1700000000;
    const quint32 t2 = 1700003600;
    // The node lists its newest entry first: t2 is 3600 seconds after t1. The device has to turn
    // the order round, so the warning of t1 is expected as the first event.
    fixture.node.history = {{0x2310, 0x01, t2}, {0x4210, 0x01, t1}};
    QVERIFY(fixture.start());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.log.events.size(), 2, busWaitMs);
    QCOMPARE(fixture.log.texts(), (QStringList{"1 WARNING! Group: Drive; Temperature high",
                                               "2 ALARM! Group: Drive; Overcurrent"}));
    QCOMPARE(fixture.log.events.at(0).time, QDateTime::fromSecsSinceEpoch(t1));
    QCOMPARE(fixture.log.events.at(1).time, QDateTime::fromSecsSinceEpoch(t2));
    // Subindex 0 is read first, then 1 to 4 for the two entries, each exactly once and in
    // ascending order.
    QCOMPARE(fixture.node.received, (QStringList{upload(0), upload(1), upload(2), upload(3), upload(4)}));
    QCOMPARE(fixture.device.getState(), BaseDevice::Working);

    // A new initialisation reads again and reports each entry once more, not twice.
    fixture.device._deinitialise();
    QVERIFY(fixture.device._initialise());
    // Two events from the first run, one "Working normally" and the two history entries again make
    // five; mid(2) below skips those of the first run.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.log.events.size(), 5, busWaitMs);
    QCOMPARE(fixture.log.texts().mid(2), (QStringList{"0 Working normally", "1 WARNING! Group: Drive; Temperature high",
                                                      "2 ALARM! Group: Drive; Overcurrent"}));
    QCOMPARE(fixture.node.received.size(), 10);
}

void TestCanEmgDevice::historyAborted()
{
    BusFixture fixture;
    fixture.node.history = {{0x2310, 0x01, 1}};
    // The key joins index 0x1003 and subindex 01, so the count is still answered and the first
    // entry is refused. Reading stops there, which is why only two requests arrive.
    fixture.node.abortedObjects.insert(0x100301);
    QVERIFY(fixture.start());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.log.events.size(), 1, busWaitMs);
    QCOMPARE(fixture.log.texts(), QStringList{"2 Error occurred on reading, answer payload: 00:00:02:06"});
    QCOMPARE(fixture.device.getState(), BaseDevice::Warning);
    QCOMPARE(fixture.node.received, (QStringList{upload(0), upload(1)}));
    // Emergencies are still reported.
    fixture.node.sendEmergency(bytes("102301"));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.log.events.size(), 2, busWaitMs);
    QCOMPARE(fixture.log.texts().last(), QStringLiteral("2 ALARM! Group: Drive; Overcurrent"));
}

void TestCanEmgDevice::historyTimesOut()
{
    // The timeout is static and applies to all devices, so it is put back before the QVERIFY that
    // could leave the function early. The 50 ms keep the five attempts short.
    CanEmgDevice::setQueryTimeout(50);
    BusFixture fixture;
    fixture.node.silentOnUploads = true;
    const bool started = fixture.start();
    CanEmgDevice::setQueryTimeout(5000);
    QVERIFY(started);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.log.events.size(), 1, busWaitMs);
    QCOMPARE(fixture.log.texts(), QStringList{"2 Device does not respond on reading query"});
    QTRY_COMPARE_WITH_TIMEOUT(fixture.node.received.size(), 5, busWaitMs);
    // The same request goes out five times, the first try and four repeats, and yields a single
    // event. The device never moves on to subindex 1 without an answer.
    QCOMPARE(fixture.node.received, (QStringList{upload(0), upload(0), upload(0), upload(0), upload(0)}));
    QCOMPARE(fixture.device.getState(), BaseDevice::Warning);
}

void TestCanEmgDevice::historyOfNoEntries()
{
    Fixture fixture;
    QVERIFY(fixture.device._initialise());
    // An answer of two data bytes is dropped rather than read beyond its end.
    fixture.device.inputStandartFrame(bytes("8F05430310000100"));
    QCOMPARE(fixture.written.count(), 1);
    // The same answer with its full four data bytes, a count of 1 stored low byte first. Now the
    // device asks for subindex 1, which makes the second request.
    fixture.device.inputStandartFrame(bytes("8F054303100001000000"));
    QCOMPARE(fixture.written.count(), 2);
    QCOMPARE(fixture.written.last().at(0).toByteArray().toHex(), upload(1).toLatin1());

    // A node without entries: one request, no events.
    fixture.device._deinitialise();
    QVERIFY(fixture.device._initialise());
    fixture.device.inputStandartFrame(bytes("8F054303100000000000"));
    // With a count of 0 nothing is awaited any more, so an answer for subindex 1 must cause
    // neither a request nor an event. The third request is the one sent by the second
    // initialisation.
    fixture.device.inputStandartFrame(bytes("8F054303100100000000"));
    QCOMPARE(fixture.written.count(), 3);
    QCOMPARE(fixture.log.events.size(), 0);
}

// The moc file is included below because classes with Q_OBJECT are defined in this source file;
// without it their meta-object code would be missing at link time.
QUARN_TEST_MAIN(TestCanEmgDevice)
#include "tst_canemgdevice.moc"
