#include "manager/devicemanager.h"
#include "testdevices.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QPointer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

constexpr int waitMs = 10000;
// The initialisation timer counts whole seconds.
constexpr int shortTimeoutMs = 1000;

/// The manager's side of a configuration load, done as the loader does it.
class LoadingManager : public DeviceManager
{
public:
    using DeviceManager::DeviceManager;

    void setHardTimeout(bool on) { m_hardTimeout = on; }
    bool initialisationTimerActive() const { return m_initialisationTimer.isActive(); }
    QVector<QPointer<QThread> > threads() const { return m_threads; }

    /// What the loader does for an entry whose "enabled" is not true.
    void markNotEnabled(const QString& name)
    {
        BaseDevice* device = getDevice(name);
        QObject::disconnect(this, &DeviceManager::initDevices, device, &BaseDevice::_initialise);
        QObject::disconnect(this, &DeviceManager::initialised, device, &BaseDevice::postInitialisation);
        ++m_failedCount;
        setDeviceNotEnabled(name);
    }
};

/// A host that stops the manager from a slot fed by a device, after a
/// number of values: by a shutdown or by deleting the manager.
class StoppingHost : public QObject
{
    Q_OBJECT
public:
    std::unique_ptr<DeviceManager>* manager = nullptr;
    bool deleteManager = false;
    /// What the slot does instead of the shutdown, when set.
    std::function<void()> stop;
    int stopAt = 3;
    /// A device the host deletes itself once the manager has let it go.
    QPointer<BaseDevice> deleteAfterwards;
    int values = 0;
    /// Whether the device that fed the slot still existed when the stop returned.
    bool feederOutlivedTheStop = false;

public slots:
    void take(double)
    {
        if (++values != stopAt)
            return;
        const QPointer<QObject> feeder(sender());
        if (stop)
            stop();
        else if (deleteManager)
            manager->reset();
        else
            (*manager)->deinitialise(true);
        feederOutlivedTheStop = !feeder.isNull();
        delete deleteAfterwards.data();
        emit stopped();
    }

signals:
    void stopped();
};

/// A device whose preShutdown() removes another device.
class RemovingJournalDevice : public JournalDevice
{
public:
    static inline DeviceManager* manager = nullptr;
    static inline QString victim;

    void preShutdown() override
    {
        JournalDevice::preShutdown();
        if (manager)
            manager->removeDevice(victim);
    }
};

/// A journal device that says so while it initialises.
class StoppingJournalDevice : public JournalDevice
{
    Q_OBJECT
public:
    bool initialise() override
    {
        const bool initialised = JournalDevice::initialise();
        emit initialising();
        return initialised;
    }

signals:
    void initialising();
};

/// A journal device that says so while it deinitialises, before its
/// answer leaves.
class SignallingJournalDevice : public JournalDevice
{
    Q_OBJECT
public:
    void deinitialise() override
    {
        JournalDevice::deinitialise();
        emit deinitialising();
    }

signals:
    void deinitialising();
};

/// A journal device whose deinitialisation holds its thread until the test
/// lets it go, or `waitMs` has passed.
class HeldJournalDevice : public JournalDevice
{
    Q_OBJECT
public:
    static inline QSemaphore letGo{0};

    void deinitialise() override
    {
        letGo.tryAcquire(1, waitMs);
        JournalDevice::deinitialise();
    }
};

/// The names a message quotes, sorted.
QStringList quotedNames(const QString& message)
{
    QStringList names;
    QRegularExpressionMatchIterator match = QRegularExpression(QStringLiteral("\"([^\"]*)\"")).globalMatch(message);
    while (match.hasNext())
        names.append(match.next().captured(1));
    names.sort();
    return names;
}

/// The messages in which the manager reports an initialisation.
QStringList initialisationReport(const CapturedMessages& log)
{
    QStringList report;
    for (const QString& message : log.all()) {
        for (const char* part : {"initialised successfully", "not yet initialised", "failed to initialise",
                                 "Timeout!", "Remaining devices", "Connection not made"}) {
            if (message.contains(QLatin1String(part))) {
                report.append(message);
                break;
            }
        }
    }
    return report;
}

} // namespace

class TestManagerLifecycle : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LoadingManager> m_manager;

    void makeManager(bool multithreaded)
    {
        m_manager = std::make_unique<LoadingManager>(multithreaded);
        m_manager->registerDeviceType<JournalDevice>(QStringLiteral("journal"));
        m_manager->registerDeviceType<OwnThreadJournalDevice>(QStringLiteral("ownJournal"));
        m_manager->registerDeviceType<DeferredJournalDevice>(QStringLiteral("deferredJournal"));
        m_manager->registerDeviceType<FailingJournalDevice>(QStringLiteral("failingJournal"));
    }

    /// Loads "name:type" devices and "sender>receiver" connections in the
    /// loader's order; "name:type:notEnabled" marks a device not enabled,
    /// "name:type:silent" one that never answers.
    void load(const QStringList& devices, const QStringList& connections, int timeout, bool hardTimeout = false)
    {
        m_manager->setHardTimeout(hardTimeout);
        m_manager->initialise();
        QStringList notEnabled;
        QStringList silent;
        for (const QString& entry : devices) {
            const QString name = entry.section(QLatin1Char(':'), 0, 0);
            const QString mark = entry.section(QLatin1Char(':'), 2);
            if (mark == QLatin1String("notEnabled"))
                notEnabled.append(name);
            if (mark == QLatin1String("silent"))
                silent.append(name);
            QVERIFY2(m_manager->createDevice(entry.section(QLatin1Char(':'), 1, 1), name, false), qPrintable(entry));
        }
        for (const QString& name : qAsConst(notEnabled))
            m_manager->markNotEnabled(name);
        for (const QString& name : qAsConst(silent)) {
            QObject::disconnect(m_manager.get(), &DeviceManager::initDevices, m_manager->getDevice(name),
                                &BaseDevice::_initialise);
        }
        for (const QString& connection : connections) {
            m_manager->getDeviceProxy(connection.section(QLatin1Char('>'), 1))
                ->addSignal(QStringLiteral("this.input(double)<") + connection.section(QLatin1Char('>'), 0, 0)
                            + QStringLiteral(".output(double)"));
        }
        for (const QString& name : m_manager->getDevices())
            m_manager->connectDevice(name);
        if (m_manager->getMultithreaded())
            m_manager->assignThreads();
        m_manager->initialiseDevices(timeout);
    }

    TestDevice* device(const QString& name) { return qobject_cast<TestDevice*>(m_manager->getDevice(name)); }

