#include "testenvironment.h"

#include "linkpeer.h"
#include "logcatcher.h"
#include "model/devicesnapshot.h"
#include "network/linkbudget.h"
#include "network/linkoutbox.h"
#include "network/networkconnection.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QUdpSocket>
#include <QtEndian>

#include <algorithm>
#include <limits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace LinkTest;

namespace {

constexpr int shortKeepAliveMs = 40;
// Long enough that a loaded machine does not stall a live link past it.
constexpr int shortTimeoutMs = 1000;

QByteArray fromHex(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

QByteArray zeros(int size, char first)
{
    QByteArray bytes(size, '\0');
    bytes[0] = first;
    return bytes;
}

QList<QByteArray> bodies(const QSignalSpy& spy)
{
    QList<QByteArray> result;
    for (const QList<QVariant>& call : spy)
        result.append(call.at(0).toByteArray());
    return result;
}

/// The UDP port a link announced to its peer; 0 before it did.
quint16 announcedPort(const ScriptedPeer& peer)
{
    for (const QByteArray& message : peer.messages()) {
        if (message.startsWith('U') && message.size() == 3)
            return qFromBigEndian<quint16>(message.constData() + 1);
    }
    return 0;
}


/// A link on the accepted end of a plain socket on 127.0.0.1 which the test
/// reads only when it asks to, as a peer that stops reading would; with
/// `smallBuffer` its receive buffer is as small as the system allows.
class ReluctantReader
{
public:
    explicit ReluctantReader(bool smallBuffer)
    {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            return;
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int smallest = 1;
        if (smallBuffer)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof(smallest));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_server.serverPort());
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || !m_server.waitForNewConnection(waitMs))
            return;
        QTcpSocket* accepted = m_server.nextPendingConnection();
        accepted->setParent(nullptr);
        m_link = new NetworkConnection(accepted);
    }
    ~ReluctantReader()
    {
        delete m_link;
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NetworkConnection* link() const { return m_link.data(); }

    /// Reads whatever has arrived, without waiting, up to `most` bytes;
    /// the bytes read so far.
    qint64 drain(qint64 most = std::numeric_limits<qint64>::max())
    {
        char buffer[65536];
        while (most > 0) {
            const ssize_t got =
                ::recv(m_fd, buffer, size_t(qMin<qint64>(most, qint64(sizeof(buffer)))), MSG_DONTWAIT);
            if (got <= 0)
                break;
            most -= got;
            m_read += got;
            if (m_keep)
                m_received.append(buffer, int(got));
        }
        return m_read;
    }
    /// Keeps what drain() reads from now on.
    void keepWhatArrives() { m_keep = true; }
    const QByteArray& received() const { return m_received; }
    bool send(const QByteArray& bytes) { return ::send(m_fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size(); }

private:
    QTcpServer m_server;
    int m_fd = -1;
    QPointer<NetworkConnection> m_link;
    qint64 m_read = 0;
    bool m_keep = false;
    QByteArray m_received;
};

/// A peer on a slow line: it reads its link at a steady pace, a tick's worth
/// at a time, and sends a keep-alive query now and then, as a live peer
/// does. With `smallBuffer` its system takes little more than it reads, so
/// what it takes shows a little at a time instead of a window's worth.
class SteadyReader : public ReluctantReader
{
public:
    explicit SteadyReader(qint64 bytesPerSecond, int tickMs = 50, bool smallBuffer = false)
        : ReluctantReader(smallBuffer)
    {
        m_pace.setInterval(tickMs);
        const int ticksPerKeepAlive = qMax(1, 200 / tickMs);
        QObject::connect(&m_pace, &QTimer::timeout, [this, bytesPerSecond, tickMs, ticksPerKeepAlive] {
            drain(bytesPerSecond * tickMs / 1000);
            if (++m_ticks % ticksPerKeepAlive == 0)
                send(frame("KQ" + QByteArray::number(m_ticks)));
        });
    }
    void startReading() { m_pace.start(); }

private:
    QTimer m_pace;
    int m_ticks = 0;
};

/// Hands `bytes` of numbered responses to the link's outbox in pieces of
/// 64 kB and wakes the link as a manager does; what the peer should read.
QByteArray handOverResponses(NetworkConnection* link, qint64 bytes, const QByteArray& tag = "data")
{
    QByteArray expected;
    LinkOutbox::Batch batch;
    for (qint64 handed = 0; handed < bytes; handed += 64 * 1024) {
        const QByteArray response = tag + ':' + QByteArray::number(handed) + ':' + QByteArray(64 * 1024, 'v');
        expected += frame('R' + response);
        batch.push_back(LinkOutbox::Request::withBytes(LinkOutbox::Request::Kind::Response, response, false));
    }
    if (link->outbox()->post(std::move(batch)))
        QMetaObject::invokeMethod(link, &NetworkConnection::sendOutbox, Qt::QueuedConnection);
    return expected;
}

/// A run of `bytes` of numbered responses in pieces of 64 kB, as a welcome
/// is: shared by every link it is handed to. What each of their peers
/// should read of it goes to `expected`.
std::shared_ptr<const LinkOutbox::SharedRun> sharedResponses(qint64 bytes, QByteArray* expected = nullptr)
{
    LinkOutbox::Batch run;
    for (qint64 handed = 0; handed < bytes; handed += 64 * 1024) {
        const QByteArray response = "devicechanged:" + QByteArray::number(handed) + ':' + QByteArray(64 * 1024, 'd');
        if (expected)
            *expected += frame('R' + response);
        run.push_back(LinkOutbox::Request::withBytes(LinkOutbox::Request::Kind::Response, response, false));
    }
    return std::make_shared<const LinkOutbox::SharedRun>(std::move(run));
}

/// Hands a shared run to the link's outbox and wakes the link.
void handOverRun(NetworkConnection* link, const std::shared_ptr<const LinkOutbox::SharedRun>& run)
{
    LinkOutbox::Request request = LinkOutbox::Request::of(LinkOutbox::Request::Kind::Shared);
    request.run = run;
    LinkOutbox::Batch batch;
    batch.push_back(std::move(request));
    if (link->outbox()->post(std::move(batch)))
        QMetaObject::invokeMethod(link, &NetworkConnection::sendOutbox, Qt::QueuedConnection);
}

/// The frames in `stream` whose message begins with `kind`, as they came:
/// what a peer got of one kind of message between the keep-alives.
QByteArray framesOfKind(const QByteArray& stream, char kind)
{
    QByteArray kept;
    for (qint64 at = 0; at + 12 <= stream.size();) {
        const qint64 length = qFromBigEndian<qint64>(stream.constData() + at);
        if (length < 12 || at + length > stream.size())
            break;
        if (length > 12 && stream.at(int(at + 12)) == kind)
            kept += stream.mid(int(at), int(length));
        at += length;
    }
    return kept;
}

/// A description of about `size` bytes when encoded.
std::shared_ptr<const DeviceSnapshot> largeDescription(int size)
{
    DeviceInfo info;
    info.name = QStringLiteral("pump");
    info.type = QStringLiteral("tank");
    info.description = QString(size / 2, QLatin1Char('d'));
    Param gain(QStringLiteral("gain"));
    gain.setOptions({QStringLiteral("low"), QStringLiteral("high")});
    gain.setValue(QStringLiteral("high"));
    info.params = {gain};
    info.signalList = QStringList{QStringLiteral("output(double)")};
    return std::make_shared<const DeviceSnapshot>(info);
}

} // namespace

class TestNetworkConnection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void framesMatchHandWrittenBytes_data();
    void framesMatchHandWrittenBytes();
    void messagesWaitForTransmission();
    void peerInput_data();
    void peerInput();
    void versionHandshake_data();
    void versionHandshake();
    void compression_data();
    void compression();
    void latency();
    void liveness_data();
    void liveness();
    void handshakeFrames_data();
    void handshakeFrames();
    void keptAliveWhileThePeerTalks();
    void udpAnnouncedOnce();
    void sideChannelOpenedOnceWhereUsed();
    void udpDatagrams_data();
    void udpDatagrams();
    void sideChannel_data();
    void sideChannel();
    void sealedDatagrams_data();
    void sealedDatagrams();
    void sideChannelUnderACellKey();
    void datagramRefusalsAreCounted();
    void peerThatDoesNotRead_data();
    void peerThatDoesNotRead();
    void outboxWaitsForTheSocket_data();
    void outboxWaitsForTheSocket();
    void largeFramesOnlyAfterTheProof_data();
    void largeFramesOnlyAfterTheProof();
    void silenceIsJudgedOnWhatArrived_data();
    void silenceIsJudgedOnWhatArrived();
    void aFrameArrivingSlowlyIsASignOfLife();
    void aPeerReadingSteadilyIsKept_data();
    void aPeerReadingSteadilyIsKept();
    void outboxCountsWhatWaits_data();
    void outboxCountsWhatWaits();
    void slowReaderBehindDescriptionsIsDropped();
    void budgetEndsTheWorstLaggingLinksFirst_data();
    void budgetEndsTheWorstLaggingLinksFirst();
    void allLinksTogetherAreBounded_data();
    void allLinksTogetherAreBounded();
    void aLargeWelcomeTakenSteadilyIsKept_data();
    void aLargeWelcomeTakenSteadilyIsKept();
};

