#include "network/discovery/directdiscovery.h"
#include "network/discovery/discoverypacket.h"

#include "linkpeer.h"
#include "discoveryreports.h"
#include "privatenetwork.h"
#include "testenvironment.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// Direct discovery on the fixed server port, so inside a private network
// namespace of its own; links go over its loopback.
namespace {

const QHostAddress serverAddress(QHostAddress::LocalHost);
const QString cell = QStringLiteral("cell");
constexpr int waitMs = 10000;
// Short enough that a method with no server serves at once.
constexpr int impatientClientMs = 50;
// Long enough that a client reaches the server on a loaded machine first.
constexpr int patientClientMs = 120000;

// Collects the messages logged while it lives; links log from their own
// threads.
class MessageLog
{
public:
    MessageLog()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&MessageLog::handle);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    int count(const QString& start) const
    {
        QMutexLocker lock(&m_mutex);
        int found = 0;
        for (const QString& line : m_lines)
            found += line.startsWith(start) ? 1 : 0;
        return found;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        {
            QMutexLocker lock(&s_current->m_mutex);
            s_current->m_lines << message;
        }
        s_current->m_previous(type, context, message);
    }

    static inline MessageLog* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// A peer of another make that reaches the server from its own loopback
// address and sends hand-built queries.
class RawClient
{
public:
    explicit RawClient(const QHostAddress& from)
    {
        QVERIFY(m_socket.bind(from, 0));
        m_socket.connectToHost(serverAddress, DirectDiscovery::serverPort);
        QVERIFY(m_socket.waitForConnected(waitMs));
    }
    void query(const QByteArray& body) { m_socket.write(LinkTest::frame("Q" + body)); }

private:
    QTcpSocket m_socket;
};

} // namespace

class TestDirectDiscovery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void clientAndServerFindEachOther();
    void serverReportsPacketsOfItsCell_data();
    void serverReportsPacketsOfItsCell();
    void restartingServerServesAgainWithoutHearingItself();
    void repeatedStartsBecomeServerOnce();
    void takenServerPortIsLogged();
    void stoppedMethodDoesNotServeLater();
    void keyedServerTakesOnlyProvenPackets();
    void clientNamingManyPeersIsBounded();

private:
    // Starts `method` with no server to reach and waits until it serves.
    void becomeServer(DirectDiscovery& method, const QString& name, int port);
    // Waits until every client time-out armed so far has fired: a timer
    // armed now with the same interval fires after them.
    void passClientTimeouts();
};

void TestDirectDiscovery::initTestCase()
{
    QUARN_REQUIRE_PRIVATE_NETWORK();
}

void TestDirectDiscovery::becomeServer(DirectDiscovery& method, const QString& name, int port)
{
    method.setClientTimeout(impatientClientMs);
    method.startDiscovery(name, cell, port);
    QTRY_VERIFY_WITH_TIMEOUT(method.isServer(), waitMs);
}

void TestDirectDiscovery::passClientTimeouts()
{
    QTimer after;
    after.setSingleShot(true);
    QSignalSpy passed(&after, &QTimer::timeout);
    after.start(impatientClientMs);
    QVERIFY(passed.wait(waitMs));
}

void TestDirectDiscovery::clientAndServerFindEachOther()
{
    DirectDiscovery alpha(serverAddress, 0);
    DirectDiscovery beta(serverAddress, 0);
    QSignalSpy alphaHeard(&alpha, &DiscoveryMethod::newRemoteFound);
    QSignalSpy betaHeard(&beta, &DiscoveryMethod::newRemoteFound);
    becomeServer(alpha, QStringLiteral("alpha"), 1111);

    beta.setClientTimeout(patientClientMs);
    beta.startDiscovery(QStringLiteral("beta"), cell, 2222);
    QTRY_COMPARE_WITH_TIMEOUT(alphaHeard.count(), 1, waitMs);
    QCOMPARE(alphaHeard.at(0).at(0).toString(), QStringLiteral("beta"));
    QCOMPARE(alphaHeard.at(0).at(1).value<QHostAddress>(), serverAddress);
    QCOMPARE(alphaHeard.at(0).at(2).value<ushort>(), ushort(2222));

    // The client only announces; its time-out no longer makes it a server.
    QVERIFY(beta.isConnected());
    beta.clientTimeout();
    QVERIFY(!beta.isServer());
    QVERIFY(alpha.isServer());
    QCOMPARE(betaHeard.count(), 0);
}

