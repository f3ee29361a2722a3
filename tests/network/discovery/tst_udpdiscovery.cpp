#include "network/discovery/discoverypacket.h"
#include "network/discovery/udpdiscovery.h"

#include "discoveryreports.h"
#include "privatenetwork.h"
#include "testdevices.h"
#include "testenvironment.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <functional>

// Managers in one private network namespace, with the group and the port
// that real managers use: the namespace keeps every datagram on its own lo.
namespace {

const QHostAddress group(QStringLiteral("239.255.43.22"));
constexpr quint16 discoveryPort = 14549;
constexpr int waitMs = 10000;
const QString cell = QStringLiteral("cell");

const QByteArray cellKey("tulip");
// Long enough that no test sees an interval of warnings end unless it waits.
constexpr int longNoticeIntervalMs = 600000;

QByteArray packet(const QString& name, const QString& packetCell, int port)
{
    return DiscoveryPacket::encode(name, packetCell, port);
}

QByteArray proven(const QString& name, int port, quint64 counter, const QByteArray& key = cellKey)
{
    return DiscoveryPacket::encode(name, cell, port, key, counter);
}

// A peer that announces by hand, the way a manager of another process would,
// from its own loopback address.
class Announcer
{
public:
    explicit Announcer(const QHostAddress& from = QHostAddress(QHostAddress::LocalHost))
    {
        QVERIFY(m_socket.bind(from, 0));
    }
    void send(const QByteArray& datagram, bool multicast)
    {
        const QHostAddress target = multicast ? group : QHostAddress(QHostAddress::Broadcast);
        QCOMPARE(m_socket.writeDatagram(datagram, target, discoveryPort), qint64(datagram.size()));
    }
    void sendBothWays(const QByteArray& datagram)
    {
        send(datagram, true);
        send(datagram, false);
    }

private:
    QUdpSocket m_socket;
};

} // namespace

class TestUdpDiscovery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void managersHearEachOther_data();
    void managersHearEachOther();
    void whichAnnouncementsAreReported_data();
    void whichAnnouncementsAreReported();
    void quietWindowIsKeptPerSender();
    void senderIsHeardAgainAfterItsWindow();
    void stoppedMethodHearsNothing();
    void bindFailureIsReportedAndRetried();
    void sendFailureIsReported();
    void sendFailureIsToldOnceAndAgainWhenItChanges();
    void floodOfAnotherCellCostsNothing();
    void forgedFloodIsBounded_data();
    void forgedFloodIsBounded();
    void keyedCellTakesOnlyFreshProvenAnnouncements_data();
    void keyedCellTakesOnlyFreshProvenAnnouncements();
    void refusalsAreToldOncePerInterval();

private:
    // Sends a readable announcement of a fresh peer and waits until every
    // spy reports it: every datagram sent before it has then been handled.
    // Under a cell key the sentinel carries its proof.
    void passSentinel(const QList<QSignalSpy*>& spies, bool multicast, const QByteArray& key = QByteArray());

    Announcer m_announcer;
    int m_sentinels = 0;
};

void TestUdpDiscovery::initTestCase()
{
    QUARN_REQUIRE_PRIVATE_NETWORK();
}

void TestUdpDiscovery::passSentinel(const QList<QSignalSpy*>& spies, bool multicast, const QByteArray& key)
{
    const QString name = QStringLiteral("sentinel%1").arg(++m_sentinels);
    const int port = 40000 + m_sentinels;
    m_announcer.send(key.isEmpty() ? packet(name, cell, port) : proven(name, port, 1, key), multicast);
    for (QSignalSpy* spy : spies) {
        QTRY_VERIFY_WITH_TIMEOUT(reportedNames(*spy).contains(name), waitMs);
        spy->removeAt(reportedNames(*spy).indexOf(name));
    }
}

