/*
 * Checks, as a Qt Test class, how a DeviceProxy reads, configures, initialises and connects a
 * device, both from the device's own thread and from another one. Before each test a new
 * DeviceManager learns four device types; most tests then create a device by type name, fetch its
 * proxy from the manager and compare the proxy's answers with the state of the device. The
 * threading tests move the device to a worker first and call afterwards, since the device's
 * current thread decides whether a call runs directly, is queued or is waited for. Connection
 * tests use a small host object that records what reaches it.
 */
#include "manager/devicemanager.h"
#include "manager/deviceproxy.h"
#include "manager/threadread.h"
#include "testdevices.h"
#include "testenvironment.h"

#include <QPointer>
#include <QSignalSpy>

#include <memory>

namespace {

// Upper limit for polled conditions. The QTRY macros return as soon as the condition holds, so the
// full five seconds pass only when a test fails.
constexpr int waitMs = 5000;

/// A host object on the other side of `connectObject`.
class HostObject : public QObject
{
    Q_OBJECT
public:
    // Keeps values in order of arrival. Tests compare the whole list, so a value delivered twice
    // or after a disconnect shows up too.
    QList<double> received;

public slots:
    // Tests reach this slot through the text "receive(double)", so a changed name or parameter
    // type fails at run time, not at compile time.
    void receive(double value) { received.append(value); }

signals:
    void send(double value);
    // Target of a signal-to-signal connection: the device's output is chained to it and a spy
    // counts what comes out.
    void relay(double value);
};

} // namespace

class TestDeviceProxy : public QObject
{
    Q_OBJECT

private:
    // Replaced in init() and dropped in cleanup(). Qt Test runs both around every test function
    // and data row, even when a check in between fails.
    std::unique_ptr<DeviceManager> m_manager;

    // The type must be one of the keys registered in init(). The manager chooses the device name,
    // such as "test0", and that name is then the key for the proxy lookup.
    QSharedPointer<DeviceProxy> create(const QString& type)
    {
        const QString name = m_manager->createDevice(type, false);
        return m_manager->getDeviceProxy(name);
    }

    // Steps past the proxy to the real object, to emit its signals and read its counters. The cast
    // gives null for a device of another class, so callers use it with type "test".
    static TestDevice* testDevice(const QSharedPointer<DeviceProxy>& proxy)
    {
        return qobject_cast<TestDevice*>(proxy->getDevice());
    }

private slots:
    void init()
    {
        m_manager = std::make_unique<DeviceManager>(false);
        m_manager->registerDeviceType<TestDevice>(QStringLiteral("test"));
        m_manager->registerDeviceType<FailingDevice>(QStringLiteral("failing"));
        m_manager->registerDeviceType<OwnThreadDevice>(QStringLiteral("ownThread"));
        m_manager->registerDeviceType<DeferredDevice>(QStringLiteral("deferred"));
    }

    // Runs after the test's local variables are gone, so a worker declared in a test is destroyed
    // before the manager is.
    void cleanup() { m_manager.reset(); }

