/*
 * Drives ThreadedTcpServer over real loopback sockets: init() makes a fresh listener for each
 * test, and local servers called dialer or plain QTcpSocket clients connect to it. Announcements
 * and Heard gather what links report in the test's thread, so their contents change only while an
 * event loop runs, as in QTest::qWaitFor and the QTRY macros. start() queues startTransmission
 * into a link's own thread, which lets a test attach its receivers first. The later tests set
 * small Limits and count threads() to tell which connections are held, refused or freed.
 */
#include "testenvironment.h"

#include "blockedport.h"
#include "linkpeer.h"
#include "network/networkconnection.h"
#include "network/threadedconnection.h"
#include "network/threadedtcpserver.h"

#include <QLoggingCategory>
#include <QScopeGuard>

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using LinkTest::waitMs;
using QuarnTest::BlockedPort;

/// Collects the links a server announces, with the thread each
/// announcement arrived in.
struct Announcements
{
    explicit Announcements(ThreadedTcpServer* server)
    {
        // The server is the context object, so an emission from another thread would be queued to
        // the server's thread; the recorded thread is the one the slot really ran in.
        QObject::connect(server, &ThreadedTcpServer::connectionEstablished, server,
                         [this](NetworkConnection* link) {
                             links.append(link);
                             threads.append(QThread::currentThread());
                         });
    }

    bool waitFor(int count) const
    {
        // Passes with more links than asked for, and at once if they are already there. The wait
        // runs the event loop, without which no announcement would arrive.
        return QTest::qWaitFor([&] { return links.size() >= count; }, waitMs);
    }

    // A link goes with its connection's thread, so guarded pointers are kept: an entry turns null
    // but stays in the list, and size() counts announcements, not living links.
    QList<QPointer<NetworkConnection>> links;
    QList<QThread*> threads;
};

// The call is queued because the link lives in its own thread; it returns before transmission has
// begun. Calls queued to the same link afterwards run after this one.
void start(NetworkConnection* link)
{
    QMetaObject::invokeMethod(link, "startTransmission", Qt::QueuedConnection);
}

/// What a link tells its owner, collected in the test's thread. A link emits
/// in its own thread: a spy there could hear a signal before the test starts
/// waiting for it, and would grow while the test reads it.
struct Heard : QObject
{
    // Each lambda has this object as context, so it runs in the test's thread, one at a time, and
    // is disconnected when the object is destroyed.
    explicit Heard(NetworkConnection* link)
    {
        connect(link, &NetworkConnection::newQuery, this, [this](const QByteArray& body) { queries.append(body); });
        connect(link, &NetworkConnection::connectionLost, this, [this] { ++losses; });
        connect(link, &NetworkConnection::peerAuthenticated, this, [this](const QString& name) { proofs.append(name); });
    }

    QList<QByteArray> queries;
    // A count and not a flag, so that a loss reported twice would show.
    int losses = 0;
    QStringList proofs;
};

/// Opens a link to the listener, as a manager of the cell does, and waits
/// until the listener's end has finished its handshake.
bool servesAPeer(ThreadedTcpServer* listener, quint16 port, const QByteArray& cellKey)
{
    // The dialer is local, so its link ends on return whatever the result. The listener's end has
    // to be observed in the wait below, not by the caller afterwards.
    ThreadedTcpServer dialer;
    dialer.setAuthentication(cellKey, "dialer");
    QObject::connect(&dialer, &ThreadedTcpServer::connectionEstablished, &dialer, &start);
    if (!dialer.establishConnection(QHostAddress::LocalHost, port))
        return false;
    // Any finished handshake satisfies this, not just the dialer's. Callers therefore wait until
    // the listener has no threads left before they call.
    return QTest::qWaitFor(
        [listener] {
            // Kept in a local list so that begin() and end() belong to the same one.
            const QList<ThreadedConnection*> threads = listener->threads();
            return std::any_of(threads.begin(), threads.end(),
                               [](const ThreadedConnection* thread) { return thread->isHandshakeDone(); });
        },
        waitMs);
}

} // namespace

