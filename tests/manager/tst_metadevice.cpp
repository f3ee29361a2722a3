/*
 * Builds composite devices from templates written in code and checks them from outside, through
 * the manager that registers them and the proxy that represents an instance. A fresh manager with
 * the pump template is set up before a test function or data row runs; the test adds further
 * templates, creates instances by name, and reads back names, signals, parameters and states. Test
 * devices record the last value they received, so emitting a signal on one and reading another
 * shows whether a connection really exists. Templates have to be added before an instance of them
 * is created, and an expected log message has to be announced before the call that causes it.
 */
#include "manager/devicemanager.h"
#include "manager/metadevice.h"
#include "manager/metadeviceproxy.h"
#include "testdevices.h"
#include "testenvironment.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>

#include <memory>

namespace {

/// Initialises with a warning text.
class WarningDevice : public BaseDevice
{
    Q_OBJECT
public:
    // The result of alert() is passed on as the result of initialising. A device with a warning is
    // still expected to count as initialised, in state 2 with this text as its error.
    bool initialise() override { return alert(QStringLiteral("Low battery")); }
};

/// A manager whose templates are built in code rather than read from files.
class MetaManager : public DeviceManager
{
public:
    MetaManager()
        : DeviceManager(false)
    {
        // These strings are the type names that template members and createDevice() refer to.
        // "nosuch" must stay unregistered, because several tests rely on it being refused.
        registerDeviceType<TestDevice>(QStringLiteral("test"));
        registerDeviceType<FailingDevice>(QStringLiteral("failing"));
        registerDeviceType<WarningDevice>(QStringLiteral("warning"));
        registerDeviceType<TestSystemDevice>(QStringLiteral("system"));
        registerDeviceType<DeferredDevice>(QStringLiteral("deferred"));
    }

    // Writes straight into the template map, so the key is stored exactly as given. The tests
    // insert lower-case names, and createMetaDevice() is expected to find "pump" when asked for
    // "PUMP".
    void addTemplate(const QString& name, const MetaDevice& record) { m_metaTemplates.insert(name, record); }
    // The iterator is used without comparing it with end(), so name must be the key of an instance
    // that exists. Callers establish that first, for example with isMeta().
    QSharedPointer<MetaDevice> instance(const QString& name) const { return m_metaInstances.find(name).value(); }
};

// Builds one member of a template. The parameters and connection strings stay in raw text form
// here; they take effect when an instance is created and connected.
DeviceInfo entry(const QString& type, const QMap<QString, QString>& params = {},
                 const QStringList& connections = {})
{
    DeviceInfo info;
    info.type = type;
    info.rawParams = params;
    info.connectionStrings = connections;
    return info;
}

/// Two members joined inside the template; one signal, one slot and one
/// parameter with two targets exported, and two exports whose targets
/// cannot be resolved.
MetaDevice pumpTemplate()
{
    MetaDevice pump;
    // The type is written with a group prefix, and the created device is expected to report plain
    // "test". In the connection string, "this" stands for the member that carries it, and "<"
    // points from the sender on the right to the receiver on the left: the filter's output feeds
    // the sensor's input.
    pump.members.insert(QStringLiteral("sensor"),
                        entry(QStringLiteral("General/test"), {{QStringLiteral("gain"), QStringLiteral("2.5")}},
                              {QStringLiteral("this.input(double)<filter.output(double)")}));
    pump.members.insert(QStringLiteral("filter"), entry(QStringLiteral("test")));
    pump.exportedSignals.insert(QStringLiteral("value(double)"), QStringLiteral("sensor.output(double)"));
    // No member is called "ghost", and the target on the next line has one full stop too many to
    // split into member and method. Both names still appear in the list of exported signals, but
    // getProvider() gives null for them.
    pump.exportedSignals.insert(QStringLiteral("lost(double)"), QStringLiteral("ghost.output(double)"));
    pump.exportedSignals.insert(QStringLiteral("bad(double)"), QStringLiteral("a.b.c(double)"));
    pump.exportedSlots.insert(QStringLiteral("set(double)"), QStringLiteral("filter.input(double)"));
    // The same exported name is added twice to give it two targets. The order matters: the target
    // added last, filter.gain, is set first, and its value is the one the instance shows.
    pump.addExportedParam(QStringLiteral("gain"), QStringLiteral("sensor.gain"));
    pump.addExportedParam(QStringLiteral("gain"), QStringLiteral("filter.gain"));
    return pump;
}

// Member keys come from the position in the list: {"test", "failing"} gives m0 of type test and m1
// of type failing. An empty list gives a template without members, which several data rows use as
// their edge case.
MetaDevice templateOf(const QStringList& memberTypes)
{
    MetaDevice record;
    for (int i = 0; i < memberTypes.size(); ++i)
        record.members.insert(QStringLiteral("m%1").arg(i), entry(memberTypes.at(i)));
    return record;
}

// Takes the list by value, so the caller's list keeps its order. Tests use it where the set of
// names matters and the order in which they are returned does not.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// Qt Test runs the private slots as tests; a slot named like another with _data added supplies the
// rows for it. Column names and types there must match the QFETCH lines of the test.
class TestMetaDevice : public QObject
{
    Q_OBJECT

private:
    // Replaced for each test function and data row, so names such as pump1 are free again.
    // Pointers from device() are borrowed and must not be kept beyond the test.
    std::unique_ptr<MetaManager> m_manager;

    // Gives null when there is no such device or when it is not a TestDevice, so the result also
    // serves as an existence check in QVERIFY.
    TestDevice* device(const QString& name) { return qobject_cast<TestDevice*>(m_manager->getDevice(name)); }