    void readsTheDevice()
    {
        const auto proxy = create(QStringLiteral("test"));
        QCOMPARE(proxy->name(), QStringLiteral("test0"));
        QCOMPARE(proxy->type(), QStringLiteral("test"));
        // Parameter lookup ignores case: the same parameter is listed as "gain" below.
        QCOMPARE(proxy->getParam(QStringLiteral("GAIN")), QStringLiteral("1"));
        const QList<Param> params = proxy->getParams();
        QCOMPARE(params.size(), 2);
        QCOMPARE(params.at(0).name(), QStringLiteral("gain"));
        QCOMPARE(params.at(1).name(), QStringLiteral("mode"));
        // Overloads count as separate entries with full signatures. The exact comparison makes
        // this fail when a further signal becomes visible.
        QCOMPARE(proxy->getSignals(), (QStringList{QStringLiteral("output(double)"), QStringLiteral("output(QString)"),
                                                   QStringLiteral("value(int)")}));
        QVERIFY(!proxy->getSlots().contains(QStringLiteral("_initialise()")));
        QCOMPARE(proxy->getDeviceState(), BaseDevice::NotInitialised);
        QCOMPARE(proxy->getThread(), QThread::currentThread());

        // The pattern selects by method name: "output" matches output(double) and output(QString)
        // but not value(int), hence 2. Likewise "input" matches two slots and leaves out
        // setValue(int).
        QString pattern = QStringLiteral("output");
        QCOMPARE(proxy->grabMethods(pattern, QMetaMethod::Signal, false).size(), 2);
        pattern = QStringLiteral("input");
        QCOMPARE(proxy->grabMethods(pattern, QMetaMethod::Slot, false).size(), 2);

        // Connection entries are plain records here: no device named "t", "r" or "s" exists in
        // this manager, yet all are stored. This text entry also stays out of the outgoing list,
        // which holds one item further down.
        proxy->addSignal(QStringLiteral("this.input(double)<t.output(double)"));
        QCOMPARE(proxy->getConnections(), QStringList{QStringLiteral("this.input(double)<t.output(double)")});
        proxy->addOutgoingConnection(QStringLiteral("r"), QStringLiteral("output(double)"),
                                     QStringLiteral("input(double)"));
        proxy->addIncomingConnection(QStringLiteral("s"), QStringLiteral("value(int)"),
                                     QStringLiteral("setValue(int)"));
        QCOMPARE(proxy->getOutgoingConnections().size(), 1);
        QCOMPARE(proxy->getIncomingConnections().first().deviceName, QStringLiteral("s"));
        // Added as "r" and removed as "R", so device names are compared without regard to case.
        proxy->removeOutgoingConnection(QStringLiteral("R"), QStringLiteral("output(double)"),
                                        QStringLiteral("input(double)"));
        QVERIFY(proxy->getOutgoingConnections().isEmpty());
    }

    // The numbers are the policy enums cast to int. Reordering the enumerators would therefore
    // break these rows.
    void policiesComeFromTheRegisteredType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("threading");
        QTest::addColumn<int>("connection");

