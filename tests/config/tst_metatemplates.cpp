/*
 * Runs Qt Test cases on device templates: YAML files, found in a metadevices folder or named by an
 * import, whose members become devices of each instance in a configuration. A case writes its
 * templates and a cfg.yml into a temporary folder, loads them with a fresh DeviceManager, then
 * emits a test device's signal and reads what the receivers got. Members are looked up as instance
 * name, dash, member name, while connection texts reach them with a full stop. Cases on saving
 * compare the written file, and several load it again, since a load may depend on what the save
 * before it wrote.
 */
#include "configfixture.h"
#include "manager/devicemanager.h"
#include "testdevices.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>

#include <yaml-cpp/yaml.h>

#include <memory>

using QuarnTest::currentConfig;
using QuarnTest::loadAndWait;
using QuarnTest::readFile;
using QuarnTest::testDevice;
using QuarnTest::writeFile;

namespace {

// Upper bound in milliseconds for the QTRY_ checks below. They return as soon as their condition
// holds, so the whole time is spent only by a check that fails.
const int waitMs = QuarnTest::configWaitMs;

/// Two members joined inside the template, one member of the manager's
/// own kind that templates leave out, and one signal, one slot and one
/// parameter with two targets exported.
const QByteArray pumpTemplate = "valve:\n"
                                "  type: test\n"
                                "  params:\n"
                                "    mode: slow\n"
                                "  connections:\n"
                                "    this.input(double): sensor.output(double)\n"
                                "sensor:\n"
                                "  type: test\n"
                                "helper:\n"
                                "  type: system\n"
                                "export:\n"
                                "  signals:\n"
                                "    level(double): sensor.output(double)\n"
                                "  slots:\n"
                                "    open(double): valve.input(double)\n"
                                "  parameters:\n"
                                "    gain: valve.gain\n"
                                "    gain: sensor.gain\n";

/// The import list of a saved configuration, in file order.
QStringList savedImports(const QByteArray& text)
{
    // Entries stay in file order and duplicates are kept, because the import tests compare the
    // whole list and would otherwise not notice a second entry for one template. A configuration
    // without an import key gives an empty list, as iterating an undefined yaml-cpp node yields
    // nothing.
    QStringList imports;
    const YAML::Node list = YAML::Load(text.toStdString())["import"];
    for (const YAML::Node& item : list)
        imports.append(QString::fromStdString(item.as<std::string>()));
    return imports;
}

// The two strings are the type names that the templates and configurations here use, so a new type
// in a template needs its device class registered as well. The last test needs more types and a
// threading choice, and therefore builds its own manager.
std::unique_ptr<DeviceManager> makeManager()
{
    return QuarnTest::makeManager<TestDevice, TestSystemDevice>("test", "system");
}

} // namespace

// Qt Test calls each private slot by itself, and one whose name ends in _data first, to fill the
// rows that the slot of the same name then fetches with QFETCH. Column names and types must match
// between the two. No state passes between the slots: each makes its own folder and its own
// managers.
class TestMetaTemplates : public QObject
{
    Q_OBJECT

private slots:
    void templateFilesOfTheFolder();
    void instanceWithMembers();
    void nestedInstances();
    void notEnabledInstance();
    void memberSignalConnectionsFollowTheInstance_data();
    void memberSignalConnectionsFollowTheInstance();
    void templateUpgrade_data();
    void templateUpgrade();
    void malformedTemplate();
    void instanceWhoseMemberNameIsTaken_data();
    void instanceWhoseMemberNameIsTaken();
    void importIsSavedOnceAsWritten_data();
    void importIsSavedOnceAsWritten();
    void renamedDeviceKeepsTheFilesExports_data();
    void renamedDeviceKeepsTheFilesExports();
    void exportThatReachesNothing_data();
    void exportThatReachesNothing();
    void memberNamesAreMatchedWhole_data();
    void memberNamesAreMatchedWhole();
    void refusedTemplateEntries_data();
    void refusedTemplateEntries();
    void membersThatWouldShareADeviceName_data();
    void membersThatWouldShareADeviceName();
    void templateConnectionsAreCounted_data();
    void templateConnectionsAreCounted();
    void templateConnectionsStayInTheTemplate_data();
    void templateConnectionsStayInTheTemplate();
};

// Five files hold the same valid template, so only their names decide which become types. The type
// name ends at the first full stop, which makes pump.station.yml the type pump; the .txt file and
// the hidden file give none.
void TestMetaTemplates::templateFilesOfTheFolder()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("metadevices/Valve.yml")), pumpTemplate);
    writeFile(dir.filePath(QStringLiteral("metadevices/alpha.yaml")), pumpTemplate);
    writeFile(dir.filePath(QStringLiteral("metadevices/pump.station.yml")), pumpTemplate);
    writeFile(dir.filePath(QStringLiteral("metadevices/notes.txt")), pumpTemplate);
    writeFile(dir.filePath(QStringLiteral("metadevices/.hidden.yml")), pumpTemplate);

    auto manager = makeManager();
    QVERIFY(manager->parseMetaDevicesDir(dir.filePath(QStringLiteral("metadevices"))));
    // A folder that was never created must be reported by a false return, not passed over as an
    // empty one.
    QVERIFY(!manager->parseMetaDevicesDir(dir.filePath(QStringLiteral("nothing"))));

    // The list also holds types that are no templates, so the filter keeps only names starting
    // with MetaDevices/. The expected order ignores letter case: a plain byte order would put
    // Valve before alpha.
    QStringList templates = manager->getDeviceTypes(true).filter(QRegularExpression(QStringLiteral("^MetaDevices/")));
    QCOMPARE(templates, (QStringList{"MetaDevices/alpha", "MetaDevices/pump", "MetaDevices/Valve"}));
}

void TestMetaTemplates::instanceWithMembers()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("metadevices/pump.yml")), pumpTemplate);
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    // The instance is wired both ways through its exports: src feeds the exported slot open, which
    // stands for valve.input, and sink listens to the exported signal level, which stands for
    // sensor.output. With the template's own sensor to valve connection, that makes three paths to
    // check.
    writeFile(path, currentConfig("src:\n  type: test\n"
                                  "pump1:\n  type: pump\n  params:\n    gain: 5\n"
                                  "  connections:\n    this.open(double): src.output(double)\n"
                                  "sink:\n  type: test\n  connections:\n    this.input(double): pump1.level(double)\n"));

    auto manager = makeManager();
    QVERIFY(loadAndWait(*manager, path));

    // Only top-level entries are expected here; the members exist but are not listed. The list is
    // sorted because its order is not what this test is about.
    QStringList listed = manager->getDevices();
    listed.sort();
    QCOMPARE(listed, (QStringList{"pump1", "sink", "src"}));
    // The name is written in capitals on purpose: the lookup of an instance must ignore letter
    // case.
    QVERIFY(manager->isMeta(QStringLiteral("PUMP1")));
    // The template's helper is of type system, so no device may be made for it, although its
    // siblings are made.
    QVERIFY(!manager->deviceExists(QStringLiteral("pump1-helper")));
    TestDevice* valve = testDevice(*manager, QStringLiteral("pump1-valve"));
    TestDevice* sensor = testDevice(*manager, QStringLiteral("pump1-sensor"));
    QVERIFY(valve && sensor);

    // The mode comes from the template's own params, while the 5 comes from the instance. The
    // template lists gain twice under parameters, once for the valve and once for the sensor, so
    // the one value must reach both members.
    QCOMPARE(valve->getParam(QStringLiteral("mode"))->raw(), QString("slow"));
    QCOMPARE(valve->getParam(QStringLiteral("gain"))->raw(), QString("5"));
    QCOMPARE(sensor->getParam(QStringLiteral("gain"))->raw(), QString("5"));
    // A stored connection reads receiver, then "<", then sender, with the member names in full
    // stop form. Only the template's connection may show up: the one from src to the exported slot
    // open also ends at this valve, but it belongs to the entry pump1.
    QCOMPARE(valve->getConnections(),
             QStringList{QStringLiteral("pump1.valve::input(double)<pump1.sensor::output(double)")});

    // Each emit is checked on the next line, so these connections must deliver within the emit.
    // The 1.5 goes to the valve by the template's connection and to sink by the export level. The
    // 2.5 that follows can reach the valve only from src, through the exported slot open.
    emit sensor->output(1.5);
    QCOMPARE(valve->lastInput, 1.5);
    QCOMPARE(testDevice(*manager, QStringLiteral("sink"))->lastInput, 1.5);
    emit testDevice(*manager, QStringLiteral("src"))->output(2.5);
    QCOMPARE(valve->lastInput, 2.5);
    QVERIFY(valve->isInitialised() && sensor->isInitialised());
}

