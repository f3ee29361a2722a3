// Loads, initialises and shuts down a generated configuration of N devices
// through the plain multithreaded manager and through the network device
// manager, alone and with one linked peer, and reports each phase on its
// own: load (reading and registering the devices), connect, initialise,
// deinitialise and destruction, the peak memory per device, and with a peer
// how long after the initialisation the peer holds the last description.
// Two shapes:
//   hub:   d0 feeds every device between it and the last one, and each of
//          those feeds the last one, so one device holds N-2 outgoing
//          records and one N-2 incoming ones;
//   chain: each device feeds the next one.
// The peer is a second network device manager in the same process, in a
// thread of its own as it would be on a host of its own, linked over
// 127.0.0.1 before the configuration is read, so every description the
// manager announces crosses a real link; a late peer links once the devices
// have initialised and is sent all of them before the host says it is ready,
// which must reach it within the link's ready deadline. The two are in cells of their own,
// so a link that ends during the run (the link's warning says why) is not
// made again: the bench then stops with a message.
//
// Every network device manager announces itself by multicast and broadcast,
// so the bench runs only in a private network namespace, one row per
// process (the peak memory is the process's):
//   tests/network/netns-run.sh bench_network -devices 100000 hub:plain
//   tests/network/netns-run.sh bench_network -devices 100000 hub:network
//   tests/network/netns-run.sh bench_network -devices 100000 "hub:network with a peer"
// and likewise "chain:...". N comes from "-devices N" or QUARN_BENCH_DEVICES,
// 10,000 without either. The network rows are meant to stay within 1.5 times
// the plain row in every phase, and every phase to grow about linearly: ten
// times the devices may take at most about twelve times as long.
//
// Measured (Release, an 8-core machine at a load average of 30 to 60, so
// single figures vary by a factor of two; one run per row, "before" and
// "after" side by side in one sitting: before, the network device manager
// built and sent a device's whole description for every connection made,
// at both ends, with or without peers; after, it sends a changed
// description once per burst, and only to peers that are there). ms:
//                                 load  connect  initialise  deinitialise  destruction
//   hub, 10,000
//     plain                       988      301       158          187           97
//     network         before     1446   185363       597          667          167
//                     after      1034      314       140          183          106
//     with a peer     before     (QtTest's five-minute limit ended the connecting)
//                     after       981      372      1578          720          173
//   hub, 100,000
//     plain                      9276     3102      1297         1953         1995
//     network         before     (not run: the connecting grows with N squared, hours)
//                     after     11169     5173      2095         2277         1835
//     with a peer     after     10773     4410     17011        10299         9344
//   chain, 10,000
//     plain                       881      165       155          182          102
//     network         before     1326      487       488          533          190
//                     after       792      165       158          195          124
//     with a peer     before      776      852       858          592          133
//                     after       941      317      4968         1334          120
//   chain, 100,000
//     plain                     10788     2218      1796         2405         1954
//     network         before     9662     3723      4571         4488         1472
//                     after     10624     2135      1781         2020         2227
//     with a peer     before     9417     9206     26974         7046         5692
//                     after     10947     3703     17036        10601         3543
// Then, with a peer, every device that initialised or stopped had its
// description read in its own thread by a blocking call, while that thread
// was busy with the next device. Now a device's answer brings its
// description, read in its thread as it answers, and a description noted
// while the devices initialise is left to the device's answer; a local
// name is no longer split to be looked up. Before and after side by side
// (Release, 8 cores, load average 2 to 5), ms:
//                                 load  connect  initialise  deinitialise  destruction
//   hub, 10,000
//     plain                       451      203       119          151          115
//     network         before      401      303       100          166          104
//                     after       652      253       120          162          139
//     with a peer     before      422      263      1539          944          120
//                     after       633      328       501          449          116
//   hub, 100,000
//     plain                      2741     1854       905         1542         1233
//     network         before     2950     2526       841         1284         1288
//                     after      2776     1958       914         1216         1197
//     with a peer     before     2855     2480     13391         9085         1323
//                     after      2948     2101      3263         2935         1235
//   chain, 10,000
//     plain                       512      161       136          194          126
//     network         before      520      202       119          127          117
//                     after       529      176       150          194          128
//     with a peer     before      555      217      1290          905          104
//                     after       322      134       284          328           97
//   chain, 100,000
//     plain                      3562     1501       971         1196         1390
//     network         before     2637     1335       886         1371         1143
//                     after      2610     1072       885         1342         1366
//     with a peer     before     2905     1474     13532         8715         1144
//                     after      2657     1168      3182         3420         1145
// Without a peer the network device manager stays within 1.5 times the
// plain one in every phase (the hub's connecting at 100,000 was 1.7 times
// before) and grows about linearly. With a peer the initialisation stays
// about 3.5 times the plain one and the shutdown about 2 to 3 times: the
// manager's thread still serialises each device's description and hands
// it and the device's notices to the link one queued call at a time. The
// peer held the last description 0.1 to 0.6 s after the initialisation.
// Then a link took what its manager sends one batch per turn of the
// manager's event loop instead of one queued call per message, descriptions
// were encoded in the link's thread, and a class's signal and slot lists
// were kept. Before and after side by side (Release, 8 cores, load average
// 2 to 4), ms:
//                                 load  connect  initialise  deinitialise  destruction
//   hub, 10,000
//     plain           before      281      164        89          139           88
//                     after       282      162       104          123          129
//     with a peer     before      293      184       353          277           87
//                     after       350      271       163          192          121
//   hub, 100,000
//     plain           before     4106     2870      1018         1235         1679
//                     after      4111     2844      1186         1663         1178
//     with a peer     before     2936     2571      3731         3614         1432
//                     after      3753     2669      1741         2321         1582
//   chain, 10,000
//     plain           before      243       85        89          137           74
//                     after       337      138       110          123          115
//     with a peer     before      240       95       266          338           93
//                     after       247      106       151          174          145
//   chain, 100,000
//     plain           before     2871     1163      1119         1727         1281
//                     after      2687      981       891         1495         1296
//     with a peer     before     2575     1097      3273         3187         1051
//                     after      3534     1554      1709         1505          972
// With a peer the initialisation is now 1.4 to 1.9 times the plain one and
// the shutdown 1.0 to 1.6 times. The device's own thread is the busiest
// now: besides answering, it copies each device's description as it
// answers. The peer, in its own thread, holds the last description 0.2 to
// 2.3 s after the initialisation: it decodes what it receives slower than
// the manager now sends.
// Then the notices of a state, an initialisation or a rename, and the
// descriptions, went to the link as what they are made of (texts, the
// shared description), made into bytes by the link in its thread, so the
// manager's thread allocates nothing for them; a state's text is made once;
// descriptions left to the devices' answers are no longer gone over at every
// pass. Before and after side by side, medians of three runs (Release,
// 8 cores, load average 1 to 2; runs of one row in one sitting varied by up
// to 40 %), ms:
//                                 load  connect  initialise  deinitialise  destruction
//   hub, 10,000
//     plain           before      412      238        95          140          123
//                     after       296      169        91          140           98
//     with a peer     before      314      199       178          170          119
//                     after       316      242       157          190          124
//   hub, 100,000
//     plain           before     2934     1901       953         1647         1420
//                     after      4097     2797      1050         1379         1506
//     with a peer     before     2892     2119      1604         2256         1456
//                     after      3893     2874      1684         2104         1457
//   chain, 10,000
//     plain           before      314      122        97          130          111
//                     after       331       97       101          130           89
//     with a peer     before      355      157       170          195          116
//                     after       258      107       151          189           85
//   chain, 100,000
//     plain           before     3624     1225       998         1372         1375
//                     after      3875     1607       980         1665         1414
//     with a peer     before     2776     1223      1697         1855         1441
//                     after      2840     1215      1610         1986         1345
// With a peer the initialisation is 1.5 to 1.7 times the plain one and the
// shutdown 1.2 to 1.4 times; earlier sittings of the same code measured 1.2
// to 1.5 and 1.1 to 1.4. Both the manager's thread and the device's thread
// are busy throughout: the manager's with every answer, the device's with
// posting them and with the description it copies as each device answers,
// and both wait on the allocator's lock, which the link's thread takes when
// it frees what they allocated.
// Then the description an answer brings was taken with its parameters in
// one block instead of a list with one allocation per parameter, and made
// into the record's bytes by the link. Before and after side by side,
// medians of three runs at 100,000 and five at 10,000 (Release, 8 cores,
// load average below 1), ms:
//                                 load  connect  initialise  deinitialise  destruction
//   hub, 10,000
//     plain           before      294      183        91          139           93
//                     after       357      180        97          135          110
//     with a peer     before      378      248       135          200          113
//                     after       372      252       132          175           93
//   hub, 100,000
//     plain           before     3545     2473       944         1363         1499
//                     after      3858     2488       983         1362         1476
//     with a peer     before     2944     2086      1695         1932         1174
//                     after      3909     2473      1333         1745         1253
//   chain, 10,000
//     plain           before      317      115        99          123          106
//                     after       253       90        90          134           81
//     with a peer     before      322      137       149          181           90
//                     after       319      138       147          156          100
//   chain, 100,000
//     plain           before     2762     1048       957         1510         1024
//                     after      3255     1148       995         1310         1017
//     with a peer     before     3047     1403      1632         2008         1273
//                     after      2718     1169      1420         1705         1033
// With a peer the initialisation is now 1.2 to 1.45 times the plain one at
// 100,000 and the shutdown 1.0 to 1.3 times. At 10,000 the initialisation
// measured 1.4 to 1.6 times in single sittings and 1.43 (chain) and 1.45
// (hub) over 13 to 23 runs in three: the device's thread, which sets the
// pace, still copies each device's description as it answers.
// Later the peers linked while the host loads were sent its devices once,
// at the end, in slices of the manager's thread, from the descriptions the
// devices' answers brought. Side by side, by turns in one sitting, f75f4fc,
// then the build before this note and this one (RelWithDebInfo, 8 cores,
// load average 7 to 10, three runs each, medians), ms after the
// initialisation until the peer is up to date, and KiB per device:
//                          f75f4fc        before          after
//   chain, 10,000         222  7.35      383  8.59      411  8.53
//   hub, 10,000           276  9.20      410 10.33      400 10.31
// Under callgrind (chain, 5,000 devices) the peer's thread spends about
// as many instructions applying what it receives as at f75f4fc (565 and
// 538 million); the catch-up is longer because the descriptions are no
// longer sent while the devices answer: all of the peer's decoding now
// follows the initialisation instead of overlapping it. The memory per
// device at the peak is higher because the manager keeps each answer's
// description, with the bytes its link encoded from it, for peers that
// link within 10 s (heaptrack at 20,000 devices: 8 MB of encoded
// descriptions and 1.3 MB of entries at the peak, some 0.45 KiB a device;
// f75f4fc held neither); the rest of the difference varies from run to run
// with what waits in the links and the allocator's arenas (heaptrack's
// peak heap differs by 1.3 %).
// At 100,000 devices f75f4fc ended its peer (more than the outbox's 16 MiB
// waited for it); the peer of the hub was then ended by the 64 MiB its
// descriptions (80 MiB as counted) passed, and a peer may now describe
// 96 MiB. A late peer was up to date 12.4 s (chain) and 13.1 s (hub) after
// its link began, within the 30 s it has to be ready, when the bench's
// process was allowed 256 MiB for its links: with the default 128 MiB the
// host's welcome (some 70 MB waiting for the peer) and the peer's
// descriptions of the same devices (66 MB) do not fit in one process
// together, and the late peer of the chain is ended.
// Since the peer keeps each description as it came and decodes it when
// asked for, counted at what it holds (about 70 MiB for this chain, within
// the 96 MiB of a peer without rights), chain, 100,000 devices, with a peer,
// before and after by turns (RelWithDebInfo, load average 6 to 9): the peer
// stayed linked both times, up to date 3,007 and 2,171 ms (2,328 in an
// earlier run) after the initialisation, 7.85 and 6.51 KiB per device, and
// the peer's view was the same.

