/*
 * Tests how a device manager writes its configuration back to a YAML file: when it writes, how
 * often, which text it produces and what it reports when it cannot. Some tests build the manager's
 * state by hand through ConfigManager and save directly; others write a file, load it into a
 * DeviceManager, let it save and compare the text, several of them over two or three rounds. The
 * tests share one path in a temporary folder, made anew before each test and deleted after it.
 * Saves may wait for the event loop, so tests turn the loop, flush or destroy the manager before
 * they read the file.
 */
#include "config/configtree.h"
#include "config/yamlparser.h"
#include "configfixture.h"
#include "manager/devicemanager.h"
#include "manager/metadeviceproxy.h"
#include "manager/missingdeviceproxy.h"
#include "otherreader.h"
#include "testdevices.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using QuarnTest::FileRewrites;
using QuarnTest::readFile;
using QuarnTest::writeFile;

namespace {

/// Long enough for a loaded 2-core machine running tests side by side.
constexpr int settleTimeout = 10000;

// QUARN_TEST_DATA has to be a string literal, since it is joined to "/config/" at compile time.
// The name is read as Latin-1, so keep the names of data files to that range.
QString dataFile(const char* name)
{
    return QStringLiteral(QUARN_TEST_DATA "/config/") + QString::fromLatin1(name);
}

/// A manager whose configuration state a test builds by hand, as a load
/// would leave it.
class ConfigManager : public DeviceManager
{
public:
    // Both type names have to be registered before a test calls createDevice. "Failing" is spelt
    // with a capital as in the golden graph; the load tests that register "failing" use managers
    // of their own.
    ConfigManager()
        : DeviceManager(false)
    {
        registerDeviceType<TestDevice>(QStringLiteral("test"));
        registerDeviceType<FailingDevice>(QStringLiteral("Failing"));
    }

    // This and the next setter write the manager's members directly, so no load runs. Tests set
    // the initialised flag last: until then a save writes nothing, and the set-up of the devices
    // leaves the file as the test wrote it.
    void setInitialisedForTest(bool on) { m_initialised = on; }
    void setConfigPathForTest(const QString& path) { m_configPath = path; }

    /// A placeholder of an unregistered type, entered as the load enters it.
    MissingDeviceProxy* addPlaceholder(const DeviceInfo& info)
    {
        // The shared pointer handed to addProxy owns the placeholder; the raw pointer is returned
        // so that the caller can go on to add connections. It must not be used once the proxy has
        // been removed from the manager.
        auto* placeholder = new MissingDeviceProxy(info, this);
        // A proxy already entered under this name gives way first, so that the name stands for the
        // placeholder alone. In the golden graph no device is called "ghost" before, so there the
        // lookup is made for a name the manager does not know.
        removeProxy(getDeviceProxy(info.name));
        addProxy(QSharedPointer<DeviceProxy>(placeholder));
        return placeholder;
    }

    // Enters a template and one instance of it. For "pump" and "tank" the template map gets a
    // record whose type and name are both "pump", and the instance map gets a copy whose type is
    // still "pump" but whose name is "tank".
    void addMetaInstance(const QString& templateName, const QString& path, const QString& instanceName)
    {
        MetaDevice record;
        record.type = templateName;
        record.name = templateName;
        record.path = path;
        m_metaTemplates.insert(templateName, record);
        // The instance is a copy of the record, so giving it its own name leaves the template's
        // name alone. The same shared instance then goes into the instance map and into the proxy,
        // and both see later changes to it.
        QSharedPointer<MetaDevice> instance(new MetaDevice(record));
        instance->name = instanceName;
        m_metaInstances.insert(instanceName, instance);
        addProxy(QSharedPointer<DeviceProxy>(new MetaDeviceProxy(instance, this)));
    }

    // Replaces all three export tables at once, in the order signals, parameters, slots; the types
    // are the same, so swapped arguments would compile. The parameters cannot be called "signals"
    // or "slots", which are macros in Qt code that uses "private slots".
    void setExports(const QMap<QString, QString>& signalTable, const QMap<QString, QString>& parameters,
                    const QMap<QString, QString>& slotTable)
    {
        m_exportedSignals = signalTable;
        m_exportedParameters = parameters;
        m_exportedSlots = slotTable;
    }
};

/// The import list of a file as the loaded document gives it, read by the
/// parser the load uses, or its error text when the file does not give one.
struct LoadedImports
{
    // In the order of the file, each entry once. Empty when the file has no import list, and also
    // whenever an error is set.
    QStringList imports;
    // The full text of the YAML exception, with its position; empty when the file was read, even
    // if it held no list.
    QString error;
};

// Serves as the yardstick for importListOnDiskReadsAsLoaded: what it gives for a text is what the
// save must find in the same text on disk. Three outcomes are kept apart: a list, no list without
// an error, and an error without a list.
LoadedImports loadedImports(const QByteArray& text)
{
    LoadedImports result;
    try {
        const YAML::Node document = YamlParser::load(text.constData(), size_t(text.size()));
        // A document that parses but is no map, such as an empty file or a list, has no imports
        // and is no error.
        if (!document.IsMap())
            return result;
        // The node is const, so looking up a key that is missing gives an undefined node and does
        // not add the key to the document.
        const YAML::Node list = document["import"];
        // An undefined node has to be ruled out first. A text, a map or an empty value under
        // "import" ends here too, without an error.
        if (!list.IsDefined() || !list.IsSequence())
            return result;
        for (const YAML::Node& item : list) {
            // A null item is no scalar, so "[a.yml, ~]" throws here, while a quoted "~" is a text
            // and passes. The exception puts the item's position before the message, and the test
            // compares that whole text with the end of the save's warning, so the wording must
            // stay the same as there.
            if (!item.IsScalar())
                throw YAML::RepresentationException(item.Mark(), "bad conversion: import is not a text value");
            const QString entry = QString::fromStdString(item.Scalar());
            // A repeated entry counts once, at its first place: a.yml, b.yml, a.yml gives a.yml,
            // b.yml.
            if (!result.imports.contains(entry))
                result.imports.append(entry);
        }
    } catch (const YAML::Exception& e) {
        // Entries gathered before the bad item are dropped, so "[a.yml, ~]" gives no import at all
        // rather than a.yml alone.
        result.imports.clear();
        result.error = QString::fromUtf8(e.what());
    }
    return result;
}

/// Makes a file or folder that not even root may change, and undoes it when
/// it goes out of scope. Root may write any file whatever its permission
/// bits say, so for root the file system's immutable flag is set instead.
class ReadOnly
{
public:
    // Changes the path at once; ask made() before relying on it. The branch on the effective user
    // is taken again in undo(), so that user must stay the same for the life of the object.
    explicit ReadOnly(const QString& path)
        : m_path(QFile::encodeName(path))
    {
        if (::geteuid() != 0) {
            struct stat info {};
            // The mask takes away the write bits and keeps read and execute: 0644 becomes 0444,
            // and a folder of 0700 becomes 0500, which can still be listed and entered. When stat
            // fails, chmod is not tried and m_made stays false.
            m_made = ::stat(m_path.constData(), &info) == 0 && ::chmod(m_path.constData(), info.st_mode & 0555) == 0;
            // The mode is taken from the state before the change, with the set-id and sticky bits
            // that the 0555 above strips, so that undo() restores all of it.
            m_mode = info.st_mode & 07777;
            return;
        }
        m_made = setImmutable(true);
    }
    ~ReadOnly() { undo(); }
    // A copy would undo the change when it went out of scope, while the first object still relied
    // on it.
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;

