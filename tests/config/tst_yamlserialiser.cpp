/*
 * Tests that turn YAML device entries into device data and back again, using small literal texts
 * and comparing whole results. Reading is checked two ways: one reader applies an entry to a live
 * object, the other only collects its texts into a DeviceInfo, and entries with repeated keys or
 * values that are not plain text must make both throw. Writing is checked against the exact text
 * or the exact list of connection pairs, and one test feeds written text back to the reader. The
 * last tests cover a whole configuration text with its format version. The tests share no state,
 * so each builds its own device or snapshot.
 */
#include "model/deviceinfo.h"
#include "model/parametersentity.h"
#include "testdevices.h"
#include "testenvironment.h"
#include "config/yamlserialiser.h"

#include <QBuffer>
#include <QRandomGenerator>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <utility>
#include <vector>

// Test data columns store their values as QVariant, so DeviceInfo must be known to the meta-type
// system before serialiseEntry_data can add a column of it and serialiseEntry can fetch it.
Q_DECLARE_METATYPE(DeviceInfo)

class TestYamlSerialiser : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test, except those ending in _data: such a slot fills
    // the table for the slot named without the suffix, which then runs once per row. The two names
    // must therefore be changed together.
    void deserialiseAppliesParamsAndConnections();
    void deserialiseWithoutConnectionSide();
    void getDeviceInfoReadsEntry();
    void repeatedKeysAreRefused_data();
    void repeatedKeysAreRefused();
    void nonScalarTextIsRefused_data();
    void nonScalarTextIsRefused();
    void getDeviceInfoWithoutTypeThrows();
    void readEnabled_data();
    void readEnabled();
    void serialiseEntry_data();
    void serialiseEntry();
    void entryConnectionsSortedAndWrittenOnce_data();
    void entryConnectionsSortedAndWrittenOnce();
    void serialiseUnrecognizedUsesRawParams();
    void serialisedEntryReadsBack();
    void parseYamlFromStringVersions_data();
    void parseYamlFromStringVersions();
    void parseYamlFromStringRequiresType();
    void writeConfigVersion();
};

namespace {

// The text holds the inside of one entry, without the device name above it, so the returned node
// is the map that deserialise expects.
YAML::Node entryOf(const char* text)
{
    return YAML::Load(text);
}

/// A snapshot with two parameters and the given incoming connections.
DeviceInfo sampleInfo(const QList<Connection>& incoming)
{
    DeviceInfo info;
    info.name = QStringLiteral("pump");
    info.type = QStringLiteral("test");
    Param gain(QStringLiteral("gain"));
    gain.setDefaultValue(QStringLiteral("1"));
    // The two parameters differ on purpose: gain has a value other than its default, while mode
    // has only a default. The writer is expected to give 2.5 for the first and to fall back to
    // fast for the second.
    gain.setValue(QStringLiteral("2.5"));
    Param mode(QStringLiteral("mode"));
    mode.setDefaultValue(QStringLiteral("fast"));
    info.params = {gain, mode};
    info.incomingConnections = incoming;
    return info;
}

} // namespace

// Applies an entry to a live device and reads the result back through the device itself, so both
// the parameter values and the connection list are checked after they were stored.
void TestYamlSerialiser::deserialiseAppliesParamsAndConnections()
{
    TestDevice device;
    // GAIN must find the parameter gain, so names match without regard to case, and the quoted ' 3
    // ' must arrive as 3, without its blanks. The slot this.input(double) stands there twice: in a
    // connections map a repeated key means two senders into one slot, not a mistake.
    const YAML::Node entry = entryOf("type: test\n"
                                     "enabled: false\n"
                                     "params:\n"
                                     "  GAIN: ' 3 '\n"
                                     "  mode: slow\n"
                                     "connections:\n"
                                     "  this.input(double): gen.output(double)\n"
                                     "  this.input(double): other.value(int)\n"
                                     "  this.setValue(int): gen.value(int)\n");
    YamlSerialiser(&device).deserialise(entry);

    QCOMPARE(device.getParam(QStringLiteral("gain"))->raw(), QStringLiteral("3"));
    QCOMPARE(device.getParam(QStringLiteral("mode"))->raw(), QStringLiteral("slow"));
    // Each connection is listed as slot, "<", sender and signal, in the order of the entry. A map
    // type that keeps one value per key would lose the line of gen or of other.
    QCOMPARE(device.getConnections(), (QStringList{QStringLiteral("this.input(double)<gen.output(double)"),
                                                   QStringLiteral("this.input(double)<other.value(int)"),
                                                   QStringLiteral("this.setValue(int)<gen.value(int)")}));
}

