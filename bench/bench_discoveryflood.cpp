// Two network device managers, alpha and beta, must find each other by
// discovery while forged announcements flood the network, 300 a second,
// each naming another manager and sent by multicast and broadcast from
// addresses of their own (127.0.0.2 and up):
//   withoutFlood:   no flood, for the time the two take to link at all;
//   otherCell:      the announcements name another cell;
//   ownCell:        they name the managers' own cell and point to a
//                   listener at their address that accepts links and never
//                   says a word;
//   ownCellFromFourAddresses: the same, sent from four addresses.
// The flood runs a second before alpha starts, and beta starts when alpha
// has heard another second of it: a manager joining a cell that runs. The
// flood goes on for the trial's seconds once the two are linked (or once
// beta has looked for alpha for a minute), while alpha sends beta a value
// of its clock 20 times a second. Each trial reports how long the two took
// to link, the values beta received of those sent and how late the latest
// was, the process's peak memory, the dials the managers asked for to the
// forged peers and those the listeners took, the links refused because too
// many were in their handshake, and the warning lines about announcements,
// dials and ended links.
// The managers announce themselves by multicast and broadcast, so the bench
// runs only in a private network namespace, one trial per process (the
// peak memory is the process's):
//   tests/network/netns-run.sh bench_discoveryflood [-seconds N] ownCell
// N, 20 by default, is how long the flood goes on once they are linked.
//
// Before and after discovery checks the cell (and under a key the proof)
// before an announcement counts, hears one address for a quarter of a
// window's strangers, keeps a known peer's place and bounds dials per
// address and per second (Release, 8 cores shared with other builds, load
// average 15 to 20 before; quiet, and beside 8 busy loops, load 20 to 23;
// one run each, by turns). Linked: after beta started, or not within 60 s
// and the 20 s after; values beta received of those sent in the 20 s and
// the latest one's lateness; peak memory; dials to the forged peers asked
// for by alpha / beta, and taken by the listeners; links refused in their
// handshake; warning lines about announcements, dials, ended links:
//                       linked   values, late    peak  dials          refused  warnings
//   no flood  before q   64 ms   394/394 114 ms  26 MB    0/0    0        0     0/0/0
//                    l   62 ms   392/392 127 ms  26 MB    0/0    0        0     0/0/0
//             after  q   77 ms   391/391 120 ms  27 MB    0/0    0        0     0/0/0
//                    l  174 ms   382/382 240 ms  26 MB    0/0    0        0     0/0/0
//   other     before q   never     0/396         26 MB    0/0    0        0   209/0/0
//   cell             l   never     0/394         26 MB    0/0    0        0   219/0/0
//             after  q   75 ms   387/387 149 ms  27 MB    0/0    0        0     0/0/0
//                    l   63 ms   390/390 192 ms  26 MB    0/0    0        0     0/0/0
//   own cell  before q   never     0/388         33 MB 1088/1088 1049  1063   278/0/985
//                    l   never     0/388         32 MB 1088/1088  878  1297   273/0/814
//             after  q   61 ms   392/392 145 ms  28 MB   28/28    49     7     7/6/38
//                    l  219 ms   392/392 122 ms  28 MB   28/28    42    14     7/6/32
//   own cell, before q   never     0/395         33 MB 1088/1088 1029  1076   208/0/972
//   four             l   never     0/387         33 MB 1088/1088  972  1156   434/0/921
//   addresses after  q   never     0/398         31 MB  285/283  544    24    39/22/510
//                    l   never     0/388         31 MB  291/296  582     5    38/23/545
// Before, every announcement of any cell took one of the 64 places of the
// window before its cell was looked at, so the flood kept beta out for
// good. After, another cell's announcements cost nothing and one address
// holds 16 places: beta linked at once, dials to the forged peers went
// down from 13 a second to 1.3, and the outgoing handshakes were never all
// taken. Four addresses, each within its quarter, still fill every place
// for strangers: two managers that never linked stay strangers to each
// other and do not link (with three addresses they link within 60 ms).