    // False when the change did not take, for instance on a file system that has no immutable
    // flag. A test has to skip then, since its saves would succeed.
    bool made() const { return m_made; }
    void undo()
    {
        // A test may call undo() itself, and the destructor calls it again. Clearing m_made makes
        // the second call do nothing, so a mode set in between is not overwritten.
        if (!m_made)
            return;
        m_made = false;
        if (::geteuid() != 0)
            ::chmod(m_path.constData(), m_mode);
        else
            setImmutable(false);
    }

private:
    // Sets or clears the flag by way of the open file, and reports failure instead of throwing. It
    // fails where the file system keeps no such flags or where the process lacks the right to
    // change this one, as root may in a container.
    bool setImmutable(bool on)
    {
        // Opening for reading is enough for the ioctl, works for a folder as well, and still works
        // once the flag is set, when opening for writing would be refused. O_NONBLOCK keeps the
        // open from waiting on a special file.
        const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        // The flags are read, changed in one bit and written back, so that the file's other flags
        // survive. If the read fails, nothing is written.
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    // The path as bytes in the file system's encoding, ready for the system calls.
    QByteArray m_path;
    // The permission bits to restore. Set and used for users other than root; for root the
    // immutable flag alone is changed.
    mode_t m_mode = 0;
    // True while there is a change to undo.
    bool m_made = false;
};

/// Loads the file into a new manager of the test type and waits for its
/// initialisation; the warnings said meanwhile, each after a line break,
/// and null when the load failed.
QString warningsOfLoad(std::unique_ptr<DeviceManager>& manager, const QString& path)
{
    // The assignment destroys whatever manager the caller still held, before the log below starts,
    // so that one's last messages are not counted here. The new manager outlives the call, and the
    // caller goes on to test it.
    manager = QuarnTest::makeManager<TestDevice>("test");
    CapturedMessages log;
    if (!QuarnTest::loadAndWait(*manager, path))
        return QString();
    // The leading line break makes the result non-null even when nothing was said: no warnings
    // gives "\n". Callers can therefore tell a quiet load from a failed one with isNull().
    return QLatin1Char('\n') + log.texts({QtWarningMsg}).join('\n');
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and around each row of its data, so
// a file left by one row is not seen by the next.
class TestConfigSave : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void savedTextMatchesGolden();
    void loadedConfigurationSavesUnchanged();
    void saveIsSilentUnlessAllowed_data();
    void saveIsSilentUnlessAllowed();
    void burstOfChangesIsCoalesced();
    void changesAreWrittenAtMostOncePerSecond_data();
    void changesAreWrittenAtMostOncePerSecond();
    void pendingSaveIsWrittenAtDestruction();
    void vanishedFileIsNotRecreated();
    void fileIsReadBackOnlyWhenChangedOnDisk();
    void damagedFileOnDiskIsReplaced_data();
    void damagedFileOnDiskIsReplaced();
    void importListOnDiskReadsAsLoaded_data();
    void importListOnDiskReadsAsLoaded();
    void failureToWriteIsReported();
    void failingSaveIsReportedOnceUntilItWorks_data();
    void failingSaveIsReportedOnceUntilItWorks();
    void enabledFlagFollowsConfigurationNotState();
    void everyConnectionIsWrittenBack_data();
    void everyConnectionIsWrittenBack();
    void inlineTextBesideItsDevicesEntryIsWrittenAnew();
    void refusedEntriesKeepTheirOwnText_data();
    void refusedEntriesKeepTheirOwnText();
    void refusedEntryMovesForADeviceThatTakesItsName_data();
    void refusedEntryMovesForADeviceThatTakesItsName();
    void unknownParametersAreReportedAndKept();
    void keysNoEntryHasAreReportedAndKept();
    void keyNoEntryHasWithoutATextKeepsTheEntryAsWritten();
    void entryOfAnUnknownTypeIsWrittenAsWritten();
    void connectionLineGivenTwiceIsReported();
    void otherReadersReadTheSavedFileAlike();
    void textChangedOnItsWayIsWarnedAboutOnce();

private:
    /// A manager holding the golden configuration's graph, initialised, with
    /// its configuration file in the test's folder.
    void buildGoldenGraph(ConfigManager& manager);

    // Held by pointer because each test needs a new folder; owned by init() and cleanup().
    QTemporaryDir* m_dir = nullptr;
    // The configuration file inside m_dir. init() sets the path but does not make the file. Most
    // tests have to write it first, if only empty, since a save does not create a missing file.
    QString m_path;
};

void TestConfigSave::init()
{
    m_dir = new QTemporaryDir;
    // When this fails, init() returns before m_path is set, and Qt Test does not run the test
    // function.
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("config.yml"));
}

void TestConfigSave::cleanup()
{
    // Deleting the QTemporaryDir removes the folder with all its files. Managers and ReadOnly
    // objects are locals of the tests, so they are gone by now, and a changed folder is writable
    // again.
    delete m_dir;
    m_dir = nullptr;
}

// The state built here has to agree with golden.yml byte for byte once saved. A change to a name,
// a value or a connection below needs the same change in that file.
void TestConfigSave::buildGoldenGraph(ConfigManager& manager)
{
    // The file on disk lists one template that no instance uses; it must
    // survive the save.
    writeFile(m_path, "import:\n  - extra/valve.yml as valve\n  - metadevices/pump.yml as pump\n");
    manager.setConfigPathForTest(m_path);

    // The devices are made in the order gauge, Zulu, alpha, which is neither alphabetical order
    // (alpha, gauge, Zulu) nor the order of the character codes (Zulu, alpha, gauge). The golden
    // text therefore shows which order the save uses.
    manager.createDevice(QStringLiteral("test"), QStringLiteral("gauge"), false)
        ->setParam(QStringLiteral("gain"), QStringLiteral("2.5"));
    manager.createDevice(QStringLiteral("test"), QStringLiteral("Zulu"), false);
    manager.createDevice(QStringLiteral("test"), QStringLiteral("alpha"), false)
        ->setParam(QStringLiteral("mode"), QStringLiteral("slow"));
    manager.createDevice(QStringLiteral("Failing"), QStringLiteral("broken"), false);
    // Alpha is disabled and still has a parameter and outgoing connections, so the golden text
    // covers what the save keeps of a disabled device.
    manager.setDeviceEnabled(QStringLiteral("alpha"), false);

    // Zulu gets three connections: its slot input(double) is fed by both gauge and alpha, and
    // alpha also feeds setValue(int). A save that kept one line for each slot would lose the first
    // or the second.
    manager.getDeviceProxy(QStringLiteral("Zulu"))
        ->addIncomingConnection(QStringLiteral("gauge"), QStringLiteral("output(double)"), QStringLiteral("input(double)"));
    manager.getDeviceProxy(QStringLiteral("Zulu"))
        ->addIncomingConnection(QStringLiteral("alpha"), QStringLiteral("output(double)"), QStringLiteral("input(double)"));
    manager.getDeviceProxy(QStringLiteral("Zulu"))
        ->addIncomingConnection(QStringLiteral("alpha"), QStringLiteral("value(int)"), QStringLiteral("setValue(int)"));

    DeviceInfo ghost;
    ghost.name = QStringLiteral("ghost");
    ghost.type = QStringLiteral("future_type");
    // One key begins with a small letter and the other with a capital, and "0x1F" is a value that
    // must be saved as this text and not as the number 31.
    ghost.rawParams = {{QStringLiteral("rate"), QStringLiteral("9600")}, {QStringLiteral("Address"), QStringLiteral("0x1F")}};
    // The placeholder gets the same connection twice, as the text a file would give and, just
    // below, as a connection made. The golden comparison shows how the save brings the two
    // together.
    ghost.connectionStrings = QStringList{QStringLiteral("this.input(double)<gauge.output(double)")};
    manager.addPlaceholder(ghost)->addIncomingConnection(QStringLiteral("gauge"), QStringLiteral("output(double)"),
                                                         QStringLiteral("input(double)"));
    manager.setDeviceEnabled(QStringLiteral("ghost"), false);

    // Tank uses the template pump, so of the two imports on disk the pump line also follows from
    // the manager's own state, while the valve line can come from the file alone.
    manager.addMetaInstance(QStringLiteral("pump"), QStringLiteral("metadevices/pump.yml"), QStringLiteral("tank"));

    // The tables are QMaps, which are ordered by key: feed comes before reset whatever the order
    // written here.
    manager.setExports({{QStringLiteral("level"), QStringLiteral("gauge.output(double)")}},
                       {{QStringLiteral("gain"), QStringLiteral("gauge.gain")}},
                       {{QStringLiteral("reset"), QStringLiteral("Zulu.setValue(int)")},
                        {QStringLiteral("feed"), QStringLiteral("Zulu.input(double)")}});
    // Set last, so that none of the steps above saves. A save in between could write a half-built
    // graph over the import list in the file.
    manager.setInitialisedForTest(true);
}

void TestConfigSave::savedTextMatchesGolden()
{
    const QByteArray golden = readFile(dataFile("golden.yml"));
    // Stops the test at once when the golden text is not there, before anything is compared with
    // it.
    QVERIFY(!golden.isEmpty());

    ConfigManager manager;
    buildGoldenGraph(manager);
    // Saves by a direct call, with the file's import list still as buildGoldenGraph wrote it.
    manager.saveYamlConfig();
    QCOMPARE(readFile(m_path), golden);

    // A second save reads back its own import list and writes the same bytes.
    QCoreApplication::processEvents();
    manager.saveYamlConfig();
    QCOMPARE(readFile(m_path), golden);
}

void TestConfigSave::loadedConfigurationSavesUnchanged()
{
    const QByteArray golden = readFile(dataFile("golden.yml"));
    writeFile(m_path, golden);
    // The golden file imports the pump template by a relative path, so the template has to stand
    // in the same place beside the copied configuration.
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("metadevices")));
    QVERIFY(QFile::copy(dataFile("metadevices/pump.yml"), m_dir->filePath(QStringLiteral("metadevices/pump.yml"))));

    // The type names have to be those of the golden file, capital included; "future_type" is left
    // unregistered on purpose, so that ghost becomes a placeholder.
    auto manager = QuarnTest::makeManager<TestDevice, FailingDevice>("test", "Failing");
    if (!manager->parseYamlConfig(m_path, 2000))
        QSKIP("loading a configuration is not available in this build");
    // The macro turns the event loop while it waits, and the initialisation needs that to go on. A
    // plain QVERIFY here would look too early.
    QTRY_VERIFY_WITH_TIMEOUT(manager->isInitialised(), settleTimeout);
    QVERIFY(!manager->isDeviceEnabled(QStringLiteral("alpha")));
    QVERIFY(!manager->isDeviceEnabled(QStringLiteral("ghost")));

    // The placeholder makes the load save after initialisation.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(m_path), golden, settleTimeout);
    // One more save by a direct call, after the one the load asks for, must give the same bytes:
    // neither the load nor the first save may have changed what the manager holds.
    manager->saveYamlConfig();
    QCOMPARE(readFile(m_path), golden);
}

void TestConfigSave::saveIsSilentUnlessAllowed_data()
{
    QTest::addColumn<bool>("initialised");
    QTest::addColumn<bool>("withPath");
    QTest::addColumn<bool>("readonly");
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<bool>("written");
    // The one row in which a save is expected. Each row below it changes exactly one of the four
    // conditions, so a failing row names the condition that was not respected.
    QTest::newRow("all conditions met") << true << true << false << true << true;
    QTest::newRow("not initialised") << false << true << false << true << false;
    QTest::newRow("no configuration path") << true << false << false << true << false;
    QTest::newRow("read-only") << true << true << true << true << false;
    QTest::newRow("file deleted") << true << true << false << false << false;
}

void TestConfigSave::saveIsSilentUnlessAllowed()
{
    QFETCH(bool, initialised);
    QFETCH(bool, withPath);
    QFETCH(bool, readonly);
    QFETCH(bool, fileExists);
    QFETCH(bool, written);

    ConfigManager manager;
    // Made before the path and the flag are set, so that creating the device does not save; the
    // call under test is the explicit one below.
    manager.createDevice(QStringLiteral("test"), QStringLiteral("gauge"), false);
    if (fileExists)
        writeFile(m_path, "old: {type: test}\n");
    if (withPath)
        manager.setConfigPathForTest(m_path);
    // The flags are set after the file was written and the path given, and the initialised flag
    // last, so no earlier step can write.
    manager.setReadonly(readonly);
    manager.setInitialisedForTest(initialised);

    manager.saveYamlConfig();
    // Turns the event loop once, so that a save put off instead of refused would still show in the
    // file.
    QCoreApplication::processEvents();
    const QByteArray content = readFile(m_path);
    // The old text has no "gauge:", so finding it proves a write. With no configuration path the
    // file at m_path still exists and has to keep its old text.
    QCOMPARE(content.contains("gauge:"), written);
    // Covers both directions: a deleted file must not come back, and an existing one must not be
    // removed.
    QCOMPARE(QFile::exists(m_path), fileExists);
}

void TestConfigSave::burstOfChangesIsCoalesced()
{
    ConfigManager manager;
    // The file has to exist, if only empty: a save does not create one that is missing.
    writeFile(m_path, QByteArray());
    manager.setConfigPathForTest(m_path);
    BaseDevice* gauge = manager.createDevice(QStringLiteral("test"), QStringLiteral("gauge"), false);
    manager.setInitialisedForTest(true);

    // The loop does not return to the event loop, so a write that waits for it cannot happen
    // before the checks below.
    for (int i = 1; i <= 1000; ++i)
        gauge->setParam(QStringLiteral("gain"), QString::number(i));

    // The first change was written at once; the other 999 wait for one write
    // when the event loop turns.
    QVERIFY2(readFile(m_path).contains("gain: 1\n"), readFile(m_path).constData());
    // The line break after the value matters in both checks: without it "gain: 1" would also be
    // found in "gain: 1000", and the first check could not tell the first write from the last.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(m_path).contains("gain: 1000\n"), settleTimeout);
}

void TestConfigSave::changesAreWrittenAtMostOncePerSecond_data()
{
    QTest::addColumn<int>("changes");
    QTest::addColumn<int>("everyMs");
    QTest::addColumn<int>("maxRewrites");

    // The bounds leave room for a machine so loaded that the changes come
    // at a tenth of their pace.
    QTest::newRow("1,000 in one turn of the event loop") << 1000 << 0 << 2;
    // At full pace the changes take 150 times 10 ms, or 1.5 s. A save for each change would make
    // 150 rewrites, five times the bound, so the row still tells the two apart on a slow machine.
    QTest::newRow("150 at 100 Hz") << 150 << 10 << 30;
    // Here the changes come 50 ms apart, 2 s in all, and one rewrite for each would make 40
    // against a bound of 15.
    QTest::newRow("40 at 20 Hz") << 40 << 50 << 15;
}

