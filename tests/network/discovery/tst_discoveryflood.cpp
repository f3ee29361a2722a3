// Forged announcements and discovery reports against real network device
// managers, under the usual limit of 1024 open files: each names another
// peer at a port that never answers. The managers must go on finding and
// linking each other, dial the forged peers only within their bounds, and
// say so in a few lines.

#include "network/discovery/dialbounds.h"
#include "network/discovery/discoverypacket.h"
#include "network/networkdevicemanager.h"
#include "network/threadedtcpserver.h"
#include "blockedport.h"
#include "privatenetwork.h"
#include "testdevices.h"
#include "testenvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <sys/resource.h>

#include <memory>
#include <vector>

namespace {

constexpr int waitMs = 20000;
constexpr rlim_t usualFileLimit = 1024;
const QString testCell = QStringLiteral("floodtest");

/// A manager in a working folder of its own, in the test's cell.
struct Node
{
    QTemporaryDir dir;
    std::unique_ptr<NetworkDeviceManager> manager;

    explicit Node(const QString& name, const QByteArray& settings = QByteArray())
    {
        QFile file(dir.filePath(QStringLiteral("network.ini")));
        file.open(QIODevice::WriteOnly);
        file.write("cellName=" + testCell.toLatin1() + "\n" + settings);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        manager = std::make_unique<NetworkDeviceManager>(name);
        QDir::setCurrent(previous);
        manager->initialise();
        QSignalSpy ready(manager.get(), &DeviceManager::initialised);
        manager->initialiseDevices(waitMs);
        if (!manager->isInitialised())
            ready.wait(waitMs);
    }
    NetworkDeviceManager* operator->() const { return manager.get(); }
};

/// Forged announcements, 300 a second while it runs, sent by multicast and
/// broadcast from addresses of their own in turn; each names another manager
/// at a listener at its address that accepts links and never says a word.
class Flood
{
public:
    Flood(const QString& cell, int addresses)
        : m_cell(cell)
    {
        for (int i = 0; i < addresses; ++i) {
            const QHostAddress from(QStringLiteral("127.0.0.%1").arg(i + 2));
            m_sockets.push_back(std::make_unique<QUdpSocket>());
            QVERIFY(m_sockets.back()->bind(from, 0));
            m_listeners.push_back(std::make_unique<QTcpServer>());
            QTcpServer* listener = m_listeners.back().get();
            QVERIFY(listener->listen(from, 0));
            QObject::connect(listener, &QTcpServer::newConnection, [this, listener] {
                while (QTcpSocket* dialled = listener->nextPendingConnection()) {
                    dialled->setParent(listener);
                    ++m_dials;
                }
            });
        }
        // Each tick catches up with the rate, however late the timer fires.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            while (m_sent < m_running.elapsed() * perSecond / 1000) {
                const std::size_t from = std::size_t(m_sent) % m_sockets.size();
                const QByteArray forged = DiscoveryPacket::encode(QStringLiteral("forged%1").arg(m_sent++), m_cell,
                                                                  m_listeners[from]->serverPort());
                QUdpSocket& socket = *m_sockets[from];
                socket.writeDatagram(forged, QHostAddress(QString::fromLatin1(NetworkDeviceManager::discoveryGroup)),
                                     NetworkDeviceManager::discoveryPort);
                socket.writeDatagram(forged, QHostAddress::Broadcast, NetworkDeviceManager::discoveryPort);
            }
        });
        m_running.start();
        m_timer.start(10);
    }

    /// Announcements sent, and links the managers opened to the listeners.
    int sent() const { return m_sent; }
    int dials() const { return m_dials; }

private:
    static constexpr int perSecond = 300;

    const QString m_cell;
    QElapsedTimer m_running;
    std::vector<std::unique_ptr<QUdpSocket>> m_sockets;
    std::vector<std::unique_ptr<QTcpServer>> m_listeners;
    QTimer m_timer;
    int m_sent = 0;
    int m_dials = 0;
};

bool linked(const Node& alpha, const Node& beta)
{
    return alpha->peers().contains(QStringLiteral("beta")) && beta->peers().contains(QStringLiteral("alpha"));
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

} // namespace

class TestDiscoveryFlood : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void floodLeavesPeersLinking_data();
    void floodLeavesPeersLinking();
    void forgedReportsOpenFewLinks();
    void peerExpectedBackIsDialledWhateverStrangersAnnounce();
};

