/*
 * Checks the binary form of a device record: a length-prefixed block whose fields follow in a
 * fixed order, from name to thread name. Records are compared with fixed bytes, sent through
 * toByteArray and the reading constructor, and read from cut or forged input, where isValidBlock
 * turns false but the fields already read remain. Other tests take records from live devices and
 * hold DeviceSnapshot to the same bytes. smallRecord and smallRecordBlock describe one record and
 * must be changed together.
 */
#include "model/deviceinfo.h"
#include "model/devicesnapshot.h"
#include "testdevices.h"
#include "testenvironment.h"

#include <QBuffer>
#include <QDataStream>

// Makes the type known to Qt's meta-type system, without which it cannot be a Qt Test data column.
Q_DECLARE_METATYPE(DeviceInfo)

namespace {

// name "ab", type "t", initialised, null description, empty error, no
// parameters, the signal "s()", no slots, the incoming record a/b/c, no
// outgoing records and a null thread name.
const QByteArray smallRecordBlock = QByteArray::fromHex(
    "000000000000004f"
    "0000000400610062"
    "000000020074"
    "01"
    "ffffffff"
    "00000000"
    "00000000"
    "0000000100000006007300280029"
    "00000000"
    "000000010000000a0061002f0062002f0063"
    "00000000"
    "ffffffff");

// Matches smallRecordBlock field by field: 71 payload bytes and the 8 of the length give 79, or
// 0x4f. Description and thread name are left null, which the block shows as ffffffff.
DeviceInfo smallRecord()
{
    DeviceInfo info;
    info.name = QStringLiteral("ab");
    info.type = QStringLiteral("t");
    info.initialised = true;
    // Empty but not null, so it is written as a zero count.
    info.error = QStringLiteral("");
    info.signalList = QStringList{QStringLiteral("s()")};
    info.incomingConnections = {Connection(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"))};
    return info;
}

// A block around a payload written by the test itself, for inputs that the
// record's own writer cannot produce.
QByteArray block(const QByteArray& payload)
{
    // The length counts its own 8 bytes, so an empty payload gives 8. Input made here is well
    // framed even when its payload ends early or holds odd fields.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    out << qint64(payload.size() + 8);
    return bytes + payload;
}

// QString treats null and empty as equal, so isNull is compared separately where the difference
// matters. Parameters are compared by their encoded bytes. A failing QCOMPARE returns from this
// function only: the test is marked as failed, but the caller runs on. Fields that stay local are
// left to localFieldsDoNotTravel.
void compareRecords(const DeviceInfo& actual, const DeviceInfo& expected)
{
    QCOMPARE(actual.name, expected.name);
    QCOMPARE(actual.name.isNull(), expected.name.isNull());
    QCOMPARE(actual.type, expected.type);
    QCOMPARE(actual.initialised, expected.initialised);
    QCOMPARE(actual.description, expected.description);
    QCOMPARE(actual.description.isNull(), expected.description.isNull());
    QCOMPARE(actual.error, expected.error);
    QCOMPARE(actual.error.isNull(), expected.error.isNull());
    QCOMPARE(actual.params.size(), expected.params.size());
    for (int i = 0; i < expected.params.size(); ++i)
        QCOMPARE(actual.params.at(i).toByteArray(), expected.params.at(i).toByteArray());
    QCOMPARE(actual.signalList, expected.signalList);
    QCOMPARE(actual.slotList, expected.slotList);
    QCOMPARE(actual.incomingConnections, expected.incomingConnections);
    QCOMPARE(actual.outgoingConnections, expected.outgoingConnections);
    QCOMPARE(actual.threadName, expected.threadName);
    QCOMPARE(actual.threadName.isNull(), expected.threadName.isNull());
}

// A device with a parameter set (named in another case than it was
// declared), one incoming and one outgoing connection record.
void setUpPump(TestDevice& device)
{
    device.setObjectName(QStringLiteral("pump"));
    device._setType(QStringLiteral("test"));
    device.setParam(QStringLiteral("GAIN"), QStringLiteral("2.5"));
    device.addIncomingConnection(QStringLiteral("timer0"), QStringLiteral("output(double)"),
                                 QStringLiteral("input(double)"));
    device.addOutgoingConnection(QStringLiteral("log0"), QStringLiteral("value(int)"), QStringLiteral("setValue(int)"));
}

} // namespace

class TestDeviceInfo : public QObject
{
    Q_OBJECT

private slots:
    void binaryFormMatchesTheWireLayout()
    {
        // Fixed bytes catch a change made to writer and reader alike, which a round trip would let
        // through.
        QCOMPARE(smallRecord().toByteArray().toHex(), smallRecordBlock.toHex());

        const DeviceInfo read(smallRecordBlock);
        QVERIFY(read.isValidBlock());
        compareRecords(read, smallRecord());
    }

    void roundTripKeepsEveryTransferredField_data()
    {
        QTest::addColumn<DeviceInfo>("info");

        QTest::newRow("empty record") << DeviceInfo();

        DeviceInfo full = smallRecord();
        full.description = QStringLiteral("Pump ÄÖ");
        full.error = QStringLiteral("Parameter \"Gain\" bad");
        full.threadName = QStringLiteral("defaultThread");
        Param gain(QStringLiteral("gain"));
        gain.setOptions({QStringLiteral("1"), QStringLiteral("2")});
        gain.setValue(QStringLiteral("2"));
        gain.setUnit(QStringLiteral("dB"));
        full.params = {gain, Param(QStringLiteral("mode"))};
        full.slotList = QStringList{QStringLiteral("input(double)"), QStringLiteral("input(QString)")};
        // Three empty parts travel as "//"; both separators are there, so the record still counts
        // as valid.
        full.incomingConnections.append(Connection(QString(), QString(), QString()));
        full.outgoingConnections = {Connection(QStringLiteral("r"), QStringLiteral("out()"), QStringLiteral("in()"))};
        QTest::newRow("parameters, methods and records") << full;
    }

    void roundTripKeepsEveryTransferredField()
    {
        QFETCH(DeviceInfo, info);
        const DeviceInfo read(info.toByteArray());
        QVERIFY(read.isValidBlock());
        compareRecords(read, info);
        // Encoding the result again also catches differences that compareRecords does not look at.
        QCOMPARE(read.toByteArray(), info.toByteArray());
    }

    void localFieldsDoNotTravel()
    {
        DeviceInfo info = smallRecord();
        info.isSystemDevice = true;
        info.rawParams.insert(QStringLiteral("gain"), QStringLiteral("3"));
        info.connectionStrings = QStringList{QStringLiteral("this.input(double)<t.output(double)")};
        // The bytes equal those of the plain record, so the three local fields add nothing, and
        // reading leaves them at their defaults.
        QCOMPARE(info.toByteArray(), smallRecordBlock);

        const DeviceInfo read(info.toByteArray());
        QVERIFY(!read.isSystemDevice);
        QVERIFY(read.rawParams.isEmpty());
        QVERIFY(read.connectionStrings.isEmpty());
    }

    void truncatedBlockKeepsWhatWasRead_data()
    {
        QTest::addColumn<int>("payloadSize");
        QTest::addColumn<DeviceInfo>("expected");

        // Offsets into the payload of smallRecordBlock: name 0-8, type 8-14,
        // flag 14, description 15-19, error 19-23, parameter count 23-27,
        // signals 27-41, slots 41-45, incoming 45-63, outgoing 63-67,
        // thread name 67-71.
        const DeviceInfo full = smallRecord();
        // The expected records hold the fields that fit completely; a field that is cut keeps its
        // default.
        DeviceInfo upToName;
        upToName.name = full.name;
        DeviceInfo upToFlag = upToName;
        upToFlag.type = full.type;
        upToFlag.initialised = true;
        DeviceInfo upToSlots = full;
        upToSlots.incomingConnections.clear();

        QTest::newRow("nothing of the payload") << 0 << DeviceInfo();
        // The count says 4 bytes but one follows, so the name stays null rather than becoming half
        // a text.
        QTest::newRow("inside the name") << 5 << DeviceInfo();
        QTest::newRow("after the name") << 8 << upToName;
        QTest::newRow("after the flag, inside the description") << 17 << upToFlag;
        // The list's count of 1 and one byte of the entry's own count are there; the list is
        // dropped as a whole.
        QTest::newRow("inside the incoming records") << 50 << upToSlots;
        // The thread name of the small record is null anyway, so only isValidBlock reveals the
        // cut.
        QTest::newRow("inside the thread name") << 69 << full;
    }

    void truncatedBlockKeepsWhatWasRead()
    {
        QFETCH(int, payloadSize);
        QFETCH(DeviceInfo, expected);

        const QByteArray payload = smallRecordBlock.mid(8).left(payloadSize);
        // A complete block whose payload ends early, and the original block
        // cut short of the length it states.
        const QByteArray endsEarly = block(payload);
        // For a payload size of 5, endsEarly states 13 bytes and has them, while cutShort has 13
        // but states 79. Both must be invalid and give the same fields.
        const QByteArray cutShort = smallRecordBlock.left(8 + payloadSize);
        for (const QByteArray& bytes : {endsEarly, cutShort}) {
            const DeviceInfo read(bytes);
            QVERIFY(!read.isValidBlock());
            compareRecords(read, expected);
        }
    }

    void malformedInputIsReported_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("paramCount");

        QTest::newRow("nothing") << QByteArray() << QString() << 0;
        QTest::newRow("length field cut") << smallRecordBlock.left(5) << QString() << 0;
        // The payload is intact, but a length of 4 cannot even cover the field itself, so nothing
        // is read.
        QTest::newRow("length below the header")
            << (QByteArray::fromHex("0000000000000004") + smallRecordBlock.mid(8)) << QString() << 0;

        QByteArray forgedCount = smallRecordBlock;
        // The parameter count, right after name, type, flag, description
        // and error, claims far more entries than the block holds.
        forgedCount.replace(8 + 8 + 6 + 1 + 4 + 4, 4, QByteArray::fromHex("7fffffff"));
        // Byte 31 now starts a count of 2147483647 entries. The name read before it remains, and
        // no parameter is made.
        QTest::newRow("parameter count beyond the block") << forgedCount << QStringLiteral("ab") << 0;

        // A well framed payload whose one parameter is a block that states 16 bytes but ends after
        // its 8 length bytes. The parameter still counts, hence 1, while the whole record becomes
        // invalid.
        QByteArray badParam;
        {
            QDataStream out(&badParam, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_5_2);
            out << QStringLiteral("n") << QStringLiteral("t") << false << QString() << QString()
                << QList<QByteArray>{QByteArray::fromHex("0000000000000010")} << QStringList() << QStringList()
                << QStringList() << QStringList() << QString();
        }
        QTest::newRow("parameter block cut short") << block(badParam) << QStringLiteral("n") << 1;
    }

    void malformedInputIsReported()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(int, paramCount);
        const DeviceInfo read(bytes);
        QVERIFY(!read.isValidBlock());
        QCOMPARE(read.name, name);
        QCOMPARE(read.params.size(), paramCount);
    }

