/*
 * Pastes YAML fragments into a running device manager and checks what comes of them: the returned
 * names, the devices, their connections and parameters, the logged messages and the saved file.
 * Each test writes and loads a configuration in its own temporary directory, pastes a fragment,
 * then inspects the manager or reads the file back. Expected messages are announced before the
 * call that logs them, because Qt Test fails a test whose announced message does not come. No
 * state passes from one test to the next.
 */
#include "configfixture.h"
#include "manager/devicemanager.h"
#include "testdevices.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QRegularExpression>
#include <QTimer>

#include <memory>

using QuarnTest::readFile;
using QuarnTest::testDevice;
using QuarnTest::writeAndLoad;
using QuarnTest::writeFile;

namespace {

const int waitMs = QuarnTest::configWaitMs;

/// Creates every device only after a delay, the way a peer manager answers
/// a request to create a device on its side.
class SlowPeerManager : public DeviceManager
{
public:
    SlowPeerManager()
        : DeviceManager(false)
    {
        registerDeviceType<TestDevice>(QStringLiteral("test"));
    }

    using DeviceManager::createDevice;
    // Returns the name at once, while the device itself appears about 50 ms later, so a caller has
    // to let the event loop run before it can use the device. Overriding one overload hides the
    // others of the base class; the using-declaration brings back the three-argument one that the
    // timer calls.
    QString createDevice(QString type, bool) override
    {
        // Keeps only what follows the last slash, so "peer/test" becomes "test"; a type without a
        // slash stays whole.
        type = type.section(QLatin1Char('/'), -1);
        const QString name = autoName(type);
        // With the manager as the timer's context, the pending call is dropped if the manager is
        // destroyed first. The type and name are captured by value because the arguments are gone
        // when the timer fires.
        QTimer::singleShot(50, this, [this, type, name] { createDevice(type, name, false); });
        return name;
    }
};

std::unique_ptr<DeviceManager> makeManager()
{
    return QuarnTest::makeManager<TestDevice, OwnThreadDevice>("test", "ownthread");
}

// A constant emits its value as soon as it is initialised, so the first
// value its receivers get shows the parameters it was initialised with.
const QByteArray constantTemplate = "c:\n  type: constant\n  params:\n    Constant: 7\n"
                                    "export:\n  signals:\n    value(double): c.output(double)\n"
                                    "  parameters:\n    k: c.Constant\n";
// Wraps an instance of the other template, so a value given for k passes through two exports:
// first to inner.k, then to c.Constant.
const QByteArray nestingTemplate = "inner:\n  type: gen\n"
                                   "export:\n  signals:\n    value(double): inner.value(double)\n"
                                   "  parameters:\n    k: inner.k\n";

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data only fills the
// table for the slot of the same name, which then runs once per row.
class TestPaste : public QObject
{
    Q_OBJECT

private slots:
    void pasteCreatesConnectsAndSaves();
    void hugelyNegativeVersionIsUpgraded();
    void takenNamesAreRedirected();
    void refusedFragments_data();
    void refusedFragments();
    void incorrectConnection();
    void namesTheFileCannotCarryAreRefused_data();
    void namesTheFileCannotCarryAreRefused();
    void reentryIsRefused();
    void singleThreadedManagerKeepsItsThread();
    void pastedDevicesStartWithTheirParameters_data();
    void pastedDevicesStartWithTheirParameters();
    void misspeltParametersAreKeptAsALoadKeepsThem();
};

void TestPaste::pasteCreatesConnectsAndSaves()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    auto manager = makeManager();
    writeAndLoad(*manager, path);

    // The entry z1 connects to a1, which stands after it in the text, so connections can't depend
    // on the order of the entries.
    const QStringList names = manager->pasteDevicesFromString(QStringLiteral(
        "configVersion: 15\n"
        "z1:\n  type: test\n  params:\n    gain: 3\n  connections:\n    this.input(double): a1.output(double)\n"
        "a1:\n  type: test\n"));
    QCOMPARE(names, (QStringList{"a1", "z1"}));

    TestDevice* z1 = testDevice(*manager, QStringLiteral("z1"));
    QVERIFY(z1);
    QCOMPARE(z1->getParam(QStringLiteral("gain"))->raw(), QString("3"));
    // The received value is compared right after the emit, without running the event loop, so the
    // connection has to deliver directly.
    emit testDevice(*manager, QStringLiteral("a1"))->output(2.0);
    QCOMPARE(z1->lastInput, 2.0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->isDeviceInitialised(QStringLiteral("z1")), waitMs);
    QVERIFY(!manager->getReadonly());
    // Nothing here asks for a save: the paste itself has to bring one about. The file is polled
    // because it may be written later.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(path).contains("z1:") && readFile(path).contains("a1:"), waitMs);
}