#include "benchsupport.h"
#include "model/basedevice.h"
#include "model/devicetypeinfo.h"
#include "network/discovery/discoverypacket.h"
#include "network/networkdevicemanager.h"
#include "network/threadedtcpserver.h"
#include "privatenetwork.h"

#include <QMutex>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

using namespace QuarnBench;

namespace {

int seconds = 20;
constexpr int rateHz = 20;
constexpr int announcementsPerSecond = 300;
constexpr int floodBeforeMs = 1000;
/// How long the managers may take to link before the flood's own time
/// starts all the same: a run must end within two minutes.
constexpr int linkWaitMs = 60000;
const QByteArray ownCellName("floodbench");

/// What the library logs, counted by kind and kept out of Qt Test's output,
/// which prints at most 2,000 messages in a run: every dial is a debug line.
/// The first line of each kind is kept to be shown.
class Log
{
public:
    enum Kind { Announcements, Dials, HandshakeRefusals, EndedLinks, OtherWarnings, KindCount };

    static void install()
    {
        s_testLog = qInstallMessageHandler(&Log::handle);
        s_alphaThread = QThread::currentThread();
    }

    /// Warning lines of the kind, and the refusals they tell of (a line
    /// that counts further refusals adds its count).
    static int lines(Kind kind)
    {
        QMutexLocker lock(&s_mutex);
        return s_lines[kind];
    }
    static int refusals(Kind kind)
    {
        QMutexLocker lock(&s_mutex);
        return s_refusals[kind];
    }
    static QString firstLine(Kind kind)
    {
        QMutexLocker lock(&s_mutex);
        return s_first[kind];
    }
    /// Dials asked for to forged peers, by alpha (this thread) and by beta.
    static int dialsByAlpha() { return s_dialsByAlpha; }
    static int dialsByBeta() { return s_dialsByBeta; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type == QtDebugMsg) {
            if (text.startsWith(QLatin1String("Connecting to \"forged")))
                ++(QThread::currentThread() == s_alphaThread ? s_dialsByAlpha : s_dialsByBeta);
            return;
        }
        if (type != QtWarningMsg && type != QtCriticalMsg) {
            s_testLog(type, context, text);
            return;
        }
        static const QRegularExpression moreRefused(QStringLiteral("^(\\d+) more (\\w+ )?links refused within"));
        static const QRegularExpression moreOfAKind(QStringLiteral(": (\\d+) more within \\d+ ms$"));
        Kind kind = OtherWarnings;
        int count = 1;
        const QRegularExpressionMatch refusedCount = moreRefused.match(text);
        if (refusedCount.hasMatch()) {
            kind = HandshakeRefusals;
            count = refusedCount.captured(1).toInt();
        } else if (text.contains(QLatin1String("in their handshake"))) {
            kind = HandshakeRefusals;
        } else if (text.startsWith(QLatin1String("Link to ")) && text.contains(QLatin1String(" ended: "))) {
            kind = EndedLinks;
        } else if (text.contains(QLatin1String("announce"), Qt::CaseInsensitive)) {
            kind = Announcements;
        } else if (text.contains(QLatin1String("dial"), Qt::CaseInsensitive)) {
            kind = Dials;
        }
        if (kind != HandshakeRefusals) {
            const QRegularExpressionMatch kindCount = moreOfAKind.match(text);
            if (kindCount.hasMatch())
                count = kindCount.captured(1).toInt();
        }
        QMutexLocker lock(&s_mutex);
        ++s_lines[kind];
        s_refusals[kind] += count;
        if (s_first[kind].isEmpty())
            s_first[kind] = text;
    }

