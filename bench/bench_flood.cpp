// A peer without granted rights floods a manager with queries for
// connections from one of its devices to the peer's devices, while another
// peer receives that device's values. Reports the peak memory, how many
// connections the flooding peer holds, the bytes it was sent, and the values
// reaching the other peer second by second, before and during the flood.
// The flooding peer is a plain socket on 127.0.0.1 speaking the link
// protocol; it reads and discards everything. The other peer is a network
// device manager in a thread of its own. Every network device manager
// announces itself by multicast and broadcast, so the bench runs only in a
// private network namespace:
//   tests/network/netns-run.sh bench_flood [-queries N]
// N, 2,000 by default, queries are sent at once.
//
// Measured (Release, an 8-core machine at a load average of about 30; one
// run each, side by side), 2,000 queries (147 kB):
//                 peak memory   held   sent to the flooding   values reaching the other peer,
//                 before/during        peer in 10 s           per second during the flood (21 sent)
//   before        27 / 286 MB   2000   182 MB                 1 0 22 21 21 22 21 22 21 21
//   after         27 /  30 MB   1000    16 MB                 19 21 22 21 21 21 21 21 22 21
// Before, every connection made sent the grown description of the device
// to every peer; after, the peer holds at most the bound, the description
// goes out at most every 100 ms, and the 16 MB are the values of its 1,000
// connections. After the flooding peer left, its 2,000 records stayed on the
// device before; none stay after.

#include "benchsupport.h"
#include "manager/devicemanager.h"
#include "model/basedevice.h"
#include "model/devicetypeinfo.h"
#include "network/networkconnection.h"
#include "network/networkdevicemanager.h"
#include "privatenetwork.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <atomic>

using namespace QuarnBench;

namespace {

int queryCount = 2000;
constexpr int rateHz = 21;
constexpr int secondsMeasured = 10;

class Clock : public BaseDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDebug); }
    bool initialise() override { return true; }
signals:
    void output(double value);
};

class Counter : public BaseDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDebug); }
    bool initialise() override { return true; }
    static std::atomic<int> received;
public slots:
    void input(double) { ++received; }
};
std::atomic<int> Counter::received{0};

QByteArray frame(const QByteArray& message)
{
    QByteArray head(12, '\0');
    qToBigEndian<qint64>(12 + message.size(), head.data());
    qToBigEndian<quint32>(quint32(message.size()), head.data() + 8);
    return head + message;
}

} // namespace

class BenchFlood : public QObject
{
    Q_OBJECT

private slots:
    void flood();
};

