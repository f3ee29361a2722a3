#include "testenvironment.h"

#include "linkpeer.h"
#include "logcatcher.h"
#include "network/linkbudget.h"
#include "network/linkframe.h"
#include "network/linkseal.h"
#include "network/networkconnection.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtEndian>

#include <algorithm>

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

/// Starts the peer's link, proves the peer's name as "visitor" and waits
/// until the link has taken a first sealed query, "first".
bool provesAndIsHeard(ScriptedPeer& peer, const QSignalSpy& queries)
{
    peer.link()->startTransmission();
    if (!peer.proveAs(cellKey, "visitor"))
        return false;
    peer.send("Qfirst");
    return QTest::qWaitFor([&queries] { return queries.count() == 1; }, waitMs);
}

} // namespace

class TestLinkAuthentication : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void pairs_data();
    void pairs();
    void queriesCountOnlyAfterTheProof();
    void anythingButTheHandshakeBeforeTheProofEndsTheLink_data();
    void anythingButTheHandshakeBeforeTheProofEndsTheLink();
    void badProofsEndTheLink_data();
    void badProofsEndTheLink();
    void replayedProofRefused();
    void ownNonceSentBackRefused();
    void nothingIsKeptBeforeTheProof();
    void framesAfterTheProofOnlySealed_data();
    void framesAfterTheProofOnlySealed();
    void linkSealsWhatItSendsAfterItsProof();
    void aFrameKeepsTheLinkOnlyWhileItMoves_data();
    void aFrameKeepsTheLinkOnlyWhileItMoves();
    void addressReport_data();
    void addressReport();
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

// A peer of the cell seals its queries after its proof; one before it is a
// stranger's, added to the stream by whoever relays it, and ends the link
// (see anythingButTheHandshakeBeforeTheProofEndsTheLink).
void TestLinkAuthentication::queriesCountOnlyAfterTheProof()
{
    ScriptedPeer peer(cellKey, "home");
    QVERIFY(peer.isReady());
    QSignalSpy queries(peer.link(), &NetworkConnection::newQuery);
    QSignalSpy proved(peer.link(), &NetworkConnection::peerAuthenticated);
    peer.link()->startTransmission();
    QVERIFY(peer.waitForMessages(2));
    QCOMPARE(peer.messages().at(0), QByteArray("V1"));
    const QByteArray linkNonce = peer.linkNonce();
    QCOMPARE(linkNonce.size(), 16);
    QCOMPARE(peer.messages().at(1), nonceMessage(linkNonce, "home"));

    const QByteArray peerNonce = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    peer.send("V1");
    peer.send(nonceMessage(peerNonce, "visitor"));
    QVERIFY(peer.sync());
    QCOMPARE(queries.count(), 0);

    // The link's own proof: as the side that accepted, of its name to the
    // visitor's, over its nonce and the visitor's.
    QVERIFY(peer.waitForMessages(4));
    QCOMPARE(peer.messages().at(2), proofMessage(cellKey, false, "home", "visitor", linkNonce, peerNonce));

    peer.send(proofMessage(cellKey, true, "visitor", "home", peerNonce, linkNonce));
    peer.send("Qearly");
    QVERIFY(proved.wait(waitMs));
    QCOMPARE(proved.at(0).at(0).toString(), QString("visitor"));
    QTRY_COMPARE_WITH_TIMEOUT(queries.count(), 1, waitMs);
    QCOMPARE(queries.at(0).at(0).toByteArray(), QByteArray("early"));
    QVERIFY(peer.link()->isPeerAuthenticated());
    QCOMPARE(peer.link()->authenticatedName(), QString("visitor"));
}

