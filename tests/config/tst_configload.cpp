#include "configfixture.h"
#include "manager/devicemanager.h"
#include "testdevices.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>

#include <memory>

using QuarnTest::loadAndWait;
using QuarnTest::readFile;
using QuarnTest::testDevice;
using QuarnTest::writeFile;

namespace {

const int waitMs = QuarnTest::configWaitMs;

std::unique_ptr<DeviceManager> makeManager()
{
    return QuarnTest::makeManager<TestDevice, FailingDevice>("test", "failing");
}

/// An auto-generated configuration with one test device of that name.
QByteArray oneDevice(const QByteArray& name)
{
    return QuarnTest::currentConfig(name + ":\n  type: test\n");
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

/// Collects the values a device sends it, in the test's thread.
class ValueRecorder : public QObject
{
    Q_OBJECT
public:
    QList<double> values;

public slots:
    void record(double value) { values.append(value); }
};

/// Notes, in one list for every device of its class, which slot of which
/// device a value reached, in the order reached.
class ArrivalDevice : public BaseDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDebug); }
    static QStringList arrivals;

public slots:
    void input(double) { arrivals.append(objectName() + QStringLiteral(".input")); }
    void other(double) { arrivals.append(objectName() + QStringLiteral(".other")); }

signals:
    void output(double value);
};

QStringList ArrivalDevice::arrivals;

/// A device that runs in a worker thread of its own, as a port does.
class PortDevice : public BaseDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo()
    {
        DeviceTypeInfo info(categoryDebug);
        info.threadingPolicy = DeviceTypeInfo::OwnThread;
        return info;
    }

public slots:
    void input(double) {}

signals:
    void output(double value);
};

} // namespace

class TestConfigLoad : public QObject
{
    Q_OBJECT

private slots:
    void backupRecovery_data();
    void backupRecovery();
    void missingFileIsCreated();
    void handWrittenFileIsKeptAsBak();
    void failedBakCopyLeavesFileAlone();
    void notEnabledDevices();
    void versions_data();
    void versions();
    void malformed_data();
    void malformed();
    void refusedAtPosition_data();
    void refusedAtPosition();
    void unmadeConnectionsAreKept();
    void namesNoFileCanCarryAreRefused_data();
    void namesNoFileCanCarryAreRefused();
    void unrecognisedTypeIsReportedWithItsConnections();
    void signalReachesItsSlotsAsAfterTheRewrite_data();
    void signalReachesItsSlotsAsAfterTheRewrite();
    void sampleGatePassesOnlyValuesAboveThreshold();
    void threadsAsAfterTheRewrite();
    void lateConnectionsInOneOrderAcrossThreads_data();
    void lateConnectionsInOneOrderAcrossThreads();
    void lateConnectionsWaitNoLongerThanTheInitialisation();
    void lateConnectionsAreToldWhereTheFileWroteThem_data();
    void lateConnectionsAreToldWhereTheFileWroteThem();
    void parkedConnectionsKeepTheirPlace_data();
    void parkedConnectionsKeepTheirPlace();
};

void TestConfigLoad::backupRecovery_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QStringList>("backups");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QByteArray>("setAside");
    QTest::addColumn<QStringList>("remaining");

    QTest::newRow("no backup") << oneDevice("aa") << QStringList() << QStringList{"aa"} << QByteArray()
                               << QStringList();
    QTest::newRow("backup of equal size replaces the file")
        << oneDevice("aa") << QStringList{"240101_120000|" + oneDevice("bb")} << QStringList{"bb"}
        << oneDevice("aa") << QStringList();
    QTest::newRow("smaller backup is left alone")
        << oneDevice("aa") << QStringList{"240101_120000|" + oneDevice("b")} << QStringList{"aa"} << QByteArray()
        << QStringList{"240101_120000"};
    QTest::newRow("several backups: the newest stamp wins")
        << oneDevice("aa")
        << QStringList{"230101_120000|" + oneDevice("dd"), "240101_120000|" + oneDevice("cc"),
                       "ab0101_120000|" + oneDevice("ee")}
        << QStringList{"cc"} << oneDevice("aa") << QStringList{"230101_120000", "ab0101_120000"};
    QTest::newRow("missing file with a backup")
        << QByteArray() << QStringList{"240101_120000|" + oneDevice("bb")} << QStringList{"bb"} << QByteArray()
        << QStringList();
}

void TestConfigLoad::backupRecovery()
{
    QFETCH(QByteArray, config);
    QFETCH(QStringList, backups);
    QFETCH(QStringList, devices);
    QFETCH(QByteArray, setAside);
    QFETCH(QStringList, remaining);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    if (!config.isNull())
        writeFile(path, config);
    for (const QString& backup : backups) {
        const QString stamp = backup.section(QLatin1Char('|'), 0, 0);
        writeFile(path + QLatin1Char('_') + stamp + QStringLiteral(".backup"),
                  backup.section(QLatin1Char('|'), 1).toUtf8());
    }
    if (!backups.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, "Found backup file while loading cfg.yml");

    auto manager = makeManager();
    QVERIFY(loadAndWait(*manager, path));
    QCOMPARE(manager->getDevices(), devices);

    const QRegularExpression setAsidePattern(QStringLiteral("^cfg\\.yml_\\d{6}_\\d{6}corrupted$"));
    const QStringList setAsideFiles = filesIn(dir.path()).filter(setAsidePattern);
    if (setAside.isNull()) {
        QVERIFY2(setAsideFiles.isEmpty(), qPrintable(setAsideFiles.join(' ')));
    } else {
        QCOMPARE(setAsideFiles.size(), 1);
        QCOMPARE(readFile(dir.filePath(setAsideFiles.first())), setAside);
    }
    QStringList remainingStamps;
    for (const QString& name : filesIn(dir.path()).filter(QRegularExpression(QStringLiteral("\\.backup$"))))
        remainingStamps.append(name.mid(QStringLiteral("cfg.yml_").size(), 13));
    QCOMPARE(remainingStamps, remaining);
}