void BenchFlood::flood()
{
    if (!QuarnTest::inPrivateNetwork())
        QSKIP(qPrintable(QuarnTest::privateNetworkRequired()));
    // The scripted peer answers no keep-alive.
    NetworkConnection::setKeepAliveInterval(600000);
    NetworkConnection::setBaseTimeout(600000);
    QTemporaryDir dir;

    NetworkDeviceManager* alpha = networkManager<NetworkDeviceManager>(dir, QStringLiteral("alpha")).release();
    QVERIFY(alpha && alpha->isStarted());
    alpha->registerDeviceType<Clock>(QStringLiteral("clock"));
    alpha->initialise();
    QVERIFY(alpha->createDevice(QStringLiteral("clock"), QStringLiteral("clock"), true));

    QThread betaThread;
    betaThread.start();
    QObject betaContext;
    betaContext.moveToThread(&betaThread);
    NetworkDeviceManager* beta = nullptr;
    const auto inBeta = [&](auto work) {
        QMetaObject::invokeMethod(&betaContext, work, Qt::BlockingQueuedConnection);
    };
    inBeta([&] {
        beta = networkManager<NetworkDeviceManager>(dir, QStringLiteral("beta")).release();
        beta->registerDeviceType<Counter>(QStringLiteral("counter"));
        beta->initialise();
        beta->createDevice(QStringLiteral("counter"), QStringLiteral("sink"), true);
    });
    quint16 betaPort = 0;
    inBeta([&] { betaPort = beta->port(); });
    alpha->remoteDmFound(QStringLiteral("beta"), QHostAddress(QHostAddress::LocalHost), betaPort);
    bool linked = false;
    QVERIFY(QTest::qWaitFor(
        [&] {
            inBeta([&] { linked = beta->peers().contains(QStringLiteral("alpha")); });
            return linked && alpha->peers().contains(QStringLiteral("beta"));
        },
        60000));
    inBeta([&] {
        beta->connectDevices(QStringLiteral("clock@alpha"), QStringLiteral("sink"), QStringLiteral("output(double)"),
                             QStringLiteral("input(double)"));
    });

    auto* clock = qobject_cast<Clock*>(alpha->getDevice(QStringLiteral("clock")));
    QVERIFY(clock);
    QTimer ticks;
    int tick = 0;
    connect(&ticks, &QTimer::timeout, clock, [&] { emit clock->output(++tick); });
    ticks.start(1000 / rateHz);
    QVERIFY(QTest::qWaitFor([] { return Counter::received > 0; }, 60000));

    const auto countSeconds = [](int seconds) {
        QList<int> perSecond;
        for (int i = 0; i < seconds; ++i) {
            const int before = Counter::received;
            QTest::qWait(1000);
            perSecond << Counter::received - before;
        }
        return perSecond;
    };
    const long peakBefore = peakKiB();
    const QList<int> quiet = countSeconds(3);

    // The flooding peer: the link's end accepted here, its other end a
    // socket that discards what it is sent.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket zed;
    qint64 bytesToZed = 0;
    connect(&zed, &QIODevice::readyRead, this, [&] { bytesToZed += zed.readAll().size(); });
    zed.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(server.waitForNewConnection(10000) && zed.waitForConnected(10000));
    QTcpSocket* accepted = server.nextPendingConnection();
    accepted->setParent(nullptr);
    alpha->connectionEstablished(new NetworkConnection(accepted, QByteArray(), QString()));
    zed.write(frame("V1") + frame("Rname:zed") + frame("Rstatus:ready"));
    QVERIFY(QTest::qWaitFor([&] { return alpha->peers().contains(QStringLiteral("zed")); }, 60000));

    QElapsedTimer clockTime;
    clockTime.start();
    QByteArray queries;
    for (int i = 0; i < queryCount; ++i)
        queries += frame("Qcreateconnection/clock/y" + QByteArray::number(i) + "@zed/output(double)/input(double)");
    zed.write(queries);
    const QList<int> flooded = countSeconds(secondsMeasured);
    int held = 0;
    for (const Connection& record : alpha->getDeviceInfo(QStringLiteral("clock")).outgoingConnections)
        held += record.deviceName.endsWith(QLatin1String("@zed"));
    const long peakFlood = peakKiB();

    zed.abort();
    QVERIFY(QTest::qWaitFor([&] { return !alpha->peers().contains(QStringLiteral("zed")); }, 60000));
    const QList<int> after = countSeconds(3);
    int left = 0;
    for (const Connection& record : alpha->getDeviceInfo(QStringLiteral("clock")).outgoingConnections)
        left += record.deviceName.endsWith(QLatin1String("@zed"));

    const auto join = [](const QList<int>& values) {
        QStringList texts;
        for (int value : values)
            texts << QString::number(value);
        return texts.join(QLatin1Char(' '));
    };
    qInfo("%d queries (%d bytes): peak memory %ld KiB before, %ld KiB during the flood; the flooding peer holds %d "
          "connections and was sent %lld bytes in %d s",
          queryCount, int(queries.size()), peakBefore, peakFlood, held, bytesToZed, secondsMeasured);
    qInfo("values reaching the other peer per second (about %d sent): before %s; during the flood %s; after the "
          "flooding peer left %s; records naming it left on the device: %d",
          rateHz, qPrintable(join(quiet)), qPrintable(join(flooded)), qPrintable(join(after)), left);

    ticks.stop();
    inBeta([&] { delete beta; });
    betaContext.moveToThread(QThread::currentThread());
    betaThread.quit();
    betaThread.wait();
    delete alpha;
}

int main(int argc, char* argv[])
{
    return exec<BenchFlood>(argc, argv,
                            {"-queries", nullptr, 1, "bench_flood: -queries takes a positive number", queryCount});
}

#include "bench_flood.moc"
