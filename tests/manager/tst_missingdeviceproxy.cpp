/*
 * Checks how a DeviceManager keeps a configuration entry whose device type it does not know: as a
 * placeholder proxy that holds the entry's data while no device of it runs. Before each test,
 * init() builds a fresh manager with one such entry, sensor1 of type X, and fetches its proxy. The
 * tests then act on the proxy directly or through the manager, and compare the resulting
 * DeviceInfo, records and states with the entry as built. Expected log messages are announced
 * before the call that logs them, because QTest::ignoreMessage covers only messages still to come.
 */
#include "manager/devicemanager.h"
#include "manager/missingdeviceproxy.h"
#include "testdevices.h"
#include "testenvironment.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <memory>

namespace {

constexpr int waitMs = 5000;

/// A manager that takes entries of unregistered types as a configuration
/// load does, from records built in code.
class PlaceholderManager : public DeviceManager
{
public:
    // Only "test" is registered, so createDevice can make working devices of that type while the
    // "X" of missingEntry() stays unknown.
    PlaceholderManager()
        : DeviceManager(false)
    {
        registerDeviceType<TestDevice>(QStringLiteral("test"));
    }

    using DeviceManager::registerPlaceholder;
    bool savesAfterInitialisation() const { return m_saveAfterInitialisation; }
};

// Builds a new value on every call, so tests can use it as the reference to compare with, or
// change a copy as takenNameKeepsItsDevice() does. Its connection string names a device "source"
// that does not exist until a test creates it.
DeviceInfo missingEntry()
{
    DeviceInfo info;
    info.name = QStringLiteral("sensor1");
    info.type = QStringLiteral("X");
    info.rawParams = {{QStringLiteral("gain"), QStringLiteral("2")}, {QStringLiteral("port"), QStringLiteral("7")}};
    info.connectionStrings = QStringList{QStringLiteral("this.input(double)<source.output(double)")};
    return info;
}

// The message has to match in full, and a test fails if an announced message never arrives. Any
// rewording of the manager's text must therefore be repeated here. Only the entry name varies; the
// type is fixed to the X of missingEntry().
void expectUnknownType(const QString& name = QStringLiteral("sensor1"))
{
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("Device type \"X\" not recognised! The entry \"%1\" is "
                                                                  "kept in the file as written; no device of it runs. "
                                                                  "The reference of device types, device-types.md (in "
                                                                  "docs/ of the sources, in share/doc/quarn where "
                                                                  "installed), lists every built-in type")
                                                       .arg(name)));
}

/// What a save writes of a placeholder.
QStringList savedForm(const DeviceInfo& info)
{
    // Flattening to strings lets one QCOMPARE cover the whole entry. For missingEntry() the list
    // holds sensor1, X, this.input(double)<source.output(double), gain=2 and port=7, with no "in"
    // or "out" lines as long as no connection is recorded.
    QStringList lines{info.name, info.type, info.connectionStrings.join(QLatin1Char('|'))};
    for (auto it = info.rawParams.cbegin(); it != info.rawParams.cend(); ++it)
        lines << it.key() + QLatin1Char('=') + it.value();
    for (const Connection& record : info.incomingConnections)
        lines << QStringLiteral("in ") + record.deviceName + record.signalSignature + record.slotSignature;
    for (const Connection& record : info.outgoingConnections)
        lines << QStringLiteral("out ") + record.deviceName + record.signalSignature + record.slotSignature;
    return lines;
}

} // namespace

class TestMissingDeviceProxy : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PlaceholderManager> m_manager;
    QSharedPointer<DeviceProxy> m_placeholder;