        QTest::newRow("shared thread, immediate") << "test" << 0 << 0;
        QTest::newRow("own thread") << "ownThread" << 1 << 0;
        QTest::newRow("deferred") << "deferred" << 0 << 1;
    }

    void policiesComeFromTheRegisteredType()
    {
        QFETCH(QString, type);
        QFETCH(int, threading);
        QFETCH(int, connection);
        const auto proxy = create(type);
        QCOMPARE(int(proxy->getThreadPolicy()), threading);
        QCOMPARE(int(proxy->getConnectionPolicy()), connection);
    }

    void unregisteredTypeGivesDefaultPolicies()
    {
        // The class is the one registered as "ownThread", but policies are looked up by the type
        // text. With "unknownType" nothing is found, and the defaults apply instead of the
        // own-thread policy.
        auto* device = new OwnThreadDevice;
        device->_setType(QStringLiteral("unknownType"));
        m_manager->registerDevice(device, QStringLiteral("loose"));
        const auto proxy = m_manager->getDeviceProxy(QStringLiteral("loose"));
        QCOMPARE(proxy->getThreadPolicy(), DeviceTypeInfo::SharedThread);
        QCOMPARE(proxy->getConnectionPolicy(), DeviceTypeInfo::Immediate);
    }

    void lifecycleInTheCallersThread()
    {
        const auto proxy = create(QStringLiteral("failing"));
        // False means not to wait, yet the result can be checked on the next line: the device
        // lives in the calling thread, so the call has finished on return.
        proxy->initialiseDevice(false);
        QVERIFY(!proxy->isInitialised());
        QCOMPARE(proxy->getDeviceState(), BaseDevice::Failed);
        QCOMPARE(proxy->getError(), QStringLiteral("Sensor not connected"));

        const auto working = create(QStringLiteral("test"));
        working->setParam(QStringLiteral("gain"), QStringLiteral("4"));
        QCOMPARE(working->getParam(QStringLiteral("gain")), QStringLiteral("4"));
        working->initialiseDevice();
        QVERIFY(working->isInitialised());
        QCOMPARE(working->getDeviceState(), BaseDevice::Working);
        working->deinitialiseDevice();
        QVERIFY(!working->isInitialised());
        QCOMPARE(testDevice(working)->deinitialiseCalls.load(), 1);
    }

    void asynchronousCallsRunLaterInTheDevicesThread()
    {
        const auto proxy = create(QStringLiteral("test"));
        TestDevice* device = testDevice(proxy);
        WorkerThread worker;
        proxy->moveToThread(&worker);
        QCOMPARE(proxy->getThread(), &worker);

        // Blocks the worker before the calls are made. Without the hold it could run them at once,
        // and the checks for the old gain "1" and zero initialise calls would depend on timing.
        ThreadHold hold;
        hold.hold(device);
        proxy->setParam(QStringLiteral("gain"), QStringLiteral("5"), false);
        proxy->initialiseDevice(false);
        // The worker is held, so neither call has run yet; reading the
        // device directly is safe while its thread waits.
        QCOMPARE(device->ParametersEntity::getParam(QStringLiteral("gain"))->raw(), QStringLiteral("1"));
        QCOMPARE(device->initialiseCalls.load(), 0);
        hold.release();

        // Nothing signals that the worker has drained its queue, so both results are polled.
        QTRY_COMPARE_WITH_TIMEOUT(proxy->getParam(QStringLiteral("gain")), QStringLiteral("5"), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(proxy->isInitialised(), waitMs);
        QCOMPARE(device->initialiseThread.load(), &worker);
    }

    void synchronousCallsReturnAfterTheWork()
    {
        const auto proxy = create(QStringLiteral("test"));
        TestDevice* device = testDevice(proxy);
        WorkerThread worker;
        proxy->moveToThread(&worker);

        // With true the proxy returns only after the worker has done the work. That is why this
        // test uses plain comparisons and no polling.
        proxy->setParam(QStringLiteral("gain"), QStringLiteral("7"), true);
        QCOMPARE(proxy->getParam(QStringLiteral("gain")), QStringLiteral("7"));

        proxy->initialiseDevice(true);
        QVERIFY(proxy->isInitialised());
        QCOMPARE(device->initialiseThread.load(), &worker);

        proxy->deinitialiseDevice(true);
        QVERIFY(!proxy->isInitialised());
        QCOMPARE(device->deinitialiseCalls.load(), 1);
    }

    void reinitialiseAnswersInOrder()
    {
        const auto proxy = create(QStringLiteral("test"));
        BaseDevice* device = proxy->getDevice();
        WorkerThread worker;
        proxy->moveToThread(&worker);
        proxy->initialiseDevice(true);

        QList<bool> answers;
        QObject here;
        // Connected after the first initialisation, so its answer is not counted. The context
        // object `here` belongs to the test's thread, which makes Qt queue the lambda there;
        // `answers` is thus touched by one thread only.
        QObject::connect(device, &BaseDevice::deviceInitialised, &here, [&answers](bool ok) { answers.append(ok); });
        proxy->reinitialiseDevice(true);
        QVERIFY(proxy->isInitialised());
        // The queued answers arrive once the event loop runs, which this macro takes care of while
        // polling. False comes from shutting down, true from starting again.
        QTRY_COMPARE_WITH_TIMEOUT(answers, (QList<bool>{false, true}), waitMs);
    }

    void readsRunInTheDevicesThread()
    {
        const auto proxy = create(QStringLiteral("test"));
        TestDevice* device = testDevice(proxy);
        WorkerThread worker;
        proxy->moveToThread(&worker);

        QCOMPARE(proxy->getParam(QStringLiteral("gain")), QStringLiteral("1"));
        // A correct value alone would not show where the read ran; the recorded thread proves that
        // the lookup happened in the worker.
        QCOMPARE(device->paramLookupThread.load(), &worker);

        // From the device's own thread the read runs at once instead of
        // waiting for itself.
        QString fromWorker;
        // Blocking the test thread until the lambda ends keeps the captured references valid. This
        // connection type would deadlock if the caller were already in the device's thread.
        QMetaObject::invokeMethod(
            device, [&] { fromWorker = proxy->getParam(QStringLiteral("mode")); }, Qt::BlockingQueuedConnection);
        QCOMPARE(fromWorker, QStringLiteral("fast"));
        QCOMPARE(proxy->getDeviceInfo().threadName, QStringLiteral("worker"));
    }

    // The "read" column picks the branch of the `answer` lambda in the test. The expected "4" is
    // the gain set before the thread gets stuck, and the error text stems from the failed
    // initialisation.
    void busyThreadAnswersFromLastKnownValues_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("expected");

        QTest::newRow("parameter") << "test"
                                   << "getParam"
                                   << "4";
        QTest::newRow("parameter list") << "test"
                                        << "getParams"
                                        << "4";
        QTest::newRow("snapshot") << "test"
                                  << "getDeviceInfo"
                                  << "4";
        QTest::newRow("error text") << "failing"
                                    << "getError"
                                    << "Sensor not connected";
        QTest::newRow("slots") << "test"
                               << "getSlots"
                               << "input(double) input(QString) setValue(int)";
    }

    void busyThreadAnswersFromLastKnownValues()
    {
        QFETCH(QString, type);
        QFETCH(QString, read);
        QFETCH(QString, expected);

        const auto proxy = create(type);
        WorkerThread worker;
        proxy->moveToThread(&worker);
        // Answered by the device itself, and so the last known values.
        proxy->setParam(QStringLiteral("gain"), QStringLiteral("4"), true);
        proxy->initialiseDevice(true);
        // The same read is repeated before, during and after the blockage and has to give the same
        // text each time.
        const auto answer = [&proxy, &read]() -> QString {
            if (read == QLatin1String("getParam"))
                return proxy->getParam(QStringLiteral("gain"));
            // Gain is the first parameter. QList::value() yields a default entry for an empty
            // list, so a missing parameter fails the comparison instead of asserting.
            if (read == QLatin1String("getParams"))
                return proxy->getParams().value(0).raw();
            if (read == QLatin1String("getDeviceInfo")) {
                // Name and thread are checked along with the gain; a mismatch returns a text that
                // can never equal the expected "4".
                const DeviceInfo info = proxy->getDeviceInfo();
                return info.name == proxy->name() && info.threadName == QLatin1String("worker")
                    ? info.params.value(0).raw()
                    : QStringLiteral("wrong snapshot");
            }
            if (read == QLatin1String("getError"))
                return proxy->getError();
            // Any name not matched above ends up here, so a misspelt "read" value would test the
            // slot list.
            return proxy->getSlots().join(QLatin1Char(' '));
        };
        QCOMPARE(answer(), expected);

        // Capturing starts before the thread is blocked, so the report from the first stuck read
        // is included.
        CapturedMessages log;
        StuckThread stuck(proxy->getDevice());
        // The first read waits its limit, the next ones give up at once.
        QCOMPARE(answer(), expected);
        QCOMPARE(answer(), expected);
        // Had the thread let go by itself, the answers could have come from the device rather than
        // from remembered values.
        QVERIFY2(!stuck.letGoByItself(), "the reads waited for the stuck thread");
        // Two reads met the stuck thread but one report is expected: giving up at once adds no
        // second message. The report has to name both device and thread.
        const QStringList reports = log.matching(QStringLiteral("did not answer"));
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().contains(QStringLiteral("\"%1\"").arg(proxy->name()))
                     && reports.first().contains(QStringLiteral("\"worker\"")),
                 qPrintable(reports.first()));
        stuck.release();

        // Once the read that waited has run, the device answers again.
        QTRY_VERIFY_WITH_TIMEOUT(!ThreadRead::isStalled(&worker), waitMs);
        QCOMPARE(answer(), expected);
        // Still one report in total, so the read after recovery was answered without a new
        // timeout.
        QCOMPARE(log.matching(QStringLiteral("did not answer")).size(), 1);
        // Gone before its thread ends, so the manager waits for nothing.
        m_manager->removeDevice(proxy->name());
    }

    void deviceInAStoppedThreadIsReachedDirectly()
    {
        const auto proxy = create(QStringLiteral("test"));
        // Never started, so it has no event loop. A blocking queued call would wait forever; the
        // proxy has to call the device directly, even when asked to wait.
        QThread stopped;
        proxy->moveToThread(&stopped);

        proxy->setParam(QStringLiteral("gain"), QStringLiteral("9"), true);
        QCOMPARE(proxy->getParam(QStringLiteral("gain")), QStringLiteral("9"));
        proxy->initialiseDevice(true);
        QVERIFY(proxy->isInitialised());
        proxy->deinitialiseDevice(true);
        QVERIFY(!proxy->isInitialised());
    }

    void proxyOutlivingItsDeviceAnswersWithDefaults()
    {
        const auto proxy = create(QStringLiteral("test"));
        m_manager->removeDevice(proxy->name());
        // The object may outlive removeDevice() until the event loop runs, so the test polls until
        // the proxy sees no device. The shared pointer held here keeps the proxy itself alive.
        QTRY_VERIFY_WITH_TIMEOUT(!proxy->getDevice(), waitMs);

        QVERIFY(proxy->name().isEmpty());
        QVERIFY(proxy->getParam(QStringLiteral("gain")).isEmpty());
        QVERIFY(proxy->getParams().isEmpty());
        QCOMPARE(proxy->getDeviceState(), DeviceProxy::noDeviceState);
        QVERIFY(proxy->getDeviceInfo().name.isNull());
        // Even with waiting requested, these calls must return without effect when there is no
        // device left to answer.
        proxy->setParam(QStringLiteral("gain"), QStringLiteral("2"), true);
        proxy->reinitialiseDevice(true);
        QVERIFY(!proxy->getThread());
    }

    void connectObjectStripsMethodCodes_data()
    {
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("method");

        QTest::newRow("plain signatures") << "output(double)" << "receive(double)";
        // Qt's SIGNAL() and SLOT() macros put the codes "2" and "1" in front of a signature, so
        // callers may pass texts in that form.
        QTest::newRow("with method codes") << "2output(double)" << "1receive(double)";
    }

    void connectObjectStripsMethodCodes()
    {
        QFETCH(QString, signal);
        QFETCH(QString, method);
        const auto proxy = create(QStringLiteral("test"));
        HostObject host;
        // The last argument gives the direction: false makes the device the sender and the host
        // the receiver, true the reverse.
        proxy->connectObject(&host, signal, method, false);
        emit testDevice(proxy)->output(1.5);
        QCOMPARE(host.received, QList<double>{1.5});

        // Uses plain signatures in both rows, so a connection made with method codes can be
        // removed without them. The 2.5 emitted next must not arrive, leaving 1.5 alone in the
        // list.
        proxy->disconnectObject(&host, QStringLiteral("output(double)"), QStringLiteral("receive(double)"), false);
        emit testDevice(proxy)->output(2.5);
        QCOMPARE(host.received, QList<double>{1.5});
    }

    void connectObjectToASignalOrTowardsTheDevice()
    {
        const auto proxy = create(QStringLiteral("test"));
        TestDevice* device = testDevice(proxy);
        HostObject host;

        QSignalSpy relayed(&host, &HostObject::relay);
        // The code "2" marks the target as a signal, so each output of the device is emitted again
        // by the host.
        proxy->connectObject(&host, QStringLiteral("output(double)"), QStringLiteral("2relay(double)"), false);
        emit device->output(3.0);
        QCOMPARE(relayed.count(), 1);
        QCOMPARE(relayed.first().first().toDouble(), 3.0);

        proxy->connectObject(&host, QStringLiteral("send(double)"), QStringLiteral("input(double)"), true);
        emit host.send(4.0);
        // Both objects live in this thread, so the slot has run by the time emit returns and no
        // polling is needed.
        QCOMPARE(device->lastInput, 4.0);
    }

    void staticConnectWithOneProxy()
    {
        const auto proxy = create(QStringLiteral("test"));
        TestDevice* device = testDevice(proxy);
        HostObject host;

        DeviceProxy::connect(proxy.data(), QStringLiteral("output(double)"), &host, QStringLiteral("receive(double)"));
        emit device->output(5.0);
        QCOMPARE(host.received, QList<double>{5.0});

        // Here argument order alone sets the direction: the sender comes first, whether it is the
        // proxy or the plain object.
        DeviceProxy::connect(&host, QStringLiteral("send(double)"), proxy.data(), QStringLiteral("input(double)"));
        emit host.send(6.0);
        QCOMPARE(device->lastInput, 6.0);

        DeviceProxy::disconnect(proxy.data(), QStringLiteral("output(double)"), &host,
                                QStringLiteral("receive(double)"));
        DeviceProxy::disconnect(&host, QStringLiteral("send(double)"), proxy.data(), QStringLiteral("input(double)"));
        // Emitted after both disconnects: 7.0 must not reach the host nor 8.0 the device, so the
        // earlier 5.0 and 6.0 remain.
        emit device->output(7.0);
        emit host.send(8.0);
        QCOMPARE(host.received, QList<double>{5.0});
        QCOMPARE(device->lastInput, 6.0);
    }

    void staticConnectOfTwoPlainObjectsWarnsAndConnects()
    {
        HostObject sender;
        HostObject receiver;
        // Has to precede the call that warns. Qt Test also fails the test if the announced message
        // never appears, so the exact wording matters.
        QTest::ignoreMessage(QtWarningMsg, "DeviceProxy::connect is not meant to be used for connecting two QObjects!");
        DeviceProxy::connect(&sender, QStringLiteral("2send(double)"), &receiver, QStringLiteral("1receive(double)"));
        emit sender.send(1.0);
        QCOMPARE(receiver.received, QList<double>{1.0});
    }

    void proxyWithoutManagerConnectsNothing()
    {
        TestDevice device;
        // Built by hand with a null manager. Connecting must then do nothing at all, so the
        // emitted 1.0 never reaches the host.
        DeviceProxy proxy(&device, nullptr);
        HostObject host;
        DeviceProxy::connect(&proxy, QStringLiteral("output(double)"), &host, QStringLiteral("receive(double)"));
        emit device.output(1.0);
        QVERIFY(host.received.isEmpty());
    }

    void invokableByName()
    {
        const auto proxy = create(QStringLiteral("test"));
        QString name;
        QVERIFY(QMetaObject::invokeMethod(proxy.data(), "name", Q_RETURN_ARG(QString, name)));
        QCOMPARE(name, proxy->name());
        // Found by text through the meta-object, where invokeMethod() returns false if nothing
        // matches. Two arguments suffice because moc also registers the shorter form of a method
        // with default arguments.
        QVERIFY(QMetaObject::invokeMethod(proxy.data(), "setParam", Q_ARG(QString, QStringLiteral("gain")),
                                          Q_ARG(QString, QStringLiteral("3"))));
        QVERIFY(QMetaObject::invokeMethod(proxy.data(), "_initialise"));
        QVERIFY(proxy->isInitialised());
        QCOMPARE(proxy->getParam(QStringLiteral("gain")), QStringLiteral("3"));
    }
};

// The classes with Q_OBJECT are defined in this source file, so the generated moc code has to be
// included after them.
QUARN_TEST_MAIN(TestDeviceProxy)
#include "tst_deviceproxy.moc"