void TestYamlSerialiser::deserialiseWithoutConnectionSide()
{
    // A bare ParametersEntity has parameters but is no device, so it stands for objects that
    // cannot take connections.
    class Settings : public ParametersEntity
    {
    public:
        Settings() { addParam(QStringLiteral("port"), QStringLiteral("1")); }
        QString getObjectName() const override { return QStringLiteral("settings"); }
    } settings;

    // The connections section must be passed over without an exception, and the parameters must
    // still be applied: port goes from 1 to 7.
    YamlSerialiser(&settings).deserialise(entryOf("params: {port: 7}\nconnections: {this.a(): b.c()}\n"));
    QCOMPARE(settings.getParam(QStringLiteral("port"))->raw(), QStringLiteral("7"));
}

void TestYamlSerialiser::getDeviceInfoReadsEntry()
{
    // The entry covers a name outside ASCII, parameters out of alphabetical order, an empty text,
    // a repeated connection key and a key the reader does not know. The unknown key must be
    // ignored rather than refused.
    const YAML::Node document = YAML::Load("pümp:\n"
                                           "  type: ModbusRegister\n"
                                           "  enabled: true\n"
                                           "  params:\n"
                                           "    b: 3\n"
                                           "    a: ''\n"
                                           "  connections:\n"
                                           "    this.input(double): x.output(double)\n"
                                           "    this.input(double): y.output(double)\n"
                                           "  extra: ignored\n");
    // The document has one key, so its first iterator is the whole entry: first is the device name
    // and second is the map below it.
    const auto pair = document.begin();
    const DeviceInfo info = YamlSerialiser::getDeviceInfo(pair->first, pair->second);

    QCOMPARE(info.name, QStringLiteral("pümp"));
    QCOMPARE(info.type, QStringLiteral("ModbusRegister"));
    // A QMap orders by key, so the order b, a of the text is not kept here. The empty text
    // compares equal to a null QString, which is why QString() serves as the expected value.
    QCOMPARE(info.rawParams, (QMap<QString, QString>{{QStringLiteral("a"), QString()}, {QStringLiteral("b"), QStringLiteral("3")}}));
    QCOMPARE(info.connectionStrings, (QStringList{QStringLiteral("this.input(double)<x.output(double)"),
                                                  QStringLiteral("this.input(double)<y.output(double)")}));
    // This reader creates no device. What it finds stays as text in rawParams and
    // connectionStrings, and the typed lists params and incomingConnections remain empty.
    QVERIFY(!info.initialised);
    QVERIFY(info.params.isEmpty());
    QVERIFY(info.incomingConnections.isEmpty());
}

void TestYamlSerialiser::repeatedKeysAreRefused_data()
{
    QTest::addColumn<QByteArray>("entry");
    // Where the first and the second stand, counted from 0; none for an
    // entry that is read.
    QTest::addColumn<QList<int> >("places");

    QTest::newRow("params twice") << QByteArray("type: test\nparams:\n  gain: 2\nparams:\n  mode: slow\n")
                                  << QList<int>{1, 0, 3, 0};
    QTest::newRow("connections twice")
        << QByteArray("type: test\nconnections:\n  this.a(): b.c()\nconnections:\n  this.d(): b.c()\n")
        << QList<int>{1, 0, 3, 0};
    QTest::newRow("type twice") << QByteArray("type: test\ntype: other\n") << QList<int>{0, 0, 1, 0};
    QTest::newRow("enabled twice") << QByteArray("enabled: true\ntype: test\nenabled: false\n")
                                   << QList<int>{0, 0, 2, 0};
    QTest::newRow("parameter twice, in another letter case")
        << QByteArray("type: test\nparams:\n  gain: 2\n  mode: slow\n  GAIN: 3\n") << QList<int>{2, 2, 4, 2};
    QTest::newRow("of two parameters twice, the one whose second comes first")
        << QByteArray("type: test\nparams:\n  mode: a\n  gain: 2\n  gain: 3\n  mode: b\n")
        << QList<int>{3, 2, 4, 2};
    // Several connections into one slot repeat its key.
    QTest::newRow("connection key repeated")
        << QByteArray("type: test\nconnections:\n  this.a(): b.c()\n  this.a(): d.c()\n") << QList<int>();
}