    QSharedPointer<DeviceProxy> makePump(const QString& name = QStringLiteral("pump1"))
    {
        // The template is named in capitals on purpose: each test that uses this helper also
        // depends on template names being found in any letter case.
        m_manager->createMetaDevice(QStringLiteral("PUMP"), name);
        return m_manager->getDeviceProxy(name);
    }

    /// pump1, and st1 of a template whose member p is a pump.
    void makePumpAndStation()
    {
        // The nested pump yields the names st1-p, st1-p-sensor and st1-p-filter, so tests get
        // members one and two levels deep. The pump template itself is already there from init().
        MetaDevice station;
        station.members.insert(QStringLiteral("p"), entry(QStringLiteral("MetaDevices/pump")));
        m_manager->addTemplate(QStringLiteral("station"), station);
        makePump();
        m_manager->createMetaDevice(QStringLiteral("station"), QStringLiteral("st1"));
    }

private slots:
    void init()
    {
        // cleanup() has already emptied the pointer. Without that, the new manager would be
        // constructed while the old one was still alive, since the assignment destroys the old
        // object last.
        m_manager = std::make_unique<MetaManager>();
        m_manager->addTemplate(QStringLiteral("pump"), pumpTemplate());
    }

    // Runs after the test's local variables are gone, so proxies, signal spies and host objects on
    // the stack are released before the manager is destroyed.
    void cleanup() { m_manager.reset(); }

    void instanceRegistersMembersUnderMemberKeys()
    {
        const QSharedPointer<DeviceProxy> proxy = makePump();
        QVERIFY(proxy);
        // Instance names are found in any letter case, as template names are.
        QVERIFY(m_manager->isMeta(QStringLiteral("PUMP1")));
        QCOMPARE(proxy->type(), QStringLiteral("pump"));
        // Members are registered and can be fetched by name, yet the list shows just the instance
        // they belong to.
        QCOMPARE(m_manager->getDevices(), QStringList{QStringLiteral("pump1")});
        // An instance has no device object of its own behind the proxy; the work is done by its
        // members.
        QVERIFY(!proxy->getDevice());

        // A member is registered as instance name, hyphen, member key: pump1 and sensor give
        // pump1-sensor.
        TestDevice* sensor = device(QStringLiteral("pump1-sensor"));
        TestDevice* filter = device(QStringLiteral("pump1-filter"));
        QVERIFY(sensor && filter);
        QCOMPARE(sensor->type(), QStringLiteral("test"));
        // The manager hands out no proxy for a member, though the member's device can be fetched
        // directly.
        QVERIFY(!m_manager->getDeviceProxy(QStringLiteral("pump1-sensor")));
        QCOMPARE(sensor->getParam(QStringLiteral("gain"))->raw(), QStringLiteral("2.5"));
        // The template's text is rewritten for this instance: "this" becomes pump1.sensor,
        // "filter" becomes pump1.filter, and the method is set off by a double colon instead of a
        // full stop.
        QCOMPARE(proxy->getConnections(),
                 QStringList{QStringLiteral("pump1.sensor::input(double)<pump1.filter::output(double)")});

        // The member's connection string joins the two members through the
        // instance, and such a connection is not one of the instance's.
        m_manager->connectDevice(QStringLiteral("pump1"));
        emit filter->output(5.0);
        QCOMPARE(sensor->lastInput, 5.0);
        QVERIFY(proxy->getOutgoingConnections().isEmpty());
        QVERIFY(proxy->getIncomingConnections().isEmpty());

        // Without a given name the manager makes one from the template name and a number. pump1
        // exists, but pump0 and its member names are free, so pump0 is taken.
        QCOMPARE(m_manager->createDevice(QStringLiteral("MetaDevices/pump"), false), QStringLiteral("pump0"));
        QVERIFY(m_manager->isMeta(QStringLiteral("pump0")));
    }

    void grabMethods_data()
    {
        // An empty name asks for the whole list, and includeBase adds the methods that come from
        // the device base class. The expected lists are in sorted order because the result is
        // sorted before the comparison.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("signal");
        QTest::addColumn<bool>("includeBase");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("exported signals") << "" << true << false
                                          << QStringList{"bad(double)", "lost(double)", "value(double)"};
        QTest::newRow("exported slots") << "" << false << false << QStringList{"set(double)"};
        // An exported name is found without its argument list, whereas a member's method, further
        // down, needs the full signature.
        QTest::newRow("exported signal by its bare name") << "value" << true << false << QStringList{"value(double)"};
        QTest::newRow("exported names are case-sensitive") << "Value" << true << false << QStringList{};
        QTest::newRow("signals with the base")
            << "" << true << true
            << QStringList{"bad(double)", "deviceStateChanged(BaseDevice::DeviceState)", "lost(double)",
                           "value(double)"};
        QTest::newRow("slots with the base")
            << "" << false << true
            << QStringList{"_deinitialise()", "_initialise()", "set(double)", "setParam(QString,QString)"};
        QTest::newRow("member signal after ::") << "sensor::output(double)" << true << false
                                                << QStringList{"sensor::output(double)"};
        // A full stop and a double colon are both accepted between member and method; the answer
        // uses the double colon.
        QTest::newRow("member signal after a full stop") << "sensor.output(double)" << true << false
                                                         << QStringList{"sensor::output(double)"};
        QTest::newRow("member name without argument list") << "sensor::output" << true << false << QStringList{};
        QTest::newRow("member slot") << "filter::input(double)" << false << false
                                     << QStringList{"filter::input(double)"};
        // An unknown member gives an empty list, not the instance's own methods.
        QTest::newRow("unknown member") << "valve::input(double)" << false << false << QStringList{};
    }