class TestThreadedTcpServer : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and, for tests with data, before each row; cleanup() follows each in
    // the same way.
    void init();
    void cleanup();
    void linksAnnouncedInTheOwnersThread();
    void killConnectionEndsEveryLinkOfTheName();
    void killConnectionByLink();
    void failedConnectionLeavesNoThread();
    void connectWaitEndsTheThread();
    void threadQuitsWhileConnecting();
    void unusableDescriptorEndsTheThread();
    void serverDestroyedWithRunningLinks();
    void authenticationHandedToLinks();
    void limitsFollowTheFileLimit_data();
    void limitsFollowTheFileLimit();
    void connectionsWaitingToBeAcceptedAreAllHeld();
    void connectionsBeyondTheCapsAreRefused_data();
    void connectionsBeyondTheCapsAreRefused();
    void outgoingLinksBeyondTheCapAreRefused();
    void oneAddressHoldsAShareOfTheHandshakes();
    void oneAddressHoldsAShareOfTheOutgoingHandshakes();
    void closedConnectionsFreeTheirPlace_data();
    void closedConnectionsFreeTheirPlace();
    void silentConnectionsEndAfterTheHandshakeTime_data();
    void silentConnectionsEndAfterTheHandshakeTime();

private:
    // Owned here and replaced by init(). A test's own dialers and clients are locals, so they are
    // gone before cleanup() destroys the listener.
    std::unique_ptr<ThreadedTcpServer> m_listener;
    quint16 m_port = 0;
};

void TestThreadedTcpServer::init()
{
    LinkTest::quietTimings();
    // This wait is static and connectWaitEndsTheThread() lowers it to 200 ms; without the reset,
    // later tests would dial with that short wait.
    ThreadedConnection::setConnectWait(ThreadedConnection::defaultConnectWaitMs);
    m_listener.reset(new ThreadedTcpServer);
    // Port 0 lets the system pick a free port, so test programs running side by side do not
    // collide; serverPort() then tells which one it was.
    QVERIFY(m_listener->listen(QHostAddress::LocalHost, 0));
    m_port = m_listener->serverPort();
}

void TestThreadedTcpServer::cleanup()
{
    // Its link threads log as their peers go; they end while the test's
    // data row still exists, which the test logger reads for each message.
    m_listener.reset();
}

void TestThreadedTcpServer::linksAnnouncedInTheOwnersThread()
{
    ThreadedTcpServer dialer;
    Announcements accepted(m_listener.get());
    Announcements opened(&dialer);
    dialer.establishConnection(QHostAddress::LocalHost, m_port);
    QVERIFY(accepted.waitFor(1));
    QVERIFY(opened.waitFor(1));

    QCOMPARE(accepted.threads.at(0), QThread::currentThread());
    QCOMPARE(opened.threads.at(0), QThread::currentThread());
    NetworkConnection* outgoing = opened.links.at(0);
    NetworkConnection* incoming = accepted.links.at(0);
    QCOMPARE(dialer.threads().size(), 1);
    // The cast gives both sides the same type, which QCOMPARE requires. The check itself is that
    // the link object lives in the thread that carries it, while its announcement came in the
    // owner's.
    QCOMPARE(outgoing->thread(), static_cast<QThread*>(dialer.threads().at(0)));
    QCOMPARE(incoming->thread(), static_cast<QThread*>(m_listener->threads().at(0)));

    // The two links talk through their threads.
    Heard heard(incoming);
    start(outgoing);
    start(incoming);
    // Queued behind the startTransmission that start(outgoing) posted to the same object, so the
    // link has been started by the time it is asked to send.
    QMetaObject::invokeMethod(outgoing, "query", Qt::QueuedConnection, Q_ARG(QByteArray, "hello"));
    QTRY_COMPARE_WITH_TIMEOUT(heard.queries, QList<QByteArray>{"hello"}, waitMs);
}

// Names two of three links alike and ends them with one call. The dialer's links are never
// started; only the accepted ends are, so that they can report the loss.
void TestThreadedTcpServer::killConnectionEndsEveryLinkOfTheName()
{
    ThreadedTcpServer dialer;
    Announcements accepted(m_listener.get());
    Announcements opened(&dialer);
    for (int i = 0; i < 3; ++i)
        dialer.establishConnection(QHostAddress::LocalHost, m_port);
    QVERIFY(opened.waitFor(3));
    QVERIFY(accepted.waitFor(3));
    opened.links.at(0)->setName("peer");
    opened.links.at(1)->setName("other");
    opened.links.at(2)->setName("peer");
    std::vector<std::unique_ptr<Heard>> heard;
    for (NetworkConnection* link : accepted.links) {
        // The receiver is attached before the link starts, so no loss can slip by unheard.
        heard.push_back(std::make_unique<Heard>(link));
        start(link);
    }

    dialer.killConnection(QString("peer"));
    // Checked without running the event loop: killConnection() must have ended the threads and
    // destroyed their links by the time it returns.
    QCOMPARE(dialer.threads().size(), 1);
    QCOMPARE(dialer.threads().at(0)->name(), QString("other"));
    QVERIFY(opened.links.at(0).isNull());
    QVERIFY(opened.links.at(2).isNull());
    QVERIFY(!opened.links.at(1).isNull());
    // Two of the accepted ends see their peer go; which two depends on the
    // order of acceptance.
    QTRY_COMPARE_WITH_TIMEOUT(heard.at(0)->losses + heard.at(1)->losses + heard.at(2)->losses, 2, waitMs);

    // A name no link bears ends nothing.
    dialer.killConnection(QString("nobody"));
    QCOMPARE(dialer.threads().size(), 1);
}