void TestMetaTemplates::nestedInstances()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("metadevices/pump.yml")), pumpTemplate);
    // The member p is itself an instance, and m connects to its exported signal by the name p,
    // which holds only inside this template. For the instance s1 it has to be resolved to s1-p,
    // and from there to the sensor.
    writeFile(dir.filePath(QStringLiteral("metadevices/station.yml")),
              "p:\n  type: pump\n"
              "m:\n  type: test\n  connections:\n    this.input(double): p.level(double)\n");
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    writeFile(path, currentConfig("s1:\n  type: station\n"));

    auto manager = makeManager();
    QVERIFY(loadAndWait(*manager, path));

    // Nesting adds one dash per level, so the sensor of p in s1 is s1-p-sensor. The inner instance
    // answers to isMeta under its device name, yet only s1 is listed.
    QCOMPARE(manager->getDevices(), QStringList{"s1"});
    QVERIFY(manager->isMeta(QStringLiteral("s1-p")));
    TestDevice* sensor = testDevice(*manager, QStringLiteral("s1-p-sensor"));
    TestDevice* valve = testDevice(*manager, QStringLiteral("s1-p-valve"));
    TestDevice* m = testDevice(*manager, QStringLiteral("s1-m"));
    QVERIFY(sensor && valve && m);

    // The 4.0 crosses two levels: to the valve by the connection inside pump, and to m by the
    // export level of pump, used in station.
    emit sensor->output(4.0);
    QCOMPARE(valve->lastInput, 4.0);
    QCOMPARE(m->lastInput, 4.0);
}

void TestMetaTemplates::notEnabledInstance()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("metadevices/pump.yml")), pumpTemplate);
    writeFile(dir.filePath(QStringLiteral("metadevices/station.yml")), "p:\n  type: pump\nm:\n  type: test\n");
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    // Only the outer instance carries enabled: false. The setting has to reach m directly, and
    // valve and sensor through the nested p, while the separate device on must still start.
    writeFile(path, currentConfig("s1:\n  type: station\n  enabled: false\n"
                                  "on:\n  type: test\n"));

    auto manager = makeManager();
    // The spy must exist before the load begins, since it records only signals emitted after its
    // construction.
    QSignalSpy failed(manager.get(), &DeviceManager::failed);
    // Under a hard time-out, waiting for the members of the instance, its
    // nested instance's included, would end in failure.
    QVERIFY(manager->parseYamlConfig(path, 60000, true));
    // The load has to finish within waitMs although three devices never initialise, so it may not
    // count them among those it waits for. No failed signal may come either.
    QTRY_VERIFY_WITH_TIMEOUT(manager->isInitialised(), waitMs);
    QCOMPARE(failed.count(), 0);

    // The members of an instance that is not enabled are still created and can be looked up, but
    // their initialise is never called. The null check stands first, so an absent device fails
    // with its name instead of crashing.
    for (const char* member : {"s1-m", "s1-p-valve", "s1-p-sensor"}) {
        TestDevice* device = testDevice(*manager, QLatin1String(member));
        QVERIFY2(device && device->initialiseCalls == 0, member);
    }
    QVERIFY(manager->isDeviceInitialised(QStringLiteral("on")));
    QVERIFY(!manager->isDeviceEnabled(QStringLiteral("s1")));
}

void TestMetaTemplates::memberSignalConnectionsFollowTheInstance_data()
{
    // Each step is "rename old new", "remove name" or "disconnect sender
    // receiver signal slot"; the source is the member whose signal the
    // receivers then get, none after a removal. The saved file must hold
    // none of the texts that are gone.
    QTest::addColumn<QStringList>("steps");
    // An empty source means that nobody sends any more; the row then checks only the saved text
    // and a reload without complaints.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("receivers");
    QTest::addColumn<QStringList>("gone");

    // These devices have their own entry in the configuration connected to pump1's sensor. The
    // valve of pump1 gets the same signal from its template, so it is no part of what the steps
    // change.
    const QStringList fedByPump1{"dotted", "qualified", "pump2-valve"};
    // The text looked for starts with a colon and a blank, so it matches pump1 only as the sender
    // in a connection line such as "this.input(double): pump1.level(double)", not as the key of an
    // entry.
    QTest::newRow("instance renamed") << QStringList{"rename pump1 tank"} << "tank-sensor" << fedByPump1
                                      << QStringList{": pump1."};
    // The renamed st stands two levels above the sensor, so st-p-sensor has to become
    // hall-p-sensor, and the connection text of nested has to change its first part only.
    QTest::newRow("outer instance of a nested one renamed")
        << QStringList{"rename st hall"} << "hall-p-sensor" << QStringList{"nested"} << QStringList{": st."};
    // The receivers change their names before the sender does. What the manager notes about a
    // connection must therefore follow both ends: updating the sender under the receiver's old
    // name would lose the connection or save it to the wrong entry.
    QTest::newRow("receivers renamed, then the instance")
        << QStringList{"rename qualified q2", "rename pump2 pump3", "rename pump1 tank"} << "tank-sensor"
        << QStringList{"dotted", "q2", "pump3-valve"} << QStringList{": pump1.", "qualified", "pump2"};
    QTest::newRow("instance removed") << QStringList{"remove pump1"} << QString() << QStringList()
                                      << QStringList{": pump1."};
    QTest::newRow("receiver renamed, then the instance removed")
        << QStringList{"rename qualified q2", "remove pump1"} << QString() << QStringList() << QStringList{": pump1."};
    QTest::newRow("nested instance's outer one removed")
        << QStringList{"remove st"} << QString() << QStringList() << QStringList{": st."};
    // Two texts that name one signal, or one slot, make one Qt connection
    // each between the same two objects; undoing one keeps the other.
    QTest::newRow("exported name of a member's signal disconnected")
        << QStringList{"disconnect pump1 qualified level(double) input(double)"} << "pump1-sensor" << fedByPump1
        << QStringList{"pump1.level(double)"};
    // The device dotted is removed first because its connection joins the same signal and slot,
    // and once saved with "::" it would hold the very text that must be gone. The text starts with
    // "this.input", so pump2's "this.valve::input(double)" line, which stays, does not match it.
    QTest::newRow("member's own signal disconnected beside its exported name")
        << QStringList{"remove dotted", "disconnect pump1 qualified sensor::output(double) input(double)"}
        << "pump1-sensor" << QStringList{"qualified", "pump2-valve"}
        << QStringList{"this.input(double): pump1.sensor::output(double)"};
    // Of the two texts in pump2's entry that lead to its valve, this undoes the one through open.
    // The line with valve::input remains, which is why pump2-valve is still among the receivers.
    QTest::newRow("exported name of a member's slot disconnected")
        << QStringList{"disconnect pump1 pump2 sensor::output(double) open(double)"} << "pump1-sensor" << fedByPump1
        << QStringList{"this.open(double)"};
}

