/*
 * Tests how connection texts of the form "receiver.slot<sender.signal" turn into connections
 * between devices, including texts that create a device on the spot. The manager tests add a text
 * to a device with addSignal, let connectDevice work on it, and then compare the receivers'
 * records, the pending tables and the captured messages with expected values. The save and load
 * test instead builds its own managers and passes the texts through a YAML file twice. The
 * parameter tests hand a text straight to YamlSerialiser without a manager. Functions whose names
 * end in _data supply the rows for the test of the same name.
 */
#include "manager/devicemanager.h"
#include "configfixture.h"
#include "testdevices.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "config/yamlserialiser.h"

#include <QTemporaryDir>

#include <memory>

namespace {

/// Gives the test the manager's pending connections.
class InspectableManager : public DeviceManager
{
public:
    // The using declarations below make two base class tables public for the tests, which compiles
    // only while the base class does not declare them private.
    InspectableManager() : DeviceManager(false) {}
    using DeviceManager::m_pendingIncoming;
    using DeviceManager::m_pendingOutgoing;
};

/// Every connection of the manager's devices as "sender.signal>receiver.slot",
/// read from the receivers' records, sorted.
QStringList connectionsOf(DeviceManager& manager)
{
    // Duplicates are kept, so a connection made twice shows up as two equal entries and fails the
    // comparison.
    QStringList all;
    for (const QString& name : manager.getDevices()) {
        for (const Connection& in : manager.getDeviceProxy(name)->getIncomingConnections())
            all << in.deviceName + '.' + in.signalSignature + '>' + name + '.' + in.slotSignature;
    }
    // Sorting makes the result independent of the order of devices and of connecting, so expected
    // lists must be written sorted too. The sort is case sensitive: "b.output(QString)" comes
    // before "b.output(double)" because upper case letters sort first.
    all.sort();
    return all;
}

// Turns pending records into one comparable text, "device|signal|slot" joined by ";". The order of
// the records is kept, and an empty method pattern stays visible as two bars in a row, as in
// "a||setValue". A key without records gives an empty text.
QString pending(const QList<Connection>& records)
{
    QStringList texts;
    for (const Connection& c : records)
        texts << c.deviceName + '|' + c.signalSignature + '|' + c.slotSignature;
    return texts.join(QLatin1Char(';'));
}

} // namespace

// Qt Test runs the private slots as tests, with init before and cleanup after each data row. A
// _data function runs before the init of its rows, when m_manager is null, so it must not use the
// manager. The helpers in the plain private section are not slots and are therefore not run as
// tests.
class TestConnectionStrings : public QObject
{
    Q_OBJECT

private:
    // Holds a manager only between init and cleanup, and each row gets a new one, so devices
    // created by one row cannot reach the next.
    std::unique_ptr<InspectableManager> m_manager;

    // A failing QVERIFY returns from this helper only: the test is marked as failed, but the
    // caller goes on with its next statement.
    void create(const QString& type, const QString& name)
    {
        QVERIFY(m_manager->createDevice(type, name, false));
    }

    // The device must exist, because its proxy is dereferenced without a check.
    QString param(const QString& device, const QString& name)
    {
        return m_manager->getDeviceProxy(device)->getParam(name);
    }

private slots:
    void init()
    {
        m_manager = std::make_unique<InspectableManager>();
        // Registered under a name unlike its class name (TestDevice), so a
        // copy must take the prototype's registered type.
        m_manager->registerDeviceType<TestDevice>(QStringLiteral("probe"));
        // No device of this type is created here: the "last(deferred)" row needs the type to be
        // known but without a device. Tests that need one create it themselves.
        m_manager->registerDeviceType<DeferredDevice>(QStringLiteral("deferred"));
        // The names matter to the rows: "dev" owns the texts, "t" is the prototype for copies, and
        // "thistle" contains "this" and is created last. Tests also count on exactly six probes.
        for (const char* name : {"dev", "t", "a", "b", "c", "thistle"})
            create("probe", name);
    }

    void cleanup() { m_manager.reset(); }