void TestPaste::hugelyNegativeVersionIsUpgraded()
{
    QTemporaryDir dir;
    auto manager = makeManager();
    writeAndLoad(*manager, dir.filePath(QStringLiteral("cfg.yml")));
    QTest::ignoreMessage(QtWarningMsg, "Updating config from version -2000000000 to 15");
    QCOMPARE(manager->pasteDevicesFromString(QStringLiteral("configVersion: -2000000000\nx:\n  type: test\n")),
             QStringList{"x"});
}

void TestPaste::takenNamesAreRedirected()
{
    QTemporaryDir dir;
    auto manager = makeManager();
    writeAndLoad(*manager, dir.filePath(QStringLiteral("cfg.yml")), "s:\n  type: test\n");

    // The sender's name "s" also ends "this"; only the sender may change.
    QTest::ignoreMessage(QtCriticalMsg, "Device \"s\" already exists!");
    // The pasted s gets the free name test0, made from its type, and the connection text of r has
    // to follow it to test0.output(double).
    const QStringList names = manager->pasteDevicesFromString(QStringLiteral(
        "s:\n  type: test\n  params:\n    gain: 7\n"
        "r:\n  type: test\n  connections:\n    this.input(double): s.output(double)\n"));
    QCOMPARE(names, (QStringList{"r", "test0"}));

    TestDevice* r = testDevice(*manager, QStringLiteral("r"));
    QVERIFY(r);
    QCOMPARE(testDevice(*manager, QStringLiteral("test0"))->getParam(QStringLiteral("gain"))->raw(), QString("7"));
    // The s that was there before must not feed r: its 5.0 leaves the input at 0.0, and only the
    // 6.0 from test0 arrives.
    emit testDevice(*manager, QStringLiteral("s"))->output(5.0);
    QCOMPARE(r->lastInput, 0.0);
    emit testDevice(*manager, QStringLiteral("test0"))->output(6.0);
    QCOMPARE(r->lastInput, 6.0);
}

void TestPaste::refusedFragments_data()
{
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<QString>("message");

    // One above version 15, which the other tests here treat as the current one.
    QTest::newRow("newer version") << QStringLiteral("configVersion: 16\nx:\n  type: test\n")
                                   << QStringLiteral(
                                          "^Trying to paste configuration whose version exceeds the current one. "
                                          "Aborting$");
    // The bracket is never closed. The pattern leaves line and column open, unlike the rows below,
    // which pin the exact position.
    QTest::newRow("not YAML") << QStringLiteral("x:\n  type: [test\n")
                              << QStringLiteral("^Device configuration corrupted! Exception was received: "
                                                "\"yaml-cpp: error at line \\d+, column \\d+: .+\"$");
    QTest::newRow("second document")
        << QStringLiteral("x:\n  type: test\n---\ny:\n  type: test\n")
        << QStringLiteral("^Device configuration corrupted! Exception was received: \"yaml-cpp: error at line 4, "
                          "column 1: a second YAML document starts here.*\"$");
    // Column 11 is where the value starts: two blanks, the seven characters of "params:" and one
    // more blank come before it. The dots in the pattern stand for the quote marks around the key.
    QTest::newRow("params that are a text")
        << QStringLiteral("x:\n  type: test\n  params: 1000\n")
        << QStringLiteral("^Device configuration corrupted! Exception was received: \"yaml-cpp: error at line 3, "
                          "column 11: bad conversion: .params. holds a text, not a map\"$");
    // The valid entry y comes before the faulty one, yet it must not be created either: a fragment
    // is refused as a whole.
    QTest::newRow("entry without type")
        << QStringLiteral("y:\n  type: test\nx:\n  params:\n    gain: 1\n")
        << QStringLiteral("^Device configuration corrupted! Exception was received: \"yaml-cpp: error at line 3, "
                          "column 1: entry .x. has no .type. \\(its keys are .params.\\)\"$");
}

void TestPaste::refusedFragments()
{
    QFETCH(QString, fragment);
    QFETCH(QString, message);

    QTemporaryDir dir;
    auto manager = makeManager();
    // A device loaded beforehand shows that a refused paste neither adds to nor removes from what
    // is there.
    writeAndLoad(*manager, dir.filePath(QStringLiteral("cfg.yml")), "kept:\n  type: test\n");

    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(message));
    QVERIFY(manager->pasteDevicesFromString(fragment).isEmpty());
    QCOMPARE(manager->getDevices(), QStringList{"kept"});
    // A refusal must leave the manager writable too, not just a paste that succeeds.
    QVERIFY(!manager->getReadonly());
}

