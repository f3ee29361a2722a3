// Devices fed by their own output, directly or through others, in one
// thread: values keep flowing round the loop without nesting one call deeper
// per round, and connections outside loops still deliver at once.

#include "manager/devicemanager.h"
#include "testdevices.h"
#include "testenvironment.h"

#include <memory>

namespace {

// An upper bound, not a delay: the QTRY macros return as soon as their condition holds.
constexpr int waitMs = 60000;

/// Far more rounds than a stack holds nested calls of a loop.
constexpr int deepRounds = 100000;

/// Passes values below its limit on and counts what it passed.
class CountGate : public BaseDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryLogic); }

    std::atomic<int> passed{0};
    // The limit itself is not passed on: with 100000, the value 99999 still goes through and
    // 100000 ends the loop.
    double limit = deepRounds;

public slots:
    void input(double value)
    {
        if (value >= limit)
            return;
        // Counted before the emit, because receivers connected directly run inside it and may lead
        // back here before it returns.
        ++passed;
        emit output(value);
    }

signals:
    void output(double value);
};

} // namespace

// Each test builds a small network of devices, starts it with one direct relay() call, and reads
// the counters right after that call returns. A counter that has already moved shows immediate
// delivery; one that moves only under a QTRY macro shows that the value waited for the event loop.
class TestFeedbackLoops : public QObject
{
    Q_OBJECT

private:
    // Rebuilt for every test and data row, so device pointers must not be kept beyond the test
    // that fetched them.
    std::unique_ptr<DeviceManager> m_manager;

    RelayDevice* relay(const QString& name)
    {
        // The cast relies on init() having registered "relay" as RelayDevice.
        return static_cast<RelayDevice*>(m_manager->createDevice(QStringLiteral("relay"), name, false));
    }

    void connectRelays(const QString& sender, const QString& receiver)
    {
        m_manager->connectDevices(sender, receiver, QStringLiteral("output(double)"), QStringLiteral("relay(double)"));
    }

private slots:
    // Passing false makes the manager single-threaded, so devices run in the test's own thread and
    // direct calls to them are allowed. The types must be registered before any test creates a
    // device by type name.
    void init()
    {
        m_manager = std::make_unique<DeviceManager>(false);
        m_manager->registerDeviceType<RelayDevice>(QStringLiteral("relay"));
        m_manager->registerDeviceType<CountGate>(QStringLiteral("gate"));
    }

    void cleanup() { m_manager.reset(); }

    void endlessLoopsKeepRunning_data()
    {
        QTest::addColumn<QStringList>("ring");
        // Receivers ("sender>receiver") that the ring's devices feed before
        // the ring is connected, so the ring's own links come later.
        QTest::addColumn<QStringList>("sideLinks");
        QTest::newRow("a device fed by its own output") << QStringList{"echo"} << QStringList();
        QTest::newRow("two devices feeding each other") << QStringList{"ping", "pong"} << QStringList();
        QTest::newRow("a ring of three") << QStringList{"a", "b", "c"} << QStringList();
        QTest::newRow("a ring of three feeding others first")
            << QStringList{"a", "b", "c"} << QStringList{"a>side", "b>side", "b>other", "c>other"};
    }

    void endlessLoopsKeepRunning()
    {
        QFETCH(QStringList, ring);
        QFETCH(QStringList, sideLinks);
        QList<RelayDevice*> devices;
        for (const QString& name : ring)
            devices.append(relay(name));
        for (const QString& link : sideLinks) {
            const QString receiver = link.section(QLatin1Char('>'), 1);
            // A receiver may occur in several links, as "side" does in "a>side" and "b>side", but
            // is created only once.
            if (!m_manager->deviceExists(receiver))
                relay(receiver);
            connectRelays(link.section(QLatin1Char('>'), 0, 0), receiver);
        }
        // The modulo links the last device back to the first: a>b, b>c, c>a for three devices, and
        // echo>echo for one. The last link made is the one that closes the ring.
        for (int i = 0; i < ring.size(); ++i)
            connectRelays(ring.at(i), ring.at((i + 1) % ring.size()));

        devices.first()->relay(0);
        QTRY_VERIFY_WITH_TIMEOUT(devices.first()->received >= deepRounds, waitMs);
        // Breaking the ring stops the values.
        m_manager->disconnectDevices(ring.last(), ring.first());
        // Lets a value already under way arrive before the count is taken; after that the count
        // must stay put.
        QCoreApplication::processEvents();
        const int received = devices.first()->received;
        QCoreApplication::processEvents();
        QCOMPARE(devices.first()->received.load(), received);
    }