void TestMetaTemplates::memberSignalConnectionsFollowTheInstance()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, source);
    QFETCH(QStringList, receivers);
    QFETCH(QStringList, gone);

    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("metadevices/pump.yml")), pumpTemplate);
    writeFile(dir.filePath(QStringLiteral("metadevices/station.yml")), "p:\n  type: pump\n");
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    // The sensor of pump1 is named in three ways: with a full stop, with "::", and by the exported
    // signal level. The device qualified uses two of them for one slot, and pump2 reaches its
    // valve by two names, so the disconnect rows can remove one text and keep its twin.
    writeFile(path, currentConfig("pump1:\n  type: pump\n"
                                  "pump2:\n  type: pump\n  connections:\n"
                                  "    this.valve::input(double): pump1.sensor::output(double)\n"
                                  "    this.open(double): pump1.sensor::output(double)\n"
                                  "st:\n  type: station\n"
                                  "dotted:\n  type: test\n"
                                  "  connections:\n    this.input(double): pump1.sensor.output(double)\n"
                                  "qualified:\n  type: test\n  connections:\n"
                                  "    this.input(double): pump1.sensor::output(double)\n"
                                  "    this.input(double): pump1.level(double)\n"
                                  "nested:\n  type: test\n"
                                  "  connections:\n    this.input(double): st.p::sensor::output(double)\n"));

    // Values reach the receivers in the run that made the change and in
    // the next one, which reads what the first wrote.
    auto feedsItsReceivers = [&](DeviceManager& manager, double value) {
        // Without a sender there is nothing to emit, so the removal rows pass through here and
        // rely on the checks of the saved text.
        if (source.isEmpty())
            return;
        TestDevice* sender = testDevice(manager, source);
        QVERIFY2(sender, qPrintable(source));
        for (const QString& name : receivers) {
            TestDevice* receiver = testDevice(manager, name);
            QVERIFY2(receiver, qPrintable(name));
            // The reset to 0 keeps an earlier value from counting as a delivery. All receivers are
            // prepared before the one emit, and are read only after it.
            receiver->lastInput = 0;
        }
        emit sender->output(value);
        for (const QString& name : receivers)
            QVERIFY2(testDevice(manager, name)->lastInput == value, qPrintable(name));
    };

    {
        // The first manager lives only in this block, so it is destroyed before the file is read
        // and a second manager loads it.
        auto manager = makeManager();
        QVERIFY(loadAndWait(*manager, path));
        for (const QString& step : qAsConst(steps)) {
            // A step is split at blanks, so the first word picks the action and the rest are its
            // arguments. A disconnect needs four: "disconnect pump1 pump2 sensor::output(double)
            // open(double)" gives sender, receiver, signal and slot. None of them may contain a
            // blank.
            const QStringList words = step.split(QLatin1Char(' '));
            if (words.first() == QLatin1String("rename"))
                QVERIFY(manager->renameDevice(words.at(1), words.at(2)));
            else if (words.first() == QLatin1String("remove"))
                manager->removeDevice(words.at(1));
            else
                manager->disconnectDevices(words.at(1), words.at(2), words.at(3), words.at(4));
        }
        // The running connections are checked before the save, so a failure here lies in the
        // change itself and not in what was written.
        feedsItsReceivers(*manager, 1.5);
        manager->saveYamlConfig();
    }

    const QByteArray saved = readFile(path);
    for (const QString& text : qAsConst(gone))
        QVERIFY2(!saved.contains(text.toUtf8()), qPrintable(text + QStringLiteral(" in\n") + saved));

    // Capturing starts before the second load. A saved connection that still names a removed or
    // renamed device would make that load say "does not exist", and the list is expected to be
    // empty.
    CapturedMessages messages;
    auto manager = makeManager();
    QVERIFY(loadAndWait(*manager, path));
    QCOMPARE(messages.matching(QStringLiteral("does not exist")), QStringList());
    feedsItsReceivers(*manager, 2.5);
}

void TestMetaTemplates::templateUpgrade_data()
{
    // The version is the number in the template's configVersion line, or empty for no such line.
    // The column outside puts the template into a folder away from the configuration. Only an old
    // template beside the configuration may be rewritten; the other rows must leave the file as it
    // was.
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<bool>("outside");
    QTest::addColumn<bool>("rewritten");

    QTest::newRow("old template beside the configuration is rewritten") << QByteArray("14") << false << true;
    QTest::newRow("old template imported from elsewhere is upgraded in memory")
        << QByteArray("14") << true << false;
    QTest::newRow("newer template is never rewritten") << QByteArray("16") << false << false;
    QTest::newRow("template without a version is left alone") << QByteArray() << false << false;
}

void TestMetaTemplates::templateUpgrade()
{
    QFETCH(QByteArray, version);
    QFETCH(bool, outside);
    QFETCH(bool, rewritten);

    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    // The outside file is called pump-v14.yml, so the type name pump cannot come from the file
    // name and has to be given by the alias in the import entry.
    const QString templatePath = outside ? elsewhere.filePath(QStringLiteral("shared/pump-v14.yml"))
                                         : dir.filePath(QStringLiteral("metadevices/pump.yml"));
    // For version 14 the text starts with the line "configVersion: 14"; for an empty version it is
    // the bare template. The bytes are kept for comparison with the file and its backup.
    const QByteArray original = (version.isEmpty() ? QByteArray() : "configVersion: " + version + "\n") + pumpTemplate;
    writeFile(templatePath, original);
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    QByteArray entries;
    if (outside)
        entries += "import:\n  - " + templatePath.toUtf8() + " as pump\n";
    writeFile(path, currentConfig(entries + "pump1:\n  type: pump\n"));

    // An expected message has to be announced before the load that prints it. Qt Test also fails
    // the test if an announced message never comes, so these lines check that the warning is
    // given. The rows without a version announce nothing.
    if (version == "14")
        QTest::ignoreMessage(QtWarningMsg, "Updating config from version 14 to 15");
    if (version == "16")
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "has version 16, newer than 15: it is read as it is")));

    auto manager = makeManager();
    QVERIFY(loadAndWait(*manager, path));
    QVERIFY(manager->isMeta(QStringLiteral("pump1")));
    // Whatever the version, the template has to work in memory: the 3.0 must pass from sensor to
    // valve in every row.
    emit testDevice(*manager, QStringLiteral("pump1-sensor"))->output(3.0);
    QCOMPARE(testDevice(*manager, QStringLiteral("pump1-valve"))->lastInput, 3.0);

    const QString bak = templatePath + QStringLiteral(".bak");
    // A rewrite has to leave the former bytes in a .bak file beside the template, and the new text
    // must carry version 15 and still hold its members. In the other rows the template must be
    // unchanged byte for byte, and the absent backup shows that no rewrite was begun.
    if (rewritten) {
        QCOMPARE(readFile(bak), original);
        const QByteArray now = readFile(templatePath);
        QVERIFY2(now.contains("configVersion: 15") && now.contains("valve"), now);
    } else {
        QCOMPARE(readFile(templatePath), original);
        QVERIFY(!QFileInfo::exists(bak));
    }
}