void TestConfigLoad::missingFileIsCreated()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.yml"));
    auto manager = makeManager();
    QVERIFY(loadAndWait(*manager, path));

    QVERIFY(manager->getDevices().isEmpty());
    QCOMPARE(readFile(path + QStringLiteral(".bak")), QByteArray());
    QVERIFY(QFileInfo::exists(path + QStringLiteral(".bak")));
    const QByteArray written = readFile(path);
    QVERIFY2(written.contains("configVersion: 15") && written.contains("autoGenerated: true"), written);
}

void TestConfigLoad::handWrittenFileIsKeptAsBak()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    const QByteArray original = "# written by hand\n"
                                "a1:\n  type: test\n  enabled: true\n  params:\n    gain: 2\n"
                                "a2:\n  type: test\n  enabled: false\n";
    writeFile(path, original);
    writeFile(path + QStringLiteral(".bak"), "an older copy");

    {
        auto manager = makeManager();
        QVERIFY(loadAndWait(*manager, path));
    }
    QCOMPARE(readFile(path + QStringLiteral(".bak")), original);
    const QByteArray rewritten = readFile(path);
    QVERIFY2(rewritten.contains("autoGenerated: true") && rewritten.contains("configVersion: 15"), rewritten);

    // The rewrite ran before any device was initialised, yet each device
    // keeps the flag the file gave it; the next load copies nothing.
    auto manager = makeManager();
    QVERIFY(loadAndWait(*manager, path));
    QVERIFY(manager->isDeviceInitialised(QStringLiteral("a1")));
    QVERIFY(!manager->isDeviceInitialised(QStringLiteral("a2")));
    QCOMPARE(testDevice(*manager, QStringLiteral("a1"))->getParam(QStringLiteral("gain"))->raw(), QString("2"));
    QCOMPARE(readFile(path + QStringLiteral(".bak")), original);
}

void TestConfigLoad::failedBakCopyLeavesFileAlone()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    const QByteArray original = "a1:\n  type: test\n";
    writeFile(path, original);
    // A folder where the copy belongs can be neither removed nor replaced.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("cfg.yml.bak/inside")));

    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Cannot remove \".*/cfg\\.yml\\.bak\": ")));
    auto manager = makeManager();
    QVERIFY(loadAndWait(*manager, path));
    QVERIFY(manager->deviceExists(QStringLiteral("a1")));
    QCOMPARE(readFile(path), original);
}

void TestConfigLoad::notEnabledDevices()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    writeFile(path, QuarnTest::currentConfig("off:\n  type: test\n  enabled: false\n  params:\n    gain: 4\n"
                                             "  connections:\n    this.input(double): on.output(double)\n"
                                             "on:\n  type: test\n"
                                             "odd:\n  type: test\n  enabled: yes\n"));

    QTest::ignoreMessage(QtWarningMsg,
                         "Device \"odd\": \"enabled\" is \"yes\", neither \"true\" nor \"false\"; it is not enabled");
    auto manager = makeManager();
    QSignalSpy failed(manager.get(), &DeviceManager::failed);
    // Under a hard time-out the manager would fail if it waited for devices
    // that are never initialised.
    QVERIFY(manager->parseYamlConfig(path, 60000, true));
    QTRY_VERIFY_WITH_TIMEOUT(manager->isInitialised(), waitMs);
    QCOMPARE(failed.count(), 0);

    TestDevice* off = testDevice(*manager, QStringLiteral("off"));
    QVERIFY(off);
    QCOMPARE(off->initialiseCalls.load(), 0);
    QVERIFY(!manager->isDeviceInitialised(QStringLiteral("odd")));
    QVERIFY(manager->isDeviceInitialised(QStringLiteral("on")));
    QCOMPARE(off->getParam(QStringLiteral("gain"))->raw(), QString("4"));
    emit testDevice(*manager, QStringLiteral("on"))->output(7.5);
    QCOMPARE(off->lastInput, 7.5);
    QVERIFY(!manager->isDeviceEnabled(QStringLiteral("off")));
    QVERIFY(!manager->isDeviceEnabled(QStringLiteral("odd")));
    QVERIFY(manager->isDeviceEnabled(QStringLiteral("on")));
}

