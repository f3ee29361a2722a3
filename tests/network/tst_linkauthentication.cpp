#include "testenvironment.h"

#include "linkpeer.h"
#include "network/networkconnection.h"

#include <QMessageAuthenticationCode>
#include <QSignalSpy>

using namespace LinkTest;

namespace {

const QByteArray cellKey = "cell secret";

QByteArray proof(const QByteArray& key, const QByteArray& verifierNonce, const QByteArray& proverNonce,
                 const QByteArray& name)
{
    return QMessageAuthenticationCode::hash(verifierNonce + proverNonce + name, key, QCryptographicHash::Sha256);
}

/// Two links facing each other over one loopback connection.
struct LinkPair
{
    LinkPair(const QByteArray& keyA, const QByteArray& keyB)
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return;
        auto* client = new QTcpSocket;
        client->connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!server.waitForNewConnection(waitMs) || !client->waitForConnected(waitMs)) {
            delete client;
            return;
        }
        QTcpSocket* accepted = server.nextPendingConnection();
        accepted->setParent(nullptr);
        a.reset(new NetworkConnection(client, keyA, "alpha"));
        b.reset(new NetworkConnection(accepted, keyB, "beta"));
    }

    QTcpServer server;
    std::unique_ptr<NetworkConnection> a;
    std::unique_ptr<NetworkConnection> b;
};

/// The scripted peer's opening: its version and nonce, after the link's.
QByteArray linkNonceOf(ScriptedPeer& peer)
{
    if (!peer.waitForMessages(2) || !peer.messages().at(1).startsWith("AN"))
        return QByteArray();
    return peer.messages().at(1).mid(2);
}

} // namespace

class TestLinkAuthentication : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void pairs_data();
    void pairs();
    void queriesWaitForTheProof();
    void badProofsEndTheLink_data();
    void badProofsEndTheLink();
    void replayedProofRefused();
    void ownNonceSentBackRefused();
};

void TestLinkAuthentication::init()
{
    quietTimings();
}

void TestLinkAuthentication::pairs_data()
{
    QTest::addColumn<QByteArray>("keyA");
    QTest::addColumn<QByteArray>("keyB");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<bool>("authenticated");

    QTest::newRow("equal keys") << cellKey << cellKey << false << true;
    QTest::newRow("different keys") << cellKey << QByteArray("other cell") << true << false;
    QTest::newRow("key on the connecting side only") << cellKey << QByteArray() << false << false;
    QTest::newRow("key on the accepting side only") << QByteArray() << cellKey << false << false;
    QTest::newRow("no keys") << QByteArray() << QByteArray() << false << false;
}

