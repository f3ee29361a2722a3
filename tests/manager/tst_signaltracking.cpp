/*
 * Checks which emissions DeviceManager reports through onEmit while signal tracking is on. A fresh
 * manager with the devices source, a and b is built for each test; the test connects them,
 * switches tracking, emits a signal and compares the spied sender and receiver names with the
 * expected pairs. Connecting and switching on happen in either order, because both have to give
 * the same reports. In three tests lastInput also shows that a signal without a report still
 * reached its receiver.
 */
#include "manager/devicemanager.h"
#include "manager/metadevice.h"
#include "testdevices.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <memory>

namespace {

constexpr int waitMs = 5000;

class TrackingManager : public DeviceManager
{
public:
    TrackingManager()
        : DeviceManager(false)
    {
        registerDeviceType<TestDevice>(QStringLiteral("test"));
    }

    // Puts a template built in code straight into the manager's templates, where createMetaDevice
    // then finds it by name.
    void addTemplate(const QString& name, const MetaDevice& record) { m_metaTemplates.insert(name, record); }
};

using Reports = QList<QPair<QString, QString> >;

// Keeps the order of emission, so the comparisons check the sequence as well as the names.
Reports reports(const QSignalSpy& spy)
{
    Reports list;
    for (const QList<QVariant>& emission : spy)
        list.append({emission.at(0).toString(), emission.at(1).toString()});
    return list;
}

} // namespace

class TestSignalTracking : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TrackingManager> m_manager;

    TestDevice* device(const QString& name) { return qobject_cast<TestDevice*>(m_manager->getDevice(name)); }

    TestDevice* make(const QString& name)
    {
        return qobject_cast<TestDevice*>(m_manager->createDevice(QStringLiteral("test"), name, false));
    }

    // Connects a before b, the order in which the tests expect the two reports.
    void connectToReceivers()
    {
        for (const char* receiver : {"a", "b"})
            m_manager->connectDevices(QStringLiteral("source"), QString::fromLatin1(receiver),
                                      QStringLiteral("output(double)"), QStringLiteral("input(double)"));
    }