void TestUdpDiscovery::managersHearEachOther_data()
{
    QTest::addColumn<bool>("useMulticast");
    QTest::addColumn<bool>("useBoth");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("multicast") << true << false << QByteArray();
    QTest::newRow("broadcast") << false << false << QByteArray();
    QTest::newRow("both, multicast first") << true << true << QByteArray();
    QTest::newRow("both, broadcast first") << false << true << QByteArray();
    QTest::newRow("both, with a cell key") << true << true << cellKey;
}

void TestUdpDiscovery::managersHearEachOther()
{
    QFETCH(bool, useMulticast);
    QFETCH(bool, useBoth);
    QFETCH(QByteArray, key);
    CapturedMessages log;
    UdpDiscovery alpha(useMulticast, group, discoveryPort);
    UdpDiscovery beta(useMulticast, group, discoveryPort);
    alpha.setUseBroadcastAndMulticast(useBoth);
    beta.setUseBroadcastAndMulticast(useBoth);
    alpha.setCellKey(key);
    beta.setCellKey(key);
    QSignalSpy alphaHeard(&alpha, &DiscoveryMethod::newRemoteFound);
    QSignalSpy betaHeard(&beta, &DiscoveryMethod::newRemoteFound);

    // Each announcement goes out before its sender listens, so alpha hears
    // beta's first one and beta hears alpha's second.
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);
    beta.startDiscovery(QStringLiteral("beta"), cell, 2222);
    QTRY_COMPARE_WITH_TIMEOUT(alphaHeard.count(), 1, waitMs);
    QCOMPARE(alphaHeard.at(0).at(0).toString(), QStringLiteral("beta"));
    QCOMPARE(alphaHeard.at(0).at(1).value<QHostAddress>(), QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(alphaHeard.at(0).at(2).value<ushort>(), ushort(2222));

    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);
    QTRY_COMPARE_WITH_TIMEOUT(betaHeard.count(), 1, waitMs);
    QCOMPARE(betaHeard.at(0).at(0).toString(), QStringLiteral("alpha"));
    QCOMPARE(betaHeard.at(0).at(1).value<QHostAddress>(), QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(betaHeard.at(0).at(2).value<ushort>(), ushort(1111));

    // With both ways every announcement arrives more than once; each peer is
    // still reported once, and nobody reports itself.
    passSentinel({&alphaHeard, &betaHeard}, useMulticast, key);
    QCOMPARE(reportedNames(alphaHeard), QStringList{QStringLiteral("beta")});
    QCOMPARE(reportedNames(betaHeard), QStringList{QStringLiteral("alpha")});
    QCOMPARE(log.problems(), QStringList());
}

void TestUdpDiscovery::whichAnnouncementsAreReported_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QStringList>("reported");
    const QStringList nothing;
    QTest::newRow("own announcement") << packet("alpha", cell, 1111) << nothing;
    QTest::newRow("own name, other port") << packet("alpha", cell, 1112) << QStringList{"alpha"};
    QTest::newRow("other name, own port") << packet("beta", cell, 1111) << QStringList{"beta"};
    QTest::newRow("foreign cell") << packet("beta", "other", 2222) << nothing;
    QTest::newRow("cell differs in case") << packet("beta", "Cell", 2222) << nothing;
    QTest::newRow("name holding a slash") << packet("be/ta", cell, 2222) << nothing;
    QTest::newRow("five parts") << QByteArray("QUARN_DISCOVERY_PACKAGE/beta/cell/2222/x") << nothing;
    QTest::newRow("three parts") << QByteArray("QUARN_DISCOVERY_PACKAGE/beta/cell") << nothing;
    QTest::newRow("port not a number") << QByteArray("QUARN_DISCOVERY_PACKAGE/beta/cell/22a2") << nothing;
    QTest::newRow("port out of range") << QByteArray("QUARN_DISCOVERY_PACKAGE/beta/cell/67758") << nothing;
    QTest::newRow("port zero") << QByteArray("QUARN_DISCOVERY_PACKAGE/beta/cell/0") << nothing;
    QTest::newRow("negative port") << QByteArray("QUARN_DISCOVERY_PACKAGE/beta/cell/-1") << nothing;
    QTest::newRow("tag differs") << QByteArray("QUARN_DISCOVERY_PACKAGES/beta/cell/2222") << nothing;
    QTest::newRow("empty datagram") << QByteArray() << nothing;
    QTest::newRow("highest port") << packet("beta", cell, 65535) << QStringList{"beta"};
    // A manager without a key takes a keyed one's announcement as today;
    // the link then tells which side lacks the key.
    QTest::newRow("proven, heard without a key") << proven("beta", 2222, 7) << QStringList{"beta"};
    QTest::newRow("counter not a number")
        << proven("beta", 2222, 7).replace("/7/", "/x/") << QStringList();
    QTest::newRow("proof cut short") << proven("beta", 2222, 7).chopped(2) << QStringList();
}