void TestNetworkConnection::init()
{
    quietTimings();
    LinkBudget::setMaxTotalBytes(LinkBudget::defaultMaxTotalBytes);
}

void TestNetworkConnection::framesMatchHandWrittenBytes_data()
{
    QTest::addColumn<QByteArray>("peerSends");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray none;
    QTest::newRow("version first") << none << "" << fromHex("00000000 0000000e 00000002 5631");
    QTest::newRow("keep-alive query") << none << "keepalive" << fromHex("00000000 0000000f 00000003 4b5130");
    QTest::newRow("keep-alive reply to 7") << frame("KQ7") << "" << fromHex("00000000 0000000f 00000003 4b5237");
    QTest::newRow("query") << none << "query" << fromHex("00000000 00000010 00000004 51616263");
    QTest::newRow("response") << none << "respond" << fromHex("00000000 0000000f 00000003 52787a");
}

void TestNetworkConnection::framesMatchHandWrittenBytes()
{
    QFETCH(QByteArray, peerSends);
    QFETCH(QString, action);
    QFETCH(QByteArray, expected);

    ScriptedPeer peer;
    QVERIFY(peer.isReady());
    peer.link()->startTransmission();
    peer.sendRaw(peerSends);
    if (action == "keepalive")
        peer.link()->sendKeepAliveQuery();
    else if (action == "query")
        peer.link()->query("abc");
    else if (action == "respond")
        peer.link()->respond("xz");
    QVERIFY(peer.waitForMessages(action.isEmpty() && peerSends.isEmpty() ? 1 : 2));
    QVERIFY(peer.raw().startsWith(fromHex("00000000 0000000e 00000002 5631")));
    QVERIFY2(peer.raw().contains(expected), peer.raw().toHex().constData());
}

void TestNetworkConnection::messagesWaitForTransmission()
{
    ScriptedPeer peer;
    QVERIFY(peer.isReady());
    QSignalSpy queries(peer.link(), &NetworkConnection::newQuery);
    NetworkConnection* link = peer.link();

    // Written before the owner starts the link: all of it waits, in order,
    // and so does what the peer sent meanwhile.
    link->query("early");
    link->sendKeepAliveQuery();
    link->respond("bulk", true);
    link->sendKeepAliveQuery();
    peer.send("Qfrom peer");
    peer.send("KQ5");
    QVERIFY(peer.socket().waitForBytesWritten(waitMs));
    QCoreApplication::processEvents();
    QCOMPARE(queries.count(), 0);
    QVERIFY(peer.messages().isEmpty());

    link->startTransmission();
    QVERIFY(peer.waitForMessages(6));
    const QList<QByteArray> expected{"V1", "Qearly", "KQ0", "Rbulk", "KQ1", "KR5"};
    QCOMPARE(peer.messages(), expected);
    QCOMPARE(bodies(queries), QList<QByteArray>{"from peer"});
}

void TestNetworkConnection::peerInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<bool>("endsLink");
    QTest::addColumn<QList<QByteArray>>("queries");

    const qint64 cap = 64 * 1024 * 1024;
    const QList<QByteArray> none;
    const auto compressed = [](const QByteArray& message) { return 'C' + qCompress(message, 9); };
    // The zlib stream of a message, under a size header of our choosing.
    const auto stream = [](const QByteArray& message) { return qCompress(message, 9).mid(4); };

    QTest::newRow("length 0") << bigEndian64(0) + bigEndian32(0) << false << true << none;
    QTest::newRow("length 11") << bigEndian64(11) + bigEndian32(0) << false << true << none;
    QTest::newRow("negative length") << bigEndian64(-20) + bigEndian32(1) + "Q" << false << true << none;
    QTest::newRow("length above the cap") << bigEndian64(cap + 1) + bigEndian32(1) + "Q" << false << true << none;
    QTest::newRow("message longer than its frame")
        << bigEndian64(12 + 3) + bigEndian32(5) + "Qab" << false << true << none;
    QTest::newRow("frame truncated, then closed")
        << bigEndian64(100) + bigEndian32(88) + "Qabc" << true << true << none;

    QTest::newRow("empty message") << frame("") << false << false << none;
    QTest::newRow("null byte array") << bigEndian64(12) + bigEndian32(0xFFFFFFFFu) << false << false << none;
    QTest::newRow("unknown tag") << frame("Zxyz") << false << false << none;
    QTest::newRow("query with KQ in its body") << frame("QdevKQ5") << false << false << QList<QByteArray>{"devKQ5"};
    QTest::newRow("query with KR in its body") << frame("QvalKR0") << false << false << QList<QByteArray>{"valKR0"};
    QTest::newRow("query beginning with R and V") << frame("QRV1") << false << false << QList<QByteArray>{"RV1"};
    QTest::newRow("compressed query") << frame(compressed("Qhello")) << false << false
                                      << QList<QByteArray>{"hello"};
    QTest::newRow("compressed, huge size header")
        << frame("C" + bigEndian32(0xFFFFFFF0u) + stream("Qx")) << false << false << none;
    QTest::newRow("compressed, inflating past the cap")
        << frame("C" + bigEndian32(quint32(cap)) + stream(zeros(int(cap) + 1, 'Q'))) << false << false << none;
    QTest::newRow("compressed, smaller than declared")
        << frame("C" + bigEndian32(50) + stream("Qshort")) << false << false << none;
    QTest::newRow("compressed, not a zlib stream") << frame("C" + bigEndian32(5) + "garbage") << false << false
                                                   << none;
    const int inflatedCap = int(NetworkConnection::maxInflatedSize);
    QTest::newRow("compressed, inflating to the inflated-size bound")
        << frame(compressed(zeros(inflatedCap, 'Q'))) << false << false
        << QList<QByteArray>{zeros(inflatedCap, 'Q').mid(1)};
    QTest::newRow("compressed, inflating one byte past the inflated-size bound")
        << frame(compressed(zeros(inflatedCap + 1, 'Q'))) << false << false << none;
    QTest::newRow("compressed, 60 MB in a frame of some 60 kB")
        << frame(compressed('Q' + QByteArray(60 * 1000 * 1000, 'x'))) << false << false << none;
    QTest::newRow("compressed inside compressed") << frame(compressed(compressed("Qinner"))) << false << false
                                                  << none;
}

void TestNetworkConnection::peerInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closeAfter);
    QFETCH(bool, endsLink);
    QFETCH(QList<QByteArray>, queries);

    ScriptedPeer peer;
    QVERIFY(peer.isReady());
    QSignalSpy received(peer.link(), &NetworkConnection::newQuery);
    QSignalSpy lost(peer.link(), &NetworkConnection::connectionLost);
    peer.link()->startTransmission();
    peer.send("V1");
    peer.sendRaw(bytes);
    if (closeAfter)
        peer.socket().disconnectFromHost();

    if (endsLink) {
        QVERIFY(lost.wait(waitMs) || lost.count() == 1);
        QTRY_COMPARE_WITH_TIMEOUT(peer.socket().state(), QAbstractSocket::UnconnectedState, waitMs);
        QCOMPARE(lost.count(), 1);
        QCOMPARE(received.count(), 0);
        return;
    }
    peer.send("Qafter");
    QVERIFY(peer.sync());
    QCOMPARE(bodies(received), queries + QList<QByteArray>{"after"});
    QCOMPARE(lost.count(), 0);
    // No keep-alive inside a body was answered or measured.
    QVERIFY(!peer.messages().contains("KR5"));
    QVERIFY(peer.link()->latency() < 0);
}

void TestNetworkConnection::versionHandshake_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("negotiated");
    QTest::addColumn<QByteArray>("response");

    QTest::newRow("same version") << QByteArray("V1") << 1 << QByteArray("version:1");
    QTest::newRow("newer peer") << QByteArray("V7") << 1 << QByteArray("version:7");
    QTest::newRow("not a number") << QByteArray("Vx") << 0 << QByteArray("version:0");
    QTest::newRow("zero") << QByteArray("V0") << 0 << QByteArray("version:0");
}

void TestNetworkConnection::versionHandshake()
{
    QFETCH(QByteArray, message);
    QFETCH(int, negotiated);
    QFETCH(QByteArray, response);

    ScriptedPeer peer;
    QVERIFY(peer.isReady());
    QSignalSpy responses(peer.link(), &NetworkConnection::newResponse);
    peer.link()->startTransmission();
    peer.send(message);
    QVERIFY(peer.sync());
    QCOMPARE(bodies(responses), QList<QByteArray>{response});
    QCOMPARE(peer.link()->negotiatedVersion(), negotiated);
}

void TestNetworkConnection::compression_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("compressed");

    QByteArray noise(100, '\0');
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);

    QTest::newRow("100 bytes are never compressed") << QByteArray(99, 'a') << false;
    QTest::newRow("101 bytes that shrink") << QByteArray(100, 'a') << true;
    QTest::newRow("101 bytes that do not shrink") << noise << false;
    // The peer would refuse to inflate it.
    QTest::newRow("larger than a peer inflates") << QByteArray(int(NetworkConnection::maxInflatedSize), 'a') << false;
    QTest::newRow("as large as a peer inflates") << QByteArray(int(NetworkConnection::maxInflatedSize) - 1, 'a')
                                                 << true;
}