    void connectionTextsAreCutIntoThreeParts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Connection>("record");
        QTest::addColumn<bool>("valid");

        QTest::newRow("three parts") << QStringLiteral("a/b/c") << Connection("a", "b", "c") << true;
        // A fourth part is dropped and the block stays valid, while in the next rows a missing
        // part becomes empty and makes it invalid.
        QTest::newRow("four parts") << QStringLiteral("a/b/c/d") << Connection("a", "b", "c") << true;
        QTest::newRow("two parts") << QStringLiteral("a/b") << Connection("a", "b", "") << false;
        QTest::newRow("no separator") << QStringLiteral("abc") << Connection("abc", "", "") << false;
    }

    void connectionTextsAreCutIntoThreeParts()
    {
        QFETCH(QString, text);
        QFETCH(Connection, record);
        QFETCH(bool, valid);

        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_2);
        // The text goes into both lists and a thread name follows, so the test also sees that a
        // badly cut record does not stop the reading of later fields.
        out << QStringLiteral("n") << QStringLiteral("t") << false << QString() << QString() << QList<QByteArray>()
            << QStringList() << QStringList() << QStringList{text} << QStringList{text}
            << QStringLiteral("worker");
        const DeviceInfo read(block(payload));
        QCOMPARE(read.isValidBlock(), valid);
        QCOMPARE(read.name, QStringLiteral("n"));
        QCOMPARE(read.incomingConnections, QList<Connection>{record});
        QCOMPARE(read.outgoingConnections, QList<Connection>{record});
        QCOMPARE(read.threadName, QStringLiteral("worker"));
    }

    void peerNamedWithSlashKeepsTheDescription()
    {
        // A peer may name its devices as it likes; a "/" in a name only
        // cuts that one record differently.
        DeviceInfo info = smallRecord();
        info.params = {Param(QStringLiteral("gain"))};
        info.outgoingConnections = {Connection(QStringLiteral("site/pump"), QStringLiteral("out()"),
                                               QStringLiteral("in()"))};
        const DeviceInfo read(info.toByteArray());
        QVERIFY(read.isValidBlock());
        QCOMPARE(read.name, info.name);
        QCOMPARE(read.params.size(), 1);
        QCOMPARE(read.incomingConnections, info.incomingConnections);
        // The text site/pump/out()/in() is cut after three parts, so the signal and slot shift by
        // one place and in() is lost.
        QCOMPARE(read.outgoingConnections,
                 QList<Connection>{Connection(QStringLiteral("site"), QStringLiteral("pump"), QStringLiteral("out()"))});
    }

    void bytesBehindTheBlockAreIgnored()
    {
        // The length of 79 ends the block, and the 8 further bytes do not make it invalid.
        const DeviceInfo read(smallRecordBlock + QByteArray("trailing"));
        QVERIFY(read.isValidBlock());
        compareRecords(read, smallRecord());
    }

    void snapshotOfALiveDevice()
    {
        TestDevice device;
        setUpPump(device);
        WorkerThread worker(QStringLiteral("pump_thread"));
        device.moveToThread(&worker);

        // Taken from the test's thread while the device belongs to the worker, whose name shows up
        // as threadName.
        const DeviceInfo info(device);
        QCOMPARE(info.name, QStringLiteral("pump"));
        QCOMPARE(info.type, QStringLiteral("test"));
        QVERIFY(!info.initialised);
        QVERIFY(!info.isSystemDevice);
        QCOMPARE(info.threadName, QStringLiteral("pump_thread"));
        QCOMPARE(info.params.size(), 2);
        // The name keeps the declared spelling although setUpPump wrote to GAIN, and no third
        // entry appears.
        QCOMPARE(info.params.at(0).name(), QStringLiteral("gain"));
        QCOMPARE(info.params.at(0).raw(), QStringLiteral("2.5"));
        QCOMPARE(info.params.at(1).name(), QStringLiteral("mode"));
        QCOMPARE(info.signalList, (QStringList{QStringLiteral("output(double)"), QStringLiteral("output(QString)"),
                                               QStringLiteral("value(int)")}));
        QCOMPARE(info.slotList, (QStringList{QStringLiteral("input(double)"), QStringLiteral("input(QString)"),
                                             QStringLiteral("setValue(int)")}));
        QCOMPARE(info.incomingConnections.size(), 1);
        QCOMPARE(info.incomingConnections.first().deviceName, QStringLiteral("timer0"));
        QCOMPARE(info.outgoingConnections.first().slotSignature, QStringLiteral("setValue(int)"));
        QVERIFY(info.rawParams.isEmpty());
        QVERIFY(info.connectionStrings.isEmpty());

        QThread* home = QThread::currentThread();
        // An object can be pushed to another thread only from the one it lives in, so the move
        // runs in the worker and needs its event loop. Blocking until it is done brings the device
        // home before worker and device are destroyed.
        QMetaObject::invokeMethod(
            &device, [&device, home] { device.moveToThread(home); }, Qt::BlockingQueuedConnection);
    }

    // What goes to a peer from a device's answer is taken apart from the
    // record's own form; it must encode and read back as the record does.
    void deviceSnapshotIsTheRecord()
    {
        TestDevice device;
        setUpPump(device);
        // Record and snapshot are taken from the same unchanged device, so their bytes can be
        // compared directly.
        const DeviceInfo record(device);
        QCOMPARE(record.params.size(), 2);

        const DeviceSnapshot taken(device);
        QCOMPARE(taken.name(), QStringLiteral("pump"));
        QCOMPARE(taken.incomingConnections(), record.incomingConnections);
        QCOMPARE(taken.outgoingConnections(), record.outgoingConnections);
        QCOMPARE(taken.toByteArray(), record.toByteArray());
        compareRecords(taken.toDeviceInfo(), record);

        // A snapshot can also be made from a finished record. One without parameters and one with
        // two are tried, and each has to give back both the bytes and the record.
        const DeviceSnapshot held(smallRecord());
        QCOMPARE(held.toByteArray(), smallRecordBlock);
        compareRecords(held.toDeviceInfo(), smallRecord());
        const DeviceSnapshot heldWithParams(record);
        QCOMPARE(heldWithParams.toByteArray(), record.toByteArray());
        compareRecords(heldWithParams.toDeviceInfo(), record);

        // A link weighs a waiting description by its encoded size without
        // encoding it.
        for (const DeviceSnapshot* snapshot : {&taken, &held, &heldWithParams})
            QCOMPARE(snapshot->encodedSize(), qint64(snapshot->toByteArray().size()));
    }

    void snapshotMarksSystemDevices()
    {
        // The class of the device is enough; nothing is set on it first.
        TestSystemDevice device;
        QVERIFY(DeviceInfo(device).isSystemDevice);
    }

    void printParamsLogsEachParameter()
    {
        DeviceInfo info;
        Param gain(QStringLiteral("gain"));
        gain.setValue(QStringLiteral("3"));
        info.params = {gain};
        // Has to be installed before the call, and the test fails if the message does not come.
        // The quotes are those qDebug puts around a QString, so the arrow stands bare.
        QTest::ignoreMessage(QtDebugMsg, "\"pump:\" \"gain\" -> \"3\"");
        info.printParams(QStringLiteral("pump:"));
    }
};

QUARN_TEST_MAIN(TestDeviceInfo)
#include "tst_deviceinfo.moc"