// Of a key given twice in one entry, a reader that took either would lose
// the other without a word: both readers refuse the entry and say where.
void TestYamlSerialiser::repeatedKeysAreRefused()
{
    QFETCH(QByteArray, entry);
    QFETCH(QList<int>, places);
    const YAML::Node value = YAML::Load(entry.constData());
    TestDevice device;
    // An empty list marks the row that must be accepted; both connections under the repeated key
    // have to be there.
    if (places.isEmpty()) {
        QCOMPARE(YamlSerialiser::getDeviceInfo(YAML::Load("dev"), value).connectionStrings.size(), 2);
        return;
    }
    // A plain try block is used because the positions inside the exception are compared. QFAIL
    // returns from the test function, so the code below does not run after a missed refusal.
    try {
        YamlSerialiser::getDeviceInfo(YAML::Load("dev"), value);
        QFAIL("not refused");
    } catch (const RepeatedKeyException& refused) {
        QCOMPARE((QList<int>{refused.first.line, refused.first.column, refused.mark.line, refused.mark.column}),
                 places);
    }
    // The live reader has to find the repeat before it applies anything. If it wrote parameters as
    // it went, the rows with gain: 2 would leave 2 in the device instead of the 1 expected below.
    QVERIFY_EXCEPTION_THROWN(YamlSerialiser(&device).deserialise(value), RepeatedKeyException);
    // Nothing of the entry is taken.
    QCOMPARE(device.getParam(QStringLiteral("gain"))->raw(), QStringLiteral("1"));
}

void TestYamlSerialiser::nonScalarTextIsRefused_data()
{
    QTest::addColumn<QByteArray>("entry");
    // A key with nothing after its colon has a null value in YAML, which is not the same as the
    // empty text ''. The null is refused, while '' is accepted in getDeviceInfoReadsEntry.
    QTest::newRow("parameter with nothing after its colon") << QByteArray("type: test\nparams:\n  gain:\n");
    QTest::newRow("parameter given as a list") << QByteArray("type: test\nparams:\n  gain: [1, 2]\n");
    QTest::newRow("connection value as a map") << QByteArray("type: test\nconnections:\n  this.a(): {b: c}\n");
    QTest::newRow("type with nothing after its colon") << QByteArray("type:\n");
    QTest::newRow("params as a list") << QByteArray("type: test\nparams: [gain]\n");
}

void TestYamlSerialiser::nonScalarTextIsRefused()
{
    QFETCH(QByteArray, entry);
    const YAML::Node value = YAML::Load(entry.constData());
    const YAML::Node key = YAML::Load("dev");

    QVERIFY_EXCEPTION_THROWN(YamlSerialiser::getDeviceInfo(key, value), YAML::RepresentationException);
    TestDevice device;
    // In the row whose type is null only getDeviceInfo is expected to throw, so the check of the
    // live reader is left out there.
    if (value["type"].IsScalar())
        QVERIFY_EXCEPTION_THROWN(YamlSerialiser(&device).deserialise(value), YAML::RepresentationException);
    QCOMPARE(device.getParam(QStringLiteral("gain"))->raw(), QStringLiteral("1"));
}