void TestUdpDiscovery::whichAnnouncementsAreReported()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QStringList, reported);
    UdpDiscovery alpha(true, group, discoveryPort);
    alpha.setUseBroadcastAndMulticast(true);
    QSignalSpy heard(&alpha, &DiscoveryMethod::newRemoteFound);
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);

    // Sent in one go with the sentinel behind it, so both wait on the same
    // sockets: the sentinel is heard only if reading goes on past this one.
    m_announcer.sendBothWays(datagram);
    passSentinel({&heard}, true);
    QCOMPARE(reportedNames(heard), reported);
}

void TestUdpDiscovery::quietWindowIsKeptPerSender()
{
    UdpDiscovery alpha(true, group, discoveryPort);
    QSignalSpy heard(&alpha, &DiscoveryMethod::newRemoteFound);
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);

    // beta's repeat falls into beta's own window; gamma, the third manager,
    // and a peer heard after a foreign cell's announcement are not silenced.
    m_announcer.send(packet("beta", cell, 2222), true);
    m_announcer.send(packet("gamma", cell, 3333), true);
    m_announcer.send(packet("beta", cell, 2222), true);
    m_announcer.send(packet("delta", "other", 4444), true);
    m_announcer.send(packet("epsilon", cell, 5555), true);
    passSentinel({&heard}, true);
    QCOMPARE(reportedNames(heard), (QStringList{"beta", "gamma", "epsilon"}));
}

void TestUdpDiscovery::senderIsHeardAgainAfterItsWindow()
{
    UdpDiscovery alpha(false, group, discoveryPort);
    alpha.setQuietWindow(100);
    QSignalSpy heard(&alpha, &DiscoveryMethod::newRemoteFound);
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);

    const QByteArray beta = packet("beta", cell, 2222);
    m_announcer.send(beta, false);
    QTRY_COMPARE_WITH_TIMEOUT(heard.count(), 1, waitMs);
    // beta keeps announcing; one of its announcements comes after its window.
    QTRY_VERIFY_WITH_TIMEOUT((m_announcer.send(beta, false), heard.count() >= 2), waitMs);
    QCOMPARE(reportedNames(heard), (QStringList{"beta", "beta"}));
}

void TestUdpDiscovery::stoppedMethodHearsNothing()
{
    UdpDiscovery alpha(true, group, discoveryPort);
    UdpDiscovery witness(true, group, discoveryPort);
    QSignalSpy alphaHeard(&alpha, &DiscoveryMethod::newRemoteFound);
    QSignalSpy witnessHeard(&witness, &DiscoveryMethod::newRemoteFound);
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);
    witness.startDiscovery(QStringLiteral("witness"), cell, 9999);
    QTRY_COMPARE_WITH_TIMEOUT(alphaHeard.count(), 1, waitMs);
    alphaHeard.clear();

    alpha.stopDiscovery();
    m_announcer.send(packet("beta", cell, 2222), true);
    QTRY_COMPARE_WITH_TIMEOUT(witnessHeard.count(), 1, waitMs);
    QCoreApplication::processEvents();
    QCOMPARE(alphaHeard.count(), 0);

    // A new start listens again.
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);
    passSentinel({&alphaHeard, &witnessHeard}, true);
}

