#include "manager/devicemanager.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

// A chain of four stages, each on its own worker thread, so that every hop
// is a queued connection: once built by the device manager, once as plain
// objects on plain threads. The values per second of the two should match.

namespace {

constexpr int stages = 4;
constexpr int valuesPerRun = 20000;

/// A stage built by the manager: its type asks for a thread of its own.
class HopDevice : public BaseDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo()
    {
        return DeviceTypeInfo(QString(), QString(), {categoryGeneral}, DeviceTypeInfo::OwnThread, defaultCategory,
                              DeviceTypeInfo::Immediate);
    }

    std::atomic<int> received{0};

public slots:
    void input(double value)
    {
        ++received;
        emit output(value);
    }

signals:
    void output(double value);
};

/// The same stage as a plain object.
class PlainHop : public QObject
{
    Q_OBJECT
public:
    std::atomic<int> received{0};

public slots:
    void input(double value)
    {
        ++received;
        emit output(value);
    }

signals:
    void output(double value);
};

/// Queues a run of values into the first stage and waits until the last
/// stage has passed them all on.
template <typename Stage>
void pump(Stage* first, Stage* last)
{
    const int target = last->received.load() + valuesPerRun;
    for (int i = 0; i < valuesPerRun; ++i)
        QMetaObject::invokeMethod(first, "input", Qt::QueuedConnection, Q_ARG(double, i));
    while (last->received.load() < target)
        QThread::yieldCurrentThread();
}

} // namespace

class BenchCrossThread : public QObject
{
    Q_OBJECT

private slots:
    void chainBuiltByTheManager()
    {
        DeviceManager manager(true);
        manager.registerDeviceType<HopDevice>(QStringLiteral("hop"));
        QSignalSpy initialised(&manager, &DeviceManager::initialised);
        manager.initialise();
        for (int i = 0; i < stages; ++i) {
            manager.createDevice(QStringLiteral("hop"), QStringLiteral("hop%1").arg(i), false);
            if (i > 0) {
                manager.connectDevices(QStringLiteral("hop%1").arg(i - 1), QStringLiteral("hop%1").arg(i),
                                       QStringLiteral("output(double)"), QStringLiteral("input(double)"));
            }
        }
        manager.assignThreads();
        manager.initialiseDevices(5000);
        QTRY_COMPARE_WITH_TIMEOUT(initialised.count(), 1, 10000);

        auto* first = qobject_cast<HopDevice*>(manager.getDevice(QStringLiteral("hop0")));
        auto* last = qobject_cast<HopDevice*>(manager.getDevice(QStringLiteral("hop%1").arg(stages - 1)));
        QVERIFY(first && last && first->thread() != last->thread());
        QBENCHMARK {
            pump(first, last);
        }
    }

    void chainOfPlainObjects()
    {
        std::vector<std::unique_ptr<QThread> > threads;
        std::vector<std::unique_ptr<PlainHop> > hops;
        for (int i = 0; i < stages; ++i) {
            threads.push_back(std::make_unique<QThread>());
            threads.back()->start();
            hops.push_back(std::make_unique<PlainHop>());
            hops.back()->moveToThread(threads.back().get());
            if (i > 0)
                connect(hops[i - 1].get(), &PlainHop::output, hops[i].get(), &PlainHop::input);
        }
        QBENCHMARK {
            pump(hops.front().get(), hops.back().get());
        }
        for (int i = 0; i < stages; ++i) {
            // Deleted in its own thread, at the latest when that thread ends.
            hops[i].release()->deleteLater();
            threads[i]->quit();
            threads[i]->wait();
        }
    }
};

QTEST_GUILESS_MAIN(BenchCrossThread)
#include "bench_crossthread.moc"