// With two links of the same name, ending one by its pointer must spare the other, where the
// overload taking a name would end both.
void TestThreadedTcpServer::killConnectionByLink()
{
    ThreadedTcpServer dialer;
    Announcements opened(&dialer);
    dialer.establishConnection(QHostAddress::LocalHost, m_port);
    dialer.establishConnection(QHostAddress::LocalHost, m_port);
    QVERIFY(opened.waitFor(2));
    // A peer that came back: its new link bears the old one's name.
    opened.links.at(0)->setName("peer");
    opened.links.at(1)->setName("peer");

    // data() yields a plain pointer, which selects the overload for a link.
    dialer.killConnection(opened.links.at(0).data());
    QCOMPARE(dialer.threads().size(), 1);
    QVERIFY(dialer.threads().at(0)->carries(opened.links.at(1)));
    QCOMPARE(dialer.threads().at(0)->name(), QString("peer"));
}

void TestThreadedTcpServer::failedConnectionLeavesNoThread()
{
    // Listening and closing again yields a port number on which nobody listens, so the connection
    // is refused. The number is read before close(), since a closed server reports port 0.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();

    ThreadedTcpServer dialer;
    Announcements opened(&dialer);
    // Has to be set before the dial. A message announced this way that never comes fails the test,
    // so this also checks that the error is logged.
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("^Error while attempting to establish connection to 127.0.0.1:"));
    dialer.establishConnection(QHostAddress::LocalHost, port);
    // Dialling only starts a thread. The failure is found there later, so the thread still counts
    // at this point and leaves the list once the event loop runs.
    QCOMPARE(dialer.threads().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(dialer.threads().isEmpty(), waitMs);
    QVERIFY(opened.links.isEmpty());
}

void TestThreadedTcpServer::connectWaitEndsTheThread()
{
    BlockedPort blocked(waitMs);
    // A port of 0 would mean the setup failed, and the test would then say nothing about waiting
    // for an answer.
    QVERIFY(blocked.port() != 0);
    ThreadedConnection::setConnectWait(200);
    ThreadedTcpServer dialer;
    Announcements opened(&dialer);
    // The pattern quotes the 200 ms set above, so the two numbers have to change together.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Error while attempting to establish connection to "
                                                           "127.0.0.1:\\d+ : no connection within 200 ms"));
    dialer.establishConnection(QHostAddress::LocalHost, blocked.port());
    QTRY_VERIFY_WITH_TIMEOUT(dialer.threads().isEmpty(), waitMs);
    QVERIFY(opened.links.isEmpty());
}

void TestThreadedTcpServer::threadQuitsWhileConnecting()
{
    BlockedPort blocked(waitMs);
    QVERIFY(blocked.port() != 0);
    ThreadedTcpServer dialer;
    dialer.establishConnection(QHostAddress::LocalHost, blocked.port());
    // A guarded pointer, since the thread object is to be destroyed by the kill below.
    QPointer<ThreadedConnection> thread = dialer.threads().at(0);
    // Makes sure the kill meets a thread that is running and busy connecting, not one that has yet
    // to start.
    QTRY_VERIFY_WITH_TIMEOUT(thread->isRunning(), waitMs);
    // A thread still connecting has no link, so it answers to the empty name.
    dialer.killConnection(QString());
    QVERIFY(thread.isNull());
    QVERIFY(dialer.threads().isEmpty());
}