private slots:
    void init()
    {
        m_manager = std::make_unique<PlaceholderManager>();
        expectUnknownType();
        m_manager->registerPlaceholder(missingEntry(), QString());
        m_placeholder = m_manager->getDeviceProxy(QStringLiteral("sensor1"));
        // A failure in init() makes QTest skip the test function, so the tests can use
        // m_placeholder without checking it again.
        QVERIFY(m_placeholder);
    }

    void cleanup()
    {
        // The test's own reference goes first, so it cannot keep the proxy alive beyond its
        // manager.
        m_placeholder.reset();
        m_manager.reset();
    }

    void keepsTheEntryAsRead()
    {
        QVERIFY(m_placeholder->isPlaceholder());
        QVERIFY(dynamic_cast<MissingDeviceProxy*>(m_placeholder.data()));
        QCOMPARE(m_manager->getDevices(), QStringList{QStringLiteral("sensor1")});
        QVERIFY(m_manager->deviceExists(QStringLiteral("sensor1")));
        QVERIFY(m_manager->savesAfterInitialisation());

        QCOMPARE(m_placeholder->name(), QStringLiteral("sensor1"));
        // The proxy itself reports no type, while its DeviceInfo still carries X. A save needs the
        // latter to write the entry back unchanged.
        QCOMPARE(m_placeholder->type(), QString());
        const DeviceInfo info = m_placeholder->getDeviceInfo();
        QCOMPARE(info.type, QStringLiteral("X"));
        QCOMPARE(info.rawParams, missingEntry().rawParams);
        QCOMPARE(info.connectionStrings, missingEntry().connectionStrings);
        QCOMPARE(m_placeholder->getConnections(), missingEntry().connectionStrings);
        QCOMPARE(int(m_placeholder->getDeviceState()), 5);
        QCOMPARE(int(m_manager->getDeviceState(QStringLiteral("sensor1"))), 5);
        QVERIFY(!m_placeholder->isInitialised());

        // Held in a variable so that the comparison further down can show that neither call
        // rewrote the signature.
        QString method = QStringLiteral("output(double)");
        QCOMPARE(m_placeholder->getProvider(method), m_placeholder->getDevice());
        QCOMPARE(m_placeholder->getReceiver(method), m_placeholder->getDevice());
        QCOMPARE(method, QStringLiteral("output(double)"));
        // The two comparisons above would also hold if all the pointers were null, so the object's
        // existence is checked separately.
        QVERIFY(m_placeholder->getDevice());
        QCOMPARE(m_placeholder->getDevice()->objectName(), QStringLiteral("sensor1"));
    }

    void requestsChangeNothing()
    {
        // Taken before any request; the same form is built again afterwards and must be equal line
        // by line. The setParam call below, for example, asks for a gain of 5, yet the line must
        // still read gain=2.
        const QStringList before = savedForm(m_placeholder->getDeviceInfo());
        TestDevice host;
        WorkerThread worker;

        m_placeholder->setParam(QStringLiteral("gain"), QStringLiteral("5"), true);
        m_placeholder->initialiseDevice(true);
        m_placeholder->deinitialiseDevice(true);
        m_placeholder->reinitialiseDevice(true);
        m_placeholder->moveToThread(&worker);
        m_placeholder->addSignal(QStringLiteral("this.input(double)<other.output(double)"));
        m_placeholder->connectObject(&host, QStringLiteral("deviceInitialised(bool)"),
                                     QStringLiteral("input(double)"), false);
        m_placeholder->disconnectObject(&host, QStringLiteral("deviceInitialised(bool)"),
                                        QStringLiteral("input(double)"), false);

        QCOMPARE(savedForm(m_placeholder->getDeviceInfo()), before);
        // The request to move to the worker must leave the placeholder's object in the thread that
        // runs the test.
        QCOMPARE(m_placeholder->getDevice()->thread(), thread());
        QVERIFY(m_placeholder->getThread() == nullptr);
        // The parameters of the entry exist only in rawParams; the proxy's parameter getters offer
        // none of them, not even gain.
        QVERIFY(m_placeholder->getParams().isEmpty());
        QCOMPARE(m_placeholder->getParam(QStringLiteral("gain")), QString());
        QVERIFY(m_placeholder->getSignals().isEmpty());
        QString any;
        QVERIFY(m_placeholder->grabMethods(any, QMetaMethod::Slot, true).isEmpty());
        QCOMPARE(int(m_placeholder->getDeviceState()), 5);
    }

    void recordsConnectionsOnceWithoutRegardToCase_data()
    {
        QTest::addColumn<bool>("incoming");
        QTest::newRow("incoming") << true;
        QTest::newRow("outgoing") << false;
    }

    void recordsConnectionsOnceWithoutRegardToCase()
    {
        QFETCH(bool, incoming);
        // One body serves both directions: add and records pick the incoming or outgoing calls by
        // the data row.
        auto add = [&](const char* peer, const char* signal, const char* slot) {
            if (incoming)
                m_placeholder->addIncomingConnection(peer, signal, slot);
            else
                m_placeholder->addOutgoingConnection(peer, signal, slot);
        };
        auto records = [&] {
            return incoming ? m_placeholder->getIncomingConnections() : m_placeholder->getOutgoingConnections();
        };

        add("Timer", "output()", "update()");
        // Differs from the first call in letter case alone, so it must add no second record, and
        // the spelling that came first stays.
        add("TIMER", "OUTPUT()", "UPDATE()");
        QCOMPARE(records().size(), 1);
        QCOMPARE(records().first().deviceName, QStringLiteral("Timer"));
        QCOMPARE(records().first().signalSignature, QStringLiteral("output()"));
        const DeviceInfo info = m_placeholder->getDeviceInfo();
        QCOMPARE(incoming ? info.incomingConnections : info.outgoingConnections, records());

        // Removal ignores case as well: "timer" has to match the record stored as "Timer".
        if (incoming)
            m_placeholder->removeIncomingConnection("timer", "output()", "update()");
        else
            m_placeholder->removeOutgoingConnection("timer", "output()", "update()");
        QVERIFY(records().isEmpty());
    }

    void connectionsOfTheManagerAreRecorded()
    {
        QVERIFY(m_manager->createDevice(QStringLiteral("test"), QStringLiteral("source"), false));
        m_manager->connectDevices(QStringLiteral("source"), QStringLiteral("sensor1"), QStringLiteral("output(double)"),
                                  QStringLiteral("input(double)"));
        // Each end records the other: the placeholder's incoming record names source, and source's
        // outgoing record names sensor1. Both carry the signal first and the slot second.
        const QList<Connection> expected{Connection("source", "output(double)", "input(double)")};
        QCOMPARE(m_placeholder->getDeviceInfo().incomingConnections, expected);
        QCOMPARE(m_manager->getDevice(QStringLiteral("source"))->getOutgoingConnections(),
                 (QList<Connection>{Connection("sensor1", "output(double)", "input(double)")}));
    }

    void initialisationDoesNotCountItAsWorking()
    {
        QVERIFY(m_manager->createDevice(QStringLiteral("test"), QStringLiteral("source"), false));
        // The spies must exist before initialiseDevices() runs, or signals emitted during that
        // call would be missed.
        QSignalSpy done(m_manager.get(), &DeviceManager::initialised);
        QSignalSpy answers(m_manager.get(), &DeviceManager::deviceInitialised);
        QSignalSpy states(m_manager.get(), &DeviceManager::deviceStateChanged);

        // The two devices are source and sensor1, and only source succeeds. The connection string
        // of the placeholder adds nothing to the count of connections.
        QTest::ignoreMessage(QtCriticalMsg, "1 of 2 devices initialised successfully. 0 connections have been made.");
        m_manager->initialiseDevices(waitMs);
        // The signal may already have come during the call above. Waiting without looking at the
        // spy first would then run into the timeout and fail.
        QVERIFY(done.size() == 1 || done.wait(waitMs));

        // The placeholder is answered for with a plain failure, so whoever counts the answers is
        // not left waiting for sensor1.
        QVERIFY(answers.contains(QList<QVariant>{"sensor1", false}));
        // The first argument of each state change is the device name; sensor1 must not be among
        // them, as its state stays the same throughout.
        for (const QList<QVariant>& state : qAsConst(states))
            QVERIFY(state.at(0).toString() != QLatin1String("sensor1"));
        QCOMPARE(int(m_manager->getDeviceState(QStringLiteral("sensor1"))), 5);
        QVERIFY(!m_placeholder->isInitialised());
        QVERIFY(!m_manager->isDeviceInitialised(QStringLiteral("sensor1")));
    }

    void renamedEntryIsFoundAndSavedUnderItsNewName()
    {
        QVERIFY(m_manager->renameDevice(QStringLiteral("sensor1"), QStringLiteral("sensor2")));
        // Compares pointers: renaming must keep the same proxy, not build another under the new
        // name.
        QCOMPARE(m_manager->getDeviceProxy(QStringLiteral("sensor2")), m_placeholder);
        QCOMPARE(m_manager->getDevices(), QStringList{QStringLiteral("sensor2")});
        const DeviceInfo info = m_placeholder->getDeviceInfo();
        QCOMPARE(info.name, QStringLiteral("sensor2"));
        QCOMPARE(info.type, QStringLiteral("X"));
        QCOMPARE(info.rawParams, missingEntry().rawParams);
    }

    void renameReachesThePeersRecords()
    {
        QVERIFY(m_manager->createDevice(QStringLiteral("test"), QStringLiteral("source"), false));
        m_manager->connectDevices(QStringLiteral("source"), QStringLiteral("sensor1"), QStringLiteral("output(double)"),
                                  QStringLiteral("input(double)"));
        QVERIFY(m_manager->renameDevice(QStringLiteral("sensor1"), QStringLiteral("sensor2")));
        // The record is held by source, not by the renamed entry, so the rename has to reach the
        // peer for its connection to point at sensor2.
        QCOMPARE(m_manager->getDevice(QStringLiteral("source"))->getOutgoingConnections(),
                 (QList<Connection>{Connection("sensor2", "output(double)", "input(double)")}));
    }

    void takenNameKeepsItsDevice()
    {
        QVERIFY(m_manager->createDevice(QStringLiteral("test"), QStringLiteral("pump"), false));
        DeviceInfo clash = missingEntry();
        clash.name = QStringLiteral("pump");
        // Two messages are due for this one registration: the name is taken and the type is
        // unknown.
        QTest::ignoreMessage(QtCriticalMsg, "Device \"pump\" already exists");
        expectUnknownType(QStringLiteral("pump"));
        m_manager->registerPlaceholder(clash, QString());

        const QSharedPointer<DeviceProxy> proxy = m_manager->getDeviceProxy(QStringLiteral("pump"));
        // The working device made first must still answer to the name, and the list of devices
        // must hold that name just once.
        QVERIFY(proxy && !proxy->isPlaceholder());
        QCOMPARE(proxy->type(), QStringLiteral("test"));
        QCOMPARE(m_manager->getDevices().count(QStringLiteral("pump")), 1);
    }
};

QUARN_TEST_MAIN(TestMissingDeviceProxy)
#include "tst_missingdeviceproxy.moc"
