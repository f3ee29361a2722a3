/*
 * Drives a DeviceManager through the life of its devices: type registration, creation, lookup,
 * renaming and removal. QtTest calls init() and cleanup() around each test and data row, so
 * m_manager starts with four test types and no devices. Tests that care about signals attach an
 * Announcements object once their devices are set up and compare its single list, which shows the
 * order across different signals. Refused calls are checked by the expected critical message
 * together with a device list that did not change. Two rules recur: names are unique without
 * regard to letter case, and a removed device is deleted later, by the event loop of its thread.
 */
#include "manager/devicemanager.h"
#include "testdevices.h"
#include "testenvironment.h"

#include <QPointer>
#include <QSignalSpy>

#include <memory>

namespace {

// Upper limit for waits on a deferred deletion. The waiting macros return as soon as their
// condition holds, so only a failing run takes this long.
constexpr int waitMs = 5000;

/// What the manager says of a name that holds a ".".
QString dotMessage(const QString& name)
{
    // Has to match the manager's wording to the letter, because ignoreMessage() compares the whole
    // text.
    return QStringLiteral("Device name \"%1\" is not valid: a name must not contain \".\", which separates a device "
                          "from its method in connections")
        .arg(name);
}

/// Writes every announcement of a manager into one list, in order.
class Announcements : public QObject
{
    Q_OBJECT
public:
    // Sees only what is emitted after its construction, so tests create it after their setup to
    // keep the setup's signals out of the list. The connections are direct while manager and
    // recorder share a thread; a signal emitted from another thread would be queued and missing
    // from an immediate compare.
    explicit Announcements(DeviceManager* manager)
    {
        connect(manager, &DeviceManager::deviceRegistered, this,
                [this](const QString& name) { events << QStringLiteral("registered ") + name; });
        connect(manager, &DeviceManager::deviceChanged, this,
                [this](const QString& name) { events << QStringLiteral("changed ") + name; });
        connect(manager, &DeviceManager::deviceRemoved, this,
                [this](const QString& name) { events << QStringLiteral("removed ") + name; });
        connect(manager, &DeviceManager::deviceRenamed, this, [this](const QString& from, const QString& to) {
            events << QStringLiteral("renamed ") + from + QStringLiteral(" ") + to;
        });
        connect(manager, &DeviceManager::deviceStateChanged, this,
                [this](const QString& name, BaseDevice::DeviceState state) {
                    // The state is written as its enum number: in the expected lists below, 1
                    // follows initialisation and 3 comes with removal.
                    events << QStringLiteral("state ") + name + QStringLiteral(" ") + QString::number(state);
                });
        // Only the name is recorded, not the new text, so a test sees that a description changed
        // but not what it became.
        connect(manager, &DeviceManager::deviceDescriptionChanged, this,
                [this](const QString& name, const QString&) { events << QStringLiteral("description ") + name; });
    }

    QStringList events;
};

} // namespace

class TestDeviceManager : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DeviceManager> m_manager;