    static QtMessageHandler s_testLog;
    static QThread* s_alphaThread;
    static QMutex s_mutex;
    static std::array<int, KindCount> s_lines;
    static std::array<int, KindCount> s_refusals;
    static std::array<QString, KindCount> s_first;
    static std::atomic<int> s_dialsByAlpha;
    static std::atomic<int> s_dialsByBeta;
};
QtMessageHandler Log::s_testLog = nullptr;
QThread* Log::s_alphaThread = nullptr;
QMutex Log::s_mutex;
std::array<int, Log::KindCount> Log::s_lines{};
std::array<int, Log::KindCount> Log::s_refusals{};
std::array<QString, Log::KindCount> Log::s_first;
std::atomic<int> Log::s_dialsByAlpha{0};
std::atomic<int> Log::s_dialsByBeta{0};

/// Forged announcements at a steady rate, in a thread of their own so that
/// a busy host does not slow them: each names another manager, at a
/// listener on the sender's address that accepts links and never speaks.
class Flood : public QObject
{
    Q_OBJECT
public:
    Flood(const QByteArray& cell, int addresses)
    {
        m_thread.start();
        moveToThread(&m_thread);
        run([=] {
            for (int i = 0; i < addresses; ++i) {
                const QHostAddress from(QHostAddress(QStringLiteral("127.0.0.2")).toIPv4Address() + quint32(i));
                auto sender = std::make_unique<Sender>();
                sender->socket.bind(from, 0);
                sender->listener.listen(from, 0);
                QTcpServer* listener = &sender->listener;
                connect(listener, &QTcpServer::newConnection, this, [this, listener] {
                    while (QTcpSocket* dialled = listener->nextPendingConnection()) {
                        ++dials;
                        connect(dialled, &QAbstractSocket::disconnected, dialled, &QObject::deleteLater);
                    }
                });
                m_senders.push_back(std::move(sender));
            }
            // Each tick catches up with the rate, however late it fires.
            connect(&m_timer, &QTimer::timeout, this, [this, cell] {
                while (sent < m_running.elapsed() * announcementsPerSecond / 1000) {
                    Sender& from = *m_senders.at(std::size_t(sent % int(m_senders.size())));
                    const QByteArray forged = DiscoveryPacket::encode(QStringLiteral("forged%1").arg(sent), cell,
                                                                      from.listener.serverPort());
                    from.socket.writeDatagram(forged, QHostAddress(QLatin1String(NetworkDeviceManager::discoveryGroup)),
                                              NetworkDeviceManager::discoveryPort);
                    from.socket.writeDatagram(forged, QHostAddress::Broadcast, NetworkDeviceManager::discoveryPort);
                    ++sent;
                }
            });
            m_running.start();
            m_timer.start(10);
        });
    }
    ~Flood() override
    {
        run([this] {
            m_timer.stop();
            m_senders.clear();
            moveToThread(QCoreApplication::instance()->thread());
        });
        m_thread.quit();
        m_thread.wait();
    }

    /// Announcements sent, and links the managers opened to the listeners.
    std::atomic<int> sent{0};
    std::atomic<int> dials{0};

private:
    void run(const std::function<void()>& work) { QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection); }

    struct Sender
    {
        QUdpSocket socket;
        QTcpServer listener;
    };

    QThread m_thread;
    QTimer m_timer{this};
    QElapsedTimer m_running;
    std::vector<std::unique_ptr<Sender>> m_senders;
};

