/*
 * Drives a multithreaded DeviceManager through repeated start-ups and shutdowns while doubles
 * travel round a closed ring of device chains. A round builds the ring, assigns threads,
 * initialises the devices and waits until values have reached the chain ends before it shuts down.
 * QPointers to the devices show whether a shutdown has deleted them, and a counter on the exit
 * signal shows how many shutdowns were announced.
 */
#include "manager/devicemanager.h"
#include "testdevices.h"
#include "testenvironment.h"

#include <QPointer>
#include <QSignalSpy>

#include <memory>

namespace {

constexpr int waitMs = 30000;
constexpr int chains = 8;
// The thread check names relay3_23, so it needs at least 24 relays here and at least 4 chains.
constexpr int relaysPerChain = 24;
// Taken modulo 3, rounds 0 to 19 give seven shutdowns by deinitialise, seven by _onExit and six by
// the destructor alone.
constexpr int rounds = 20;

} // namespace

class TestManagerStress : public QObject
{
    Q_OBJECT

private slots:
    // Eight pulse devices, each on its own thread and feeding a chain of
    // relays that joins that thread; the end of each chain feeds the next
    // chain's pulse device across threads. Every round shuts the manager
    // down while values flow, in turn by deinitialise, by _onExit and by
    // the destructor.
    void shutDownWhileValuesFlow()
    {
        for (int round = 0; round < rounds; ++round) {
            auto manager = std::make_unique<DeviceManager>(true);
            manager->registerDeviceType<PulseDevice>(QStringLiteral("pulse"));
            manager->registerDeviceType<RelayDevice>(QStringLiteral("relay"));
            int exits = 0;
            connect(manager.get(), &DeviceManager::exit, this, [&exits] { ++exits; });
            QSignalSpy initialised(manager.get(), &DeviceManager::initialised);

            manager->initialise();
            QList<QPointer<BaseDevice> > devices;
            QList<RelayDevice*> chainEnds;
            for (int chain = 0; chain < chains; ++chain) {
                QString previous = QStringLiteral("pulse%1").arg(chain);
                devices.append(manager->createDevice(QStringLiteral("pulse"), previous, false));
                for (int step = 0; step < relaysPerChain; ++step) {
                    const QString name = QStringLiteral("relay%1_%2").arg(chain).arg(step);
                    devices.append(manager->createDevice(QStringLiteral("relay"), name, false));
                    manager->connectDevices(previous, name, QStringLiteral("output(double)"),
                                            QStringLiteral("relay(double)"));
                    previous = name;
                }
                // The device appended last is the chain's final relay, kept with its own type so
                // that its received counter can be polled.
                chainEnds.append(qobject_cast<RelayDevice*>(devices.last().data()));
            }
            // A second loop, because the next chain's pulse device must exist first. The modulo
            // closes the ring: relay7_23 feeds pulse0.
            for (int chain = 0; chain < chains; ++chain) {
                manager->connectDevices(QStringLiteral("relay%1_%2").arg(chain).arg(relaysPerChain - 1),
                                        QStringLiteral("pulse%1").arg((chain + 1) % chains),
                                        QStringLiteral("output(double)"), QStringLiteral("input(double)"));
            }
            // 8 chains of one pulse device and 24 relays make 200 devices.
            QCOMPARE(manager->getDevices().size(), chains * (relaysPerChain + 1));
            manager->assignThreads();
            manager->initialiseDevices(waitMs);
            QTRY_COMPARE_WITH_TIMEOUT(initialised.count(), 1, waitMs);
            QCOMPARE(manager->getDeviceProxy(QStringLiteral("relay3_23"))->getThread()->objectName(),
                     QStringLiteral("pulse3_thread"));
            for (RelayDevice* end : qAsConst(chainEnds))
                QTRY_VERIFY_WITH_TIMEOUT(end->received.load() >= 5, waitMs);

            // The destructor always shuts down once more and says so.
            switch (round % 3) {
            case 0:
                manager->deinitialise(true);
                QCOMPARE(exits, 1);
                break;
            case 1:
                // Queued, so it runs from the event loop that the next line keeps turning.
                QMetaObject::invokeMethod(manager.get(), "_onExit", Qt::QueuedConnection);
                QTRY_COMPARE_WITH_TIMEOUT(exits, 1, waitMs);
                break;
            default:
                break;
            }
            // In the destructor rounds the devices must still be alive at this point.
            const bool shutDown = round % 3 != 2;
            for (const QPointer<BaseDevice>& device : qAsConst(devices))
                QCOMPARE(device.isNull(), shutDown);
            manager.reset();
            QCOMPARE(exits, shutDown ? 2 : 1);
            for (const QPointer<BaseDevice>& device : qAsConst(devices))
                QVERIFY(device.isNull());
        }
    }
};

QUARN_TEST_MAIN(TestManagerStress)
#include "tst_managerstress.moc"