    void grabMethods()
    {
        QFETCH(QString, name);
        QFETCH(bool, signal);
        QFETCH(bool, includeBase);
        QFETCH(QStringList, expected);

        const QSharedPointer<DeviceProxy> proxy = makePump();
        // The same rows serve signals and slots; the signal column picks the kind of method asked
        // for.
        QCOMPARE(sorted(proxy->grabMethods(name, signal ? QMetaMethod::Signal : QMetaMethod::Slot, includeBase)),
                 expected);
    }

    void providersAndReceivers_data()
    {
        // The object column holds a member key, "proxy" for the instance's proxy itself, or "none"
        // for a null result. The rewritten column is the method name as the lookup should leave
        // it.
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("signal");
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("rewritten");

        QTest::newRow("member signal after a full stop") << "sensor.output(double)" << true << "sensor"
                                                         << "output(double)";
        QTest::newRow("member signal after ::") << "sensor::output(double)" << true << "sensor" << "output(double)";
        // Member keys match in any letter case, but exported names do not: VALUE(double) below is
        // taken for an unknown name and falls back to the proxy.
        QTest::newRow("member in other letter case") << "SENSOR::output(double)" << true << "sensor"
                                                     << "output(double)";
        QTest::newRow("exported signal") << "value(double)" << true << "sensor" << "output(double)";
        QTest::newRow("exported name in other letter case") << "VALUE(double)" << true << "proxy" << "VALUE(double)";
        QTest::newRow("no argument list") << "sensor.output" << true << "proxy" << "sensor.output";
        QTest::newRow("own signal") << "deviceStateChanged(BaseDevice::DeviceState)" << true << "proxy"
                                    << "deviceStateChanged(BaseDevice::DeviceState)";
        // A name that is neither exported nor led by a member's key goes to the proxy unchanged.
        // An exported name whose target cannot be resolved gives null instead, so that nothing is
        // connected to the wrong object.
        QTest::newRow("unknown member") << "valve.output(double)" << true << "proxy" << "valve.output(double)";
        QTest::newRow("export to a member never made") << "lost(double)" << true << "none" << "lost(double)";
        QTest::newRow("export with two full stops") << "bad(double)" << true << "none" << "bad(double)";
        QTest::newRow("member slot") << "filter::input(double)" << false << "filter" << "input(double)";
        QTest::newRow("exported slot") << "set(double)" << false << "filter" << "input(double)";
        QTest::newRow("own slot") << "_initialise()" << false << "proxy" << "_initialise()";
    }

    void providersAndReceivers()
    {
        QFETCH(QString, method);
        QFETCH(bool, signal);
        QFETCH(QString, object);
        QFETCH(QString, rewritten);

        const QSharedPointer<DeviceProxy> proxy = makePump();
        // Both lookups take the name by reference and rewrite it to the method of the object they
        // return, which is why method is compared afterwards. For example, value(double) leads to
        // the sensor and becomes output(double).
        QObject* found = signal ? proxy->getProvider(method) : proxy->getReceiver(method);
        QObject* expected = nullptr;
        if (object == QLatin1String("proxy"))
            expected = proxy.data();
        else if (object != QLatin1String("none"))
            expected = device(QStringLiteral("pump1-") + object);
        QCOMPARE(found, expected);
        QCOMPARE(method, rewritten);
        // The count stays at the two real members, so looking up "valve" or "ghost" must not add
        // an entry to the map as a side effect.
        QCOMPARE(m_manager->instance(QStringLiteral("pump1"))->memberProxies.size(), 2);
    }

    void connectionsThroughExportedAndMemberNames()
    {
        const QSharedPointer<DeviceProxy> proxy = makePump();
        QVERIFY(m_manager->createDevice(QStringLiteral("test"), QStringLiteral("source"), false));
        QVERIFY(m_manager->createDevice(QStringLiteral("test"), QStringLiteral("sink"), false));
        TestDevice* source = device(QStringLiteral("source"));
        TestDevice* sink = device(QStringLiteral("sink"));
        TestDevice* sensor = device(QStringLiteral("pump1-sensor"));
        TestDevice* filter = device(QStringLiteral("pump1-filter"));

        // The names given are the exported ones, while the real link runs to the member: source's
        // output reaches filter through set(double), and sensor's output reaches sink through
        // value(double).
        m_manager->connectDevices(QStringLiteral("source"), QStringLiteral("pump1"), QStringLiteral("output(double)"),
                                  QStringLiteral("set(double)"));
        m_manager->connectDevices(QStringLiteral("pump1"), QStringLiteral("sink"), QStringLiteral("value(double)"),
                                  QStringLiteral("input(double)"));
        emit source->output(3.0);
        QCOMPARE(filter->lastInput, 3.0);
        emit sensor->output(4.0);
        QCOMPARE(sink->lastInput, 4.0);

        // A Connection names the device at the other end first, then the signal and the slot. The
        // records keep the exported names, not the member methods they were resolved to.
        const QList<Connection> incoming{Connection("source", "output(double)", "set(double)")};
        const QList<Connection> outgoing{Connection("sink", "value(double)", "input(double)")};
        QCOMPARE(proxy->getIncomingConnections(), incoming);
        QCOMPARE(proxy->getOutgoingConnections(), outgoing);
        QCOMPARE(proxy->getDeviceInfo().outgoingConnections, outgoing);

        // A member's own signal connects, but is no connection of the
        // instance's interface.
        m_manager->connectDevices(QStringLiteral("pump1"), QStringLiteral("sink"),
                                  QStringLiteral("filter::output(double)"), QStringLiteral("input(double)"));
        emit filter->output(6.0);
        QCOMPARE(sink->lastInput, 6.0);
        QCOMPARE(proxy->getOutgoingConnections(), outgoing);

        // Just the value link is undone. The filter link made above was not listed in the first
        // place, so the list of outgoing connections is now empty.
        m_manager->disconnectDevices(QStringLiteral("pump1"), QStringLiteral("sink"), QStringLiteral("value(double)"),
                                     QStringLiteral("input(double)"));
        QVERIFY(proxy->getOutgoingConnections().isEmpty());
    }