private slots:
    void init() { LifecycleJournal::take(); }
    void cleanup() { m_manager.reset(); }

    void emptyConfigurationInitialisesAtOnce()
    {
        makeManager(true);
        QSignalSpy initialised(m_manager.get(), &DeviceManager::initialised);
        QSignalSpy initDevices(m_manager.get(), &DeviceManager::initDevices);
        QTest::ignoreMessage(QtDebugMsg, "Device manager initialised with no devices");
        load({}, {}, waitMs);
        QCOMPARE(initialised.count(), 1);
        QCOMPARE(initDevices.count(), 0);
        QVERIFY(m_manager->isInitialised());
        QVERIFY(!m_manager->initialisationTimerActive());
    }

    void completionReport_data()
    {
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<QStringList>("connections");
        QTest::addColumn<bool>("hardTimeout");
        QTest::addColumn<QStringList>("report");
        QTest::addColumn<bool>("succeeds");

        QTest::newRow("all answer")
            << QStringList{"a:journal", "b:journal"} << QStringList{"a>b"} << true
            << QStringList{"debug: 2 of 2 devices initialised successfully. 1 connections have been made."}
            << true;
        QTest::newRow("failure with an error text")
            << QStringList{"a:journal", "broken:failingJournal"} << QStringList{} << true
            << QStringList{"critical: broken failed to initialise! Error: Sensor not connected",
                           "critical: 1 of 2 devices initialised successfully. 0 connections have been made."}
            << true;
        // A device left out on purpose counts with the initialised ones.
        QTest::newRow("not enabled device is not awaited, hard time-out")
            << QStringList{"a:journal", "off:journal:notEnabled"} << QStringList{} << true
            << QStringList{"debug: 2 of 2 devices initialised successfully. 0 connections have been made."}
            << true;
        QTest::newRow("not enabled device beside a failure")
            << QStringList{"a:journal", "off:journal:notEnabled", "broken:failingJournal"} << QStringList{} << true
            << QStringList{"critical: broken failed to initialise! Error: Sensor not connected",
                           "critical: 2 of 3 devices initialised successfully. 0 connections have been made."}
            << true;
        QTest::newRow("device that never answers, soft time-out")
            << QStringList{"a:journal", "mute:journal:silent"} << QStringList{} << false
            << QStringList{"critical: Timeout! Couldn't complete devices initialisation",
                           "debug: Remaining devices: (\"mute\")", "critical: 1 devices not yet initialised: mute",
                           "critical: 1 of 2 devices initialised successfully. 0 connections have been made."}
            << true;
        QTest::newRow("device that never answers, hard time-out")
            << QStringList{"a:journal", "mute:journal:silent"} << QStringList{} << true
            << QStringList{"critical: Timeout! Couldn't complete devices initialisation",
                           "debug: Remaining devices: (\"mute\")", "critical: 1 devices not yet initialised: mute",
                           "critical: 1 of 2 devices initialised successfully. 0 connections have been made."}
            << false;
    }

    void completionReport()
    {
        QFETCH(QStringList, devices);
        QFETCH(QStringList, connections);
        QFETCH(bool, hardTimeout);
        QFETCH(QStringList, report);
        QFETCH(bool, succeeds);

        makeManager(true);
        QSignalSpy initialised(m_manager.get(), &DeviceManager::initialised);
        QSignalSpy failed(m_manager.get(), &DeviceManager::failed);
        CapturedMessages log;
        load(devices, connections, shortTimeoutMs, hardTimeout);

        QTRY_COMPARE_WITH_TIMEOUT(initialised.count() + failed.count(), 1, waitMs);
        QCOMPARE(initialisationReport(log), report);
        QCOMPARE(initialised.count(), succeeds ? 1 : 0);
        QCOMPARE(m_manager->isInitialised(), succeeds);
        // The time-out expiring later changes nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!m_manager->initialisationTimerActive(), waitMs);
        QCoreApplication::processEvents();
        QCOMPARE(initialised.count() + failed.count(), 1);
        QCOMPARE(initialisationReport(log), report);

        if (!succeeds) {
            // A late answer after failed() does not initialise that load.
            QSignalSpy answered(m_manager.get(), &DeviceManager::deviceInitialised);
            m_manager->initialiseDevice(QStringLiteral("mute"));
            QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, waitMs);
            QCoreApplication::processEvents();
            QCOMPARE(initialised.count(), 0);
            QVERIFY(!m_manager->isInitialised());
        }
    }

    void failureTextArrivesWhileTheDeviceThreadIsBusy()
    {
        makeManager(true);
        QSignalSpy initialised(m_manager.get(), &DeviceManager::initialised);
        CapturedMessages log;
        load({"a:journal", "broken:failingJournal"}, {}, waitMs);
        // The hold queues behind the initialisations, so the answers are on
        // their way to the manager before its thread is kept busy.
        StuckThread busy(m_manager->getDevice(QStringLiteral("broken")));
        QTRY_COMPARE_WITH_TIMEOUT(initialised.count(), 1, waitMs);
        busy.release();
        QVERIFY(!busy.letGoByItself());
        QCOMPARE(initialisationReport(log),
                 (QStringList{"critical: broken failed to initialise! Error: Sensor not connected",
                              "critical: 1 of 2 devices initialised successfully. 0 connections have been made."}));
    }

    void lateSuccessMakesParkedConnections()
    {
        makeManager(true);
        QSignalSpy initialised(m_manager.get(), &DeviceManager::initialised);
        CapturedMessages log;
        load({"source:journal", "late:deferredJournal:silent", "later:deferredJournal"},
             {"source>late", "late>later"}, shortTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(initialised.count(), 1, waitMs);
        QCOMPARE(log.matching(QStringLiteral("Connection not made")),
                 (QStringList{"warning: Connection not made, waiting for its devices: later.input(double)<late.output(double)",
                              "warning: Connection not made, waiting for its devices: late.input(double)<source.output(double)"}));
        auto* late = device(QStringLiteral("late"));
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<JournalDevice*>(late)->postInitialisationCalls.load(), 1, waitMs);

        log.clear();
        QSignalSpy answered(m_manager.get(), &DeviceManager::deviceInitialised);
        m_manager->initialiseDevice(QStringLiteral("late"));
        QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, waitMs);
        QCOMPARE(answered.first(), (QVariantList{QStringLiteral("late"), true}));
        QCOMPARE(log.matching(QStringLiteral("initialised.")), QStringList{"debug: late initialised."});
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<JournalDevice*>(late)->postInitialisationCalls.load(), 2, waitMs);

        // Both parked connections now carry values, across threads.
        auto* source = device(QStringLiteral("source"));
        auto* later = device(QStringLiteral("later"));
        emit source->output(2.5);
        QTRY_COMPARE_WITH_TIMEOUT(late->lastInput, 2.5, waitMs);
        QMetaObject::invokeMethod(late, [late] { emit late->output(7.0); });
        QTRY_COMPARE_WITH_TIMEOUT(later->lastInput, 7.0, waitMs);
    }

    void reinitialiseAnswersFalseThenTrue()
    {
        makeManager(true);
        QSignalSpy initialised(m_manager.get(), &DeviceManager::initialised);
        load({"a:journal"}, {}, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(initialised.count(), 1, waitMs);
        auto* a = static_cast<JournalDevice*>(device(QStringLiteral("a")));
        QTRY_COMPARE_WITH_TIMEOUT(a->postInitialisationCalls.load(), 1, waitMs);

        QSignalSpy answered(m_manager.get(), &DeviceManager::deviceInitialised);
        m_manager->reinitialiseDevice(QStringLiteral("a"));
        QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 2, waitMs);
        QCOMPARE(answered.at(0), (QVariantList{QStringLiteral("a"), false}));
        QCOMPARE(answered.at(1), (QVariantList{QStringLiteral("a"), true}));
        QTRY_COMPARE_WITH_TIMEOUT(a->postInitialisationCalls.load(), 2, waitMs);
    }

    void shutdownOrder_data()
    {
        QTest::addColumn<bool>("stopThreads");
        QTest::newRow("threads stopped") << true;
        QTest::newRow("threads kept") << false;
    }

    void shutdownOrder()
    {
        QFETCH(bool, stopThreads);

        makeManager(true);
        QSignalSpy initialised(m_manager.get(), &DeviceManager::initialised);
        load({"port:ownJournal", "relay:journal", "spare:journal"}, {"port>relay"}, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(initialised.count(), 1, waitMs);
        QCOMPARE(m_manager->getDeviceProxy(QStringLiteral("relay"))->getThread()->objectName(),
                 QStringLiteral("port_thread"));
        const QVector<QPointer<QThread> > threads = m_manager->threads();
        QCOMPARE(threads.size(), 2);
        for (const QString& name : QStringList{"port", "relay", "spare"}) {
            QTRY_COMPARE_WITH_TIMEOUT(static_cast<JournalDevice*>(device(name))->postInitialisationCalls.load(), 1,
                                      waitMs);
        }
        QCOMPARE(LifecycleJournal::take().size(), 6);

        QSignalSpy exited(m_manager.get(), &DeviceManager::exit);
        CapturedMessages log;
        m_manager->deinitialise(stopThreads);

        QCOMPARE(exited.count(), 1);
        QVERIFY(m_manager->getDevices().isEmpty());
        QVERIFY(!m_manager->isInitialised());
        const QStringList journal = LifecycleJournal::take();
        QCOMPARE(journal.size(), 9);
        // Every preShutdown before any deinitialise, every deinitialise
        // before any deletion, and each device deleted where it lives.
        for (int i = 0; i < 3; ++i)
            QVERIFY2(journal.at(i).startsWith(QStringLiteral("preShutdown ")), qPrintable(journal.join(", ")));
        for (int i = 3; i < 6; ++i)
            QVERIFY2(journal.at(i).startsWith(QStringLiteral("deinitialise ")), qPrintable(journal.join(", ")));
        QStringList deleted = journal.mid(6);
        deleted.sort();
        QCOMPARE(deleted, (QStringList{"deleted port", "deleted relay", "deleted spare"}));
        QCOMPARE(log.matching(QStringLiteral("deinitialis")),
                 (QStringList{"debug: Waiting devices deinitialisation...",
                              "debug: All devices have been successfully deinitialised!"}));
        for (const QPointer<QThread>& thread : threads)
            QCOMPARE(thread.isNull(), stopThreads);
        QCOMPARE(m_manager->threads().isEmpty(), stopThreads);
    }

    void shutdownWithoutInitialisedDevicesStillReleasesThem()
    {
        makeManager(true);
        QSignalSpy initialised(m_manager.get(), &DeviceManager::initialised);
        load({"broken:failingJournal", "mute:journal:silent"}, {}, shortTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(initialised.count(), 1, waitMs);
        const QPointer<BaseDevice> broken = m_manager->getDevice(QStringLiteral("broken"));
        const QPointer<BaseDevice> mute = m_manager->getDevice(QStringLiteral("mute"));
        // Their postInitialisation() runs in their thread after initialised().
        for (const QPointer<BaseDevice>& device : {broken, mute}) {
            QTRY_COMPARE_WITH_TIMEOUT(static_cast<JournalDevice*>(device.data())->postInitialisationCalls.load(), 1,
                                      waitMs);
        }
        LifecycleJournal::take();

        QSignalSpy exited(m_manager.get(), &DeviceManager::exit);
        CapturedMessages log;
        m_manager->deinitialise(true);

        QCOMPARE(exited.count(), 1);
        QVERIFY(broken.isNull());
        QVERIFY(mute.isNull());
        QVERIFY(m_manager->getDevices().isEmpty());
        QStringList journal = LifecycleJournal::take();
        QCOMPARE(journal.first(), QStringLiteral("deinitialise broken"));
        journal.removeFirst();
        journal.sort();
        QCOMPARE(journal, (QStringList{"deleted broken", "deleted mute"}));
        QCOMPARE(log.matching(QStringLiteral("Waiting devices")), QStringList());

        // The same names load again.
        load({"broken:journal", "mute:journal"}, {}, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(initialised.count(), 2, waitMs);
        QCOMPARE(m_manager->getDevices().size(), 2);
    }

    void shutdownNamesTheDevicesItWaitsFor()
    {
        makeManager(true);
        m_manager->registerDeviceType<HeldJournalDevice>(QStringLiteral("heldJournal"));
        QSignalSpy initialised(m_manager.get(), &DeviceManager::initialised);
        load({"early:journal", "held:heldJournal", "late:failingJournal"}, {}, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(initialised.count(), 1, waitMs);
        // Renamed after their answers, one initialised and one failed: the
        // shutdown waits for both under the names they have now. The three
        // share the default thread, so the last waits behind the held one.
        QVERIFY(m_manager->renameDevice(QStringLiteral("held"), QStringLiteral("kept")));
        QVERIFY(m_manager->renameDevice(QStringLiteral("late"), QStringLiteral("later")));

        CapturedMessages log;
        bool letGo = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&log, &letGo] {
            if (!letGo && !log.matching(QStringLiteral("Remaining devices")).isEmpty()) {
                letGo = true;
                HeldJournalDevice::letGo.release();
            }
        });
        watch.start(10);
        m_manager->deinitialise(true);

        const QStringList reports = log.matching(QStringLiteral("Remaining devices"));
        QVERIFY(letGo);
        QCOMPARE(quotedNames(reports.first()), (QStringList{"kept", "later"}));
        QCOMPARE(log.matching(QStringLiteral("All devices have been successfully deinitialised")).size(), 1);
        QCOMPARE(log.matching(QStringLiteral("Timeout!")), QStringList());
        QStringList journal = LifecycleJournal::take().filter(QStringLiteral("deinitialise"));
        journal.sort();
        QCOMPARE(journal, (QStringList{"deinitialise early", "deinitialise kept", "deinitialise later"}));
    }

    void stopFromASlotFedByTheDevice_data()
    {
        QTest::addColumn<bool>("deleteManager");
        QTest::addColumn<bool>("hostDeletesADevice");
        QTest::newRow("deinitialise") << false << false;
        QTest::newRow("delete the manager") << true << false;
        QTest::newRow("deinitialise, then the host deletes a device") << false << true;
    }

    // The device whose signal reached the slot is still inside its own call
    // when the manager lets it go; it may be deleted only once that call has
    // returned, and the shutdown is complete all the same. A device deleted
    // by someone else before then is passed over.
    void stopFromASlotFedByTheDevice()
    {
        QFETCH(bool, deleteManager);
        QFETCH(bool, hostDeletesADevice);

        std::unique_ptr<DeviceManager> manager = std::make_unique<DeviceManager>(false);
        manager->initialise();
        BaseDevice* clock = manager->createDevice(QStringLiteral("timer"), QStringLiteral("clock"), false);
        QVERIFY(clock);
        const QPointer<BaseDevice> spare =
            manager->createDevice(QStringLiteral("timer"), QStringLiteral("spare"), false);
        QVERIFY(spare);
        manager->setDeviceParameter(QStringLiteral("clock"), QStringLiteral("period"), QStringLiteral("10"));
        QSignalSpy initialised(manager.get(), &DeviceManager::initialised);
        manager->initialiseDevices(waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(initialised.count(), 1, waitMs);

        StoppingHost host;
        host.manager = &manager;
        host.deleteManager = deleteManager;
        if (hostDeletesADevice)
            host.deleteAfterwards = spare.data();
        manager->connectObject(QStringLiteral("clock"), &host, QStringLiteral("outputTime(double)"),
                               QStringLiteral("take(double)"), false);
        const QPointer<BaseDevice> watched(clock);
        QSignalSpy stopped(&host, &StoppingHost::stopped);
        QSignalSpy exited(manager.get(), &DeviceManager::exit);
        QVERIFY(stopped.wait(waitMs));

        QCOMPARE(manager == nullptr, deleteManager);
        if (!deleteManager) {
            QCOMPARE(exited.count(), 1);
            QVERIFY(manager->getDevices().isEmpty());
            QVERIFY(!manager->isInitialised());
        }
        QTRY_VERIFY_WITH_TIMEOUT(watched.isNull(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(spare.isNull(), waitMs);
        QCOMPARE(host.values, 3);
    }

    void stopFromASlotFedDuringInitialisation_data()
    {
        QTest::addColumn<bool>("insideEventLoop");
        QTest::addColumn<bool>("deleteManager");
        QTest::newRow("before the event loop, deinitialise") << false << false;
        QTest::newRow("before the event loop, delete the manager") << false << true;
        QTest::newRow("inside the event loop, deinitialise") << true << false;
        QTest::newRow("inside the event loop, delete the manager") << true << true;
    }

    // A single-threaded manager initialises its devices inside its own call,
    // so a value reaches the host's slot with the manager's call and the
    // device's on the stack, whether or not an event loop runs: a host that
    // loads before it enters its event loop stops it there. The device is
    // let go only once those calls have returned, and the manager's call
    // touches nothing of a manager the slot deleted.
    void stopFromASlotFedDuringInitialisation()
    {
        QFETCH(bool, insideEventLoop);
        QFETCH(bool, deleteManager);

        std::unique_ptr<DeviceManager> manager = std::make_unique<DeviceManager>(false);
        manager->initialise();
        const QPointer<BaseDevice> one = manager->createDevice(QStringLiteral("constant"), QStringLiteral("one"), false);
        QVERIFY(one);
        const QPointer<BaseDevice> clock = manager->createDevice(QStringLiteral("timer"), QStringLiteral("clock"), false);
        QVERIFY(clock);
        manager->setDeviceParameter(QStringLiteral("one"), QStringLiteral("emitOnInitalization"), QStringLiteral("true"));

        StoppingHost host;
        host.manager = &manager;
        host.deleteManager = deleteManager;
        host.stopAt = 1;
        manager->connectObject(QStringLiteral("one"), &host, QStringLiteral("output(double)"),
                               QStringLiteral("take(double)"), false);
        QSignalSpy stopped(&host, &StoppingHost::stopped);
        QSignalSpy initialised(manager.get(), &DeviceManager::initialised);
        QSignalSpy exited(manager.get(), &DeviceManager::exit);
        QSignalSpy oneStopped(one.data(), &BaseDevice::deviceDeinitialised);
        QSignalSpy clockStopped(clock.data(), &BaseDevice::deviceDeinitialised);
        if (insideEventLoop) {
            QTimer::singleShot(0, manager.get(), [&manager] { manager->initialiseDevices(waitMs); });
            QVERIFY(stopped.wait(waitMs));
        } else {
            manager->initialiseDevices(waitMs);
            QCOMPARE(stopped.count(), 1);
        }

        QVERIFY(host.feederOutlivedTheStop);
        QCOMPARE(manager == nullptr, deleteManager);
        if (!deleteManager) {
            QCOMPARE(exited.count(), 1);
            QCOMPARE(initialised.count(), 1);
            QVERIFY(manager->getDevices().isEmpty());
            QVERIFY(!manager->isInitialised());
        }
        QTRY_VERIFY_WITH_TIMEOUT(one.isNull(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(clock.isNull(), waitMs);
        QCOMPARE(host.values, 1);
        // The device whose initialisation fed the slot had initialised by
        // the time it was let go: it is stopped once, like the other.
        QCOMPARE(oneStopped.count(), 1);
        QCOMPARE(clockStopped.count(), 1);
    }

    void stopFromASlotFedByADirectCall_data()
    {
        QTest::addColumn<QStringList>("slotCalls");
        QTest::newRow("deinitialise") << QStringList{"deinitialise"};
        QTest::newRow("remove the feeder, deinitialise") << QStringList{"remove", "deinitialise"};
        QTest::newRow("deinitialise twice") << QStringList{"deinitialise", "deinitialise"};
        QTest::newRow("deinitialise, load again") << QStringList{"deinitialise", "load"};
        QTest::newRow("deinitialise keeping the threads, initialise, initialise the devices")
            << QStringList{"deinitialise keeping threads", "initialise", "initialiseDevices"};
        QTest::newRow("remove the feeder, initialise the devices") << QStringList{"remove", "initialiseDevices"};
        QTest::newRow("remove the feeder, run an event loop") << QStringList{"remove", "event loop"};
        QTest::newRow("deinitialise, run an event loop") << QStringList{"deinitialise", "event loop"};
        QTest::newRow("a device that answers in a load begun in the slot removes the feeder")
            << QStringList{"initialise a device that removes the feeder"};
    }

    // A host may call a device outside any event, as from main() before it
    // enters its event loop, and stop or change the manager from a slot that
    // the device's output reaches: the device is then still inside that call
    // when the manager lets it go, whatever the slot goes on to call,
    // including a load, whose call into the devices ends before the host's
    // does, and an event loop of its own. The manager cannot see such a
    // call, so it holds the devices of its thread until deferred deletions
    // are delivered outside any event loop, or until it is deleted; none of
    // them hears from the manager again.
    void stopFromASlotFedByADirectCall()
    {
        QFETCH(QStringList, slotCalls);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString config = folder.filePath(QStringLiteral("again.yml"));
        QuarnTest::writeFile(config, "configVersion: 15\nautoGenerated: true\none:\n  type: constant\n");

        std::unique_ptr<DeviceManager> manager = std::make_unique<DeviceManager>(false);
        manager->initialise();
        const QPointer<BaseDevice> one = manager->createDevice(QStringLiteral("constant"), QStringLiteral("one"), false);
        QVERIFY(one);
        const QPointer<BaseDevice> spare =
            manager->createDevice(QStringLiteral("constant"), QStringLiteral("spare"), false);
        QVERIFY(spare);
        QSignalSpy initialised(manager.get(), &DeviceManager::initialised);
        manager->initialiseDevices(waitMs);
        QCOMPARE(initialised.count(), 1);

        StoppingHost host;
        host.manager = &manager;
        host.stopAt = 1;
        // Ends the relay's connection with this function.
        QObject relay;
        host.stop = [&manager, &slotCalls, &config, &relay] {
            DeviceManager* const stopped = manager.get();
            for (const QString& call : qAsConst(slotCalls)) {
                if (call == QLatin1String("deinitialise")) {
                    stopped->deinitialise(true);
                } else if (call == QLatin1String("deinitialise keeping threads")) {
                    stopped->deinitialise(false);
                } else if (call == QLatin1String("remove")) {
                    stopped->removeDevice(QStringLiteral("one"));
                } else if (call == QLatin1String("load")) {
                    QVERIFY(stopped->parseYamlConfig(config, waitMs));
                } else if (call == QLatin1String("initialise")) {
                    stopped->initialise();
                } else if (call == QLatin1String("initialiseDevices")) {
                    stopped->initialiseDevices(shortTimeoutMs);
                } else if (call == QLatin1String("event loop")) {
                    // Runs until what was posted before it has been handled.
                    QEventLoop loop;
                    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
                    loop.exec();
                } else {
                    QVERIFY(stopped->createDevice(QStringLiteral("constant"), QStringLiteral("fresh"), false));
                    connect(stopped, &DeviceManager::deviceInitialised, &relay,
                            [stopped](const QString& name) {
                                if (name == QLatin1String("fresh"))
                                    stopped->removeDevice(QStringLiteral("one"));
                            },
                            Qt::DirectConnection);
                    stopped->initialiseDevices(shortTimeoutMs);
                }
            }
        };
        manager->connectObject(QStringLiteral("one"), &host, QStringLiteral("output(double)"),
                               QStringLiteral("take(double)"), false);
        bool inTheCall = true;
        bool freedInTheCall = false;
        connect(one.data(), &QObject::destroyed, this, [&inTheCall, &freedInTheCall] { freedInTheCall = inTheCall; });
        // The constant goes on emitting its other outputs after the slot.
        QVERIFY(QMetaObject::invokeMethod(one, "update", Qt::DirectConnection));
        inTheCall = false;

        QCOMPARE(host.values, 1);
        QVERIFY(host.feederOutlivedTheStop);
        QVERIFY(!freedInTheCall);
        QVERIFY(one);
        QVERIFY(manager->getDevice(QStringLiteral("one")) != one.data());
        // Let go, it is not started again by what the slot called next.
        QVERIFY(!one->isInitialised());
        if (slotCalls.contains(QStringLiteral("load"))) {
            QVERIFY(manager->getDevice(QStringLiteral("one")));
            QVERIFY(manager->isInitialised());
        }

        manager.reset();
        QVERIFY(one.isNull());
        QVERIFY(spare.isNull());
    }

    void deviceThatInitialisesAfterTheStopBegan_data()
    {
        QTest::addColumn<int>("timeout");
        QTest::addColumn<bool>("initialisationEnded");
        QTest::addColumn<QStringList>("slowJournal");
        QTest::newRow("stop during the initialisation")
            << waitMs << false
            << QStringList{"initialise slow", "preShutdown slow", "deinitialise slow", "deleted slow"};
        // The initialisation's end reached every device before the stop.
        QTest::newRow("stop after its time-out")
            << shortTimeoutMs << true
            << QStringList{"initialise slow", "postInitialisation slow", "preShutdown slow", "deinitialise slow",
                           "deleted slow"};
    }

    // A device still initialising in its own thread when the shutdown
    // begins is stopped once it has initialised, and the shutdown waits for
    // it as for the others; an initialisation that the shutdown interrupts
    // does not complete meanwhile.
    void deviceThatInitialisesAfterTheStopBegan()
    {
        QFETCH(int, timeout);
        QFETCH(bool, initialisationEnded);
        QFETCH(QStringList, slowJournal);

        makeManager(true);
        m_manager->registerDeviceType<SlowJournalDevice>(QStringLiteral("slowJournal"));
        QSignalSpy initialised(m_manager.get(), &DeviceManager::initialised);
        QSignalSpy answered(m_manager.get(), &DeviceManager::deviceInitialised);
        load({"a:journal", "slow:slowJournal"}, {}, timeout);
        auto* slow = static_cast<SlowJournalDevice*>(m_manager->getDevice(QStringLiteral("slow")));
        QVERIFY(slow->waitUntilInitialising());
        QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, waitMs);
        QCOMPARE(answered.first(), (QVariantList{QStringLiteral("a"), true}));
        if (initialisationEnded)
            QTRY_COMPARE_WITH_TIMEOUT(initialised.count(), 1, waitMs);
        else
            QVERIFY(!m_manager->isInitialised());
        LifecycleJournal::take();

        // The slow device finishes once the shutdown has stopped the other.
        connect(m_manager.get(), &DeviceManager::deviceInitialised, this, [slow](const QString& name, bool success) {
            if (name == QLatin1String("a") && !success)
                slow->letInitialise();
        });
        const QPointer<BaseDevice> watched(slow);
        QSignalSpy exited(m_manager.get(), &DeviceManager::exit);
        CapturedMessages log;
        m_manager->deinitialise(true);

        QCOMPARE(exited.count(), 1);
        QVERIFY(watched.isNull());
        QCOMPARE(log.matching(QStringLiteral("deinitialis")),
                 (QStringList{"debug: Waiting devices deinitialisation...",
                              "debug: All devices have been successfully deinitialised!"}));
        QCOMPARE(LifecycleJournal::take().filter(QStringLiteral(" slow")), slowJournal);
        QCOMPARE(initialised.count(), initialisationEnded ? 1 : 0);
        QCOMPARE(log.matching(QStringLiteral("initialised successfully")), QStringList());
    }

    void deviceRemovedByAnEarlierPreShutdownGetsNone_data()
    {
        QTest::addColumn<bool>("multithreaded");
        // What the host does next, before its event loop turns again.
        QTest::addColumn<bool>("loadAgain");
        QTest::newRow("single-threaded, then deleted") << false << false;
        QTest::newRow("single-threaded, then a load") << false << true;
        QTest::newRow("multithreaded, then deleted") << true << false;
        QTest::newRow("multithreaded, then a load") << true << true;
    }

    // Devices of one thread get their preShutdown() in one call, in the
    // manager's thread or in a worker thread; one that an earlier device of
    // that call removes gets none. Nor does it get any call of the next
    // load, and it is gone once the manager is, though no event loop turned.
    void deviceRemovedByAnEarlierPreShutdownGetsNone()
    {
        QFETCH(bool, multithreaded);
        QFETCH(bool, loadAgain);

        makeManager(multithreaded);
        m_manager->registerDeviceType<RemovingJournalDevice>(QStringLiteral("removingJournal"));
        QSignalSpy initialised(m_manager.get(), &DeviceManager::initialised);
        load({"a:removingJournal", "b:journal", "c:journal"}, {}, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(initialised.count(), 1, waitMs);
        QThread* const thread = m_manager->getDevice(QStringLiteral("a"))->thread();
        for (const QString& name : QStringList{"b", "c"})
            QCOMPARE(m_manager->getDevice(name)->thread(), thread);
        // A worker thread runs the devices' postInitialisation() whenever
        // it gets to it; the journal below starts after that.
        for (const QString& name : QStringList{"a", "b", "c"})
            QTRY_COMPARE_WITH_TIMEOUT(static_cast<JournalDevice*>(device(name))->postInitialisationCalls.load(), 1,
                                      waitMs);
        QCOMPARE(thread == QThread::currentThread(), !multithreaded);
        RemovingJournalDevice::manager = m_manager.get();
        RemovingJournalDevice::victim = QStringLiteral("b");
        LifecycleJournal::take();

        m_manager->deinitialise(true);
        RemovingJournalDevice::manager = nullptr;

        const QStringList journal = LifecycleJournal::take();
        QVERIFY2(journal.size() >= 3, qPrintable(journal.join(", ")));
        QVERIFY2(journal.mid(0, 3) == (QStringList{"preShutdown a", "deinitialise b", "preShutdown c"}),
                 qPrintable(journal.join(", ")));
        QVERIFY2(!journal.contains(QStringLiteral("preShutdown b")), qPrintable(journal.join(", ")));
        QCOMPARE(journal.count(QStringLiteral("deinitialise b")), 1);

        if (loadAgain) {
            load({"d:journal"}, {}, waitMs);
            QTRY_COMPARE_WITH_TIMEOUT(initialised.count(), 2, waitMs);
        }
        m_manager.reset();
        const QStringList all = journal + LifecycleJournal::take();
        const QStringList aboutB = all.filter(QRegularExpression(QStringLiteral(" b( |$)")));
        QVERIFY2(aboutB.size() == 2 && aboutB.first() == QLatin1String("deinitialise b")
                     && aboutB.last().startsWith(QLatin1String("deleted b")),
                 qPrintable(all.join(", ")));
    }

    void deviceThatStopsTheManagerInItsInitialisation_data()
    {
        QTest::addColumn<bool>("deleteManager");
        QTest::newRow("deinitialise") << false;
        QTest::newRow("delete the manager") << true;
    }

    // A single-threaded manager initialises its devices inside its own
    // call: a host may stop it from a signal that a device sends in its
    // initialise(). That device initialises once the stop has returned, and
    // is stopped then, before it goes; the devices after it never start.
    void deviceThatStopsTheManagerInItsInitialisation()
    {
        QFETCH(bool, deleteManager);

        makeManager(false);
        m_manager->registerDeviceType<StoppingJournalDevice>(QStringLiteral("stoppingJournal"));
        m_manager->initialise();
        for (const QString& entry : QStringList{"a:journal", "b:stoppingJournal", "c:journal"})
            QVERIFY(m_manager->createDevice(entry.section(QLatin1Char(':'), 1), entry.section(QLatin1Char(':'), 0, 0),
                                            false));
        connect(static_cast<StoppingJournalDevice*>(m_manager->getDevice(QStringLiteral("b"))),
                &StoppingJournalDevice::initialising, this, [this, deleteManager] {
                    if (deleteManager)
                        m_manager.reset();
                    else
                        m_manager->deinitialise(true);
                });
        const QPointer<BaseDevice> b = m_manager->getDevice(QStringLiteral("b"));
        m_manager->initialiseDevices(waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(b.isNull(), waitMs);

        const QStringList journal = LifecycleJournal::take();
        QCOMPARE(journal.filter(QRegularExpression(QStringLiteral(" b$"))),
                 (QStringList{"initialise b", "preShutdown b", "deinitialise b", "deleted b"}));
        QCOMPARE(journal.filter(QRegularExpression(QStringLiteral(" c$"))), QStringList{"deleted c"});
        QCOMPARE(journal.count(QStringLiteral("deinitialise a")), 1);
    }

    void deinitialiseDuringShutdownIsRefused()
    {
        makeManager(true);
        QSignalSpy initialised(m_manager.get(), &DeviceManager::initialised);
        load({"a:journal", "b:journal"}, {}, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(initialised.count(), 1, waitMs);

        QSignalSpy exited(m_manager.get(), &DeviceManager::exit);
        connect(m_manager.get(), &DeviceManager::deviceInitialised, this,
                [this] { m_manager->deinitialise(true); });
        CapturedMessages log;
        m_manager->deinitialise(true);

        QCOMPARE(exited.count(), 1);
        QCOMPARE(log.matching(QStringLiteral("twice")).size(), 2);
        QCOMPARE(log.matching(QStringLiteral("twice")).first(),
                 QStringLiteral("debug: Error: Do not call DeviceManager::deinitialise() twice"));
        QVERIFY(m_manager->getDevices().isEmpty());
    }

    void callsThatStartDevicesDuringShutdown_data()
    {
        QTest::addColumn<bool>("multithreaded");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("refusal");
        const QList<QPair<QString, QString> > calls{
            {"initialiseDevice", "DeviceManager::initialiseDevice() for \"a\""},
            {"reinitialiseDevice", "DeviceManager::reinitialiseDevice() for \"a\""},
            {"parseYamlConfig", "DeviceManager::parseYamlConfig() for \"%1\""},
            {"createDevice", "DeviceManager::createDevice() for \"journal\""},
            {"pasteDevicesFromString", "DeviceManager::pasteDevicesFromString()"},
            {"initialiseDevices", "DeviceManager::initialiseDevices()"},
        };
        for (const bool multithreaded : {false, true}) {
            for (const auto& call : calls) {
                QTest::addRow("%s, %s", multithreaded ? "multithreaded" : "single-threaded", qPrintable(call.first))
                    << multithreaded << call.first
                    << call.second + QStringLiteral(" is refused: the manager is stopping");
            }
        }
    }

    // A host's slot fed by a device as it stops may try to start devices
    // again; the manager refuses while it stops, so that the stop completes
    // in time with every device stopped once, and a configuration it was
    // asked to load is neither loaded nor written.
    void callsThatStartDevicesDuringShutdown()
    {
        QFETCH(bool, multithreaded);
        QFETCH(QString, call);
        QFETCH(QString, refusal);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString other = folder.filePath(QStringLiteral("other.yml"));
        const QByteArray otherText = "configVersion: 15\nautoGenerated: true\nt:\n  type: journal\n";
        {
            QFile file(other);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(otherText), otherText.size());
        }
        refusal.replace(QStringLiteral("%1"), other);

        makeManager(multithreaded);
        m_manager->registerDeviceType<SignallingJournalDevice>(QStringLiteral("signallingJournal"));
        QSignalSpy initialised(m_manager.get(), &DeviceManager::initialised);
        load({"a:signallingJournal", "b:journal"}, {}, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(initialised.count(), 1, waitMs);
        for (const QString& name : QStringList{"a", "b"})
            QTRY_COMPARE_WITH_TIMEOUT(static_cast<JournalDevice*>(device(name))->postInitialisationCalls.load(), 1,
                                      waitMs);
        LifecycleJournal::take();

        QVariant answer;
        DeviceManager* manager = m_manager.get();
        connect(static_cast<SignallingJournalDevice*>(device(QStringLiteral("a"))),
                &SignallingJournalDevice::deinitialising, this, [manager, call, other, &answer] {
                    if (call == QLatin1String("initialiseDevice"))
                        manager->initialiseDevice(QStringLiteral("a"));
                    else if (call == QLatin1String("reinitialiseDevice"))
                        manager->reinitialiseDevice(QStringLiteral("a"));
                    else if (call == QLatin1String("parseYamlConfig"))
                        answer = manager->parseYamlConfig(other);
                    else if (call == QLatin1String("createDevice"))
                        answer = manager->createDevice(QStringLiteral("journal"), true);
                    else if (call == QLatin1String("pasteDevicesFromString"))
                        answer = manager->pasteDevicesFromString(QStringLiteral("c:\n  type: journal\n"));
                    else
                        manager->initialiseDevices(waitMs);
                });
        QSignalSpy exited(m_manager.get(), &DeviceManager::exit);
        CapturedMessages log;
        m_manager->deinitialise(true);

        QCOMPARE(exited.count(), 1);
        QCOMPARE(log.matching(QStringLiteral("is refused")), QStringList{QStringLiteral("warning: ") + refusal});
        QCOMPARE(log.matching(QStringLiteral("deinitialis")),
                 (QStringList{"debug: Waiting devices deinitialisation...",
                              "debug: All devices have been successfully deinitialised!"}));
        if (call == QLatin1String("parseYamlConfig"))
            QCOMPARE(answer, QVariant(false));
        else if (call == QLatin1String("createDevice"))
            QCOMPARE(answer, QVariant(QString()));
        else if (call == QLatin1String("pasteDevicesFromString"))
            QCOMPARE(answer, QVariant(QStringList()));
        QVERIFY(m_manager->getDevices().isEmpty());
        // The devices of the manager's own thread go with it at the latest.
        m_manager.reset();
        QStringList journal = LifecycleJournal::take();
        journal.sort();
        QCOMPARE(journal, (QStringList{"deinitialise a", "deinitialise b", "deleted a", "deleted b", "preShutdown a",
                                       "preShutdown b"}));
        QFile file(other);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), otherText);
    }

    void loadFromASlotFedDuringALoad_data()
    {
        QTest::addColumn<bool>("multithreaded");
        QTest::newRow("single-threaded") << false;
        QTest::newRow("multithreaded") << true;
    }

    // A host may load another configuration from a slot that a failure of
    // the first load reaches, before that load has completed. The devices
    // that had answered already are not awaited again: they do not answer
    // twice, and the report of the load that completes both counts them as
    // initialised and does not name them as not yet initialised.
    void loadFromASlotFedDuringALoad()
    {
        QFETCH(bool, multithreaded);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString other = folder.filePath(QStringLiteral("other.yml"));
        {
            QFile file(other);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("configVersion: 15\nautoGenerated: true\nc:\n  type: journal\n") > 0);
        }

        makeManager(multithreaded);
        QSignalSpy initialised(m_manager.get(), &DeviceManager::initialised);
        QVariant loaded;
        bool asked = false;
        // Ends the connection with this function: the manager outlives it,
        // and its stop reports the failing device again.
        QObject receiver;
        // The second load initialises the failing device again.
        connect(m_manager.get(), &DeviceManager::deviceInitialised, &receiver,
                [this, other, &loaded, &asked](const QString& name, bool success) {
                    if (name != QLatin1String("bad") || success || asked)
                        return;
                    asked = true;
                    loaded = m_manager->parseYamlConfig(other, waitMs);
                });
        CapturedMessages log;
        // The device that fails answers after the others.
        load({"a:journal", "b:journal", "bad:failingJournal"}, {}, waitMs);
        if (multithreaded)
            QTRY_VERIFY_WITH_TIMEOUT(loaded.isValid(), waitMs);
        QCOMPARE(loaded, QVariant(true));
        QTRY_COMPARE_WITH_TIMEOUT(initialised.count(), 1, waitMs);

        const QStringList report = initialisationReport(log);
        QVERIFY2(report.filter(QStringLiteral("not yet initialised")).isEmpty(), qPrintable(report.join('\n')));
        QVERIFY2(report.filter(QStringLiteral("Timeout!")).isEmpty(), qPrintable(report.join('\n')));
        // Each load reports the failure it met once.
        QCOMPARE(report.filter(QStringLiteral("bad failed to initialise")).size(), 1);
        QCOMPARE(report.filter(QStringLiteral("initialised successfully")),
                 QStringList{"critical: 3 of 4 devices initialised successfully. 0 connections have been made."});
        QCOMPARE(LifecycleJournal::take().filter(QStringLiteral("initialise a")).size(), 1);
    }

    void loadShutDownAndLoadAgain()
    {
        makeManager(true);
        QSignalSpy initialised(m_manager.get(), &DeviceManager::initialised);
        QSignalSpy exited(m_manager.get(), &DeviceManager::exit);
        for (int round = 1; round <= 3; ++round) {
            load({"port:ownJournal", "filter:journal", "late:deferredJournal"}, {"port>filter", "filter>late"},
                 waitMs);
            QTRY_COMPARE_WITH_TIMEOUT(initialised.count(), round, waitMs);
            auto* port = device(QStringLiteral("port"));
            auto* late = device(QStringLiteral("late"));
            QMetaObject::invokeMethod(port, [port, round] { emit port->output(round); });
            QTRY_COMPARE_WITH_TIMEOUT(device(QStringLiteral("filter"))->lastInput, double(round), waitMs);
            QMetaObject::invokeMethod(device(QStringLiteral("filter")),
                                      [filter = device(QStringLiteral("filter")), round] { emit filter->output(round * 10); });
            QTRY_COMPARE_WITH_TIMEOUT(late->lastInput, double(round * 10), waitMs);

            m_manager->deinitialise(true);
            QCOMPARE(exited.count(), round);
            QVERIFY(m_manager->threads().isEmpty());
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

QUARN_TEST_MAIN(TestManagerLifecycle)
#include "tst_managerlifecycle.moc"