void TestConfigLoad::versions_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("readonly");
    QTest::addColumn<QString>("warning");

    QTest::newRow("newer version is never written back")
        << QByteArray("configVersion: 16\na1:\n  type: test\n  futureKey: 1\n") << true
        << QStringLiteral("has version 16, newer than 15: it is loaded read-only");
    QTest::newRow("older version is saved as the current one")
        << QByteArray("configVersion: 14\nautoGenerated: true\na1:\n  type: test\n") << false
        << QStringLiteral("^Updating config from version 14 to 15$");
    QTest::newRow("negative version runs every step")
        << QByteArray("configVersion: -2\nautoGenerated: true\na1:\n  type: test\n") << false
        << QStringLiteral("^Updating config from version -2 to 15$");
    QTest::newRow("hugely negative version loads at once")
        << QByteArray("configVersion: -2147483648\nautoGenerated: true\na1:\n  type: test\n") << false
        << QStringLiteral("^Updating config from version -2147483648 to 15$");
}

void TestConfigLoad::versions()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, readonly);
    QFETCH(QString, warning);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    writeFile(path, config);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));

    auto manager = makeManager();
    QVERIFY(loadAndWait(*manager, path));
    QVERIFY(manager->isDeviceInitialised(QStringLiteral("a1")));
    QCOMPARE(manager->getReadonly(), readonly);

    // A change of a parameter asks for a save as well.
    manager->setDeviceParameter(QStringLiteral("a1"), QStringLiteral("gain"), QStringLiteral("3"));
    QTest::qWait(0);
    if (readonly) {
        QCOMPARE(readFile(path), config);
        QCOMPARE(filesIn(dir.path()), QStringList{"cfg.yml"});

        // The protection belongs to the newer file: a later load of a
        // current file is saved again.
        const QString current = dir.filePath(QStringLiteral("current.yml"));
        writeFile(current, oneDevice("a2"));
        QVERIFY(loadAndWait(*manager, current));
        QVERIFY(!manager->getReadonly());
        manager->setDeviceParameter(QStringLiteral("a2"), QStringLiteral("gain"), QStringLiteral("5"));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(current).contains("gain: 5"), waitMs);
        QCOMPARE(readFile(path), config);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(readFile(path).contains("gain: 3"), waitMs);
        QVERIFY(readFile(path).contains("configVersion: 15"));
    }
}

void TestConfigLoad::refusedAtPosition_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("reason");

    const QByteArray head = "configVersion: 15\nautoGenerated: true\n";
    QTest::newRow("second document")
        << head + "a1:\n  type: test\n---\na2:\n  type: test\n"
        << QStringLiteral("line 6, column 1: a second YAML document starts here");
    QTest::newRow("second document after an end marker")
        << head + "a1:\n  type: test\n...\n--- [1, 2]\n"
        << QStringLiteral("line 6, column 5: a second YAML document starts here");
    QTest::newRow("syntax error in the second document")
        << head + "a1:\n  type: test\n---\na2: [1\n" << QStringLiteral("line 7, column 1: ");
    // The YAML library's own parser never returned from these texts.
    QTest::newRow("tag, anchor and explicit key alone")
        << QByteArray("! null- &a2 \n? ") << QStringLiteral("line 1, column 1: the top level of a configuration must be a map");
    QTest::newRow("comma opening the second document")
        << head + "a1:\n  type: test\n---\n,x"
        << QStringLiteral("line 6, column 1: did not find expected node content");
    QTest::newRow("comma after an end marker")
        << head + "a1:\n  type: test\n...\n, b"
        << QStringLiteral("line 6, column 1: did not find expected <document start>");
    QTest::newRow("tag before a comma in the second document")
        << head + "a1:\n  type: test\n---\n!,null"
        << QStringLiteral("line 6, column 2: did not find expected whitespace or line break");
    QTest::newRow("comma and quote") << QByteArray(",\"")
                                     << QStringLiteral("line 1, column 1: did not find expected node content");
    QTest::newRow("params that are a number")
        << head + "a1:\n  type: test\n  params: 1000\n"
        << QStringLiteral("line 5, column 11: bad conversion: \"params\" holds a text, not a map");
    QTest::newRow("connections that are a text")
        << head + "a1:\n  type: test\n  connections: a2.output(double)\n"
        << QStringLiteral("line 5, column 16: bad conversion: \"connections\" holds a text, not a map");
    // An empty value is placed at its name, on its own line, not where the
    // next line starts.
    QTest::newRow("parameter with nothing after its colon")
        << head + "a1:\n  type: test\n  params:\n    gain:\n    offset: 2\n"
        << QStringLiteral("line 6, column 5: bad conversion: parameter \"gain\" of device \"a1\" has no value "
                          "(write \"\" for an empty text)");
    QTest::newRow("parameter that is a sequence")
        << head + "a1:\n  type: test\n  params:\n    gain: [1, 2]\n"
        << QStringLiteral("line 6, column 11: bad conversion: parameter \"gain\" of device \"a1\" is not a text value");
    QTest::newRow("connection with nothing after its colon")
        << head + "a2:\n  type: test\na1:\n  type: test\n  connections:\n    this.input(double):\n"
        << QStringLiteral("line 8, column 5: bad conversion: connection \"this.input(double)\" of device \"a1\" has "
                          "no value (write \"\" for an empty text)");
}