#include "benchsupport.h"
#include "manager/devicemanager.h"
#include "model/basedevice.h"
#include "network/networkdevicemanager.h"
#include "privatenetwork.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <utility>

using namespace QuarnBench;

namespace {

int deviceCount = 10000;
constexpr int waitMs = 600000;

QByteArray deviceEntry(int i)
{
    return "d" + QByteArray::number(i) + ":\n  type: bench\n  params:\n    value: " + QByteArray::number(i) + "\n";
}

QByteArray hubConfig()
{
    const QByteArray sink = "d" + QByteArray::number(deviceCount - 1);
    QByteArray text = "configVersion: 15\nautoGenerated: true\n";
    text.reserve(deviceCount * 140);
    for (int i = 0; i < deviceCount; ++i) {
        text += deviceEntry(i);
        if (i == 0 || i == deviceCount - 1)
            continue;
        text += "  connections:\n    this.input(double): d0.output(double)\n    " + sink
                + ".input(double): this.output(double)\n";
    }
    return text;
}

QByteArray chainConfig()
{
    QByteArray text = "configVersion: 15\nautoGenerated: true\n";
    text.reserve(deviceCount * 100);
    for (int i = 0; i < deviceCount; ++i) {
        text += deviceEntry(i);
        if (i > 0)
            text += "  connections:\n    this.input(double): d" + QByteArray::number(i - 1) + ".output(double)\n";
    }
    return text;
}

enum class Kind { Plain, Network, NetworkWithPeer, NetworkWithLatePeer };

/// A network device manager living in a thread of its own, reached by
/// blocking calls into that thread.
class PeerThread
{
public:
    PeerThread(const QTemporaryDir& dir, const QString& name)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        call([&] {
            m_manager = networkManager<NetworkDeviceManager>(dir, name).release();
            if (m_manager)
                m_manager->initialise();
            return true;
        });
    }
    ~PeerThread()
    {
        // Only an object's own thread may hand it to another.
        QThread* const home = QThread::currentThread();
        call([this, home] {
            delete m_manager;
            m_context.moveToThread(home);
            return true;
        });
        m_thread.quit();
        m_thread.wait();
    }
    bool isStarted() const { return m_manager && m_manager->isStarted(); }
    /// Runs `work` with the manager in its thread and returns its result.
    template <typename Work>
    auto call(Work work) -> decltype(work())
    {
        decltype(work()) result{};
        QMetaObject::invokeMethod(&m_context, [&] { result = work(); }, Qt::BlockingQueuedConnection);
        return result;
    }
    NetworkDeviceManager* manager() const { return m_manager; }

private:
    QThread m_thread;
    QObject m_context;
    NetworkDeviceManager* m_manager = nullptr;
};

} // namespace