void TestLinkAuthentication::anythingButTheHandshakeBeforeTheProofEndsTheLink_data()
{
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("a query") << QByteArray("Qcreateconnection/a/b@visitor/output(double)/setValue(double)");
    QTest::newRow("the peer's name") << QByteArray("Rname:visitor");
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
    // Only the first message after the version may be the nonce.
    QTest::newRow("nonce after a keep-alive") << QList<QByteArray>{"KQ1", hello};
    QTest::newRow("nonce compressed") << QList<QByteArray>{'C' + qCompress(hello, 9)};
    QTest::newRow("wrong proof") << QList<QByteArray>{hello, "AP" + QByteArray(32, '\0')};
    QTest::newRow("proof cut short") << QList<QByteArray>{hello, "<proof>.left(33)"};
    // Each of these is a true proof of some link: one a stranger relays
    // from elsewhere, or hands back.
    QTest::newRow("proof of the side that accepted") << QList<QByteArray>{hello, "<proof accepted>"};
    QTest::newRow("proof made for another manager") << QList<QByteArray>{hello, "<proof to gamma>"};
    QTest::newRow("proof of another name than announced") << QList<QByteArray>{hello, "<proof by gamma>"};
    QTest::newRow("proof over the nonces swapped") << QList<QByteArray>{hello, "<proof swapped>"};
    QTest::newRow("the link's own proof handed back") << QList<QByteArray>{hello, "<own proof>"};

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

void TestLinkAuthentication::nothingIsKeptBeforeTheProof()
{
    ScriptedPeer peer(cellKey, "home");
    QVERIFY(peer.isReady());
    QSignalSpy queries(peer.link(), &NetworkConnection::newQuery);
    QSignalSpy lost(peer.link(), &NetworkConnection::connectionLost);
    peer.link()->startTransmission();
    QTRY_VERIFY_WITH_TIMEOUT(!peer.linkNonce().isEmpty(), waitMs);
    QVERIFY(peer.sync());
    const qint64 before = LinkBudget::totalBytes();

    // A stranger's query is neither taken nor held for a proof that may
    // follow: the link ends on it, and what it cost is freed.
    peer.send("V1");
    peer.send(nonceMessage(LinkTest::ScriptedPeer::defaultNonce(), "visitor"));
    peer.send('Q' + QByteArray(3000, 'x'));
    QVERIFY(lost.wait(waitMs) || lost.count() == 1);
    QCOMPARE(queries.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(LinkBudget::totalBytes(), before, waitMs);
}


void TestLinkAuthentication::framesAfterTheProofOnlySealed_data()
{
    // What a stranger that relays the link adds after the proofs, before
    // it passes on the peer's next frame, or while the peer says nothing
    // more; "<...>" stands for bytes made once the link's secret is known.
    QTest::addColumn<QByteArray>("added");
    QTest::addColumn<bool>("peerSpeaksOn");
    QTest::addColumn<QString>("reason");
    const QString unsealed = QStringLiteral("without the peer's seal");
    QTest::newRow("a frame without a seal") << QByteArray("<plain>") << true << unsealed;
    QTest::newRow("sealed under another link's secret") << QByteArray("<other link>") << true << unsealed;
    QTest::newRow("the peer's frame changed") << QByteArray("<changed>") << true << unsealed;
    QTest::newRow("the peer's frame cut short, its seal kept") << QByteArray("<cut>") << true << unsealed;
    QTest::newRow("the peer's seal cut short") << QByteArray("<seal cut>") << true << unsealed;
    QTest::newRow("the peer's frame sent again") << QByteArray("<again>") << true << "taken before";
    QTest::newRow("a later frame of the peer first") << QByteArray("<later>") << true << "out of order";
    QTest::newRow("reflected: sealed in the link's own direction") << QByteArray("<reflected>") << true
                                                                   << unsealed;
    QTest::newRow("a datagram's seal") << QByteArray("<datagram>") << true << unsealed;
    // Judged without the bytes of a later frame, before the peer's silence
    // would end the link.
    const QString noSealFollows = unsealed + QStringLiteral(": none followed it");
    QTest::newRow("a frame alone, the peer silent") << QByteArray("<plain>") << false << noSealFollows;
    QTest::newRow("a frame and part of a seal, the peer silent") << QByteArray("<seal cut>") << false
                                                                 << noSealFollows;
}

void TestLinkAuthentication::framesAfterTheProofOnlySealed()
{
    QFETCH(QByteArray, added);
    QFETCH(bool, peerSpeaksOn);
    QFETCH(QString, reason);

    // The peer's silence would end the link too, but only after a frame
    // without its seal must have.
    NetworkConnection::setBaseTimeout(4000);
    ScriptedPeer peer(cellKey, "home");
    QVERIFY(peer.isReady());
    QSignalSpy lost(peer.link(), &NetworkConnection::connectionLost);
    QSignalSpy queries(peer.link(), &NetworkConnection::newQuery);
    QVERIFY(provesAndIsHeard(peer, queries));
    QVERIFY(peer.link()->isPeerAuthenticated());

    const QByteArray secret = peer.secret();
    const quint64 next = peer.sealedFrames() + 1;
    const QByteArray stolen = frame("Qrenamedevice/sink/stolen");
    const QByteArray sealed = sealedFrame(secret, true, next, stolen);
    QByteArray bytes;
    if (added == "<plain>") {
        bytes = stolen;
    } else if (added == "<other link>") {
        const QByteArray other = sessionSecret(cellKey, "visitor", "home", QByteArray(16, 'o'), peer.linkNonce());
        bytes = sealedFrame(other, true, next, stolen);
    } else if (added == "<changed>") {
        bytes = sealedFrame(secret, true, next, frame("Qrenamedevice/sink/honest"));
        bytes.replace(QByteArray("honest"), QByteArray("stolen"));
    } else if (added == "<cut>") {
        bytes = frame("Qrenamedevice/sink") + sealed.right(LinkSeal::trailerSize);
    } else if (added == "<seal cut>") {
        bytes = sealed.chopped(1);
    } else if (added == "<again>") {
        bytes = sealedFrame(secret, true, next - 1, frame("Qfirst"));
    } else if (added == "<later>") {
        bytes = sealedFrame(secret, true, next + 1, stolen);
    } else if (added == "<reflected>") {
        bytes = sealedFrame(secret, false, next, stolen);
    } else if (added == "<datagram>") {
        bytes = sealedDatagram(secret, true, next, stolen);
    }
    if (peerSpeaksOn)
        bytes += sealedFrame(secret, true, next + 1, frame("Qnext"));
    LogCatcher log;
    peer.sendRaw(bytes);
    QVERIFY(lost.wait(waitMs));

    QCOMPARE(queries.count(), 1);
    QCOMPARE(queries.at(0).at(0).toByteArray(), QByteArray("first"));
    // One warning, naming the address the frame came from and why.
    const QString address = QStringLiteral("127.0.0.1:%1").arg(peer.socket().localPort());
    const QStringList lines = log.linesWith(address);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0).contains(QStringLiteral("ended: ")) && lines.at(0).contains(reason),
             qPrintable(lines.at(0)));
}