void TestPaste::incorrectConnection()
{
    QTemporaryDir dir;
    auto manager = makeManager();
    writeAndLoad(*manager, dir.filePath(QStringLiteral("cfg.yml")));

    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Error while connecting ")));
    // The message puts the receiver first and the sender after "<", with "this" already replaced
    // by the owner's name b.
    QTest::ignoreMessage(QtCriticalMsg, "Incorrect connection: \"b.input(double)<ghost.output(double)\"");
    // Comes from the entry "this: a". Neither side has a dot, so the signal and the slot are both
    // empty and only the device names remain.
    QTest::ignoreMessage(QtCriticalMsg, "Incorrect connection: \"b.<a.\"");
    const QStringList names = manager->pasteDevicesFromString(QStringLiteral(
        "a:\n  type: test\n"
        "b:\n  type: test\n  connections:\n    this.input(double): ghost.output(double)\n    this: a\n"));
    // Bad connections cost only themselves; both devices are still created and reported.
    QCOMPARE(names, (QStringList{"a", "b"}));
}

void TestPaste::namesTheFileCannotCarryAreRefused_data()
{
    // The messages are plain text, cut off after the reason. The test escapes them and anchors
    // them at the start, so what follows is left open.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");

    QTest::newRow("this") << "this"
                          << "Device name \"this\" is not valid (\"this\" in a connection text stands for the device "
                             "that owns the text): ";
    QTest::newRow("slash") << "c/slash" << "Device name \"c/slash\" is not valid (it holds \"/\"): ";
}

void TestPaste::namesTheFileCannotCarryAreRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, message);

    QTemporaryDir dir;
    auto manager = makeManager();
    writeAndLoad(*manager, dir.filePath(QStringLiteral("cfg.yml")));

    // Nothing is made for the refused entry, not even under another name;
    // the rest of the fragment is pasted.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(message)));
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("Device \"%1\" is not pasted").arg(name)));
    // The sink names the refused device as its sender, so its connection fails as well and logs
    // these two further messages.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Error while connecting ")));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Incorrect connection: ")));
    // The name is used twice, as the key of the entry and as the sender in the sink's connection.
    const QStringList names = manager->pasteDevicesFromString(
        name + QStringLiteral(":\n  type: test\nsink:\n  type: test\n  connections:\n    this.input(double): ")
        + name + QStringLiteral(".output(double)\n"));
    QCOMPARE(names, QStringList{"sink"});
    QCOMPARE(manager->getDevices(), QStringList{"sink"});
}

void TestPaste::reentryIsRefused()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    SlowPeerManager manager;
    writeAndLoad(manager, path);

    // Both results start with values the checks below reject, so the test also fails if the
    // timer's function never runs.
    QStringList nested{QStringLiteral("not run")};
    bool nestedLoad = true;
    // Fires after 10 ms, while the outer paste is still waiting for the device that takes 50 ms,
    // so both calls land inside the running paste. The locals captured by reference are still
    // alive then, as the outer call has not returned.
    QTimer::singleShot(10, &manager, [&] {
        nested = manager.pasteDevicesFromString(QStringLiteral("b:\n  type: test\n"));
        nestedLoad = manager.parseYamlConfig(path);
    });
    QTest::ignoreMessage(QtCriticalMsg, "A paste is already running; the devices are not pasted");
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
                                            "is not loaded while devices are being pasted$")));

    const QStringList names = manager.pasteDevicesFromString(QStringLiteral("a:\n  type: test\n"), waitMs);
    QCOMPARE(names, QStringList{"a"});
    QVERIFY(nested.isEmpty());
    QVERIFY(!nestedLoad);
    QVERIFY(!manager.deviceExists(QStringLiteral("b")));

    // Once the paste is over, pasting works again.
    QCOMPARE(manager.pasteDevicesFromString(QStringLiteral("c:\n  type: test\n"), waitMs), QStringList{"c"});
}

void TestPaste::singleThreadedManagerKeepsItsThread()
{
    QTemporaryDir dir;
    auto manager = makeManager();
    writeAndLoad(*manager, dir.filePath(QStringLiteral("cfg.yml")));

    QCOMPARE(manager->pasteDevicesFromString(QStringLiteral("own:\n  type: ownthread\n")), QStringList{"own"});
    // The manager runs without worker threads, so even a device of this type has to stay in the
    // thread that pasted it.
    QCOMPARE(manager->getDevice(QStringLiteral("own"))->thread(), QThread::currentThread());
}