void TestMetaTemplates::malformedTemplate()
{
    QTemporaryDir dir;
    const QString templatePath = dir.filePath(QStringLiteral("metadevices/broken.yml"));
    // The bracket and the brace opened in the params line are never closed, so the text is no
    // valid YAML and the parser can say at which line and column it gave up.
    const QByteArray original = "valve:\n  type: test\n  params: {gain: [2\n";
    writeFile(templatePath, original);
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    writeFile(path, currentConfig("b1:\n  type: broken\na1:\n  type: test\n"));

    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression(QStringLiteral("^Template file \".*/metadevices/broken\\.yml\" cannot be "
                                                           "loaded: line \\d+, column \\d+: ")));
    QTest::ignoreMessage(QtCriticalMsg, "Device type \"broken\" not recognised! The entry \"b1\" at line 3, column 1 "
                                        "is kept in the file as written; no device of it runs. The reference of device "
                                        "types, device-types.md (in docs/ of the sources, in share/doc/quarn where "
                                        "installed), lists every built-in type");
    auto manager = makeManager();
    manager->setReadonly(true);
    QVERIFY(loadAndWait(*manager, path));
    // The entry of the unusable type is still listed as a device, so that it is not lost, but it
    // is no instance. The rest of the configuration must run regardless, which a1 shows.
    QVERIFY(!manager->isMeta(QStringLiteral("b1")));
    QVERIFY(manager->getDevices().contains(QStringLiteral("b1")));
    QVERIFY(manager->isDeviceInitialised(QStringLiteral("a1")));
    QCOMPARE(readFile(templatePath), original);
}

void TestMetaTemplates::instanceWhoseMemberNameIsTaken_data()
{
    // The two rows reach the same clash by different ways: false puts the instance into the loaded
    // file, true pastes it into a running manager.
    QTest::addColumn<bool>("pasted");
    QTest::newRow("loaded after the device") << false;
    QTest::newRow("pasted beside the device") << true;
}

// The instance is refused, and kept as written by a load; the device that
// holds its member's name stays as it is, through a rename too.
void TestMetaTemplates::instanceWhoseMemberNameIsTaken()
{
    QFETCH(bool, pasted);

    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("metadevices/pump.yml")), pumpTemplate);
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    // The value 9 appears nowhere else in the configuration, so the last check can tell by "gain:
    // 9" alone whether the instance's entry was saved.
    const QByteArray instance = "p5:\n  type: pump\n  params:\n    gain: 9\n";
    // pump0-valve also holds the name an instance made under the manager's
    // own choice of name would give its member.
    writeFile(path, currentConfig("p5-sensor:\n  type: test\n  params:\n    mode: mine\n"
                                  "pump0-valve:\n  type: test\n"
                                  + (pasted ? QByteArray() : instance)));
    CapturedMessages messages;
    {
        auto manager = makeManager();
        QVERIFY(loadAndWait(*manager, path));
        // The paste has to return an empty list, meaning that nothing was pasted, and give the
        // reason. It must not fall back on another name either, hence the check that no pump1
        // exists.
        if (pasted) {
            QCOMPARE(manager->pasteDevicesFromString(QString::fromUtf8(instance)), QStringList());
            QVERIFY(!messages.matching(QStringLiteral("\"p5\" is not pasted")).isEmpty());
            QVERIFY(!manager->deviceExists(QStringLiteral("pump1")));
        }
        QVERIFY(!manager->isMeta(QStringLiteral("p5")));
        // The message has to name p5-sensor, the member's device name that is in the way, and not
        // just the instance p5.
        QVERIFY(!messages.matching(QStringLiteral("\"p5-sensor\" already exists")).isEmpty());
        // Renamed away and back, the device must come out of the save as it went in, with its type
        // and its mode. The refused instance, whose member wanted this name, may not disturb
        // either rename.
        QVERIFY(manager->renameDevice(QStringLiteral("p5-sensor"), QStringLiteral("mine")));
        QVERIFY(manager->renameDevice(QStringLiteral("mine"), QStringLiteral("p5-sensor")));
        manager->saveYamlConfig();
    }
    const QByteArray saved = readFile(path);
    QVERIFY2(saved.contains("p5-sensor:\n  type: test\n") && saved.contains("mode: mine"), saved.constData());
    QVERIFY2(saved.contains("pump0-valve:\n  type: test\n"), saved.constData());
    // A load keeps the refused entry with its parameter; a refused paste
    // leaves nothing.
    QCOMPARE(saved.contains("gain: 9"), !pasted);
}

void TestMetaTemplates::importIsSavedOnceAsWritten_data()
{
    // "%1" stands for the configuration's folder.
    QTest::addColumn<QStringList>("written");
    // The list expected after a save, compared entry by entry and in order. It equals the written
    // list in every row, as no form may be changed to another one.
    QTest::addColumn<QStringList>("saved");

    // The normal form is the path relative to the configuration's folder followed by the alias.
    // The rows below differ from it by a leading "./", a doubled slash, a detour through "..", an
    // absolute path or no alias, yet all name the same file.
    const QStringList normal{QStringLiteral("lib/pump.yml as pump")};
    QTest::newRow("normal form") << normal << normal;
    for (const char* form : {"./lib/pump.yml as pump", "lib//pump.yml as pump", "lib/../lib/pump.yml as pump",
                             "%1/lib/pump.yml as pump", "lib/pump.yml", "./lib/pump.yml"}) {
        const QStringList written{QLatin1String(form)};
        // The row name shows <folder> because the real path differs from run to run and is not
        // known here.
        QTest::newRow(QByteArray(form).replace("%1", "<folder>").constData()) << written << written;
    }
    const QStringList twoForms{QStringLiteral("./lib/pump.yml as pump"), QStringLiteral("lib//pump.yml")};
    QTest::newRow("two forms of the file") << twoForms << twoForms;
    QTest::newRow("another form after the normal form")
        << QStringList{QStringLiteral("lib/pump.yml as pump"), QStringLiteral("./lib/pump.yml as pump")}
        << QStringList{QStringLiteral("lib/pump.yml as pump"), QStringLiteral("./lib/pump.yml as pump")};
    // Only the alias and the file together make the template's import; the
    // later of two imports under one alias is the one that counts, and so
    // stays the later.
    const QStringList otherAlias{QStringLiteral("./lib/pump.yml as spare"), QStringLiteral("lib//pump.yml as pump")};
    QTest::newRow("the file under another alias first") << otherAlias << otherAlias;
    // The template in old has no sensor, so the test's sensor lookup succeeds only if the later
    // import, of lib, is the one in force. Saved in the opposite order, the next load would run
    // the instance from old.
    const QStringList otherFile{QStringLiteral("./old/pump.yml as pump"), QStringLiteral("./lib/pump.yml as pump")};
    QTest::newRow("another file under the alias first") << otherFile << otherFile;
    const QStringList otherFileNormal{QStringLiteral("./old/pump.yml as pump"), QStringLiteral("lib/pump.yml as pump")};
    QTest::newRow("another file under the alias, then the normal form") << otherFileNormal << otherFileNormal;
    // Aliases are compared without regard to letter case, so PUMP and pump are one alias and the
    // later entry wins, as in the rows above.
    const QStringList otherCase{QStringLiteral("./old/pump.yml as PUMP"), QStringLiteral("lib/pump.yml as pump")};
    QTest::newRow("another file under the alias in other letters, then the normal form") << otherCase << otherCase;
    // An import without an alias takes its type name from the file name. Thus lib/pump.yml still
    // counts as pump and overrides the first entry, which names the pump.yml in the
    // configuration's own folder.
    const QStringList noAlias{QStringLiteral("./pump.yml as pump"), QStringLiteral("lib/pump.yml")};
    QTest::newRow("another file under the alias, then the file without one") << noAlias << noAlias;
}