void TestYamlSerialiser::getDeviceInfoWithoutTypeThrows()
{
    // With the key absent altogether the exception is InvalidNode. A type that is present but null
    // belongs to the rows of nonScalarTextIsRefused instead.
    const YAML::Node value = YAML::Load("params: {a: 1}\nconnections: {this.a(): b.c()}\n");
    QVERIFY_EXCEPTION_THROWN(YamlSerialiser::getDeviceInfo(YAML::Load("dev"), value), YAML::InvalidNode);
}

void TestYamlSerialiser::readEnabled_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("enabled");
    // An entry without the key counts as enabled, so only an explicit value can switch a device
    // off.
    QTest::newRow("absent") << QByteArray("type: t\n") << true;
    QTest::newRow("true") << QByteArray("type: t\nenabled: true\n") << true;
    QTest::newRow("false") << QByteArray("type: t\nenabled: false\n") << false;
    // Only the exact text true enables a device. The usual YAML conversion to bool would take yes,
    // True and on as true as well, so these rows fail if readEnabled is changed to use it.
    QTest::newRow("yes is not true") << QByteArray("type: t\nenabled: yes\n") << false;
    QTest::newRow("True is not true") << QByteArray("type: t\nenabled: True\n") << false;
    QTest::newRow("on is not true") << QByteArray("type: t\nenabled: on\n") << false;
}

void TestYamlSerialiser::readEnabled()
{
    QFETCH(QByteArray, entry);
    QFETCH(bool, enabled);
    QCOMPARE(YamlSerialiser::readEnabled(YAML::Load(entry.constData())), enabled);
}

void TestYamlSerialiser::serialiseEntry_data()
{
    QTest::addColumn<DeviceInfo>("info");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("expected");

    DeviceInfo bare;
    bare.name = QStringLiteral("bare");
    bare.type = QStringLiteral("timer");
    // The enabled argument alone decides what is written. The snapshot says initialised and the
    // argument says false, and false must win; the error text must not show up in the output
    // either.
    bare.initialised = true;
    bare.error = QStringLiteral("broken");
    QTest::newRow("no parameters, no connections, disabled though initialised with an error")
        << bare << false << QStringLiteral("\nbare:\n  type: timer\n  enabled: false\n");

    // Connections sort by slot, then sender, then signal: b into x() comes
    // before a into y(), and two senders into one slot keep one key each.
    const QList<Connection> incoming{
        {QStringLiteral("a"), QStringLiteral("output(double)"), QStringLiteral("y()")},
        {QStringLiteral("zeta"), QStringLiteral("output(double)"), QStringLiteral("input(double)")},
        {QStringLiteral("b"), QStringLiteral("output(double)"), QStringLiteral("x()")},
        {QStringLiteral("alpha"), QStringLiteral("output(double)"), QStringLiteral("input(double)")},
    };
    // The expected text starts with a line break, which puts a blank line between entries written
    // one after another. The sections params and connections appear here because they have
    // content; in the bare row above they are left out entirely.
    QTest::newRow("parameters in declaration order, connections sorted, enabled though not initialised")
        << sampleInfo(incoming) << true
        << QStringLiteral("\npump:\n"
                          "  type: test\n"
                          "  enabled: true\n"
                          "  params:\n"
                          "    gain: 2.5\n"
                          "    mode: fast\n"
                          "  connections:\n"
                          "    this.input(double): alpha.output(double)\n"
                          "    this.input(double): zeta.output(double)\n"
                          "    this.x(): b.output(double)\n"
                          "    this.y(): a.output(double)\n");

    DeviceInfo texts;
    texts.name = QStringLiteral("zähler");
    texts.type = QStringLiteral("debug");
    Param prefix(QStringLiteral("prefix"));
    prefix.setValue(QStringLiteral("°C: ")); // ends in a blank, so it must be quoted
    // This parameter has neither a value nor a default. It must be written as "", since nothing
    // after the colon would be read back as null and refused. The text null below needs its quotes
    // for the same reason.
    Param empty(QStringLiteral("empty"));
    Param word(QStringLiteral("word"));
    word.setValue(QStringLiteral("null"));
    texts.params = {prefix, empty, word};
    QTest::newRow("texts outside ASCII unescaped, empty and null-like texts quoted")
        << texts << true
        << QStringLiteral("\nzähler:\n"
                          "  type: debug\n"
                          "  enabled: true\n"
                          "  params:\n"
                          "    prefix: \"°C: \"\n"
                          "    empty: \"\"\n"
                          "    word: \"null\"\n");
}