private slots:
    void init()
    {
        // Built anew for each row, with multithreading off, so names such as "test0" are free at
        // the start of each test.
        m_manager = std::make_unique<DeviceManager>(false);
        m_manager->registerDeviceType<TestDevice>(QStringLiteral("test"));
        m_manager->registerDeviceType<FailingDevice>(QStringLiteral("failing"));
        m_manager->registerDeviceType<TestSystemDevice>(QStringLiteral("system"));
        m_manager->registerDeviceType<DeferredDevice>(QStringLiteral("deferred"));
    }

    // Also runs after a failed test, so devices left behind by one test cannot disturb the next.
    void cleanup() { m_manager.reset(); }

    // Type registry

    void typeNamesAndCategoryPaths()
    {
        // The built-in catalogue comes first; the test types add to it.
        DeviceManager plain(false);
        // Takes the built-in types from a manager without test types, so the test need not be
        // changed when the catalogue grows.
        QStringList expectedNames = plain.getDeviceTypes(false);
        // "system" is a built-in type too, which the test type replaces.
        for (const char* extra : {"deferred", "failing", "system", "test"}) {
            if (!expectedNames.contains(QString::fromLatin1(extra)))
                expectedNames << QString::fromLatin1(extra);
        }
        // Sorting both sides leaves only the contents to compare. The paths further down are
        // sorted on the expected side only, which also fixes the case-insensitive order in which
        // the manager returns them.
        expectedNames.sort();
        QStringList names = m_manager->getDeviceTypes(false);
        names.sort();
        QCOMPARE(names, expectedNames);

        QStringList paths = plain.getDeviceTypes(true);
        // A type gives one path for each of its categories, so "test" appears under both General
        // and maths.
        paths << "debug/failing" << "General/deferred" << "General/test" << "maths/test" << "system/system";
        paths.removeDuplicates();
        paths.sort(Qt::CaseInsensitive);
        QCOMPARE(m_manager->getDeviceTypes(true), paths);
        // Registering the same type again must not add its two paths a second time.
        m_manager->registerDeviceType<TestDevice>(QStringLiteral("test"));
        QCOMPARE(m_manager->getDeviceTypes(true), paths);
    }

    void typeInfoIsLookedUpWithoutRegardToCase()
    {
        const DeviceTypeInfo info = m_manager->getDeviceTypeInfo(QStringLiteral("DEFERRED"));
        QCOMPARE(info.title, QStringLiteral("Deferred device"));
        QCOMPARE(info.connectionPolicy, DeviceTypeInfo::Deferred);
        QCOMPARE(m_manager->getDeviceTypeInfo(QStringLiteral("system")).threadingPolicy,
                 DeviceTypeInfo::ManagerThread);

        // An unknown type is no error: the caller gets an info filled with defaults, and the empty
        // title is what shows that nothing was found here.
        const DeviceTypeInfo unknown = m_manager->getDeviceTypeInfo(QStringLiteral("nothing"));
        QCOMPARE(unknown.categories, QStringList{categoryGeneral});
        QCOMPARE(unknown.threadingPolicy, DeviceTypeInfo::SharedThread);
        QCOMPARE(unknown.connectionPolicy, DeviceTypeInfo::Immediate);
        QVERIFY(unknown.title.isEmpty());
    }

    void registeringANameAgainReplacesItsFactory()
    {
        // Unlike converters, where the first registration stays, a later device type takes over
        // the name, with both its factory and its type info.
        m_manager->registerDeviceType<FailingDevice>(QStringLiteral("test"));
        BaseDevice* device = nullptr;
        QVERIFY(m_manager->createDevice(QStringLiteral("test"), &device, nullptr));
        QVERIFY(qobject_cast<FailingDevice*>(device));
        QCOMPARE(m_manager->getDeviceTypeInfo(QStringLiteral("test")).categories, QStringList{categoryDebug});
        // The device was created without being registered under a name, so the test deletes it
        // itself.
        delete device;
    }

    void flagsAndPluginPath()
    {
        QVERIFY(!m_manager->getMultithreaded());
        m_manager->setMultithreaded(true);
        QVERIFY(m_manager->getMultithreaded());
        QVERIFY(DeviceManager(true).getMultithreaded());

        QCOMPARE(DeviceManager::getPluginPath(), QStringLiteral("devices"));
        DeviceManager::setPluginPath(QStringLiteral("/tmp/plugins"));
        QCOMPARE(DeviceManager::pluginPath, QStringLiteral("/tmp/plugins"));
        // The path is static and outlives m_manager, so cleanup() does not reset it and the
        // default has to be put back by hand.
        DeviceManager::setPluginPath(QStringLiteral("devices"));
    }

    // Device creation

    void createUnregisteredDeviceFromAModel()
    {
        BaseDevice* model = m_manager->createDevice(QStringLiteral("test"), QStringLiteral("model"), false);
        // The default gain is "1", so a "2.5" in the new device can only come from the model.
        model->setParam(QStringLiteral("gain"), QStringLiteral("2.5"));

        BaseDevice* device = nullptr;
        QVERIFY(m_manager->createDevice(QStringLiteral("TEST"), &device, model));
        // The type is found without regard to letter case, yet the device reports it in the
        // spelling that was asked for.
        QCOMPARE(device->type(), QStringLiteral("TEST"));
        QCOMPARE(device->getParam(QStringLiteral("gain"))->raw(), QStringLiteral("2.5"));
        QVERIFY(!m_manager->deviceExists(device->objectName()));
        device->setObjectName(QStringLiteral("copy"));
        // The per-type lists ignore the letter case of type names.
        QCOMPARE(m_manager->getDevices(QStringLiteral("TEST")), (QList<BaseDevice*>{device, model}));

        BaseDevice* untouched = device;
        QVERIFY(!m_manager->createDevice(QStringLiteral("nothing"), &untouched, nullptr));
        // On failure the caller's pointer is left as it was and not set to null, so the return
        // value has to be checked.
        QCOMPARE(untouched, device);
        delete device;
    }

    void createAndRegisterUnderAName()
    {
        BaseDevice* device = m_manager->createDevice(QStringLiteral("test"), QStringLiteral("pump"), true);
        QVERIFY(device);
        QCOMPARE(device->objectName(), QStringLiteral("pump"));
        QCOMPARE(m_manager->getDevice(QStringLiteral("pump")), device);
        // The manager has not completed an initialisation, so the device
        // is registered but not initialised.
        QVERIFY(!device->isInitialised());
        // An unknown type yields null and does not take up the name.
        QVERIFY(!m_manager->createDevice(QStringLiteral("nothing"), QStringLiteral("other"), false));
        QVERIFY(!m_manager->deviceExists(QStringLiteral("other")));
    }

    void refusedRegistrationReturnsNoDevice_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");

        QTest::newRow("name taken in another case") << "PUMP" << "Device \"PUMP\" already exists";
        QTest::newRow("name with a slash")
            << "a/b" << "Device name \"a/b\" is not valid: a name must not be empty or contain \"/\"";
        QTest::newRow("empty name") << ""
                                    << "Device name \"\" is not valid: a name must not be empty or contain \"/\"";
        QTest::newRow("name with a dot") << "c.dot" << dotMessage("c.dot");
    }

    void refusedRegistrationReturnsNoDevice()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        m_manager->createDevice(QStringLiteral("test"), QStringLiteral("pump"), false);

        QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
        QVERIFY(!m_manager->createDevice(QStringLiteral("test"), name, false));
        // Created devices enter the per-type list before they are registered, so a count of 1
        // shows that the device built for the refused name is gone again and not just nameless.
        QCOMPARE(m_manager->getDevices(QStringLiteral("test")).size(), 1);
        QCOMPARE(m_manager->getDevices(), QStringList{"pump"});
    }

    void createUnderAFreeName_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("expectedType");

        QTest::newRow("type name") << "test" << "test";
        QTest::newRow("type name in capitals") << "TEST" << "TEST";
        // The category in front of the slash is dropped, so the device gets type "test" and a name
        // starting with "test".
        QTest::newRow("category path") << "maths/test" << "test";
    }

    void createUnderAFreeName()
    {
        QFETCH(QString, type);
        QFETCH(QString, expectedType);
        // Takes number 0 in capitals. "test0" then collides for the type "test" as well, and the
        // row ends at "test1"; the row in capitals ends at "TEST1".
        m_manager->createDevice(QStringLiteral("test"), QStringLiteral("TEST0"), false);

        const QString name = m_manager->createDevice(type, false);
        QCOMPARE(name, expectedType + QStringLiteral("1"));
        QCOMPARE(m_manager->getDevice(name)->type(), expectedType);
    }

    void createOfAnUnknownTypeChangesNothing()
    {
        // This overload returns the name it chose, so failure shows as an empty string, with or
        // without a category path.
        QCOMPARE(m_manager->createDevice(QStringLiteral("nothing"), false), QString());
        QCOMPARE(m_manager->createDevice(QStringLiteral("General/nothing"), true), QString());
        QVERIFY(m_manager->getDevices().isEmpty());
        QVERIFY(!m_manager->deviceExists(QStringLiteral("nothing0")));
    }

    void autoNameSkipsTakenNamesInAnyCase()
    {
        // Asking for a name does not reserve it: "timer0" is offered here and can still be
        // registered as "Timer0" on the next line. With 0 and 1 taken, the search then stops at 2.
        QCOMPARE(m_manager->autoName(QStringLiteral("timer")), QStringLiteral("timer0"));
        m_manager->registerDevice(new TestDevice, QStringLiteral("Timer0"));
        m_manager->registerDevice(new TestDevice, QStringLiteral("timer1"));
        QCOMPARE(m_manager->autoName(QStringLiteral("timer")), QStringLiteral("timer2"));
    }

    // Registration and lookups

    void registrationWiresTheDevice()
    {
        auto* system = new TestSystemDevice;
        m_manager->registerDevice(system, QStringLiteral("sys"));
        QCOMPARE(system->deviceManager(), m_manager.get());
        QCOMPARE(system->objectName(), QStringLiteral("sys"));

        auto* device = new TestDevice;
        m_manager->registerDevice(device, QStringLiteral("pump"));
        // The answers to initDevices() complete the manager's initialisation,
        // after which descriptions are announced too.
        Announcements announced(m_manager.get());
        // The signal reaches the devices in the order of their registration, "sys" before "pump",
        // and both have answered when emit returns. The rest of the test depends on that, because
        // no event loop runs in between.
        emit m_manager->initDevices();
        QVERIFY(device->isInitialised());
        QVERIFY(m_manager->isInitialised());
        device->setDescription(QStringLiteral("running"));
        m_manager->setDeviceParameter(QStringLiteral("pump"), QStringLiteral("gain"), QStringLiteral("3"));
        QCOMPARE(announced.events,
                 (QStringList{"state sys 1", "state pump 1", "description pump", "changed pump"}));
    }

    void registeringATakenNameKeepsTheFirstDevice()
    {
        auto* first = new TestDevice;
        m_manager->registerDevice(first, QStringLiteral("timer1"));
        // A refused device stays with the caller, its name still empty, so it can live on the
        // stack.
        TestDevice second;
        QTest::ignoreMessage(QtCriticalMsg, "Device \"Timer1\" already exists");
        m_manager->registerDevice(&second, QStringLiteral("Timer1"));
        QCOMPARE(m_manager->getDevice(QStringLiteral("TIMER1")), first);
        // The list keeps the spelling of the first registration, although three spellings find the
        // same device.
        QCOMPARE(m_manager->getDevices(), QStringList{"timer1"});
        QVERIFY(second.objectName().isEmpty());
    }

    void lookupsByNameAndLetterCase()
    {
        BaseDevice* device = m_manager->createDevice(QStringLiteral("test"), QStringLiteral("Pump"), false);

        // Two lookup rules live side by side: deviceExists(), getDevice() and
        // isDeviceInitialised() ignore letter case, while the calls that go through a proxy need
        // the registered spelling.
        QVERIFY(m_manager->deviceExists(QStringLiteral("pump")));
        QCOMPARE(m_manager->getDevice(QStringLiteral("PUMP")), device);
        QVERIFY(m_manager->getDeviceProxy(QStringLiteral("Pump")));
        QCOMPARE(m_manager->getDeviceInfo(QStringLiteral("Pump")).name, QStringLiteral("Pump"));
        QCOMPARE(m_manager->getDeviceState(QStringLiteral("Pump")), BaseDevice::NotInitialised);

        // Proxies answer to the exact registered name only.
        QVERIFY(!m_manager->getDeviceProxy(QStringLiteral("pump")));
        QCOMPARE(m_manager->getDeviceState(QStringLiteral("pump")), DeviceProxy::noDeviceState);
        QVERIFY(m_manager->getDeviceInfo(QStringLiteral("pump")).name.isNull());
        // With the wrong letter case the parameter is dropped and the gain keeps its default "1".
        // The caller gets no return value to tell.
        m_manager->setDeviceParameter(QStringLiteral("pump"), QStringLiteral("gain"), QStringLiteral("9"));
        QCOMPARE(device->getParam(QStringLiteral("gain"))->raw(), QStringLiteral("1"));

        QTest::ignoreMessage(QtCriticalMsg, "Device \"valve\" does not exist");
        QVERIFY(!m_manager->getDevice(QStringLiteral("valve")));
        QVERIFY(!m_manager->isDeviceInitialised(QStringLiteral("valve")));
        QVERIFY(!m_manager->isDeviceInitialised(QStringLiteral("PUMP")));
        // Called on the device directly, because this manager has not completed an initialisation
        // and would not start the device itself.
        device->_initialise();
        QVERIFY(m_manager->isDeviceInitialised(QStringLiteral("PUMP")));
    }

    void listsOfDevices()
    {
        m_manager->createDevice(QStringLiteral("test"), QStringLiteral("zeta"), false);
        m_manager->createDevice(QStringLiteral("failing"), QStringLiteral("mid"), false);
        m_manager->createDevice(QStringLiteral("test"), QStringLiteral("alpha"), false);
        // Made with new instead of createDevice(), so it appears among the registered names but
        // not in the list of type "test", which stays at two.
        m_manager->registerDevice(new TestDevice, QStringLiteral("loose"));

        // Names come in order of registration, whereas the per-type list below has "alpha" before
        // the older "zeta".
        QCOMPARE(m_manager->getDevices(), (QStringList{"zeta", "mid", "alpha", "loose"}));
        const QList<BaseDevice*> tests = m_manager->getDevices(QStringLiteral("test"));
        QCOMPARE(tests.size(), 2);
        QCOMPARE(tests.at(0)->objectName(), QStringLiteral("alpha"));
        QCOMPARE(tests.at(1)->objectName(), QStringLiteral("zeta"));

        const QList<DeviceInfo> infos = m_manager->getDeviceInfos(QStringLiteral("TEST"));
        QCOMPARE(infos.size(), 2);
        QCOMPARE(infos.at(0).type, QStringLiteral("test"));
        QVERIFY(m_manager->getDeviceInfos(QStringLiteral("nothing")).isEmpty());
    }

    // Renaming

    void renameRewritesRecordsAndAnnounces()
    {
        auto sender = m_manager->getDeviceProxy(m_manager->createDevice(QStringLiteral("test"), false));
        auto receiver = m_manager->getDeviceProxy(m_manager->createDevice(QStringLiteral("test"), false));
        const QString s = sender->name();
        const QString r = receiver->name();
        // A connection is recorded twice: the sender's outgoing record names the receiver, and the
        // receiver's incoming record names the sender. Renaming the sender therefore has to change
        // a record held by another proxy.
        sender->addOutgoingConnection(r, QStringLiteral("output(double)"), QStringLiteral("input(double)"));
        receiver->addIncomingConnection(s, QStringLiteral("output(double)"), QStringLiteral("input(double)"));
        // A connection of the sender to itself.
        sender->addOutgoingConnection(s, QStringLiteral("value(int)"), QStringLiteral("setValue(int)"));
        // Here both records sit in one proxy and carry its own name, so a rename that only visited
        // the other devices would leave them stale.
        sender->addIncomingConnection(s, QStringLiteral("value(int)"), QStringLiteral("setValue(int)"));

        Announcements announced(m_manager.get());
        // The old name may be given in any letter case; the "TEST0" passed here finds "test0".
        QVERIFY(m_manager->renameDevice(s.toUpper(), QStringLiteral("source")));

        QCOMPARE(sender->name(), QStringLiteral("source"));
        // The proxy object survives the rename, so pointers held by others stay valid and just
        // report the new name.
        QCOMPARE(m_manager->getDeviceProxy(QStringLiteral("source")), sender);
        QVERIFY(!m_manager->deviceExists(s));
        const Connection toReceiver(QStringLiteral("source"), QStringLiteral("output(double)"),
                                    QStringLiteral("input(double)"));
        QCOMPARE(receiver->getIncomingConnections(), QList<Connection>{toReceiver});
        QCOMPARE(sender->getIncomingConnections().first().deviceName, QStringLiteral("source"));
        QCOMPARE(sender->getOutgoingConnections().size(), 2);
        // The record that points at the receiver must keep its name, and the one that points at
        // the sender must change. Their order is left open.
        for (const Connection& record : sender->getOutgoingConnections())
            QVERIFY(record.deviceName == r || record.deviceName == QStringLiteral("source"));
        QCOMPARE(announced.events, QStringList{QStringLiteral("renamed ") + s + QStringLiteral(" source")});
    }

    void refusedRenames_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("message");

        QTest::newRow("unknown device") << "valve" << "other" << "Device \"valve\" does not exist!";
        // The new name is looked up without regard to letter case and so finds the device itself.
        // A change of letter case alone is therefore refused like any name in use.
        QTest::newRow("only the letter case") << "a" << "A" << "Device \"A\" already exists!";
        QTest::newRow("name in use") << "a" << "B" << "Device \"B\" already exists!";
        QTest::newRow("name with a slash")
            << "a" << "x/y" << "Device name \"x/y\" is not valid: a name must not be empty or contain \"/\"";
        QTest::newRow("name with a dot") << "a" << "x.y" << dotMessage("x.y");
    }

    void refusedRenames()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, message);
        m_manager->createDevice(QStringLiteral("test"), QStringLiteral("a"), false);
        m_manager->createDevice(QStringLiteral("test"), QStringLiteral("b"), false);
        Announcements announced(m_manager.get());

        QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
        QVERIFY(!m_manager->renameDevice(from, to));
        QCOMPARE(m_manager->getDevices(), (QStringList{"a", "b"}));
        // A refused rename must be silent for listeners, as they would otherwise follow a name
        // that does not exist.
        QVERIFY(announced.events.isEmpty());
    }

    // Removal

    void removeInAnotherLetterCaseLeavesNoProxy()
    {
        const QString name = m_manager->createDevice(QStringLiteral("test"), false);
        // QPointer turns null when the device is destroyed, which makes the later deletion visible
        // without touching freed memory.
        QPointer<BaseDevice> device = m_manager->getDevice(name);
        const auto proxy = m_manager->getDeviceProxy(name);
        Announcements announced(m_manager.get());

        m_manager->removeDevice(name.toUpper());

        QVERIFY(m_manager->getDevices().isEmpty());
        QVERIFY(!m_manager->deviceExists(name));
        QVERIFY(m_manager->getDevices(QStringLiteral("test")).isEmpty());
        // The state change comes before the removal, and both carry the registered "test0"
        // although the caller wrote "TEST0".
        QCOMPARE(announced.events, (QStringList{"state test0 3", "removed test0"}));
        // The deletion is deferred, so this wait has to run the event loop before the pointer can
        // become null.
        QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), waitMs);
        // The proxy held by the test outlives its device and must answer with null and
        // noDeviceState, not with a dangling pointer.
        QVERIFY(!proxy->getDevice());
        QCOMPARE(proxy->getDeviceState(), DeviceProxy::noDeviceState);
        // The name is free again.
        QCOMPARE(m_manager->createDevice(QStringLiteral("test"), false), name);
    }

    void renameThenRemoveAnnounceInOrder()
    {
        const QString name = m_manager->createDevice(QStringLiteral("test"), false);
        Announcements announced(m_manager.get());
        QVERIFY(m_manager->renameDevice(name, QStringLiteral("pump")));
        m_manager->removeDevice(QStringLiteral("pump"));
        // After a rename the device's own signals must be announced under the new name, or
        // listeners would get a state for "test0", which they no longer know.
        QCOMPARE(announced.events, (QStringList{"renamed test0 pump", "state pump 3", "removed pump"}));

        QTest::ignoreMessage(QtCriticalMsg, "Device \"pump\" does not exist");
        m_manager->removeDevice(QStringLiteral("pump"));
        QCOMPARE(announced.events.size(), 3);
    }

    void notEnabledMarkFollowsRenameAndEndsWithRemove()
    {
        const QString name = m_manager->createDevice(QStringLiteral("test"), false);
        m_manager->setDeviceEnabled(name, false);
        QVERIFY(m_manager->renameDevice(name, QStringLiteral("pump")));
        QVERIFY(!m_manager->isDeviceEnabled(QStringLiteral("pump")));
        // The mark belongs to a name, and a name without a mark counts as enabled, even when no
        // device carries it any more.
        QVERIFY(m_manager->isDeviceEnabled(name));

        m_manager->removeDevice(QStringLiteral("pump"));
        m_manager->createDevice(QStringLiteral("test"), QStringLiteral("pump"), false);
        // A new device under a used name starts enabled; a mark left over from the removed one
        // would switch it off unasked.
        QVERIFY(m_manager->isDeviceEnabled(QStringLiteral("pump")));
    }

    void removeDeinitialisesInTheDevicesThread()
    {
        const QString name = m_manager->createDevice(QStringLiteral("test"), false);
        const auto proxy = m_manager->getDeviceProxy(name);
        auto* device = qobject_cast<TestDevice*>(proxy->getDevice());
        WorkerThread worker;
        // From here on the device lives in the worker's thread, so removal has to deinitialise it
        // there and wait, instead of calling it from the test's thread.
        proxy->moveToThread(&worker);
        proxy->initialiseDevice(true);
        QPointer<BaseDevice> watch(device);
        // Counted as it happens: once the call returns, the device may be
        // deleted in its own thread at any moment, so it is not read then.
        QAtomicInt deinitialised;
        // A direct connection runs the lambda at the moment of the signal, in the thread that
        // emits it, while the device still exists. The atomic carries the count over to the test's
        // thread.
        connect(device, &BaseDevice::deviceDeinitialised, device,
                [&deinitialised, device] { deinitialised.storeRelease(device->deinitialiseCalls.load()); },
                Qt::DirectConnection);

        m_manager->removeDevice(name);
        // The device ran its deinitialisation before the call returned and
        // is deleted later, in its own thread.
        QCOMPARE(deinitialised.loadAcquire(), 1);
        QVERIFY(!m_manager->deviceExists(name));
        // The worker's event loop carries out the deletion, so the worker has to keep running
        // until this wait is over.
        QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), waitMs);
    }

    // Configuration services

    void requestLoadNewConfigOnlyAnnounces()
    {
        QSignalSpy requested(m_manager.get(), &DeviceManager::loadNewConfig);
        // Only the signal is expected: the manager passes the file name on and leaves loading to
        // whoever listens, so "other.yml" need not exist.
        m_manager->requestLoadNewConfig(QStringLiteral("other.yml"));
        QCOMPARE(requested.count(), 1);
        QCOMPARE(requested.first().first().toString(), QStringLiteral("other.yml"));
        QVERIFY(!m_manager->getReadonly());
        m_manager->setReadonly(true);
        QVERIFY(m_manager->getReadonly());
        // With no meta devices set up, both questions are answered with false, also for names the
        // manager has never seen.
        QVERIFY(!m_manager->isMeta(QStringLiteral("anything")));
        QVERIFY(!m_manager->metaTypeIsUsed(QStringLiteral("pump")));
    }
};

// The moc include below is needed because both Announcements and the test class declare Q_OBJECT
// in a source file; without it their meta-object code would be missing at link time.
QUARN_TEST_MAIN(TestDeviceManager)
#include "tst_devicemanager.moc"