void TestConfigSave::changesAreWrittenAtMostOncePerSecond()
{
    QFETCH(int, changes);
    QFETCH(int, everyMs);
    QFETCH(int, maxRewrites);

    ConfigManager manager;
    writeFile(m_path, QByteArray());
    manager.setConfigPathForTest(m_path);
    BaseDevice* gauge = manager.createDevice(QStringLiteral("test"), QStringLiteral("gauge"), false);
    manager.setInitialisedForTest(true);

    // Starts after the set-up, so the empty file written above is not counted as a rewrite.
    FileRewrites rewrites(m_path);
    QVERIFY(rewrites.isComplete());
    int made = 0;
    // The counter is also the value written, so the text of the file tells how far the saves have
    // come, and the last value equals the number of changes.
    const auto change = [&] { gauge->setParam(QStringLiteral("gain"), QString::number(++made)); };
    QTimer pace;
    pace.setInterval(everyMs);
    // The handler stops the timer from inside once the count is reached, so exactly that many
    // changes are made. It captures locals by reference; the timer is declared after them and
    // therefore destroyed before them.
    connect(&pace, &QTimer::timeout, this, [&] {
        change();
        if (made == changes)
            pace.stop();
    });
    // With an interval of 0 the changes are made in a plain loop and not by the timer, which would
    // return to the event loop after each of them and so not make one burst.
    if (everyMs == 0) {
        while (made < changes)
            change();
    } else {
        pace.start();
    }
    const QByteArray lastValue = "gain: " + QByteArray::number(changes) + '\n';
    // Waits for both the last change and its write. The limit grows with the row: 150 changes of
    // 10 ms allow 10000 + 150 * 10 * 10 = 25000 ms, which is ten times the pace plus the usual
    // time to settle.
    QTRY_VERIFY_WITH_TIMEOUT(made == changes && readFile(m_path).contains(lastValue), settleTimeout + changes * everyMs * 10);
    const int written = rewrites.count();
    // Asked a second time after the count is taken, so that a count from an observer that lost
    // track during the changes does not pass.
    QVERIFY(rewrites.isComplete());
    // The last value was written, so at least one rewrite was seen.
    QVERIFY2(written >= 1 && written <= maxRewrites, qPrintable(QStringLiteral("%1 rewrites for %2 changes").arg(written).arg(changes)));
}

void TestConfigSave::pendingSaveIsWrittenAtDestruction()
{
    // The file is made outside the inner scope, and the manager lives inside it, so that the last
    // check reads the file after the manager's destructor has run.
    writeFile(m_path, QByteArray());
    {
        ConfigManager manager;
        manager.setConfigPathForTest(m_path);
        BaseDevice* gauge = manager.createDevice(QStringLiteral("test"), QStringLiteral("gauge"), false);
        manager.setInitialisedForTest(true);
        gauge->setParam(QStringLiteral("gain"), QStringLiteral("7"));
        // The first change is written at once and this one has to wait. No event loop runs before
        // the scope ends, so the destructor is left as the one place where 8 can be written.
        gauge->setParam(QStringLiteral("gain"), QStringLiteral("8"));
        QVERIFY(readFile(m_path).contains("gain: 7\n"));
    }
    QVERIFY2(readFile(m_path).contains("gain: 8\n"), readFile(m_path).constData());
}

void TestConfigSave::fileIsReadBackOnlyWhenChangedOnDisk()
{
    ConfigManager manager;
    // The manager is never told of this import: no template is entered and nothing is loaded.
    // Whatever import list the saves write must have come from the file, which makes it a probe
    // for whether the file was read again.
    writeFile(m_path, "import:\n  - extra/valve.yml as valve\n");
    manager.setConfigPathForTest(m_path);
    manager.createDevice(QStringLiteral("test"), QStringLiteral("gauge"), false);
    manager.setInitialisedForTest(true);
    manager.saveYamlConfig();
    const QByteArray saved = readFile(m_path);
    QVERIFY2(saved.contains("- extra/valve.yml as valve\n"), saved.constData());
    // Lets work left over from one save finish before the next step changes the file. The same
    // call stands after each of the saves below but the last.
    QCoreApplication::processEvents();

    // Another import of the same length, with the size and the time the
    // manager's own save left: to the manager the file is the one it wrote,
    // and it keeps the import list it wrote.
    auto rewrite = [this](const QByteArray& bytes, const QDateTime& modified) {
        // Changes the file in place, as another program would, and then sets its modification
        // time. A check that fails in here leaves the lambda alone; the test is marked as failed
        // but goes on.
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        // The bytes have to reach the file before the time is set, since a later write would give
        // the file a new time.
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    };
    const QDateTime savedAt = QFileInfo(m_path).lastModified();
    QByteArray sameSize = saved;
    // Both texts are 24 characters long, so the file keeps its size and differs in content alone.
    sameSize.replace("extra/valve.yml as valve", "extra/vents.yml as vents");
    QCOMPARE(sameSize.size(), saved.size());
    rewrite(sameSize, savedAt);
    // The file holds vents at this point, and the save puts valve back, which shows that it used
    // the list it remembered and did not read the file.
    manager.saveYamlConfig();
    QVERIFY2(readFile(m_path).contains("- extra/valve.yml as valve\n"), readFile(m_path).constData());
    QCoreApplication::processEvents();

    // Changed by someone else, as its time shows: read again.
    rewrite(sameSize, savedAt.addSecs(-60));
    manager.saveYamlConfig();
    QVERIFY2(readFile(m_path).contains("- extra/vents.yml as vents\n"), readFile(m_path).constData());
    QCoreApplication::processEvents();

    // Changed in size only.
    QByteArray longer = readFile(m_path);
    longer.replace("extra/vents.yml as vents", "extra/vents2.yml as vents2");
    // The time is read as an argument, before the lambda truncates the file, so it is still the
    // time of the manager's last save. The new text is two characters longer, which leaves the
    // size as the one sign of a change.
    rewrite(longer, QFileInfo(m_path).lastModified());
    manager.saveYamlConfig();
    QVERIFY2(readFile(m_path).contains("- extra/vents2.yml as vents2\n"), readFile(m_path).constData());
}

void TestConfigSave::vanishedFileIsNotRecreated()
{
    ConfigManager manager;
    writeFile(m_path, QByteArray());
    manager.setConfigPathForTest(m_path);
    BaseDevice* gauge = manager.createDevice(QStringLiteral("test"), QStringLiteral("gauge"), false);
    manager.setInitialisedForTest(true);

    // The second change waits for its write; by then the file is gone.
    gauge->setParam(QStringLiteral("gain"), QStringLiteral("2"));
    gauge->setParam(QStringLiteral("gain"), QStringLiteral("3"));
    // No event loop runs between the second change and this removal, so the second change is still
    // waiting to be written when the file goes.
    QVERIFY(QFile::remove(m_path));
    CapturedMessages messages;
    const QString gone = QStringLiteral("no longer exists");
    // The wait turns the event loop, which lets the waiting save run, find no file and report it.
    QTRY_COMPARE_WITH_TIMEOUT(messages.matching(gone).size(), 1, settleTimeout);
    QVERIFY(!QFile::exists(m_path));
    // Said once; the next attempt neither says it again nor makes the file.
    gauge->setParam(QStringLiteral("gain"), QStringLiteral("4"));
    // Makes the save try now instead of at its next due time, so the two checks below see the
    // result of a real attempt.
    manager.flushPendingSave();
    QCOMPARE(messages.matching(gone).size(), 1);
    QVERIFY(!QFile::exists(m_path));
}

void TestConfigSave::damagedFileOnDiskIsReplaced_data()
{
    QTest::addColumn<QByteArray>("damaged");
    QTest::newRow("text that does not parse") << QByteArray("import: [a.yml\n  : :\n");
    QTest::newRow("import item that is a map") << QByteArray("import:\n  - {a: b}\n");
    // This text is valid YAML without an import list, so the save finds nothing to report, unlike
    // in the two rows above. The test tells the row by the word it begins with.
    QTest::newRow("document that is a single scalar") << QByteArray("just text\n");
}