void TestYamlSerialiser::serialiseEntry()
{
    QFETCH(DeviceInfo, info);
    QFETCH(bool, enabled);
    QFETCH(QString, expected);
    QCOMPARE(YamlSerialiser::serialise(info, enabled), expected);
}

void TestYamlSerialiser::entryConnectionsSortedAndWrittenOnce_data()
{
    QTest::addColumn<int>("made");
    QTest::addColumn<int>("seed");

    // An entry of more than 16 texts is checked for repeats in another way
    // than a short one; a device fed by hundreds of others is the large case.
    QTest::newRow("a few") << 5 << 1;
    // The test adds one kept text for every third made connection plus three fixed ones. For 12
    // made that is 4 + 3 = 7, so 19 texts are offered, repeats included; for the 5 of the row
    // above it is 5 + 2 + 3 = 10.
    QTest::newRow("past 16 with the kept ones") << 12 << 2;
    QTest::newRow("17 made") << 17 << 3;
    QTest::newRow("hundreds") << 700 << 4;
}

/// The connection lines of an entry: the made ones sorted by slot, sender
/// and signal joined, equal ones in the order given, then the kept texts;
/// every text once. Senders and slots are drawn from small sets, so texts
/// repeat, joined keys tie ("ab" + "c()" against "a" + "bc()"), slots hold
/// "<", and kept texts repeat made ones and each other.
void TestYamlSerialiser::entryConnectionsSortedAndWrittenOnce()
{
    QFETCH(int, made);
    QFETCH(int, seed);
    // A fixed seed gives the same sequence in each run, so a failing row can be repeated. Adding
    // or moving a draw below changes all the data that follow it.
    QRandomGenerator random(static_cast<quint32>(seed));
    const QStringList senders{QStringLiteral("ab"), QStringLiteral("a"), QStringLiteral("gen.1"), QStringLiteral("Gen"),
                              QStringLiteral("zähler"), QStringLiteral("d10"), QStringLiteral("d9")};
    const QStringList signalNames{QStringLiteral("c()"), QStringLiteral("bc()"), QStringLiteral("output(double)")};
    const QStringList slotNames{QStringLiteral("x()"), QStringLiteral("input(double)"),
                                QStringLiteral("values(QVector<double>)"), QStringLiteral("in(QString)")};
    const auto pick = [&random](const QStringList& from) { return from.at(random.bounded(from.size())); };

    DeviceInfo info;
    info.name = QStringLiteral("sink");
    info.type = QStringLiteral("test");
    for (int i = 0; i < made; ++i) {
        // Unique senders make the entry as long as asked; the others repeat.
        const QString sender = i % 4 == 0 ? pick(senders) : pick(senders) + QString::number(i);
        info.incomingConnections.append(Connection(sender, pick(signalNames), pick(slotNames)));
    }
    QStringList kept;
    for (int i = 0; i < made; i += 3) {
        const Connection& record = info.incomingConnections.at(random.bounded(made));
        kept << QStringLiteral("this.") + record.slotSignature + QLatin1Char('<') + record.deviceName
                    + QLatin1Char('.') + record.signalSignature;
    }
    // The first two are equal to each other, so at least one repeat is certain whatever the random
    // draws give. The third has "<" inside both its slot and its signal.
    kept << QStringLiteral("this.in(QString)<nowhere.out(QString)")
         << QStringLiteral("this.in(QString)<nowhere.out(QString)")
         << QStringLiteral("this.values(QVector<double>)<late.values(QVector<double>)");

    std::vector<std::pair<QString, int> > keys;
    for (int i = 0; i < made; ++i) {
        const Connection& record = info.incomingConnections.at(i);
        // The parts are joined without a separator, which makes ties possible: slot x() with ab
        // and c() gives x()abc(), and so does x() with a and bc(). The index kept beside the key
        // leads back to the connection.
        keys.emplace_back(record.slotSignature + record.deviceName + record.signalSignature, i);
    }
    // The comparison looks at the key alone, and the stable sort leaves tied connections in the
    // order in which they were made. An ordinary sort could swap them and change the expected
    // order.
    std::stable_sort(keys.begin(), keys.end(), [](const std::pair<QString, int>& a, const std::pair<QString, int>& b) {
        return a.first < b.first;
    });
    QStringList written;
    YamlConfigWriter::Pairs expected;
    // Repeats are found on the full text, key and value joined by "<", with a plain search through
    // everything written so far. It is slow but does not depend on the number of texts, so it can
    // check both ways the serialiser uses.
    const auto expect = [&written, &expected](const QString& key, const QString& value) {
        const QString text = key + QLatin1Char('<') + value;
        if (written.contains(text))
            return;
        written << text;
        expected.emplace_back(key.toUtf8(), value.toUtf8());
    };
    for (const auto& key : keys) {
        const Connection& record = info.incomingConnections.at(key.second);
        expect(QStringLiteral("this.") + record.slotSignature,
               record.deviceName + QLatin1Char('.') + record.signalSignature);
    }
    // The text is cut at its first "<"; the second call returns everything after it, further "<"
    // included. Joining the two halves again gives the same text, so a kept connection can match a
    // made one even when its slot holds "<".
    for (const QString& text : qAsConst(kept))
        expect(text.section(QLatin1Char('<'), 0, 0), text.section(QLatin1Char('<'), 1));
    // Makes sure that something was dropped; without repeats in the data the comparison below
    // would prove nothing about writing once.
    QVERIFY(expected.size() < static_cast<size_t>(made + kept.size()));

    QCOMPARE(YamlSerialiser::entry(info, true, kept).connections, expected);
}