class BenchNetwork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!QuarnTest::inPrivateNetwork())
            QSKIP(qPrintable(QuarnTest::privateNetworkRequired()));
    }
    void hub_data() { rows(); }
    void hub()
    {
        QFETCH(int, kind);
        run(Kind(kind), hubConfig(), "hub");
    }
    void chain_data() { rows(); }
    void chain()
    {
        QFETCH(int, kind);
        run(Kind(kind), chainConfig(), "chain");
    }

private:
    static void rows()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("plain") << int(Kind::Plain);
        QTest::newRow("network") << int(Kind::Network);
        QTest::newRow("network with a peer") << int(Kind::NetworkWithPeer);
        QTest::newRow("network with a late peer") << int(Kind::NetworkWithLatePeer);
    }
    void run(Kind kind, QByteArray config, const char* shape);
};

void BenchNetwork::run(Kind kind, QByteArray config, const char* shape)
{
    watchManagerMessages();

    QTemporaryDir dir;
    const QString path = writeConfig(dir, QStringLiteral("bench.yml"), std::move(config));
    QVERIFY(!path.isEmpty());

    using PlainManager = Timed<DeviceManager>;
    using NetworkManager = Timed<NetworkDeviceManager>;
    std::unique_ptr<PeerThread> peer;
    NetworkManager* network = nullptr;
    DeviceManager* manager = nullptr;
    if (kind == Kind::Plain) {
        manager = new PlainManager(true);
    } else {
        network = networkManager<NetworkManager>(dir, QStringLiteral("bench")).release();
        QVERIFY(network && network->isStarted());
        manager = network;
    }
    const auto linkPeer = [&] {
        peer = std::make_unique<PeerThread>(dir, QStringLiteral("peer"));
        if (!peer->isStarted())
            return false;
        const quint16 port = peer->call([&] { return peer->manager()->port(); });
        network->remoteDmFound(QStringLiteral("peer"), QHostAddress(QHostAddress::LocalHost), port);
        return QTest::qWaitFor(
            [&] {
                return network->peers().contains(QStringLiteral("peer"))
                    && peer->call([&] { return peer->manager()->peers().contains(QStringLiteral("bench")); });
            },
            60000);
    };
    if (kind == Kind::NetworkWithPeer)
        QVERIFY(linkPeer());
    // The figures with a peer hold only while its link does: a link that
    // ends (the link's warning says why) is not made again between managers
    // of two cells, so the bench stops at once rather than wait.
    bool linkEnded = false;
    const auto linkHolds = [&] {
        linkEnded = linkEnded || (peer && !network->peers().contains(QStringLiteral("peer")));
        return !linkEnded;
    };
    const char* const linkEndedMessage =
        "The link to the peer ended during the run; the figures with a peer would not measure the link";
    const long peakBefore = peakKiB();
    manager->registerDeviceType<BenchDevice>(QStringLiteral("bench"));
    qint64 initialisedAt = -1;
    connect(manager, &DeviceManager::initialised, this, [&initialisedAt] { initialisedAt = benchClock.nsecsElapsed(); });

    benchClock.start();
    const qint64 loadStart = benchClock.nsecsElapsed();
    QVERIFY(manager->parseYamlConfig(path, waitMs));
    QVERIFY(QTest::qWaitFor([&] { return initialisedAt >= 0 || !linkHolds(); }, waitMs));
    QVERIFY2(linkHolds(), linkEndedMessage);
    const qint64 loadEnd = kind == Kind::Plain ? static_cast<PlainManager*>(manager)->lastRegisteredAt
                                                : network->lastRegisteredAt;
    QVERIFY(initialisingAt >= 0 && loadEnd >= 0);
    QCOMPARE(manager->getDevices().size(), deviceCount);

    // The peer holds the last state once the hub's description names every
    // receiver and the last device is initialised there.
    double peerSyncMs = -1;
    // A late peer links to the initialised host, which describes all its
    // devices to it before it says it is ready: the peer is up to date that
    // long after the link began, which must be within the ready deadline.
    qint64 syncFrom = initialisedAt;
    if (kind == Kind::NetworkWithLatePeer) {
        syncFrom = benchClock.nsecsElapsed();
        QVERIFY2(linkPeer(), "The late peer did not link: the link's warning says why");
    }
    if (peer) {
        const QString hub = QStringLiteral("d0@bench");
        const QString last = QStringLiteral("d%1@bench").arg(deviceCount - 1);
        const int hubOutgoing = manager->getDeviceInfo(QStringLiteral("d0")).outgoingConnections.size();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !linkHolds() || peer->call([&] {
                    NetworkDeviceManager* seen = peer->manager();
                    return seen->getDeviceInfo(hub).outgoingConnections.size() == hubOutgoing
                        && seen->getDeviceState(last) == BaseDevice::Working;
                });
            },
            waitMs));
        QVERIFY2(linkHolds(), linkEndedMessage);
        peerSyncMs = ms(syncFrom, benchClock.nsecsElapsed());
    }
    const long peakEnd = peakKiB();
    // What the peer holds of every device, as one digest: the same in every
    // build and run that describes the same devices the same way.
    QByteArray peerView;
    if (peer) {
        peerView = peer->call([&] {
            NetworkDeviceManager* seen = peer->manager();
            QCryptographicHash digest(QCryptographicHash::Sha1);
            for (int i = 0; i < deviceCount; ++i) {
                const QString name = QStringLiteral("d%1@bench").arg(i);
                digest.addData(seen->getDeviceInfo(name).toByteArray());
                digest.addData(QByteArray::number(int(seen->getDeviceState(name))));
            }
            return digest.result().toHex().left(16);
        });
    }

    const qint64 start = benchClock.nsecsElapsed();
    const qint64 end = shutDown(manager);
    peer.reset();

    const char* mode = kind == Kind::Plain                 ? "plain"
        : kind == Kind::Network                              ? "network"
        : kind == Kind::NetworkWithPeer                      ? "network with a peer"
                                                             : "network with a late peer";
    const char* syncedAfter =
        kind == Kind::NetworkWithLatePeer ? "the link began" : "the initialisation";
    qInfo("%s, %s, %d devices: load %.0f ms, connect %.0f ms, initialise %.0f ms, deinitialise %.0f ms, "
          "destruction %.0f ms; peer up to date %.0f ms after %s; %.2f KiB per device%s%s",
          shape, mode, deviceCount, ms(loadStart, loadEnd), ms(loadEnd, initialisingAt),
          ms(initialisingAt, initialisedAt), ms(start, deinitialisedAt), ms(deinitialisedAt, end), peerSyncMs,
          syncedAfter,
          double(peakEnd - peakBefore) / deviceCount, peerView.isEmpty() ? "" : "; the peer's view ",
          peerView.constData());
}

/// Takes "-devices N" out of the arguments, which QTest would refuse; the
/// environment's QUARN_BENCH_DEVICES is read first.
int main(int argc, char* argv[])
{
    deviceCount = deviceCountFromEnvironment(deviceCount);
    return exec<BenchNetwork>(argc, argv,
                              {"-devices", "--devices", 3, "bench_network: -devices takes a number of at least 3",
                               deviceCount});
}

#include "bench_network.moc"
