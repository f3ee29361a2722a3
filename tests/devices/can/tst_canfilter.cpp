/*
 * Drives two devices through their slots without a bus and compares what they emit as hex strings.
 * The filter takes whole frames and passes on the data of those that match its settings, while the
 * message builder turns its settings and an optional payload into a frame. Each case sets the
 * parameters first, checks that nothing is emitted before initialisation, then initialises and
 * sends one input. Frames start with the identifier, low byte first, in two bytes for the standard
 * slot and four for the extended one.
 */
#include "devices/can/canfilter.h"
#include "devices/can/canframe.h"
#include "devices/can/canmessage.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <memory>

// The two single-message devices: the filter that picks CANopen frames and
// the message builder.

namespace {

using Settings = QMap<QString, QString>;

// Turns hex digits into raw bytes, so that frames in the tables can be read in wire order.
QByteArray bytes(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// Parameters not named in the settings keep their defaults, so a row lists just what it changes.
// It has to be called before _initialise(), where the values are checked.
template<typename Device>
void configure(Device& device, const Settings& settings)
{
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device.setParam(it.key(), it.value());
}

// One string for each emission, taken from its first argument. An emission without data gives an
// empty string, so a list with one empty string is not the same as an empty list, which means
// nothing was emitted.
QStringList hexOf(const QSignalSpy& spy)
{
    QStringList list;
    for (const QList<QVariant>& arguments : spy)
        list << QString::fromLatin1(arguments.at(0).toByteArray().toHex());
    return list;
}

} // namespace

class TestCanFilter : public QObject
{
    Q_OBJECT
private slots:
    void declarations();
    void initialisation_data();
    void initialisation();
    void filter_data();
    void filter();
    void message_data();
    void message();
};

// Fixes names, order, default texts and display names, and also the slot and signal signatures.
// Renaming or reordering any of them makes this test fail.
void TestCanFilter::declarations()
{
    CanFilter filter;
    QStringList listed;
    for (const Param* param : filter.params())
        listed << param->name() + '=' + param->raw() + '|' + param->displayName();
    QCOMPARE(listed, (QStringList{"functionCode=0x580|Function Code", "command=0x40|Command",
                                  "fullObjectIndex=0x601000|Full Object Index"}));
    QCOMPARE(filter.getSlots(), (QStringList{"inputStandartFrame(QByteArray)", "inputExtendedFrame(QByteArray)"}));
    QCOMPARE(filter.getSignals(), QStringList{"output(QByteArray)"});

    CanMessage message;
    listed.clear();
    for (const Param* param : message.params())
        listed << param->name() + '=' + param->raw() + '|' + param->displayName();
    QCOMPARE(listed, (QStringList{"functionCode=0x600|Function Code", "nodeId=0xF|Node ID", "command=0x40|Command",
                                  "fullObjectIndex=0x601000|Full Object Index"}));
    QCOMPARE(message.getSlots(), (QStringList{"input()", "inputPayload(QByteArray)"}));
    QCOMPARE(message.getSignals(), QStringList{"output(QByteArray)"});
    QCOMPARE(CanMessage::typeInfo().categories, QStringList{"bus"});
}

void TestCanFilter::initialisation_data()
{
    QTest::addColumn<bool>("isFilter");
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QString>("errorText");

    // Both devices share these limits and error texts, so each row is added once for either kind;
    // the kind in the row name keeps the names distinct.
    for (bool isFilter : {true, false}) {
        const char* kind = isFilter ? "filter" : "message";
        QTest::addRow("%s defaults", kind) << isFilter << Settings() << QString();
        // The low seven bits belong to the node and are dropped: 0x7FF becomes 0x780, which
        // explains the row name, and that code is refused.
        QTest::addRow("%s function code 0x780", kind)
            << isFilter << Settings{{"functionCode", "0x7FF"}} << "Invalid value for function code.";
        QTest::addRow("%s command 256", kind)
            << isFilter << Settings{{"command", "256"}} << "Command value must occupy only 1 byte.";
        QTest::addRow("%s negative command", kind)
            << isFilter << Settings{{"command", "-1"}} << "Command value must occupy only 1 byte.";
        // Three bytes hold at most 0xFFFFFF, two for the index and one for the subindex; this
        // value is one more.
        QTest::addRow("%s object above 3 bytes", kind)
            << isFilter << Settings{{"fullObjectIndex", "0x1000000"}} << "Full object id must occupy only 3 byte.";
        QTest::addRow("%s command not a number", kind)
            << isFilter << Settings{{"command", "forty"}} << "Parameter \"command\" (\"Command\") cannot be parsed as integer! It takes a whole number: decimal, or hexadecimal with 0x.";
    }
    // Only the message builder has a node id, as the filter accepts a function code from whichever
    // node sends it.
    QTest::newRow("message node 0") << false << Settings{{"nodeId", "0"}} << "Invalid value for \"Node Id\".";
    QTest::newRow("message node 128") << false << Settings{{"nodeId", "128"}} << "Invalid value for \"Node Id\".";
}

// The settings are applied to the concrete type before the device is moved into the base pointer;
// from there on one path serves both kinds. An empty error text stands for success, and getError()
// must then be empty as well.
void TestCanFilter::initialisation()
{
    QFETCH(bool, isFilter);
    QFETCH(Settings, settings);
    QFETCH(QString, errorText);
    std::unique_ptr<BaseDevice> device;
    if (isFilter) {
        auto filter = std::make_unique<CanFilter>();
        configure(*filter, settings);
        device = std::move(filter);
    } else {
        auto message = std::make_unique<CanMessage>();
        configure(*message, settings);
        device = std::move(message);
    }
    QCOMPARE(device->_initialise(), errorText.isEmpty());
    QCOMPARE(device->getError(), errorText);
}

void TestCanFilter::filter_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QStringList>("outputs");