void TestThreadedTcpServer::unusableDescriptorEndsTheThread()
{
    ThreadedTcpServer server;
    // This overload takes a socket descriptor. The number is far beyond what a test process opens,
    // so it names no socket and the thread has nothing to work with.
    server.establishConnection(987654);
    // The thread is counted although its descriptor is useless; it has to end by itself and leave
    // the list.
    QCOMPARE(server.threads().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(server.threads().isEmpty(), waitMs);
}

void TestThreadedTcpServer::serverDestroyedWithRunningLinks()
{
    // Allocated by hand so that the test decides when it dies, with its links still running.
    auto* dialer = new ThreadedTcpServer;
    Announcements accepted(m_listener.get());
    Announcements opened(dialer);
    dialer->establishConnection(QHostAddress::LocalHost, m_port);
    dialer->establishConnection(QHostAddress::LocalHost, m_port);
    QVERIFY(opened.waitFor(2));
    QVERIFY(accepted.waitFor(2));
    // The first accepted and the first opened link need not be two ends of one connection. Every
    // link of the dialer goes, so the watched end loses its peer in either case.
    Heard heard(accepted.links.at(0));
    start(accepted.links.at(0));
    start(opened.links.at(0));
    // Copied before the deletion, as the dialer cannot be asked for its threads afterwards.
    QList<QPointer<ThreadedConnection>> threads;
    for (ThreadedConnection* thread : dialer->threads())
        threads.append(thread);

    // The checks that follow do not wait, so the destructor has to end each thread and destroy it
    // and its link before it returns.
    delete dialer;
    for (const auto& thread : threads)
        QVERIFY(thread.isNull());
    for (const auto& link : opened.links)
        QVERIFY(link.isNull());
    QTRY_COMPARE_WITH_TIMEOUT(heard.losses, 1, waitMs);
}

void TestThreadedTcpServer::authenticationHandedToLinks()
{
    // Both servers get the same key before the link is opened; each gives its own name, which the
    // other end should then report.
    m_listener->setAuthentication("cell secret", "listener");
    ThreadedTcpServer dialer;
    dialer.setAuthentication("cell secret", "dialer");
    Announcements accepted(m_listener.get());
    Announcements opened(&dialer);
    dialer.establishConnection(QHostAddress::LocalHost, m_port);
    QVERIFY(accepted.waitFor(1));
    QVERIFY(opened.waitFor(1));
    Heard heard(accepted.links.at(0));
    start(accepted.links.at(0));
    start(opened.links.at(0));
    // The two ends finish their proofs independently. This waits for the listener's end only,
    // which is why the dialer's name further down has a wait of its own.
    QTRY_COMPARE_WITH_TIMEOUT(heard.proofs.size(), 1, waitMs);
    QCOMPARE(accepted.links.at(0)->authenticatedName(), QString("dialer"));
    QTRY_COMPARE_WITH_TIMEOUT(opened.links.at(0)->authenticatedName(), QString("listener"), waitMs);
}

void TestThreadedTcpServer::limitsFollowTheFileLimit_data()
{
    QTest::addColumn<qint64>("openFiles");
    QTest::addColumn<int>("links");
    QTest::addColumn<int>("unfinishedIncoming");
    QTest::addColumn<int>("fromOneAddress");
    QTest::addColumn<int>("unfinishedOutgoing");

    // The number of links is an eighth of the open files: 1024 / 8 = 128. From it follow a quarter
    // for unfinished incoming links (32), a sixteenth for those of one address (8) and an eighth
    // for unfinished outgoing ones (16).
    QTest::newRow("the usual 1024") << qint64(1024) << 128 << 32 << 8 << 16;
    QTest::newRow("256") << qint64(256) << 32 << 8 << 2 << 4;
    // 16 / 8 gives 2 links, of which a quarter, an eighth and a sixteenth would all round down to
    // 0. Each cap stays at 1 at least, or nobody could connect.
    QTest::newRow("very few") << qint64(16) << 2 << 1 << 1 << 1;
    // The floor of two links holds even here. Half of zero leaves no room for them, so the check
    // on half the limit applies from 16 files up.
    QTest::newRow("none") << qint64(0) << 2 << 1 << 1 << 1;
    // An eighth would be 131072 links; the ceiling cuts that to 256, and the other caps follow
    // from the cut number.
    QTest::newRow("a million: the ceiling") << qint64(1048576) << 256 << 64 << 16 << 32;
}

void TestThreadedTcpServer::limitsFollowTheFileLimit()
{
    QFETCH(qint64, openFiles);
    QFETCH(int, links);
    QFETCH(int, unfinishedIncoming);
    QFETCH(int, fromOneAddress);
    QFETCH(int, unfinishedOutgoing);

    const ThreadedTcpServer::Limits limits = ThreadedTcpServer::Limits::forOpenFiles(openFiles);
    QCOMPARE(limits.links, links);
    QCOMPARE(limits.unfinishedIncoming, unfinishedIncoming);
    QCOMPARE(limits.unfinishedIncomingFromOneAddress, fromOneAddress);
    QCOMPARE(limits.unfinishedOutgoing, unfinishedOutgoing);
    // Whatever the limit, the links leave at least half of it to the rest.
    if (openFiles >= 16)
        QVERIFY(qint64(limits.links) * ThreadedTcpServer::descriptorsPerLink <= openFiles / 2);

    // A server takes its caps from the process's own limit.
    rlimit own{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &own), 0);
    // rlim_cur is the soft limit, the one in force. The expected caps come from the function the
    // rows have just checked, so the test holds on any machine.
    const ThreadedTcpServer::Limits expected = ThreadedTcpServer::Limits::forOpenFiles(qint64(own.rlim_cur));
    ThreadedTcpServer server;
    QCOMPARE(server.limits().links, expected.links);
    QCOMPARE(server.limits().unfinishedIncoming, expected.unfinishedIncoming);
}

