/*
 * Checks which thread a DeviceManager puts its devices in, and how it copes when one of those
 * threads stops responding. The placement tests build devices and connections from short strings,
 * call assignThreads() and compare thread names. The stuck-thread tests block the thread of the
 * device "port" and watch the log, the heartbeats, the shutdown or the saved configuration. Apart
 * from the long chain test, which runs a local manager in a worker thread, the tests share
 * m_manager, made anew by makeManager() and destroyed by cleanup().
 */
#include "manager/devicemanager.h"
#include "configfixture.h"
#include "testdevices.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QPointer>
#include <QSignalSpy>

#include <memory>

namespace {

// Upper limit for the polling checks, which go on as soon as their condition holds, so a generous
// value costs time only on failure.
constexpr int waitMs = 10000;

/// Opens the watchdog's inner state to the tests.
class InspectableManager : public DeviceManager
{
public:
    using DeviceManager::DeviceManager;
    QTimer* watchdog() { return &m_threadWatchdog; }
    // Returns a copy of the list. Its QPointers still turn null by themselves when a thread object
    // is deleted.
    QVector<QPointer<QThread> > threads() const { return m_threads; }
    // Gives 0 for a thread that has no entry, so a test compares two readings and does not rely on
    // a single value.
    qint64 heartbeat(QThread* thread) const { return m_threadHeartbeats.value(thread); }
};

// Turns a thread into the text used in the expected columns. The calling thread counts as
// "manager", so call this only from the thread the manager lives in; the long chain test therefore
// calls it inside its worker.
QString threadLabel(QThread* thread)
{
    if (thread == QThread::currentThread())
        return QStringLiteral("manager");
    return thread ? thread->objectName() : QStringLiteral("none");
}

} // namespace

class TestManagerThreads : public QObject
{
    Q_OBJECT

private:
    // Qt Test runs cleanup() after each data row as well, so no placement carries over from one
    // row to the next.
    std::unique_ptr<InspectableManager> m_manager;

    // The names registered here are the type names that the strings given to build() and the YAML
    // text use.
    void makeManager(bool multithreaded)
    {
        m_manager = std::make_unique<InspectableManager>(multithreaded);
        m_manager->registerDeviceType<TestDevice>(QStringLiteral("shared"));
        m_manager->registerDeviceType<OwnThreadDevice>(QStringLiteral("own"));
        m_manager->registerDeviceType<ManagerThreadDevice>(QStringLiteral("manager"));
        m_manager->registerDeviceType<DeferredDevice>(QStringLiteral("deferred"));
        m_manager->registerDeviceType<VariableDevice>(QStringLiteral("runtime_variable"));
        m_manager->registerDeviceType<OwnThreadJournalDevice>(QStringLiteral("ownJournal"));
    }

    /// Creates "name:type" or "name:type=variable" devices and the
    /// "sender>receiver" connections as a configuration would: connection
    /// strings on the receiver, resolved for every device in turn.
    void build(const QStringList& devices, const QStringList& connections)
    {
        // "near:runtime_variable=speed" splits into the name near, the type runtime_variable and
        // the value speed, which is set as the parameter "name". Without an equals sign that
        // parameter is left alone.
        for (const QString& entry : devices) {
            const QString name = entry.section(QLatin1Char(':'), 0, 0);
            const QString typeAndValue = entry.section(QLatin1Char(':'), 1);
            const QString type = typeAndValue.section(QLatin1Char('='), 0, 0);
            BaseDevice* device = m_manager->createDevice(type, name, false);
            QVERIFY2(device, qPrintable(entry));
            if (typeAndValue.contains(QLatin1Char('=')))
                device->setParam(QStringLiteral("name"), typeAndValue.section(QLatin1Char('='), 1));
        }
        // "serial>modbus" stores "this.input(double)<serial.output(double)" on modbus.
        for (const QString& connection : connections) {
            const QString sender = connection.section(QLatin1Char('>'), 0, 0);
            const QString receiver = connection.section(QLatin1Char('>'), 1);
            m_manager->getDeviceProxy(receiver)->addSignal(QStringLiteral("this.input(double)<") + sender
                                                           + QStringLiteral(".output(double)"));
        }
        // A separate pass, so that all devices and connection strings are in place before the
        // first one is resolved and the order of the lists cannot leave a sender missing.
        for (const QString& name : m_manager->getDevices())
            m_manager->connectDevice(name);
    }

private slots:
    void cleanup() { m_manager.reset(); }

