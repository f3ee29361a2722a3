/*
 * Runs CanInterface against a second CAN device on a virtual bus and checks what crosses between
 * them. Fixture pairs the device under test with a peer on one bus URL: frames the peer writes
 * come back as the device's output signals, and frames the device writes are taken from the peer.
 * A frame array is the identifier, low byte first, in two bytes (standard) or four (extended),
 * followed by the payload. Tests that exchange frames must call start() first; where nothing
 * should be sent, a marker frame written afterwards must be the first to arrive. The bus plugin
 * name is static, so it is shared by the whole run.
 */
#include "canbustesthelpers.h"
#include "devices/can/canframe.h"
#include "devices/can/caninterface.h"
#include "model/zoevents.h"
#include "testenvironment.h"

#include <QCanBusFrame>
#include <QDateTime>
#include <QSignalSpy>

using namespace QuarnTest;

namespace {

// Collects device events as text for the lifetime of the object. Registration hands out a pointer
// to this object, so the destructor has to withdraw it or later events would go to a dead
// listener.
class EventLog : public ZoEventListener
{
    Q_OBJECT
public:
    EventLog() { ZoEvents::registerEventListener(this); }
    ~EventLog() override { ZoEvents::removeEventListener(this); }
    QStringList events;

public slots:
    // The level goes in front as a number, giving for example "0 Working normally". The text is
    // substituted last, so a percent sequence inside it is left alone. Tests read the list
    // straight after a device call without running the event loop, so they rely on the event
    // having been delivered by then.
    void onEventReceived(ZoEvent event) override { events << QStringLiteral("%1 %2").arg(int(event.level)).arg(event.text); }
};

// An interface device on a bus of its own, initialised, and a connected peer.
struct Fixture
{
    // The counter needs a value even in tests that have nothing to do with SYNC, because
    // initialisation fails when it is not set.
    explicit Fixture(const QString& syncCounter = QStringLiteral("3"))
    {
        device.setObjectName(QStringLiteral("%1 %2").arg(QTest::currentTestFunction(), QTest::currentDataTag()));
        device.setParam(QStringLiteral("interface"), url);
        device.setParam(QStringLiteral("syncCounter"), syncCounter);
    }

    // Both ends connected, so that frames pass both ways. The peer comes
    // first and so holds the bus, which then outlives the device's own end.
    bool start()
    {
        peer = connectPeer(url);
        // The order matters: the device's QCanBusDevice child is looked up only after
        // _initialise() has succeeded, and || stops at the first step that fails.
        if (!peer || !waitConnected(peer.get()) || !device._initialise() ||
            !waitConnected(device.findChild<QCanBusDevice*>()))
            return false;
        // Connected is not yet on the bus: the bus forwards frames to an end
        // only once it has read that end's greeting, which precedes the end's
        // first frame. A probe from the device that reaches the peer shows
        // both ends on the bus.
        device.writeStandartFrame(QByteArray::fromHex("ff07"));
        // The probe bytes ff 07 are identifier 0x7FF, low byte first, without payload. Taking the
        // frame here also removes it from the peer, so the next frame a test takes is its own.
        QCanBusFrame probe;
        return takeFrame(peer.get(), probe) && probe.frameId() == 0x7FFu;
    }

    // Declaration order matters. The URL exists before the constructor body hands it to the
    // device, and the spies come after the device they watch, so they are also destroyed before
    // it.
    QString url = freeBusUrl();
    CanInterface device;
    std::unique_ptr<QCanBusDevice> peer;
    // Both spies count from construction on. A test that expects exactly one received frame
    // therefore also shows that the probe written by start() is not reported back as received.
    QSignalSpy standard{&device, &CanInterface::outputStandartFrame};
    QSignalSpy extended{&device, &CanInterface::outputExtendedFrame};
};

// fromHex skips characters that are not hex digits, so a typing slip in a row gives a shorter
// array, not an error.
QByteArray bytes(const char* hex)
{
    return QByteArray::fromHex(hex);
}

} // namespace

class TestCanInterface : public QObject
{
    Q_OBJECT
private slots:
    // Set once before the first test, as devices take the plugin from this static setting.
    // initialisation() changes it for each row and has to put it back.
    void initTestCase() { CanInterface::setBusPlugin(QStringLiteral("virtualcan")); }
    void declaration();
    void initialisation_data();
    void initialisation();
    void receive_data();
    void receive();
    void transmit_data();
    void transmit();
    void syncCounter_data();
    void syncCounter();
    void timeFrame();
    void busErrorReportedAndCleared();
    void silentWhileNotInitialised();
};