void TestLinkAuthentication::linkSealsWhatItSendsAfterItsProof()
{
    // The link's own stream: its proof unsealed, then only sealed frames,
    // counted from 1; its queries wait for its proof.
    ScriptedPeer peer(cellKey, "home");
    QVERIFY(peer.isReady());
    peer.link()->startTransmission();
    peer.link()->query("early");
    QVERIFY(peer.waitForMessages(2));
    QVERIFY(peer.sync());
    QVERIFY(!peer.messages().contains("Qearly"));

    QVERIFY(peer.proveAs(cellKey, "visitor"));
    QVERIFY(peer.waitForMessage("Qearly"));
    peer.link()->query("late");
    QVERIFY(peer.waitForMessage("Qlate"));
    const QList<QByteArray> messages = peer.messages();
    const int proof = int(std::find_if(messages.cbegin(), messages.cend(),
                                       [](const QByteArray& message) { return message.startsWith("AP"); })
                          - messages.cbegin());
    QVERIFY(proof < messages.size());
    QVERIFY(!messages.contains("<bad seal>"));

    // Byte by byte: everything after the proof's frame is sealed in turn.
    int at = 0;
    for (int i = 0; i <= proof; ++i)
        at += frame(messages.at(i)).size();
    const QByteArray raw = peer.raw();
    QCOMPARE(raw.left(at).right(frame(messages.at(proof)).size()), frame(messages.at(proof)));
    quint64 counter = 0;
    for (int i = proof + 1; i < messages.size(); ++i) {
        const QByteArray expected = sealedFrame(peer.secret(), false, ++counter, frame(messages.at(i)));
        QCOMPARE(raw.mid(at, expected.size()), expected);
        at += expected.size();
    }
    QCOMPARE(at, raw.size());
}

void TestLinkAuthentication::aFrameKeepsTheLinkOnlyWhileItMoves_data()
{
    // After the frame's header, the rest of it (and its seal) in pieces of
    // that many bytes, one piece per interval.
    QTest::addColumn<int>("frameBytes");
    QTest::addColumn<int>("pieceBytes");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<bool>("kept");

    // A relay that drops the peer's traffic and feeds the link a byte now
    // and then: nothing whole ever arrives.
    QTest::newRow("a large frame's header, then a byte a second") << (1 << 20) << 1 << 1000 << false;
    // A large frame from a slow peer takes several time-outs to arrive.
    QTest::newRow("a large frame sent slowly but steadily") << (512 << 10) << (32 << 10) << 400 << true;
}