// Looks at the listen queue alone. The number of clients is three quarters of the link ceiling,
// divided first: a ceiling of 256 would give 64 * 3 = 192.
void TestThreadedTcpServer::connectionsWaitingToBeAcceptedAreAllHeld()
{
    // While the server's thread accepts nothing, more connections than one
    // address may hold as links arrive at once: each finishes its
    // handshake with the system, none waits for its first packet to be
    // sent again.
    constexpr int connections = ThreadedTcpServer::linkCeiling / 4 * 3;
    // The socket goes on listening while the server takes nothing from its queue, so a client can
    // become connected only if the system has room to hold it there.
    m_listener->pauseAccepting();
    QVERIFY(m_listener->isListening());
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < connections; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, m_port);
    }
    // Counts afresh on every retry of the wait below. The cast to int matches the type of
    // connections for QCOMPARE.
    const auto connected = [&clients] {
        return int(std::count_if(clients.begin(), clients.end(), [](const std::unique_ptr<QTcpSocket>& client) {
            return client->state() == QAbstractSocket::ConnectedState;
        }));
    };
    QTRY_COMPARE_WITH_TIMEOUT(connected(), connections, waitMs);
}

void TestThreadedTcpServer::connectionsBeyondTheCapsAreRefused_data()
{
    QTest::addColumn<bool>("sendsVersion");
    QTest::addColumn<int>("accepted");

    // Idle connections stay in their handshake and fill that cap; peers
    // that send their version finish it and fill the cap of links in all,
    // beside the established peer.
    QTest::newRow("idle connections") << false << 3;
    // Of 6 links in all the established peer holds one, which leaves 5. The test lets each
    // stranger finish its handshake before the next comes, so the cap of 3 unfinished ones is not
    // reached.
    QTest::newRow("connections that send their version") << true << 5;
}

