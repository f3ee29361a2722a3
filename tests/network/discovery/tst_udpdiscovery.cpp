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

QByteArray packet(const QString& name, const QString& packetCell, int port)
{
    return DiscoveryPacket::encode(name, packetCell, port);
}

// A peer that announces by hand, the way a manager of another process would.
class Announcer
{
public:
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
    void forgedFloodIsBounded();

private:
    // Sends a readable announcement of a fresh peer and waits until every
    // spy reports it: every datagram sent before it has then been handled.
    void passSentinel(const QList<QSignalSpy*>& spies, bool multicast);

    Announcer m_announcer;
    int m_sentinels = 0;
};

void TestUdpDiscovery::initTestCase()
{
    QUARN_REQUIRE_PRIVATE_NETWORK();
}

void TestUdpDiscovery::passSentinel(const QList<QSignalSpy*>& spies, bool multicast)
{
    const QString name = QStringLiteral("sentinel%1").arg(++m_sentinels);
    m_announcer.send(packet(name, cell, 40000 + m_sentinels), multicast);
    for (QSignalSpy* spy : spies) {
        QTRY_VERIFY_WITH_TIMEOUT(reportedNames(*spy).contains(name), waitMs);
        spy->removeAt(reportedNames(*spy).indexOf(name));
    }
}

void TestUdpDiscovery::managersHearEachOther_data()
{
    QTest::addColumn<bool>("useMulticast");
    QTest::addColumn<bool>("useBoth");
    QTest::newRow("multicast") << true << false;
    QTest::newRow("broadcast") << false << false;
    QTest::newRow("both, multicast first") << true << true;
    QTest::newRow("both, broadcast first") << false << true;
}

void TestUdpDiscovery::managersHearEachOther()
{
    QFETCH(bool, useMulticast);
    QFETCH(bool, useBoth);
    UdpDiscovery alpha(useMulticast, group, discoveryPort);
    UdpDiscovery beta(useMulticast, group, discoveryPort);
    alpha.setUseBroadcastAndMulticast(useBoth);
    beta.setUseBroadcastAndMulticast(useBoth);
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
    passSentinel({&alphaHeard, &betaHeard}, useMulticast);
    QCOMPARE(reportedNames(alphaHeard), QStringList{QStringLiteral("beta")});
    QCOMPARE(reportedNames(betaHeard), QStringList{QStringLiteral("alpha")});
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

void TestUdpDiscovery::forgedFloodIsBounded()
{
    UdpDiscovery alpha(true, group, discoveryPort);
    // Long enough that the whole flood falls into one window.
    alpha.setQuietWindow(3000);
    QSignalSpy heard(&alpha, &DiscoveryMethod::newRemoteFound);
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);

    // Forged announcements, each naming another peer, as fast as they go.
    constexpr int forged = 2 * UdpDiscovery::maxSendersPerWindow;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^UDP Discovery: more than \\d+ peers announced within "
                                                          "\\d+ ms; the others are ignored for now"));
    for (int i = 0; i < forged; ++i)
        m_announcer.send(packet(QStringLiteral("forged%1").arg(i), cell, 20000 + i), true);
    QTRY_COMPARE_WITH_TIMEOUT(heard.count(), int(UdpDiscovery::maxSendersPerWindow), waitMs);

    // Once the window has passed the manager hears new peers again; the
    // flood, read before, brought no more reports.
    QTRY_VERIFY_WITH_TIMEOUT((m_announcer.send(packet("late", cell, 4444), true),
                              reportedNames(heard).contains(QStringLiteral("late"))),
                             waitMs);
    QCOMPARE(heard.count(), int(UdpDiscovery::maxSendersPerWindow) + 1);
    QCOMPARE(reportedNames(heard).first(), QStringLiteral("forged0"));
}

QUARN_TEST_MAIN(TestUdpDiscovery)
#include "tst_udpdiscovery.moc"