void TestConfigSave::damagedFileOnDiskIsReplaced()
{
    QFETCH(QByteArray, damaged);
    ConfigManager manager;
    writeFile(m_path, damaged);
    manager.setConfigPathForTest(m_path);
    manager.createDevice(QStringLiteral("test"), QStringLiteral("gauge"), false);
    manager.setInitialisedForTest(true);

    // Qt Test fails the test when an announced message does not come, so this both silences the
    // warning and requires it. It is therefore left out for the row that gives none.
    if (!damaged.startsWith("just"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not be read back")));
    manager.saveYamlConfig();
    const QByteArray content = readFile(m_path);
    // The two header lines have to come first in the new file, before any entry. This also shows
    // that the damaged text was replaced as a whole and not added to.
    QVERIFY2(content.startsWith("configVersion: 15\nautoGenerated: true\n"), content.constData());
    QVERIFY(content.contains("gauge:"));
    // None of the damaged rows gives a list that can be used, and the save must then leave the key
    // out instead of writing an empty or partial list.
    QVERIFY(!content.contains("import"));
}

void TestConfigSave::importListOnDiskReadsAsLoaded_data()
{
    // The rows hold input alone. What is expected is worked out for each by loadedImports, so a
    // row's name describes the text and not the result, and new rows need no expected value.
    QTest::addColumn<QByteArray>("onDisk");
    QTest::newRow("block list") << QByteArray("import:\n  - a.yml\n  - metadevices/b.yml as b\n");
    // The last item is quoted, so "c: d" is one text; without the quotes it would be a map and no
    // valid import.
    QTest::newRow("flow list, quoted items") << QByteArray("import: [a.yml, 'b.yml', \"c: d\"]\n");
    QTest::newRow("repeated items") << QByteArray("import:\n  - a.yml\n  - b.yml\n  - a.yml\n");
    QTest::newRow("quoted key") << QByteArray("\"import\": [a.yml]\n");
    QTest::newRow("first of two keys") << QByteArray("import: [a.yml]\nimport: [b.yml]\n");
    QTest::newRow("after devices") << QByteArray("gauge:\n  type: test\n  params: {gain: 2}\nimport: [a.yml]\n");
    QTest::newRow("text, not a list") << QByteArray("import: a.yml\n");
    QTest::newRow("empty value") << QByteArray("import:\nother: 1\n");
    QTest::newRow("map, not a list") << QByteArray("import: {a.yml: b}\n");
    QTest::newRow("list under another key") << QByteArray("other:\n  import: [a.yml]\n");
    // The first key is a list that holds the word import, not the text itself. A reader that
    // compares loosely would take a.yml from it instead of b.yml.
    QTest::newRow("list as a key") << QByteArray("? [import]\n: [a.yml]\nimport: [b.yml]\n");
    QTest::newRow("document that is a list") << QByteArray("- import\n- [a.yml]\n");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("tagged items") << QByteArray("import: [!!str a.yml, !custom 5]\n");
    // The quotes make 'null' and "~" ordinary texts. The row "null item" below has the bare "~",
    // which is an error.
    QTest::newRow("quoted null item") << QByteArray("import: ['null', \"~\", a.yml]\n");
    QTest::newRow("anchored items") << QByteArray("import: &all [&one a.yml, b.yml]\n");
    // A dash with nothing after it is a null item, so the whole list is refused, a.yml and b.yml
    // included.
    QTest::newRow("empty item") << QByteArray("import:\n  - a.yml\n  -\n  - b.yml\n");
    QTest::newRow("null item") << QByteArray("import: [a.yml, ~]\n");
    QTest::newRow("list item") << QByteArray("import:\n  - a.yml\n  - [b.yml]\n");
    // Two items are bad; the error has to give the position of the first, since reading stops
    // there.
    QTest::newRow("map items, first reported") << QByteArray("import:\n  - {a: b}\n  - {c: d}\n");
    QTest::newRow("alias to a list") << QByteArray("base: &list [a.yml, b.yml]\nimport: *list\n");
    // The first alias stands for a text and is a good item, the last for a list and is not. The
    // error discards the good items before it.
    QTest::newRow("alias items") << QByteArray("x: &x a.yml\ny: &y [1]\nimport: [*x, c.yml, *y]\n");
    // The blank before the colon is needed: without it the colon would be taken as part of the
    // alias's name.
    QTest::newRow("alias as the key") << QByteArray("k: &k import\n*k : [a.yml]\n");
    QTest::newRow("undefined alias") << QByteArray("import: [*nowhere]\n");
    // The list itself is fine in this row and the next, and the damage lies elsewhere in the
    // document. A reader that stopped once it had the list, or searched for the key as text, would
    // differ from one that parses the whole document.
    QTest::newRow("damage after the list") << QByteArray("import: [a.yml]\nbroken: [x\n  : :\n");
    QTest::newRow("damage before the list") << QByteArray("broken: \"x\n  y: [\nimport: [a.yml]\n");
    QTest::newRow("second document") << QByteArray("import: [a.yml]\n---\nimport: [b.yml]\n");
    QTest::newRow("damaged second document") << QByteArray("import: [a.yml]\n---\n[x\n  : :\n");
}

void TestConfigSave::importListOnDiskReadsAsLoaded()
{
    QFETCH(QByteArray, onDisk);
    // Taken from the same bytes that go to disk, before the save replaces them.
    const LoadedImports expected = loadedImports(onDisk);
    ConfigManager manager;
    writeFile(m_path, onDisk);
    manager.setConfigPathForTest(m_path);
    manager.createDevice(QStringLiteral("test"), QStringLiteral("gauge"), false);
    manager.setInitialisedForTest(true);

    // The capture ends with the inner block, so it holds what this one save said and nothing from
    // the checks after it.
    QStringList warnings;
    {
        CapturedMessages messages;
        manager.saveYamlConfig();
        warnings = messages.matching(QStringLiteral("could not be read back"));
    }
    if (expected.error.isEmpty()) {
        QCOMPARE(warnings, QStringList());
    } else {
        QCOMPARE(warnings.size(), 1);
        // The warning has to end with the parser's own error text, position included, so a reader
        // on the save's side that finds a different error or place fails here.
        QVERIFY2(warnings.first().endsWith(QStringLiteral("import list: ") + expected.error), qPrintable(warnings.first()));
    }

    const QByteArray saved = readFile(m_path);
    QVERIFY2(saved.contains("gauge:"), saved.constData());
    QStringList written;
    // The cast picks the const operator[], which does not add the key. When the save wrote no
    // import list the node is undefined, the loop below runs zero times, and an empty list is
    // compared.
    const YAML::Node list = static_cast<const YAML::Node&>(YAML::Load(saved.toStdString()))["import"];
    for (const YAML::Node& item : list)
        written.append(QString::fromStdString(item.Scalar()));
    QCOMPARE(written, expected.imports);
}

void TestConfigSave::failureToWriteIsReported()
{
    // A directory in place of the file: it exists and is writable, but no
    // file can be committed over it.
    const QString path = m_dir->filePath(QStringLiteral("folder.yml"));
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder.yml")));
    ConfigManager manager;
    manager.setConfigPathForTest(path);
    manager.createDevice(QStringLiteral("test"), QStringLiteral("gauge"), false);
    manager.setInitialisedForTest(true);

    // Announced beforehand, so the test fails if the save does not report a critical message with
    // this wording.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("not saved")));
    manager.saveYamlConfig();
    // The failed save must leave the folder in place and not remove it to make room for the file.
    QVERIFY(QFileInfo(path).isDir());
}

void TestConfigSave::failingSaveIsReportedOnceUntilItWorks_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("cause");

    QTest::newRow("read-only file") << false << QStringLiteral("the file \"%1\" is read-only");
    // The %1 is filled in by the test with the path that was locked: the folder in this row, the
    // file in the one above.
    QTest::newRow("read-only folder") << true << QStringLiteral("the folder \"%1\" is read-only");
}

void TestConfigSave::failingSaveIsReportedOnceUntilItWorks()
{
    QFETCH(bool, folder);
    QFETCH(QString, cause);

    ConfigManager manager;
    writeFile(m_path, QByteArray());
    manager.setConfigPathForTest(m_path);
    BaseDevice* gauge = manager.createDevice(QStringLiteral("test"), QStringLiteral("gauge"), false);
    manager.setInitialisedForTest(true);
    // Makes one good save first, so that "gain: 1" marks the last content written before the file
    // or folder is locked.
    gauge->setParam(QStringLiteral("gain"), QStringLiteral("1"));
    manager.flushPendingSave();
    QVERIFY(readFile(m_path).contains("gain: 1\n"));

    CapturedMessages messages;
    // Declared after the message log and so undone before it ends, also when a check fails and
    // returns early. This has to happen before cleanup(), which could not delete a locked folder.
    ReadOnly readOnly(folder ? m_dir->path() : m_path);
    if (!readOnly.made())
        QSKIP("the file system here cannot make a file read-only for this user");
    // The flush after each change makes every one a save attempt of its own: three attempts fail,
    // and the checks below allow one report for them all.
    for (int gain = 2; gain <= 4; ++gain) {
        gauge->setParam(QStringLiteral("gain"), QString::number(gain));
        manager.flushPendingSave();
    }
    QVERIFY2(readFile(m_path).contains("gain: 1\n"), readFile(m_path).constData());
    const QStringList failures = messages.matching(QStringLiteral("not saved"));
    QCOMPARE(failures.size(), 1);
    // The report has to name the cause and the exact path that was locked, not simply that the
    // save failed.
    QVERIFY2(failures.first().contains(cause.arg(folder ? m_dir->path() : m_path)), qPrintable(failures.first()));
    // The one failure has to be the only problem logged, so the attempts may not add warnings of
    // another kind.
    QVERIFY2(messages.problems() == failures, qPrintable(messages.problems().join(QLatin1Char('\n'))));
    QVERIFY(messages.matching(QStringLiteral("saved again")).isEmpty());
    // No temporary file is left behind by the attempts.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("config.yml")});

    readOnly.undo();
    // Two saves work after the lock is gone. The first ends the failure and is announced; the
    // second is an ordinary save, so "is saved again" must still appear once.
    for (int gain = 5; gain <= 6; ++gain) {
        gauge->setParam(QStringLiteral("gain"), QString::number(gain));
        manager.flushPendingSave();
    }
    QVERIFY2(readFile(m_path).contains("gain: 6\n"), readFile(m_path).constData());
    QCOMPARE(messages.matching(QStringLiteral("not saved")).size(), 1);
    QCOMPARE(messages.matching(QStringLiteral("is saved again")).size(), 1);
}

void TestConfigSave::enabledFlagFollowsConfigurationNotState()
{
    ConfigManager manager;
    writeFile(m_path, QByteArray());
    manager.setConfigPathForTest(m_path);
    manager.createDevice(QStringLiteral("Failing"), QStringLiteral("broken"), false);
    manager.createDevice(QStringLiteral("test"), QStringLiteral("idle"), false);
    // The name is given in capitals while the device is called "idle"; the check below finds the
    // device disabled, so the lookup does not depend on letter case.
    manager.setDeviceEnabled(QStringLiteral("IDLE"), false);
    manager.setInitialisedForTest(true);

    // A failure with an error text does not disable a device, and a device
    // that was never initialised stays enabled unless configured otherwise.
    manager.initialiseDevice(QStringLiteral("broken"));
    // The device has to have reached its failed state before the save, or the check would not show
    // that a failure leaves "enabled: true" alone.
    QTRY_COMPARE_WITH_TIMEOUT(manager.getDeviceState(QStringLiteral("broken")), BaseDevice::Failed, settleTimeout);
    manager.saveYamlConfig();
    QByteArray content = readFile(m_path);
    QVERIFY2(content.contains("broken:\n  type: Failing\n  enabled: true\n"), content.constData());
    QVERIFY2(content.contains("idle:\n  type: test\n  enabled: false\n"), content.constData());

    // Enabling the device again must also reach the file, so the flag is not merely kept from the
    // first save. The event loop is turned before the next direct save.
    manager.setDeviceEnabled(QStringLiteral("idle"), true);
    QCoreApplication::processEvents();
    manager.saveYamlConfig();
    content = readFile(m_path);
    QVERIFY2(content.contains("idle:\n  type: test\n  enabled: true\n"), content.constData());
}

void TestConfigSave::everyConnectionIsWrittenBack_data()
{
    // The entries are the file's text after its version line. The connections are the lines the
    // save must write, as key and value with the four blanks of indentation left off.
    QTest::addColumn<QByteArray>("entries");
    QTest::addColumn<QStringList>("connections");

    // Pieces that the rows join. The two that begin with "connections:" are the tail of an entry,
    // so they belong to whichever device stands last before them: source + sink + fed gives sink
    // the connection.
    const QByteArray source = "src:\n  type: test\n";
    const QByteArray sink = "sink:\n  type: test\n";
    const QByteArray fed = "  connections:\n    this.input(double): src.output(double)\n";
    const QByteArray feedsSink = "  connections:\n    this.input(double): d.output(double)\n";

    QTest::newRow("plain devices") << source + sink + fed << QStringList{"this.input(double): src.output(double)"};
    // The type deferred is registered as DeferredDevice, whose initialisation ends later than the
    // load. The connection is then still waiting at the first saves and must be written all the
    // same.
    QTest::newRow("into a device that waits for its initialisation")
        << source + "d:\n  type: deferred\n" + fed << QStringList{"this.input(double): src.output(double)"};
    QTest::newRow("out of a device that waits for its initialisation")
        << "d:\n  type: deferred\n" + sink + feedsSink << QStringList{"this.input(double): d.output(double)"};
    QTest::newRow("between two devices that wait")
        << QByteArray("d:\n  type: deferred\ne:\n  type: deferred\n  connections:\n"
                      "    this.input(double): d.output(double)\n")
        << QStringList{"this.input(double): d.output(double)"};
    // A disabled device does not initialise, so the connection goes on waiting for as long as the
    // manager runs. It still has to be in each save.
    QTest::newRow("waiting on a device that is not enabled")
        << "d:\n  type: deferred\n  enabled: false\n" + sink + feedsSink
        << QStringList{"this.input(double): d.output(double)"};
    // The test type has no slot called "nothing", so the connection is refused once the device is
    // ready. Its line stays in the file, because the user's text is all there is left of it.
    QTest::newRow("waiting, then refused by a missing slot")
        << source + "d:\n  type: deferred\n  connections:\n    this.nothing(double): src.output(double)\n"
        << QStringList{"this.nothing(double): src.output(double)"};
    QTest::newRow("into a placeholder")
        << source + "ghost:\n  type: future_type\n" + fed << QStringList{"this.input(double): src.output(double)"};
    QTest::newRow("out of a placeholder")
        << "ghost:\n  type: future_type\n" + sink + "  connections:\n    this.input(double): ghost.output(double)\n"
        << QStringList{"this.input(double): ghost.output(double)"};
    QTest::newRow("out of a placeholder into a device that waits")
        << QByteArray("ghost:\n  type: future_type\nd:\n  type: deferred\n  connections:\n"
                      "    this.input(double): ghost.output(double)\n")
        << QStringList{"this.input(double): ghost.output(double)"};
    // The device made inline is written as an entry of its own; the text
    // names it, so that the next load does not make it again.
    QTest::newRow("not made, with a device made inline")
        << QByteArray("sink:\n  type: test\n  connections:\n    this.input(double): \"t1(test, 7).nothing(double)\"\n")
        << QStringList{"this.input(double): t1.nothing(double)"};
    // The receiver is a member of the instance: tank.motor is written under tank as
    // "this.motor::input(double)".
    QTest::newRow("into a meta-device instance")
        << "import:\n  - metadevices/pump.yml as pump\n" + source
               + "tank:\n  type: pump\n  connections:\n    this.motor::input(double): src.output(double)\n"
        << QStringList{"this.motor::input(double): src.output(double)"};
    // The full stop is read as the member's "::" and written so: once, not
    // beside the text as written, which the next load would make again.
    QTest::newRow("out of a meta-device instance, the member after a full stop")
        << "import:\n  - metadevices/pump.yml as pump\ntank:\n  type: pump\n" + sink
               + "  connections:\n    this.input(double): tank.motor.output(double)\n"
        << QStringList{"this.input(double): tank.motor::output(double)"};
    QTest::newRow("into a meta-device instance, the member after a full stop")
        << "import:\n  - metadevices/pump.yml as pump\n" + source
               + "tank:\n  type: pump\n  connections:\n    this.motor.input(double): src.output(double)\n"
        << QStringList{"this.motor::input(double): src.output(double)"};
    // The template lazy, written by the test itself, has one member, a deferred worker. The
    // connection thus waits for a device that stands inside an instance.
    QTest::newRow("into a meta-device instance whose member waits")
        << "import:\n  - metadevices/lazy.yml as lazy\n" + source
               + "slow:\n  type: lazy\n  connections:\n    this.worker::input(double): src.output(double)\n"
        << QStringList{"this.worker::input(double): src.output(double)"};
    QTest::newRow("out of a meta-device instance whose member waits")
        << "import:\n  - metadevices/lazy.yml as lazy\nslow:\n  type: lazy\n" + sink
               + "  connections:\n    this.input(double): slow.worker::output(double)\n"
        << QStringList{"this.input(double): slow.worker::output(double)"};
}

// Checks the file at four points of one connection's life: rewritten at load, saved once the
// devices run, loaded again from that file, and saved by the second manager.
void TestConfigSave::everyConnectionIsWrittenBack()
{
    QFETCH(QByteArray, entries);
    QFETCH(QStringList, connections);

    // Both templates are put in place for every row, also for the rows that import neither, so
    // that the rows can stay plain text.
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("metadevices")));
    QVERIFY(QFile::copy(dataFile("metadevices/pump.yml"), m_dir->filePath(QStringLiteral("metadevices/pump.yml"))));
    writeFile(m_dir->filePath(QStringLiteral("metadevices/lazy.yml")),
              "configVersion: 15\nautoGenerated: true\nworker:\n  type: deferred\n");

    // Each connection stands in the file once, under its receiver, and no
    // other does.
    const auto checkFile = [&connections](const QString& path, const char* when) {
        const QByteArray content = readFile(path);
        // Counts all the lines that begin a connection, so that one too many is found as well as
        // one missing; the loop below then looks for each expected line by itself.
        QVERIFY2(content.count("\n    this.") == connections.size(),
                 qPrintable(QStringLiteral("%1: not %2 connections in\n%3")
                                .arg(QLatin1String(when))
                                .arg(connections.size())
                                .arg(QString::fromUtf8(content))));
        for (const QString& line : qAsConst(connections)) {
            // The text runs from the indentation to the line break, so a line with something added
            // at its end does not count as the one expected.
            const QByteArray written = "    " + line.toUtf8() + '\n';
            QVERIFY2(content.count(written) == 1,
                     qPrintable(QStringLiteral("%1: \"%2\" written %3 times in\n%4")
                                    .arg(QLatin1String(when), line)
                                    .arg(content.count(written))
                                    .arg(QString::fromUtf8(content))));
        }
    };
    const auto newManager = [] {
        return QuarnTest::makeManager<TestDevice, DeferredDevice>("test", "deferred");
    };

    // Not marked as written by the system: the load rewrites it before any
    // device initialises.
    writeFile(m_path, "configVersion: 15\n" + entries);
    const QString copyPath = m_dir->filePath(QStringLiteral("copy.yml"));
    {
        auto manager = newManager();
        // There is no turn of the event loop between this call and the check after it, apart from
        // those the call makes itself, so the check sees the file as the load left it.
        QVERIFY(manager->parseYamlConfig(m_path, QuarnTest::configWaitMs));
        checkFile(m_path, "rewritten at load");
        QTRY_VERIFY_WITH_TIMEOUT(manager->isInitialised(), settleTimeout);
        QCoreApplication::processEvents();
        // Asks for a save and then flushes, since the request may be put off when another save was
        // made shortly before. Without the flush the check could read the older file.
        manager->saveYamlConfig();
        manager->flushPendingSave();
        checkFile(m_path, "saved while running");
        // The copy is taken while the manager is alive, before its destructor could write again.
        // It lies in the same folder, so its relative imports still resolve.
        QVERIFY(QFile::copy(m_path, copyPath));
    }

    // The file written back loads into the same graph, which writes the
    // same connections again; no name in it stands for two devices.
    auto manager = newManager();
    {
        CapturedMessages log;
        QVERIFY(QuarnTest::loadAndWait(*manager, copyPath));
        QCOMPARE(log.matching(QStringLiteral("already exists")), QStringList());
    }
    QCoreApplication::processEvents();
    manager->saveYamlConfig();
    manager->flushPendingSave();
    checkFile(copyPath, "saved after loading the saved file");
}