void TestConfigLoad::refusedAtPosition()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    writeFile(path, config);
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression(QStringLiteral("^Configuration file \"") + QRegularExpression::escape(path)
                                            + QStringLiteral("\" cannot be loaded: ")
                                            + QRegularExpression::escape(reason)));
    auto manager = makeManager();
    QVERIFY(!manager->parseYamlConfig(path));
    QVERIFY(manager->getDevices().isEmpty());
    QCOMPARE(readFile(path), config);
}

void TestConfigLoad::unmadeConnectionsAreKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    // Written by hand: the load rewrites it at once.
    writeFile(path, "show:\n  type: test\n  connections:\n"
                    "    this.inputt(double): clock.output(double)\n"
                    "    this.input(double): clock.output(double)\n"
                    "    this.input(double): ghost.output(double)\n"
                    "clock:\n  type: test\n");
    const QByteArray mistyped = "this.inputt(double): clock.output(double)";
    const QByteArray missingSender = "this.input(double): ghost.output(double)";

    for (int load = 0; load < 2; ++load) {
        // Each is named as written, with its line in the file that load reads.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QRegularExpression::escape(
                                                    "No compatible interface in connection: show.inputt(double) < "
                                                    "clock.output(double); show has no slot inputt(double); its slots "
                                                    "taking (double): input(double). The connection \""
                                                    + mistyped + "\" of \"show\" (line ")
                                                + QStringLiteral("\\d+, column 5\\) is not made$")));
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QRegularExpression::escape(
                                                    "Error while connecting ghost to show: device ghost does not "
                                                    "exist! The connection \"" + missingSender
                                                    + "\" of \"show\" (line ")
                                                + QStringLiteral("\\d+, column 5\\) is not made$")));
        auto manager = makeManager();
        QVERIFY(loadAndWait(*manager, path));
        emit testDevice(*manager, QStringLiteral("clock"))->output(2.5);
        QCOMPARE(testDevice(*manager, QStringLiteral("show"))->lastInput, 2.5);

        // Every later save keeps them too, under the device's new name.
        QVERIFY(manager->renameDevice(QStringLiteral("show"), QStringLiteral("shown")));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(path).contains("shown:"), waitMs);
        const QByteArray saved = readFile(path);
        QVERIFY2(saved.contains(mistyped) && saved.contains(missingSender)
                     && saved.contains("this.input(double): clock.output(double)"),
                 saved);
        QVERIFY(manager->renameDevice(QStringLiteral("shown"), QStringLiteral("show")));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(path).contains("show:"), waitMs);
    }

    // Removing the device takes its connections with it.
    auto manager = makeManager();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^No compatible interface")));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Error while connecting ghost")));
    QVERIFY(loadAndWait(*manager, path));
    manager->removeDevice(QStringLiteral("show"));
    QTRY_VERIFY_WITH_TIMEOUT(!readFile(path).contains("show:"), waitMs);
    QVERIFY(!readFile(path).contains(mistyped));
}

void TestConfigLoad::namesNoFileCanCarryAreRefused_data()
{
    QTest::addColumn<QByteArray>("entry");

    QTest::newRow("device") << QByteArray("c<dot:\n  type: test\n");
    QTest::newRow("meta-device instance")
        << QByteArray("import:\n  - metadevices/pump.yml as pump\nc<dot:\n  type: pump\n");
}

void TestConfigLoad::namesNoFileCanCarryAreRefused()
{
    QFETCH(QByteArray, entry);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("metadevices")));
    writeFile(dir.filePath(QStringLiteral("metadevices/pump.yml")), "motor:\n  type: test\n");
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    writeFile(path, QuarnTest::currentConfig(entry + "sink:\n  type: test\n"));

    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Device name \"c<dot\" is not valid \\(it "
                                                                          "holds \"<\"\\): ")));
    auto manager = makeManager();
    QVERIFY(loadAndWait(*manager, path));
    QCOMPARE(manager->getDevices(), QStringList{"sink"});
}

// An entry of a type no one registered names itself and where it stands,
// and each connection that cannot be made for it is reported with both ends;
// the file keeps them all.
void TestConfigLoad::unrecognisedTypeIsReportedWithItsConnections()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    writeFile(path, QuarnTest::currentConfig("src:\n  type: test\n"
                                             "clock:\n  type: timr\n  params:\n    period: 100\n"
                                             "  connections:\n    this.update(): src.output(double)\n"
                                             "show:\n  type: test\n  connections:\n"
                                             "    this.input(double): clock.output(double)\n"
                                             "    this.input(QString): src.output(QString)\n"));
    auto manager = makeManager();
    CapturedMessages log;
    QVERIFY(loadAndWait(*manager, path));
    const QStringList critical = log.texts({QtCriticalMsg});
    const QStringList expected{
        "Device type \"timr\" not recognised! The entry \"clock\" at line 5, column 1 is kept in the file as "
        "written; no device of it runs. The nearest type: \"timer\". The reference of device types, device-types.md "
        "(in docs/ of the sources, in share/doc/quarn where installed), lists every built-in type",
        "Connection clock.update() < src.output(double) is not made: the type \"timr\" of the device \"clock\" is "
        "not recognised; the file keeps the connection",
        "Connection show.input(double) < clock.output(double) is not made: the type \"timr\" of the device "
        "\"clock\" is not recognised; the file keeps the connection",
    };
    for (const QString& message : expected)
        QVERIFY2(critical.contains(message), qPrintable(critical.join('\n')));
    QVERIFY2(!log.matching(QStringLiteral("1 connections have been made.")).isEmpty(), qPrintable(log.all().join('\n')));
    manager.reset();
    const QByteArray saved = readFile(path);
    QVERIFY2(saved.contains("\nclock:\n  type: timr\n  enabled: true\n  params:\n    period: 100\n"
                            "  connections:\n    this.update(): src.output(double)\n"),
             saved.constData());
    QVERIFY2(saved.contains("    this.input(double): clock.output(double)\n"), saved.constData());
}