void TestYamlSerialiser::serialiseUnrecognizedUsesRawParams()
{
    DeviceInfo info = sampleInfo({{QStringLiteral("gen"), QStringLiteral("out()"), QStringLiteral("in()")}});
    // The snapshot still carries gain and mode in params, but for an unrecognized type only
    // rawParams may be written. They come out in QMap order, which compares by character code:
    // Beta and Zoom stand before alpha because capitals sort before small letters.
    info.type = QStringLiteral("future_type");
    info.rawParams = {{QStringLiteral("Zoom"), QStringLiteral("2")}, {QStringLiteral("alpha"), QStringLiteral("x")},
                      {QStringLiteral("Beta"), QStringLiteral("y")}};

    // The function under test writes a key and its value into a map that is already open, so the
    // caller has to begin and end that map. The text is copied into a QString before the emitter
    // goes out of scope.
    const auto written = [](const DeviceInfo& entry, bool enabled) {
        YAML::Emitter emitter;
        emitter << YAML::BeginMap;
        YamlSerialiser::serialiseUnrecognizedDevice(entry, emitter, enabled);
        emitter << YAML::EndMap;
        return QString::fromUtf8(emitter.c_str());
    };
    QCOMPARE(written(info, false), QStringLiteral("\npump:\n"
                                                  "  type: future_type\n"
                                                  "  enabled: false\n"
                                                  "  params:\n"
                                                  "    Beta: y\n"
                                                  "    Zoom: 2\n"
                                                  "    alpha: x\n"
                                                  "  connections:\n"
                                                  "    this.in(): gen.out()\n"));

    // With no raw parameters the section must disappear, although params still has two members.
    info.rawParams.clear();
    QVERIFY(!written(info, true).contains(QStringLiteral("params")));
}