void TestCanInterface::declaration()
{
    CanInterface device;
    QStringList listed;
    for (const Param* param : device.params())
        listed << param->name() + '=' + param->raw() + '|' + param->displayName() + '|' +
                      (param->getStrictOptions() ? "strict" : "free");
    QCOMPARE(listed, (QStringList{"interface=|Interface|free", "syncCounter=|SYNC Counter Max Value|strict"}));
    // Slots and signals are compared as signature strings in order, so renaming or reordering one,
    // or changing its argument type, fails here.
    QCOMPARE(device.getSlots(), (QStringList{"writeStandartFrame(QByteArray)", "writeExtendedFrame(QByteArray)",
                                             "sendSYNCFrame()", "sendTimestampFrame()"}));
    QCOMPARE(device.getSignals(), (QStringList{"outputStandartFrame(QByteArray)", "outputExtendedFrame(QByteArray)"}));
    QCOMPARE(CanInterface::typeInfo().threadingPolicy, DeviceTypeInfo::OwnThread);
    QCOMPARE(CanInterface::typeInfo().categories, QStringList{"IO"});
    // Nothing set: the missing interface and counter fail cleanly.
    QVERIFY(!device._initialise());
    QVERIFY(!device.getError().isEmpty());
}

void TestCanInterface::initialisation_data()
{
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<QString>("interfaceSuffix");
    QTest::addColumn<QString>("syncCounter");
    // An empty errorStart marks a row that must initialise; otherwise the error has to begin with
    // this text.
    QTest::addColumn<QString>("errorStart");

    const QString range = QStringLiteral("Invalid max value for SYNC counter! Must be in range: [0, 240].");
    QTest::newRow("counter 240") << "virtualcan" << "/can0" << "240" << QString();
    QTest::newRow("counter 0") << "virtualcan" << "/can0" << "0" << QString();
    // 240 is the highest accepted maximum, so 241 and -1 lie just outside either end of the range.
    QTest::newRow("counter 241") << "virtualcan" << "/can0" << "241" << range;
    QTest::newRow("counter -1") << "virtualcan" << "/can0" << "-1" << range;
    QTest::newRow("counter not set") << "virtualcan" << "/can0" << "" << "Parameter \"syncCounter\" (\"SYNC Counter Max Value\")";
    QTest::newRow("unknown plugin") << "nosuchplugin" << "/can0" << "0" << "Can't create CAN device: \"";
}

void TestCanInterface::initialisation()
{
    QFETCH(QString, plugin);
    QFETCH(QString, interfaceSuffix);
    QFETCH(QString, syncCounter);
    QFETCH(QString, errorStart);

    CanInterface::setBusPlugin(plugin);
    Fixture fixture(syncCounter);
    // Replaces what follows the last slash of the URL: section('/', 0, -2) turns a/b/c into a/b,
    // and the suffix makes it a/b/can0.
    fixture.device.setParam(QStringLiteral("interface"), fixture.url.section('/', 0, -2) + interfaceSuffix);
    const bool initialised = fixture.device._initialise();
    // Deinitialising must work after a failed attempt too, and the second attempt must end like
    // the first.
    fixture.device._deinitialise();
    const bool again = fixture.device._initialise();
    // Restored before the first check, because a failing QCOMPARE returns from the function and
    // would leave the row's plugin in place for later tests.
    CanInterface::setBusPlugin(QStringLiteral("virtualcan"));
    QCOMPARE(initialised, errorStart.isEmpty());
    QCOMPARE(again, initialised);
    QVERIFY2(fixture.device.getError().startsWith(errorStart), qPrintable(fixture.device.getError()));
    if (!initialised)
        QCOMPARE(fixture.device.getState(), BaseDevice::Failed);
}

void TestCanInterface::receive_data()
{
    QTest::addColumn<uint>("identifier");
    QTest::addColumn<bool>("extendedFormat");
    QTest::addColumn<bool>("flexible");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("onExtended");
    QTest::addColumn<QByteArray>("array");

    QTest::newRow("standard data") << 0x181u << false << false << bytes("0102") << false << bytes("81010102");
    // Identifier 0x181 becomes 81 01, and the payload 01 02 follows unchanged.
    QTest::newRow("extended data") << 0x18FF0001u << true << false << bytes("AA") << true << bytes("0100FF18AA");
    // The frame's format flag selects the signal, not the size of the identifier: 0x123 would fit
    // in 11 bits but still arrives as four bytes on the extended output.
    QTest::newRow("extended format, small id") << 0x123u << true << false << QByteArray() << true << bytes("23010000");
    QTest::newRow("NMT") << 0x0u << false << false << bytes("0105") << false << bytes("00000105");
    QTest::newRow("CAN FD of 12 bytes") << 0x281u << false << true << bytes("0102030405060708090A0B0C") << false
                                        << bytes("81020102030405060708090A0B0C");
}