// A hand-written file is rewritten at its first load, its entries grouped
// by type; the first run must do what every later run does. One signal
// reaches its slots in the order in which the connections were made, and
// the load makes them as the rewritten file lists them: by the receivers'
// types, then their names, then, in one entry, by slot.
void TestConfigLoad::signalReachesItsSlotsAsAfterTheRewrite_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QStringList>("expected");

    // Against that order everywhere: names, types and slots; one text names
    // its methods only by name, as a hand-written text may.
    QTest::newRow("entries and connections out of order")
        << QByteArray("src:\n  type: sink\n"
                      "zz:\n  type: sink\n  connections:\n"
                      "    this.other(double): src.output(double)\n    this.input(double): src.output(double)\n"
                      "aa:\n  type: sink\n  connections:\n    this.input: src\n"
                      "mid:\n  type: gauge\n  connections:\n    this.input(double): src.output(double)\n")
        << QStringLiteral("src") << QStringList{"mid.input", "aa.input", "zz.input", "zz.other"};
    // The entries that hold connections stand as the save writes them; the
    // connections of one entry do not.
    QTest::newRow("entries in order, their connections not")
        << QByteArray("src:\n  type: sink\n"
                      "mid:\n  type: gauge\n  connections:\n    this.input(double): src.output(double)\n"
                      "aa:\n  type: sink\n  connections:\n    this.input: src\n"
                      "zz:\n  type: sink\n  connections:\n"
                      "    this.other(double): src.output(double)\n    this.input(double): src.output(double)\n")
        << QStringLiteral("src") << QStringList{"mid.input", "aa.input", "zz.input", "zz.other"};
    // In the saved order too, but a text of zz connects into aa, whose
    // entry the rewrite writes it in.
    QTest::newRow("entries in order, one connecting into an earlier one")
        << QByteArray("mid:\n  type: gauge\n  connections:\n    this.input(double): src.output(double)\n"
                      "aa:\n  type: sink\n  connections:\n    this.other(double): src.output(double)\n"
                      "src:\n  type: sink\n"
                      "zz:\n  type: sink\n  connections:\n"
                      "    this.input(double): src.output(double)\n    aa.input(double): src.output(double)\n")
        << QStringLiteral("src") << QStringList{"mid.input", "aa.input", "aa.other", "zz.input"};
    // aa names the device that a text of zz makes on the spot: it stands
    // once every text is read, and the rewrite gives it an entry.
    QTest::newRow("entries in order, one naming a device a later one makes")
        << QByteArray("aa:\n  type: sink\n  connections:\n    this.input(double): tick.output(double)\n"
                      "zz:\n  type: sink\n  connections:\n    this.other(double): tick(sink).output(double)\n")
        << QStringLiteral("tick") << QStringList{"aa.input", "zz.other"};
}

void TestConfigLoad::signalReachesItsSlotsAsAfterTheRewrite()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, sender);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    writeFile(path, config);
    for (int run = 1; run <= 2; ++run) {
        auto manager = std::make_unique<DeviceManager>(false);
        manager->registerDeviceType<ArrivalDevice>(QStringLiteral("sink"));
        manager->registerDeviceType<ArrivalDevice>(QStringLiteral("gauge"));
        QVERIFY(loadAndWait(*manager, path));
        QVERIFY(readFile(path).startsWith("configVersion: 15\nautoGenerated: true\n"));
        ArrivalDevice::arrivals.clear();
        auto* source = qobject_cast<ArrivalDevice*>(manager->getDevice(sender));
        QVERIFY(source);
        emit source->output(1);
        QCOMPARE(ArrivalDevice::arrivals, expected);
    }
}

// Which thread a device joins depends on the devices placed before it: a
// and b, each next to a port of its own, go together to the port next to
// the one placed first. The first run of a hand-written file places them as
// every later run, which loads its rewrite.
void TestConfigLoad::threadsAsAfterTheRewrite()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    writeFile(path, "b:\n  type: sink\n"
                    "a:\n  type: sink\n  connections:\n    this.input(double): b.output(double)\n"
                    "u2:\n  type: port\n  connections:\n    this.input(double): b.output(double)\n"
                    "u1:\n  type: port\n  connections:\n    this.input(double): a.output(double)\n");
    QMap<QString, QString> firstRun;
    for (int run = 1; run <= 2; ++run) {
        auto manager = std::make_unique<DeviceManager>(true);
        manager->registerDeviceType<ArrivalDevice>(QStringLiteral("sink"));
        manager->registerDeviceType<PortDevice>(QStringLiteral("port"));
        QVERIFY(loadAndWait(*manager, path));
        QVERIFY(readFile(path).startsWith("configVersion: 15\nautoGenerated: true\n"));
        QMap<QString, QString> threads;
        for (const QString& name : manager->getDevices())
            threads.insert(name, manager->getDevice(name)->thread()->objectName());
        QCOMPARE(threads.value(QStringLiteral("a")), threads.value(QStringLiteral("b")));
        if (run == 1)
            firstRun = threads;
        else
            QCOMPARE(threads, firstRun);
        manager->deinitialise(true);
    }
}