void TestUdpDiscovery::bindFailureIsReportedAndRetried()
{
    // A socket that does not share the port keeps the broadcast listener out.
    auto blocker = std::make_unique<QUdpSocket>();
    QVERIFY(blocker->bind(QHostAddress::AnyIPv4, discoveryPort, QAbstractSocket::DontShareAddress));

    UdpDiscovery alpha(false, group, discoveryPort);
    QSignalSpy heard(&alpha, &DiscoveryMethod::newRemoteFound);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Failed to bind UDP discoverer: .+"));
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);

    blocker.reset();
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);
    passSentinel({&heard}, false);
}

void TestUdpDiscovery::sendFailureIsReported()
{
    // A name too long for one datagram: nothing is sent, and the socket is
    // not bound either.
    UdpDiscovery alpha(true, group, discoveryPort);
    QSignalSpy heard(&alpha, &DiscoveryMethod::newRemoteFound);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to send UDP discovery package: .+"));
    alpha.startDiscovery(QString(70000, QLatin1Char('a')), cell, 1111);

    UdpDiscovery witness(true, group, discoveryPort);
    QSignalSpy witnessHeard(&witness, &DiscoveryMethod::newRemoteFound);
    witness.startDiscovery(QStringLiteral("witness"), cell, 9999);
    passSentinel({&witnessHeard}, true);
    QCOMPARE(heard.count(), 0);
}

void TestUdpDiscovery::sendFailureIsToldOnceAndAgainWhenItChanges()
{
    // A host without a multicast route: the broadcast way still works, and
    // what fails is told once, not at every announcement.
    const auto route = [](const char* command) {
        return QProcess::execute(QStringLiteral("ip"), {QStringLiteral("route"), QString::fromLatin1(command),
                                                       QStringLiteral("224.0.0.0/4"), QStringLiteral("dev"),
                                                       QStringLiteral("lo"), QStringLiteral("src"),
                                                       QStringLiteral("127.0.0.1")});
    };
    if (route("del") != 0)
        QSKIP("the multicast route of the private namespace cannot be taken away here");
    struct Restore
    {
        std::function<int(const char*)> route;
        ~Restore() { route("add"); }
    } restore{route};

    CapturedMessages log;
    UdpDiscovery alpha(true, group, discoveryPort);
    alpha.setUseBroadcastAndMulticast(true);
    QSignalSpy heard(&alpha, &DiscoveryMethod::newRemoteFound);
    for (int start = 0; start < 3; ++start)
        alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);
    passSentinel({&heard}, false);
    const QString failure = QStringLiteral("warning: Failed to send UDP discovery package: ");
    QCOMPARE(log.matching(failure).size(), 1);
    QVERIFY2(log.matching(failure).constFirst().contains(QStringLiteral("by multicast to 239.255.43.22:14549")),
             qPrintable(log.matching(failure).constFirst()));
    QCOMPARE(log.texts({QtCriticalMsg}), QStringList());

    // Told again when it works again, and when it fails again.
    QCOMPARE(route("add"), 0);
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);
    QCOMPARE(log.matching(QStringLiteral("info: UDP discovery package sent again by multicast")).size(), 1);
    QCOMPARE(route("del"), 0);
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);
    QCOMPARE(log.matching(failure).size(), 2);
}

void TestUdpDiscovery::floodOfAnotherCellCostsNothing()
{
    CapturedMessages log;
    UdpDiscovery alpha(true, group, discoveryPort);
    // Long enough that the whole flood falls into one window.
    alpha.setQuietWindow(waitMs);
    QSignalSpy heard(&alpha, &DiscoveryMethod::newRemoteFound);
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);

    // Forged announcements of another cell, each naming another manager:
    // they neither fill the places of this cell's peers nor are told of.
    Announcer stranger(QHostAddress(QStringLiteral("127.0.0.2")));
    for (int batch = 0; batch < 4; ++batch) {
        for (int i = 0; i < AnnouncementFilter::maxSendersPerWindow; ++i)
            stranger.send(packet(QStringLiteral("forged%1_%2").arg(batch).arg(i), "other", 20000 + i), true);
        passSentinel({&heard}, true);
    }
    m_announcer.send(packet("beta", cell, 2222), true);
    QTRY_COMPARE_WITH_TIMEOUT(reportedNames(heard), QStringList{"beta"}, waitMs);
    QCOMPARE(log.problems(), QStringList());
}