void TestCanInterface::receive()
{
    QFETCH(uint, identifier);
    QFETCH(bool, extendedFormat);
    QFETCH(bool, flexible);
    QFETCH(QByteArray, payload);
    QFETCH(bool, onExtended);
    QFETCH(QByteArray, array);

    Fixture fixture;
    QVERIFY(fixture.start());
    // The format is set explicitly after construction, since an identifier such as 0x123 does not
    // reveal that an extended frame is meant.
    QCanBusFrame frame(identifier, payload);
    frame.setExtendedFrameFormat(extendedFormat);
    frame.setFlexibleDataRateFormat(flexible);
    QVERIFY(fixture.peer->writeFrame(frame));

    QSignalSpy& expected = onExtended ? fixture.extended : fixture.standard;
    QSignalSpy& other = onExtended ? fixture.standard : fixture.extended;
    // The frame crosses the bus through the event loop, hence the wait. The other output is
    // checked after it, when the frame has been handled.
    QTRY_COMPARE_WITH_TIMEOUT(expected.count(), 1, busWaitMs);
    QCOMPARE(expected.at(0).at(0).toByteArray().toHex(), array.toHex());
    QCOMPARE(other.count(), 0);
}

void TestCanInterface::transmit_data()
{
    QTest::addColumn<bool>("viaExtended");
    QTest::addColumn<QByteArray>("array");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<uint>("identifier");
    QTest::addColumn<bool>("extendedFormat");
    QTest::addColumn<bool>("flexible");

    QTest::newRow("NMT") << false << bytes("00000105") << true << 0u << false << false;
    QTest::newRow("SDO request") << false << bytes("0F064003100000000000") << true << 0x60Fu << false << false;
    // When sending, the identifier's value decides the format, whichever slot is used. Bytes 00 08
    // are 0x800, one above the 11-bit limit 0x7FF, so the frame goes out extended; the next row is
    // the reverse, with 0x123 sent as a standard frame.
    QTest::newRow("standard slot, id above 11 bits") << false << bytes("0008AA") << true << 0x800u << true << false;
    QTest::newRow("extended slot, small id") << true << bytes("23010000BB") << true << 0x123u << false << false;
    QTest::newRow("extended slot, 29-bit id") << true << bytes("0100FF18AA") << true << 0x18FF0001u << true << false;
    QTest::newRow("12 payload bytes as CAN FD") << false << bytes("81020102030405060708090A0B0C") << true << 0x281u
                                                << false << true;
    // From here on the frames are refused: arrays shorter than their identifier, a payload of 9
    // bytes, which is not a CAN FD length, and 0x20000000, one above the 29-bit limit 0x1FFFFFFF.
    QTest::newRow("one byte") << false << bytes("81") << false << 0u << false << false;
    QTest::newRow("three extended bytes") << true << bytes("010203") << false << 0u << false << false;
    QTest::newRow("9 payload bytes") << false << bytes("8102010203040506070809") << false << 0u << false << false;
    QTest::newRow("id above 29 bits") << true << bytes("00000020AA") << false << 0u << false << false;
}

void TestCanInterface::transmit()
{
    QFETCH(bool, viaExtended);
    QFETCH(QByteArray, array);
    QFETCH(bool, sent);

    Fixture fixture;
    QVERIFY(fixture.start());
    if (viaExtended)
        fixture.device.writeExtendedFrame(array);
    else
        fixture.device.writeStandartFrame(array);
    // A marker after it: the peer sees the frame first, or only the marker.
    fixture.device.writeStandartFrame(bytes("7F07AB"));

    QCanBusFrame frame;
    QVERIFY(takeFrame(fixture.peer.get(), frame));
    // The marker 7F 07 AB has identifier 0x77F. Arriving first, it proves that the refused frame
    // was not sent, without waiting for a timeout.
    if (!sent) {
        QCOMPARE(frame.frameId(), 0x77Fu);
        return;
    }
    QTEST(uint(frame.frameId()), "identifier");
    QTEST(frame.hasExtendedFrameFormat(), "extendedFormat");
    QTEST(frame.hasFlexibleDataRateFormat(), "flexible");
    QCOMPARE(frame.payload().toHex(), array.mid(viaExtended ? 4 : 2).toHex());
    // The marker comes directly after the frame, so the array was sent exactly once.
    QVERIFY(takeFrame(fixture.peer.get(), frame));
    QCOMPARE(frame.frameId(), 0x77Fu);
}