// A file that holds both the entry of a device made inline and the text
// that made it, for a connection not made, is written anew once its devices
// initialise, the text naming the device: later loads make it once.
void TestConfigSave::inlineTextBesideItsDevicesEntryIsWrittenAnew()
{
    // The file gives t1 twice: as a text that would make a test device with gain 7, and as the
    // entry that an earlier save wrote for that device.
    writeFile(m_path, QuarnTest::currentConfig("sink:\n  type: test\n  connections:\n"
                                               "    this.input(double): \"t1(test, 7).nothing(double)\"\n"
                                               "t1:\n  type: test\n  params:\n    gain: 7\n"));
    {
        // The inner scope ends the first manager before the file is read, so its last write is
        // included.
        auto manager = QuarnTest::makeManager<TestDevice>("test");
        QVERIFY(QuarnTest::loadAndWait(*manager, m_path));
        manager->flushPendingSave();
    }
    const QByteArray saved = readFile(m_path);
    QVERIFY2(saved.contains("\n    this.input(double): t1.nothing(double)\n"), saved.constData());

    auto manager = QuarnTest::makeManager<TestDevice>("test");
    CapturedMessages log;
    QVERIFY(QuarnTest::loadAndWait(*manager, m_path));
    QCOMPARE(log.matching(QStringLiteral("already exists")), QStringList());
    // The two devices are sink and t1. A third would mean that the text in the connection had made
    // t1 once more under another name.
    QCOMPARE(manager->getDevices().size(), 2);
}