private slots:
    // Qt Test calls this before each test function and each data row, so connections and tracking
    // do not carry over.
    void init()
    {
        m_manager = std::make_unique<TrackingManager>();
        make(QStringLiteral("source"));
        make(QStringLiteral("a"));
        make(QStringLiteral("b"));
    }

    void cleanup() { m_manager.reset(); }

    void eachEmissionReportedOncePerReceiver_data()
    {
        QTest::addColumn<bool>("connectFirst");
        QTest::addColumn<int>("switchOns");

        QTest::newRow("switched on after connecting") << true << 1;
        // A second switch-on must not hook up the signal again: one emission would then give four
        // reports instead of two.
        QTest::newRow("switched on twice") << true << 2;
        QTest::newRow("connected while tracking") << false << 1;
    }

    void eachEmissionReportedOncePerReceiver()
    {
        QFETCH(bool, connectFirst);
        QFETCH(int, switchOns);

        if (connectFirst)
            connectToReceivers();
        for (int i = 0; i < switchOns; ++i)
            m_manager->setSignalsTracking(true);
        if (!connectFirst)
            connectToReceivers();

        QSignalSpy spy(m_manager.get(), &DeviceManager::onEmit);
        emit device(QStringLiteral("source"))->output(1.0);
        QCOMPARE(reports(spy), (Reports{{"source", "a"}, {"source", "b"}}));

        // A signal without a recorded connection reports nothing.
        spy.clear();
        // The text overload has a signature of its own, output(QString), and device a is a
        // receiver without outgoing connections.
        emit device(QStringLiteral("source"))->output(QStringLiteral("1"));
        emit device(QStringLiteral("a"))->output(1.0);
        QVERIFY(spy.isEmpty());
    }

    void brokenConnectionsAndSwitchingOff()
    {
        connectToReceivers();
        m_manager->setSignalsTracking(true);
        QSignalSpy spy(m_manager.get(), &DeviceManager::onEmit);

        // Disconnects while tracking is on, so the report for a has to go without switching
        // tracking off and on.
        m_manager->disconnectDevices(QStringLiteral("source"), QStringLiteral("a"), QStringLiteral("output(double)"),
                                     QStringLiteral("input(double)"));
        emit device(QStringLiteral("source"))->output(1.0);
        QCOMPARE(reports(spy), (Reports{{"source", "b"}}));

        spy.clear();
        m_manager->setSignalsTracking(false);
        emit device(QStringLiteral("source"))->output(2.0);
        QVERIFY(spy.isEmpty());
        // Tracking off silences the report, not the connection: b still gets the value.
        QCOMPARE(device(QStringLiteral("b"))->lastInput, 2.0);
    }

    void hostConnectionsAreNotTracked()
    {
        TestDevice host;
        m_manager->connectObject(QStringLiteral("source"), &host, QStringLiteral("output(double)"),
                                 QStringLiteral("input(double)"), false);
        m_manager->setSignalsTracking(true);
        QSignalSpy spy(m_manager.get(), &DeviceManager::onEmit);
        emit device(QStringLiteral("source"))->output(3.0);
        QCOMPARE(host.lastInput, 3.0);
        QVERIFY(spy.isEmpty());
    }

    void emissionFromWorkerThreadArrivesInManagerThread()
    {
        connectToReceivers();
        WorkerThread worker;
        TestDevice* source = device(QStringLiteral("source"));
        // An object can be pushed to another thread only from the thread it lives in, so the way
        // back at the end has to run in the worker.
        source->moveToThread(&worker);
        m_manager->setSignalsTracking(true);

        QSignalSpy spy(m_manager.get(), &DeviceManager::onEmit);
        QThread* reportThread = nullptr;
        // The direct connection runs the lambda in whichever thread emits onEmit; a queued one
        // would record the test's thread in any case.
        connect(m_manager.get(), &DeviceManager::onEmit, this,
                [&reportThread] { reportThread = QThread::currentThread(); }, Qt::DirectConnection);
        QMetaObject::invokeMethod(source, [source] { emit source->output(4.0); }, Qt::QueuedConnection);
        // Waiting here processes events, which lets reports from the worker arrive in this thread.
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, waitMs);
        QCOMPARE(reports(spy), (Reports{{"source", "a"}, {"source", "b"}}));
        QCOMPARE(reportThread, thread());

        // Back to the manager's thread before the manager deletes it.
        QMetaObject::invokeMethod(source, [source, this] { source->moveToThread(thread()); },
                                  Qt::BlockingQueuedConnection);
    }

    void memberReportsUnderItsInstance()
    {
        MetaDevice pump;
        DeviceInfo sensor;
        sensor.type = QStringLiteral("test");
        pump.members.insert(QStringLiteral("sensor"), sensor);
        // The instance pump1 offers value(double), fed by output(double) of its member, the device
        // pump1-sensor. Emitting on the member is therefore reported as pump1.
        pump.exportedSignals.insert(QStringLiteral("value(double)"), QStringLiteral("sensor.output(double)"));
        m_manager->addTemplate(QStringLiteral("pump"), pump);
        m_manager->createMetaDevice(QStringLiteral("pump"), QStringLiteral("pump1"));
        TestDevice* member = device(QStringLiteral("pump1-sensor"));
        QVERIFY(member);

        m_manager->connectDevices(QStringLiteral("pump1"), QStringLiteral("a"), QStringLiteral("value(double)"),
                                  QStringLiteral("input(double)"));
        // A member's own signal reaches b, but no record of the instance
        // names it.
        m_manager->connectDevices(QStringLiteral("pump1"), QStringLiteral("b"),
                                  QStringLiteral("sensor::output(QString)"), QStringLiteral("input(QString)"));
        m_manager->setSignalsTracking(true);

        QSignalSpy spy(m_manager.get(), &DeviceManager::onEmit);
        emit member->output(5.0);
        // Reaches b as 6.0, so the absent report cannot come from an absent connection.
        emit member->output(QStringLiteral("6"));
        QCOMPARE(device(QStringLiteral("b"))->lastInput, 6.0);
        QCOMPARE(reports(spy), (Reports{{"pump1", "a"}}));
    }
};

QUARN_TEST_MAIN(TestSignalTracking)
#include "tst_signaltracking.moc"