void TestDirectDiscovery::serverReportsPacketsOfItsCell_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QStringList>("reported");
    QTest::addColumn<int>("unparsable");
    QTest::newRow("own cell") << DiscoveryPacket::encode("beta", cell, 2222) << QStringList{"beta"} << 0;
    QTest::newRow("foreign cell") << DiscoveryPacket::encode("beta", "other", 2222) << QStringList() << 0;
    QTest::newRow("five parts") << QByteArray("QUARN_DISCOVERY_PACKAGE/beta/cell/2222/x") << QStringList() << 1;
    QTest::newRow("no slash") << QByteArray("hello") << QStringList() << 1;
    QTest::newRow("port not a number") << QByteArray("QUARN_DISCOVERY_PACKAGE/beta/cell/x") << QStringList() << 0;
    QTest::newRow("port out of range") << QByteArray("QUARN_DISCOVERY_PACKAGE/beta/cell/65536") << QStringList()
                                       << 0;
    QTest::newRow("tag differs") << QByteArray("QUARN_DISCOVERY/beta/cell/2222") << QStringList() << 0;
}

void TestDirectDiscovery::serverReportsPacketsOfItsCell()
{
    QFETCH(QByteArray, packet);
    QFETCH(QStringList, reported);
    QFETCH(int, unparsable);
    MessageLog log;
    DirectDiscovery alpha(serverAddress, 0);
    QSignalSpy heard(&alpha, &DiscoveryMethod::newRemoteFound);
    becomeServer(alpha, QStringLiteral("alpha"), 1111);

    // The peer's own address, not the server's, is where it is reached.
    const QHostAddress peer(QStringLiteral("127.0.0.3"));
    RawClient client(peer);
    client.query(packet);
    client.query(DiscoveryPacket::encode("sentinel", cell, 3333));
    QTRY_VERIFY_WITH_TIMEOUT(reportedNames(heard).contains("sentinel"), waitMs);
    QCOMPARE(reportedNames(heard), reported + QStringList{"sentinel"});
    for (const QList<QVariant>& report : heard)
        QCOMPARE(report.at(1).value<QHostAddress>(), peer);
    if (!reported.isEmpty())
        QCOMPARE(heard.at(0).at(2).value<ushort>(), ushort(2222));
    QCOMPARE(log.count("Direct discovery: can't parse packet"), unparsable);
}

void TestDirectDiscovery::restartingServerServesAgainWithoutHearingItself()
{
    DirectDiscovery alpha(serverAddress, 0);
    QSignalSpy heard(&alpha, &DiscoveryMethod::newRemoteFound);
    becomeServer(alpha, QStringLiteral("alpha"), 1111);

    // The old server goes with the restart: it neither holds the port nor
    // answers the new attempt, which would report this manager to itself.
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);
    QVERIFY(!alpha.isServer());
    QTRY_VERIFY_WITH_TIMEOUT(alpha.isServer(), waitMs);
    QVERIFY(!alpha.isConnected());

    RawClient client(QHostAddress(QStringLiteral("127.0.0.4")));
    client.query(DiscoveryPacket::encode("sentinel", cell, 3333));
    QTRY_COMPARE_WITH_TIMEOUT(heard.count(), 1, waitMs);
    QCOMPARE(reportedNames(heard), QStringList{"sentinel"});
}

void TestDirectDiscovery::repeatedStartsBecomeServerOnce()
{
    MessageLog log;
    DirectDiscovery alpha(serverAddress, 0);
    QSignalSpy heard(&alpha, &DiscoveryMethod::newRemoteFound);
    alpha.setClientTimeout(impatientClientMs);
    for (int start = 0; start < 3; ++start)
        alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);
    passClientTimeouts();
    QTRY_VERIFY_WITH_TIMEOUT(alpha.isServer(), waitMs);
    alpha.clientTimeout();
    QCOMPARE(log.count("DirectDiscovery: Could not connect as client. Becoming server.."), 1);

    // Each announcement is handled once.
    RawClient client(QHostAddress(QStringLiteral("127.0.0.5")));
    client.query(DiscoveryPacket::encode("beta", cell, 2222));
    client.query(DiscoveryPacket::encode("sentinel", cell, 3333));
    QTRY_VERIFY_WITH_TIMEOUT(reportedNames(heard).contains("sentinel"), waitMs);
    QCOMPARE(reportedNames(heard), (QStringList{"beta", "sentinel"}));
}