void TestNetworkConnection::compression()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, compressed);

    ScriptedPeer peer;
    QVERIFY(peer.isReady());
    peer.link()->setCompressionEnabled(true);
    peer.link()->startTransmission();
    peer.link()->query(body);
    QVERIFY(peer.waitForMessages(2));
    const QByteArray sent = peer.messages().at(1);
    if (compressed) {
        QVERIFY(sent.startsWith('C'));
        QVERIFY(sent.size() < body.size() + 1);
        QCOMPARE(qUncompress(sent.mid(1)), 'Q' + body);
    } else {
        QCOMPARE(sent, 'Q' + body);
    }
}

void TestNetworkConnection::latency()
{
    ScriptedPeer peer;
    QVERIFY(peer.isReady());
    NetworkConnection* link = peer.link();
    link->startTransmission();
    QVERIFY(link->latency() < 0);

    // An answer to a query never sent counts as a reply time of 0.
    peer.send("KR12345");
    QVERIFY(peer.sync());
    QCOMPARE(link->latency(), 0.0);

    QElapsedTimer roundTrip;
    roundTrip.start();
    link->sendKeepAliveQuery();
    QVERIFY(peer.waitForMessage("KQ0"));
    peer.send("KR0");
    QVERIFY(peer.sync());
    const double bound = 0.1 * double(roundTrip.elapsed());
    QVERIFY(link->latency() >= 0.0);
    QVERIFY(link->latency() <= bound);

    const double before = link->latency();
    peer.send("KR999");
    QVERIFY(peer.sync());
    QCOMPARE(link->latency(), 0.9 * before);
}

void TestNetworkConnection::liveness_data()
{
    QTest::addColumn<QByteArray>("peerSends");
    QTest::addColumn<bool>("answersKeepAlives");
    QTest::addColumn<QByteArray>("cellKey");

    const QByteArray none;
    QTest::newRow("silent after its version") << frame("V1") << false << none;
    QTest::newRow("never a version") << QByteArray() << false << none;
    QTest::newRow("a version that does not parse") << frame("Vx") << false << none;
    QTest::newRow("only keep-alive replies") << frame("KR1") + frame("KR2") << false << none;
    // Other frames do not stand in for the version: its time-out runs from
    // the start of transmission.
    QTest::newRow("answers every keep-alive, never a version") << QByteArray() << true << none;
    QTest::newRow("a version that does not parse, then keep-alives") << frame("Vx") << true << none;
    QTest::newRow("with a cell key: a nonce, keep-alives, never a proof")
        << frame("V1") + frame(nonceMessage(QByteArray(16, 'n'), "beta")) << true << QByteArray("tulip");
}

void TestNetworkConnection::liveness()
{
    QFETCH(QByteArray, peerSends);
    QFETCH(bool, answersKeepAlives);
    QFETCH(QByteArray, cellKey);

    NetworkConnection::setKeepAliveInterval(shortKeepAliveMs);
    NetworkConnection::setBaseTimeout(shortTimeoutMs);
    ScriptedPeer peer(cellKey, QStringLiteral("alpha"));
    QVERIFY(peer.isReady());
    QSignalSpy lost(peer.link(), &NetworkConnection::connectionLost);
    int answered = 0;
    if (answersKeepAlives) {
        QObject::connect(&peer.socket(), &QIODevice::readyRead, [&peer, &answered] {
            for (; answered < peer.messages().size(); ++answered) {
                const QByteArray message = peer.messages().at(answered);
                if (message.startsWith("KQ"))
                    peer.send("KR" + message.mid(2));
            }
        });
    }
    peer.link()->startTransmission();
    peer.sendRaw(peerSends);
    QVERIFY(lost.wait(waitMs));
    QTRY_COMPARE_WITH_TIMEOUT(peer.socket().state(), QAbstractSocket::UnconnectedState, waitMs);
    QCOMPARE(lost.count(), 1);
}

void TestNetworkConnection::handshakeFrames_data()
{
    QTest::addColumn<QByteArray>("cellKey");
    QTest::addColumn<QByteArray>("handshake");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("endsLink");
    QTest::addColumn<QList<QByteArray>>("queries");

    const qint64 cap = NetworkConnection::maxHandshakeFrameSize;
    const QByteArray none;
    const QByteArray key("tulip");
    const QByteArray nonce = nonceMessage(QByteArray(16, 'n'), "beta");
    const QByteArray large = zeros(int(cap) + 1, 'Q');
    // Only the length field: the link must not wait for the rest.
    const QByteArray announcesMore = bigEndian64(cap + 13) + bigEndian32(quint32(cap + 1));

    QTest::newRow("before the version, a frame announcing more than the cap")
        << none << none << announcesMore << true << QList<QByteArray>{};
    QTest::newRow("after the version, a frame above the cap") << none << frame("V1") << frame(large) << false
                                                               << QList<QByteArray>{large.mid(1)};
    QTest::newRow("before the version, a message inflating past the cap")
        << none << none << frame('C' + qCompress(large, 9)) << false << QList<QByteArray>{};
    QTest::newRow("with a cell key, before the proof, a frame announcing more than the cap")
        << key << frame("V1") + frame(nonce) << announcesMore << true << QList<QByteArray>{};
    // Without its proof the peer stays a stranger, whatever else it sends.
    QTest::newRow("with a cell key, a peer that does not prove") << key << frame("V1") + frame("KR0")
                                                                  << frame(large) << true << QList<QByteArray>{};
    QTest::newRow("with a cell key, a peer that names itself instead of proving")
        << key << frame("V1") + frame("Rname:x") << announcesMore << true << QList<QByteArray>{};
    QTest::newRow("with a cell key, a peer that does not prove, a message inflating past the cap")
        << key << frame("V1") + frame("KR0") << frame('C' + qCompress(large, 9)) << false
        << QList<QByteArray>{};
}

void TestNetworkConnection::handshakeFrames()
{
    QFETCH(QByteArray, cellKey);
    QFETCH(QByteArray, handshake);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, endsLink);
    QFETCH(QList<QByteArray>, queries);

    ScriptedPeer peer(cellKey, QStringLiteral("alpha"));
    QVERIFY(peer.isReady());
    QSignalSpy received(peer.link(), &NetworkConnection::newQuery);
    QSignalSpy lost(peer.link(), &NetworkConnection::connectionLost);
    peer.link()->startTransmission();
    peer.sendRaw(handshake);
    peer.sendRaw(bytes);
    if (endsLink) {
        QVERIFY(lost.wait(waitMs) || lost.count() == 1);
        QTRY_COMPARE_WITH_TIMEOUT(peer.socket().state(), QAbstractSocket::UnconnectedState, waitMs);
        QCOMPARE(received.count(), 0);
        return;
    }
    // Under a key a peer that did not prove may send no query.
    if (cellKey.isEmpty())
        peer.send("Qafter");
    QVERIFY(peer.sync());
    QCOMPARE(bodies(received), cellKey.isEmpty() ? queries + QList<QByteArray>{"after"} : queries);
    QCOMPARE(lost.count(), 0);
}

void TestNetworkConnection::keptAliveWhileThePeerTalks()
{
    NetworkConnection::setKeepAliveInterval(shortKeepAliveMs);
    NetworkConnection::setBaseTimeout(shortTimeoutMs);
    ScriptedPeer peer;
    QVERIFY(peer.isReady());
    QSignalSpy lost(peer.link(), &NetworkConnection::connectionLost);
    int answered = 0;
    QObject::connect(&peer.socket(), &QIODevice::readyRead, [&peer, &answered] {
        // Answer every keep-alive query the link sends, as a live peer does.
        for (; answered < peer.messages().size(); ++answered) {
            const QByteArray message = peer.messages().at(answered);
            if (message.startsWith("KQ"))
                peer.send("KR" + message.mid(2));
        }
    });
    peer.link()->startTransmission();
    peer.send("V1");
    // Three time-outs' worth of keep-alive queries.
    const QByteArray late = "KQ" + QByteArray::number(3 * shortTimeoutMs / shortKeepAliveMs);
    QVERIFY(peer.waitForMessage(late));
    QCOMPARE(lost.count(), 0);
    QVERIFY(peer.link()->latency() >= 0.0);
}

void TestNetworkConnection::udpAnnouncedOnce()
{
    ScriptedPeer peer;
    QVERIFY(peer.isReady());
    peer.link()->initUdp();
    peer.link()->initUdp();
    peer.link()->startTransmission();
    QVERIFY(peer.sync());
    int announcements = 0;
    for (const QByteArray& message : peer.messages()) {
        if (message.startsWith('U')) {
            ++announcements;
            QCOMPARE(message.size(), 3);
            QVERIFY(qFromBigEndian<quint16>(message.constData() + 1) != 0);
        }
    }
    QCOMPARE(announcements, 1);
}