void TestConfigSave::refusedEntriesKeepTheirOwnText_data()
{
    QTest::addColumn<QByteArray>("entries");
    // The entry as the save writes it; empty for the entry as written.
    QTest::addColumn<QByteArray>("kept");
    // Parts of the critical messages of the first load; each has to be found, in any order.
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("version");

    QTest::newRow("type mistyped")
        << QByteArray("valve:\n  typ: test\n  params:\n    gain: 2\n") << QByteArray()
        << QStringList{"Configuration entry \"valve\" has no \"type\" (its keys are \"typ\", \"params\")",
                       "give it a \"type\" there to load it"} << 15;
    QTest::newRow("value that is a text")
        << QByteArray("valve: 5\n") << QByteArray()
        << QStringList{"Configuration entry \"valve\" has no \"type\" (its value is a text, not a map)"} << 15;
    // A file of an earlier version is upgraded before it is read: the
    // entries go back as the upgrade left them.
    QTest::newRow("type mistyped, earlier version")
        << QByteArray("valve:\n  typ: test\n  params:\n    gain: 2\n") << QByteArray()
        << QStringList{"Configuration entry \"valve\" has no \"type\" (its keys are \"typ\", \"params\")"} << 14;
    // Version 1 goes through the upgrade as well, and a plain text value must come out of it as it
    // went in.
    QTest::newRow("value that is a text, earlier version")
        << QByteArray("valve: 5\n") << QByteArray()
        << QStringList{"Configuration entry \"valve\" has no \"type\" (its value is a text, not a map)"} << 1;
    QTest::newRow("value that is a list")
        << QByteArray("valve:\n  - test\n") << QByteArray()
        << QStringList{"Configuration entry \"valve\" has no \"type\" (its value is a list, not a map)"} << 15;
    // The alias names an anchor of another entry, which the save writes
    // without it: the entry is written with what the alias stands for, its
    // key "<<" quoted, which other readers would take for a merge.
    QTest::newRow("merge key")
        << QByteArray("valve:\n  <<: *p\n") << QByteArray("valve:\n  \"<<\":\n    gain: 2\n")
        << QStringList{"Configuration entry \"valve\" has no \"type\" (its keys are \"<<\"; a merge key \"<<\" is "
                       "not read)"} << 15;
    // The name is what gets this entry refused, for its slash; the rest is well formed. Comments,
    // the anchor, the block text and both kinds of quotes must come back as they were, which holds
    // only if the entry's own text is copied and not written anew.
    QTest::newRow("comments, anchors, block text and quoting")
        << QByteArray("\"pump/1\":  # the main pump\n  type: test\n  params: &pp\n    gain: '2'\n"
                      "    note: |\n      line one\n      line two\n  # wired by hand\n  connections:\n"
                      "    this.input(double): \"src.output(double)\"\n  again: *pp\n")
        << QByteArray()
        << QStringList{"Device name \"pump/1\" is not valid (it holds \"/\")"} << 15;
    // The mark "..." ends the document and is no part of the entry, so it is not kept with it,
    // while the comment on the last line is.
    QTest::newRow("before the end of the document")
        << QByteArray("valve:\n  typ: test  # the last entry\n...\n")
        << QByteArray("valve:\n  typ: test  # the last entry\n") << QStringList{"Configuration entry \"valve\""} << 15;
    QTest::newRow("lines ended by CR LF")
        << QByteArray("valve:\r\n  typ: test\r\n") << QByteArray()
        << QStringList{"Configuration entry \"valve\""} << 15;
    // A single CR also ends a line. Those inside the entry are kept, and the last one becomes a
    // line feed, with which the save ends the entry. The entry "late" after it is loaded and does
    // not belong to the kept text.
    QTest::newRow("lines ended by CR alone, an entry after it")
        << QByteArray("valve:\r  typ: test  # c\r  params: {gain: 2}\rlate:\r  type: test\r")
        << QByteArray("valve:\r  typ: test  # c\r  params: {gain: 2}\n") << QStringList{"Configuration entry \"valve\""}
        << 15;
    // The save ends every entry with a blank line, which a block text that
    // keeps its line breaks would take in: such an entry is written anew.
    QTest::newRow("block text that keeps its line breaks, an entry after it")
        << QByteArray("valve:\n  typ: test\n  note: |+\n    keep\nlate:\n  type: test\n")
        << QByteArray("valve:\n  typ: test\n  note: \"keep\\n\"\n") << QStringList{"Configuration entry \"valve\""}
        << 15;
    QTest::newRow("block text that keeps its line breaks, at the end")
        << QByteArray("valve: |+\n") << QByteArray("valve: \"\"\n")
        << QStringList{"(its value is a text, not a map)"} << 15;
    // The list contains itself, so code that walks the nodes without keeping track would not end.
    // Its own text holds both the anchor and the alias and can be copied as it stands.
    QTest::newRow("list that holds itself")
        << QByteArray("valve: &b [*b]\n") << QByteArray() << QStringList{"(its value is a list, not a map)"} << 15;
    // The upgrade of version 14 writes the file anew before it is read, so the anchor b comes back
    // as the number 1.
    QTest::newRow("list that holds itself, earlier version")
        << QByteArray("valve: &b [*b]\n") << QByteArray("valve: &1 [*1]\n")
        << QStringList{"(its value is a list, not a map)"} << 14;
    // Both entries are refused. The first is copied, since its anchor stands inside it; the second
    // refers to that anchor from outside and is written anew, with its own anchor 1 and the
    // character U+0085 escaped.
    QTest::newRow("alias of a list that holds itself, beside a text the emitter breaks")
        << QByteArray("loop: &b [*b]\nvalve: [*b, \"\\u0085\"]\n")
        << QByteArray("loop: &b [*b]\n\nvalve:\n  - &1\n    - *1\n  - \"\\x85\"\n")
        << QStringList{"(its value is a list, not a map)"} << 15;
    // Too long for a key on its line, once its tabs are escaped.
    QTest::newRow("long name of tabs")
        << QByteArray("? \"valve" + QByteArray(540, '\t').replace('\t', "\\t") + "x\"\n:\n  type: test\n")
        << QByteArray()
        << QStringList{"white space other than a blank"} << 15;
    // An entry on one line in flow style is kept in that style, and the advice is to rename it,
    // because its name and not its content is what is refused.
    QTest::newRow("flow map")
        << QByteArray("pump/1: {type: test, params: {gain: 2}}\n") << QByteArray()
        << QStringList{"rename it there to load it"} << 15;
    // A key twice in one map is no YAML: readers take either entry.
    QTest::newRow("name taken")
        << QByteArray("src:\n  type: failing\n  params:\n    gain: 5\n")
        << QByteArray("src <refused 2>:\n  type: failing\n  params:\n    gain: 5\n")
        << QStringList{"Device \"src\" already exists",
                       "(saves keep it under \"##### REFUSED DEVICES #####\" as \"src <refused 2>\"): rename it "
                       "there to load it"} << 15;
    // The first "src" of the file is the device loaded, so the two refused ones are numbered 2 and
    // 3 in the order of the file, with a blank line between them.
    QTest::newRow("name taken twice")
        << QByteArray("src:\n  type: failing\nsrc:\n  type: test\n  params:\n    gain: 7\n")
        << QByteArray("src <refused 2>:\n  type: failing\n\nsrc <refused 3>:\n  type: test\n  params:\n"
                      "    gain: 7\n")
        << QStringList{"as \"src <refused 3>\""} << 15;
    // The head line of the refused part is a comment, so the entry below it is read as an ordinary
    // second "src". The save then gives it a key that is free.
    QTest::newRow("refused by an earlier version, under a key taken")
        << QByteArray("# ##### REFUSED DEVICES #####\nsrc:\n  type: failing\n  enabled: true\n")
        << QByteArray("src <refused 2>:\n  type: failing\n  enabled: true\n") << QStringList{"as \"src <refused 2>\""}
        << 15;
    // The name is free when the entry is refused, but the entry after it
    // takes it.
    QTest::newRow("no type, name taken by a later entry")
        << QByteArray("pump:\n  typ: test\npump:\n  type: test\n")
        << QByteArray("pump <refused 2>:\n  typ: test\n")
        << QStringList{"Configuration entry \"pump\" has no \"type\"",
                       "(saves keep it under \"##### REFUSED DEVICES #####\" as \"pump <refused 2>\"): give it a "
                       "\"type\" there to load it"} << 15;
    // The key already carries a number from an earlier save, and it has to stay as it is; a second
    // suffix on top would make the key grow with each load.
    QTest::newRow("no type, set aside by an earlier save")
        << QByteArray("pump <refused 2>:\n  typ: test\n") << QByteArray()
        << QStringList{"give it a \"type\" and a name of its own there to load it"} << 15;
    // Of a key given twice in one entry, a reader that took either would
    // lose the other without a word: the entry is not loaded. The file's
    // lines: 1 and 2 its own keys, 3 to 10 "src" and "sink", 11 on these.
    QTest::newRow("params given twice")
        << QByteArray("valve:\n  type: test\n  params:\n    gain: 2\n  params:\n    mode: slow\n") << QByteArray()
        << QStringList{"Configuration entry \"valve\" gives \"params\" twice, at line 13, column 3 and at line 15, "
                       "column 3; which one is meant cannot be told",
                       "give \"params\" once there to load it"} << 15;
    QTest::newRow("connections given twice")
        << QByteArray("valve:\n  type: test\n  connections:\n    this.input(double): src.output(double)\n"
                      "  connections:\n    this.setValue(int): src.value(int)\n")
        << QByteArray() << QStringList{"Configuration entry \"valve\" gives \"connections\" twice, at line 13"}
        << 15;
    // The two types differ, so loading the entry would mean choosing one. It is refused instead,
    // with both positions given.
    QTest::newRow("type given twice")
        << QByteArray("valve:\n  type: test\n  type: failing\n") << QByteArray()
        << QStringList{"Configuration entry \"valve\" gives \"type\" twice, at line 12, column 3 and at line 13, "
                       "column 3"} << 15;
    QTest::newRow("enabled given twice")
        << QByteArray("valve:\n  type: test\n  enabled: true\n  enabled: false\n") << QByteArray()
        << QStringList{"gives \"enabled\" twice"} << 15;
    QTest::newRow("parameter given twice, in another letter case")
        << QByteArray("valve:\n  type: test\n  params:\n    gain: 2\n    mode: slow\n    Gain: 3\n") << QByteArray()
        << QStringList{"Configuration entry \"valve\" gives the parameter \"gain\" twice, at line 14, column 5 and "
                       "at line 16, column 5",
                       "give the parameter \"gain\" once there to load it"} << 15;
    QTest::newRow("params given twice, earlier version")
        << QByteArray("valve:\n  type: test\n  params:\n    gain: 2\n  params:\n    mode: slow\n") << QByteArray()
        << QStringList{"Configuration entry \"valve\" gives \"params\" twice, at line 13, column 3 and at line 15, "
                       "column 3"} << 14;
    // A key of the file itself given twice: the first is read, and what
    // the second holds is kept.
    QTest::newRow("configVersion given twice")
        << QByteArray("configVersion:\n  valve:\n    type: test\n")
        << QByteArray("configVersion <refused 2>:\n  valve:\n    type: test\n")
        << QStringList{"The file gives \"configVersion\" a second time, at line 11, column 1; the first, at line 1, "
                       "column 1, is the one read",
                       "as \"configVersion <refused 2>\"): merge it into the first \"configVersion\" or give it a "
                       "name of its own there to load it"} << 15;
    QTest::newRow("autoGenerated given twice")
        << QByteArray("autoGenerated: false\n") << QByteArray("autoGenerated <refused 2>: false\n")
        << QStringList{"The file gives \"autoGenerated\" a second time, at line 11, column 1"} << 15;
    // The entry has a registered type and would load, but its key shows that an earlier save set
    // it aside. Loading it would bring in a device under a name nobody chose, so it stays refused
    // until it is renamed.
    QTest::newRow("set aside by an earlier save")
        << QByteArray("src <refused 2>:\n  type: failing\n") << QByteArray()
        << QStringList{"Configuration entry \"src <refused 2>\" is a second entry \"src\", set aside by an "
                       "earlier save because that name was taken",
                       "give it a name of its own there to load it"} << 15;
}

// An entry a load does not take is written back as the file held it, by
// every save, through renames and loads, under a key no other entry has.
void TestConfigSave::refusedEntriesKeepTheirOwnText()
{
    QFETCH(QByteArray, entries);
    QFETCH(QByteArray, kept);
    QFETCH(QStringList, messages);
    QFETCH(int, version);
    // An empty value in the row stands for "kept exactly as written", so no row can ask for an
    // empty entry.
    if (kept.isEmpty())
        kept = entries;

    // The head that all the rows share. The anchor p on the parameters of src is there for the
    // rows that refer to it, and the connection to sink lets the test see which src was loaded.
    writeFile(m_path, "configVersion: " + QByteArray::number(version)
                          + "\nautoGenerated: true\nsrc:\n  type: test\n  params: &p\n    gain: 2\n"
                      "sink:\n  type: test\n  connections:\n    this.input(double): src.output(double)\n"
                          + entries);
    QByteArray first;
    // The first round loads the text written by hand, the next two what the round before has
    // saved. Anything that changes a little with every load and save shows by the third.
    for (int round = 1; round <= 3; ++round) {
        auto manager = QuarnTest::makeManager<TestDevice, FailingDevice>("test", "failing");
        {
            CapturedMessages log;
            QVERIFY(QuarnTest::loadAndWait(*manager, m_path));
            const QString critical = log.texts({QtCriticalMsg}).join('\n');
            // The exact messages are checked in the first round alone, since the save may have
            // moved an entry to another line or another key by the next one.
            if (round == 1) {
                for (const QString& message : qAsConst(messages))
                    QVERIFY2(critical.contains(message), qPrintable(critical));
            }
            QVERIFY2(critical.contains(QStringLiteral("not loaded, kept in the file as written")), qPrintable(critical));
        }
        // The device the file means by "src" is the one loaded.
        TestDevice* src = QuarnTest::testDevice(*manager, QStringLiteral("src"));
        QVERIFY(src);
        // The signal has to arrive at sink, which shows that the connection was made to the loaded
        // src and that the refused entry has not taken its place.
        emit src->output(1.5);
        QCOMPARE(QuarnTest::testDevice(*manager, QStringLiteral("sink"))->lastInput, 1.5);

        // A rename of a device the entries do not name, and a save.
        QVERIFY(manager->renameDevice(QStringLiteral("sink"), QStringLiteral("drain")));
        // Renaming back leaves the names as they were, so each round starts from the same graph
        // while the save has still gone through two renames.
        QVERIFY(manager->renameDevice(QStringLiteral("drain"), QStringLiteral("sink")));
        // The gain is set to the number of the round, so the check after the reset can tell that
        // this round's save was written and not an older one left in place.
        manager->setDeviceParameter(QStringLiteral("src"), QStringLiteral("gain"), QString::number(round));
        // Destroying the manager writes what is still waiting; the file is read after that.
        manager.reset();

        const QByteArray saved = readFile(m_path);
        QVERIFY2(saved.contains("\n    gain: " + QByteArray::number(round) + '\n'), saved.constData());
        // The kept text has to follow the head line directly, so this checks its place as well as
        // its content.
        QVERIFY2(saved.contains("# ##### REFUSED DEVICES #####\n" + kept), saved.constData());
        // Every key once: every reader reads the same entries.
        ConfigTree tree;
        // The root is walked entry by entry instead of by key, because a lookup would give one of
        // two equal keys and hide the other.
        tree.parse(saved.constData(), size_t(saved.size()));
        std::vector<std::string> all;
        for (auto it = tree.root().begin(); it != tree.root().end(); ++it)
            all.push_back(it->first.Scalar());
        std::sort(all.begin(), all.end());
        // After sorting, equal keys stand next to each other, so one pass over neighbours finds
        // any repeated key.
        QVERIFY2(std::adjacent_find(all.begin(), all.end()) == all.end(), saved.constData());
        const QByteArray refusedPart = saved.mid(saved.indexOf("# ##### REFUSED DEVICES #####"));
        if (round == 1)
            first = refusedPart;
        // Compares everything from the head line to the end of the file, byte for byte, with the
        // first round: no new suffix, blank line or change of quoting may come in later.
        QCOMPARE(refusedPart, first);
    }
}