void TestThreadedTcpServer::connectionsBeyondTheCapsAreRefused()
{
    QFETCH(bool, sendsVersion);
    QFETCH(int, accepted);

    ThreadedTcpServer::Limits limits;
    limits.links = 6;
    limits.unfinishedIncoming = 3;
    limits.unfinishedOutgoing = 1;
    m_listener->setLimits(limits);

    // An established peer first: both ends exchange their versions.
    ThreadedTcpServer dialer;
    Announcements incoming(m_listener.get());
    Announcements opened(&dialer);
    // Starts each link the listener announces. Connected after the recorder above, so a link is in
    // the list before it is started.
    QObject::connect(m_listener.get(), &ThreadedTcpServer::connectionEstablished, m_listener.get(), &start);
    QVERIFY(dialer.establishConnection(QHostAddress::LocalHost, m_port));
    QVERIFY(opened.waitFor(1));
    start(opened.links.at(0));
    QVERIFY(incoming.waitFor(1));
    // Until its handshake is done the peer counts as unfinished and would take one of the 3 places
    // meant for the strangers.
    QTRY_VERIFY_WITH_TIMEOUT(m_listener->threads().at(0)->isHandshakeDone(), waitMs);
    Heard listenersEnd(incoming.links.at(0));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Refused the link from 127\\.0\\.0\\.1:\\d+: "));
    // One after the other, each settled before the next.
    constexpr int strangers = 12;
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    int refused = 0;
    for (int i = 0; i < strangers; ++i) {
        const int before = m_listener->threads().size();
        clients.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket* client = clients.back().get();
        client->connectToHost(QHostAddress::LocalHost, m_port);
        // Succeeds for refused strangers too: the system completes the connection before the
        // server sees it. A refusal shows only later, when the socket is closed.
        QVERIFY(client->waitForConnected(waitMs));
        if (sendsVersion)
            client->write(LinkTest::frame("V1"));
        // A stranger is settled when its socket was closed or a thread was added for it. If it
        // sent its version, the newest thread must have finished the handshake as well, or it
        // would still fill a place there.
        const auto settled = [&] {
            if (client->state() == QAbstractSocket::UnconnectedState)
                return true;
            const QList<ThreadedConnection*> threads = m_listener->threads();
            return threads.size() > before && (!sendsVersion || threads.last()->isHandshakeDone());
        };
        // Names the stranger that got stuck, since the loop runs the same check twelve times.
        QVERIFY2(QTest::qWaitFor(settled, waitMs), qPrintable(QStringLiteral("stranger %1").arg(i)));
        if (client->state() == QAbstractSocket::UnconnectedState)
            ++refused;
    }
    QCOMPARE(m_listener->threads().size(), 1 + accepted);
    // 12 - 3 = 9 idle strangers are refused, or 12 - 5 = 7 of those that send their version.
    QCOMPARE(refused, strangers - accepted);
    // The refused ones were closed at once; the others are still open.
    int open = 0;
    for (const auto& client : clients)
        open += client->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    QCOMPARE(open, accepted);

    // The established peer still talks both ways.
    Heard dialersEnd(opened.links.at(0));
    QMetaObject::invokeMethod(opened.links.at(0), "query", Qt::QueuedConnection, Q_ARG(QByteArray, "ping"));
    QMetaObject::invokeMethod(incoming.links.at(0), "query", Qt::QueuedConnection, Q_ARG(QByteArray, "pong"));
    QTRY_COMPARE_WITH_TIMEOUT(listenersEnd.queries, QList<QByteArray>{"ping"}, waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(dialersEnd.queries, QList<QByteArray>{"pong"}, waitMs);
    // Turning strangers away must not have cost the established peer its link.
    QCOMPARE(listenersEnd.losses, 0);

    // A link that goes makes room for one more.
    m_listener->killConnection(static_cast<const NetworkConnection*>(incoming.links.at(1)));
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(late.waitForConnected(waitMs));
    // The list keeps ended links, so it counts the established peer, the accepted strangers and
    // the late one: 1 + 3 + 1 = 5, or 1 + 5 + 1 = 7.
    QTRY_COMPARE_WITH_TIMEOUT(incoming.links.size(), accepted + 2, waitMs);
    QCOMPARE(late.state(), QAbstractSocket::ConnectedState);
}

void TestThreadedTcpServer::outgoingLinksBeyondTheCapAreRefused()
{
    BlockedPort blocked(waitMs);
    QVERIFY(blocked.port() != 0);
    ThreadedTcpServer dialer;
    ThreadedTcpServer::Limits limits;
    limits.unfinishedOutgoing = 2;
    dialer.setLimits(limits);

    // Links still connecting count as unfinished: discovery reports of
    // peers that never answer cannot make the server open more.
    QVERIFY(dialer.establishConnection(QHostAddress::LocalHost, blocked.port()));
    // True means that a thread was started, not that a connection exists; the blocked port leaves
    // both links connecting.
    QVERIFY(dialer.establishConnection(QHostAddress::LocalHost, blocked.port()));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Refused to open a link to 127\\.0\\.0\\.1:\\d+: 2 outgoing links are in "
                                            "their handshake, the most allowed"));
    for (int i = 0; i < 20; ++i)
        QVERIFY(!dialer.establishConnection(QHostAddress::LocalHost, blocked.port()));
    // A refused call must leave no thread behind, however often it is repeated.
    QCOMPARE(dialer.threads().size(), 2);

    // Accepted links have caps of their own.
    Announcements accepted(&dialer);
    // Both outgoing places are still taken here, so an accepted client shows that the two
    // directions are counted apart.
    QVERIFY(dialer.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, dialer.serverPort());
    QVERIFY(accepted.waitFor(1));

    // Once one of them ends, another may start.
    dialer.killConnection(QString());
    // Links still connecting answer to the empty name, so the call above ended both of them and
    // freed their places before it returned.
    QVERIFY(dialer.establishConnection(QHostAddress::LocalHost, blocked.port()));
}

