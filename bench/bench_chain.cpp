// Values per second through a chain of 100 relays in one thread: devices
// connected by the manager against plain objects with plain connections,
// once with matching types and once with a type change in every link (a
// converter object for the manager, Qt's implicit argument conversion for
// the plain chain).

#include "manager/devicemanager.h"
#include "model/valueconverters.h"

#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

// A chain of 100 relays has 99 links, so one pushed value makes 99 deliveries but counts as one
// value in the rates.
constexpr int chainLength = 100;
constexpr int valuesPerRun = 2000;

/// Passes every value on; counts what it received.
class RelayDevice : public BaseDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDebug); }
    int received = 0;

public slots:
    // Counting before emitting costs the same in both relay classes, so the difference in rates
    // comes from the connections.
    void input(double value)
    {
        ++received;
        emit output(value);
    }
    // Emits a double again, so the next link has to convert once more. The pushed 1.0 arrives as 1
    // and leaves as 1.0.
    void input(int value)
    {
        ++received;
        emit output(double(value));
    }

signals:
    void output(double value);
};

/// The same relay without the device framework.
class PlainRelay : public QObject
{
    Q_OBJECT
public:
    // Runs on over all pushes and is never reset, so only chains that got equally many pushes can
    // be compared by it.
    int received = 0;

public slots:
    void input(double value)
    {
        ++received;
        emit output(value);
    }
    void input(int value)
    {
        ++received;
        emit output(double(value));
    }

signals:
    void output(double value);
};

struct ManagerChain
{
    // The type is registered before any device of it is created. The devices are named r0 to r99
    // and the links are then made by those names.
    explicit ManagerChain(bool converted) : manager(std::make_unique<DeviceManager>(false))
    {
        manager->registerDeviceType<RelayDevice>(QStringLiteral("relay"));
        // The cast is unchecked: it relies on "relay" being registered as RelayDevice just above.
        for (int i = 0; i < chainLength; ++i)
            relays.push_back(static_cast<RelayDevice*>(
                manager->createDevice(QStringLiteral("relay"), QStringLiteral("r%1").arg(i), false)));
        // The signature text picks the overload. With input(int) every link joins a double signal
        // to an int slot, so each one changes the type.
        const QString slot = converted ? QStringLiteral("input(int)") : QStringLiteral("input(double)");
        // Stops one short of the end: the last link is r98 to r99.
        for (int i = 0; i + 1 < chainLength; ++i)
            manager->connectDevices(QStringLiteral("r%1").arg(i), QStringLiteral("r%1").arg(i + 1),
                                    QStringLiteral("output(double)"), slot);
    }

    // Emits the first relay's signal without going through its slot, so r0 counts nothing and the
    // last relay counts one per push.
    void push() { emit relays.front()->output(1.0); }
    int arrived() const { return relays.back()->received; }

    std::unique_ptr<DeviceManager> manager;
    // Plain pointers in chain order; this struct never deletes the devices.
    std::vector<RelayDevice*> relays;
};

/// How the plain chain converts between links.
enum class Conversion { None, Implicit, ConverterObject };

struct PlainChain
{
    // The vector gets its full size at once. A QObject cannot be copied or moved, and the
    // connections hold the relays' addresses, so it must not grow later.
    explicit PlainChain(Conversion conversion) : relays(chainLength)
    {
        for (int i = 0; i + 1 < chainLength; ++i) {
            switch (conversion) {
            case Conversion::None:
                QObject::connect(&relays[i], &PlainRelay::output, &relays[i + 1],
                                 qOverload<double>(&PlainRelay::input));
                break;
            case Conversion::Implicit:
                // The pointer-based connect accepts a double signal on an int slot and converts
                // the argument in the call itself, without an object in between.
                QObject::connect(&relays[i], &PlainRelay::output, &relays[i + 1], qOverload<int>(&PlainRelay::input));
                break;
            case Conversion::ConverterObject: {
                auto* converter = new DoubleToIntConverter;
                // The sending relay owns the converter, so both go together when the vector is
                // destroyed.
                converter->setParent(&relays[i]);
                QObject::connect(&relays[i], &PlainRelay::output, converter,
                                 qOverload<double>(&DoubleToIntConverter::input));
                QObject::connect(converter, qOverload<int>(&DoubleToIntConverter::output), &relays[i + 1],
                                 qOverload<int>(&PlainRelay::input));
                break;
            }
            }
        }
    }