/// Alpha, with a clock, in this thread, and beta, with a sink, in a thread
/// of its own; both of one cell, left to find each other by discovery.
class Pair
{
public:
    /// Starts alpha; beta starts when `betaMayStart` says so.
    explicit Pair(const std::function<bool()>& betaMayStart)
    {
        const QByteArray settings = "cellName=" + ownCellName + "\n";
        alpha = networkManager<NetworkDeviceManager>(m_dir, QStringLiteral("alpha"), settings);
        if (!alpha || !alpha->isStarted())
            return;
        alpha->registerDeviceType<Clock>(QStringLiteral("clock"));
        alpha->initialise();
        alpha->createDevice(QStringLiteral("clock"), QStringLiteral("clock"), true);
        if (!QTest::qWaitFor(betaMayStart, linkWaitMs))
            return;
        betaStartedAt = benchClock.nsecsElapsed();
        m_betaThread.start();
        m_betaContext.moveToThread(&m_betaThread);
        inBeta([this, &settings] {
            m_beta = networkManager<NetworkDeviceManager>(m_dir, QStringLiteral("beta"), settings).release();
            if (!m_beta)
                return;
            m_beta->registerDeviceType<Counter>(QStringLiteral("tickcounter"));
            m_beta->initialise();
            m_beta->createDevice(QStringLiteral("tickcounter"), QStringLiteral("sink"), true);
        });
    }

    ~Pair()
    {
        m_ticks.stop();
        if (m_betaThread.isRunning()) {
            inBeta([this] {
                delete m_beta;
                m_betaContext.moveToThread(QCoreApplication::instance()->thread());
            });
            m_betaThread.quit();
            m_betaThread.wait();
        }
    }

    bool isStarted() const { return m_beta && m_beta->isStarted(); }

    bool linked()
    {
        bool betaHasAlpha = false;
        inBeta([&] { betaHasAlpha = m_beta->peers().contains(QStringLiteral("alpha")); });
        return betaHasAlpha && alpha->peers().contains(QStringLiteral("beta"));
    }

    /// Connects the clock to beta's sink (made when alpha is ready there)
    /// and starts it.
    void startClock()
    {
        inBeta([this] {
            m_beta->connectDevices(QStringLiteral("clock@alpha"), QStringLiteral("sink"),
                                   QStringLiteral("output(double)"), QStringLiteral("input(double)"));
        });
        tickClock(m_ticks, qobject_cast<Clock*>(alpha->getDevice(QStringLiteral("clock"))), m_sent, rateHz);
    }

    /// Stops the clock; the values it sent.
    int stopClock()
    {
        m_ticks.stop();
        return m_sent;
    }

    std::unique_ptr<NetworkDeviceManager> alpha;
    qint64 betaStartedAt = 0;

private:
    void inBeta(const std::function<void()>& work)
    {
        QMetaObject::invokeMethod(&m_betaContext, work, Qt::BlockingQueuedConnection);
    }

    QTemporaryDir m_dir;
    QThread m_betaThread;
    QObject m_betaContext;
    NetworkDeviceManager* m_beta = nullptr;
    QTimer m_ticks;
    int m_sent = 0;
};

} // namespace

class BenchDiscoveryFlood : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Log::install();
        if (!QuarnTest::inPrivateNetwork())
            QSKIP(qPrintable(QuarnTest::privateNetworkRequired()));
        benchClock.start();
    }
    void withoutFlood() { trial(QByteArray(), 0); }
    void otherCell() { trial("othercell", 1); }
    void ownCell() { trial(ownCellName, 1); }
    void ownCellFromFourAddresses() { trial(ownCellName, 4); }

private:
    /// Has announcements naming `cell` flood the network from `addresses`
    /// addresses (none without a cell) while alpha and beta find each other.
    void trial(const QByteArray& cell, int addresses);
};