void TestCanInterface::syncCounter_data()
{
    QTest::addColumn<QString>("maximum");
    QTest::addColumn<QList<QByteArray>>("payloads");
    // The counter runs from 1 to the maximum and starts again at 1, so five frames carry 1, 2, 3,
    // 1, 2. With a maximum of 0 or 1 the frame has no payload.
    QTest::newRow("maximum 3 wraps") << "3"
                                     << QList<QByteArray>{bytes("01"), bytes("02"), bytes("03"), bytes("01"),
                                                          bytes("02")};
    QTest::newRow("maximum 1 carries no data") << "1" << QList<QByteArray>{QByteArray(), QByteArray()};
    QTest::newRow("maximum 0 carries no data") << "0" << QList<QByteArray>{QByteArray(), QByteArray()};
    QTest::newRow("maximum 240") << "240" << QList<QByteArray>{bytes("01"), bytes("02")};
}

void TestCanInterface::syncCounter()
{
    QFETCH(QString, maximum);
    QFETCH(QList<QByteArray>, payloads);
    Fixture fixture(maximum);
    QVERIFY(fixture.start());
    for (int i = 0; i < payloads.size(); ++i)
        fixture.device.sendSYNCFrame();
    for (const QByteArray& payload : payloads) {
        QCanBusFrame frame;
        QVERIFY(takeFrame(fixture.peer.get(), frame));
        QCOMPARE(frame.frameId(), 0x080u);
        QCOMPARE(frame.payload().toHex(), payload.toHex());
    }
}

void TestCanInterface::timeFrame()
{
    Fixture fixture;
    QVERIFY(fixture.start());
    // Taken on either side of the call, these two times bound the timestamp the device may put in
    // the frame.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    fixture.device.sendTimestampFrame();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QCanBusFrame frame;
    QVERIFY(takeFrame(fixture.peer.get(), frame));
    QCOMPARE(frame.frameId(), 0x100u);
    // The two identifier bytes are put back in front, so a size of 8 means a payload of 6: four
    // bytes of milliseconds and two of days, low byte first. The check also guards the indexing
    // below.
    const QByteArray array = QByteArray::fromHex("0001") + frame.payload();
    QCOMPARE(array.size(), 8);
    // Decoded back: days since 1984 and milliseconds of the day.
    const QByteArray payload = frame.payload();
    quint32 ms = 0;
    // The cast to quint8 prevents sign extension: a byte 0x80 held in a signed char would
    // otherwise set the upper bits as well.
    for (int i = 0; i < 4; ++i)
        ms |= quint32(quint8(payload.at(i))) << (8 * i);
    const quint32 days = quint8(payload.at(4)) | (quint32(quint8(payload.at(5))) << 8);
    // 441763200000 is the start of 1984 in UTC, in milliseconds since 1970: 5113 days of 86400000
    // ms.
    const qint64 sent = 441763200000LL + qint64(days) * 86400000LL + ms;
    QVERIFY(sent >= before && sent <= after);
}

void TestCanInterface::busErrorReportedAndCleared()
{
    // Declared before the fixture and so destroyed after it, the log is still registered while the
    // device is torn down.
    EventLog log;
    Fixture fixture;
    // start() is not used here, because it would wait for the connection and the write below would
    // then succeed.
    QVERIFY(fixture.device._initialise());
    // The bus is still connecting: the write is refused and reported.
    fixture.device.writeStandartFrame(bytes("00000105"));
    QCOMPARE(fixture.device.getState(), BaseDevice::Warning);
    QVERIFY2(!fixture.device.getError().isEmpty(), "no error text");
    QCOMPARE(log.events.size(), 1);
    QVERIFY(log.events.at(0).startsWith("1 "));
    // Once connected the bus works again.
    QVERIFY(waitConnected(fixture.device.findChild<QCanBusDevice*>()));
    // The connection alone clears the warning; no second write is needed.
    QCOMPARE(fixture.device.getState(), BaseDevice::Working);
    QVERIFY(fixture.device.getError().isEmpty());
    QCOMPARE(log.events.last(), QStringLiteral("0 Working normally"));
}

void TestCanInterface::silentWhileNotInitialised()
{
    Fixture fixture;
    QVERIFY(fixture.start());
    // The peer stays connected, so it would receive anything the three calls below put on the bus.
    fixture.device._deinitialise();
    fixture.device.writeStandartFrame(bytes("00000105"));
    fixture.device.sendSYNCFrame();
    fixture.device.sendTimestampFrame();
    // Reopened, the device sends a marker: the peer sees it first.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.device.findChild<QCanBusDevice*>() == nullptr, busWaitMs);
    // Reopened only once the old QCanBusDevice child is gone, as findChild could otherwise return
    // the closing one.
    QVERIFY(fixture.device._initialise());
    QVERIFY(waitConnected(fixture.device.findChild<QCanBusDevice*>()));
    fixture.device.writeStandartFrame(bytes("7F07AB"));
    QCanBusFrame frame;
    QVERIFY(takeFrame(fixture.peer.get(), frame));
    QCOMPARE(frame.frameId(), 0x77Fu);
}

QUARN_TEST_MAIN(TestCanInterface)
#include "tst_caninterface.moc"
