/*
 * Runs DeviceManager's plugin loading against real shared objects copied into temporary folders.
 * Each test installs plugins, points the static plugin path at their folder, starts capturing
 * messages and then builds a manager or calls loadPlugins(); it judges the outcome by the captured
 * messages and by the class of a device created by type name. The plugin path, the current
 * directory and the user's plugin folder outlive a single test, so init() and cleanup() set and
 * restore them around every one.
 */
#include "manager/devicemanager.h"
#include "testdevices.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The macro has to expand to a string literal, because QStringLiteral builds its string at compile
// time.
const QString goodPlugin = QStringLiteral(QUARN_GOOD_PLUGIN);
const QString throwingPlugin = QStringLiteral(QUARN_THROWING_PLUGIN);
const QString otherInterfacePlugin = QStringLiteral(QUARN_OTHER_INTERFACE_PLUGIN);
const QString notAPlugin = QStringLiteral(QUARN_NOT_A_PLUGIN);

const QString pluginDeviceType = QStringLiteral("PluginDevice");
constexpr uid_t otherUser = 65534;

// The tests cannot redirect these folders, so initTestCase() skips the whole run when one of them
// already holds a shared object.
const QStringList fixedFolders{
    QStringLiteral("/usr/lib/quarn/plugins/"),
    QStringLiteral("/usr/share/quarn/plugins/"),
    QStringLiteral("/usr/local/share/quarn/plugins/"),
};

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Both blanks after the colon belong to the compared text: the tests look for this line by
// equality, so a change of spacing fails them.
QString loadedLine(const QString& path)
{
    return QStringLiteral("Loaded plugin:  ") + fileName(path);
}

/// What the loader reports: every message but the debug output.
QStringList reported(const CapturedMessages& log)
{
    return log.texts({QtInfoMsg, QtWarningMsg, QtCriticalMsg});
}

// Kept apart from reported() because a successful load is announced as debug output, while an
// empty reported() list stands for a load without complaints.
QStringList debugLines(const CapturedMessages& log)
{
    return log.texts({QtDebugMsg});
}

/// Makes the folder with the mode and copies the built plugin into it with
/// the mode; returns the copy's path, or an empty text.
QString installPlugin(const QString& built, const QString& folder, mode_t fileMode = 0755, mode_t folderMode = 0755)
{
    const QString target = folder + QLatin1Char('/') + fileName(built);
    if (!QDir().mkpath(folder) || !QFile::copy(built, target))
        return QString();
    // The umask shapes the new folder's mode and the copy takes over the built file's, so both are
    // set outright. With a umask of 002 the folder would otherwise end up as 0775, which the
    // loader refuses as group-writable.
    if (::chmod(QFile::encodeName(folder).constData(), folderMode) != 0
        || ::chmod(QFile::encodeName(target).constData(), fileMode) != 0)
        return QString();
    return target;
}

bool hasConverter(DeviceManager& manager, const QString& first, const QString& second)
{
    // The order within the pair counts: a converter registered as QPoint and QSize is not found
    // when asked for as QSize and QPoint.
    const QList<TypePair> pairs = manager.getConverterTypes();
    return std::any_of(pairs.cbegin(), pairs.cend(), [&](const TypePair& pair) {
        return pair.firstType == first && pair.secondType == second;
    });
}

QByteArray classOfCreated(DeviceManager& manager, const QString& type)
{
    // The manager picks the device's name, and the object is then asked for its own class. This
    // shows which class stands behind a type name, which a list of names would not; the result is
    // empty when no device was made.
    const QString name = manager.createDevice(type, false);
    BaseDevice* device = manager.getDevice(name);
    return device ? QByteArray(device->metaObject()->className()) : QByteArray();
}

} // namespace

class TestPluginLoading : public QObject
{
    Q_OBJECT

private:
    QString m_savedPluginPath;
    QString m_savedCurrentDir;
    // Made afresh for each test, so that no plugin copy is carried over into the next one.
    std::unique_ptr<QTemporaryDir> m_root;