    void hostObjectsThroughExportedNames()
    {
        const QSharedPointer<DeviceProxy> proxy = makePump();
        TestDevice* sensor = device(QStringLiteral("pump1-sensor"));
        TestDevice* filter = device(QStringLiteral("pump1-filter"));
        // A plain object on the stack that the manager does not know, standing for a part of the
        // host program that connects to an instance directly.
        TestDevice host;

        // The leading 2 and 1 are the codes that Qt's SIGNAL and SLOT macros put before a
        // signature; names with and without them are accepted. The last argument tells the
        // direction: false when the instance sends, true when the host object sends.
        proxy->connectObject(&host, QStringLiteral("2value(double)"), QStringLiteral("1input(double)"), false);
        proxy->connectObject(&host, QStringLiteral("output(double)"), QStringLiteral("set(double)"), true);
        emit sensor->output(7.0);
        QCOMPARE(host.lastInput, 7.0);
        emit host.output(8.0);
        QCOMPARE(filter->lastInput, 8.0);

        // Undone with the same names the connections were made with.
        proxy->disconnectObject(&host, QStringLiteral("value(double)"), QStringLiteral("input(double)"), false);
        proxy->disconnectObject(&host, QStringLiteral("output(double)"), QStringLiteral("set(double)"), true);
        // The new values 9 and 10 must not arrive, so the receivers still hold 7 and 8 from before
        // the connections were undone.
        emit sensor->output(9.0);
        QCOMPARE(host.lastInput, 7.0);
        emit host.output(10.0);
        QCOMPARE(filter->lastInput, 8.0);
    }

    void exportedParameterReachesEveryTargetNewestFirst()
    {
        const QSharedPointer<DeviceProxy> proxy = makePump();
        TestDevice* sensor = device(QStringLiteral("pump1-sensor"));
        TestDevice* filter = device(QStringLiteral("pump1-filter"));
        QStringList order;
        // Both targets report into one list, which shows the order in which they were set and not
        // merely that both were reached.
        connect(sensor, &BaseDevice::paramChanged, this, [&order] { order << QStringLiteral("sensor"); });
        connect(filter, &BaseDevice::paramChanged, this, [&order] { order << QStringLiteral("filter"); });

        // Setting a parameter ignores the letter case of its name, while getParam() further down
        // does not: "Gain" gives an empty string there.
        proxy->setParam(QStringLiteral("GAIN"), QStringLiteral("3"), false);
        // The filter was added as a target after the sensor, so it comes first. The extra
        // parentheses keep the comma inside the braces from splitting the macro's arguments.
        QCOMPARE(order, (QStringList{"filter", "sensor"}));
        QCOMPARE(sensor->getParam(QStringLiteral("gain"))->raw(), QStringLiteral("3"));
        QCOMPARE(filter->getParam(QStringLiteral("gain"))->raw(), QStringLiteral("3"));

        // The instance shows the newest target's parameter under the
        // exported name.
        sensor->setParam(QStringLiteral("gain"), QStringLiteral("9"));
        // The sensor now holds 9 and the filter still 3. The two targets appear as a single
        // parameter with the filter's 3, so a change made to the older target alone is not visible
        // on the instance.
        const QList<Param> params = proxy->getParams();
        QCOMPARE(params.size(), 1);
        QCOMPARE(params.first().name(), QStringLiteral("gain"));
        QCOMPARE(params.first().raw(), QStringLiteral("3"));
        QCOMPARE(proxy->getParam(QStringLiteral("gain")), QStringLiteral("3"));
        QCOMPARE(proxy->getParam(QStringLiteral("Gain")), QString());
        QCOMPARE(proxy->getDeviceInfo().params.size(), 1);
    }

    void malformedTargetDoesNotStopTheOthers()
    {
        MetaDevice mixer = templateOf({QStringLiteral("test"), QStringLiteral("test")});
        // The three spellings add targets to one exported parameter. Targets are reached newest
        // first, so m1 is set, then "broken" is reported for lacking a member part, then m0 is
        // set; m0 holding 4 proves that the loop went on past the bad target.
        mixer.addExportedParam(QStringLiteral("level"), QStringLiteral("m0.gain"));
        mixer.addExportedParam(QStringLiteral("Level"), QStringLiteral("broken"));
        mixer.addExportedParam(QStringLiteral("LEVEL"), QStringLiteral("m1.gain"));
        m_manager->addTemplate(QStringLiteral("mixer"), mixer);
        m_manager->createMetaDevice(QStringLiteral("mixer"), QStringLiteral("mix"));

        // Qt Test fails the test if an announced message does not arrive, so this line checks the
        // warning as well as keeping it out of the output.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\"level\" of \"mix\" has a malformed target \"broken\""));
        m_manager->setDeviceParameter(QStringLiteral("mix"), QStringLiteral("level"), QStringLiteral("4"));
        QCOMPARE(device(QStringLiteral("mix-m0"))->getParam(QStringLiteral("gain"))->raw(), QStringLiteral("4"));
        QCOMPARE(device(QStringLiteral("mix-m1"))->getParam(QStringLiteral("gain"))->raw(), QStringLiteral("4"));

        // A name the instance does not export is reported, as for a device.
        QTest::ignoreMessage(QtWarningMsg, "\"mix\" : Param key does not exist: \"gain\"");
        // gain is a parameter of the members, but the template exports it under the name level
        // alone. The call is refused and m0 keeps its 4.
        m_manager->setDeviceParameter(QStringLiteral("mix"), QStringLiteral("gain"), QStringLiteral("5"));
        QCOMPARE(device(QStringLiteral("mix-m0"))->getParam(QStringLiteral("gain"))->raw(), QStringLiteral("4"));
    }