void TestUdpDiscovery::forgedFloodIsBounded_data()
{
    QTest::addColumn<int>("addresses");
    QTest::addColumn<int>("reported");
    QTest::addColumn<bool>("newcomerHeard");
    QTest::addColumn<bool>("windowFull");
    const int perAddress = AnnouncementFilter::maxSendersPerAddress;
    const int window = AnnouncementFilter::maxSendersPerWindow;
    QTest::newRow("from one address") << 1 << perAddress << true << false;
    QTest::newRow("from as many addresses as fill the window") << window / perAddress << window << true << false;
    // Once the window is full, each further address is heard for the
    // window divided by the addresses heard: 12, 10, 9 and 8 more.
    QTest::newRow("from more addresses") << 2 * window / perAddress << window + 39 << true << true;
    QTest::newRow("from as many addresses as fill it twice")
        << 4 * window / perAddress << AnnouncementFilter::maxSendersWhenFull << false << true;
}

void TestUdpDiscovery::forgedFloodIsBounded()
{
    QFETCH(int, addresses);
    QFETCH(int, reported);
    QFETCH(bool, newcomerHeard);
    QFETCH(bool, windowFull);
    CapturedMessages log;
    UdpDiscovery alpha(true, group, discoveryPort);
    // Long enough that the whole flood falls into one window, however
    // loaded the machine.
    alpha.setQuietWindow(6 * waitMs);
    alpha.setNoticeInterval(longNoticeIntervalMs);
    // The manager knows beta, and the sentinels that mark where reading is.
    alpha.setKnownPeers([](const QString& name) { return name == "beta" || name.startsWith("sentinel"); });
    QSignalSpy heard(&alpha, &DiscoveryMethod::newRemoteFound);
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);

    // Forged announcements from each address, each naming another peer.
    int forged = 0;
    for (int from = 0; from < addresses; ++from) {
        Announcer stranger(QHostAddress(QStringLiteral("127.0.1.%1").arg(from + 1)));
        for (int i = 0; i < 2 * AnnouncementFilter::maxSendersPerAddress; ++i, ++forged)
            stranger.send(packet(QStringLiteral("forged%1").arg(forged), cell, 20000 + i), true);
        passSentinel({&heard}, true);
    }
    QCOMPARE(heard.count(), reported);

    // A known peer keeps its place whatever strangers announce; a newcomer
    // from another address finds room unless the window is full twice over.
    Announcer newcomer(QHostAddress(QStringLiteral("127.0.2.1")));
    newcomer.send(packet("gamma", cell, 3333), true);
    m_announcer.send(packet("beta", cell, 2222), true);
    passSentinel({&heard}, true);
    QStringList expected = reportedNames(heard).mid(0, reported);
    if (newcomerHeard)
        expected << "gamma";
    QCOMPARE(reportedNames(heard), expected << "beta");

    // Each kind of refusal is told once in the interval, whatever the count.
    QCOMPARE(log.matching(QStringLiteral("peers announced from 127.0.1.1 within")).size(), 1);
    QCOMPARE(log.matching(QStringLiteral("peers announced from")).size(), 1);
    QCOMPARE(log.matching(QStringLiteral("warning: UDP Discovery: more than 64 peers announced within")).size(),
             windowFull ? 1 : 0);
}