void TestDirectDiscovery::takenServerPortIsLogged()
{
    // Something else holds the port on this host, while the configured
    // server address has nobody listening.
    QTcpServer squatter;
    QVERIFY(squatter.listen(serverAddress, DirectDiscovery::serverPort));
    MessageLog log;
    DirectDiscovery alpha(QHostAddress(QStringLiteral("127.0.0.2")), 0);
    alpha.setClientTimeout(impatientClientMs);
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);
    QTRY_COMPARE_WITH_TIMEOUT(log.count("Server failed to listen! Error:"), 1, waitMs);
    QVERIFY(!alpha.isServer());
    QVERIFY(!alpha.isConnected());
}

void TestDirectDiscovery::stoppedMethodDoesNotServeLater()
{
    DirectDiscovery alpha(serverAddress, 0);
    alpha.setClientTimeout(impatientClientMs);
    alpha.startDiscovery(QStringLiteral("alpha"), cell, 1111);
    alpha.stopDiscovery();
    passClientTimeouts();
    QVERIFY(!alpha.isServer());

    // A stopped server stops serving, and a new start works as before.
    becomeServer(alpha, QStringLiteral("alpha"), 1111);
    alpha.stopDiscovery();
    QVERIFY(!alpha.isServer());
    becomeServer(alpha, QStringLiteral("alpha"), 1111);
}

void TestDirectDiscovery::keyedServerTakesOnlyProvenPackets()
{
    const QByteArray key("tulip");
    DirectDiscovery alpha(serverAddress, 0);
    alpha.setCellKey(key);
    QSignalSpy heard(&alpha, &DiscoveryMethod::newRemoteFound);
    becomeServer(alpha, QStringLiteral("alpha"), 1111);

    // A keyed client's own announcement is proven; anything else is refused.
    DirectDiscovery beta(serverAddress, 0);
    beta.setCellKey(key);
    beta.setClientTimeout(patientClientMs);
    RawClient client(QHostAddress(QStringLiteral("127.0.0.6")));
    client.query(DiscoveryPacket::encode("forged", cell, 3333));
    client.query(DiscoveryPacket::encode("forged", cell, 3333, "rose", 1));
    beta.startDiscovery(QStringLiteral("beta"), cell, 2222);
    QTRY_COMPARE_WITH_TIMEOUT(reportedNames(heard), QStringList{"beta"}, waitMs);
    client.query(DiscoveryPacket::encode("sentinel", cell, 4444, key, 1));
    QTRY_COMPARE_WITH_TIMEOUT(reportedNames(heard), (QStringList{"beta", "sentinel"}), waitMs);
}

void TestDirectDiscovery::clientNamingManyPeersIsBounded()
{
    DirectDiscovery alpha(serverAddress, 0);
    // The sentinel stands for a peer the manager knows: it is heard however
    // many strangers were announced before it.
    alpha.setKnownPeers([](const QString& name) { return name == QStringLiteral("sentinel"); });
    QSignalSpy heard(&alpha, &DiscoveryMethod::newRemoteFound);
    becomeServer(alpha, QStringLiteral("alpha"), 1111);

    // One client, each packet naming another peer: it is heard for its
    // share of the window, and a client from another address still is.
    RawClient flooder(QHostAddress(QStringLiteral("127.0.0.7")));
    constexpr int forged = 4 * AnnouncementFilter::maxSendersPerAddress;
    for (int i = 0; i < forged; ++i)
        flooder.query(DiscoveryPacket::encode(QStringLiteral("forged%1").arg(i), cell, 20000 + i));
    flooder.query(DiscoveryPacket::encode("sentinel", cell, 3333));
    QTRY_VERIFY_WITH_TIMEOUT(reportedNames(heard).contains("sentinel"), waitMs);
    RawClient other(QHostAddress(QStringLiteral("127.0.0.8")));
    other.query(DiscoveryPacket::encode("beta", cell, 2222));
    QTRY_VERIFY_WITH_TIMEOUT(reportedNames(heard).contains("beta"), waitMs);
    QCOMPARE(heard.count(), AnnouncementFilter::maxSendersPerAddress + 2);
}

QUARN_TEST_MAIN(TestDirectDiscovery)
#include "tst_directdiscovery.moc"