// The sample's gate must pass only values above its threshold: the gate has
// to hold a new product before the comparison of that product opens it.
void TestConfigLoad::sampleGatePassesOnlyValuesAboveThreshold()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sample.yml"));
    QVERIFY(QFile::copy(QStringLiteral(QUARN_TEST_DATA "/../../examples/sample.yml"), path));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));

    // Worker threads as in the host program.
    DeviceManager manager(true);
    QVERIFY(manager.parseYamlConfig(path));
    QTRY_VERIFY_WITH_TIMEOUT(manager.isInitialised(), waitMs);
    double threshold = 0;
    for (const Param& param : manager.getDeviceInfo(QStringLiteral("threshold")).params) {
        if (param.name() == QLatin1String("Constant"))
            threshold = param.raw().toDouble();
    }
    QVERIFY(threshold > 0);

    ValueRecorder passed;
    manager.connectObject(QStringLiteral("gate"), &passed, QStringLiteral("outputDouble(double)"),
                          QStringLiteral("record(double)"), false);
    ValueRecorder products;
    manager.connectObject(QStringLiteral("product"), &products, QStringLiteral("output(double)"),
                          QStringLiteral("record(double)"), false);
    // The timer ticks twice a second; a few values past the threshold show
    // the gate at work, the first of them being the opening one.
    QTRY_VERIFY_WITH_TIMEOUT(passed.values.size() >= 2, 20000);
    QVERIFY(products.values.size() >= 2);
    for (double value : qAsConst(passed.values))
        QVERIFY2(value > threshold, qPrintable(QString::number(value)));
    manager.deinitialise(true);
}

// Each fixture says on its first line whether it fails or which devices it
// loads; the binary and the empty file say it by their names.
void TestConfigLoad::malformed_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QStringList>("devices");

    const QDir folder(QStringLiteral(QUARN_TEST_DATA "/config/malformed"));
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    QVERIFY(names.size() >= 10);
    for (const QString& name : names) {
        const QByteArray firstLine = readFile(folder.filePath(name)).split('\n').first();
        bool loads = false;
        QStringList devices;
        if (name.startsWith(QLatin1String("empty"))) {
            loads = true;
        } else if (firstLine.startsWith("# loads ")) {
            loads = true;
            devices = QString::fromUtf8(firstLine.mid(8)).section(QLatin1Char(':'), 0, 0).split(QLatin1Char(' '));
        } else {
            QVERIFY2(name.startsWith(QLatin1String("binary")) || firstLine.startsWith("# fails: "), qPrintable(name));
        }
        QTest::newRow(qPrintable(name)) << folder.filePath(name) << loads << devices;
    }
}

void TestConfigLoad::malformed()
{
    QFETCH(QString, fixture);
    QFETCH(bool, loads);
    QFETCH(QStringList, devices);

    QTemporaryDir dir;
    const QString path = dir.filePath(QFileInfo(fixture).fileName());
    QVERIFY(QFile::copy(fixture, path));
    const QByteArray original = readFile(path);

    auto manager = makeManager();
    if (loads) {
        // Read-only, so that the placeholders' save after initialisation
        // cannot touch the fixture either.
        manager->setReadonly(true);
        QVERIFY(loadAndWait(*manager, path));
        QStringList loaded = manager->getDevices();
        loaded.sort();
        devices.sort();
        QCOMPARE(loaded, devices);
    } else {
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("^Configuration file \"")
                                                + QRegularExpression::escape(path)
                                                + QStringLiteral("\" cannot be loaded: line \\d+, column \\d+: ")));
        QVERIFY(!manager->parseYamlConfig(path));
        QVERIFY(manager->getDevices().isEmpty());
    }
    QCOMPARE(readFile(path), original);
    QCOMPARE(filesIn(dir.path()), QStringList{QFileInfo(path).fileName()});

    // The manager stays usable, and a later save goes to the file it loaded
    // last, never to the broken one.
    manager->setReadonly(false);
    const QString good = dir.filePath(QStringLiteral("good.yml"));
    writeFile(good, oneDevice("fresh"));
    QVERIFY(loadAndWait(*manager, good));
    QVERIFY(manager->isDeviceInitialised(QStringLiteral("fresh")));
    manager->setDeviceParameter(QStringLiteral("fresh"), QStringLiteral("gain"), QStringLiteral("9"));
    QTRY_VERIFY_WITH_TIMEOUT(readFile(good).contains("gain: 9"), waitMs);
    QCOMPARE(readFile(path), original);
}