    void placementByPolicy_data()
    {
        // An expected entry reads "device=thread label". A row may leave out devices whose place
        // is not its point.
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<QStringList>("connections");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("own-thread device gets a thread named after it")
            << QStringList{"serial:own"} << QStringList{} << QStringList{"serial=serial_thread"};
        // The devices are listed from the far end, so register comes before the own-thread device
        // that decides its place two connections away.
        QTest::newRow("chain joins the own thread along incoming connections")
            << QStringList{"register:shared", "modbus:shared", "serial:own"}
            << QStringList{"serial>modbus", "modbus>register"}
            << QStringList{"serial=serial_thread", "modbus=serial_thread", "register=serial_thread"};
        QTest::newRow("device that only sends joins its receiver's thread")
            << QStringList{"sender:shared", "port:own"} << QStringList{"sender>port"}
            << QStringList{"sender=port_thread", "port=port_thread"};
        QTest::newRow("neighbour of a manager-thread device joins the manager")
            << QStringList{"logic:shared", "host:manager"} << QStringList{"host>logic"}
            << QStringList{"logic=manager", "host=manager"};
        QTest::newRow("devices connected only to each other share defaultThread")
            << QStringList{"a:shared", "b:shared", "alone:shared"} << QStringList{"a>b"}
            << QStringList{"a=defaultThread", "b=defaultThread", "alone=defaultThread"};
        // middle has one connection to each side. extra is connected to right alone, which makes
        // right the busier side, so middle follows it.
        QTest::newRow("busiest candidate wins")
            << QStringList{"left:own", "right:own", "middle:shared", "extra:shared"}
            << QStringList{"left>middle", "right>middle", "right>extra"}
            << QStringList{"middle=right_thread", "extra=right_thread"};
        // Nothing but the order of the connections tells the two sides apart here, and left>middle
        // is listed first.
        QTest::newRow("a tie goes to the candidate found first")
            << QStringList{"left:own", "right:own", "middle:shared"} << QStringList{"left>middle", "right>middle"}
            << QStringList{"middle=left_thread"};
        // Both own-thread devices are two steps from middle. left is created first, but
        // viaRight>middle is listed before viaLeft>middle, so the order of middle's own neighbours
        // decides, not the order of the devices.
        QTest::newRow("a tie farther away goes to the candidate behind the first neighbour met")
            << QStringList{"left:own", "right:own", "viaLeft:shared", "viaRight:shared", "middle:shared"}
            << QStringList{"left>viaLeft", "right>viaRight", "viaRight>middle", "viaLeft>middle"}
            << QStringList{"middle=right_thread", "viaLeft=left_thread", "viaRight=right_thread"};
        // near is two steps from both own-thread devices: through relay to viaRecord, and through
        // the shared variable speed and far to viaVariable. The connection side must win, although
        // viaVariable is created first.
        QTest::newRow("a tie goes to a connection's side before a shared variable's")
            << QStringList{"viaVariable:own", "viaRecord:own", "relay:shared", "near:runtime_variable=speed",
                           "far:runtime_variable=speed"}
            << QStringList{"viaVariable>far", "viaRecord>relay", "relay>near"}
            << QStringList{"near=viaRecord_thread", "far=viaVariable_thread"};
        // x is directly connected to host, yet port_thread is expected: y, which reaches port
        // through z, has to count as placed there when x is decided.
        QTest::newRow("a device placed by the second round counts for the devices after it")
            << QStringList{"z:shared", "y:shared", "x:shared", "host:manager", "port:own"}
            << QStringList{"y>x", "y>z", "z>port", "x>host"}
            << QStringList{"z=port_thread", "y=port_thread", "x=port_thread"};
        // speedOut has no connection at all; only the variable name it shares with speedIn can
        // bring it into port_thread.
        QTest::newRow("same variable name counts as connected")
            << QStringList{"port:own", "speedIn:runtime_variable=speed", "speedOut:runtime_variable=speed"}
            << QStringList{"port>speedIn"} << QStringList{"speedIn=port_thread", "speedOut=port_thread"};
        // speed and Speed differ, so speedOut has no neighbour left and falls back to
        // defaultThread.
        QTest::newRow("variable names in another letter case are not shared")
            << QStringList{"port:own", "speedIn:runtime_variable=speed", "speedOut:runtime_variable=Speed"}
            << QStringList{"port>speedIn"} << QStringList{"speedIn=port_thread", "speedOut=defaultThread"};
        QTest::newRow("parked connection of a deferred device is followed")
            << QStringList{"port:own", "late:deferred"} << QStringList{"port>late"}
            << QStringList{"late=port_thread"};
    }