    // Identifier 0x585 splits into function code 0x580 and node 5. Then follow command 40, index
    // 10 60 (0x6010, low byte first) and subindex 00, which together match the default 0x601000.
    // Only the four bytes after this header are passed on.
    QTest::newRow("defaults pass an SDO answer of node 5")
        << Settings() << false << bytes("85054010600011223344") << QStringList{"11223344"};
    QTest::newRow("defaults drop another command")
        << Settings() << false << bytes("85054310600011223344") << QStringList();
    QTest::newRow("defaults drop another subindex")
        << Settings() << false << bytes("85054010600111223344") << QStringList();
    // A setting of 0x581 acts as 0x580, so the answer of node 6 passes too instead of node 1 being
    // singled out.
    QTest::newRow("node bits of the code are dropped")
        << Settings{{"functionCode", "0x581"}} << false << bytes("86054010600011223344") << QStringList{"11223344"};
    QTest::newRow("TPDO 1 of node 1") << Settings{{"functionCode", "0x180"}} << false << bytes("8101AABB")
                                      << QStringList{"aabb"};
    // A matching frame without data still causes an emission, with an empty array.
    QTest::newRow("TPDO 1 without data") << Settings{{"functionCode", "0x180"}} << false << bytes("8201")
                                         << QStringList{""};
    // Frames outside the SDO codes have no command or object field, so all the bytes after the
    // identifier are data. Comparing them with the command setting would wrongly drop this frame.
    QTest::newRow("TPDO ignores command and object")
        << Settings{{"functionCode", "0x180"}, {"command", "0x2F"}} << false << bytes("8101AABB")
        << QStringList{"aabb"};
    QTest::newRow("other function code") << Settings{{"functionCode", "0x180"}} << false << bytes("8102AABB")
                                         << QStringList();
    QTest::newRow("extended array, 11-bit id")
        << Settings{{"functionCode", "0x180"}} << true << bytes("81010000AABB") << QStringList{"aabb"};
    // Identifier 0x18FF0181 has 0x181 in its low 11 bits. The frame parses without a warning, so
    // it is the filter that has to turn it down by its upper bits.
    QTest::newRow("29-bit id whose low bits look like TPDO 1")
        << Settings{{"functionCode", "0x180"}} << true << bytes("8101FF18AABB") << QStringList();
    QTest::newRow("one byte") << Settings() << false << bytes("85") << QStringList();
    // An SDO needs four bytes after the identifier for command, index and subindex; this one has
    // two.
    QTest::newRow("SDO shorter than its header") << Settings() << false << bytes("85054010") << QStringList();
}