// An import the file holds in another form than "path as alias" is the
// template's import: every save keeps it as written and adds no second
// entry for it, and the instance still runs from it after a reload.
void TestMetaTemplates::importIsSavedOnceAsWritten()
{
    QFETCH(QStringList, written);
    QFETCH(QStringList, saved);

    QTemporaryDir dir;
    const QString folder = dir.path();
    writeFile(dir.filePath(QStringLiteral("lib/pump.yml")), pumpTemplate);
    // Templates of the same name that an import of lib/pump.yml overrides;
    // an instance made from them has no sensor.
    writeFile(dir.filePath(QStringLiteral("old/pump.yml")), "valve:\n  type: test\n");
    writeFile(dir.filePath(QStringLiteral("pump.yml")), "valve:\n  type: test\n");
    QByteArray imports = "import:\n";
    for (const QString& entry : qAsConst(written))
        imports += "  - " + QString(entry).replace(QLatin1String("%1"), folder).toUtf8() + "\n";
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    writeFile(path, currentConfig(imports + "pump1:\n  type: pump\n"));
    // The expected list gets the same folder as the written one, or the row with the absolute path
    // could never match.
    saved.replaceInStrings(QLatin1String("%1"), folder);

    QByteArray firstSave;
    // Round 1 loads the file as the test wrote it, round 2 loads what round 1 saved. Two rounds
    // are needed because an entry added or reordered by a save might show its effect only at the
    // next load.
    for (int round = 1; round <= 2; ++round) {
        auto manager = makeManager();
        QVERIFY(loadAndWait(*manager, path));
        QVERIFY(manager->isMeta(QStringLiteral("pump1")));
        TestDevice* sensor = testDevice(*manager, QStringLiteral("pump1-sensor"));
        // Finding a sensor proves that lib/pump.yml is the template in use, since the two decoys
        // define only a valve. The 2.0 then shows that its connection works too.
        QVERIFY(sensor);
        emit sensor->output(2.0);
        QCOMPARE(testDevice(*manager, QStringLiteral("pump1-valve"))->lastInput, 2.0);

        manager->saveYamlConfig();
        QCOMPARE(savedImports(readFile(path)), saved);
        // The save reads back the list it wrote itself.
        manager->saveYamlConfig();
        QCOMPARE(savedImports(readFile(path)), saved);
        // Round 1 has nothing to compare with yet. From then on the whole file has to be stable,
        // not just the import list: loading and saving without a change must give the same bytes.
        if (round == 2)
            QCOMPARE(readFile(path), firstSave);
        firstSave = readFile(path);
    }
}

void TestMetaTemplates::renamedDeviceKeepsTheFilesExports_data()
{
    QTest::addColumn<QString>("oldName");
    QTest::addColumn<QString>("newName");
    QTest::newRow("plain name") << "dev" << "dev2";
    // In "in.st.output(double)" the device name cannot be taken as the part before the first full
    // stop. The new name keeps a full stop as well, so the rename has to cope with it on both
    // sides.
    QTest::newRow("name with a full stop") << "in.st" << "in.st2";
}

// A file used as a template by another one names its devices in its own
// exports; after a rename and a save the importing file still reaches the
// device, and keeps the value it gives the exported parameter.
void TestMetaTemplates::renamedDeviceKeepsTheFilesExports()
{
    QFETCH(QString, oldName);
    QFETCH(QString, newName);

    QTemporaryDir dir;
    const QString innerPath = dir.filePath(QStringLiteral("inner.yml"));
    const QByteArray device = oldName.toUtf8();
    // All three kinds of export, signals, parameters and slots, name the device, so each has to
    // follow the rename. The export block stands before the device it speaks of.
    writeFile(innerPath, currentConfig("export:\n"
                                       "  signals:\n    level(double): " + device + ".output(double)\n"
                                       "  parameters:\n    val: " + device + ".gain\n"
                                       "  slots:\n    go(double): " + device + ".input(double)\n"
                                       + device + ":\n  type: test\n"));
    {
        auto manager = makeManager();
        QVERIFY(loadAndWait(*manager, innerPath));
        QVERIFY(manager->renameDevice(oldName, newName));
        manager->saveYamlConfig();
    }
    const QByteArray saved = readFile(innerPath);
    // The old name with a full stop after it must be gone from every export. It is not found in
    // the new one by accident: "dev2.gain" does not contain "dev.", nor does "in.st2.gain" contain
    // "in.st.".
    QVERIFY2(!saved.contains(device + "."), saved.constData());
    QVERIFY2(saved.contains(newName.toUtf8() + ".gain"), saved.constData());

    const QString outerPath = dir.filePath(QStringLiteral("outer.yml"));
    // The saved file now serves as the template inner. The 7 goes through the exported parameter
    // val to the renamed device's gain, and sink listens to its exported signal, so both exports
    // are tried from outside.
    writeFile(outerPath, currentConfig("import:\n  - inner.yml as inner\n"
                                       "inst:\n  type: inner\n  params:\n    val: 7\n"
                                       "sink:\n  type: test\n  connections:\n    this.input(double): inst.level(double)\n"));
    auto manager = makeManager();
    CapturedMessages messages;
    QVERIFY(loadAndWait(*manager, outerPath));
    // The member's device name is built from the new name, such as inst-dev2 or inst-in.st2, with
    // the full stop kept as it is.
    TestDevice* member = testDevice(*manager, QStringLiteral("inst-") + newName);
    QVERIFY(member);
    QCOMPARE(member->getParam(QStringLiteral("gain"))->raw(), QString("7"));
    emit member->output(3.0);
    QCOMPARE(testDevice(*manager, QStringLiteral("sink"))->lastInput, 3.0);
    QVERIFY2(messages.problems().isEmpty(), qPrintable(messages.problems().join(QLatin1Char('\n'))));
}

void TestMetaTemplates::exportThatReachesNothing_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("reason");

    // The member name nosuch is used nowhere in the template. The next row uses a name that is
    // defined there, but holds a character that device names may not have, so the export must be
    // judged by what was made.
    QTest::newRow("no such member") << QByteArray() << QByteArray("nosuch") << "has no such member";
    QTest::newRow("member with a name a device cannot have")
        << QByteArray("\"a@b\":\n  type: test\n") << QByteArray("a@b") << "has no such member";
    QTest::newRow("member without the parameter or methods")
        << QByteArray() << QByteArray("dev") << "\"inst-dev\" has no parameter \"nothing\"";
}