namespace {

/// Receivers that connect once initialised, each feeding a device with a
/// thread of its own and so placed in that thread; "gate0" is of the type
/// "slowgate", which a test may hold in its initialisation.
QByteArray receiversOverThreads()
{
    QByteArray entries = "src:\n  type: test\n";
    for (int i = 0; i < 4; ++i) {
        const QByteArray n = QByteArray::number(i);
        entries += "r" + n + ":\n  type: StrArg\n  params:\n    value: \"%1\"\n  connections:\n"
                   "    this.input1(QString): src.output(QString)\n";
        entries += "gate" + n + ":\n  type: " + (i == 0 ? "slowgate" : "gate")
            + "\n  connections:\n    this.input(QString): r" + n + ".output(QString)\n";
    }
    return QuarnTest::currentConfig(entries);
}

/// The receivers of src's signal, in the order it reaches them.
QStringList receiversOfSource(DeviceManager& manager)
{
    QStringList names;
    for (const Connection& record : manager.getDevice(QStringLiteral("src"))->getOutgoingConnections())
        names.append(record.deviceName);
    return names;
}

/// A manager with worker threads, loading `receiversOverThreads()` from the
/// path; with `holdFirst`, "gate0" holds its thread in its initialisation.
std::unique_ptr<DeviceManager> loadOverThreads(const QString& path, bool holdFirst)
{
    auto manager = std::make_unique<DeviceManager>(true);
    manager->registerDeviceType<TestDevice>(QStringLiteral("test"));
    manager->registerDeviceType<OwnThreadJournalDevice>(QStringLiteral("gate"));
    if (holdFirst)
        manager->registerDeviceType<SlowJournalDevice>(QStringLiteral("slowgate"));
    else
        manager->registerDeviceType<OwnThreadJournalDevice>(QStringLiteral("slowgate"));
    if (!manager->parseYamlConfig(path, waitMs))
        return nullptr;
    return manager;
}

/// Waits until "gate0" holds its thread and every receiver but the one in
/// that thread has answered; null when they do not.
SlowJournalDevice* holdFirstReceiver(DeviceManager& manager)
{
    auto* slow = qobject_cast<SlowJournalDevice*>(manager.getDevice(QStringLiteral("gate0")));
    if (!slow || !slow->waitUntilInitialising())
        return nullptr;
    const bool othersAnswered = QTest::qWaitFor(
        [&manager] {
            return manager.isDeviceInitialised(QStringLiteral("r1")) && manager.isDeviceInitialised(QStringLiteral("r2"))
                && manager.isDeviceInitialised(QStringLiteral("r3"));
        },
        waitMs);
    if (!othersAnswered) {
        slow->letInitialise();
        return nullptr;
    }
    return slow;
}

} // namespace

void TestConfigLoad::lateConnectionsInOneOrderAcrossThreads_data()
{
    QTest::addColumn<bool>("holdFirst");

    QTest::newRow("threads answer as they come") << false;
    QTest::newRow("the first receiver's thread answers last") << true;
}

// Connections made once their devices have initialised reach their slots in
// one order on every load, whichever thread answers first: the order of a
// load without worker threads.
void TestConfigLoad::lateConnectionsInOneOrderAcrossThreads()
{
    QFETCH(bool, holdFirst);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    writeFile(path, receiversOverThreads());

    QStringList expected;
    {
        auto manager = makeManager();
        manager->registerDeviceType<OwnThreadJournalDevice>(QStringLiteral("gate"));
        manager->registerDeviceType<OwnThreadJournalDevice>(QStringLiteral("slowgate"));
        QVERIFY(loadAndWait(*manager, path));
        expected = receiversOfSource(*manager);
        QCOMPARE(expected.size(), 4);
        manager->deinitialise(true);
    }

    for (int load = 1; load <= 3; ++load) {
        const std::unique_ptr<DeviceManager> manager = loadOverThreads(path, holdFirst);
        QVERIFY(manager);

        QSet<QThread*> threads;
        for (int i = 0; i < 4; ++i) {
            const QString n = QString::number(i);
            QThread* thread = manager->getDevice(QStringLiteral("r") + n)->thread();
            QCOMPARE(thread, manager->getDevice(QStringLiteral("gate") + n)->thread());
            threads.insert(thread);
        }
        QCOMPARE(threads.size(), 4);

        if (holdFirst) {
            // Every other receiver has answered before the first one can.
            SlowJournalDevice* slow = holdFirstReceiver(*manager);
            QVERIFY(slow);
            slow->letInitialise();
        }
        QTRY_VERIFY_WITH_TIMEOUT(manager->isInitialised(), waitMs);
        QCOMPARE(receiversOfSource(*manager), expected);
        manager->deinitialise(true);
    }
}

// A device that does not answer within the time-out holds back no other
// device's connections beyond it; its own are made once it answers.
void TestConfigLoad::lateConnectionsWaitNoLongerThanTheInitialisation()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    writeFile(path, receiversOverThreads());

    const std::unique_ptr<DeviceManager> manager = loadOverThreads(path, true);
    QVERIFY(manager);
    SlowJournalDevice* slow = holdFirstReceiver(*manager);
    QVERIFY(slow);
    // The time-out, as its timer would end the wait.
    manager->initialisationTimeout();
    QVERIFY(manager->isInitialised());
    QCOMPARE(receiversOfSource(*manager), (QStringList{"r1", "r2", "r3"}));

    slow->letInitialise();
    QTRY_COMPARE_WITH_TIMEOUT(receiversOfSource(*manager), (QStringList{"r1", "r2", "r3", "r0"}), waitMs);
    manager->deinitialise(true);
}