void TestYamlSerialiser::serialisedEntryReadsBack()
{
    // The sender name holds " #", which starts a comment in unquoted YAML, and the value below
    // holds ": ", which would start a nested map. Both survive the way back only if the writer
    // quotes them.
    DeviceInfo info = sampleInfo({{QStringLiteral("gen #1"), QStringLiteral("output(QString)"),
                                   QStringLiteral("input(QString)")}});
    info.params[1].setValue(QStringLiteral("key: value, [list]"));
    const YAML::Node document = YAML::Load(YamlSerialiser::serialise(info).toStdString());
    const auto pair = document.begin();
    const DeviceInfo back = YamlSerialiser::getDeviceInfo(pair->first, pair->second);

    QCOMPARE(back.name, info.name);
    QCOMPARE(back.type, info.type);
    QCOMPARE(back.rawParams.value(QStringLiteral("mode")), QStringLiteral("key: value, [list]"));
    QCOMPARE(back.connectionStrings, QStringList{QStringLiteral("this.input(QString)<gen #1.output(QString)")});
    QVERIFY(YamlSerialiser::readEnabled(pair->second));
}

void TestYamlSerialiser::parseYamlFromStringVersions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("flagBefore");
    QTest::addColumn<bool>("flagAfter");

    const QString devices = QStringLiteral("autoGenerated: true\n"
                                           "import: [a.yml]\n"
                                           "export: {signals: {x: y}}\n"
                                           "one: {type: timer}\n"
                                           "two: {type: debug, params: {prefix: p}}\n");
    // The flag starts with the opposite of the expected result in the rows where it must change.
    // In the other two the value before and after is the same, once true and once false.
    QTest::newRow("newer version clears the flag") << QStringLiteral("configVersion: 16\n") + devices << true << false;
    QTest::newRow("current version leaves the flag") << QStringLiteral("configVersion: 15\n") + devices << true << true;
    QTest::newRow("no version leaves the flag") << devices << false << false;
    QTest::newRow("older version sets the flag") << QStringLiteral("configVersion: 14\n") + devices << false << true;
}

void TestYamlSerialiser::parseYamlFromStringVersions()
{
    QFETCH(QString, text);
    QFETCH(bool, flagBefore);
    QFETCH(bool, flagAfter);

    bool flag = flagBefore;
    const QList<DeviceInfo> infos = YamlSerialiser::parseYamlFromString(text, &flag);
    QCOMPARE(flag, flagAfter);
    QCOMPARE(infos.size(), 2);
    QCOMPARE(infos.at(0).name, QStringLiteral("one"));
    QCOMPARE(infos.at(1).rawParams.value(QStringLiteral("prefix")), QStringLiteral("p"));

    // The flag is optional: with a null pointer the same devices must be returned.
    QCOMPARE(YamlSerialiser::parseYamlFromString(text, nullptr).size(), 2);
}

void TestYamlSerialiser::parseYamlFromStringRequiresType()
{
    // The error names the entry and what it lacks.
    const QStringList entries{"one: {params: {a: 1}}\n", "one: {typ: constant}\n", "one: 5\n", "one:\n"};
    const QStringList reasons{"its keys are \"params\"", "its keys are \"typ\"", "its value is a text, not a map",
                              "its value is empty"};
    for (int i = 0; i < entries.size(); ++i) {
        try {
            YamlSerialiser::parseYamlFromString(QStringLiteral("two: {type: constant}\n") + entries.at(i), nullptr);
            QFAIL(qPrintable(entries.at(i)));
        } catch (const YAML::RepresentationException& error) {
            QCOMPARE(QString::fromStdString(error.msg),
                     QStringLiteral("entry \"one\" has no \"type\" (%1)").arg(reasons.at(i)));
            QCOMPARE(error.mark.line, 1);
        }
    }
    QVERIFY_EXCEPTION_THROWN(YamlSerialiser::parseYamlFromString(QStringLiteral("a: [b\n"), nullptr),
                             YAML::ParserException);
}

void TestYamlSerialiser::writeConfigVersion()
{
    // The buffer is deliberately not opened here; writeConfigVersion has to open it and leave it
    // open.
    QBuffer buffer;
    YamlSerialiser::writeConfigVersion(&buffer);
    QVERIFY(buffer.isOpen());
    QCOMPARE(buffer.data(), QByteArray("configVersion: 15\n"));
}

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated moc
// code has to be included after it.
QUARN_TEST_MAIN(TestYamlSerialiser)
#include "tst_yamlserialiser.moc"