    void combinedStateAndError_data()
    {
        QTest::addColumn<QStringList>("memberTypes");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("initialised");

        // The state numbers are the values of BaseDevice::DeviceState. One failing member
        // outweighs a working one: the instance takes the failed state and that member's error
        // text, and does not count as initialised.
        QTest::newRow("working and failed") << QStringList{"test", "failing"} << 4 << "Sensor not connected" << false;
        QTest::newRow("working and warning") << QStringList{"test", "warning"} << 2 << "Low battery" << true;
        QTest::newRow("all working") << QStringList{"test", "test"} << 1 << "" << true;
        // With no members there is nothing left to initialise, so the instance counts as
        // initialised although its state stays at 0.
        QTest::newRow("no members") << QStringList{} << 0 << "" << true;
    }

    void combinedStateAndError()
    {
        QFETCH(QStringList, memberTypes);
        QFETCH(int, state);
        QFETCH(QString, error);
        QFETCH(bool, initialised);

        m_manager->addTemplate(QStringLiteral("group"), templateOf(memberTypes));
        m_manager->createMetaDevice(QStringLiteral("group"), QStringLiteral("g1"));
        const QSharedPointer<DeviceProxy> proxy = m_manager->getDeviceProxy(QStringLiteral("g1"));
        QVERIFY(proxy);
        // The spy has to exist before initialising, since it records just what is emitted after
        // its construction.
        QSignalSpy relayed(m_manager.get(), &DeviceManager::deviceStateChanged);

        m_manager->initialiseDevice(QStringLiteral("g1"));
        // The proxy, the manager and the device info are separate ways to the same combined
        // values, and they have to agree.
        QCOMPARE(int(proxy->getDeviceState()), state);
        QCOMPARE(int(m_manager->getDeviceState(QStringLiteral("g1"))), state);
        QCOMPARE(proxy->getError(), error);
        QCOMPARE(proxy->isInitialised(), initialised);
        QCOMPARE(proxy->getDeviceInfo().error, error);
        QCOMPARE(proxy->getDeviceInfo().initialised, initialised);

        // The host hears the instance's combined state under its own name.
        QList<int> instanceStates;
        // Emissions under other names are skipped. qAsConst keeps the range-based loop from
        // detaching the spy's list.
        for (const QList<QVariant>& emission : qAsConst(relayed)) {
            if (emission.at(0).toString() == QLatin1String("g1"))
                instanceStates << emission.at(1).value<BaseDevice::DeviceState>();
        }
        // An instance without members has nothing that could change state, so no emission is
        // expected. Otherwise the final one counts, because intermediate states may come before it
        // as the members start one after another.
        if (memberTypes.isEmpty())
            QVERIFY(instanceStates.isEmpty());
        else
            QCOMPARE(instanceStates.last(), state);
    }

    void combinedPolicies_data()
    {
        QTest::addColumn<QStringList>("memberTypes");
        QTest::addColumn<int>("threadPolicy");
        QTest::addColumn<int>("connectionPolicy");

        // A single member is enough to decide the policy of the whole instance: the system member
        // gives thread policy 2, and the deferred member in the next row gives connection policy
        // 1. The other policy stays at 0 in both rows.
        QTest::newRow("one member in the manager's thread") << QStringList{"test", "system"} << 2 << 0;
        QTest::newRow("one deferred member") << QStringList{"deferred", "test"} << 0 << 1;
        QTest::newRow("no members") << QStringList{} << 0 << 0;
    }

    void combinedPolicies()
    {
        QFETCH(QStringList, memberTypes);
        QFETCH(int, threadPolicy);
        QFETCH(int, connectionPolicy);

        m_manager->addTemplate(QStringLiteral("group"), templateOf(memberTypes));
        m_manager->createMetaDevice(QStringLiteral("group"), QStringLiteral("g1"));
        const QSharedPointer<DeviceProxy> proxy = m_manager->getDeviceProxy(QStringLiteral("g1"));
        QCOMPARE(int(proxy->getThreadPolicy()), threadPolicy);
        QCOMPARE(int(proxy->getConnectionPolicy()), connectionPolicy);
        // The comparison covers both cases: the thread is null exactly when the template has no
        // members.
        QCOMPARE(proxy->getThread() == nullptr, memberTypes.isEmpty());
        // With no thread to ask, the device info must still be obtainable and give an empty thread
        // name.
        if (memberTypes.isEmpty())
            QCOMPARE(proxy->getDeviceInfo().threadName, QString());
    }