// An export whose target reaches nothing is said when the instance is made,
// and the value the instance is given for it comes back at every save.
void TestMetaTemplates::exportThatReachesNothing()
{
    QFETCH(QByteArray, members);
    QFETCH(QByteArray, target);
    QFETCH(QString, reason);

    // Just one thing is wrong in each row. With an existing member the target is a parameter or
    // signal called nothing; otherwise it is gain or output, which a test device does have, so
    // only the member can be at fault.
    const bool memberExists = target == "dev";
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("metadevices/tpl.yml")),
              "export:\n"
              "  parameters:\n    val: \"" + target + (memberExists ? ".nothing" : ".gain") + "\"\n"
              "  signals:\n    level(double): \"" + target + (memberExists ? ".nothing(double)" : ".output(double)") + "\"\n"
              "dev:\n  type: test\n" + members);
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    writeFile(path, currentConfig("inst:\n  type: tpl\n  params:\n    val: precious\n"
                                  "sink:\n  type: test\n  connections:\n    this.input(double): inst.level(double)\n"));
    CapturedMessages messages;
    {
        auto manager = makeManager();
        QVERIFY(loadAndWait(*manager, path));
        QVERIFY(manager->isMeta(QStringLiteral("inst")));
        // The quotation mark after the target is left open on purpose: the message goes on with
        // the method or parameter, for example "nosuch.gain", and one text then serves both
        // checks.
        const QString instance = QStringLiteral("of \"inst\" has the target \"") + QString::fromUtf8(target);
        QCOMPARE(messages.matching(QStringLiteral("Exported parameter \"val\" ") + instance).size(), 1);
        QCOMPARE(messages.matching(QStringLiteral("Exported signal \"level(double)\" ") + instance).size(), 1);
        // Where the member does not exist, the same reason is given for the parameter and for the
        // signal, so it is expected twice. The reason of the last row speaks of a parameter only
        // and comes once.
        QCOMPARE(messages.matching(reason).size(), memberExists ? 1 : 2);
        QVERIFY(manager->renameDevice(QStringLiteral("sink"), QStringLiteral("sink2")));
        manager->saveYamlConfig();
    }
    const QByteArray saved = readFile(path);
    // The value could not be handed to any member, so it survives only if the instance's entry
    // keeps it. The match includes the line's indentation, which places it under params.
    QVERIFY2(saved.contains("\ninst:\n") && saved.contains("\n    val: precious\n"), saved.constData());
}

void TestMetaTemplates::memberNamesAreMatchedWhole_data()
{
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<QByteArray>("other");
    // If blanks were dropped before names are compared, "s rc" and "src" would be the same member,
    // and the connection might end at the wrong one.
    QTest::newRow("blank in the name, another member without it") << QByteArray("s rc") << QByteArray("src");
    QTest::newRow("blank in the name alone") << QByteArray("s rc") << QByteArray();
    QTest::newRow("full stop in the name, a top-level device of that name") << QByteArray("a.b") << QByteArray();
    // In "a.b.output(double)" a reader that splits at the first full stop would find the member a,
    // which exists in this row. The longer name has to win.
    QTest::newRow("full stop in the name, a member named as its start") << QByteArray("a.b") << QByteArray("a");
}

// A member's connection reaches its fellow member by the member's whole
// name, and so does a connection through the instance (inst.member::method).
void TestMetaTemplates::memberNamesAreMatchedWhole()
{
    QFETCH(QByteArray, member);
    QFETCH(QByteArray, other);

    QTemporaryDir dir;
    // The names are quoted in the YAML text, and the connection's sender is quoted as a whole. The
    // member out listens to the member under test by its bare name, which is valid inside the
    // template.
    QByteArray templateText = "\"" + member + "\":\n  type: test\n"
                              "out:\n  type: test\n  connections:\n"
                              "    this.input(double): \"" + member + ".output(double)\"\n";
    if (!other.isEmpty())
        templateText += other + ":\n  type: test\n";
    writeFile(dir.filePath(QStringLiteral("metadevices/tpl.yml")), templateText);
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    // A top-level device with the member's own name is added as a decoy. The member is inst- plus
    // that name, so the two differ as devices although the template's connection text would fit
    // either. The device sink tries the same member from outside.
    writeFile(path, currentConfig("inst:\n  type: tpl\n"
                                  "\"" + member + "\":\n  type: test\n"
                                  "sink:\n  type: test\n  connections:\n"
                                  "    this.input(double): \"inst." + member + "::output(double)\"\n"));
    auto manager = makeManager();
    CapturedMessages messages;
    QVERIFY(loadAndWait(*manager, path));
    TestDevice* source = testDevice(*manager, QStringLiteral("inst-") + QString::fromUtf8(member));
    QVERIFY(source);
    emit source->output(5.0);
    QCOMPARE(testDevice(*manager, QStringLiteral("inst-out"))->lastInput, 5.0);
    QCOMPARE(testDevice(*manager, QStringLiteral("sink"))->lastInput, 5.0);
    // The top-level device of the member's name is no part of the instance.
    emit testDevice(*manager, QString::fromUtf8(member))->output(6.0);
    // The decoy has just sent 6.0, so a value still at 5.0 shows that the template's connection
    // was made to the member and not to the device outside.
    QCOMPARE(testDevice(*manager, QStringLiteral("inst-out"))->lastInput, 5.0);
    QVERIFY2(messages.problems().isEmpty(), qPrintable(messages.problems().join(QLatin1Char('\n'))));
}

void TestMetaTemplates::refusedTemplateEntries_data()
{
    QTest::addColumn<QByteArray>("templateText");
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<QStringList>("messages");

    // Only the first of the two entries gives a mode. The test below expects the mode "fast" for
    // inst-x and not "slow", so of two entries with one name the later is the one that remains.
    QTest::newRow("member given twice")
        << QByteArray("x:\n  type: test\n  params: {mode: slow}\nx:\n  type: test\n") << QStringList{"inst-x"}
        << QStringList{"Member \"x\" of the template \"tpl\" already exists as \"x\""};
    QTest::newRow("members that differ in letter case")
        << QByteArray("x:\n  type: test\nX:\n  type: test\n") << QStringList{"inst-X"}
        << QStringList{"Member \"X\" of the template \"tpl\" already exists as \"x\""};
    // In connections, "this" stands for the device that holds them, so no member may have that
    // name. The valid member d shows that one refused entry does not stop the others.
    QTest::newRow("member named this")
        << QByteArray("this:\n  type: test\nd:\n  type: test\n") << QStringList{"inst-d"}
        << QStringList{"Device name \"this\" is not valid", "Member \"this\" of the template \"tpl\" is not created"};
    QTest::newRow("member name holding @")
        << QByteArray("\"a@b\":\n  type: test\nd:\n  type: test\n") << QStringList{"inst-d"}
        << QStringList{"Device name \"a@b\" is not valid", "Member \"a@b\" of the template \"tpl\" is not created"};
    // The "::" separates a member from its method, as in "inst.src::output(double)", so a member
    // name that holds it could not be read back from a connection.
    QTest::newRow("member name holding ::")
        << QByteArray("\"a::b\":\n  type: test\nd:\n  type: test\n") << QStringList{"inst-d"}
        << QStringList{"Member \"a::b\" of the template \"tpl\" is not created: its name holds \"::\""};
    // Both members are made here; the clash is only between two exported names that become the
    // same once blanks are dropped.
    QTest::newRow("exported names equal but for blanks")
        << QByteArray("a:\n  type: test\nb:\n  type: test\nexport:\n  signals:\n"
                      "    \"o ut(double)\": a.output(double)\n    out(double): b.output(double)\n")
        << QStringList{"inst-a", "inst-b"}
        << QStringList{"Template \"tpl\" exports the signals \"o ut(double)\" and \"out(double)\", which a connection "
                       "reads as one name"};
}