void TestNetworkConnection::sideChannelOpenedOnceWhereUsed()
{
    ScriptedPeer peer;
    QVERIFY(peer.isReady());
    peer.link()->startTransmission();
    peer.send("V1");
    QUdpSocket first;
    QUdpSocket second;
    QVERIFY(first.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QVERIFY(second.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const auto portMessage = [](const QUdpSocket& socket) {
        QByteArray announcement(3, 'U');
        qToBigEndian<quint16>(socket.localPort(), announcement.data() + 1);
        return announcement;
    };

    // A link that uses no side channel opens none for the peer's port.
    peer.send(portMessage(first));
    QVERIFY(peer.sync());
    peer.link()->respond("unused", true);
    QVERIFY(peer.waitForMessage("Runused"));

    // One that does opens it once: a second port makes no socket anew.
    peer.link()->admission()->allowSideChannel(true);
    peer.send(portMessage(first));
    peer.send(portMessage(second));
    QVERIFY(peer.sync());
    peer.link()->respond("bulk", true);
    QTRY_VERIFY_WITH_TIMEOUT(first.hasPendingDatagrams(), waitMs);
    QCOMPARE(first.receiveDatagram().data(), frame("Rbulk"));
    QVERIFY(!second.hasPendingDatagrams());
}

void TestNetworkConnection::udpDatagrams_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QList<QByteArray>>("responses");

    const QString peer = "127.0.0.1";
    const QList<QByteArray> none;
    QTest::newRow("response") << peer << frame("Rbulk") << QList<QByteArray>{"bulk"};
    QTest::newRow("bytes after the frame") << peer << frame("Rbulk") + "tail" << QList<QByteArray>{"bulk"};
    QTest::newRow("compressed response") << peer << frame('C' + qCompress("Rpacked")) << QList<QByteArray>{"packed"};
    QTest::newRow("from another address") << "127.0.0.2" << frame("Rbulk") << none;
    QTest::newRow("shorter than its frame") << peer << frame("Rbulk").left(14) << none;
    QTest::newRow("length 11") << peer << bigEndian64(11) + bigEndian32(0) << none;
    QTest::newRow("query") << peer << frame("Qnot here") << none;
    QTest::newRow("compressed query") << peer << frame('C' + qCompress("Qnot here")) << none;
    QTest::newRow("keep-alive query") << peer << frame("KQ3") << none;
}

void TestNetworkConnection::udpDatagrams()
{
    QFETCH(QString, sender);
    QFETCH(QByteArray, datagram);
    QFETCH(QList<QByteArray>, responses);

    ScriptedPeer peer;
    QVERIFY(peer.isReady());
    QSignalSpy received(peer.link(), &NetworkConnection::newResponse);
    QSignalSpy queries(peer.link(), &NetworkConnection::newQuery);
    peer.link()->initUdp();
    peer.link()->startTransmission();
    QVERIFY(peer.waitForMessages(2));
    const QByteArray announcement = peer.messages().at(1);
    QVERIFY(announcement.startsWith('U'));
    const quint16 port = qFromBigEndian<quint16>(announcement.constData() + 1);

    QUdpSocket udp;
    QVERIFY(udp.bind(QHostAddress(sender), 0));
    udp.writeDatagram(datagram, QHostAddress::LocalHost, port);
    QUdpSocket marker;
    QVERIFY(marker.bind(QHostAddress(QHostAddress::LocalHost), 0));
    marker.writeDatagram(frame("Rdone"), QHostAddress::LocalHost, port);
    QTRY_VERIFY_WITH_TIMEOUT(bodies(received).contains("done"), waitMs);
    QCOMPARE(bodies(received), responses + QList<QByteArray>{"done"});
    QCOMPARE(queries.count(), 0);
    QVERIFY(!peer.messages().contains("KR3"));
}

void TestNetworkConnection::sideChannel_data()
{
    QTest::addColumn<bool>("onAnyAddress");

    QTest::newRow("accepted on loopback") << false;
    // A dual-stack server reports the peer as an IPv4-mapped IPv6 address.
    QTest::newRow("accepted on any address") << true;
}

void TestNetworkConnection::sideChannel()
{
    QFETCH(bool, onAnyAddress);

    ScriptedPeer peer(QByteArray(), QString(),
                      QHostAddress(onAnyAddress ? QHostAddress::Any : QHostAddress::LocalHost));
    QVERIFY(peer.isReady());
    QSignalSpy responses(peer.link(), &NetworkConnection::newResponse);
    peer.link()->admission()->allowSideChannel(true);
    peer.link()->startTransmission();
    // Before the peer announced a port the message takes the stream.
    peer.link()->respond("early", true);
    QVERIFY(peer.waitForMessage("Rearly"));

    QUdpSocket udp;
    QVERIFY(udp.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QByteArray announcement(3, 'U');
    qToBigEndian<quint16>(udp.localPort(), announcement.data() + 1);
    // A side channel is opened for a peer past its handshake only.
    peer.send("V1");
    peer.send(announcement);
    peer.link()->initUdp();
    QVERIFY(peer.sync());
    peer.link()->respond("bulk", true);
    QTRY_VERIFY_WITH_TIMEOUT(udp.hasPendingDatagrams(), waitMs);
    QCOMPARE(udp.receiveDatagram().data(), frame("Rbulk"));
    QVERIFY(!peer.messages().contains("Rbulk"));

    QByteArray linkPort;
    for (const QByteArray& message : peer.messages()) {
        if (message.startsWith('U'))
            linkPort = message.mid(1);
    }
    QCOMPARE(linkPort.size(), 2);
    udp.writeDatagram(frame("Rback"), QHostAddress::LocalHost, qFromBigEndian<quint16>(linkPort.constData()));
    QTRY_VERIFY_WITH_TIMEOUT(bodies(responses).contains("back"), waitMs);
}

void TestNetworkConnection::sealedDatagrams_data()
{
    // Each datagram as "how:counter:message", sealed by the peer (the side
    // that dialled) unless `how` says otherwise; all from the peer's address
    // but those sent "elsewhere".
    QTest::addColumn<QStringList>("datagrams");
    QTest::addColumn<QList<QByteArray>>("responses");

    const QList<QByteArray> none;
    QTest::newRow("sealed by the peer") << QStringList{"sealed:1:Rbulk"} << QList<QByteArray>{"bulk"};
    QTest::newRow("compressed under the seal")
        << QStringList{"compressed:1:Rpacked"} << QList<QByteArray>{"packed"};
    QTest::newRow("not sealed") << QStringList{"plain:0:Rbulk"} << none;
    QTest::newRow("sent again") << QStringList{"sealed:1:Rbulk", "sealed:1:Rbulk"} << QList<QByteArray>{"bulk"};
    QTest::newRow("overtaken by a later one")
        << QStringList{"sealed:2:Rsecond", "sealed:1:Rfirst"} << QList<QByteArray>{"second"};
    QTest::newRow("sealed by the side that accepted") << QStringList{"accepting:1:Rbulk"} << none;
    QTest::newRow("sealed under another link's secret") << QStringList{"otherlink:1:Rbulk"} << none;
    QTest::newRow("seal cut short") << QStringList{"cut:1:Rbulk"} << none;
    QTest::newRow("frame altered under its seal") << QStringList{"altered:1:Rbulk"} << none;
    QTest::newRow("sealed, from another address") << QStringList{"elsewhere:1:Rbulk"} << none;
    QTest::newRow("a query, sealed") << QStringList{"sealed:1:Qnot here"} << none;
}

void TestNetworkConnection::sealedDatagrams()
{
    QFETCH(QStringList, datagrams);
    QFETCH(QList<QByteArray>, responses);

    const QByteArray key("tulip");
    ScriptedPeer peer(key, QStringLiteral("home"));
    QVERIFY(peer.isReady());
    QSignalSpy received(peer.link(), &NetworkConnection::newResponse);
    QSignalSpy queries(peer.link(), &NetworkConnection::newQuery);
    QSignalSpy proved(peer.link(), &NetworkConnection::peerAuthenticated);
    peer.link()->startTransmission();
    QVERIFY(peer.proveAs(key, "visitor"));
    QVERIFY(proved.wait(waitMs) || proved.count() == 1);
    peer.link()->initUdp();
    QTRY_VERIFY_WITH_TIMEOUT(announcedPort(peer) != 0, waitMs);
    const quint16 port = announcedPort(peer);

    const QByteArray secret =
        sessionSecret(key, "visitor", "home", ScriptedPeer::defaultNonce(), peer.linkNonce());
    QUdpSocket udp;
    QVERIFY(udp.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QUdpSocket elsewhere;
    QVERIFY(elsewhere.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    for (const QString& datagram : datagrams) {
        const QString how = datagram.section(':', 0, 0);
        const quint64 counter = datagram.section(':', 1, 1).toULongLong();
        QByteArray message = datagram.section(':', 2).toLatin1();
        if (how == QLatin1String("compressed"))
            message = 'C' + qCompress(message, 9);
        QByteArray bytes = frame(message);
        if (how == QLatin1String("accepting"))
            bytes = sealedDatagram(secret, false, counter, bytes);
        else if (how == QLatin1String("otherlink"))
            bytes = sealedDatagram(sessionSecret(key, "visitor", "home", QByteArray(16, 'o'), peer.linkNonce()),
                                   true, counter, bytes);
        else if (how != QLatin1String("plain"))
            bytes = sealedDatagram(secret, true, counter, bytes);
        if (how == QLatin1String("cut"))
            bytes.chop(1);
        if (how == QLatin1String("altered"))
            bytes[13] = 'X';
        (how == QLatin1String("elsewhere") ? elsewhere : udp).writeDatagram(bytes, QHostAddress::LocalHost, port);
    }
    udp.writeDatagram(sealedDatagram(secret, true, 1000, frame("Rdone")), QHostAddress::LocalHost, port);
    QTRY_VERIFY_WITH_TIMEOUT(bodies(received).contains("done"), waitMs);
    QList<QByteArray> taken = bodies(received);
    taken.removeAll("version:1");
    QCOMPARE(taken, responses + QList<QByteArray>{"done"});
    QCOMPARE(queries.count(), 0);
}

void TestNetworkConnection::sideChannelUnderACellKey()
{
    const QByteArray key("tulip");
    ScriptedPeer peer(key, QStringLiteral("home"));
    QVERIFY(peer.isReady());
    QSignalSpy proved(peer.link(), &NetworkConnection::peerAuthenticated);
    peer.link()->startTransmission();
    QUdpSocket udp;
    QVERIFY(udp.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QByteArray announcement(3, 'U');
    qToBigEndian<quint16>(udp.localPort(), announcement.data() + 1);
    peer.link()->admission()->allowSideChannel(true);
    peer.send("V1");
    peer.send(nonceMessage(ScriptedPeer::defaultNonce(), "visitor"));
    QVERIFY(peer.sync());

    // Before the peer proved its name, nothing of it could be taken from
    // the side channel, and nothing goes there.
    peer.link()->initUdp();
    peer.link()->respond("early", true);
    QVERIFY(peer.waitForMessage("Rearly"));
    QCOMPARE(announcedPort(peer), quint16(0));

    QTRY_VERIFY_WITH_TIMEOUT(!peer.linkNonce().isEmpty(), waitMs);
    peer.send(proofMessage(key, true, "visitor", "home", ScriptedPeer::defaultNonce(), peer.linkNonce()));
    QVERIFY(proved.wait(waitMs) || proved.count() == 1);
    peer.send(announcement);
    peer.link()->initUdp();
    QTRY_VERIFY_WITH_TIMEOUT(announcedPort(peer) != 0, waitMs);

    // Once it did, each datagram is sealed, numbered from 1.
    const QByteArray secret =
        sessionSecret(key, "visitor", "home", ScriptedPeer::defaultNonce(), peer.linkNonce());
    peer.link()->respond("bulk", true);
    peer.link()->respond("more", true);
    QTRY_VERIFY_WITH_TIMEOUT(udp.hasPendingDatagrams(), waitMs);
    QCOMPARE(udp.receiveDatagram().data(), sealedDatagram(secret, false, 1, frame("Rbulk")));
    QTRY_VERIFY_WITH_TIMEOUT(udp.hasPendingDatagrams(), waitMs);
    QCOMPARE(udp.receiveDatagram().data(), sealedDatagram(secret, false, 2, frame("Rmore")));
    QVERIFY(peer.sync());
    QVERIFY(!peer.messages().contains("Rbulk"));
}

void TestNetworkConnection::datagramRefusalsAreCounted()
{
    // Junk on the side channel is told once per kind, then counted: a
    // flood of it does not fill the log.
    constexpr int junk = 50;
    LogCatcher log;
    {
        ScriptedPeer peer;
        QVERIFY(peer.isReady());
        QSignalSpy received(peer.link(), &NetworkConnection::newResponse);
        peer.link()->initUdp();
        peer.link()->startTransmission();
        QTRY_VERIFY_WITH_TIMEOUT(announcedPort(peer) != 0, waitMs);
        const quint16 port = announcedPort(peer);
        QUdpSocket udp;
        QVERIFY(udp.bind(QHostAddress(QHostAddress::LocalHost), 0));
        QUdpSocket elsewhere;
        QVERIFY(elsewhere.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        for (int i = 0; i < junk; ++i) {
            elsewhere.writeDatagram(frame("Rbulk"), QHostAddress::LocalHost, port);
            udp.writeDatagram(bigEndian64(11) + bigEndian32(0), QHostAddress::LocalHost, port);
        }
        udp.writeDatagram(frame("Rdone"), QHostAddress::LocalHost, port);
        QTRY_VERIFY_WITH_TIMEOUT(bodies(received).contains("done"), waitMs);
    }
    const auto counted = [&log](const QString& kind) {
        int sum = 0;
        for (const QString& line : log.linesWith("more datagrams " + kind))
            sum += line.section(QLatin1String("dropped "), 1).section(' ', 0, 0).toInt();
        return sum;
    };
    for (const QString& kind : {QStringLiteral("not from the peer's address"), QStringLiteral("that holds no frame")}) {
        QCOMPARE(log.count("dropped a datagram " + kind), 1);
        QCOMPARE(counted(kind), junk - 1);
    }
}

void TestNetworkConnection::peerThatDoesNotRead_data()
{
    QTest::addColumn<bool>("reads");
    QTest::addColumn<QString>("name");

    QTest::newRow("reads everything") << true << "beta";
    QTest::newRow("never reads, named") << false << "beta";
    QTest::newRow("never reads, before it has a name") << false << "";
}

void TestNetworkConnection::peerThatDoesNotRead()
{
    QFETCH(bool, reads);
    QFETCH(QString, name);

    ReluctantReader peer(!reads);
    QVERIFY(peer.link());
    peer.link()->setName(name);
    QSignalSpy lost(peer.link(), &NetworkConnection::connectionLost);
    peer.link()->startTransmission();
    if (!reads) {
        const QString who = name.isEmpty() ? QStringLiteral("127\\.0\\.0\\.1:\\d+")
                                           : QStringLiteral("\"%1\" \\(127\\.0\\.0\\.1:\\d+\\)").arg(name);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Link to %1 ended: the peer does not "
                                                                             "read: \\d+ bytes wait to be sent")
                                                                  .arg(who)));
    }

    // Bridge data in pieces of 64 kB, eight times the bound in all; the
    // event loop turns between pieces, so the link hands what it can to
    // the system.
    const QByteArray piece = "Rdata:" + QByteArray(64 * 1024, 'v');
    const int pieces = int(8 * NetworkConnection::maxUnsentBytes / piece.size());
    const qint64 framed = LinkTest::frame(piece).size();
    qint64 sent = 0;
    for (int i = 0; i < pieces && lost.isEmpty(); ++i) {
        peer.link()->writeMessage(piece, false);
        sent += framed;
        QCoreApplication::processEvents();
        // A reading peer keeps up with the link.
        if (reads)
            QVERIFY(QTest::qWaitFor([&] { return peer.drain() >= sent; }, waitMs));
    }

    if (reads) {
        QCOMPARE(lost.count(), 0);
        return;
    }
    QCOMPARE(lost.count(), 1);
    // The link ended long before everything was written.
    QVERIFY2(sent < 4 * NetworkConnection::maxUnsentBytes, QByteArray::number(sent).constData());
    // Nothing more is queued for it.
    peer.link()->writeMessage(piece, false);
    QCOMPARE(lost.count(), 1);
}

void TestNetworkConnection::outboxWaitsForTheSocket_data()
{
    QTest::addColumn<bool>("reads");
    QTest::addColumn<qint64>("later");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("shared");

    const QString doesNotRead = QStringLiteral("the peer does not read: \\d+ bytes wait to be sent, \\d+ of them in "
                                               "the system's queue; none taken for \\d+ ms");
    const QString readsTooSlowly =
        QStringLiteral("the peer reads too slowly: \\d+ bytes wait to be sent, more than %1 in the outbox; it "
                       "took \\d+ bytes in the last \\d+ ms")
            .arg(NetworkConnection::maxWaitingBytes);
    QTest::newRow("reads") << true << qint64(0) << QString() << false;
    QTest::newRow("stops reading but talks") << false << qint64(0) << doesNotRead << false;
    QTest::newRow("stops reading, more waits than the outbox may hold")
        << false << NetworkConnection::maxWaitingBytes << readsTooSlowly << false;
    // A run shared with other links is carried out in parts as the socket
    // makes room, each part where the last one stopped, and weighs what it
    // has left.
    QTest::newRow("reads, one shared run") << true << qint64(0) << QString() << true;
    QTest::newRow("stops reading but talks, one shared run") << false << qint64(0) << doesNotRead << true;
    // What the host writes behind a shared run is held to the outbox's
    // bound as any other messages are.
    QTest::newRow("stops reading, more waits behind a shared run than the outbox may hold")
        << false << NetworkConnection::maxWaitingBytes << readsTooSlowly << true;
}

void TestNetworkConnection::outboxWaitsForTheSocket()
{
    QFETCH(bool, reads);
    QFETCH(qint64, later);
    QFETCH(QString, ending);
    QFETCH(bool, shared);

    // The peer's silence is not what ends the link here: it keeps talking.
    if (!reads)
        NetworkConnection::setBaseTimeout(500);
    ReluctantReader peer(!reads);
    QVERIFY(peer.link());
    QVERIFY(peer.send(frame("V1")));
    QSignalSpy lost(peer.link(), &NetworkConnection::connectionLost);
    peer.link()->startTransmission();
    peer.keepWhatArrives();
    if (!reads) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(
                                 QStringLiteral("^Link to 127\\.0\\.0\\.1:\\d+ ended: %1$").arg(ending)));
    }

    // Numbered responses of 64 kB handed over at once, as a manager hands
    // over its notices about all its devices, and woken as a manager wakes
    // the link.
    QByteArray expected;
    int numbered = 0;
    const auto handOver = [&](qint64 bytes, bool asRun) {
        LinkOutbox::Batch batch;
        for (qint64 handed = 0; handed < bytes; handed += 64 * 1024) {
            const QByteArray response = "data:" + QByteArray::number(numbered++) + ':' + QByteArray(64 * 1024, 'v');
            expected += frame('R' + response);
            batch.push_back(LinkOutbox::Request::withBytes(LinkOutbox::Request::Kind::Response, response, false));
        }
        if (asRun) {
            LinkOutbox::Request run = LinkOutbox::Request::of(LinkOutbox::Request::Kind::Shared);
            run.run = std::make_shared<const LinkOutbox::SharedRun>(std::move(batch));
            batch = LinkOutbox::Batch();
            batch.push_back(std::move(run));
        }
        if (peer.link()->outbox()->post(std::move(batch)))
            QMetaObject::invokeMethod(peer.link(), &NetworkConnection::sendOutbox, Qt::QueuedConnection);
    };
    handOver(3 * NetworkConnection::maxUnsentBytes, shared);

    if (reads) {
        // Everything arrives, in its order, while the link waits for the
        // socket between parts of the burst.
        const qint64 version = frame("V1").size();
        QVERIFY(QTest::qWaitFor([&] { return peer.drain() >= version + expected.size(); }, 6 * waitMs));
        QCOMPARE(framesOfKind(peer.received(), 'R'), expected);
        QCOMPARE(lost.count(), 0);
        return;
    }
    // The rest of the burst waits in the outbox, and more may follow.
    QTRY_VERIFY_WITH_TIMEOUT(peer.link()->outbox()->waitingBytes() > 0, waitMs);
    if (later > 0)
        handOver(later, false);
    // A peer that takes nothing costs no more than the bounds.
    QVERIFY(QTest::qWaitFor(
        [&] {
            peer.send(frame("KQ1"));
            return !lost.isEmpty();
        },
        waitMs));
    QCOMPARE(lost.count(), 1);
    QVERIFY(peer.drain() < 4 * NetworkConnection::maxUnsentBytes);
}

void TestNetworkConnection::largeFramesOnlyAfterTheProof_data()
{
    QTest::addColumn<bool>("compressed");

    QTest::newRow("a frame above the handshake cap") << false;
    QTest::newRow("a message inflating past the handshake cap") << true;
}

void TestNetworkConnection::largeFramesOnlyAfterTheProof()
{
    QFETCH(bool, compressed);

    const QByteArray key("tulip");
    ScriptedPeer peer(key, QStringLiteral("alpha"));
    QVERIFY(peer.isReady());
    QSignalSpy received(peer.link(), &NetworkConnection::newQuery);
    QSignalSpy proved(peer.link(), &NetworkConnection::peerAuthenticated);
    QSignalSpy lost(peer.link(), &NetworkConnection::connectionLost);
    peer.link()->startTransmission();
    QVERIFY(peer.proveAs(key, "beta"));
    QVERIFY(proved.wait(waitMs) || proved.count() == 1);

    const QByteArray large = zeros(int(NetworkConnection::maxHandshakeFrameSize) + 1, 'Q');
    peer.send(compressed ? 'C' + qCompress(large, 9) : large);
    peer.send("Qafter");
    QVERIFY(peer.sync());
    QCOMPARE(bodies(received), (QList<QByteArray>{large.mid(1), "after"}));
    QCOMPARE(lost.count(), 0);
}

void TestNetworkConnection::silenceIsJudgedOnWhatArrived_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("unread");
    QTest::addColumn<QString>("ending");

    const QByteArray version = frame("V1");
    // The link's thread was busy while these arrived; its check comes before
    // the socket's notice.
    QTest::newRow("a keep-alive query waits unread") << version << frame("KQ5") << QString();
    QTest::newRow("part of a large frame waits unread")
        << version << frame("Q" + QByteArray(100000, 'q')).left(50000) << QString();
    QTest::newRow("in its handshake, its version waits unread") << QByteArray() << version << QString();
    QTest::newRow("nothing waits") << version << QByteArray() << "peer silent for \\d+ ms";
    QTest::newRow("in its handshake, nothing waits")
        << QByteArray() << QByteArray() << "no valid version from the peer within \\d+ ms";
    QTest::newRow("in its handshake, only a keep-alive waits")
        << QByteArray() << frame("KQ5") << "no valid version from the peer within \\d+ ms";
}