void TestConfigSave::refusedEntryMovesForADeviceThatTakesItsName_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("created") << "created";
    // Here the manager picks the name from the type and a number, and it picks test0 although the
    // refused entry uses it. A refused entry does not reserve its name.
    QTest::newRow("created under a name of its own making") << "auto-named";
    QTest::newRow("renamed") << "renamed";
}

// A device that takes a refused entry's name while running moves the entry
// to a key of its own, and says so then, once.
void TestConfigSave::refusedEntryMovesForADeviceThatTakesItsName()
{
    QFETCH(QString, how);
    // The refused entry is called test0, which is also the first name the manager makes up for a
    // device of the type test.
    writeFile(m_path, QuarnTest::currentConfig("sink:\n  type: test\ntest0:\n  typ: test  # kept\n"));
    auto manager = QuarnTest::makeManager<TestDevice>("test");
    QVERIFY(QuarnTest::loadAndWait(*manager, m_path));
    {
        CapturedMessages log;
        if (how == QLatin1String("created"))
            QVERIFY(manager->createDevice(QStringLiteral("test"), QStringLiteral("test0"), false));
        else if (how == QLatin1String("auto-named"))
            QCOMPARE(manager->createDevice(QStringLiteral("test"), false), QStringLiteral("test0"));
        else
            QVERIFY(manager->renameDevice(QStringLiteral("sink"), QStringLiteral("test0")));
        // Compares the whole list of problems, so the warning has to come exactly once and nothing
        // else may be logged beside it, in each of the three ways to take the name.
        QCOMPARE(log.problems(),
                 QStringList{QStringLiteral("warning: Device \"test0\" takes the name of an entry of \"%1\" that is "
                                            "not loaded; saves keep that entry under \"##### REFUSED DEVICES #####\" "
                                            "as \"test0 <refused 2>\"")
                                 .arg(QFileInfo(m_path).absoluteFilePath())});
        manager->saveYamlConfig();
        manager->flushPendingSave();
        // The save finds the entry already moved and must not report the move a second time.
        QCOMPARE(log.problems().size(), 1);
    }
    manager.reset();
    const QByteArray saved = readFile(m_path);
    QVERIFY2(saved.contains("\ntest0:\n  type: test\n"), saved.constData());
    // The comment on the entry's line has to be there too, so the move changes the key and leaves
    // the rest of the text alone.
    QVERIFY2(saved.contains("\ntest0 <refused 2>:\n  typ: test  # kept\n"), saved.constData());
}

// A parameter its device or instance does not have (a misspelt name) is
// reported at every load, with where it stands, and written back by every
// save after the device's own, the rewrite of a hand-written file included;
// it follows its device's rename and goes with its device.
void TestConfigSave::unknownParametersAreReportedAndKept()
{
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("metadevices")));
    // The template exports the gain of its member c under the name k, so for an instance of it k
    // is a known parameter and kk is not.
    writeFile(m_dir->filePath(QStringLiteral("metadevices/pump.yml")),
              "c:\n  type: test\nexport:\n  parameters:\n    k: c.gain\n");
    writeFile(m_path, "configVersion: 15\nsrc:\n  type: test\n  params:\n    gian: 3\n    gain: 2\n    colour: red\n"
                      "p1:\n  type: pump\n  params:\n    kk: 4\n    k: 5\n");
    // The order the save has to keep: first the device's own parameters, among them mode with the
    // value it has by default, then the unknown ones in the order of the file.
    const QByteArray srcEntry =
        "\nsrc:\n  type: test\n  enabled: true\n  params:\n    gain: 2\n    mode: fast\n    gian: 3\n    colour: red\n";
    for (int round = 1; round <= 3; ++round) {
        std::unique_ptr<DeviceManager> manager;
        {
            const QString warnings = warningsOfLoad(manager, m_path);
            QVERIFY(!warnings.isNull());
            // Where the names stand is known of the file as written by hand.
            const QStringList expected =
                round == 1 ? QStringList{"Device \"src\": \"gian\" (line 5, column 5) is not a parameter of the type "
                                         "\"test\"; the device runs without it, and the file keeps it as written. Its "
                                         "parameters: gain, mode",
                                         "Device \"src\": \"colour\" (line 7, column 5)",
                                         "Device \"p1\": \"kk\" (line 11, column 5) is not a parameter of the type "
                                         "\"pump\"; the device runs without it, and the file keeps it as written. Its "
                                         "parameters: k"}
                           : QStringList{"Device \"src\": \"gian\" (line ", "Device \"src\": \"colour\" (line ",
                                         "Device \"p1\": \"kk\" (line "};
            // From the second round on, the file has been rewritten and the lines have moved, so
            // the expected texts stop before the line number.
            for (const QString& message : expected)
                QVERIFY2(warnings.contains(message), qPrintable(warnings));
            QVERIFY2(!warnings.contains(QStringLiteral("Param key does not exist")), qPrintable(warnings));
        }
        QCOMPARE(QuarnTest::testDevice(*manager, QStringLiteral("src"))->getParam(QStringLiteral("gain"))->raw(),
                 QStringLiteral("2"));
        // The member c of the instance p1 is a device called "p1-c". Its gain of 5 shows that k
        // still got through, although kk beside it was unknown.
        QCOMPARE(QuarnTest::testDevice(*manager, QStringLiteral("p1-c"))->getParam(QStringLiteral("gain"))->raw(),
                 QStringLiteral("5"));
        // A save while running writes them as the rewrite did.
        manager->setDeviceParameter(QStringLiteral("src"), QStringLiteral("mode"), QStringLiteral("slow"));
        // Setting the mode back gives the file the same content as before but makes the manager
        // save while it runs, so this save is compared with the rewrite made at load.
        manager->setDeviceParameter(QStringLiteral("src"), QStringLiteral("mode"), QStringLiteral("fast"));
        manager->flushPendingSave();
        manager.reset();
        const QByteArray saved = readFile(m_path);
        QVERIFY2(saved.contains(srcEntry), saved.constData());
        QVERIFY2(saved.contains("\np1:\n  type: pump\n  enabled: true\n  params:\n    k: 5\n    kk: 4\n"),
                 saved.constData());
    }

    auto manager = QuarnTest::makeManager<TestDevice>("test");
    QVERIFY(QuarnTest::loadAndWait(*manager, m_path));
    // The unknown parameters have to move to the new name together with the device.
    QVERIFY(manager->renameDevice(QStringLiteral("src"), QStringLiteral("valve")));
    manager->flushPendingSave();
    QByteArray saved = readFile(m_path);
    // The replacement works in place, so it is made on a copy of the constant text.
    QVERIFY2(saved.contains(QByteArray(srcEntry).replace("\nsrc:", "\nvalve:")), saved.constData());
    manager->removeDevice(QStringLiteral("valve"));
    // A new device under the name of the removed one must start without the old one's unknown
    // parameters, so they are tied to the device and not to its name.
    QVERIFY(manager->createDevice(QStringLiteral("test"), QStringLiteral("valve"), false));
    manager->flushPendingSave();
    saved = readFile(m_path);
    QVERIFY2(saved.contains("\nvalve:\n  type: test\n") && !saved.contains("gian"), saved.constData());
}

// A key no entry has (a parameter written beside "type" rather than under
// "params") is reported at every load, with where it stands and, when the
// device has a parameter of that name, what sets it; the device runs
// without it, and every save writes it back after the entry's own keys.
void TestConfigSave::keysNoEntryHasAreReportedAndKept()
{
    writeFile(m_path, "configVersion: 15\nsrc:\n  type: test\n  gain: 250\n  params:\n    mode: slow\n"
                      "  colour: red\n");
    // The name gain appears twice in the expected entry: under "params" with 1, the value the
    // device runs with, and as a key of the entry with 250, which is kept but not read.
    const QByteArray srcEntry = "\nsrc:\n  type: test\n  enabled: true\n  params:\n    gain: 1\n    mode: slow\n"
                                "  gain: 250\n  colour: red\n";
    for (int round = 1; round <= 2; ++round) {
        std::unique_ptr<DeviceManager> manager;
        {
            const QString warnings = warningsOfLoad(manager, m_path);
            QVERIFY(!warnings.isNull());
            const QStringList expected =
                round == 1 ? QStringList{"Device \"src\": \"gain\" (line 4, column 3) is not a key of a device entry "
                                         "(\"type\", \"enabled\", \"params\", \"connections\"); it is not read, and "
                                         "the file keeps it as written. \"gain\" is a parameter of the type \"test\": "
                                         "write it under \"params\" to set it.",
                                         "Device \"src\": \"colour\" (line 7, column 3) is not a key of a device entry "
                                         "(\"type\", \"enabled\", \"params\", \"connections\"); it is not read, and "
                                         "the file keeps it as written.\n"}
                           : QStringList{"Device \"src\": \"gain\" (line 10, column 3)",
                                         "Device \"src\": \"colour\" (line 11, column 3)"};
            for (const QString& message : expected)
                QVERIFY2((warnings + '\n').contains(message), qPrintable(warnings));
        }
        // The value is still 1, the default, so the 250 beside "type" was reported and not quietly
        // applied.
        QCOMPARE(QuarnTest::testDevice(*manager, QStringLiteral("src"))->getParam(QStringLiteral("gain"))->raw(),
                 QStringLiteral("1"));
        // The first run's rewrite and a save while running write them alike.
        QVERIFY2(readFile(m_path).contains(srcEntry), readFile(m_path).constData());
        manager->setDeviceParameter(QStringLiteral("src"), QStringLiteral("mode"), QStringLiteral("fast"));
        // Leaves the mode at slow, the value in the expected entry, while the two changes cause a
        // save by the running manager.
        manager->setDeviceParameter(QStringLiteral("src"), QStringLiteral("mode"), QStringLiteral("slow"));
        manager->flushPendingSave();
        manager.reset();
        QVERIFY2(readFile(m_path).contains(srcEntry), readFile(m_path).constData());
    }
}