void TestDiscoveryFlood::initTestCase()
{
    QUARN_REQUIRE_PRIVATE_NETWORK();
    NetworkDeviceManager::setDiscoveryInterval(300);
    rlimit limit{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur > usualFileLimit) {
        limit.rlim_cur = usualFileLimit;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
}

void TestDiscoveryFlood::floodLeavesPeersLinking_data()
{
    QTest::addColumn<QString>("floodCell");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("dialled");
    QTest::addColumn<int>("addresses");
    QTest::newRow("another cell") << QStringLiteral("othercell") << QByteArray() << false << 1;
    QTest::newRow("the own cell") << testCell << QByteArray() << true << 1;
    // Four addresses fill the window of senders not known yet.
    QTest::newRow("the own cell, from four addresses") << testCell << QByteArray() << true << 4;
    QTest::newRow("the own cell, which has a key") << testCell << QByteArray("cellKey=tulip\n") << false << 1;
}

void TestDiscoveryFlood::floodLeavesPeersLinking()
{
    QFETCH(QString, floodCell);
    QFETCH(QByteArray, settings);
    QFETCH(bool, dialled);
    QFETCH(int, addresses);
    // Managers announce themselves as seldom as they do by default: an
    // announcement that the flood crowds out is not soon followed by another.
    const int shortInterval = NetworkDeviceManager::discoveryInterval();
    NetworkDeviceManager::setDiscoveryInterval(NetworkDeviceManager::defaultDiscoveryIntervalMs);
    const auto restoreInterval = qScopeGuard([shortInterval] { NetworkDeviceManager::setDiscoveryInterval(shortInterval); });
    CapturedMessages log;
    Flood flood(floodCell, addresses);
    QElapsedTimer flooding;
    flooding.start();
    Node alpha(QStringLiteral("alpha"), settings);
    // Beta comes when alpha has heard a second of flood.
    QTRY_VERIFY_WITH_TIMEOUT(flood.sent() >= 300, waitMs);
    Node beta(QStringLiteral("beta"), settings);

    // Without the flood they link within a second.
    QVERIFY(QTest::qWaitFor([&] { return linked(alpha, beta); }, waitMs));
    // Five seconds of flood at least, each forged peer dialled at most
    // within the bounds on one address.
    QTRY_VERIFY_WITH_TIMEOUT(flood.sent() >= 1500, waitMs);
    const int allowed = 2 * addresses
                        * (DialBounds::dialsPerAddressBurst
                           + DialBounds::dialsPerAddressPerSecond * int(flooding.elapsed() / 1000 + 1));
    QVERIFY2(dialled ? flood.dials() <= allowed : flood.dials() == 0,
             qPrintable(QStringLiteral("%1 dials to forged peers in %2 ms, %3 allowed")
                            .arg(flood.dials())
                            .arg(flooding.elapsed())
                            .arg(dialled ? allowed : 0)));
    QVERIFY(linked(alpha, beta));
    // One address holds a quarter of the outgoing handshakes: four of them
    // may hold them all, and a dial beyond is refused and told.
    if (addresses < 4)
        QCOMPARE(log.matching(QStringLiteral("outgoing links are in their handshake, the most allowed")),
                 QStringList());
}

void TestDiscoveryFlood::forgedReportsOpenFewLinks()
{
    Node alpha(QStringLiteral("alpha"));
    Node beta(QStringLiteral("beta"));
    QVERIFY(QTest::qWaitFor([&] { return alpha->peers().contains("beta") && beta->peers().contains("alpha"); },
                            waitMs));
    QuarnTest::BlockedPort blocked(waitMs);
    QVERIFY(blocked.port() != 0);
    const int before = openDescriptors();

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Not dialling \"forged\\d+\" at 127\\.0\\.0\\.1:\\d+, which "
                                                          "discovery found: more than \\d+ dials to one address"));
    for (int i = 0; i < 1500; ++i)
        alpha->remoteDmFound(QStringLiteral("forged%1").arg(i), QHostAddress(QHostAddress::LocalHost), blocked.port());

    const ThreadedTcpServer::Limits limits = ThreadedTcpServer::Limits::forOpenFiles(qint64(usualFileLimit));
    const int grown = openDescriptors() - before;
    QVERIFY2(grown <= limits.unfinishedOutgoing * ThreadedTcpServer::descriptorsPerLink,
             qPrintable(QStringLiteral("%1 more descriptors").arg(grown)));

    // The established peers stay linked and go on talking: a device made
    // on one shows up on the other.
    QVERIFY(alpha->peers().contains("beta"));
    QVERIFY(beta->peers().contains("alpha"));
    const QString made = beta->createDevice(QStringLiteral("timer"), true);
    QVERIFY(!made.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(alpha->getDevices().contains(made + QStringLiteral("@beta")), waitMs);
}

void TestDiscoveryFlood::peerExpectedBackIsDialledWhateverStrangersAnnounce()
{
    Node alpha(QStringLiteral("alpha"));
    {
        Node beta(QStringLiteral("beta"));
        QVERIFY(QTest::qWaitFor([&] { return linked(alpha, beta); }, waitMs));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!alpha->peers().contains(QStringLiteral("beta")), waitMs);

    // Strangers reported from many addresses use up the dials of strangers.
    CapturedMessages log;
    for (int i = 0; i < 4 * DialBounds::dialBurst; ++i)
        alpha->remoteDmFound(QStringLiteral("forged%1").arg(i), QHostAddress(QStringLiteral("127.0.3.%1").arg(i + 1)),
                             quint16(20000 + i));
    QVERIFY(!log.matching(QStringLiteral("Not dialling \"forged")).isEmpty());
    QVERIFY(log.matching(QStringLiteral("Connecting to \"beta\"")).isEmpty());

    // The peer that was lost is dialled all the same.
    alpha->remoteDmFound(QStringLiteral("beta"), QHostAddress(QHostAddress::LocalHost), 20999);
    QCOMPARE(log.matching(QStringLiteral("Connecting to \"beta\"")).size(), 1);
    QVERIFY(log.matching(QStringLiteral("Not dialling \"beta\"")).isEmpty());
}

QUARN_TEST_MAIN(TestDiscoveryFlood)
#include "tst_discoveryflood.moc"