void TestNetworkConnection::silenceIsJudgedOnWhatArrived()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, unread);
    QFETCH(QString, ending);

    ScriptedPeer peer;
    QVERIFY(peer.isReady());
    QSignalSpy lost(peer.link(), &NetworkConnection::connectionLost);
    peer.link()->startTransmission();
    if (!before.isEmpty()) {
        peer.sendRaw(before);
        QVERIFY(peer.sync());
    }
    // In the system's buffer of the link's socket, not yet read.
    peer.sendRaw(unread);
    QVERIFY(peer.socket().flush() || unread.isEmpty());
    QVERIFY(peer.socket().bytesToWrite() == 0);
    if (!ending.isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Link to 127\\.0\\.0\\.1:\\d+ ended: %1$").arg(ending)));
    }

    peer.link()->processKeepAliveTimeout();
    QCOMPARE(lost.count(), ending.isEmpty() ? 0 : 1);
    if (unread.startsWith(frame("KQ5")))
        QVERIFY(peer.waitForMessage("KR5") || !ending.isEmpty());
    if (before.isEmpty() && ending.isEmpty())
        QVERIFY(peer.link()->negotiatedVersion() > 0);
}

void TestNetworkConnection::aFrameArrivingSlowlyIsASignOfLife()
{
    NetworkConnection::setBaseTimeout(shortTimeoutMs);
    ScriptedPeer peer;
    QVERIFY(peer.isReady());
    QSignalSpy lost(peer.link(), &NetworkConnection::connectionLost);
    QSignalSpy received(peer.link(), &NetworkConnection::newQuery);
    peer.link()->startTransmission();
    peer.send("V1");
    QVERIFY(peer.sync());

    // One frame over a slow line: its pieces come well within the time-out,
    // the whole of it takes twice as long.
    const QByteArray large = frame("Q" + QByteArray(100000, 'q'));
    constexpr int pieces = 10;
    const int pieceSize = large.size() / pieces + 1;
    int sent = 0;
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        peer.sendRaw(large.mid(sent * pieceSize, pieceSize));
        if (++sent == pieces)
            pace.stop();
    });
    pace.start(2 * shortTimeoutMs / pieces);
    QVERIFY(received.wait(4 * shortTimeoutMs + waitMs) || received.count() == 1);
    QCOMPARE(received.at(0).at(0).toByteArray().size(), 100000);
    QCOMPARE(lost.count(), 0);
}