    void renamedInstanceKeepsWorking()
    {
        makePump();
        QVERIFY(m_manager->createDevice(QStringLiteral("test"), QStringLiteral("source"), false));
        // Made before the renaming, so that the later checks show the same connection surviving
        // it.
        m_manager->connectDevices(QStringLiteral("source"), QStringLiteral("pump1"), QStringLiteral("output(double)"),
                                  QStringLiteral("set(double)"));
        QSignalSpy renamed(m_manager.get(), &DeviceManager::deviceRenamed);
        QSignalSpy relayed(m_manager.get(), &DeviceManager::deviceStateChanged);

        QVERIFY(m_manager->renameDevice(QStringLiteral("pump1"), QStringLiteral("tank")));
        // One signal for the instance; the members change their names with it and are not
        // announced separately.
        QCOMPARE(renamed.size(), 1);
        QCOMPARE(renamed.first(), (QList<QVariant>{"pump1", "tank"}));
        QVERIFY(!m_manager->deviceExists(QStringLiteral("pump1")));
        QVERIFY(!m_manager->deviceExists(QStringLiteral("pump1-sensor")));
        const QSharedPointer<DeviceProxy> proxy = m_manager->getDeviceProxy(QStringLiteral("tank"));
        QVERIFY(proxy);
        QCOMPARE(sorted(m_manager->getDevices()), (QStringList{"source", "tank"}));

        // The checks from here on go through the new name: the member registration, the lookup of
        // signals, the exported parameter and the connection must all have followed the instance.
        TestDevice* sensor = device(QStringLiteral("tank-sensor"));
        QVERIFY(sensor);
        // A variable is needed because getProvider() writes the resolved method name back into it.
        QString signal = QStringLiteral("sensor::output(double)");
        QCOMPARE(proxy->getProvider(signal), sensor);
        proxy->setParam(QStringLiteral("gain"), QStringLiteral("6"), false);
        QCOMPARE(sensor->getParam(QStringLiteral("gain"))->raw(), QStringLiteral("6"));
        // The record on the other side is updated too: source now names tank as its partner, still
        // with the exported slot.
        QCOMPARE(device(QStringLiteral("source"))->getOutgoingConnections(),
                 QList<Connection>{Connection("tank", "output(double)", "set(double)")});

        emit device(QStringLiteral("source"))->output(2.0);
        QCOMPARE(device(QStringLiteral("tank-filter"))->lastInput, 2.0);

        m_manager->initialiseDevice(QStringLiteral("tank"));
        bool heard = false;
        // State changes must be relayed under the current name. A relay that had kept the name
        // from creation time would still report pump1, and heard would stay false.
        for (const QList<QVariant>& emission : qAsConst(relayed))
            heard = heard || emission.at(0).toString() == QLatin1String("tank");
        QVERIFY(heard);
    }

    void nestedInstance()
    {
        MetaDevice station;
        station.members.insert(QStringLiteral("p"), entry(QStringLiteral("MetaDevices/pump")));
        station.members.insert(QStringLiteral("alarm"), entry(QStringLiteral("failing")));
        // The target is itself an exported signal of the nested pump, so it resolves in two steps:
        // level(double) to p.value(double), then to the sensor's output(double).
        station.exportedSignals.insert(QStringLiteral("level(double)"), QStringLiteral("p.value(double)"));
        m_manager->addTemplate(QStringLiteral("station"), station);

        m_manager->createMetaDevice(QStringLiteral("station"), QStringLiteral("st1"));
        QCOMPARE(m_manager->getDevices(), QStringList{QStringLiteral("st1")});
        // The nested pump is an instance in its own right, registered as st1-p, but the list of
        // devices leaves it out like other members.
        QVERIFY(m_manager->isMeta(QStringLiteral("st1-p")));
        TestDevice* sensor = device(QStringLiteral("st1-p-sensor"));
        TestDevice* filter = device(QStringLiteral("st1-p-filter"));
        QVERIFY(sensor && filter);

        const QSharedPointer<DeviceProxy> proxy = m_manager->getDeviceProxy(QStringLiteral("st1"));
        QString signal = QStringLiteral("level(double)");
        QCOMPARE(proxy->getProvider(signal), sensor);
        QCOMPARE(signal, QStringLiteral("output(double)"));
        // A path through member names works at depth too: p selects the nested pump and sensor the
        // device inside it. The variable is filled anew because the lookup before it changed its
        // contents.
        signal = QStringLiteral("p::sensor::output(double)");
        QCOMPARE(proxy->getProvider(signal), sensor);

        // The nested members' own connection is made through the outermost
        // instance.
        m_manager->connectDevice(QStringLiteral("st1"));
        emit filter->output(8.0);
        QCOMPARE(sensor->lastInput, 8.0);

        QSignalSpy relayed(m_manager.get(), &DeviceManager::deviceStateChanged);
        m_manager->initialiseDevice(QStringLiteral("st1"));
        // The pump's members work, but the alarm member fails, and that is enough to fail the
        // outer instance and give it the alarm's error text.
        QCOMPARE(int(proxy->getDeviceState()), int(BaseDevice::Failed));
        QCOMPARE(proxy->getError(), QStringLiteral("Sensor not connected"));
        QVERIFY(!relayed.isEmpty());
        // The last emission carries the outer instance's name and combined state, so the host ends
        // up with the state of the device it can see in the list.
        QCOMPARE(relayed.last(), (QList<QVariant>{"st1", QVariant::fromValue(BaseDevice::Failed)}));
    }

    void memberIsNotRenamedOrRemovedAlone_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<bool>("rename");
        QTest::addColumn<QString>("message");