void TestLinkAuthentication::pairs()
{
    QFETCH(QByteArray, keyA);
    QFETCH(QByteArray, keyB);
    QFETCH(bool, ended);
    QFETCH(bool, authenticated);

    LinkPair pair(keyA, keyB);
    QVERIFY(pair.a && pair.b);
    QSignalSpy lostA(pair.a.get(), &NetworkConnection::connectionLost);
    QSignalSpy lostB(pair.b.get(), &NetworkConnection::connectionLost);
    QSignalSpy queriesA(pair.a.get(), &NetworkConnection::newQuery);
    QSignalSpy queriesB(pair.b.get(), &NetworkConnection::newQuery);
    QSignalSpy provedA(pair.a.get(), &NetworkConnection::peerAuthenticated);
    pair.a->startTransmission();
    pair.b->startTransmission();
    pair.a->query("ping");
    pair.b->query("pong");

    if (ended) {
        QTRY_COMPARE_WITH_TIMEOUT(lostA.count(), 1, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(lostB.count(), 1, waitMs);
        QCOMPARE(queriesA.count() + queriesB.count(), 0);
        QVERIFY(!pair.a->isPeerAuthenticated());
        QVERIFY(!pair.b->isPeerAuthenticated());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(queriesB.count(), 1, waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(queriesA.count(), 1, waitMs);
    QCOMPARE(queriesB.at(0).at(0).toByteArray(), QByteArray("ping"));
    QCOMPARE(queriesA.at(0).at(0).toByteArray(), QByteArray("pong"));
    QCOMPARE(pair.a->isPeerAuthenticated(), authenticated);
    QCOMPARE(pair.b->isPeerAuthenticated(), authenticated);
    QCOMPARE(pair.a->authenticatedName(), authenticated ? QString("beta") : QString());
    QCOMPARE(pair.b->authenticatedName(), authenticated ? QString("alpha") : QString());
    QCOMPARE(provedA.count(), authenticated ? 1 : 0);
    QCOMPARE(lostA.count() + lostB.count(), 0);
}

void TestLinkAuthentication::queriesWaitForTheProof()
{
    ScriptedPeer peer(cellKey, "home");
    QVERIFY(peer.isReady());
    QSignalSpy queries(peer.link(), &NetworkConnection::newQuery);
    QSignalSpy proved(peer.link(), &NetworkConnection::peerAuthenticated);
    peer.link()->startTransmission();
    const QByteArray linkNonce = linkNonceOf(peer);
    QCOMPARE(linkNonce.size(), 16);
    QCOMPARE(peer.messages().at(0), QByteArray("V1"));

    const QByteArray peerNonce = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    peer.send("V1");
    peer.send("AN" + peerNonce);
    peer.send("Qearly");
    QVERIFY(peer.sync());
    QCOMPARE(queries.count(), 0);

    // The link's own proof: over the peer's nonce, its own, and its name.
    QVERIFY(peer.waitForMessages(4));
    const QByteArray linkProof = peer.messages().at(2);
    QCOMPARE(linkProof, "AP" + proof(cellKey, peerNonce, linkNonce, "home") + "home");

    peer.send("AP" + proof(cellKey, linkNonce, peerNonce, "visitor") + "visitor");
    QVERIFY(proved.wait(waitMs));
    QCOMPARE(proved.at(0).at(0).toString(), QString("visitor"));
    QTRY_COMPARE_WITH_TIMEOUT(queries.count(), 1, waitMs);
    QCOMPARE(queries.at(0).at(0).toByteArray(), QByteArray("early"));
    QVERIFY(peer.link()->isPeerAuthenticated());
    QCOMPARE(peer.link()->authenticatedName(), QString("visitor"));
}

void TestLinkAuthentication::badProofsEndTheLink_data()
{
    QTest::addColumn<QList<QByteArray>>("messages");

    const QByteArray nonce(16, '\x42');
    QTest::newRow("proof before any nonce") << QList<QByteArray>{"AP" + QByteArray(32, '\0') + "visitor"};
    QTest::newRow("nonce of 15 bytes") << QList<QByteArray>{"AN" + QByteArray(15, '\x42')};
    QTest::newRow("wrong proof") << QList<QByteArray>{"AN" + nonce, "AP" + QByteArray(32, '\0') + "visitor"};
    QTest::newRow("proof cut short") << QList<QByteArray>{"AN" + nonce, "AP" + QByteArray(31, '\0')};
    QList<QByteArray> flood{"AN" + nonce};
    for (int i = 0; i <= NetworkConnection::maxHeldMessages; ++i)
        flood.append("Qwaiting");
    QTest::newRow("more queries than are held") << flood;
}

void TestLinkAuthentication::badProofsEndTheLink()
{
    QFETCH(QList<QByteArray>, messages);

    ScriptedPeer peer(cellKey, "home");
    QVERIFY(peer.isReady());
    QSignalSpy lost(peer.link(), &NetworkConnection::connectionLost);
    QSignalSpy queries(peer.link(), &NetworkConnection::newQuery);
    peer.link()->startTransmission();
    peer.send("V1");
    for (const QByteArray& message : messages)
        peer.send(message);
    QVERIFY(lost.wait(waitMs));
    QVERIFY(!peer.link()->isPeerAuthenticated());
    QCOMPARE(queries.count(), 0);
}

void TestLinkAuthentication::replayedProofRefused()
{
    const QByteArray peerNonce = QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    QByteArray recorded;
    {
        ScriptedPeer earlier(cellKey, "home");
        QVERIFY(earlier.isReady());
        QSignalSpy proved(earlier.link(), &NetworkConnection::peerAuthenticated);
        earlier.link()->startTransmission();
        const QByteArray linkNonce = linkNonceOf(earlier);
        QCOMPARE(linkNonce.size(), 16);
        recorded = "AP" + proof(cellKey, linkNonce, peerNonce, "visitor") + "visitor";
        earlier.send("V1");
        earlier.send("AN" + peerNonce);
        earlier.send(recorded);
        QVERIFY(proved.wait(waitMs));
    }

    ScriptedPeer later(cellKey, "home");
    QVERIFY(later.isReady());
    QSignalSpy lost(later.link(), &NetworkConnection::connectionLost);
    QSignalSpy queries(later.link(), &NetworkConnection::newQuery);
    later.link()->startTransmission();
    later.send("V1");
    later.send("AN" + peerNonce);
    later.send("Qheld");
    later.send(recorded);
    QVERIFY(lost.wait(waitMs));
    QVERIFY(!later.link()->isPeerAuthenticated());
    QCOMPARE(queries.count(), 0);
}

void TestLinkAuthentication::ownNonceSentBackRefused()
{
    ScriptedPeer peer(cellKey, "home");
    QVERIFY(peer.isReady());
    QSignalSpy lost(peer.link(), &NetworkConnection::connectionLost);
    peer.link()->startTransmission();
    const QByteArray linkNonce = linkNonceOf(peer);
    QCOMPARE(linkNonce.size(), 16);
    // A peer that echoes the nonce would get the link to compute the very
    // proof it is asked for.
    peer.send("V1");
    peer.send("AN" + linkNonce);
    QVERIFY(lost.wait(waitMs));
    for (const QByteArray& message : peer.messages())
        QVERIFY(!message.startsWith("AP"));
}

QUARN_TEST_MAIN(TestLinkAuthentication)
#include "tst_linkauthentication.moc"