void TestLinkAuthentication::aFrameKeepsTheLinkOnlyWhileItMoves()
{
    QFETCH(int, frameBytes);
    QFETCH(int, pieceBytes);
    QFETCH(int, intervalMs);
    QFETCH(bool, kept);

    constexpr int timeoutMs = 2000;
    NetworkConnection::setBaseTimeout(timeoutMs);
    ScriptedPeer peer(cellKey, "home");
    QVERIFY(peer.isReady());
    QSignalSpy lost(peer.link(), &NetworkConnection::connectionLost);
    QSignalSpy queries(peer.link(), &NetworkConnection::newQuery);
    QVERIFY(provesAndIsHeard(peer, queries));

    const QByteArray message = 'Q' + QByteArray(frameBytes - int(LinkFrame::headerSize) - 1, 'x');
    const QByteArray bytes = sealedFrame(peer.secret(), true, peer.sealedFrames() + 1, frame(message));
    QCOMPARE(bytes.size(), frameBytes + LinkSeal::trailerSize);
    LogCatcher log;
    QElapsedTimer elapsed;
    elapsed.start();
    peer.sendRaw(bytes.left(int(LinkFrame::headerSize)));
    int sent = int(LinkFrame::headerSize);
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        peer.sendRaw(bytes.mid(sent, pieceBytes));
        sent = qMin(bytes.size(), sent + pieceBytes);
        if (sent == bytes.size())
            pace.stop();
    });
    pace.start(intervalMs);

    if (kept) {
        QTRY_COMPARE_WITH_TIMEOUT(queries.count(), 2, 3 * waitMs);
        QCOMPARE(queries.at(1).at(0).toByteArray(), message.mid(1));
        QCOMPARE(lost.count(), 0);
        // Else the frame proves nothing about the time-out.
        QVERIFY(elapsed.elapsed() > 2 * timeoutMs);
        QVERIFY(peer.isReady());
        return;
    }
    QVERIFY(lost.wait(waitMs));
    // About a time-out after the last whole frame, whatever the pieces.
    QVERIFY2(elapsed.elapsed() < 3 * timeoutMs, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(queries.count(), 1);
    const QStringList lines = log.linesWith(QStringLiteral("127.0.0.1:%1").arg(peer.socket().localPort()));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0).contains(QStringLiteral("peer silent")), qPrintable(lines.at(0)));
}

void TestLinkAuthentication::addressReport_data()
{
    // Where the peer says it sees the link, in its first sealed message.
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<int>("portOffset");
    QTest::addColumn<int>("reports");
    QTest::addColumn<bool>("warned");
    QTest::newRow("where the link is") << QByteArray("127.0.0.1") << 0 << 1 << false;
    QTest::newRow("where the link is, as an IPv4-mapped address") << QByteArray("::ffff:127.0.0.1") << 0 << 1
                                                                    << false;
    QTest::newRow("another port") << QByteArray("127.0.0.1") << 1 << 1 << true;
    QTest::newRow("another address") << QByteArray("127.0.0.2") << 0 << 1 << true;
    QTest::newRow("another port, told twice") << QByteArray("127.0.0.1") << 1 << 2 << true;
}

void TestLinkAuthentication::addressReport()
{
    QFETCH(QByteArray, address);
    QFETCH(int, portOffset);
    QFETCH(int, reports);
    QFETCH(bool, warned);

    ScriptedPeer peer(cellKey, "home");
    QVERIFY(peer.isReady());
    QSignalSpy lost(peer.link(), &NetworkConnection::connectionLost);
    peer.link()->startTransmission();
    LogCatcher log;
    QVERIFY(peer.proveAs(cellKey, "visitor"));
    // The link tells where it sees the peer: at the peer's own socket.
    QByteArray expected("AO00");
    qToBigEndian<quint16>(peer.socket().localPort(), expected.data() + 2);
    QVERIFY(peer.waitForMessage(expected + "127.0.0.1"));

    QByteArray report("AO00");
    qToBigEndian<quint16>(quint16(peer.socket().peerPort() + portOffset), report.data() + 2);
    for (int i = 0; i < reports; ++i)
        peer.send(report + address);
    QVERIFY(peer.sync());
    const QStringList lines = log.linesWith(QStringLiteral("passes through another host"));
    QCOMPARE(lines.size(), warned ? 1 : 0);
    if (warned) {
        QVERIFY2(lines.at(0).contains(QStringLiteral("127.0.0.1:%1").arg(peer.socket().localPort())),
                 qPrintable(lines.at(0)));
    }
    QCOMPARE(lost.count(), 0);
}

QUARN_TEST_MAIN(TestLinkAuthentication)
#include "tst_linkauthentication.moc"