void TestThreadedTcpServer::oneAddressHoldsAShareOfTheHandshakes()
{
    ThreadedTcpServer::Limits limits;
    // The total stays out of reach: two silent links and the newcomers make four at most. A
    // refusal can thus come only from the share of one address.
    limits.unfinishedIncoming = 8;
    limits.unfinishedIncomingFromOneAddress = 2;
    m_listener->setLimits(limits);
    QObject::connect(m_listener.get(), &ThreadedTcpServer::connectionEstablished, m_listener.get(), &start);

    // One host opens connection after connection and says nothing.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Refused the link from 127\\.0\\.0\\.1:\\d+: 2 accepted "
                                                          "links from that address are in their handshake"));
    constexpr int silent = 12;
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < silent; ++i) {
        // Taken before the connection is made, so that growth of the list can be put down to this
        // client; the wait below settles it before the next one comes.
        const int before = m_listener->threads().size();
        clients.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket* client = clients.back().get();
        client->connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(client->waitForConnected(waitMs));
        QVERIFY(QTest::qWaitFor([&] {
            return client->state() == QAbstractSocket::UnconnectedState || m_listener->threads().size() > before;
        }, waitMs));
    }
    QCOMPARE(m_listener->threads().size(), limits.unfinishedIncomingFromOneAddress);

    // A newcomer from any other address is served, and finishes its
    // handshake.
    std::vector<std::unique_ptr<QTcpSocket>> newcomers;
    for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
        const QHostAddress from(QString::fromLatin1(address));
        newcomers.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket* newcomer = newcomers.back().get();
        // Binding before connecting fixes the source address the listener will see; port 0 leaves
        // the port to the system.
        QVERIFY(newcomer->bind(from, 0));
        newcomer->connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(newcomer->waitForConnected(waitMs));
        newcomer->write(LinkTest::frame("V1"));
        // Matching the peer's address keeps the two silent links, and the newcomer before this
        // one, from passing for it.
        const auto served = [this, &from] {
            const QList<ThreadedConnection*> threads = m_listener->threads();
            return std::any_of(threads.cbegin(), threads.cend(), [&from](const ThreadedConnection* thread) {
                return thread->peerAddress() == from && thread->isHandshakeDone();
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(served(), waitMs);
        QCOMPARE(newcomer->state(), QAbstractSocket::ConnectedState);
    }
}

void TestThreadedTcpServer::oneAddressHoldsAShareOfTheOutgoingHandshakes()
{
    BlockedPort blocked(waitMs);
    QVERIFY(blocked.port() != 0);
    ThreadedTcpServer dialer;
    ThreadedTcpServer::Limits limits;
    limits.unfinishedOutgoing = 4;
    // One link fills the share of an address while three of the four places in all stay free, so
    // the refusal below can only be due to the share.
    limits.unfinishedOutgoingToOneAddress = 1;
    dialer.setLimits(limits);

    // A host that announces many peers, none of which answers, holds its
    // share of the handshakes; another host is dialled all the same.
    QVERIFY(dialer.establishConnection(QHostAddress::LocalHost, blocked.port()));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Refused to open a link to 127\\.0\\.0\\.1:\\d+: 1 outgoing links to that "
                                            "address are in their handshake, the most allowed to one address"));
    QVERIFY(!dialer.establishConnection(QHostAddress::LocalHost, blocked.port()));
    // The same port on another address: the share is counted by address, not by port.
    QVERIFY(dialer.establishConnection(QHostAddress(QStringLiteral("127.0.0.2")), blocked.port()));
}

void TestThreadedTcpServer::closedConnectionsFreeTheirPlace_data()
{
    QTest::addColumn<QByteArray>("cellKey");
    QTest::addColumn<bool>("reset");

    QTest::newRow("closed, without a cell key") << QByteArray() << false;
    QTest::newRow("reset, without a cell key") << QByteArray() << true;
    QTest::newRow("closed, with a cell key") << QByteArray("tulip") << false;
    QTest::newRow("reset, with a cell key") << QByteArray("tulip") << true;
}

