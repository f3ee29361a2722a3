#include "testenvironment.h"

#include "linkpeer.h"
#include "network/linkbudget.h"
#include "network/networkconnection.h"

#include <QSignalSpy>

using namespace LinkTest;

namespace {

const QByteArray cellKey = "cell secret";

/// Two links facing each other over one loopback connection: `a` dialled,
/// `b` accepted.
struct LinkPair
{
    LinkPair(const QByteArray& keyA, const QByteArray& keyB, const QString& dialledName = QString())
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
        a.reset(new NetworkConnection(client, LinkAuthentication{keyA, "alpha", true, dialledName}));
        b.reset(new NetworkConnection(accepted, LinkAuthentication{keyB, "beta"}));
    }

    QTcpServer server;
    std::unique_ptr<NetworkConnection> a;
    std::unique_ptr<NetworkConnection> b;
};

QList<QByteArray> proofsIn(const QList<QByteArray>& messages)
{
    QList<QByteArray> proofs;
    for (const QByteArray& message : messages) {
        if (message.startsWith("AP"))
            proofs << message;
    }
    return proofs;
}

// The first argument of each signal the spy caught.
QList<QByteArray> bodies(const QSignalSpy& spy)
{
    QList<QByteArray> list;
    for (const QList<QVariant>& arguments : spy)
        list << arguments.at(0).toByteArray();
    return list;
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
    void anythingButTheHandshakeBeforeTheProofEndsTheLink_data();
    void anythingButTheHandshakeBeforeTheProofEndsTheLink();
    void badProofsEndTheLink_data();
    void badProofsEndTheLink();
    void replayedProofRefused();
    void ownNonceSentBackRefused();
    void heldMessagesCountInTheBudget();
};

void TestLinkAuthentication::init()
{
    quietTimings();
}

void TestLinkAuthentication::pairs_data()
{
    QTest::addColumn<QByteArray>("keyA");
    QTest::addColumn<QByteArray>("keyB");
    QTest::addColumn<QString>("dialledName");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<bool>("authenticated");

    QTest::newRow("equal keys") << cellKey << cellKey << QString() << false << true;
    QTest::newRow("equal keys, the dialled manager answers") << cellKey << cellKey << "beta" << false << true;
    // The dialling side proves itself only to the manager it dialled: a
    // stranger that had it dial under another name cannot relay its proof.
    QTest::newRow("equal keys, another manager answers") << cellKey << cellKey << "gamma" << true << false;
    QTest::newRow("different keys") << cellKey << QByteArray("other cell") << QString() << true << false;
    // A side with a key reads nothing but the handshake from a peer that
    // has not proved its name: a query ends the link.
    QTest::newRow("key on the connecting side only") << cellKey << QByteArray() << QString() << true << false;
    QTest::newRow("key on the accepting side only") << QByteArray() << cellKey << QString() << true << false;
    QTest::newRow("no keys") << QByteArray() << QByteArray() << QString() << false << false;
}