    void counterFedBackThroughAGateCountsToItsLimit()
    {
        RelayDevice* counter = relay(QStringLiteral("counter"));
        auto* gate = static_cast<CountGate*>(m_manager->createDevice(QStringLiteral("gate"), QStringLiteral("gate"), false));
        m_manager->connectDevices("counter", "gate", "output(double)", "input(double)");
        m_manager->connectDevices("gate", "counter", "output(double)", "relay(double)");

        // The value reaches the gate inside this call, but the gate's answer to the counter is
        // still pending when it returns.
        counter->relay(0);
        // Only the connection that closed the loop waits for the event loop.
        QCOMPARE(gate->passed.load(), 1);
        QCOMPARE(counter->received.load(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(gate->passed.load(), deepRounds - 1, waitMs);
        // The starting call plus the 99999 values the gate passed back make 100000.
        QCOMPARE(counter->received.load(), deepRounds);
    }

    void chainWithoutLoopDeliversAtOnce()
    {
        RelayDevice* first = relay(QStringLiteral("first"));
        RelayDevice* second = relay(QStringLiteral("second"));
        RelayDevice* third = relay(QStringLiteral("third"));
        connectRelays("first", "second");
        connectRelays("second", "third");
        // Two paths to the same device are no loop.
        connectRelays("first", "third");

        first->relay(0);
        QCOMPARE(second->received.load(), 1);
        // One value comes through second, the other straight from first.
        QCOMPARE(third->received.load(), 2);
    }

    // If the removed link were still remembered, pong>ping would seem to close a loop and ping
    // would have received nothing by the check.
    void removedConnectionClosesNoLoop()
    {
        RelayDevice* ping = relay(QStringLiteral("ping"));
        RelayDevice* pong = relay(QStringLiteral("pong"));
        connectRelays("ping", "pong");
        m_manager->disconnectDevices("ping", "pong");
        connectRelays("pong", "ping");

        pong->relay(0);
        QCOMPARE(ping->received.load(), 1);
    }

    // Here the loop did exist, and pong>ping closed it. Removing the other link must return that
    // existing connection to immediate delivery.
    void brokenLoopDeliversAtOnceAgain()
    {
        RelayDevice* ping = relay(QStringLiteral("ping"));
        RelayDevice* pong = relay(QStringLiteral("pong"));
        connectRelays("ping", "pong");
        connectRelays("pong", "ping");
        m_manager->disconnectDevices("ping", "pong");

        pong->relay(0);
        QCOMPARE(ping->received.load(), 1);
    }

    void removedDeviceLeavesTheLoopsAroundIt()
    {
        RelayDevice* a = relay(QStringLiteral("a"));
        relay(QStringLiteral("b"));
        RelayDevice* c = relay(QStringLiteral("c"));
        connectRelays("a", "b");
        connectRelays("b", "c");
        connectRelays("c", "a");
        // Takes a>b and b>c away with the device, leaving only c>a.
        m_manager->removeDevice(QStringLiteral("b"));
        // c still feeds a, so a feeding c closes a loop and waits.
        connectRelays("a", "c");

        a->relay(0);
        QCOMPARE(c->received.load(), 0);
        // The waiting value is still delivered, and the loop of two keeps running.
        QTRY_VERIFY_WITH_TIMEOUT(a->received >= deepRounds, waitMs);
    }

    // The path sink>gone>source must vanish with its middle device; otherwise source>sink would be
    // taken for a closing link and its value would wait.
    void removedDeviceClosesNoLoop()
    {
        relay(QStringLiteral("gone"));
        RelayDevice* source = relay(QStringLiteral("source"));
        RelayDevice* sink = relay(QStringLiteral("sink"));
        connectRelays("sink", "gone");
        connectRelays("gone", "source");
        m_manager->removeDevice(QStringLiteral("gone"));
        connectRelays("source", "sink");

        source->relay(0);
        QCOMPARE(sink->received.load(), 1);
    }
};

QUARN_TEST_MAIN(TestFeedbackLoops)
#include "tst_feedbackloops.moc"