void BenchDiscoveryFlood::trial(const QByteArray& cell, int addresses)
{
    std::unique_ptr<Flood> flood;
    if (!cell.isEmpty()) {
        flood = std::make_unique<Flood>(cell, addresses);
        QVERIFY(QTest::qWaitFor([&] { return flood->sent >= announcementsPerSecond * floodBeforeMs / 1000; },
                                10 * floodBeforeMs));
    }
    const int announcedBefore = flood ? int(flood->sent) : 0;
    // Beta comes when alpha has heard a second of the flood: a manager that
    // joins a cell where others run.
    auto pair = std::make_unique<Pair>([&] {
        return !flood || flood->sent >= announcedBefore + announcementsPerSecond * floodBeforeMs / 1000;
    });
    QVERIFY(pair->alpha && pair->alpha->isStarted() && pair->isStarted());
    const bool linked = QTest::qWaitFor([&] { return pair->linked(); }, linkWaitMs);
    const double linkedAfterMs = ms(pair->betaStartedAt, benchClock.nsecsElapsed());

    pair->startClock();
    QElapsedTimer phase;
    phase.start();
    qint64 linkedLaterMs = -1;
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (!linked && linkedLaterMs < 0 && pair->linked())
                linkedLaterMs = phase.elapsed();
            return phase.elapsed() >= seconds * 1000;
        },
        2 * seconds * 1000));
    // The values still on their way count.
    const int sent = pair->stopClock();
    const bool allArrived = QTest::qWaitFor([&] { return Counter::received >= sent; }, 1000);
    const int received = Counter::received;
    const double worstLateMs = double(Counter::worstLateNs) / 1e6;
    const long peakMB = peakKiB() / 1024;
    // Gone, the managers tell what they still counted.
    pair.reset();
    const int announced = flood ? int(flood->sent) : 0;
    const int dialsTaken = flood ? int(flood->dials) : 0;
    flood.reset();

    const ThreadedTcpServer::Limits limits = ThreadedTcpServer::Limits::forThisProcess();
    qInfo("%s: %d forged announcements from %d address(es) in %.0f s, each by multicast and broadcast; outgoing "
          "handshakes allowed: %d, %d to one address",
          cell.isEmpty() ? "no flood" : qPrintable(QStringLiteral("a flood naming cell \"%1\"").arg(QLatin1String(cell))),
          announced, addresses, ms(0, benchClock.nsecsElapsed()) / 1000, limits.unfinishedOutgoing,
          limits.unfinishedOutgoingToOneAddress);
    if (linked)
        qInfo("  alpha and beta linked %.0f ms after beta started", linkedAfterMs);
    else if (linkedLaterMs >= 0)
        qInfo("  alpha and beta NOT linked within %d ms of beta's start; linked %lld ms after that", linkWaitMs,
              linkedLaterMs);
    else
        qInfo("  alpha and beta NOT linked within %d ms of beta's start, nor in the %d s after", linkWaitMs, seconds);
    qInfo("  over the %d s after: beta received %d of %d values%s, the latest %.0f ms late; peak memory %ld MB",
          seconds, received, sent, allArrived ? "" : " (a second after the last)", worstLateMs, peakMB);
    qInfo("  dials to forged peers: %d asked for by alpha, %d by beta, %d taken by the listeners", Log::dialsByAlpha(),
          Log::dialsByBeta(), dialsTaken);
    qInfo("  links refused in their handshake: %d, told in %d lines", Log::refusals(Log::HandshakeRefusals),
          Log::lines(Log::HandshakeRefusals));
    qInfo("  warning lines about announcements: %d (telling of %d); about dials: %d (telling of %d); about ended "
          "links: %d; others: %d",
          Log::lines(Log::Announcements), Log::refusals(Log::Announcements), Log::lines(Log::Dials),
          Log::refusals(Log::Dials), Log::lines(Log::EndedLinks), Log::lines(Log::OtherWarnings));
    for (const Log::Kind kind :
         {Log::Announcements, Log::Dials, Log::HandshakeRefusals, Log::EndedLinks, Log::OtherWarnings}) {
        if (!Log::firstLine(kind).isEmpty())
            qInfo("    first: %s", qPrintable(Log::firstLine(kind)));
    }
}

int main(int argc, char* argv[])
{
    return exec<BenchDiscoveryFlood>(
        argc, argv, {"-seconds", nullptr, 1, "bench_discoveryflood: -seconds takes a positive number", seconds});
}

#include "bench_discoveryflood.moc"