void TestLinkAuthentication::pairs()
{
    QFETCH(QByteArray, keyA);
    QFETCH(QByteArray, keyB);
    QFETCH(QString, dialledName);
    QFETCH(bool, ended);
    QFETCH(bool, authenticated);

    LinkPair pair(keyA, keyB, dialledName);
    QVERIFY(pair.a && pair.b);
    QSignalSpy lostA(pair.a.get(), &NetworkConnection::connectionLost);
    QSignalSpy lostB(pair.b.get(), &NetworkConnection::connectionLost);
    QSignalSpy queriesA(pair.a.get(), &NetworkConnection::newQuery);
    QSignalSpy queriesB(pair.b.get(), &NetworkConnection::newQuery);
    QSignalSpy provedA(pair.a.get(), &NetworkConnection::peerAuthenticated);
    pair.a->startTransmission();
    pair.b->startTransmission();
    // A manager asks only once its peer has its proof.
    if (authenticated)
        QTRY_VERIFY_WITH_TIMEOUT(pair.a->isPeerAuthenticated() && pair.b->isPeerAuthenticated(), waitMs);
    pair.a->query("ping");
    pair.b->query("pong");

    if (ended) {
        QTRY_COMPARE_WITH_TIMEOUT(lostA.count(), 1, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(lostB.count(), 1, waitMs);
        // A side without a key takes what comes; one with a key takes nothing.
        QCOMPARE((keyA.isEmpty() ? 0 : queriesA.count()) + (keyB.isEmpty() ? 0 : queriesB.count()), 0);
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
    QSignalSpy responses(peer.link(), &NetworkConnection::newResponse);
    QSignalSpy proved(peer.link(), &NetworkConnection::peerAuthenticated);
    peer.link()->startTransmission();
    QVERIFY(peer.waitForMessages(2));
    QCOMPARE(peer.messages().at(0), QByteArray("V1"));
    const QByteArray linkNonce = peer.linkNonce();
    QCOMPARE(linkNonce.size(), 16);
    QCOMPARE(peer.messages().at(1), nonceMessage(linkNonce, "home"));

    // A manager says its name before it can prove it: the name waits for
    // the proof.
    const QByteArray peerNonce = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    peer.send("V1");
    peer.send(nonceMessage(peerNonce, "visitor"));
    peer.send("Rname:visitor");
    QVERIFY(peer.sync());
    QVERIFY(!bodies(responses).contains("name:visitor"));

    // The link's own proof: as the side that accepted, of its name to the
    // visitor's, over its nonce and the visitor's.
    QVERIFY(peer.waitForMessages(4));
    QCOMPARE(peer.messages().at(2), proofMessage(cellKey, false, "home", "visitor", linkNonce, peerNonce));

    peer.send(proofMessage(cellKey, true, "visitor", "home", peerNonce, linkNonce));
    QVERIFY(proved.wait(waitMs));
    QCOMPARE(proved.at(0).at(0).toString(), QString("visitor"));
    QTRY_VERIFY_WITH_TIMEOUT(bodies(responses).contains("name:visitor"), waitMs);
    peer.send("Qlater");
    QTRY_COMPARE_WITH_TIMEOUT(queries.count(), 1, waitMs);
    QCOMPARE(queries.at(0).at(0).toByteArray(), QByteArray("later"));
    QVERIFY(peer.link()->isPeerAuthenticated());
    QCOMPARE(peer.link()->authenticatedName(), QString("visitor"));
}

void TestLinkAuthentication::anythingButTheHandshakeBeforeTheProofEndsTheLink_data()
{
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("a query") << QByteArray("Qcreateconnection/a/b@visitor/output(double)/setValue(double)");
    QTest::newRow("a description") << QByteArray("Rdevicechanged:x");
    QTest::newRow("a side channel's port") << QByteArray("U\x30\x39");
    QTest::newRow("a compressed query") << QByteArray('C' + qCompress(QByteArray("Qrenamedevice/a/b"), 9));
    QTest::newRow("an unknown tag") << QByteArray("Zzz");
}

void TestLinkAuthentication::anythingButTheHandshakeBeforeTheProofEndsTheLink()
{
    QFETCH(QByteArray, message);
    // Whether or not it sent its nonce, a peer that has not proved its name
    // may say nothing but the handshake's messages.
    for (const bool sendsNonce : {false, true}) {
        ScriptedPeer peer(cellKey, "home");
        QVERIFY(peer.isReady());
        QSignalSpy lost(peer.link(), &NetworkConnection::connectionLost);
        QSignalSpy queries(peer.link(), &NetworkConnection::newQuery);
        peer.link()->startTransmission();
        peer.send("V1");
        if (sendsNonce)
            peer.send(nonceMessage(QByteArray(16, '\x33'), "visitor"));
        peer.send("KQ1");
        peer.send("Rname:visitor");
        QVERIFY(peer.sync());
        QCOMPARE(lost.count(), 0);
        peer.send(message);
        QVERIFY(lost.wait(waitMs) || lost.count() == 1);
        QCOMPARE(queries.count(), 0);
    }
}

void TestLinkAuthentication::badProofsEndTheLink_data()
{
    // What the peer sends after its version; "<proof ...>" stands for a
    // proof made once the link's nonce is known.
    QTest::addColumn<QList<QByteArray>>("messages");

    const QByteArray nonce(16, '\x42');
    const QByteArray hello = nonceMessage(nonce, "visitor");
    QTest::newRow("proof before any nonce") << QList<QByteArray>{"<proof>"};
    QTest::newRow("nonce of 15 bytes") << QList<QByteArray>{"AN" + QByteArray(15, '\x42')};
    QTest::newRow("nonce without a name") << QList<QByteArray>{"AN" + nonce};
    QTest::newRow("wrong proof") << QList<QByteArray>{hello, "AP" + QByteArray(32, '\0')};
    QTest::newRow("proof cut short") << QList<QByteArray>{hello, "<proof>.left(33)"};
    // Each of these is a true proof of some link: one a stranger relays
    // from elsewhere, or hands back.
    QTest::newRow("proof of the side that accepted") << QList<QByteArray>{hello, "<proof accepted>"};
    QTest::newRow("proof made for another manager") << QList<QByteArray>{hello, "<proof to gamma>"};
    QTest::newRow("proof of another name than announced") << QList<QByteArray>{hello, "<proof by gamma>"};
    QTest::newRow("proof over the nonces swapped") << QList<QByteArray>{hello, "<proof swapped>"};
    QTest::newRow("the link's own proof handed back") << QList<QByteArray>{hello, "<own proof>"};

    QList<QByteArray> flood{hello};
    for (int i = 0; i <= NetworkConnection::maxHeldMessages; ++i)
        flood.append("Qwaiting");
    QTest::newRow("more queries than are held") << flood;
    // A few kilobytes each: every frame fits the handshake's.
    const QByteArray large = 'Q' + QByteArray(4000, 'x');
    QTest::newRow("more bytes than are held") << QList<QByteArray>{hello, large, large, large};
    QTest::newRow("a frame above the handshake's") << QList<QByteArray>{hello, 'Q' + QByteArray(64 * 1024, 'x')};
}

void TestLinkAuthentication::badProofsEndTheLink()
{
    QFETCH(QList<QByteArray>, messages);

    ScriptedPeer peer(cellKey, "home");
    QVERIFY(peer.isReady());
    QSignalSpy lost(peer.link(), &NetworkConnection::connectionLost);
    QSignalSpy queries(peer.link(), &NetworkConnection::newQuery);
    peer.link()->startTransmission();
    QTRY_VERIFY_WITH_TIMEOUT(!peer.linkNonce().isEmpty(), waitMs);
    const QByteArray home = peer.linkNonce();
    const QByteArray visitor(16, '\x42');
    peer.send("V1");
    for (const QByteArray& message : messages) {
        if (message == "<proof>" || message == "<proof>.left(33)") {
            const QByteArray proof = proofMessage(cellKey, true, "visitor", "home", visitor, home);
            peer.send(message == "<proof>" ? proof : proof.left(33));
        } else if (message == "<proof accepted>") {
            peer.send(proofMessage(cellKey, false, "visitor", "home", visitor, home));
        } else if (message == "<proof to gamma>") {
            peer.send(proofMessage(cellKey, true, "visitor", "gamma", visitor, home));
        } else if (message == "<proof by gamma>") {
            peer.send(proofMessage(cellKey, true, "gamma", "home", visitor, home));
        } else if (message == "<proof swapped>") {
            peer.send(proofMessage(cellKey, true, "visitor", "home", home, visitor));
        } else if (message == "<own proof>") {
            QVERIFY(peer.waitForMessages(3));
            QCOMPARE(proofsIn(peer.messages()).size(), 1);
            peer.send(proofsIn(peer.messages()).at(0));
        } else {
            peer.send(message);
        }
    }
    QVERIFY(lost.wait(waitMs) || lost.count() == 1);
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
        QTRY_VERIFY_WITH_TIMEOUT(!earlier.linkNonce().isEmpty(), waitMs);
        recorded = proofMessage(cellKey, true, "visitor", "home", peerNonce, earlier.linkNonce());
        earlier.send("V1");
        earlier.send(nonceMessage(peerNonce, "visitor"));
        earlier.send(recorded);
        QVERIFY(proved.wait(waitMs));
    }

    ScriptedPeer later(cellKey, "home");
    QVERIFY(later.isReady());
    QSignalSpy lost(later.link(), &NetworkConnection::connectionLost);
    QSignalSpy queries(later.link(), &NetworkConnection::newQuery);
    later.link()->startTransmission();
    later.send("V1");
    later.send(nonceMessage(peerNonce, "visitor"));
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
    QTRY_VERIFY_WITH_TIMEOUT(!peer.linkNonce().isEmpty(), waitMs);
    // A peer that echoes the nonce would get the link to compute a proof
    // over the nonce it checks proofs against.
    peer.send("V1");
    peer.send(nonceMessage(peer.linkNonce(), "visitor"));
    QVERIFY(lost.wait(waitMs));
    QVERIFY(proofsIn(peer.messages()).isEmpty());
}

void TestLinkAuthentication::heldMessagesCountInTheBudget()
{
    ScriptedPeer peer(cellKey, "home");
    QVERIFY(peer.isReady());
    QSignalSpy responses(peer.link(), &NetworkConnection::newResponse);
    peer.link()->startTransmission();
    QTRY_VERIFY_WITH_TIMEOUT(!peer.linkNonce().isEmpty(), waitMs);
    QVERIFY(peer.sync());
    const qint64 before = LinkBudget::totalBytes();

    // What waits for the proof is this process's memory as much as what
    // waits for a slow reader.
    const QByteArray held = "Rname:" + QByteArray(3000, 'x');
    peer.send("V1");
    peer.send(nonceMessage(LinkTest::ScriptedPeer::defaultNonce(), "visitor"));
    peer.send(held);
    QVERIFY(peer.sync());
    QVERIFY(!bodies(responses).contains(held.mid(1)));
    QCOMPARE(LinkBudget::totalBytes() - before, qint64(held.size()));

    peer.send(proofMessage(cellKey, true, "visitor", "home", ScriptedPeer::defaultNonce(), peer.linkNonce()));
    QTRY_VERIFY_WITH_TIMEOUT(bodies(responses).contains(held.mid(1)), waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(LinkBudget::totalBytes(), before, waitMs);
}

QUARN_TEST_MAIN(TestLinkAuthentication)
#include "tst_linkauthentication.moc"