void TestNetworkConnection::aPeerReadingSteadilyIsKept_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<qint64>("pace");
    QTest::addColumn<int>("startsAfterMs");
    QTest::addColumn<qint64>("ownBytes");

    constexpr qint64 mib = 1024 * 1024;
    // On loopback the peer's system opens its window a whole segment (64 kB)
    // at a time, so what this side sees taken moves in steps of half a
    // second at this pace; the time-out leaves room for four of them. Far
    // more than the socket and the system hold, less than the outbox may:
    // the peer is behind for all the test, and keeps reading.
    QTest::newRow("behind all the while") << 2 * shortTimeoutMs << 128 * 1024ll << 0
                                          << NetworkConnection::maxWaitingBytes / 2;
    // A peer not scheduled for most of a second as a burst twice the
    // outbox's bound comes takes it well within the time-out, even at a
    // third of its pace.
    QTest::newRow("not reading for a while as a burst comes")
        << 4 * shortTimeoutMs << 16 * mib << 750 << 2 * NetworkConnection::maxWaitingBytes;
}

void TestNetworkConnection::aPeerReadingSteadilyIsKept()
{
    QFETCH(int, timeoutMs);
    QFETCH(qint64, pace);
    QFETCH(int, startsAfterMs);
    QFETCH(qint64, ownBytes);

    NetworkConnection::setBaseTimeout(timeoutMs);
    SteadyReader peer(pace);
    QVERIFY(peer.link());
    QVERIFY(peer.send(frame("V1")));
    QSignalSpy lost(peer.link(), &NetworkConnection::connectionLost);
    peer.link()->startTransmission();

    const qint64 version = frame("V1").size();
    const QByteArray expected = handOverResponses(peer.link(), ownBytes);
    QTimer::singleShot(startsAfterMs, peer.link(), [&peer] { peer.startReading(); });
    QTRY_VERIFY_WITH_TIMEOUT(peer.link()->outbox()->waitingBytes() > 0, waitMs);
    // Two time-outs' worth of reading, in which the system rarely asks the
    // socket for more, or all of it.
    const qint64 target = qMin(version + expected.size(), peer.drain(0) + 2 * pace * timeoutMs / 1000);
    QVERIFY(QTest::qWaitFor([&] { return peer.drain(0) >= target || !lost.isEmpty(); }, 4 * waitMs));
    QCOMPARE(lost.count(), 0);
}