        QTest::newRow("device member renamed")
            << "pump1-sensor" << true
            << "Device \"pump1-sensor\" is a member of the meta-device \"pump1\" and is not renamed on its own";
        // The message shows the name as registered, not as typed by the caller.
        QTest::newRow("device member in other letters renamed")
            << "PUMP1-Sensor" << true
            << "Device \"pump1-sensor\" is a member of the meta-device \"pump1\" and is not renamed on its own";
        QTest::newRow("device member removed")
            << "pump1-filter" << false
            << "Device \"pump1-filter\" is a member of the meta-device \"pump1\" and is not removed on its own";
        QTest::newRow("nested instance renamed")
            << "st1-p" << true
            << "Device \"st1-p\" is a member of the meta-device \"st1\" and is not renamed on its own";
        QTest::newRow("nested instance removed")
            << "st1-p" << false
            << "Device \"st1-p\" is a member of the meta-device \"st1\" and is not removed on its own";
        // The owner named in the message is the nearest instance, st1-p, and not the outermost
        // one, st1.
        QTest::newRow("member of a nested instance removed")
            << "st1-p-sensor" << false
            << "Device \"st1-p-sensor\" is a member of the meta-device \"st1-p\" and is not removed on its own";
    }

    // A member renamed or removed alone would leave its instance, running
    // where no list shows it; it goes with its instance only.
    void memberIsNotRenamedOrRemovedAlone()
    {
        QFETCH(QString, member);
        QFETCH(bool, rename);
        QFETCH(QString, message);

        makePumpAndStation();
        const QStringList devices = sorted(m_manager->getDevices());
        QCOMPARE(devices, (QStringList{"pump1", "st1"}));
        // QPointer turns null when the device is destroyed, so the end of the test can tell real
        // deletion from mere removal from the register.
        QPointer<BaseDevice> memberDevice = m_manager->getDevice(QStringLiteral("st1-p-sensor"));

        QSignalSpy renamed(m_manager.get(), &DeviceManager::deviceRenamed);
        QSignalSpy removed(m_manager.get(), &DeviceManager::deviceRemoved);
        // The text is given in full here, so the whole message has to match, including the owner's
        // name.
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(message + QStringLiteral("; it goes with its meta-device")));
        if (rename)
            QVERIFY(!m_manager->renameDevice(member, QStringLiteral("loose")));
        else
            m_manager->removeDevice(member);
        // The refusal must leave no trace: the member is still found, the list is the same and no
        // signal was emitted.
        QVERIFY(m_manager->deviceExists(member));
        QVERIFY(!m_manager->deviceExists(QStringLiteral("loose")));
        QCOMPARE(sorted(m_manager->getDevices()), devices);
        QVERIFY(renamed.isEmpty());
        QVERIFY(removed.isEmpty());