    void placementByPolicy()
    {
        QFETCH(QStringList, devices);
        QFETCH(QStringList, connections);
        QFETCH(QStringList, expected);

        makeManager(true);
        m_manager->initialise();
        build(devices, connections);
        // Placement follows the connections, so it has to come after build().
        m_manager->assignThreads();

        for (const QString& entry : expected) {
            const QString name = entry.section(QLatin1Char('='), 0, 0);
            // The device name is part of both sides, so a failure message shows which device is in
            // the wrong thread.
            QCOMPARE(name + QLatin1Char('=') + threadLabel(m_manager->getDeviceProxy(name)->getThread()), entry);
        }
    }

    void deviceRegisteredAfterAssignmentIsPlaced_data()
    {
        QTest::addColumn<bool>("multithreaded");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("expected");

        // The first "manager" is the registered type, the second the thread label.
        QTest::newRow("manager-thread type stays") << true << "manager" << "manager";
        QTest::newRow("own-thread type gets its own thread") << true << "own" << "late_thread";
        QTest::newRow("shared type goes to defaultThread") << true << "shared" << "defaultThread";
        QTest::newRow("single-threaded: shared type stays") << false << "shared" << "manager";
    }

    // Creates "late" only after assignThreads() has run and gives it no connections, so its type
    // and the threading mode alone decide where it goes.
    void deviceRegisteredAfterAssignmentIsPlaced()
    {
        QFETCH(bool, multithreaded);
        QFETCH(QString, type);
        QFETCH(QString, expected);

        makeManager(multithreaded);
        m_manager->initialise();
        build({"first:shared"}, {});
        m_manager->assignThreads();
        auto* device = qobject_cast<TestDevice*>(m_manager->createDevice(type, QStringLiteral("late"), false));
        QVERIFY(device);
        // Asks the object itself and not its proxy, which shows that the device was really moved.
        QCOMPARE(threadLabel(device->thread()), expected);

        // The device still runs events where it was put.
        QMetaObject::invokeMethod(device, "input", Qt::QueuedConnection, Q_ARG(double, 4.5));
        QTRY_COMPARE_WITH_TIMEOUT(device->lastInput, 4.5, waitMs);
    }

    void longChainIsPlacedInOneThread_data()
    {
        QTest::addColumn<QString>("headType");
        QTest::addColumn<QString>("expected");

        // headType applies to d0 only; the other devices of the chain are of type shared.
        QTest::newRow("shared devices only") << "shared" << "defaultThread";
        QTest::newRow("behind an own-thread device") << "own" << "d0_thread";
    }

    void longChainIsPlacedInOneThread()
    {
        QFETCH(QString, headType);
        QFETCH(QString, expected);

        // The devices' groups and distances are found with a small stack:
        // no walk over them may go as deep as the chain is long.
        constexpr int length = 10000;
        QStringList placedIn;
        // The manager is created, used and shut down inside the worker, so that assignThreads()
        // runs on the worker's small stack and not on the test's own.
        std::unique_ptr<QThread> worker(QThread::create([&placedIn, &headType] {
            InspectableManager manager(true);
            manager.registerDeviceType<TestDevice>(QStringLiteral("shared"));
            manager.registerDeviceType<OwnThreadDevice>(QStringLiteral("own"));
            manager.initialise();
            const auto name = [](int i) { return QStringLiteral("d") + QString::number(i); };
            for (int i = 0; i < length; ++i)
                manager.createDevice(i == 0 ? headType : QStringLiteral("shared"), name(i), false);
            const QString signal = QStringLiteral("output(double)");
            const QString slot = QStringLiteral("input(double)");
            // Records both ends of a connection directly on the proxies, without going through
            // connection strings. The bound i + 1 < length makes 9999 connections for 10000
            // devices.
            for (int i = 0; i + 1 < length; ++i) {
                manager.getDeviceProxy(name(i))->addOutgoingConnection(name(i + 1), signal, slot);
                manager.getDeviceProxy(name(i + 1))->addIncomingConnection(name(i), signal, slot);
            }
            manager.assignThreads();
            // Collects the distinct labels, so a chain kept together leaves exactly one entry.
            for (int i = 0; i < length; ++i) {
                const QString label = threadLabel(manager.getDeviceProxy(name(i))->getThread());
                if (!placedIn.contains(label))
                    placedIn.append(label);
            }
            manager.deinitialise(true);
        }));
        // Has to be set before start(). 256 KiB spread over 10000 devices is about 26 bytes each,
        // far too little for one nested call per device.
        worker->setStackSize(256 * 1024);
        worker->start();
        // placedIn is written by the worker alone and read only after this wait has succeeded, so
        // it needs no lock.
        QVERIFY(worker->wait(120000));
        QCOMPARE(placedIn, QStringList{expected});
    }