// What a template holds that cannot become a member, or that a connection
// cannot tell apart, is said as the main configuration says it.
void TestMetaTemplates::refusedTemplateEntries()
{
    QFETCH(QByteArray, templateText);
    QFETCH(QStringList, members);
    QFETCH(QStringList, messages);

    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("metadevices/tpl.yml")), templateText);
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    writeFile(path, currentConfig("inst:\n  type: tpl\n"));
    CapturedMessages captured;
    auto manager = makeManager();
    QVERIFY(loadAndWait(*manager, path));
    for (const QString& member : qAsConst(members))
        QVERIFY2(manager->deviceExists(member), qPrintable(member));
    // These names are checked in every row, also where the template has no such member, which
    // keeps the loop free of row-specific cases.
    for (const char* refused : {"inst-this", "inst-a@b", "inst-a::b"})
        QVERIFY(!manager->deviceExists(QLatin1String(refused)));
    // Each message must come exactly once: none would mean a silent refusal, and two that one
    // entry was reported by two places.
    for (const QString& message : qAsConst(messages))
        QVERIFY2(captured.matching(message).size() == 1, qPrintable(captured.all().join(QLatin1Char('\n'))));
    // Only the first row's template contains this text. The value "fast" is what a test device has
    // without a given mode, so it shows that the entry without params is the one that was made.
    if (templateText.contains("mode: slow"))
        QCOMPARE(testDevice(*manager, QStringLiteral("inst-x"))->getParam(QStringLiteral("mode"))->raw(), QString("fast"));
}

void TestMetaTemplates::membersThatWouldShareADeviceName_data()
{
    // The member that must be made is the one given "mode: chosen".
    QTest::addColumn<QByteArray>("outer");
    QTest::addColumn<QByteArray>("inner");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");

    const QByteArray innerY = "y:\n  type: test\n";
    // Both routes give one device name: inst-x plus y, and inst plus x-y, are each inst-x-y. The
    // member x-y stands directly in tpl and y one template deeper, so x-y is made.
    QTest::newRow("member beside a nested member")
        << QByteArray("x:\n  type: inner\nx-y:\n  type: test\n  params: {mode: chosen}\n") << innerY
        << QStringLiteral("inst-x-y")
        << QStringLiteral("Member \"y\" of the template \"inner\" is not created in \"inst-x\": its device name "
                          "\"inst-x-y\" is that of the member \"x-y\" of the template \"tpl\", which is made instead");
    // The names inst-X-y and inst-x-y differ only in letter case and still clash. The message has
    // to quote the refused name as it would have been written, with the capital X.
    QTest::newRow("nested instance in another letter case")
        << QByteArray("X:\n  type: inner\nx-y:\n  type: test\n  params: {mode: chosen}\n") << innerY
        << QStringLiteral("inst-x-y")
        << QStringLiteral("Member \"y\" of the template \"inner\" is not created in \"inst-X\": its device name "
                          "\"inst-X-y\" is that of the member \"x-y\" of the template \"tpl\", which is made instead");
    // The template inner is used twice. In x its member y-z becomes inst-x-y-z, and in x-y its
    // member z becomes the same. Both are one template deep, so member order decides: x comes
    // first, and its y-z is made.
    QTest::newRow("two nested members at one depth")
        << QByteArray("x:\n  type: inner\nx-y:\n  type: inner\n")
        << QByteArray("y-z:\n  type: test\n  params: {mode: chosen}\nz:\n  type: test\n")
        << QStringLiteral("inst-x-y-z")
        << QStringLiteral("Member \"z\" of the template \"inner\" is not created in \"inst-x-y\": its device name "
                          "\"inst-x-y-z\" is that of the member \"y-z\" of the template \"inner\", which is made "
                          "instead");
}

// Of two members that would register under one name, the one fewer
// templates deep is made, then the one first in member order, whatever the
// letter case of the names; the other is said, not dropped silently.
void TestMetaTemplates::membersThatWouldShareADeviceName()
{
    QFETCH(QByteArray, outer);
    QFETCH(QByteArray, inner);
    QFETCH(QString, name);
    QFETCH(QString, message);

    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("metadevices/tpl.yml")), outer);
    writeFile(dir.filePath(QStringLiteral("metadevices/inner.yml")), inner);
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    writeFile(path, currentConfig("inst:\n  type: tpl\n"));
    CapturedMessages captured;
    auto manager = makeManager();
    QVERIFY(loadAndWait(*manager, path));

    TestDevice* made = testDevice(*manager, name);
    QVERIFY(made);
    // Only the member that should win has the mode "chosen" in its template, so the value tells
    // which of the two was made under the shared name.
    QCOMPARE(made->getParam(QStringLiteral("mode"))->raw(), QString("chosen"));
    QVERIFY2(captured.matching(message).size() == 1, qPrintable(captured.all().join(QLatin1Char('\n'))));
    // The clash must be settled before devices are registered. A general "already exists" message
    // would mean that the second member had been tried all the same.
    QVERIFY2(captured.matching(QStringLiteral("already exists")).isEmpty(),
             qPrintable(captured.all().join(QLatin1Char('\n'))));
}

void TestMetaTemplates::templateConnectionsAreCounted_data()
{
    QTest::addColumn<QByteArray>("devices");
    QTest::addColumn<int>("connections");

    QTest::newRow("between members") << QByteArray("p:\n  type: pump\n") << 1;
    // One connection is between sensor and valve inside p, the other from p's exported level to m.
    // The export itself is only another name for the sensor's signal and adds nothing to the
    // count.
    QTest::newRow("between members of a nested instance")
        << QByteArray("s1:\n  type: station\n") << 2;
    // The pump brings 1 and sink adds 1, whether it names the signal by its export, as here, or by
    // the member itself, as in the next row. Either way it is one connection to the member and
    // must not be counted for the instance as well.
    QTest::newRow("exported signal to a device outside")
        << QByteArray("p:\n  type: pump\nsink:\n  type: test\n  connections:\n"
                      "    this.input(double): p.level(double)\n")
        << 2;
    QTest::newRow("member's own signal to a device outside")
        << QByteArray("p:\n  type: pump\nsink:\n  type: test\n  connections:\n"
                      "    this.input(double): p.sensor::output(double)\n")
        << 2;
}

// The summary of a load counts every connection made once, those a
// template makes between its members included.
void TestMetaTemplates::templateConnectionsAreCounted()
{
    QFETCH(QByteArray, devices);
    QFETCH(int, connections);

    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("metadevices/pump.yml")), pumpTemplate);
    writeFile(dir.filePath(QStringLiteral("metadevices/station.yml")),
              "p:\n  type: pump\n"
              "m:\n  type: test\n  connections:\n    this.input(double): p.level(double)\n");
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    writeFile(path, currentConfig(devices));
    CapturedMessages captured;
    auto manager = makeManager();
    QVERIFY(loadAndWait(*manager, path));

    const QStringList summaries = captured.matching(QStringLiteral(" connections have been made."));
    // One load gives one summary. A second line would leave it open which of the two numbers is
    // meant, so this is checked before the number is read.
    QVERIFY2(summaries.size() == 1, qPrintable(captured.all().join(QLatin1Char('\n'))));
    const QRegularExpressionMatch counted =
        QRegularExpression(QStringLiteral("(\\d+) connections have been made\\.")).match(summaries.first());
    QVERIFY(counted.hasMatch());
    QCOMPARE(counted.captured(1).toInt(), connections);
}