void TestNetworkConnection::outboxCountsWhatWaits_data()
{
    using Request = LinkOutbox::Request;
    using Kind = Request::Kind;
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<qint64>("atLeast");

    const auto times = [](int count, Kind kind) {
        QList<int> kinds;
        for (int i = 0; i < count; ++i)
            kinds.append(int(kind));
        return kinds;
    };
    const std::shared_ptr<const DeviceSnapshot> description = largeDescription(200000);
    const qint64 encoded = description->toByteArray().size();
    QTest::newRow("a description, at its encoded size")
        << QList<int>{int(Kind::Description)} << encoded + LinkOutbox::requestOverhead;
    QTest::newRow("three descriptions of one device") << times(3, Kind::Description)
                                                      << 3 * (encoded + LinkOutbox::requestOverhead);
    // A value of a bridged signal costs far more than its few bytes.
    QTest::newRow("a thousand small values")
        << times(1000, Kind::Response) << 1000 * (QByteArray("data:7:1.5").size() + LinkOutbox::requestOverhead);
    QTest::newRow("a notice") << QList<int>{int(Kind::Notice)}
                              << 2 * qint64(QString("devicestatechangedpump2").size()) + LinkOutbox::requestOverhead;
}

void TestNetworkConnection::outboxCountsWhatWaits()
{
    using Request = LinkOutbox::Request;
    using Kind = Request::Kind;
    QFETCH(QList<int>, kinds);
    QFETCH(qint64, atLeast);

    const std::shared_ptr<const DeviceSnapshot> description = largeDescription(200000);
    LinkOutbox::Batch batch;
    for (int kind : kinds) {
        Request request = Request::withBytes(Kind(kind), QByteArray("data:7:1.5"), false);
        if (Kind(kind) != Kind::Response)
            request.bytes.clear();
        if (Kind(kind) == Kind::Description) {
            request.key = QStringLiteral("devicechanged");
            request.description = description;
        } else if (Kind(kind) == Kind::Notice) {
            request.key = QStringLiteral("devicestatechanged");
            request.first = QStringLiteral("pump");
            request.second = QStringLiteral("2");
        }
        batch.push_back(std::move(request));
    }

    const qint64 totalBefore = LinkBudget::totalBytes();
    auto outbox = std::make_shared<LinkOutbox>(NetworkConnection::maxWaitingBytes);
    QVERIFY(outbox->post(std::move(batch)));
    const qint64 waiting = outbox->waitingBytes();
    QVERIFY2(waiting >= atLeast, qPrintable(QStringLiteral("%1 < %2").arg(waiting).arg(atLeast)));
    // The process-wide total sees the same.
    QCOMPARE(LinkBudget::totalBytes() - totalBefore, waiting);

    // Taken and put back, it is counted once; taken for good, not at all.
    bool more = true;
    std::vector<LinkOutbox::Batch> taken = outbox->take(1, more);
    QCOMPARE(LinkBudget::totalBytes(), totalBefore);
    outbox->putBack(std::move(taken.front()));
    QCOMPARE(outbox->waitingBytes(), waiting);
    QCOMPARE(LinkBudget::totalBytes() - totalBefore, waiting);
    // A closed outbox holds nothing and takes nothing more.
    outbox->close();
    QCOMPARE(outbox->waitingBytes(), qint64(0));
    QCOMPARE(LinkBudget::totalBytes(), totalBefore);
    LinkOutbox::Batch late;
    late.push_back(Request::withBytes(Kind::Response, "late", false));
    QVERIFY(!outbox->post(std::move(late)));
    QCOMPARE(LinkBudget::totalBytes(), totalBefore);
}

void TestNetworkConnection::slowReaderBehindDescriptionsIsDropped()
{
    // Long enough that a test thread stalled by a loaded machine, which
    // sends the peer's keep-alives, does not make the peer look silent; the
    // peer would need far longer for what waits.
    NetworkConnection::setBaseTimeout(4 * shortTimeoutMs);
    SteadyReader peer(64 * 1024);
    QVERIFY(peer.link());
    QVERIFY(peer.send(frame("V1")));
    QSignalSpy lost(peer.link(), &NetworkConnection::connectionLost);
    peer.link()->startTransmission();
    peer.startReading();
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Link to 127\\.0\\.0\\.1:\\d+ ended: the peer reads too "
                                                           "slowly: \\d+ bytes wait to be sent, more than %1 in the "
                                                           "outbox; it took \\d+ bytes in the last \\d+ ms$")
                                                .arg(NetworkConnection::maxWaitingBytes)));

    // A device whose description changes all the time: each change is
    // posted, faster than the peer reads.
    const std::shared_ptr<const DeviceSnapshot> description = largeDescription(64 * 1024);
    QTimer changes;
    QObject::connect(&changes, &QTimer::timeout, [&] {
        LinkOutbox::Batch batch;
        for (int i = 0; i < 16; ++i) {
            LinkOutbox::Request request = LinkOutbox::Request::of(LinkOutbox::Request::Kind::Description);
            request.key = QStringLiteral("devicechanged");
            request.description = description;
            batch.push_back(std::move(request));
        }
        if (peer.link() && peer.link()->outbox()->post(std::move(batch)))
            QMetaObject::invokeMethod(peer.link(), &NetworkConnection::sendOutbox, Qt::QueuedConnection);
    });
    changes.start(50);
    QVERIFY(lost.wait(8 * waitMs) || lost.count() == 1);
    changes.stop();
    // What waited for it is given up, and nothing more is kept.
    QCOMPARE(peer.link()->outbox()->waitingBytes(), qint64(0));
    QCOMPARE(peer.link()->outbox()->account()->bytes(), qint64(0));
}

void TestNetworkConnection::budgetEndsTheWorstLaggingLinksFirst_data()
{
    QTest::addColumn<QList<qint64>>("held");
    QTest::addColumn<QList<qint64>>("drainMs");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<QList<int>>("ended");

    constexpr qint64 mb = 1000000;
    QTest::newRow("under the bound, nobody") << QList<qint64>{5 * mb, 8 * mb} << QList<qint64>{100000, 10000}
                                             << 20 * mb << QList<int>{};
    QTest::newRow("the slowest first, until the rest fits")
        << QList<qint64>{5 * mb, 8 * mb, 15 * mb, 2 * mb} << QList<qint64>{100000, 10000, -1, 6000} << 20 * mb
        << QList<int>{0, 1};
    // A peer that keeps up is not ended for the others, however much it
    // holds and however far the total is past the bound.
    QTest::newRow("only peers that keep up") << QList<qint64>{30 * mb, 40 * mb} << QList<qint64>{-1, -1} << 20 * mb
                                             << QList<int>{};
    QTest::newRow("of equal lag, the one that holds most")
        << QList<qint64>{6 * mb, 9 * mb, 7 * mb} << QList<qint64>{20000, 20000, 20000} << 15 * mb << QList<int>{1};
}

void TestNetworkConnection::budgetEndsTheWorstLaggingLinksFirst()
{
    QFETCH(QList<qint64>, held);
    QFETCH(QList<qint64>, drainMs);
    QFETCH(qint64, bound);
    QFETCH(QList<int>, ended);

    LinkBudget::setMaxTotalBytes(LinkBudget::totalBytes() + bound);
    QList<int> told;
    QStringList reasons;
    std::vector<std::shared_ptr<LinkBudget::Account>> accounts;
    for (int i = 0; i < held.size(); ++i) {
        accounts.push_back(LinkBudget::open());
        accounts.back()->setHandler([&told, &reasons, i](const QString& reason) {
            told.append(i);
            reasons.append(reason);
        });
        accounts.back()->setLag(drainMs.at(i), 1000, 1000);
    }
    // What they hold comes after their lag is known, as a link learns it.
    for (int i = 0; i < held.size(); ++i)
        accounts.at(std::size_t(i))->addWaiting(held.at(i));
    QCOMPARE(told, ended);
    for (const QString& reason : reasons)
        QVERIFY2(reason.contains("this peer lags most"), qPrintable(reason));

    // Told once: the link ends in its own thread, and more bytes meanwhile
    // tell no one again.
    for (const auto& account : accounts)
        account->addWaiting(1);
    QCOMPARE(told, ended);
}

void TestNetworkConnection::allLinksTogetherAreBounded_data()
{
    QTest::addColumn<int>("slowPeers");
    // What each slow peer is sent alone, and what all of them share.
    QTest::addColumn<qint64>("ownBytes");
    QTest::addColumn<qint64>("sharedBytes");
    // The bound, above the shared run's weight.
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<bool>("someEnded");

    constexpr qint64 mib = 1024 * 1024;
    // Each falls behind by more than its socket holds; together they pass
    // the bound.
    QTest::newRow("slow peers behind by more than their sockets hold") << 3 << 10 * mib << 0ll << 12 * mib << true;
    // What the system does not take (on loopback, for these peers, about
    // 2 MB a link) waits in the socket, never enough to hold the outbox,
    // and the links pass the bound all the same.
    QTest::newRow("slow peers whose sockets never fill") << 6 << 4 * mib << 0ll << 8 * mib << true;
    // The run is held once while they take it; copied into every socket
    // it would be held once a link.
    QTest::newRow("slow peers taking one run") << 6 << 0ll << 8 * mib << 2 * mib << false;
}