void TestThreadedTcpServer::closedConnectionsFreeTheirPlace()
{
    QFETCH(QByteArray, cellKey);
    QFETCH(bool, reset);

    // The caps of a process allowed the usual 1,024 open files.
    m_listener->setLimits(ThreadedTcpServer::Limits::forOpenFiles(1024));
    m_listener->setAuthentication(cellKey, "listener");
    QObject::connect(m_listener.get(), &ThreadedTcpServer::connectionEstablished, m_listener.get(), &start);

    // Each link notes its end; hundreds of notes tell nothing here.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    // The guard also acts when a failed check returns early; otherwise the filter would silence
    // debug messages in the tests that follow.
    const auto restoreDebug = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });

    // A port scan or a health check: connect and close at once, many times
    // the cap on links in their handshake. In rounds the listen queue holds.
    constexpr int connections = 300;
    // 300 connections in rounds of 20 make 15 rounds, over nine times the cap of 32 unfinished
    // links. If places were not given back, the peer at the end would find none.
    constexpr int round = 20;
    for (int done = 0; done < connections; done += round) {
        // Declared before the sockets, whose lambdas refer to it, so that it outlives them.
        int connected = 0;
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < round; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            QObject::connect(clients.back().get(), &QTcpSocket::connected, [&connected] { ++connected; });
            clients.back()->connectToHost(QHostAddress::LocalHost, m_port);
        }
        // Every client must be connected before any is closed; aborting one that is still dialling
        // might leave the server nothing to accept.
        QTRY_COMPARE_WITH_TIMEOUT(connected, round, waitMs);
        for (const auto& client : clients) {
            if (reset) {
                // Lingering switched on with a time of zero makes closing send a reset in place of
                // an orderly end. The option is set before abort(), which gives up the descriptor.
                const linger abortive{1, 0};
                ::setsockopt(int(client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
            }
            client->abort();
        }
    }

    // Their threads end, and a manager of the cell is still served.
    QTRY_VERIFY_WITH_TIMEOUT(m_listener->threads().isEmpty(), waitMs);
    // The server must also still work after its list has emptied: a new peer with the same key has
    // to complete a whole handshake.
    QVERIFY(servesAPeer(m_listener.get(), m_port, cellKey));
}

void TestThreadedTcpServer::silentConnectionsEndAfterTheHandshakeTime_data()
{
    QTest::addColumn<QByteArray>("cellKey");

    QTest::newRow("without a cell key") << QByteArray();
    QTest::newRow("with a cell key") << QByteArray("tulip");
}

void TestThreadedTcpServer::silentConnectionsEndAfterTheHandshakeTime()
{
    QFETCH(QByteArray, cellKey);

    // Both settings are static and are set before the first stranger connects, so its link runs
    // with them. The time they allow a silent link has to fit within waitMs.
    NetworkConnection::setKeepAliveInterval(50);
    NetworkConnection::setBaseTimeout(1000);
    ThreadedTcpServer::Limits limits;
    limits.unfinishedIncoming = 4;
    m_listener->setLimits(limits);
    m_listener->setAuthentication(cellKey, "listener");
    QObject::connect(m_listener.get(), &ThreadedTcpServer::connectionEstablished, m_listener.get(), &start);

    // As many strangers as may be in their handshake, saying nothing.
    int closed = 0;
    std::vector<std::unique_ptr<QTcpSocket>> strangers;
    for (int i = 0; i < limits.unfinishedIncoming; ++i) {
        strangers.push_back(std::make_unique<QTcpSocket>());
        QObject::connect(strangers.back().get(), &QTcpSocket::disconnected, [&closed] { ++closed; });
        strangers.back()->connectToHost(QHostAddress::LocalHost, m_port);
    }
    // All four must first be let in. Otherwise a refusal would count as a close below and hide a
    // handshake that never times out.
    QTRY_COMPARE_WITH_TIMEOUT(m_listener->threads().size(), limits.unfinishedIncoming, waitMs);

    // The host closes them after the handshake's time (each link warns, from
    // its own thread, which the test logger cannot match safely), and their
    // places are free again.
    QTRY_COMPARE_WITH_TIMEOUT(closed, limits.unfinishedIncoming, waitMs);
    // A client can see its socket close before the listener has dropped the thread, so the two are
    // awaited separately.
    QTRY_VERIFY_WITH_TIMEOUT(m_listener->threads().isEmpty(), waitMs);
    QVERIFY(servesAPeer(m_listener.get(), m_port, cellKey));
}

// The class with Q_OBJECT is defined in a .cpp file, so the moc output is included after it.
QUARN_TEST_MAIN(TestThreadedTcpServer)
#include "tst_threadedtcpserver.moc"