void TestMetaTemplates::templateConnectionsStayInTheTemplate_data()
{
    QTest::addColumn<bool>("threaded");
    QTest::addColumn<QByteArray>("devices");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("sinks");
    QTest::addColumn<int>("connections");
    QTest::addColumn<QStringList>("kept");

    // The instance's entry may repeat a connection of its template, as a
    // file that holds the template's connections a second time does.
    const QByteArray repeated = "  connections:\n    this.sink::setValue(double): inst.src::output(double)\n";
    // Every case runs with and without worker threads, because the connections that wait for a
    // member are then completed in a different order and their values may arrive by way of an
    // event loop.
    for (const bool threaded : {false, true}) {
        const char* const mode = threaded ? ", worker threads" : ", one thread";
        // The relay template's src is of the type deferred, so its connection to sink cannot be
        // made while the devices are being created. It must still appear in the summary as 1.
        QTest::addRow("waiting for a member%s", mode)
            << threaded << QByteArray("inst:\n  type: relay\n") << QStringLiteral("inst-src")
            << QStringList{"inst-sink"} << 1 << QStringList();
        // One connection waits inside the nested relay, the other leads from its src to watch in
        // the outer template, which makes 2. Both start at inst-r-src, so one emit tests both
        // receivers.
        QTest::addRow("waiting, in a nested instance and to an outer member%s", mode)
            << threaded << QByteArray("inst:\n  type: outer\n") << QStringLiteral("inst-r-src")
            << QStringList{"inst-r-sink", "inst-watch"} << 2 << QStringList();
        // The template and the entry ask for the same connection, so it is made and counted once.
        // The entry's own text has to remain in the saved file, as the column kept says.
        QTest::addRow("waiting, repeated by the entry%s", mode)
            << threaded << QByteArray("inst:\n  type: relay\n" + repeated) << QStringLiteral("inst-src")
            << QStringList{"inst-sink"} << 1 << QStringList{"this.sink::setValue(double)"};
        // The template stuck has a member of the type failing beside the deferred one. No
        // connection comes about, so the summary must say 0, and the empty list of sinks skips the
        // check of values.
        QTest::addRow("waiting for a member that never initialises%s", mode)
            << threaded << QByteArray("inst:\n  type: stuck\n") << QStringLiteral("inst-src") << QStringList()
            << 0 << QStringList();
        // Here src is a plain test device, so the template's connection is made without waiting.
        // Its repetition in the entry must still not double it.
        QTest::addRow("made at once, repeated by the entry%s", mode)
            << threaded << QByteArray("inst:\n  type: direct\n" + repeated) << QStringLiteral("inst-src")
            << QStringList{"inst-sink"} << 1 << QStringList{"this.sink::setValue(double)"};
    }
}

// A template's connections, made at once or once a member has initialised,
// are made and counted once and never kept with the instance's entry, so
// the saved file, loaded again, makes each once; the entry's own texts are
// kept as written.
void TestMetaTemplates::templateConnectionsStayInTheTemplate()
{
    QFETCH(bool, threaded);
    QFETCH(QByteArray, devices);
    QFETCH(QString, source);
    QFETCH(QStringList, sinks);
    QFETCH(int, connections);
    QFETCH(QStringList, kept);

    // The same text closes three of the templates, which therefore differ only in the members
    // before it. It relies on each of them calling its sender src.
    const QByteArray sink = "sink:\n  type: sink\n  connections:\n    this.setValue(double): src.output(double)\n";
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("metadevices/relay.yml")), "src:\n  type: deferred\n" + sink);
    writeFile(dir.filePath(QStringLiteral("metadevices/direct.yml")), "src:\n  type: test\n" + sink);
    writeFile(dir.filePath(QStringLiteral("metadevices/stuck.yml")),
              "src:\n  type: deferred\nbroken:\n  type: failing\n" + sink);
    writeFile(dir.filePath(QStringLiteral("metadevices/outer.yml")),
              "r:\n  type: relay\n"
              "watch:\n  type: sink\n  connections:\n    this.setValue(double): r.src::output(double)\n");
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    writeFile(path, currentConfig(devices));
    // The choice of threading is given when a manager is constructed, so it is part of this
    // function. The registered names are those used in the templates above, and each of the two
    // loads gets a new manager.
    const auto makeThreadedManager = [threaded] {
        auto manager = std::make_unique<DeviceManager>(threaded);
        manager->registerDeviceType<TestDevice>(QStringLiteral("test"));
        manager->registerDeviceType<DeferredDevice>(QStringLiteral("deferred"));
        manager->registerDeviceType<ValueSink>(QStringLiteral("sink"));
        manager->registerDeviceType<FailingDevice>(QStringLiteral("failing"));
        return manager;
    };

    // The second load reads what the first one saved, with the same expectations. A template
    // connection that had slipped into the instance's entry would be seen in the first saved file,
    // and its effect in the second load.
    for (int load = 0; load < 2; ++load) {
        CapturedMessages captured;
        auto manager = makeThreadedManager();
        QVERIFY(loadAndWait(*manager, path));
        const QStringList summaries = captured.matching(QStringLiteral(" connections have been made."));
        QVERIFY2(summaries.size() == 1, qPrintable(captured.all().join(QLatin1Char('\n'))));
        // The blank before the number matters: without it, an expected 1 would also be found in
        // "11 connections".
        QVERIFY2(summaries.first().contains(QStringLiteral(" %1 connections").arg(connections)),
                 qPrintable(summaries.first()));

        auto* sender = testDevice(*manager, source);
        QVERIFY(sender);
        // The second value arrives after every copy of the first.
        emit sender->output(1.0);
        emit sender->output(2.0);
        // With worker threads a value may arrive after the emit has returned, so the test waits
        // until 2.0 is there. By then each copy of 1.0 has come too, and a doubled connection
        // would show as 1.0, 1.0, 2.0 instead of the expected two values.
        for (const QString& name : qAsConst(sinks)) {
            const auto* receiver = qobject_cast<ValueSink*>(manager->getDevice(name));
            QVERIFY2(receiver, qPrintable(name));
            QTRY_VERIFY_WITH_TIMEOUT(receiver->values().contains(2.0), waitMs);
            QCOMPARE(receiver->values(), (QList<double>{1.0, 2.0}));
        }

        manager->saveYamlConfig();
        const QByteArray saved = readFile(path);
        // The keys of the connections map are the receiving sides, such as
        // "this.sink::setValue(double)". An entry without connections gives an empty list, which
        // is what the rows with nothing kept expect.
        QStringList written;
        for (const auto& connection : YAML::Load(saved.toStdString())["inst"]["connections"])
            written.append(QString::fromStdString(connection.first.as<std::string>()));
        QVERIFY2(written == kept, saved.constData());
    }
}

// The class with Q_OBJECT is defined in this .cpp file and not in a header, so the code that moc
// generates for it is included after the class. Without that include the program would not link.
QUARN_TEST_MAIN(TestMetaTemplates)
#include "tst_metatemplates.moc"