void TestPaste::pastedDevicesStartWithTheirParameters_data()
{
    // Each row asks for 9 by a longer route: set on the constant itself, through gen's k, and
    // through nest's k to gen's. The template default is 7, so a first value of 7 would mean that
    // an instance started before its parameter was applied.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("sender");

    QTest::newRow("plain device") << QStringLiteral("src:\n  type: constant\n  params:\n    Constant: 9\n")
                                  << QStringLiteral("src.output(double)");
    QTest::newRow("instance with an exported parameter")
        << QStringLiteral("src:\n  type: gen\n  params:\n    k: 9\n") << QStringLiteral("src.value(double)");
    QTest::newRow("nested instance") << QStringLiteral("src:\n  type: nest\n  params:\n    k: 9\n")
                                     << QStringLiteral("src.value(double)");
}

void TestPaste::pastedDevicesStartWithTheirParameters()
{
    QFETCH(QString, entry);
    QFETCH(QString, sender);

    QTemporaryDir dir;
    // A template's file name gives the type used in the fragment: gen.yml is pasted as "type:
    // gen". The files lie in a folder beside the configuration and are written before it is
    // loaded.
    writeFile(dir.filePath(QStringLiteral("metadevices/gen.yml")), constantTemplate);
    writeFile(dir.filePath(QStringLiteral("metadevices/nest.yml")), nestingTemplate);
    // With worker threads, a call queued to a device at its creation would
    // run there before those the paste queues after it.
    DeviceManager manager(true);
    manager.registerDeviceType<ValueSink>(QStringLiteral("sink"));
    writeAndLoad(manager, dir.filePath(QStringLiteral("cfg.yml")));

    const QStringList names = manager.pasteDevicesFromString(
        entry + QStringLiteral("sink:\n  type: sink\n  connections:\n    this.setValue(double): ") + sender
        + QLatin1Char('\n'));
    QCOMPARE(names, (QStringList{"sink", "src"}));
    const auto* sink = qobject_cast<ValueSink*>(manager.getDevice(QStringLiteral("sink")));
    QVERIFY(sink);
    // The value crosses threads, so it is awaited rather than read at once.
    QTRY_VERIFY_WITH_TIMEOUT(!sink->values().isEmpty(), waitMs);
    // Only the first value counts. Checking the latest one would hide a device that started with
    // its default and was corrected to 9 afterwards.
    QCOMPARE(sink->values().first(), 9.0);
}

// A parameter the pasted device or instance does not have (a misspelt name)
// and a key no entry has are reported with where they stand in the pasted
// text, and kept for the saves as a load keeps them.
void TestPaste::misspeltParametersAreKeptAsALoadKeepsThem()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("metadevices/gen.yml")), constantTemplate);
    DeviceManager manager(false);
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    writeAndLoad(manager, path);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "^Device \"c\": \"Constnat\" \\(line 4, column 5 of the pasted text\\) "
                                           "is not a parameter of the type \"constant\"")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "^Device \"c\": \"period\" \\(line 6, column 3 of the pasted text\\) "
                                           "is not a key of a device entry")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "^Device \"g\": \"frist\" \\(line 10, column 5 of the pasted text\\) "
                                           "is not a parameter of the type \"gen\"")));
    const QStringList names = manager.pasteDevicesFromString(QStringLiteral(
        "c:\n  type: constant\n  params:\n    Constnat: 3\n    Constant: 2\n  period: 250\n"
        "g:\n  type: gen\n  params:\n    frist: 1\n    k: 4\n"));
    QCOMPARE(names, (QStringList{"c", "g"}));
    // The misspelt neighbour must not keep the correctly named parameter from being applied.
    QCOMPARE(manager.getDeviceProxy(QStringLiteral("c"))->getParam(QStringLiteral("Constant")), QStringLiteral("2"));

    // Writes out the save that the paste left pending, so the file can be read without polling.
    manager.flushPendingSave();
    const QByteArray saved = readFile(path);
    // Each unknown key keeps its level: "Constnat" stays among the parameters, "period" beside
    // them in the entry.
    QVERIFY2(saved.contains("    Constnat: 3\n  period: 250\n"), saved.constData());
    // The unknown "frist" is written after the known k, although the fragment has it first, and
    // "enabled: true" is added although the fragment does not give it.
    QVERIFY2(saved.contains("\ng:\n  type: gen\n  enabled: true\n  params:\n    k: 4\n    frist: 1\n"),
             saved.constData());
}

// The class with Q_OBJECT is defined in this .cpp, so its moc file has to be included here, after
// the class.
QUARN_TEST_MAIN(TestPaste)
#include "tst_paste.moc"