    void push() { emit relays.front().output(1.0); }
    int arrived() const { return relays.back().received; }

    std::vector<PlainRelay> relays;
};

/// The best of several runs, in values per second through the whole chain.
template <typename Chain>
double valuesPerSecond(Chain& chain)
{
    // Takes the fastest of 7 runs of 2,000 pushes, since other load on the machine can only slow a
    // run. A run of 4 ms gives 2000 / 0.004 = 500,000 values per second.
    double best = 0;
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < valuesPerRun; ++i)
            chain.push();
        // The lower bound of 1 ns keeps the division below from dividing by zero.
        const double seconds = std::max<qint64>(timer.nsecsElapsed(), 1) / 1e9;
        best = std::max(best, valuesPerRun / seconds);
    }
    return best;
}

} // namespace

class BenchChain : public QObject
{
    Q_OBJECT

private slots:
    void managerChain()
    {
        ManagerChain chain(false);
        // QBENCHMARK decides how often its body repeats, so the check afterwards can only ask that
        // something arrived, not how much.
        QBENCHMARK {
            chain.push();
        }
        QVERIFY(chain.arrived() > 0);
    }

    void plainChain()
    {
        PlainChain chain(Conversion::None);
        QBENCHMARK {
            chain.push();
        }
        QVERIFY(chain.arrived() > 0);
    }

    void managerChainWithConverters()
    {
        ManagerChain chain(true);
        QBENCHMARK {
            chain.push();
        }
        QVERIFY(chain.arrived() > 0);
    }

    void plainChainWithConversion()
    {
        PlainChain chain(Conversion::Implicit);
        QBENCHMARK {
            chain.push();
        }
        QVERIFY(chain.arrived() > 0);
    }

    void ratios()
    {
        ManagerChain manager(false);
        PlainChain plain(Conversion::None);
        ManagerChain managerConverted(true);
        PlainChain plainImplicit(Conversion::Implicit);
        PlainChain plainConverters(Conversion::ConverterObject);

        // Interleaved rounds, best of each, so a slow moment of the machine
        // does not land on one variant only.
        double managerRate = 0;
        double plainRate = 0;
        double convertedRate = 0;
        double implicitRate = 0;
        double plainConvertersRate = 0;
        // Each chain gets 5 x 7 x 2,000 = 70,000 pushes in all.
        for (int round = 0; round < 5; ++round) {
            managerRate = std::max(managerRate, valuesPerSecond(manager));
            plainRate = std::max(plainRate, valuesPerSecond(plain));
            convertedRate = std::max(convertedRate, valuesPerSecond(managerConverted));
            implicitRate = std::max(implicitRate, valuesPerSecond(plainImplicit));
            plainConvertersRate = std::max(plainConvertersRate, valuesPerSecond(plainConverters));
        }
        // Equal counts show that no chain lost or doubled a value; otherwise the ratios would
        // compare different work.
        QCOMPARE(manager.arrived(), plain.arrived());
        QCOMPARE(managerConverted.arrived(), plainImplicit.arrived());
        QCOMPARE(managerConverted.arrived(), plainConverters.arrived());

        // A ratio above 1 means the manager's chain was the faster one.
        qInfo("values/s through %d relays: manager %.0f, plain %.0f, ratio %.2f", chainLength, managerRate,
              plainRate, managerRate / plainRate);
        qInfo("type change per link: manager with converters %.0f; against plain with implicit conversion "
              "%.0f ratio %.2f; against plain without conversion ratio %.2f; against plain with a converter "
              "object per link %.0f ratio %.2f",
              convertedRate, implicitRate, convertedRate / implicitRate, convertedRate / plainRate,
              plainConvertersRate, convertedRate / plainConvertersRate);
    }
};

QTEST_GUILESS_MAIN(BenchChain)
#include "bench_chain.moc"