        // The instances still rename and remove their members with them.
        QVERIFY(m_manager->renameDevice(QStringLiteral("st1"), QStringLiteral("st2")));
        QVERIFY(m_manager->deviceExists(QStringLiteral("st2-p-sensor")));
        // Created after the refusal above, so the log covers just the two removals, which should
        // run without complaint.
        CapturedMessages log;
        m_manager->removeDevice(QStringLiteral("pump1"));
        m_manager->removeDevice(QStringLiteral("st2"));
        QVERIFY(log.problems().isEmpty());
        QVERIFY(m_manager->getDevices().isEmpty());
        for (const QString& name : {QStringLiteral("pump1-sensor"), QStringLiteral("st2-p"),
                                    QStringLiteral("st2-p-sensor")})
            QVERIFY2(!m_manager->deviceExists(name), qPrintable(name));
        // The device may be deleted a little later than it is removed, so this check keeps the
        // event loop running until the pointer is null or the time limit is reached.
        QTRY_VERIFY(memberDevice.isNull());
    }

    void instanceRenameThatGivesAMemberATakenName_data()
    {
        QTest::addColumn<QString>("instance");
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QString>("taken");

        // Each row creates an ordinary device under the taken name, which a member would get after
        // the rename: pump1 renamed to x would turn pump1-sensor into x-sensor.
        QTest::newRow("member") << "pump1" << "x" << "x-sensor";
        // Names are compared without regard to letter case, so X-Filter already blocks x-filter.
        QTest::newRow("member in other letters") << "pump1" << "x" << "X-Filter";
        QTest::newRow("nested instance") << "st1" << "y" << "y-p";
        // Checking the direct members is not enough. The new name y would also produce y-p-sensor
        // one level further down.
        QTest::newRow("member of a nested instance") << "st1" << "y" << "y-p-sensor";
    }

    // The members would be registered under names another device holds, and
    // the next load would refuse them.
    void instanceRenameThatGivesAMemberATakenName()
    {
        QFETCH(QString, instance);
        QFETCH(QString, newName);
        QFETCH(QString, taken);

        makePumpAndStation();
        QVERIFY(m_manager->createDevice(QStringLiteral("test"), taken, false));
        // Taken after the extra device is created, so the later comparison includes it.
        const QStringList devices = sorted(m_manager->getDevices());

        QSignalSpy renamed(m_manager.get(), &DeviceManager::deviceRenamed);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("already exists: \"%1\" is not renamed "
                                                                              "\"%2\", whose member would take")
                                                                   .arg(instance, newName)));
        QVERIFY(!m_manager->renameDevice(instance, newName));
        QVERIFY(renamed.isEmpty());
        QCOMPARE(sorted(m_manager->getDevices()), devices);
        // The rename is refused as a whole: the instance and its members, at either depth, keep
        // their old names, and the other device remains under its own.
        QVERIFY(m_manager->isMeta(instance));
        QVERIFY(device(instance == QLatin1String("st1") ? QStringLiteral("st1-p-sensor")
                                                        : QStringLiteral("pump1-sensor")));
        QVERIFY(device(taken));
    }

    // A member registered under another device's name would be left out of
    // its instance, and renaming the instance took that device along.
    void membersNeverTakeAnotherDevicesName()
    {
        MetaDevice station;
        station.members.insert(QStringLiteral("p"), entry(QStringLiteral("MetaDevices/pump")));
        m_manager->addTemplate(QStringLiteral("station"), station);
        m_manager->addTemplate(QStringLiteral("odd"), templateOf({QStringLiteral("nosuch")}));
        // Each of these blocks one member name in advance: of an instance named by the caller, of
        // one named by the manager, and of one nested in another.
        for (const char* name : {"held-sensor", "pump0-filter", "st1-p-sensor"})
            QVERIFY(m_manager->createDevice(QStringLiteral("test"), QLatin1String(name), false));

        QTest::ignoreMessage(QtCriticalMsg, "Device \"held-sensor\" already exists: the meta-device \"held\" is not "
                                            "created, whose member would take that name");
        m_manager->createMetaDevice(QStringLiteral("pump"), QStringLiteral("held"));
        QVERIFY(!m_manager->isMeta(QStringLiteral("held")));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("\"st1-p-sensor\" already exists: the "
                                                                              "meta-device \"st1\" is not created")));
        m_manager->createMetaDevice(QStringLiteral("station"), QStringLiteral("st1"));
        QVERIFY(!m_manager->isMeta(QStringLiteral("st1")));
        // A name of the manager's choosing has free member names.
        QCOMPARE(m_manager->createDevice(QStringLiteral("MetaDevices/pump"), false), QStringLiteral("pump1"));
        QVERIFY(device(QStringLiteral("pump1-filter")));

        // An instance whose member could not be made does not own the name
        // that a device takes later.
        QTest::ignoreMessage(QtCriticalMsg, "Device type \"nosuch\" not recognised!");
        // The instance is created although its one member cannot be. The name o1-m0 stays free,
        // and the next line gives it to an ordinary device.
        m_manager->createMetaDevice(QStringLiteral("odd"), QStringLiteral("o1"));
        QVERIFY(m_manager->createDevice(QStringLiteral("test"), QStringLiteral("o1-m0"), false));
        QVERIFY(m_manager->renameDevice(QStringLiteral("o1"), QStringLiteral("o2")));
        // Renaming o1 to o2 must leave o1-m0 alone, since it is no member despite its name. Both
        // the name it is registered under and its objectName are checked, so a change to just one
        // of them would show.
        for (const char* name : {"held-sensor", "pump0-filter", "st1-p-sensor", "o1-m0"}) {
            TestDevice* held = device(QLatin1String(name));
            QVERIFY2(held && held->objectName() == QLatin1String(name), name);
        }
        QVERIFY(!m_manager->deviceExists(QStringLiteral("o2-m0")));
    }

    void refusedInstances_data()
    {
        QTest::addColumn<QString>("templateName");
        QTest::addColumn<QString>("instanceName");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("made");

        // The made column tells whether the instance exists afterwards. A template that contains
        // itself or names an unknown type still gives an instance, just without that member; a bad
        // or taken instance name gives none.
        QTest::newRow("template that contains itself") << "loop" << "l1" << "\"loop\" contains itself" << true;
        QTest::newRow("member of an unregistered type") << "odd" << "o1" << "Device type \"nosuch\" not recognised!"
                                                        << true;
        QTest::newRow("name of an existing device") << "pump" << "taken" << "\"taken\" already exists" << false;
        QTest::newRow("name with a slash") << "pump" << "a/b" << "\"a/b\" is not valid" << false;
        QTest::newRow("unknown template") << "nothing" << "n1" << "" << false;
    }

    void refusedInstances()
    {
        QFETCH(QString, templateName);
        QFETCH(QString, instanceName);
        QFETCH(QString, message);
        QFETCH(bool, made);

        MetaDevice loop;
        // The member's type is the template's own name, so creating it without a check would go on
        // without end.
        loop.members.insert(QStringLiteral("inner"), entry(QStringLiteral("loop")));
        m_manager->addTemplate(QStringLiteral("loop"), loop);
        m_manager->addTemplate(QStringLiteral("odd"), templateOf({QStringLiteral("nosuch")}));
        QVERIFY(m_manager->createDevice(QStringLiteral("test"), QStringLiteral("taken"), false));

        // The unknown template has no message to wait for, and announcing one that does not come
        // would fail the test. The texts are fragments, which a regular expression can find inside
        // a longer message; escaping makes them match literally.
        if (!message.isEmpty())
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QRegularExpression::escape(message)));
        m_manager->createMetaDevice(templateName, instanceName);
        QCOMPARE(m_manager->isMeta(instanceName), made);
        // The instance may be looked up just when it was made, because instance() needs an
        // existing key. Its one member was refused and must not have left an empty entry behind.
        if (made)
            QVERIFY(m_manager->instance(instanceName)->memberProxies.isEmpty());
        QVERIFY(m_manager->getDevice(QStringLiteral("taken")));
        // The count is the device "taken" plus the instance if it was made: 2 or 1.
        QCOMPARE(m_manager->getDevices().size(), made ? 2 : 1);
    }
};

// The classes marked Q_OBJECT are defined in this .cpp file, so the code that moc generates for
// them is included after it, where their full definitions are known.
QUARN_TEST_MAIN(TestMetaDevice)
#include "tst_metadevice.moc"