void TestCanFilter::filter()
{
    QFETCH(Settings, settings);
    QFETCH(bool, extended);
    QFETCH(QByteArray, frame);

    CanFilter device;
    configure(device, settings);
    QSignalSpy output(&device, &CanFilter::output);
    // Nothing passes before the initialisation.
    device.inputStandartFrame(frame);
    // Both slots are tried, whichever the row is about, since neither may let anything through
    // yet.
    device.inputExtendedFrame(frame);
    QCOMPARE(output.count(), 0);
    QVERIFY(device._initialise());

    // The parser itself decides whether a warning is due; passing nullptr asks for validity alone.
    const bool corrupted = !can::parseCanFrame(frame, extended ? can::ExtendedIdentifier : can::StandardIdentifier,
                                               nullptr);
    // The expectation works both ways: it hides the warning and fails the test if the warning does
    // not come. It is set after the early calls above, so that it counts for the input below.
    if (corrupted)
        QTest::ignoreMessage(QtWarningMsg, "Corrupted CAN frame!");
    if (extended)
        device.inputExtendedFrame(frame);
    else
        device.inputStandartFrame(frame);
    QTEST(hexOf(output), "outputs");
}

void TestCanFilter::message_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<bool>("withPayload");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("outputs");

    // Function code 0 selects NMT, whose frame has identifier 0, then the command and then the
    // node: 00 00 01 0f. It needs no payload, which is why a plain input() is enough.
    const Settings nmt{{"functionCode", "0"}, {"nodeId", "0x0F"}, {"command", "0x01"}};
    QTest::newRow("NMT on input") << nmt << false << QByteArray() << QStringList{"0000010f"};
    QTest::newRow("NMT ignores a payload") << nmt << true << bytes("0102") << QStringList{"0000010f"};
    QTest::newRow("defaults do nothing on input") << Settings() << false << QByteArray() << QStringList();
    // Identifier 0x600 + 0x0F = 0x60F gives 0f06, then come command 40, object 10 60 00 and four
    // data bytes. A shorter payload is filled up with zeros, so an empty one leaves four of them.
    QTest::newRow("defaults, empty payload") << Settings() << true << QByteArray()
                                             << QStringList{"0f064010600000000000"};
    QTest::newRow("SDO with 4 bytes") << Settings() << true << bytes("01020304")
                                      << QStringList{"0f064010600001020304"};
    QTest::newRow("SDO with 5 bytes") << Settings() << true << bytes("0102030405") << QStringList();
    // A PDO has no header in its data part, so the payload may take all eight bytes of a CAN
    // frame; an SDO has room for four only.
    QTest::newRow("PDO with 8 bytes") << Settings{{"functionCode", "0x200"}} << true << bytes("0102030405060708")
                                      << QStringList{"0f020102030405060708"};
    QTest::newRow("PDO with 9 bytes") << Settings{{"functionCode", "0x200"}} << true << bytes("010203040506070809")
                                      << QStringList();
}

void TestCanFilter::message()
{
    QFETCH(Settings, settings);
    QFETCH(bool, withPayload);
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, outputs);

    CanMessage device;
    configure(device, settings);
    QSignalSpy output(&device, &CanMessage::output);
    device.input();
    device.inputPayload(payload);
    QCOMPARE(output.count(), 0);
    QVERIFY(device._initialise());
    // A payload that gives no frame must be reported by a warning. The row that calls input() with
    // the defaults also emits nothing, but does so silently, hence the test on withPayload.
    if (withPayload && outputs.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, "Invalid payload. Skip frame");
    if (withPayload)
        device.inputPayload(payload);
    else
        device.input();
    QCOMPARE(hexOf(output), outputs);
}

QUARN_TEST_MAIN(TestCanFilter)
#include "tst_canfilter.moc"