    void watchdogReportsAStuckThreadUntilItBeatsAgain()
    {
        makeManager(true);
        m_manager->setWatchdogTimings({20, 50, 300, 2000});
        m_manager->initialise();
        build({"port:own", "modbus:shared", "register:shared"}, {"port>modbus", "modbus>register"});
        // Starts capturing before the threads are assigned, so that the first report cannot be
        // missed.
        CapturedMessages log;
        m_manager->assignThreads();
        QThread* thread = m_manager->getDeviceProxy(QStringLiteral("port"))->getThread();

        // Held before it could beat even once: it is watched all the same.
        ThreadHold hold;
        hold.hold(m_manager->getDevice(QStringLiteral("port")));
        const QString report = QStringLiteral("seems to be stuck for ");
        // Waits for two reports, because a thread that stays stuck must be reported again and not
        // just once.
        QTRY_VERIFY_WITH_TIMEOUT(log.matching(report).size() >= 2, waitMs);
        const QStringList reports = log.matching(report);
        QVERIFY2(reports.first().startsWith(QStringLiteral("warning: QThread(")), qPrintable(reports.first()));
        QVERIFY2(reports.first().contains(QStringLiteral("name = \"port_thread\"")), qPrintable(reports.first()));
        // The names are expected in alphabetical order, whereas the devices were created as port,
        // modbus, register.
        QVERIFY2(reports.first().endsWith(
                     QStringLiteral("seconds. Assigned devices are: \"modbus, port, register\"")),
                 qPrintable(reports.first()));
        // The idle threads must not show up in the reports while this one is held.
        for (const QString& message : reports)
            QVERIFY2(message.contains(QStringLiteral("port_thread")), qPrintable(message));

        // Read while the thread is still held, so a different value later can only come from a
        // beat after the release.
        const qint64 lastBeat = m_manager->heartbeat(thread);
        hold.release();
        // Once the thread has beaten again, further checks stay quiet.
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->heartbeat(thread) != lastBeat, waitMs);
        // Counts the watchdog's checks from here on. Two of them may pass before the log is
        // emptied, so that a report still due from the stuck time does not count; the checks up to
        // the sixth must then add none.
        QSignalSpy checks(m_manager->watchdog(), &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(checks.count() >= 2, waitMs);
        log.clear();
        QTRY_VERIFY_WITH_TIMEOUT(checks.count() >= 6, waitMs);
        QCOMPARE(log.matching(report), QStringList());
    }