    QString path(const QString& relative) const { return m_root->filePath(relative); }
    QString userFolder() const { return QDir::homePath() + QStringLiteral("/.local/share/quarn/plugins"); }

private slots:
    void initTestCase()
    {
        // Plugins installed on this machine would mix into every result.
        for (const QString& folder : fixedFolders) {
            if (!QDir(folder).entryList({QStringLiteral("*.so")}, QDir::Files).isEmpty())
                QSKIP("plugins are installed in the system's plugin folders");
        }
        // Both values belong to the whole process rather than to a manager, so they are saved once
        // here and put back after each test.
        m_savedPluginPath = DeviceManager::getPluginPath();
        m_savedCurrentDir = QDir::currentPath();
    }

    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        // A folder that does not exist keeps a manager built before the test chooses its own path
        // from finding plugins there; the tests of the user folder and of replaced types rely on
        // this.
        DeviceManager::setPluginPath(path(QStringLiteral("absent")));
    }

    void cleanup()
    {
        DeviceManager::setPluginPath(m_savedPluginPath);
        // Leave the temporary folder before it is deleted below: the relative-path test makes a
        // folder inside it the current directory.
        QDir::setCurrent(m_savedCurrentDir);
        // This folder lies outside the temporary one, so a plugin left here would be loaded by the
        // managers of later tests.
        QDir(QDir::homePath() + QStringLiteral("/.local/share/quarn")).removeRecursively();
        m_root.reset();
    }

    void constructorLoadsTypesAndConverters()
    {
        const QString plugin = installPlugin(goodPlugin, path(QStringLiteral("plugins")));
        QVERIFY(!plugin.isEmpty());
        DeviceManager::setPluginPath(path(QStringLiteral("plugins")));

        // Capturing has to start before the manager exists, because its constructor already loads
        // the plugins.
        CapturedMessages log;
        DeviceManager manager(false);
        QVERIFY(debugLines(log).contains(loadedLine(plugin)));
        // With true the names carry their group, here the text PluginDevice::typeInfo() supplies;
        // the tests that pass false look for the bare type name.
        QVERIFY(manager.getDeviceTypes(true).contains(QStringLiteral("Plugin devices/PluginDevice")));
        QCOMPARE(classOfCreated(manager, pluginDeviceType), QByteArray("PluginDevice"));
        QVERIFY(hasConverter(manager, QStringLiteral("QPoint"), QStringLiteral("QSize")));
        QCOMPARE(reported(log), QStringList());

        // Loading again hands the same plugin the manager again: its device
        // type comes again unchanged, its converter pair is refused as taken.
        log.clear();
        manager.loadPlugins();
        QCOMPARE(debugLines(log), QStringList{loadedLine(plugin)});
        QCOMPARE(reported(log),
                 QStringList{QStringLiteral("DeviceManager can not register converter \"QPoint<>QSize\", because it "
                                            "already exists")});
        QCOMPARE(classOfCreated(manager, pluginDeviceType), QByteArray("PluginDevice"));
    }

    void filesThatAreNoDevicePluginsAreReportedAndPassedOver()
    {
        const QString folder = path(QStringLiteral("plugins"));
        const QString broken = installPlugin(notAPlugin, folder);
        const QString other = installPlugin(otherInterfacePlugin, folder);
        const QString throwing = installPlugin(throwingPlugin, folder);
        const QString good = installPlugin(goodPlugin, folder);
        QVERIFY(!broken.isEmpty() && !other.isEmpty() && !throwing.isEmpty() && !good.isEmpty());
        // Neither a file of another pattern nor a folder named like a plugin
        // is an entry.
        QVERIFY(QFile::copy(goodPlugin, folder + QStringLiteral("/readme.txt")));
        // The mkpath call gives a directory the suffix the loader looks for, so the suffix alone
        // must not make it an entry.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/folder.so")));
        DeviceManager::setPluginPath(folder);

        CapturedMessages log;
        DeviceManager manager(false);

        // One message each for the file without a plugin, the one with another interface and the
        // one that throws. A message about the text file or the folder would raise the count to
        // four.
        QCOMPARE(reported(log).size(), 3);
        // Only the full path is matched here, so the remaining wording of this message is left
        // open.
        QVERIFY(reported(log).filter(broken).size() == 1);
        QVERIFY(reported(log).contains(QStringLiteral("Could not load plugin:  ") + fileName(other)));
        QVERIFY(reported(log).contains(QStringLiteral("Plugin \"%1\" failed to register its types: licence file missing")
                                          .arg(fileName(throwing))));
        // Comparing the whole list also shows that the throwing plugin is not announced as loaded,
        // although one of its types was registered.
        QCOMPARE(debugLines(log).filter(QStringLiteral("Loaded plugin:")), QStringList{loadedLine(good)});
        QCOMPARE(classOfCreated(manager, pluginDeviceType), QByteArray("PluginDevice"));
        // What the failing plugin registered before it threw stays usable.
        QCOMPARE(classOfCreated(manager, QStringLiteral("HalfRegisteredDevice")), QByteArray("HalfRegisteredDevice"));
    }

    void unsafePluginsAreSkipped_data()
    {
        QTest::addColumn<bool>("onFolder");
        QTest::addColumn<int>("mode");
        // An owner of -1 leaves the file's owner alone; only the last two rows ask for a change.
        QTest::addColumn<int>("owner");
        QTest::addColumn<QString>("reason");

        const QString writable = QStringLiteral("it is writable by group or others");
        const QString foreign = QStringLiteral("it is owned by user %1, neither root nor the user of this process")
                                    .arg(otherUser);
        // The group's write bit is enough for a refusal: 0775 & 0022 is 0020. In the next row 0757
        // & 0022 is 0002, the bit for others.
        QTest::newRow("group-writable plugin") << false << 0775 << -1 << writable;
        QTest::newRow("world-writable plugin") << false << 0757 << -1 << writable;
        QTest::newRow("group-writable folder") << true << 0775 << -1 << writable;
        // The sticky bit does not excuse a world-writable folder; it is refused for the same
        // reason as the others.
        QTest::newRow("world-writable sticky folder") << true << 01777 << -1 << writable;
        QTest::newRow("plugin of another user") << false << 0755 << int(otherUser) << foreign;
        QTest::newRow("folder of another user") << true << 0755 << int(otherUser) << foreign;
    }

    void unsafePluginsAreSkipped()
    {
        QFETCH(bool, onFolder);
        QFETCH(int, mode);
        QFETCH(int, owner);
        QFETCH(QString, reason);

        const QString folder = path(QStringLiteral("plugins"));
        // Folder and file both start out as 0755, and only the target is changed afterwards, so
        // each row has a single cause for the refusal.
        const QString plugin = installPlugin(goodPlugin, folder);
        QVERIFY(!plugin.isEmpty());
        const QString target = onFolder ? folder : plugin;
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(mode)), 0);
        // A group of -1 leaves the group unchanged. Changing the owner takes privileges, so an
        // ordinary user's run skips these rows instead of failing them.
        if (owner >= 0 && ::chown(QFile::encodeName(target).constData(), uid_t(owner), gid_t(-1)) != 0)
            QSKIP("changing a file's owner needs root");
        DeviceManager::setPluginPath(folder);

        CapturedMessages log;
        DeviceManager manager(false);
        const QString expected = onFolder ? QStringLiteral("Plugin folder \"%1\" skipped: %2").arg(folder, reason)
                                          : QStringLiteral("Plugin \"%1\" skipped: %2").arg(plugin, reason);
        // Exactly one message is expected, so a refused folder must not also bring a message about
        // the plugin inside it.
        QCOMPARE(reported(log), QStringList{expected});
        QVERIFY(debugLines(log).filter(QStringLiteral("Loaded plugin:")).isEmpty());
        QVERIFY(!manager.getDeviceTypes(false).contains(pluginDeviceType));
    }

    void relativeFirstFolderIsTakenBesideTheExecutable()
    {
        const QString folder = path(QStringLiteral("work/relplugins"));
        QVERIFY(!installPlugin(goodPlugin, folder).isEmpty());

        // A folder of that name under the current directory is not searched.
        QVERIFY(QDir::setCurrent(path(QStringLiteral("work"))));
        DeviceManager::setPluginPath(QStringLiteral("relplugins"));
        CapturedMessages log;
        DeviceManager manager(false);
        QVERIFY(!manager.getDeviceTypes(false).contains(pluginDeviceType));
        QCOMPARE(reported(log), QStringList());
        QVERIFY(debugLines(log).filter(QStringLiteral("plugin")).isEmpty());

        // Going from /a/b/bin to /tmp/x/work/relplugins gives ../../../tmp/x/work/relplugins. That
        // leads to the plugin only when it is resolved from the executable's folder, as the
        // current directory is still the work folder.
        const QString besideExecutable = QDir(QCoreApplication::applicationDirPath()).relativeFilePath(folder);
        QVERIFY(QDir::isRelativePath(besideExecutable));
        DeviceManager::setPluginPath(besideExecutable);
        // The manager was built under the earlier path; loading again makes it read the static
        // path anew.
        manager.loadPlugins();
        QCOMPARE(classOfCreated(manager, pluginDeviceType), QByteArray("PluginDevice"));
    }

    void userFolderIsSearched()
    {
        QVERIFY(!installPlugin(goodPlugin, userFolder()).isEmpty());
        // The plugin path still names the absent folder from init(), so the device type can only
        // come from the user's folder.
        DeviceManager manager(false);
        QCOMPARE(classOfCreated(manager, pluginDeviceType), QByteArray("PluginDevice"));
    }

    void replacedTypeIsNamedInAWarning_data()
    {
        QTest::addColumn<QString>("registered");

        QTest::newRow("same spelling") << QStringLiteral("PluginDevice");
        QTest::newRow("other letter case") << QStringLiteral("plugindevice");
    }

    void replacedTypeIsNamedInAWarning()
    {
        QFETCH(QString, registered);

        const QString folder = path(QStringLiteral("plugins"));
        QVERIFY(!installPlugin(goodPlugin, folder).isEmpty());
        // Built while the path names no existing folder, so that TestDevice is registered first
        // and the plugin's type arrives second, as the replacing one.
        DeviceManager manager(false);
        manager.registerDeviceType<TestDevice>(registered);

        DeviceManager::setPluginPath(folder);
        CapturedMessages log;
        manager.loadPlugins();
        QCOMPARE(reported(log), QStringList{QStringLiteral("Device type \"PluginDevice\" replaces the registered type "
                                                          "\"%1\"")
                                               .arg(registered)});
        // Asking by the earlier spelling matters in the second row: "plugindevice" must now create
        // the plugin's class, so the two spellings stand for one type.
        QCOMPARE(classOfCreated(manager, registered), QByteArray("PluginDevice"));
    }
};

QUARN_TEST_MAIN(TestPluginLoading)
#include "tst_pluginloading.moc"