void TestUdpDiscovery::keyedCellTakesOnlyFreshProvenAnnouncements_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QStringList>("reported");
    QTest::addColumn<QString>("refusal");
    const QString noProof = QStringLiteral("it carries no proof of the cell key");
    const QString wrongProof = QStringLiteral("its proof was not made with this cell's key");
    const QString repeated = QStringLiteral("it repeats an earlier announcement (counter 10, 11 heard before)");
    const QByteArray beta = proven("beta", 2222, 10);
    QTest::newRow("proven") << beta << QByteArray() << QStringList{"beta"} << QString();
    QTest::newRow("no proof") << packet("beta", cell, 2222) << QByteArray() << QStringList() << noProof;
    QTest::newRow("proven with another key") << proven("beta", 2222, 10, "rose") << QByteArray() << QStringList()
                                             << wrongProof;
    QTest::newRow("port changed after the proof")
        << QByteArray(beta).replace("/2222/", "/2223/") << QByteArray() << QStringList() << wrongProof;
    QTest::newRow("name changed after the proof")
        << QByteArray(beta).replace("/beta/", "/bet4/") << QByteArray() << QStringList() << wrongProof;
    QTest::newRow("counter changed after the proof")
        << QByteArray(beta).replace("/10/", "/99/") << QByteArray() << QStringList() << wrongProof;
    // The second is sent from another address, as a recording would be.
    QTest::newRow("the same sent again") << beta << beta << QStringList{"beta"} << QString();
    QTest::newRow("an older one sent again") << proven("beta", 2222, 11) << beta << QStringList{"beta"}
                                             << repeated;
    QTest::newRow("a newer one") << beta << proven("beta", 2222, 11) << QStringList{"beta", "beta"} << QString();
}

void TestUdpDiscovery::keyedCellTakesOnlyFreshProvenAnnouncements()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QStringList, reported);
    QFETCH(QString, refusal);
    CapturedMessages log;
    UdpDiscovery alpha(true, group, discoveryPort);
    alpha.setCellKey(cellKey);
    QSignalSpy heard(&alpha, &DiscoveryMethod::newRemoteFound);
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);

    m_announcer.send(first, true);
    passSentinel({&heard}, true, cellKey);
    if (!second.isEmpty()) {
        Announcer recorder(QHostAddress(QStringLiteral("127.0.0.2")));
        recorder.send(second, true);
        passSentinel({&heard}, true, cellKey);
    }
    QCOMPARE(reportedNames(heard), reported);
    const QStringList refusals = log.matching(QStringLiteral("warning: UDP Discovery: refused the announcement of"));
    QCOMPARE(refusals.size(), refusal.isEmpty() ? 0 : 1);
    if (!refusal.isEmpty())
        QVERIFY2(refusals.constFirst().endsWith(refusal), qPrintable(refusals.constFirst()));
}

void TestUdpDiscovery::refusalsAreToldOncePerInterval()
{
    CapturedMessages log;
    UdpDiscovery alpha(true, group, discoveryPort);
    alpha.setCellKey(cellKey);
    // Long enough that the burst below falls into one interval on a loaded
    // machine, short enough to wait for the interval's end.
    alpha.setNoticeInterval(2000);
    QSignalSpy heard(&alpha, &DiscoveryMethod::newRemoteFound);
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);

    // Announcements without the key, as a manager of the cell that lacks it
    // sends at every start, or as forged in a flood.
    constexpr int unproven = 50;
    for (int i = 0; i < unproven; ++i)
        m_announcer.send(packet(QStringLiteral("forged%1").arg(i), cell, 20000 + i), true);
    passSentinel({&heard}, true, cellKey);
    const QString told = QStringLiteral("warning: UDP Discovery: refused the announcement of \"forged0\" from "
                                        "127.0.0.1: it carries no proof of the cell key");
    const QString counted = QStringLiteral("warning: UDP Discovery: announcements of the own cell without a proof "
                                           "of the cell key refused: %1 more within 2000 ms")
                                .arg(unproven - 1);
    QTRY_VERIFY_WITH_TIMEOUT(!log.matching(counted).isEmpty(), waitMs);
    QCOMPARE(log.problems(), (QStringList{told, counted}));
    QCOMPARE(heard.count(), 0);
}

QUARN_TEST_MAIN(TestUdpDiscovery)
#include "tst_udpdiscovery.moc"