    void unresponsiveThreadIsReportedAndLeftRunning()
    {
        makeManager(true);
        // The idle shared thread must end within the wait even on a loaded
        // machine; the held one costs the test two such waits.
        m_manager->setWatchdogTimings({1000, 5000, 5000, 2000});
        m_manager->initialise();
        build({"port:own"}, {});
        m_manager->assignThreads();
        // Both threads are kept as QPointers, taken before deinitThreads() empties the manager's
        // list, so that their deletion can be observed afterwards. The first list entry is taken
        // to be the shared thread.
        const QPointer<QThread> thread = m_manager->getDeviceProxy(QStringLiteral("port"))->getThread();
        const QPointer<QThread> shared = m_manager->threads().first();

        ThreadHold hold;
        hold.hold(m_manager->getDevice(QStringLiteral("port")));
        CapturedMessages log;
        // Called directly, so that only the ending of the threads is tested and not the whole
        // shutdown.
        m_manager->deinitThreads();

        QCOMPARE(log.matching(QStringLiteral("not responding")),
                 QStringList{"critical: Thread  \"port_thread\"  is not responding. Terminating."});
        // The message above announces a termination, but none may follow.
        QCOMPARE(log.matching(QStringLiteral("terminated")), QStringList());
        // Not killed: it finishes its work and then ends on its own.
        QVERIFY(thread && thread->isRunning());
        QVERIFY(shared.isNull());
        // The manager drops the held thread from its list even though that thread is still
        // running.
        QVERIFY(m_manager->threads().isEmpty());
        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), waitMs);
    }

    void shutdownLeavesADeviceInAStuckThreadToThatThread()
    {
        makeManager(true);
        m_manager->setWatchdogTimings({1000, 5000, 5000, 2000});
        m_manager->initialise();
        build({"port:ownJournal", "spare:shared"}, {});
        m_manager->assignThreads();
        // Device and thread are remembered before the shutdown, because the manager no longer
        // lists the device afterwards.
        const QPointer<BaseDevice> port = m_manager->getDevice(QStringLiteral("port"));
        const QPointer<QThread> thread = port->thread();
        LifecycleJournal::take();

        // The thread is blocked before the device could even initialise.
        ThreadHold hold;
        hold.hold(port);
        m_manager->initialiseDevices(60000);
        QSignalSpy exited(m_manager.get(), &DeviceManager::exit);
        CapturedMessages log;
        m_manager->deinitialise(true);

        // A stuck thread must not keep the shutdown from finishing, nor make it announce its end
        // twice.
        QCOMPARE(exited.count(), 1);
        QVERIFY(m_manager->getDevices().isEmpty());
        QCOMPARE(log.matching(QStringLiteral("not responding")).size(), 1);
        // The manager has let go of the device, but the object must survive as long as its thread
        // is blocked.
        QVERIFY(port && thread && thread->isRunning());
        hold.release();
        // Deleted in its own thread once that thread gets to it; the thread
        // then ends and goes too.
        QTRY_VERIFY_WITH_TIMEOUT(port.isNull(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), waitMs);
        // Exactly one entry: the device is deleted once, not by both the manager and its thread.
        QCOMPARE(LifecycleJournal::take().filter(QStringLiteral("deleted")), QStringList{"deleted port"});
    }

    void saveWithAStuckThreadWritesLastKnownValues()
    {
        makeManager(true);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("stuck.yml"));
        // port gets its own thread, which is blocked later, while spare sits in another thread
        // that can still answer the save.
        QuarnTest::writeAndLoad(*m_manager, path,
                                "port:\n  type: own\n  params:\n    gain: 3\n"
                                "spare:\n  type: shared\n  params:\n    gain: 8\n");
        // What is on disk now is rewritten from the devices by the save.
        QuarnTest::writeFile(path, QuarnTest::currentConfig());

        CapturedMessages log;
        StuckThread stuck(m_manager->getDevice(QStringLiteral("port")));
        m_manager->saveYamlConfig();
        // The file was overwritten just before, so spare turning up in it is the sign that the
        // save has written its result.
        QTRY_VERIFY_WITH_TIMEOUT(QuarnTest::readFile(path).contains("spare"), waitMs);
        // Had the block ended by itself, the save could simply have waited for port, and the
        // checks below would prove nothing.
        QVERIFY2(!stuck.letGoByItself(), "the save waited for the stuck thread");

        const QByteArray saved = QuarnTest::readFile(path);
        // The text loaded at the start had no enabled line, so this block was written by the save,
        // with the gain of 3 that port was loaded with.
        QVERIFY2(saved.contains("port:\n  type: own\n  enabled: true\n  params:\n    gain: 3\n"), saved.constData());
        QVERIFY2(saved.contains("spare:\n  type: shared\n  enabled: true\n  params:\n    gain: 8\n"),
                 saved.constData());
        const QStringList reports = log.matching(QStringLiteral("did not answer"));
        // One report only: port did not answer, while spare did and must not be named.
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().contains(QStringLiteral("\"port\""))
                     && reports.first().contains(QStringLiteral("\"port_thread\"")),
                 qPrintable(reports.first()));
        // Frees the thread before cleanup() destroys the manager, which has to end its threads.
        stuck.release();
    }
};

QUARN_TEST_MAIN(TestManagerThreads)
#include "tst_managerthreads.moc"