    // The "connections" column is in the sorted form of connectionsOf, sender first, while the
    // texts name the receiver first. The "messages" column lists the expected problems in the
    // order they are reported. In the texts "this" stands for the owner, "dev".
    void stringsMakeConnections_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("connections");
        QTest::addColumn<QStringList>("messages");

        QTest::newRow("configuration form")
            << "this.input(double)<t.output(double)" << QStringList{"t.output(double)>dev.input(double)"}
            << QStringList();
        // A method name without its argument list matches each overload, and overloads pair up by
        // argument type, so one text gives two connections here.
        QTest::newRow("method names")
            << "this.input<t.output"
            << QStringList{"t.output(QString)>dev.input(QString)", "t.output(double)>dev.input(double)"}
            << QStringList();
        // In a chain the middle device is the sender for its left neighbour and the receiver for
        // its right one. Bare names connect output to input, so two pairs with two overloads each
        // give four connections.
        QTest::newRow("chain of bare names")
            << "a<b<c"
            << QStringList{"b.output(QString)>a.input(QString)", "b.output(double)>a.input(double)",
                           "c.output(QString)>b.input(QString)", "c.output(double)>b.input(double)"}
            << QStringList();
        QTest::newRow("blanks in methods and around operands")
            << "  a  .set Value< b .value" << QStringList{"b.value(int)>a.setValue(int)"} << QStringList();
        // Replacing "this" anywhere in the text would turn "thistle" into "devtle", a device that
        // does not exist.
        QTest::newRow("this inside a longer name stays")
            << "this.input(double)<thistle.output(double)" << QStringList{"thistle.output(double)>dev.input(double)"}
            << QStringList();
        // Without a "<" there is no pair to connect, and this is silent, unlike the row further
        // down that ends in a "<".
        QTest::newRow("no sender is ignored") << "this.input(double)" << QStringList() << QStringList();
        // With a type in front of the parentheses, the new device is named after the type plus a
        // number, here probe0.
        QTest::newRow("new device of a type")
            << "this.input(double)<probe(5).output(double)" << QStringList{"probe0.output(double)>dev.input(double)"}
            << QStringList();
        // The first item in the parentheses is the type and the rest are parameters. The dot of
        // 0.5 must not be taken for the one that separates device and method.
        QTest::newRow("named new device, dot inside the parentheses")
            << "this.input(double)<t1(probe, 0.5).output(double)"
            << QStringList{"t1.output(double)>dev.input(double)"} << QStringList();
        QTest::newRow("named new device without parameters")
            << "this.input(double)<t1(probe).output(double)" << QStringList{"t1.output(double)>dev.input(double)"}
            << QStringList();
        // The expected sender is thistle, the last probe that init creates.
        QTest::newRow("last device of a type")
            << "this.input(double)<last(probe).output(double)"
            << QStringList{"thistle.output(double)>dev.input(double)"} << QStringList();
        // The copy's full name is "t[2]", brackets included, and the parentheses after it hold
        // parameters, not a type.
        QTest::newRow("copy of a prototype")
            << "this.input(double)<t[2](9).output(double)" << QStringList{"t[2].output(double)>dev.input(double)"}
            << QStringList();
        // A failed creation gives two messages: one for the reason, and one for the connection
        // that then lacks its device. The second quotes the text in the form of the configuration
        // file, with ": " in place of the first "<".
        QTest::newRow("type not specified")
            << "this.input(double)<t1().output(double)" << QStringList()
            << QStringList{"critical: Type for device \"t1\" not specified! Try: deviceName(typeName, parameters)",
                           "critical: Error while connecting t1() to dev: device t1() does not exist! "
                           "The connection \"this.input(double): t1().output(double)\" of \"dev\" is not made"};
        // The unresolved operand is reported whole, parameters included, as "t1(nosuch, 1)".
        QTest::newRow("type not recognised")
            << "this.input(double)<t1(nosuch, 1).output(double)" << QStringList()
            << QStringList{"critical: Device type \"nosuch\" not recognised! "
                           "The connection \"this.input(double): t1(nosuch, 1).output(double)\" of \"dev\" is not made",
                           "critical: Error while connecting t1(nosuch, 1) to dev: device t1(nosuch, 1) does not "
                           "exist! " "The connection \"this.input(double): t1(nosuch, 1).output(double)\" of \"dev\" is not made"};
        QTest::newRow("no device of the type yet")
            << "this.input(double)<last(deferred).output(double)" << QStringList()
            << QStringList{"critical: No created device of type \"deferred\" found!",
                           "critical: Error while connecting last(deferred) to dev: device last(deferred) does not "
                           "exist! " "The connection \"this.input(double): last(deferred).output(double)\" of \"dev\" is not made"};
        // Unlike the failed rows above, the second message names the device without its
        // parameters: "ghost[1]", not "ghost[1](3)".
        QTest::newRow("prototype missing")
            << "this.input(double)<ghost[1](3).output(double)" << QStringList()
            << QStringList{"critical: Prototype device \"ghost\" does not exist! Try: "
                           "deviceName[copyIndex](parameters)",
                           "critical: Error while connecting ghost[1] to dev: device ghost[1] does not exist! "
                           "The connection \"this.input(double): ghost[1](3).output(double)\" of \"dev\" is not made"};
        // Common tail of the messages for an empty end; each row puts the quoted text in front of
        // it.
        const QString emptyEnd = QStringLiteral(" of dev has an end without a device name; \"<\" separates the ends "
                                                "of a connection, so no device name holds one: the pair with that end "
                                                "is not made");
        // Splitting at each "<" leaves two empty parts in the middle, so all three pairs have an
        // empty end, yet the text is reported once.
        QTest::newRow("end cut at a \"<\" in a name")
            << "this.input(double)<<<.output(double)" << QStringList()
            << QStringList{"critical: Connection \"this.input(double): <<.output(double)\"" + emptyEnd};
        QTest::newRow("no sender after the separator")
            << "this.input(double)<" << QStringList()
            << QStringList{"critical: Connection \"this.input(double): \"" + emptyEnd};
        // An empty end spoils just its own pair: a<b is connected, and b with the empty sender is
        // reported.
        QTest::newRow("chain with an empty end keeps its other pair")
            << "a<b<" << QStringList{"b.output(QString)>a.input(QString)", "b.output(double)>a.input(double)"}
            << QStringList{"critical: Connection \"a: b<\"" + emptyEnd};
        QTest::newRow("method without a device")
            << "this.input(double)<.output(double)" << QStringList()
            << QStringList{"critical: Connection \"this.input(double): .output(double)\"" + emptyEnd};
        // Three messages are expected in this order: the broken name rule, the failed
        // registration, and the connection that finds no device.
        QTest::newRow("inline name that cannot be registered")
            << "this.input(double)<a/b(probe).output(double)" << QStringList()
            << QStringList{"critical: Device name \"a/b\" is not valid (it holds \"/\"): a device name must come back "
                           "unchanged from the configuration file and from the connection texts that name it: it is "
                           "not empty, holds none of \"/\", \"<\", \"(\", \")\" and \"@\", has no white space at "
                           "its ends, no two blanks in a row and no white space other than a blank, does not start "
                           "with \"this\" followed by \".\", \"[\" or its end, and is none of configVersion, "
                           "autoGenerated, import and export",
                           "critical: Device \"a/b\" could not be registered! Its connection is not made.",
                           "critical: Error while connecting a/b(probe) to dev: device a/b(probe) does not exist! "
                           "The connection \"this.input(double): a/b(probe).output(double)\" of \"dev\" is not made"};
    }

    void stringsMakeConnections()
    {
        QFETCH(QString, text);
        // Counted before connecting, so that the end of the test can tell whether the text left a
        // new device behind.
        const int probes = m_manager->getDevices("probe").size();
        m_manager->getDeviceProxy("dev")->addSignal(text);

        // Capturing starts just before the call under test, so the setup above adds nothing to the
        // compared messages.
        CapturedMessages log;
        m_manager->connectDevice("dev");
        QTEST(log.problems(), "messages");
        QTEST(connectionsOf(*m_manager), "connections");
        // The string stays as written.
        QCOMPARE(m_manager->getDeviceProxy("dev")->getConnections(), QStringList{text});
        // A text that works may create a device, as "probe(5)" raises the count from 6 to 7, or
        // use existing ones. A text that reports a problem must leave no new probe behind, as with
        // "a/b(probe)".
        if (log.problems().isEmpty())
            QVERIFY(m_manager->getDevices("probe").size() >= probes);
        else
            QCOMPARE(m_manager->getDevices("probe").size(), probes);
    }

    void inlineDevicesTakeTheirParameters()
    {
        // Set on the prototype before connecting, so that the copies t[2] and t[3] can show that
        // they take over its settings.
        m_manager->getDeviceProxy("t")->setParam("mode", "slow", false);
        // A plain pointer that owns nothing; it is good only as long as the manager keeps the
        // device.
        auto* dev = m_manager->getDeviceProxy("dev").data();
        dev->addSignal("this.input(double)<probe(5).output(double)");
        dev->addSignal("this.input(double)<probe(6,slow).output(double)");
        dev->addSignal("this.input(double)<t1(probe, 7).output(double)");
        dev->addSignal("this.input(double)<t[2](9).output(double)");
        dev->addSignal("this.input(double)<t[3].output(double)");
        dev->addSignal("this.input(double)<t2(probe, gain=4).output(double)");
        // One call works through the six texts in the order they were added, which is why the
        // probe with 5 becomes probe0 and the one with 6 becomes probe1.
        m_manager->connectDevice("dev");

        QCOMPARE(param("probe0", "gain"), QStringLiteral("5"));
        QCOMPARE(param("probe1", "gain"), QStringLiteral("6"));
        QCOMPARE(param("probe1", "mode"), QStringLiteral("slow"));
        QCOMPARE(param("t1", "gain"), QStringLiteral("7"));
        // Copies take the prototype's settings and its registered type.
        QCOMPARE(param("t[2]", "gain"), QStringLiteral("9"));
        // The text gave just the gain, 9, so "slow" can only come from the prototype.
        QCOMPARE(param("t[2]", "mode"), QStringLiteral("slow"));
        // Without parentheses the copy keeps the prototype's gain of 1.
        QCOMPARE(param("t[3]", "gain"), QStringLiteral("1"));
        QCOMPARE(m_manager->getDeviceProxy("t[3]")->type(), QStringLiteral("probe"));
        QCOMPARE(param("t2", "gain"), QStringLiteral("4"));
        // One connection per text, although the six share the same slot.
        QCOMPARE(m_manager->getDeviceProxy("dev")->getIncomingConnections().size(), 6);
    }

    void sameInlineDeviceMetAgainIsReused()
    {
        m_manager->getDeviceProxy("a")->addSignal("this.input(double)<t1(probe, 7).output(double)");
        m_manager->getDeviceProxy("b")->addSignal("this.input(double)<t1(probe, 8).output(double)");
        m_manager->connectDevice("a");
        // Counted after the first connection, so t1 is already included and the second text must
        // add nothing.
        const int probes = m_manager->getDevices("probe").size();

        CapturedMessages log;
        m_manager->connectDevice("b");
        // The second t1(probe, 8) fails to create a device, but its connection is still made to
        // the existing t1, whose gain stays 7 instead of becoming 8.
        QCOMPARE(log.problems(), QStringList{"critical: Device \"t1\" already exists"});
        QCOMPARE(m_manager->getDevices("probe").size(), probes);
        QCOMPARE(param("t1", "gain"), QStringLiteral("7"));
        QCOMPARE(connectionsOf(*m_manager),
                 (QStringList{"t1.output(double)>a.input(double)", "t1.output(double)>b.input(double)"}));
    }

    void chainSeesTheNameOfAnInlineDevice()
    {
        m_manager->getDeviceProxy("dev")->addSignal("a.input(double)<t1(probe).input(double)<b.output(double)");
        CapturedMessages log;
        m_manager->connectDevice("dev");
        // The middle part's method serves as signal and as slot pattern; t1
        // has no signal input(double), which Qt refuses.
        QVERIFY(m_manager->deviceExists("t1"));
        QCOMPARE(connectionsOf(*m_manager), QStringList{"b.output(double)>t1.input(double)"});
        // Six probes from init plus t1: the middle part belongs to two pairs but creates one
        // device.
        QCOMPARE(m_manager->getDevices("probe").size(), 7);
    }

    // Connection texts through a load and a save

    void textsComeBackFromTheSavedFile_data()
    {
        // "connections" holds YAML lines for the sink device, and "texts" what it must hold after
        // a save and a second load. "values" has entries of the form device/parameter/value.
        // "problem" is part of an expected message, or empty when no problem may be reported.
        QTest::addColumn<QByteArray>("connections");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("made");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("problem");

        // Indented by four blanks to sit below the "connections:" key that the test writes for
        // sink.
        const QByteArray made = "    this.input(double): src.output(double)\n";
        const QString madeText = QStringLiteral("this.input(double)<src.output(double)");
        const QStringList madeOnce{"src.output(double)>sink.input(double)"};
        const QString otherCase = QStringLiteral(" differs only in letter case!");
        // Both lines have the same key, this.input(double), and both must survive the save,
        // although only the first makes a connection.
        QTest::newRow("sender in another letter case than a made one")
            << made + "    this.input(double): SRC.output(double)\n"
            << QStringList{madeText, "this.input(double)<SRC.output(double)"} << madeOnce << QStringList()
            << otherCase;
        QTest::newRow("receiver in another letter case than a made one")
            << made + "    SINK.input(double): src.output(double)\n"
            << QStringList{madeText, "SINK.input(double)<src.output(double)"} << madeOnce << QStringList()
            << otherCase;
        // Method names are case sensitive, so this fails for want of a matching method, not with
        // the letter case message of the two rows above.
        QTest::newRow("methods in another letter case than a made one")
            << made + "    this.Input(double): src.OUTPUT(double)\n"
            << QStringList{madeText, "this.Input(double)<src.OUTPUT(double)"} << madeOnce << QStringList()
            << QStringLiteral("No compatible interface in connection: sink.Input(double) < src.OUTPUT(double)");

        // The name rule judges an inline device's name as written.
        QTest::newRow("tab in an inline device's name")
            << QByteArray("    this.input(double): \"n\\tx(test, gain=3).output(double)\"\n")
            << QStringList{"this.input(double)<n\tx(test, gain=3).output(double)"} << QStringList() << QStringList()
            << QStringLiteral("Device name \"n\tx\" is not valid (");
        // The text is kept with both blanks: tidying them away would give a different, valid name,
        // and the next load would create a device.
        QTest::newRow("two blanks in a row in an inline device's name")
            << QByteArray("    this.input(double): \"m  y(test, gain=4).output(double)\"\n")
            << QStringList{"this.input(double)<m  y(test, gain=4).output(double)"} << QStringList()
            << QStringList() << QStringLiteral("Device name \"m  y\" is not valid (");
        // A device made on the spot is saved as an entry of its own, which
        // the saved text names.
        QTest::newRow("blanks and a tab inside an inline device's value")
            << QByteArray("    this.input(QString): \"v(variable, name=a  b\\tc).output(QString)\"\n")
            << QStringList{"this.input(QString)<v.output(QString)"}
            << QStringList{"v.output(QString)>sink.input(QString)"} << QStringList{"v/name/a  b\tc"} << QString();
        // White space around the name is trimmed, while inside a name it is refused as in the rows
        // above. The "\\t" reaches the file as a YAML escape, which the parser reads as a tab.
        QTest::newRow("white space around an inline device")
            << QByteArray("    this.input(double): \" \\tt(test, gain=2) .output(double) \"\n")
            << QStringList{"this.input(double)<t.output(double)"} << QStringList{"t.output(double)>sink.input(double)"}
            << QStringList{"t/gain/2"} << QString();
    }

    // A text that makes no connection is saved as written, beside the one
    // that stands, and the next load reads it as it was; a device made on
    // the spot keeps its parameters as written.
    void textsComeBackFromTheSavedFile()
    {
        // Works with managers of its own; the one from init is not used.
        QFETCH(QByteArray, connections);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, values);
        QFETCH(QString, problem);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("cfg.yml"));
        // The row's lines end up under sink, so "this" in them means sink, and src is the one
        // other device in the file.
        QuarnTest::writeFile(path, QuarnTest::currentConfig("src:\n  type: test\nsink:\n  type: test\n"
                                                            "  connections:\n"
                                                            + connections));
        texts.sort();
        // The first round reads the file written above, the second reads what the first one saved.
        // Each round has a new manager, so nothing passes between them except through the file.
        for (int load = 1; load <= 2; ++load) {
            auto manager = QuarnTest::makeManager<TestDevice, VariableDevice>("test", "variable");
            CapturedMessages log;
            QVERIFY(QuarnTest::loadAndWait(*manager, path));
            // Compared in the second round only, because a text that creates a device changes on
            // saving: "t(test, gain=2)" comes back as "t", now an entry of its own.
            if (load == 2) {
                QStringList read = manager->getDeviceProxy(QStringLiteral("sink"))->getConnections();
                read.sort();
                QCOMPARE(read, texts);
            }
            QTEST(connectionsOf(*manager), "made");
            // Checked in both rounds, so a refused text must be reported again after the save.
            if (problem.isEmpty())
                QCOMPARE(log.problems(), QStringList());
            else
                QVERIFY2(!log.matching(problem).isEmpty(), qPrintable(log.problems().join(QLatin1Char('\n'))));
            for (const QString& value : qAsConst(values)) {
                // The parts are split at "/", so a value in the table cannot contain one itself.
                const QStringList parts = value.split(QLatin1Char('/'));
                const QSharedPointer<DeviceProxy> device = manager->getDeviceProxy(parts.at(0));
                QVERIFY2(device, qPrintable(value));
                QCOMPARE(device->getParam(parts.at(1)), parts.at(2));
            }
            // Writes the file that the second round loads.
            manager->saveYamlConfig();
        }
    }

    // Connections of deferred devices wait in the pending tables

    void deferredConnectionsAreParked_data()
    {
        // A parked connection is recorded twice: in the outgoing table under the sender with the
        // receiver's name, and in the incoming table under the receiver with the sender's name.
        // Both records carry the signal pattern first, then the slot pattern.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("outgoingKey");
        QTest::addColumn<QString>("outgoing");
        QTest::addColumn<QString>("incomingKey");
        QTest::addColumn<QString>("incoming");

        QTest::newRow("deferred receiver") << "Def1.input(double)<a.output(double)" << "a"
                                           << "Def1|output(double)|input(double)" << "Def1"
                                           << "a|output(double)|input(double)";
        // The bare Def1 leaves the signal pattern empty, and the blank in "set Value" is dropped,
        // which gives "a||setValue".
        QTest::newRow("deferred sender, patterns as written") << "a.set Value<Def1" << "Def1" << "a||setValue"
                                                               << "a" << "Def1||setValue";
        // Both tables use the names as registered, Def1 and a, not as spelled in the text.
        QTest::newRow("name in another letter case")
            << "def1.input<A.output" << "a" << "Def1|output|input" << "Def1" << "a|output|input";
        // A missing device is normally an error, but with a deferred receiver the connection is
        // parked under the unknown name without a message.
        QTest::newRow("other end unresolved") << "Def1.input<nobody.output" << "nobody" << "Def1|output|input"
                                              << "Def1" << "nobody|output|input";
    }

    void deferredConnectionsAreParked()
    {
        QFETCH(QString, text);
        QFETCH(QString, outgoingKey);
        QFETCH(QString, incomingKey);
        create("deferred", "Def1");
        // The owner need not take part: the text sits on dev but connects Def1 and another device.
        m_manager->getDeviceProxy("dev")->addSignal(text);

        CapturedMessages log;
        m_manager->connectDevice("dev");
        QCOMPARE(log.problems(), QStringList());
        QCOMPARE(connectionsOf(*m_manager), QStringList());
        // Comparing the complete key lists also catches a record parked under a wrong or
        // additional name.
        QCOMPARE(m_manager->m_pendingOutgoing.keys(), QStringList{outgoingKey});
        QCOMPARE(m_manager->m_pendingIncoming.keys(), QStringList{incomingKey});
        QTEST(pending(m_manager->m_pendingOutgoing.value(outgoingKey)), "outgoing");
        QTEST(pending(m_manager->m_pendingIncoming.value(incomingKey)), "incoming");
    }

    void unknownOwnerIsReported()
    {
        CapturedMessages log;
        m_manager->connectDevice("nobody");
        QCOMPARE(log.problems(), QStringList{"critical: Device \"nobody\" does not exist"});
    }

    // Parameter texts of devices made inline

    void parameterTexts_data()
    {
        // Where a text sets nothing, the expected values are the device's defaults, gain 1 and
        // mode fast.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("gain");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("messages");

        QTest::newRow("values in declaration order") << "3,slow" << "3" << "slow" << QStringList();
        // Empty values do not count as positions, so 4 is the first value and goes to gain.
        QTest::newRow("empty values dropped") << ",,4," << "4" << "fast" << QStringList();
        QTest::newRow("too many values") << "3,slow,9" << "3" << "slow"
                                         << QStringList{"warning: Too many params: \"3,slow,9\""};
        // There is one warning for each surplus value, and each quotes the whole text.
        QTest::newRow("two values too many")
            << "3,slow,9,8" << "3" << "slow"
            << QStringList{"warning: Too many params: \"3,slow,9,8\"", "warning: Too many params: \"3,slow,9,8\""};
        QTest::newRow("names and values") << "mode=slow;gain=2" << "2" << "slow" << QStringList();
        QTest::newRow("blanks around the names") << " mode=slow; gain =2" << "2" << "slow" << QStringList();
        // Splitting at ";" leaves an empty item after the last one, and it is reported, whereas
        // empty values between commas are dropped silently.
        QTest::newRow("item without a value")
            << "gain=2;mode;" << "2" << "fast"
            << QStringList{"warning: Wrong parameter \"mode\"", "warning: Wrong parameter \"\""};
        // The whole item is refused, so gain keeps its default of 1 and takes neither 2 nor 3.
        QTest::newRow("item with two equals signs") << "gain=2=3" << "1" << "fast"
                                                    << QStringList{"warning: Wrong parameter \"gain=2=3\""};
    }

    void parameterTexts()
    {
        // Uses a device outside any manager, so the result depends on the serialiser and the
        // device's parameters alone.
        QFETCH(QString, text);
        TestDevice device;
        CapturedMessages log;
        YamlSerialiser(&device).deserialise(text);
        QTEST(device.getParam("gain")->raw(), "gain");
        QTEST(device.getParam("mode")->raw(), "mode");
        QTEST(log.problems(), "messages");
    }

    void parameterTextsForTargetWithoutParameters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << "";
        QTest::newRow("one value") << "5";
        QTest::newRow("several values") << "5,6,7";
    }

    // A device without parameters accepts any of these texts silently: "5,6,7" gives no "Too many
    // params" warning, unlike surplus values for a TestDevice.
    void parameterTextsForTargetWithoutParameters()
    {
        QFETCH(QString, text);
        BaseDevice device;
        CapturedMessages log;
        YamlSerialiser(&device).deserialise(text);
        QCOMPARE(log.problems(), QStringList());
        QVERIFY(device.params().isEmpty());
    }
};

// The moc file included below is needed because the Q_OBJECT class is defined in a source file,
// and it must come after that class.
QUARN_TEST_MAIN(TestConnectionStrings)
#include "tst_connectionstrings.moc"