void TestConfigLoad::lateConnectionsAreToldWhereTheFileWroteThem_data()
{
    QTest::addColumn<QByteArray>("head");

    QTest::newRow("a file the system wrote") << QuarnTest::currentConfig();
    // Its first load rewrites it, entries sorted, before any device has
    // initialised.
    QTest::newRow("a hand-written file") << QByteArray();
}

// A connection that waits for its device to initialise, and fails then, is
// told by its text and where the file as read holds it.
void TestConfigLoad::lateConnectionsAreToldWhereTheFileWroteThem()
{
    QFETCH(QByteArray, head);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cfg.yml"));
    const QByteArray entries = "zz:\n  type: StrArg\n  params:\n    value: \"%1\"\n  connections:\n"
                               "    this.input2(QString): aa.output(QString)\n"
                               "aa:\n  type: test\n";
    writeFile(path, head + entries);
    const int textLine = head.count('\n') + 6;

    CapturedMessages log;
    auto manager = makeManager();
    QVERIFY(loadAndWait(*manager, path));
    const QStringList told = log.matching(QStringLiteral("this.input2(QString): aa.output(QString)"));
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QStringLiteral("\"this.input2(QString): aa.output(QString)\" of \"zz\" (line %1, "
                                                  "column 5) is not made")
                                       .arg(textLine)),
             qPrintable(told.first()));
}

void TestConfigLoad::parkedConnectionsKeepTheirPlace_data()
{
    QTest::addColumn<bool>("rename");
    QTest::addColumn<bool>("secondLoad");
    QTest::newRow("nothing else happens while it waits") << false << false;
    QTest::newRow("its device renamed while it waits") << true << false;
    QTest::newRow("another file loaded while it waits") << false << true;
    QTest::newRow("both") << true << true;
}

// A connection waiting for its device to initialise is told, when it fails,
// at its place in the file it came from, whatever happened meanwhile.
void TestConfigLoad::parkedConnectionsKeepTheirPlace()
{
    QFETCH(bool, rename);
    QFETCH(bool, secondLoad);

    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.yml"));
    const QString second = dir.filePath(QStringLiteral("second.yml"));
    // "gate" holds the thread it shares with "zz" in its initialisation, so
    // that the connection of "zz" waits meanwhile.
    const QByteArray entries = "zz:\n  type: StrArg\n  params:\n    value: \"%1\"\n  connections:\n"
                               "    this.input2(QString): aa.output(QString)\n"
                               "aa:\n  type: test\n"
                               "gate:\n  type: slowgate\n  connections:\n    this.input(QString): zz.output(QString)\n";
    const QByteArray head = QuarnTest::currentConfig();
    writeFile(first, head + entries);
    const int textLine = head.count('\n') + 6;
    // Its own waiting connection stands on another line, under another name.
    writeFile(second, head + "bb:\n  type: test\n" + QByteArray("\n").repeated(7)
                          + "zz2:\n  type: StrArg\n  params:\n    value: \"%1\"\n  connections:\n"
                            "    this.input2(QString): bb.output(QString)\n");

    CapturedMessages log;
    auto manager = std::make_unique<DeviceManager>(true);
    manager->registerDeviceType<TestDevice>(QStringLiteral("test"));
    manager->registerDeviceType<SlowJournalDevice>(QStringLiteral("slowgate"));
    QVERIFY(manager->parseYamlConfig(first, waitMs));
    auto* slow = qobject_cast<SlowJournalDevice*>(manager->getDevice(QStringLiteral("gate")));
    QVERIFY(slow);
    QVERIFY(slow->waitUntilInitialising());
    // A check that fails while "gate" waits lets it go; once let go, the
    // device is the manager's to free.
    auto release = qScopeGuard([slow] { slow->letInitialise(); });
    QVERIFY(!manager->isDeviceInitialised(QStringLiteral("zz")));
    if (rename)
        QVERIFY(manager->renameDevice(QStringLiteral("zz"), QStringLiteral("yy")));
    if (secondLoad)
        QVERIFY(manager->parseYamlConfig(second, waitMs));
    slow->letInitialise();
    release.dismiss();
    QTRY_VERIFY_WITH_TIMEOUT(manager->isInitialised(), waitMs);
    QVERIFY2(log.matching(QStringLiteral("this.input2(QString): aa.output(QString)")).size() == 1,
             qPrintable(log.problems().join(QLatin1Char('\n'))));
    const QString told = log.matching(QStringLiteral("this.input2(QString): aa.output(QString)")).first();
    QVERIFY2(told.contains(QStringLiteral("\"this.input2(QString): aa.output(QString)\" of \"zz\" (line %1, "
                                          "column 5) is not made")
                               .arg(textLine)),
             qPrintable(told));
    QTRY_VERIFY_WITH_TIMEOUT(manager->isInitialised(), waitMs);
    manager->deinitialise(true);
}

QUARN_TEST_MAIN(TestConfigLoad)
#include "tst_configload.moc"