void TestNetworkConnection::allLinksTogetherAreBounded()
{
    QFETCH(int, slowPeers);
    QFETCH(qint64, ownBytes);
    QFETCH(qint64, sharedBytes);
    QFETCH(qint64, bound);
    QFETCH(bool, someEnded);

    // Long enough that none of the slow peers is dropped for taking nothing.
    NetworkConnection::setBaseTimeout(4 * shortTimeoutMs);
    const auto shared = sharedResponses(sharedBytes);
    LinkBudget::setMaxTotalBytes(LinkBudget::totalBytes() + shared->weightFrom(0) + bound);

    std::vector<std::unique_ptr<SteadyReader>> slow;
    std::vector<std::unique_ptr<QSignalSpy>> slowLost;
    for (int i = 0; i < slowPeers; ++i) {
        slow.push_back(std::make_unique<SteadyReader>(64 * 1024, 50, true));
        QVERIFY(slow.back()->link());
        QVERIFY(slow.back()->send(frame("V1")));
        slowLost.push_back(std::make_unique<QSignalSpy>(slow.back()->link(), &NetworkConnection::connectionLost));
        slow.back()->link()->startTransmission();
        slow.back()->startReading();
    }
    // Reads all there is whenever it looks, and talks as a live peer does.
    SteadyReader fast(std::numeric_limits<int>::max());
    QVERIFY(fast.link());
    QVERIFY(fast.send(frame("V1")));
    QSignalSpy fastLost(fast.link(), &NetworkConnection::connectionLost);
    fast.link()->startTransmission();
    fast.keepWhatArrives();
    fast.startReading();
    if (someEnded) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Link to 127\\.0\\.0\\.1:\\d+ ended: the links to all peers hold "
                                                "\\d+ bytes waiting to be sent, more than \\d+, and this peer lags "
                                                "most: \\d+ bytes wait for it, and it took \\d+ bytes in the last "
                                                "\\d+ ms$"));
    }

    // The fast peer takes a burst meanwhile.
    for (const auto& peer : slow) {
        if (sharedBytes > 0)
            handOverRun(peer->link(), shared);
        if (ownBytes > 0)
            handOverResponses(peer->link(), ownBytes);
    }
    const QByteArray expected = handOverResponses(fast.link(), 6 * 1024 * 1024, "fast");
    const qint64 version = frame("V1").size();
    const auto slowEnded = [&] {
        int count = 0;
        for (const auto& spy : slowLost)
            count += spy->count();
        return count;
    };
    // Each slow peer has been reading for a while.
    const auto slowReading = [&] {
        return std::all_of(slow.begin(), slow.end(), [](const auto& peer) { return peer->drain(0) >= 128 * 1024; });
    };
    // The fast peer's keep-alives are answered between the responses.
    const auto fastResponses = [&] { return framesOfKind(fast.received(), 'R'); };
    QVERIFY(QTest::qWaitFor(
        [&] {
            return fast.drain() >= version + expected.size() && fastResponses().size() >= expected.size()
                   && (someEnded ? slowEnded() > 0 : slowReading());
        },
        4 * waitMs));

    // The fast peer got all of its burst, in order, and was never in danger.
    QCOMPARE(fastResponses(), expected);
    QCOMPARE(fastLost.count(), 0);
    if (someEnded) {
        // Not every slow peer had to go: what the others hold fits.
        QVERIFY(slowEnded() < slowPeers);
        QTRY_VERIFY_WITH_TIMEOUT(LinkBudget::totalBytes() <= LinkBudget::maxTotalBytes(), waitMs);
        return;
    }
    QCOMPARE(slowEnded(), 0);
    // Past the bound, a socket holds little beyond what the system takes;
    // the one that passed it may hold its usual share.
    const qint64 message = frame("R" + QByteArray(64 * 1024 + 64, 'd')).size();
    const qint64 most = LinkBudget::maxTotalBytes() + NetworkConnection::maxUnsentBytes
                        + slowPeers * (NetworkConnection::maxUnsentBytesPastBudget + message);
    QVERIFY2(LinkBudget::totalBytes() <= most, qPrintable(QStringLiteral("%1 > %2").arg(LinkBudget::totalBytes()).arg(most)));
}

void TestNetworkConnection::aLargeWelcomeTakenSteadilyIsKept_data()
{
    QTest::addColumn<int>("links");
    QTest::addColumn<qint64>("welcomeBytes");
    QTest::addColumn<qint64>("pace");
    // The links' bound, as a share of the run's weight on top of what other
    // links of the process hold.
    QTest::addColumn<int>("boundPercent");
    QTest::addColumn<int>("tickMs");
    // The host's own messages, handed over behind the run once the peer
    // has taken a quarter of it.
    QTest::addColumn<qint64>("ownBytes");

    constexpr qint64 mib = 1024 * 1024;
    const qint64 large = 2 * NetworkConnection::maxWaitingBytes;
    QTest::newRow("one link") << 1 << large << 6 * mib << 150 << 50 << 0ll;
    QTest::newRow("two links sharing it") << 2 << large << 6 * mib << 150 << 50 << 0ll;
    // Then the links hold more than their bound all the while, and a peer
    // is ended only for lagging on other messages: what of the run waits in
    // its socket and the system's queue, longer than the time-out to take
    // at its pace, is not that.
    QTest::newRow("two links, the run alone passes the links' bound")
        << 2 << NetworkConnection::maxWaitingBytes << 2 * mib << 50 << 50 << 0ll;
    // A peer busy with what it read pauses between gulps; its pace is what
    // it takes over the time-out, not since its outbox was last held.
    QTest::newRow("the run alone passes the bound, read in gulps")
        << 1 << large << 8 * mib << 50 << 750 << mib;
}

void TestNetworkConnection::aLargeWelcomeTakenSteadilyIsKept()
{
    QFETCH(int, links);
    QFETCH(qint64, welcomeBytes);
    QFETCH(qint64, pace);
    QFETCH(int, boundPercent);
    QFETCH(int, tickMs);
    QFETCH(qint64, ownBytes);

    // A host with many devices welcomes each peer that links with all of
    // them, in one run shared by the links, at a pace that needs longer
    // than the time-out for the whole. Long enough that the test thread,
    // which plays the peers, stalled by a loaded machine under the
    // sanitizers (for two seconds and more), does not make a peer look as
    // if it took nothing or fell silent.
    constexpr int timeoutMs = 4 * shortTimeoutMs;
    NetworkConnection::setBaseTimeout(timeoutMs);

    QByteArray expected;
    const auto run = sharedResponses(welcomeBytes, &expected);
    // The run is held once, however many links carry it: with room for it
    // and half of it again, all links together may hold it and what their
    // sockets hold, not it twice.
    LinkBudget::setMaxTotalBytes(LinkBudget::totalBytes() + run->weightFrom(0) * boundPercent / 100);

    std::vector<std::unique_ptr<SteadyReader>> peers;
    std::vector<std::unique_ptr<QSignalSpy>> lost;
    for (int i = 0; i < links; ++i) {
        peers.push_back(std::make_unique<SteadyReader>(pace, tickMs));
        SteadyReader& peer = *peers.back();
        QVERIFY(peer.link());
        QVERIFY(peer.send(frame("V1")));
        lost.push_back(std::make_unique<QSignalSpy>(peer.link(), &NetworkConnection::connectionLost));
        peer.link()->startTransmission();
        peer.keepWhatArrives();
        peer.startReading();
        handOverRun(peer.link(), run);
    }

    const qint64 version = frame("V1").size();
    const auto anyLost = [&] {
        return std::any_of(lost.begin(), lost.end(), [](const auto& spy) { return !spy->isEmpty(); });
    };
    if (ownBytes > 0) {
        const auto quarterTaken = [&] {
            return std::all_of(peers.begin(), peers.end(),
                               [&](const auto& peer) { return peer->drain(0) >= version + expected.size() / 4; });
        };
        QVERIFY(QTest::qWaitFor([&] { return quarterTaken() || anyLost(); }, 6 * waitMs));
        QByteArray own;
        for (const auto& peer : peers)
            own = handOverResponses(peer->link(), ownBytes);
        expected += own;
    }

    // Each peer gets the whole of it, in order.
    const auto done = [&] {
        // Keep-alive replies come between the descriptions. The frames are
        // looked through only once every peer has read as much as the
        // descriptions: looking through one peer's tens of megabytes at
        // every turn would keep the thread from the other peers, which
        // read and talk in it.
        const auto readAsMuch = [&](const auto& peer) { return peer->drain(0) >= version + expected.size(); };
        if (!std::all_of(peers.begin(), peers.end(), readAsMuch))
            return false;
        return std::all_of(peers.begin(), peers.end(), [&](const auto& peer) {
            return framesOfKind(peer->received(), 'R').size() >= expected.size();
        });
    };
    QVERIFY(QTest::qWaitFor([&] { return done() || anyLost(); }, 6 * waitMs));
    for (std::size_t i = 0; i < peers.size(); ++i) {
        QCOMPARE(lost.at(i)->count(), 0);
        QCOMPARE(framesOfKind(peers.at(i)->received(), 'R'), expected);
    }
}

QUARN_TEST_MAIN(TestNetworkConnection)
#include "tst_networkconnection.moc"