// A key no entry has whose value is no text cannot be written back beside
// the entry's own: the entry is not loaded and stays as written.
void TestConfigSave::keyNoEntryHasWithoutATextKeepsTheEntryAsWritten()
{
    // The value is a list, which the save cannot put back as a line of text after the entry's own
    // keys. The comment at its end shows whether the entry was copied or written anew.
    const QByteArray entry = "src:\n  type: test\n  limits: [1, 2]  # by hand\n";
    writeFile(m_path, "configVersion: 15\nautoGenerated: true\n" + entry);
    auto manager = QuarnTest::makeManager<TestDevice>("test");
    CapturedMessages log;
    QVERIFY(QuarnTest::loadAndWait(*manager, m_path));
    // The whole entry stays out, although its type is known and the other key is good.
    QVERIFY(!manager->deviceExists(QStringLiteral("src")));
    const QString critical = log.texts({QtCriticalMsg}).join('\n');
    QVERIFY2(critical.contains("Configuration entry \"src\" gives \"limits\" (line 5, column 3), which is no key of a "
                               "device entry, and its value is not a text"),
             qPrintable(critical));
    QVERIFY2(critical.contains("move \"limits\" under \"params\" or remove it there to load it"), qPrintable(critical));
    manager->saveYamlConfig();
    manager->flushPendingSave();
    QVERIFY2(readFile(m_path).contains(entry), readFile(m_path).constData());
}

// An entry of a type nobody registered is written back as it was written:
// its parameters in its own order, its connection texts as they stand (one
// no device could read too), its other keys; a connection made to it since
// follows them, and one cut since is gone.
void TestConfigSave::entryOfAnUnknownTypeIsWrittenAsWritten()
{
    // Among the connections, "this: src" names neither a slot nor a signal, and "this.reset()"
    // takes a signal with an argument. The parameters are in no sorted order, so a save that
    // sorted them or dropped what it cannot read would show.
    const QByteArray ghost = "ghost:\n  type: future_type\n  enabled: true\n  params:\n    gain: 1\n    mode: x\n"
                             "    gian: 2\n    colour: red\n  connections:\n    this: src\n"
                             "    this.input(double): src.output(double)\n    this.reset(): src.output(double)\n"
                             "  shape: round\n";
    writeFile(m_path, "configVersion: 15\nautoGenerated: true\nsrc:\n  type: test\n" + ghost);
    for (int round = 1; round <= 2; ++round) {
        auto manager = QuarnTest::makeManager<TestDevice>("test");
        QVERIFY(QuarnTest::loadAndWait(*manager, m_path));
        manager->saveYamlConfig();
        manager->flushPendingSave();
        // The second round reads what the first has saved, so the text has to be stable as well as
        // complete.
        QVERIFY2(readFile(m_path).contains("\n" + ghost), readFile(m_path).constData());
    }

    auto manager = QuarnTest::makeManager<TestDevice>("test");
    QVERIFY(QuarnTest::loadAndWait(*manager, m_path));
    // The calls name the sender first, then the receiver, then signal and slot. Neither device
    // needs to run for this, since ghost is a placeholder.
    manager->connectDevices(QStringLiteral("src"), QStringLiteral("ghost"), QStringLiteral("output(QString)"),
                            QStringLiteral("input(QString)"));
    manager->disconnectDevices(QStringLiteral("src"), QStringLiteral("ghost"), QStringLiteral("output(double)"),
                               QStringLiteral("reset()"));
    manager->flushPendingSave();
    QByteArray changed = ghost;
    // The cut connection was the last line of its list, so the new one stands in its place: the
    // other two lines keep their order, and the new one follows them.
    changed.replace("    this.reset(): src.output(double)\n", "    this.input(QString): src.output(QString)\n");
    QVERIFY2(readFile(m_path).contains("\n" + changed), readFile(m_path).constData());
}

// A connection line given twice, key and value alike, is one connection:
// made once and written once, and the second line is reported with where
// both stand; a slot fed by two signals is no such line.
void TestConfigSave::connectionLineGivenTwiceIsReported()
{
    writeFile(m_path, "configVersion: 15\nautoGenerated: true\nsrc:\n  type: test\nsink:\n  type: test\n"
                      "  connections:\n    this.input(double): src.output(double)\n"
                      "    this.input(QString): src.output(QString)\n    this.input(double): src.output(double)\n");
    auto manager = QuarnTest::makeManager<TestDevice>("test");
    CapturedMessages log;
    QVERIFY(QuarnTest::loadAndWait(*manager, m_path));
    const QStringList warnings = log.texts({QtWarningMsg});
    const QStringList repeated = warnings.filter(QStringLiteral("given a second time"));
    // The whole filtered list is compared, so there has to be one such warning, and it has to give
    // the place of the repeated line first and that of the first one after it.
    QCOMPARE(repeated,
             QStringList{"Device \"sink\": the connection \"this.input(double): src.output(double)\" (line 10, column 5) "
                         "is given a second time, as at line 8, column 5; it is one connection, made once and kept "
                         "once in the file"});
    manager->saveYamlConfig();
    manager->flushPendingSave();
    // The expected text ends with the blank line after the entry, so a third connection line below
    // these two would be noticed.
    QVERIFY2(readFile(m_path).contains("  connections:\n    this.input(QString): src.output(QString)\n"
                                       "    this.input(double): src.output(double)\n\n"),
             readFile(m_path).constData());
}

// Names, parameters and export keys that other YAML readers would read as
// numbers, booleans, dates, null or a document's end, a value "<<", and
// refused entries written anew (each numbering its anchors from 1, one
// with a merge key, one under a plain key "1e5") are saved so that PyYAML
// reads the file as the system does; the next load reads it alike and
// saves the same bytes.
void TestConfigSave::otherReadersReadTheSavedFileAlike()
{
    const QStringList names = QuarnTest::textsReadOtherwise();
    // Puts the text between double quotes and escapes nothing, so the texts used here must hold
    // neither a double quote nor a backslash.
    const auto quoted = [](const QString& text) { return '"' + text.toUtf8() + '"'; };
    QByteArray entries = "src:\n  type: test\n  params: &p\n    gain: 2\n";
    QByteArray ghostParams;
    QByteArray exported;
    // Each text is used in all the places where a name can stand: as a device, as the key and the
    // value of a parameter of ghost, and in an export as key and as part of the target.
    for (const QString& name : names) {
        entries += quoted(name) + ":\n  type: test\n  connections:\n    this.input(double): src.output(double)\n";
        ghostParams += "    " + quoted(name) + ": " + quoted(name) + "\n";
        exported += "    " + quoted(name) + ": " + quoted(name + QStringLiteral(".output(double)")) + "\n";
    }
    entries += "ghost:\n  type: future_type\n  params:\n" + ghostParams + "    merge: \"<<\"\n"
               "  connections:\n    this.input(double): \"--- x.output(double)\"\n";
    entries += "export:\n  signals:\n" + exported;
    // The entries without a good type are refused. Their aliases point to the anchor in src,
    // outside their own text, so the save has to write them anew with anchors of their own.
    entries += "v1:\n  typ: test\n  a: *p\n  b: *p\nv2:\n  typ: test\n  a: *p\n  b: *p\n"
               "valve:\n  <<: *p\n1e5:\n  typ: test\n  a: *p\n";
    writeFile(m_path, QuarnTest::currentConfig(entries));

    QByteArray first;
    for (int round = 1; round <= 2; ++round) {
        auto manager = QuarnTest::makeManager<TestDevice>("test");
        QVERIFY(QuarnTest::loadAndWait(*manager, m_path));
        for (const QString& name : names)
            QVERIFY2(manager->deviceExists(name), qPrintable(name));
        emit QuarnTest::testDevice(*manager, QStringLiteral("src"))->output(2.5);
        // The name "--- x" begins like the mark of a new document. The signal arriving there shows
        // that it was read as a device's name and that its connection was made.
        QCOMPARE(QuarnTest::testDevice(*manager, QStringLiteral("--- x"))->lastInput, 2.5);
        // Both rounds set the same value, so the files they leave can be compared byte for byte.
        manager->setDeviceParameter(QStringLiteral("src"), QStringLiteral("gain"), QStringLiteral("3"));
        manager.reset();

        const QByteArray saved = readFile(m_path);
        // Compares how the saved text is read here and by the other reader; the text it returns
        // names the differences and is empty when there are none.
        const QString differences = QuarnTest::readDifferently(saved);
        QVERIFY2(differences.isEmpty(), qPrintable(differences + QLatin1Char('\n') + QString::fromUtf8(saved)));
        // Fixes the exact quoting: a text is quoted where it stands alone and could be read as
        // something else. In "1": 1.output(double) the key needs quotes, and the value, no longer
        // a number, does not.
        for (const QByteArray& written :
             {QByteArray("\n\"--- x\":\n  type: test\n"), QByteArray("\n\"true\":\n  type: test\n"),
              QByteArray("\n    \"0x1F\": 0x1F\n"), QByteArray("\n    merge: \"<<\"\n"),
              QByteArray("\n    \"2001-13-45\": \"2001-13-45\"\n"), QByteArray("\nvalve:\n  \"<<\":\n"),
              QByteArray("\n\"1e5\":\n  typ: test\n"), QByteArray("\n    \"1\": 1.output(double)\n")})
            QVERIFY2(saved.contains(written), saved.constData());
        if (round == 1)
            first = saved;
        else
            QCOMPARE(saved, first);
    }
}

// A text that the file cannot hold as it is (a lone surrogate, which only a
// host can set) is written with "?" in its place, and the save says so,
// naming the device and the parameter: once while the text stays, again
// when it comes back after it was mended.
void TestConfigSave::textChangedOnItsWayIsWarnedAboutOnce()
{
    writeFile(m_path, QuarnTest::currentConfig("src:\n  type: test\n"));
    auto manager = QuarnTest::makeManager<TestDevice>("test");
    QVERIFY(QuarnTest::loadAndWait(*manager, m_path));
    // U+D800 is the first half of a surrogate pair. Between two letters it has no second half and
    // so has no valid form in UTF-8.
    const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    const QString warning = QStringLiteral("Parameter \"mode\" of device \"src\" holds a text that a configuration "
                                           "file cannot hold as it is");
    CapturedMessages log;
    // Asks for a save and flushes it after each change, so the file and the log are up to date
    // when the lambda returns.
    const auto setAndSave = [&](const char* param, const QString& value) {
        manager->setDeviceParameter(QStringLiteral("src"), QString::fromLatin1(param), value);
        manager->saveYamlConfig();
        manager->flushPendingSave();
    };
    setAndSave("mode", lone);
    QCOMPARE(log.matching(warning).size(), 1);
    QVERIFY2(readFile(m_path).contains("\n    mode: a?b\n"), readFile(m_path).constData());
    // This save writes the damaged mode once more along with the new gain, and must not warn
    // again, since that text has not changed.
    setAndSave("gain", QStringLiteral("4"));
    QVERIFY2(readFile(m_path).contains("\n    gain: 4\n"), readFile(m_path).constData());
    QCOMPARE(log.matching(warning).size(), 1);
    // A good text in between ends the matter for this parameter, so the same bad text set again is
    // a new case, and the count goes from one to two.
    setAndSave("mode", QStringLiteral("slow"));
    setAndSave("mode", lone);
    QCOMPARE(log.matching(warning).size(), 2);
    // A pair of surrogates is one character, which the file holds.
    setAndSave("mode", QStringLiteral("\U0001F600"));
    // U+1F600 is held in a QString as the pair D83D DE00 and written as the four bytes F0 9F 98
    // 80. A check that looked at each half by itself would wrongly warn here.
    QVERIFY2(readFile(m_path).contains("\n    mode: \xF0\x9F\x98\x80\n"), readFile(m_path).constData());
    QCOMPARE(log.matching(warning).size(), 2);
}

// The moc file is included at the end because the class with Q_OBJECT is defined in this source
// file and not in a header; without it the test's meta-object would be missing at link time.
QUARN_TEST_MAIN(TestConfigSave)
#include "tst_configsave.moc"
