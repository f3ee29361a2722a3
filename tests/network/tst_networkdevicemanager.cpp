#include "network/networkdevicemanager.h"
#include "network/discovery/discoverymethod.h"
#include "network/discovery/discoverypacket.h"
#include "network/linkbudget.h"
#include "network/linkinbox.h"
#include "network/remotedeviceconnectionblock.h"
#include "network/remotedevicemanager.h"
#include "network/refusallog.h"
#include "network/remotemessages.h"
#include "network/threadedtcpserver.h"
#include "linkpeer.h"
#include "logcatcher.h"
#include "privatenetwork.h"
#include "testdevices.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <algorithm>
#include <atomic>
#include <functional>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace {

constexpr int waitMs = 20000;

/// Emits `output(double)` when the test asks.
class ValueSource : public BaseDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDebug); }
signals:
    void output(double value);
};

/// A sink whose description takes a tenth of a millisecond to read, as one
/// read from a busy thread may, counting how often it is read.
class SlowlyDescribedSink : public ValueSink
{
    Q_OBJECT
public:
    static std::atomic<int> described;
    QStringList grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const override
    {
        if (type == QMetaMethod::Signal) {
            ++described;
            QElapsedTimer reading;
            reading.start();
            while (reading.nsecsElapsed() < 100 * 1000) {
            }
        }
        return ValueSink::grabMethods(name, type, includeBase);
    }
};
std::atomic<int> SlowlyDescribedSink::described{0};

/// A manager in a working directory of its own, with its "network.ini".
struct Node
{
    QTemporaryDir dir;
    std::unique_ptr<NetworkDeviceManager> manager;

    Node(const QString& name, const QByteArray& settings = QByteArray(), const QStringList& devices = {},
         bool initialiseDevices = true)
    {
        if (!settings.isEmpty()) {
            QFile file(dir.filePath(QStringLiteral("network.ini")));
            file.open(QIODevice::WriteOnly);
            file.write(settings);
        }
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        manager = std::make_unique<NetworkDeviceManager>(name);
        QDir::setCurrent(previous);
        manager->registerDeviceType<ValueSource>(QStringLiteral("source"));
        manager->registerDeviceType<ValueSink>(QStringLiteral("sink"));
        manager->initialise();
        for (const QString& device : devices)
            manager->createDevice(device.section(QLatin1Char(':'), 1), device.section(QLatin1Char(':'), 0, 0), false);
        if (initialiseDevices)
            initialise();
    }
    void initialise()
    {
        QSignalSpy ready(manager.get(), &DeviceManager::initialised);
        manager->initialiseDevices(waitMs);
        if (!manager->isInitialised())
            ready.wait(waitMs);
    }
    NetworkDeviceManager* operator->() const { return manager.get(); }
    QString settingsText() const
    {
        QFile file(dir.filePath(QStringLiteral("network.ini")));
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }
};

/// Gives a manager made without initialising `count` slowly described sinks,
/// "s0" onwards, then initialises it.
void addSlowSinks(Node& node, int count)
{
    node->registerDeviceType<SlowlyDescribedSink>(QStringLiteral("slow"));
    for (int i = 0; i < count; ++i)
        node->createDevice(QStringLiteral("slow"), QStringLiteral("s%1").arg(i), false);
    node.initialise();
}

bool linked(const Node& a, const QString& aName, const Node& b, const QString& bName)
{
    return QTest::qWaitFor([&] { return a->peers().contains(bName) && b->peers().contains(aName); }, waitMs);
}

/// Counts how often its manager starts it.
class CountingDiscovery : public DiscoveryMethod
{
    Q_OBJECT
public:
    CountingDiscovery()
        : DiscoveryMethod(QHostAddress(QHostAddress::LocalHost), 0)
    {
    }
    int starts = 0;

public slots:
    void startDiscovery(QString, QString, int) override { ++starts; }
    void stopDiscovery() override {}
};

/// Links built while it lives expect no keep-alive answers: a scripted peer
/// gives none.
class QuietLinks
{
public:
    QuietLinks() { LinkTest::quietTimings(); }
    ~QuietLinks()
    {
        NetworkConnection::setKeepAliveInterval(m_keepAlive);
        NetworkConnection::setBaseTimeout(m_timeout);
    }

private:
    const int m_keepAlive = NetworkConnection::keepAliveInterval();
    const int m_timeout = NetworkConnection::baseTimeout();
};

/// The description a scripted peer gives of its device "gen", or of another
/// device of the same kind.
QByteArray generatorDescription(const QString& name = QStringLiteral("gen"))
{
    DeviceInfo info;
    info.name = name;
    info.type = QStringLiteral("source");
    info.initialised = true;
    info.signalList = QStringList{QStringLiteral("output(double)")};
    return info.toByteArray();
}

/// A peer without granted rights, on a plain socket in a thread of its
/// own, that introduces itself with one device "gen" and, once told to go,
/// sends `flood` as fast as the host's link takes it, once or, `endless`,
/// again and again until it is destroyed.
class FloodingPeer
{
public:
    FloodingPeer(const QByteArray& name, quint16 port, const QByteArray& flood, bool endless = false)
    {
        const QByteArray hello = LinkTest::frame("V1") + LinkTest::frame("Rname:" + name)
            + LinkTest::frame("Rdevicechanged:" + generatorDescription()) + LinkTest::frame("Rstatus:ready");
        m_thread.reset(QThread::create([this, port, hello, flood, endless] {
            QTcpSocket socket;
            // Waits in short slices, so that a peer destroyed while the
            // host reads nothing more ends at once.
            const auto send = [&](const QByteArray& bytes) {
                socket.write(bytes);
                while (!m_abandoned && socket.bytesToWrite() > 0
                       && socket.state() == QAbstractSocket::ConnectedState)
                    socket.waitForBytesWritten(100);
            };
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(waitMs)) {
                send(hello);
                m_go.acquire();
                do {
                    send(flood);
                } while (endless && !m_abandoned && socket.state() == QAbstractSocket::ConnectedState);
            }
            m_done.acquire();
        }));
    m_thread->start();
    }
    ~FloodingPeer()
    {
        m_abandoned = true;
        m_go.release();
        m_done.release();
        m_thread->wait();
    }
    Q_DISABLE_COPY(FloodingPeer)

    void go() { m_go.release(); }

private:
    QSemaphore m_go;
    QSemaphore m_done;
    std::atomic<bool> m_abandoned{false};
    std::unique_ptr<QThread> m_thread;
};

/// Hands a scripted link to `node`; the peer says its version unless told
/// not to, proves `provedName` under the cell key when one is given, and
/// names itself "zed" unless told not to.
bool introduceZed(const Node& node, LinkTest::ScriptedPeer& peer, const QByteArray& cellKey,
                  const QByteArray& provedName, bool saysVersion = true, bool saysName = true)
{
    if (!peer.isReady())
        return false;
    node->connectionEstablished(peer.link());
    if (!provedName.isEmpty()) {
        if (!peer.proveAs(cellKey, provedName))
            return false;
    } else if (saysVersion) {
        peer.send("V1");
    }
    if (saysName)
        peer.send("Rname:zed");
    return true;
}

/// Makes a scripted link a peer of `node`, introduced as introduceZed()
/// does, announcing the peer "zed" with its device "gen" in state `state`.
/// The descriptions and states a peer was sent, as they came.
QList<QByteArray> describedTo(const QList<QByteArray>& messages)
{
    QList<QByteArray> described;
    for (const QByteArray& message : messages) {
        if (message.startsWith("Rdevicechanged:") || message.startsWith("Rdevicestatechanged:"))
            described << message;
    }
    return described;
}

QList<QByteArray> describedTo(const LinkTest::ScriptedPeer& peer)
{
    return describedTo(peer.messages());
}

/// A peer on a plain socket to a manager's port, as a peer on another host
/// links: the manager's end of the link runs in a thread of its own.
class PlainPeer
{
public:
    bool linkTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(waitMs);
    }
    void send(const QByteArray& message) { socket.write(LinkTest::frame(message)); }
    /// From now on the peer takes at most `bytes` every `intervalMs`, and
    /// sends a keep-alive query as often, as a slow peer does.
    void readSlowly(qint64 bytes, int intervalMs)
    {
        socket.setReadBufferSize(bytes);
        if (!m_pace.isActive())
            QObject::connect(&m_pace, &QTimer::timeout, [this] {
                collect();
                send("KQ" + QByteArray::number(++m_keepAlive));
            });
        m_pace.start(intervalMs);
    }
    /// Waits until the manager sent this message; up to `timeoutMs`.
    bool waitForMessage(const QByteArray& message, int timeoutMs = waitMs)
    {
        return QTest::qWaitFor(
            [&] {
                if (!m_pace.isActive())
                    collect();
                return messages.contains(message);
            },
            timeoutMs);
    }

    QTcpSocket socket;
    QList<QByteArray> messages;

private:
    void collect()
    {
        m_unread += socket.readAll();
        int at = 0;
        while (m_unread.size() - at >= 12) {
            const qint64 total = qFromBigEndian<qint64>(m_unread.constData() + at);
            if (m_unread.size() - at < total)
                break;
            messages << m_unread.mid(at + 12, int(total) - 12);
            at += int(total);
        }
        m_unread.remove(0, at);
    }

    QByteArray m_unread;
    QTimer m_pace;
    int m_keepAlive = 0;
};

/// What a peer that links now must be sent of the node's devices, read from
/// each device as it is now.
QList<QByteArray> describedNow(const Node& node)
{
    QList<QByteArray> described;
    for (const QString& device : node->getDevices()) {
        described << "Rdevicechanged:" + node->getDeviceInfo(device).toByteArray();
        described << "Rdevicestatechanged:" + device.toLatin1() + '/'
                + QByteArray::number(int(node->getDeviceState(device)));
    }
    return described;
}

bool announceZed(const Node& node, LinkTest::ScriptedPeer& peer, const QByteArray& cellKey,
                 const QByteArray& provedName, const QByteArray& state = "1")
{
    if (!introduceZed(node, peer, cellKey, provedName))
        return false;
    peer.send("Rdevicechanged:" + generatorDescription());
    peer.send("Rdevicestatechanged:gen/" + state);
    peer.send("Rstatus:ready");
    return true;
}

} // namespace

class tst_NetworkDeviceManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Every manager announces itself by multicast and broadcast.
        QUARN_REQUIRE_PRIVATE_NETWORK();
        NetworkDeviceManager::setDiscoveryInterval(300);
    }

    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("stripped");
        QTest::addColumn<QString>("qualified");
        QTest::newRow("plain") << "pump" << true << "pump" << "pump@alpha1";
        QTest::newRow("own manager") << "pump@alpha1" << true << "pump" << "pump@alpha1";
        QTest::newRow("peer") << "pump@beta" << false << "pump" << "pump@beta";
        QTest::newRow("other letter case") << "pump@Alpha1" << false << "pump" << "pump@Alpha1";
        QTest::newRow("second manager part") << "pump@alpha1@x" << true << "pump" << "pump@alpha1@x";
        QTest::newRow("no device part") << "@beta" << false << "" << "@beta";
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, local);
        QFETCH(QString, stripped);
        QFETCH(QString, qualified);
        const Node node(QStringLiteral("alpha1"));
        QCOMPARE(node->isLocal(name), local);
        QCOMPARE(node->removeDmName(name), stripped);
        QCOMPARE(node->appendLocalName(name), qualified);
    }

    void settings_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("storedName");
        QTest::newRow("argument unchanged") << "Alpha1" << QByteArray("name=Operator\n") << "Alpha1" << "Operator";
        QTest::newRow("file name lower-cased") << "" << QByteArray("name=Operator\n") << "operator" << "Operator";
        QTest::newRow("login name stored") << "" << QByteArray("cellName=beta\n") << "Operator" << "Operator";
    }
    void settings()
    {
        QFETCH(QString, argument);
        QFETCH(QByteArray, file);
        QFETCH(QString, name);
        QFETCH(QString, storedName);
        qputenv("USER", "Operator");
        Node node(argument, file + "useMulticast=false\n");
        QCOMPARE(node->getName(), name);
        QVERIFY(node.settingsText().contains("name=" + storedName));
        QVERIFY(node->isMulticastDiscovery());
        QVERIFY(node->isMulticastAndBroadcastDiscovery());
        QCOMPARE(node->discoveryMethod(), QStringLiteral("broadcast"));
        QVERIFY(node->port() != 0);
    }

    void peersShowEachOthersDevices()
    {
        Node alpha(QStringLiteral("alpha"), {}, {QStringLiteral("sink:sink")});
        Node beta(QStringLiteral("beta"), "grantedPeers=alpha\n", {QStringLiteral("source:source")});
        QVERIFY(linked(alpha, QStringLiteral("alpha"), beta, QStringLiteral("beta")));

        QTRY_VERIFY_WITH_TIMEOUT(alpha->getDevices().contains(QStringLiteral("source@beta")), waitMs);
        QCOMPARE(alpha->getDevices().count(QStringLiteral("source@beta")), 1);
        QVERIFY(!beta->getDevices().contains(QStringLiteral("source@alpha")));
        QTRY_COMPARE_WITH_TIMEOUT(alpha->getDeviceState(QStringLiteral("source@beta")), BaseDevice::Working, waitMs);
        QVERIFY(alpha->getDeviceTypes(false).contains(QStringLiteral("Local/sink")));
        QVERIFY(alpha->deviceExists(QStringLiteral("pump@gamma")));
        QVERIFY(!alpha->deviceExists(QStringLiteral("pump@beta")));

        // Created on beta under the name foreseen here, with one proxy.
        QCOMPARE(alpha->createDevice(QStringLiteral("beta/sink"), false), QStringLiteral("sink0@beta"));
        QTRY_VERIFY_WITH_TIMEOUT(beta->deviceExists(QStringLiteral("sink0")), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(alpha->isDeviceInitialised(QStringLiteral("sink0@beta")), waitMs);
        QCOMPARE(alpha->getDevices().count(QStringLiteral("sink0@beta")), 1);
        QCOMPARE(alpha->createDevice(QStringLiteral("gamma/sink"), false), QString());
        QCOMPARE(alpha->createDevice(QStringLiteral("alpha/sink"), false), QStringLiteral("sink0"));
        QCOMPARE(alpha->createDevice(QStringLiteral("Local/sink"), false), QStringLiteral("sink1"));
        QString prefix = QStringLiteral("out");
        QCOMPARE(alpha->grabMethods(QStringLiteral("source@beta"), prefix, QMetaMethod::Signal, true),
                 QStringList{"output(double)"});
        QVERIFY(!alpha->getDevice(QStringLiteral("source@beta")));
        QVERIFY(alpha->getDevice(QStringLiteral("sink@alpha")));
    }

    void connectionWaitsForItsPeer()
    {
        Node alpha(QStringLiteral("alpha"), {}, {QStringLiteral("sink:sink")});
        const QString waiting = QStringLiteral("source@beta/sink/output(double)/setValue(double)");
        
        QVERIFY(!alpha->autoConnect(QStringLiteral("source@beta"), QStringLiteral("sink"),
                                    QStringLiteral("output(double)"), QStringLiteral("setValue(double)")));
        QCOMPARE(alpha->pendingConnections(QStringLiteral("beta")), QStringList{waiting});
        QCOMPARE(alpha->getDeviceInfo(QStringLiteral("sink")).incomingConnections.size(), 1);

        std::unique_ptr<Node> beta = std::make_unique<Node>(QStringLiteral("beta"), QByteArray(),
                                                            QStringList{QStringLiteral("source:source")});
        QVERIFY(linked(alpha, QStringLiteral("alpha"), *beta, QStringLiteral("beta")));
        QVERIFY(alpha->pendingConnections(QStringLiteral("beta")).isEmpty());
        auto* sink = qobject_cast<ValueSink*>(alpha->getDevice(QStringLiteral("sink")));
        QVERIFY(emitUntilReceived(*beta, sink, 1.5));

        // Lost: the connection into "sink" waits again and beta's devices
        // are reported absent.
        QSignalSpy states(alpha.manager.get(), &DeviceManager::deviceStateChanged);
        beta.reset();
        QTRY_COMPARE_WITH_TIMEOUT(alpha->pendingConnections(QStringLiteral("beta")), QStringList{waiting}, waitMs);
        QVERIFY(std::any_of(states.cbegin(), states.cend(), [](const QList<QVariant>& args) {
            return args.at(0).toString() == QLatin1String("source@beta")
                   && args.at(1).value<BaseDevice::DeviceState>() == BaseDevice::DeviceState(5);
        }));

        // Back again: made again, values flow again.
        beta = std::make_unique<Node>(QStringLiteral("beta"), QByteArray(), QStringList{QStringLiteral("source:source")});
        QVERIFY(linked(alpha, QStringLiteral("alpha"), *beta, QStringLiteral("beta")));
        QVERIFY(emitUntilReceived(*beta, sink, 2.5));
    }

    void connectionFollowsThePeersDevice_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QByteArray>("betaSettings");
        QTest::newRow("removed and made again") << "remove and make" << QByteArray();
        QTest::newRow("removed and made again, rights granted") << "remove and make" << QByteArray("grantedPeers=alpha\n");
        QTest::newRow("configuration loaded again") << "load" << QByteArray();
        QTest::newRow("configuration loaded again, rights granted") << "load" << QByteArray("grantedPeers=alpha\n");
    }
    void connectionFollowsThePeersDevice()
    {
        // The peer's device goes and comes while the link stays, or the peer
        // loads another configuration: the connection is made again as it
        // is when the whole peer comes back.
        QFETCH(QString, step);
        QFETCH(QByteArray, betaSettings);
        const QString senderEnd = QStringLiteral("source@alpha");
        Node alpha(QStringLiteral("alpha"), {}, {QStringLiteral("source:source")});
        Node beta(QStringLiteral("beta"), betaSettings, {QStringLiteral("sink:sink")});
        beta->autoConnect(senderEnd, QStringLiteral("sink"), QStringLiteral("output(double)"),
                          QStringLiteral("setValue(double)"));
        QVERIFY(linked(alpha, QStringLiteral("alpha"), beta, QStringLiteral("beta")));
        QTRY_VERIFY_WITH_TIMEOUT(beta->getDevices().contains(QStringLiteral("source@alpha")), waitMs);
        auto* sink = qobject_cast<ValueSink*>(beta->getDevice(QStringLiteral("sink")));
        QVERIFY(emitUntilReceived(alpha, sink, 1));

        LogCatcher log;
        if (step == QLatin1String("remove and make")) {
            alpha->removeDevice(QStringLiteral("source"));
            QTRY_VERIFY_WITH_TIMEOUT(!beta->getDevices().contains(QStringLiteral("source@alpha")), waitMs);
            QCOMPARE(beta->pendingConnections(QStringLiteral("alpha")),
                     QStringList{"source@alpha/sink/output(double)/setValue(double)"});
            QVERIFY(alpha->createDevice(QStringLiteral("source"), QStringLiteral("source"), true));
        } else {
            const QString path = alpha.dir.filePath(QStringLiteral("next.yaml"));
            QuarnTest::writeFile(path, "configVersion: 15\nautoGenerated: true\nsource:\n  type: source\n");
            // As the host program exchanges a configuration.
            alpha->deinitialise(true);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(alpha->parseYamlConfig(path, waitMs));
        }
        QVERIFY(emitUntilReceived(alpha, sink, 2));
        QVERIFY(beta->pendingConnections(QStringLiteral("alpha")).isEmpty());
        QCOMPARE(beta->getDeviceInfo(QStringLiteral("sink")).incomingConnections.size(), 1);
        // Neither side asked the other to drop the connection, and the
        // loading side connected only its own devices.
        QVERIFY(!log.contains(QStringLiteral("does not exist")));
        QVERIFY(!log.contains(QStringLiteral("Refused")));
    }

    void waitingConnectionFollowsItsLocalEnd_data()
    {
        QTest::addColumn<bool>("removed");
        QTest::newRow("renamed") << false;
        QTest::newRow("removed") << true;
    }
    void waitingConnectionFollowsItsLocalEnd()
    {
        // While its peer is away, the connection's local end is renamed or
        // removed: the connection made when the peer comes is the one the
        // file holds, and a removed end asks for nothing.
        QFETCH(bool, removed);
        Node beta(QStringLiteral("beta"), {}, {QStringLiteral("sink:sink")});
        beta->autoConnect(QStringLiteral("source@alpha"), QStringLiteral("sink"), QStringLiteral("output(double)"),
                          QStringLiteral("setValue(double)"));
        if (removed) {
            beta->removeDevice(QStringLiteral("sink"));
            QVERIFY(beta->pendingConnections(QStringLiteral("alpha")).isEmpty());
        } else {
            QVERIFY(beta->renameDevice(QStringLiteral("sink"), QStringLiteral("drain")));
            QCOMPARE(beta->pendingConnections(QStringLiteral("alpha")),
                     QStringList{"source@alpha/drain/output(double)/setValue(double)"});
        }

        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), {}, {QStringLiteral("source:source")});
        QVERIFY(linked(alpha, QStringLiteral("alpha"), beta, QStringLiteral("beta")));
        if (!removed) {
            auto* drain = qobject_cast<ValueSink*>(beta->getDevice(QStringLiteral("drain")));
            QVERIFY(emitUntilReceived(alpha, drain, 1));
        }
        QTRY_VERIFY_WITH_TIMEOUT(beta->getDevices().contains(QStringLiteral("source@alpha")), waitMs);
        QVERIFY(!log.contains(QStringLiteral("does not exist")));
        QCOMPARE(alpha->getDeviceInfo(QStringLiteral("source")).outgoingConnections.size(), removed ? 0 : 1);
    }

    void disconnectingDropsTheWaitingText()
    {
        Node alpha(QStringLiteral("alpha"), {}, {QStringLiteral("sink:sink")});
        alpha->autoConnect(QStringLiteral("source@beta"), QStringLiteral("sink"), QStringLiteral("output(double)"),
                           QStringLiteral("setValue(double)"));
        alpha->autoConnect(QStringLiteral("source@bravo"), QStringLiteral("sink"), QStringLiteral("output(double)"),
                           QStringLiteral("setValue(double)"));
        alpha->disconnectDevices(QStringLiteral("source@beta"), QStringLiteral("sink"),
                                 QStringLiteral("output(double)"), QStringLiteral("setValue(double)"));
        QVERIFY(alpha->pendingConnections(QStringLiteral("beta")).isEmpty());
        QCOMPARE(alpha->pendingConnections(QStringLiteral("bravo")).size(), 1);
        QCOMPARE(alpha->getDeviceInfo(QStringLiteral("sink")).incomingConnections.size(), 1);
    }

    void lossParksOnlyThatPeersConnections()
    {
        Node alpha(QStringLiteral("alpha"), {}, {QStringLiteral("sink:sink")});
        alpha->autoConnect(QStringLiteral("source@bravo"), QStringLiteral("sink"), QStringLiteral("output(double)"),
                           QStringLiteral("setValue(double)"));
        auto b = std::make_unique<Node>(QStringLiteral("b"));
        QVERIFY(linked(alpha, QStringLiteral("alpha"), *b, QStringLiteral("b")));
        b.reset();
        QTRY_VERIFY_WITH_TIMEOUT(alpha->peers().isEmpty(), waitMs);
        QVERIFY(alpha->pendingConnections(QStringLiteral("b")).isEmpty());
        QCOMPARE(alpha->pendingConnections(QStringLiteral("bravo")).size(), 1);
    }

    void queriesWithinRights_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QByteArray>("peerSettings");
        QTest::addColumn<bool>("granted");
        QTest::newRow("read-only by default") << QByteArray("cellName=alpha\n") << QByteArray() << false;
        QTest::newRow("granted by name") << QByteArray("grantedPeers=beta\n") << QByteArray() << true;
        QTest::newRow("granted to every peer") << QByteArray("grantedPeers=*\n") << QByteArray() << true;
        QTest::newRow("another peer granted") << QByteArray("grantedPeers=gamma\n") << QByteArray() << false;
        QTest::newRow("granted under the cell key")
            << QByteArray("cellKey=tulip\ngrantedPeers=beta\n") << QByteArray("cellKey=tulip\n") << true;
    }
    void queriesWithinRights()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, peerSettings);
        QFETCH(bool, granted);
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), settings, {QStringLiteral("sink:sink")});
        Node beta(QStringLiteral("beta"), peerSettings);
        QVERIFY(linked(alpha, QStringLiteral("alpha"), beta, QStringLiteral("beta")));
        QTRY_VERIFY_WITH_TIMEOUT(beta->getDevices().contains(QStringLiteral("sink@alpha")), waitMs);
        beta->setDeviceParameter(QStringLiteral("sink@alpha"), QStringLiteral("gain"), QStringLiteral("5"));
        const auto gain = [&alpha] { return alpha->getDeviceProxy(QStringLiteral("sink"))->getParam(QStringLiteral("gain")); };
        if (granted) {
            QTRY_COMPARE_WITH_TIMEOUT(gain(), QStringLiteral("5"), waitMs);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Refused \"deviceparam\" from peer \"beta\"")), waitMs);
            QCOMPARE(gain(), QStringLiteral("1"));
        }
    }

    void anotherCellKeyIsRefused()
    {
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), "cellKey=tulip\n");
        Node beta(QStringLiteral("beta"), "cellKey=rose\n");
        // Neither takes the other's announcement, so neither dials.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("its proof was not made with this cell's key")), waitMs);
        QVERIFY(alpha->peers().isEmpty());
        QVERIFY(beta->peers().isEmpty());
        QVERIFY(!log.contains(QStringLiteral("tulip")));
    }

    void peerWithTheOwnNameIsRefused()
    {
        LogCatcher log;
        Node first(QStringLiteral("same"));
        Node second(QStringLiteral("same"));
        QMetaObject::invokeMethod(second.manager.get(), "remoteDmFound", Q_ARG(QString, QStringLiteral("same")),
                                  Q_ARG(QHostAddress, QHostAddress::LocalHost), Q_ARG(ushort, first->port()));
        // The line says what is done in place of the exit it announces.
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QStringLiteral("Connected host name and our name are the same! The program can't work "
                                        "properly. Exiting... Not exiting: the link to that peer is ended")),
            waitMs);
        QVERIFY(!first->peers().contains(QStringLiteral("same")));
        QVERIFY(!second->peers().contains(QStringLiteral("same")));
        // Both go on: a third manager still links to them, and keeps one of
        // them, as it holds one peer of a name.
        Node third(QStringLiteral("third"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return third->peers() == QStringList{"same"}
                       && (first->peers().contains(QStringLiteral("third"))
                           || second->peers().contains(QStringLiteral("third")));
            },
            waitMs));
    }

    void burstsOnANewLink()
    {
        Node alpha(QStringLiteral("alpha"), {}, {QStringLiteral("sink:sink"), QStringLiteral("source:source")});
        LinkTest::ScriptedPeer peer;
        QVERIFY(peer.isReady());
        alpha->connectionEstablished(peer.link());
        peer.send("V1");
        peer.send("Rname:zed");
        QVERIFY(peer.waitForMessages(7));
        QStringList first = keys(peer.messages().mid(1, 6));
        QCOMPARE(first, (QStringList{"Rname:alpha", "Rdevicechanged", "Rdevicestatechanged:sink/1", "Rdevicechanged",
                                     "Rdevicestatechanged:source/1", "Rstatus:ready"}));

        peer.send("Rstatus:ready");
        QVERIFY(peer.waitForMessages(12));
        QCOMPARE(keys(peer.messages().mid(7, 4)), (QStringList{"Rdevicechanged", "Rdevicestatechanged:sink/1",
                                                                "Rdevicechanged", "Rdevicestatechanged:source/1"}));
        QVERIFY(peer.messages().at(11).startsWith("Rtypesinfo:"));
        QVERIFY(peer.messages().at(11).contains("\\sink"));
        QCOMPARE(alpha->peers(), QStringList{"zed"});

        // A local change reaches the peer under the device's plain name.
        alpha->deinitialiseDevice(QStringLiteral("sink"));
        QVERIFY(peer.waitForMessage("Rdevicestatechanged:sink/3"));

        // A connection this side cannot make is logged here.
        LogCatcher log;
        peer.send("Qcreateconnection/nosuch/log@zed/output(double)/setValue(double)");
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Cannot connect \"nosuch@alpha\" with \"log@zed\"")), waitMs);
    }

    void descriptionsOnlyToALinkThatIntroducedItself_data()
    {
        QTest::addColumn<QByteArray>("cellKey");
        QTest::addColumn<bool>("saysVersion");
        QTest::addColumn<bool>("saysName");
        QTest::addColumn<QByteArray>("proves");
        QTest::addColumn<bool>("described");
        const QByteArray key("tulip");
        QTest::newRow("silent") << QByteArray() << false << false << QByteArray() << false;
        QTest::newRow("version alone") << QByteArray() << true << false << QByteArray() << false;
        QTest::newRow("name without a version") << QByteArray() << false << true << QByteArray() << false;
        QTest::newRow("version and name") << QByteArray() << true << true << QByteArray() << true;
        QTest::newRow("under a cell key, version alone") << key << true << false << QByteArray() << false;
        QTest::newRow("under a cell key, name not proved") << key << true << true << QByteArray() << false;
        QTest::newRow("under a cell key, proved without a name") << key << true << false << QByteArray("zed") << false;
        QTest::newRow("under a cell key, name proved") << key << true << true << QByteArray("zed") << true;
    }
    void descriptionsOnlyToALinkThatIntroducedItself()
    {
        // A connection is sent this manager's devices only once it said its
        // version and its name and, under a cell key, proved that name; a
        // peer that does receives all of them, in the order of every start.
        QFETCH(QByteArray, cellKey);
        QFETCH(bool, saysVersion);
        QFETCH(bool, saysName);
        QFETCH(QByteArray, proves);
        QFETCH(bool, described);
        QuietLinks quiet;
        Node alpha(QStringLiteral("alpha"), cellKey.isEmpty() ? QByteArray() : "cellKey=" + cellKey + "\n",
                   {QStringLiteral("sink:sink"), QStringLiteral("source:source")});
        LinkTest::ScriptedPeer peer(cellKey, QStringLiteral("alpha"));
        QVERIFY(introduceZed(alpha, peer, cellKey, proves, saysVersion, saysName));
        const QStringList burst{"Rname:alpha",    "Rdevicechanged", "Rdevicestatechanged:sink/1",
                                "Rdevicechanged", "Rdevicestatechanged:source/1", "Rstatus:ready"};
        const auto told = [&peer] {
            QStringList texts = keys(peer.messages());
            // The link's own messages (version, proof, keep-alives) aside.
            texts.erase(std::remove_if(texts.begin(), texts.end(),
                                       [](const QString& text) { return !text.startsWith(QLatin1Char('R')); }),
                        texts.end());
            return texts;
        };
        if (described) {
            QTRY_COMPARE_WITH_TIMEOUT(told(), burst, waitMs);
            return;
        }
        // What the link handed on is applied here, and whatever that would
        // send has had its turn. Under a cell key a name said before its
        // proof ends the link.
        const bool endsOnItsName = !cellKey.isEmpty() && saysName && proves.isEmpty();
        QCOMPARE(peer.sync(), !endsOnItsName);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        if (endsOnItsName) {
            QVERIFY(!told().contains(QStringLiteral("Rdevicechanged")));
        } else {
            QVERIFY(peer.sync());
            QCOMPARE(told(), QStringList{"Rname:alpha"});
        }
        QVERIFY(alpha->peers().isEmpty());
    }

    void welcomeShowsTheDevicesAsTheyAreNow_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QByteArray>("notice");
        QTest::newRow("a parameter set") << "parameter" << QByteArray(SIGNAL(deviceChanged(QString)));
        QTest::newRow("its text") << "text" << QByteArray(SIGNAL(deviceDescriptionChanged(QString, QString)));
        QTest::newRow("deinitialised") << "deinitialise"
                                       << QByteArray(SIGNAL(deviceStateChanged(QString, BaseDevice::DeviceState)));
        QTest::newRow("renamed") << "rename" << QByteArray(SIGNAL(deviceRenamed(QString, QString)));
        QTest::newRow("connected") << "connect" << QByteArray(SIGNAL(deviceChanged(QString)));
        QTest::newRow("a connection waiting for its peer") << "wait" << QByteArray();
        QTest::newRow("another device created") << "create" << QByteArray(SIGNAL(deviceRegistered(QString)));
        QTest::newRow("removed") << "remove" << QByteArray(SIGNAL(deviceRemoved(QString)));
    }
    void welcomeShowsTheDevicesAsTheyAreNow()
    {
        // Peers that link one after another are sent what the first was,
        // made once, but each device that changed in between as it is now.
        QFETCH(QString, change);
        QFETCH(QByteArray, notice);
        QuietLinks quiet;
        Node alpha(QStringLiteral("alpha"), {}, {QStringLiteral("sink:sink"), QStringLiteral("source:source")});
        LinkTest::ScriptedPeer first;
        QVERIFY(introduceZed(alpha, first, QByteArray(), QByteArray()));
        QVERIFY(first.waitForMessage("Rstatus:ready"));
        QCOMPARE(describedTo(first), describedNow(alpha));

        std::unique_ptr<QSignalSpy> told;
        if (!notice.isEmpty())
            told = std::make_unique<QSignalSpy>(alpha.manager.get(), notice.constData());
        const QString sink = QStringLiteral("sink");
        if (change == QLatin1String("parameter"))
            alpha->setDeviceParameter(sink, QStringLiteral("gain"), QStringLiteral("5"));
        else if (change == QLatin1String("text"))
            alpha->getDevice(sink)->setDescription(QStringLiteral("tank 3"));
        else if (change == QLatin1String("deinitialise"))
            alpha->deinitialiseDevice(sink);
        else if (change == QLatin1String("rename"))
            QVERIFY(alpha->renameDevice(sink, QStringLiteral("drain")));
        else if (change == QLatin1String("connect"))
            alpha->connectDevices(QStringLiteral("source"), sink, QStringLiteral("output(double)"),
                                  QStringLiteral("setValue(double)"));
        else if (change == QLatin1String("wait"))
            QVERIFY(!alpha->autoConnect(QStringLiteral("source@beta"), sink, QStringLiteral("output(double)"),
                                        QStringLiteral("setValue(double)")));
        else if (change == QLatin1String("create"))
            QVERIFY(alpha->createDevice(QStringLiteral("sink"), QStringLiteral("sink2"), false));
        else if (change == QLatin1String("remove"))
            alpha->removeDevice(QStringLiteral("source"));
        if (told)
            QTRY_VERIFY_WITH_TIMEOUT(!told->isEmpty(), waitMs);
        const QList<QByteArray> now = describedNow(alpha);
        QVERIFY(now != describedTo(first));

        LinkTest::ScriptedPeer second;
        QVERIFY(introduceZed(alpha, second, QByteArray(), QByteArray()));
        QVERIFY(second.waitForMessage("Rstatus:ready"));
        QCOMPARE(describedTo(second), now);
    }

    void peerLeavingMidWelcomeLeavesNothingBehind()
    {
        // Descriptions large enough that the welcome fills the link's
        // socket and the system's buffers: a peer that reads none of it
        // holds its link part way through the welcome, and leaves there.
        QuietLinks quiet;
        QStringList devices;
        for (int i = 0; i < 40; ++i)
            devices << QStringLiteral("sink%1:sink").arg(i);
        Node alpha(QStringLiteral("alpha"), {}, devices);
        QSignalSpy changed(alpha.manager.get(), &DeviceManager::deviceChanged);
        const QString large(200 * 1000, QLatin1Char('d'));
        for (const QString& device : alpha->getDevices())
            alpha->setDeviceParameter(device, QStringLiteral("gain"), large);
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= devices.size(), waitMs);
        QCOMPARE(alpha->getDeviceProxy(QStringLiteral("sink0"))->getParam(QStringLiteral("gain")), large);
        const qint64 heldBefore = LinkBudget::totalBytes();

        QTcpSocket stranger;
        stranger.setReadBufferSize(4096);
        stranger.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        stranger.connectToHost(QHostAddress::LocalHost, alpha->port());
        QVERIFY(stranger.waitForConnected(waitMs));
        stranger.write(LinkTest::frame("V1") + LinkTest::frame("Rname:yak"));
        // What waits for it beyond what its link's socket may hold waits in
        // the link's outbox: the rest of the welcome.
        QTRY_VERIFY_WITH_TIMEOUT(LinkBudget::totalBytes() - heldBefore > 2 * NetworkConnection::maxUnsentBytes,
                                 waitMs);
        stranger.abort();
        QTRY_COMPARE_WITH_TIMEOUT(LinkBudget::totalBytes(), heldBefore, waitMs);

        // The welcome it left is whole for the next peer. The welcome is
        // large: the peer reads it over a link with a thread of its own, as
        // a peer on another host does, and is given the time it takes.
        PlainPeer next;
        QVERIFY(next.linkTo(alpha->port()));
        next.send("V1");
        next.send("Rname:zed");
        QVERIFY(next.waitForMessage("Rstatus:ready", 4 * waitMs));
        QCOMPARE(describedTo(next.messages), describedNow(alpha));
    }

    void peerLinkedWhileTheHostLoadsIsSentItsDevicesAtTheEnd()
    {
        // A peer links while the host initialises its devices, whose
        // descriptions together are far more than may wait for a peer that
        // lags, and takes them at 10 MB/s. It is sent them once the host is
        // done, as one welcome made for all peers, and then their answers:
        // sent each as it changed, they would count as its lag, which it
        // would need longer than its time-out to take, and the host would
        // end it as too slow a reader.
        constexpr int devices = 100;
        QuietLinks quiet;
        NetworkConnection::setKeepAliveInterval(NetworkConnection::defaultKeepAliveIntervalMs);
        NetworkConnection::setBaseTimeout(2000);
        QStringList sinks;
        for (int i = 0; i < devices; ++i)
            sinks << QStringLiteral("sink%1:sink").arg(i);
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n", sinks, false);
        PlainPeer yak;
        yak.socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        QVERIFY(yak.linkTo(alpha->port()));
        yak.send("V1");
        yak.send("Rname:yak");
        yak.send("Rstatus:ready");
        // Next to nothing at first.
        yak.readSlowly(4096, 100);
        QTRY_VERIFY_WITH_TIMEOUT(alpha->peers().contains(QStringLiteral("yak")), waitMs);

        const QString large(200 * 1000, QLatin1Char('d'));
        for (int i = 0; i < devices; ++i)
            alpha->setDeviceParameter(QStringLiteral("sink%1").arg(i), QStringLiteral("gain"), large);
        alpha.initialise();
        QVERIFY(alpha->isInitialised());
        // All of it waits for the peer, which has read nothing.
        QTRY_VERIFY_WITH_TIMEOUT(LinkBudget::totalBytes() > 2 * NetworkConnection::maxWaitingBytes, waitMs);
        QVERIFY(alpha->peers().contains(QStringLiteral("yak")));

        // Read now, each device is described as it is, then its answer told.
        yak.readSlowly(1024 * 1024, 100);
        QVERIFY(yak.waitForMessage("Rdeviceinitialised:sink" + QByteArray::number(devices - 1) + "/1", 4 * waitMs));
        QVERIFY(alpha->peers().contains(QStringLiteral("yak")));
        const QHash<QString, DeviceInfo> described = describedBeforeInitialised(yak.messages, 0);
        for (int i = 0; i < devices; ++i) {
            const QString sink = QStringLiteral("sink%1").arg(i);
            const QString failure = describedAsInitialised(described, sink);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            const DeviceInfo& info = described[sink];
            const auto gain = std::find_if(info.params.cbegin(), info.params.cend(),
                                           [](const Param& param) { return param.name() == QLatin1String("gain"); });
            QVERIFY(gain != info.params.cend());
            QCOMPARE(gain->raw().size(), large.size());
        }
    }

    void welcomeAfterLoadingSendsWhatTheAnswersBrought()
    {
        // A peer linked while the host initialises devices in a thread of
        // their own is sent them all once they are done. Each device's
        // answer brought its description, read in that thread as it
        // answered: the welcome sends those, rather than read every device
        // again from that thread, one wait at a time, while the peer waits.
        constexpr int devices = 200;
        QuietLinks quiet;
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n", {}, false);
        alpha->registerDeviceType<SlowlyDescribedSink>(QStringLiteral("slow"));
        for (int i = 0; i < devices; ++i)
            alpha->createDevice(QStringLiteral("slow"), QStringLiteral("s%1").arg(i), false);
        alpha->assignThreads();
        LinkTest::ScriptedPeer zed;
        QVERIFY(announceZed(alpha, zed, QByteArray(), QByteArray()));
        QTRY_COMPARE_WITH_TIMEOUT(alpha->peers(), QStringList{"zed"}, waitMs);
        QVERIFY(zed.sync());
        const int start = zed.messages().size();
        int describedAtTheEnd = -1;
        connect(alpha.manager.get(), &DeviceManager::initialised, this,
                [&describedAtTheEnd] { describedAtTheEnd = SlowlyDescribedSink::described; });

        alpha.initialise();
        QVERIFY(alpha->isInitialised());
        QVERIFY(zed.waitForMessage("Rdeviceinitialised:s" + QByteArray::number(devices - 1) + "/1"));
        QCOMPARE(SlowlyDescribedSink::described - describedAtTheEnd, 0);
        const QHash<QString, DeviceInfo> described = describedBeforeInitialised(zed.messages(), start);
        for (int i = 0; i < devices; ++i) {
            const QString sink = QStringLiteral("s%1").arg(i);
            const QString failure = describedAsInitialised(described, sink);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            const DeviceInfo& info = described[sink];
            QCOMPARE(info.threadName, QStringLiteral("defaultThread"));
        }
    }

    void welcomeIsMadeASliceAtATime()
    {
        // Describing every device to a peer that links takes the host's
        // thread long when it has many: the welcome is made a slice at a
        // time, and the event loop runs between the slices. A peer that
        // links while it is made, after a device it described changed, is
        // sent that device as it is now.
        constexpr int devices = 2000;
        QuietLinks quiet;
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n", {}, false);
        addSlowSinks(alpha, devices);
        QVERIFY(alpha->isInitialised());

        const int before = SlowlyDescribedSink::described;
        int mostInOnePass = 0;
        int atLastPass = before;
        std::unique_ptr<LinkTest::ScriptedPeer> second;
        // A timer of no interval fires once in every pass of the loop.
        QTimer pass;
        pass.setInterval(0);
        connect(&pass, &QTimer::timeout, this, [&] {
            const int now = SlowlyDescribedSink::described;
            mostInOnePass = qMax(mostInOnePass, now - atLastPass);
            const bool making = now > atLastPass && now - before < devices;
            atLastPass = now;
            // The first device is described, the welcome is not made yet.
            if (making && !second) {
                alpha->setDeviceParameter(QStringLiteral("s0"), QStringLiteral("gain"), QStringLiteral("7"));
                second = std::make_unique<LinkTest::ScriptedPeer>();
                introduceZed(alpha, *second, QByteArray(), QByteArray());
            }
        });
        pass.start();
        LinkTest::ScriptedPeer first;
        QVERIFY(introduceZed(alpha, first, QByteArray(), QByteArray()));
        QVERIFY(first.waitForMessage("Rstatus:ready"));
        QVERIFY(SlowlyDescribedSink::described - before >= devices);
        QVERIFY2(mostInOnePass < devices / 10,
                 qPrintable(QStringLiteral("%1 devices described in one pass").arg(mostInOnePass)));
        QTRY_VERIFY_WITH_TIMEOUT(second && second->messages().contains("Rstatus:ready"), waitMs);
        pass.stop();
        QCOMPARE(describedTo(first).size(), 2 * devices);
        QCOMPARE(describedTo(*second), describedNow(alpha));
    }

    void queriesRightAfterReadyWaitForTheWelcome()
    {
        // A peer may ask as soon as it has said it is ready, while the host
        // still makes its welcome: its queries wait until the host has taken
        // it in, and are served then, not lost for want of a peer.
        constexpr int devices = 2000;
        QuietLinks quiet;
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n", {QStringLiteral("source:source")}, false);
        addSlowSinks(alpha, devices);
        QVERIFY(alpha->isInitialised());
        const int before = SlowlyDescribedSink::described;

        LinkTest::ScriptedPeer zed;
        QVERIFY(joinAs(alpha, zed, "zed"));
        zed.send("Qcreateconnection/source/y@zed/output(double)/input(double)");
        QVERIFY(zed.waitForMessage("Rstatus:ready"));
        // The query came before the welcome was made.
        QVERIFY(SlowlyDescribedSink::described - before >= devices);
        const auto made = [&alpha] {
            QStringList names;
            for (const Connection& record : alpha->getDeviceInfo(QStringLiteral("source")).outgoingConnections)
                names << record.deviceName;
            return names;
        };
        QTRY_COMPARE_WITH_TIMEOUT(made(), QStringList{QStringLiteral("y@zed")}, waitMs);
    }

    void aPeersBacklogHoldsUpNoOtherPeer()
    {
        // A peer without granted rights renames its device back and forth
        // far faster than the host applies; another peer's notice is applied
        // in its turn, not behind the backlog of the first.
        QuietLinks quiet;
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n");
        const int floodSize = 3 * NetworkConnection::maxUnappliedMessages / 2;
        FloodingPeer flood("zed", alpha->port(),
                           (LinkTest::frame("Rdevicerenamed:gen/gen2") + LinkTest::frame("Rdevicerenamed:gen2/gen"))
                               .repeated(floodSize / 2));
        FloodingPeer other("yak", alpha->port(), LinkTest::frame("Rdevicerenamed:gen/gen3"));
        QTRY_VERIFY_WITH_TIMEOUT(alpha->peers().contains(QStringLiteral("zed")), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(alpha->peers().contains(QStringLiteral("yak")), waitMs);

        // Each notice costs the host's thread a millisecond.
        int flooded = 0;
        int floodedBeforeTheOther = -1;
        connect(alpha.manager.get(), &DeviceManager::deviceRenamed, this, [&](const QString& from) {
            if (from.endsWith(QLatin1String("@yak")))
                floodedBeforeTheOther = flooded;
            else
                ++flooded;
            QElapsedTimer work;
            work.start();
            while (work.nsecsElapsed() < 1000 * 1000) {
            }
        });
        flood.go();
        // Its link reads far ahead of the host: it is held at its bound.
        QTRY_VERIFY_WITH_TIMEOUT(flooded >= 20, waitMs);
        const int floodedWhenSent = flooded;
        other.go();
        QTRY_VERIFY_WITH_TIMEOUT(floodedBeforeTheOther >= 0, waitMs);
        QVERIFY2(floodedBeforeTheOther - floodedWhenSent < 100,
                 qPrintable(QStringLiteral("%1 notices of the flood applied first")
                                .arg(floodedBeforeTheOther - floodedWhenSent)));
    }

    void linkThatIsNotReadyInTime_data()
    {
        QTest::addColumn<QByteArray>("cellKey");
        QTest::addColumn<QList<QByteArray>>("said");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("ended");
        const QByteArray state = "Rdevicestatechanged:gen/1";
        const QByteArray described = "Rdevicechanged:" + generatorDescription();
        const QList<QByteArray> slowly{described, state, described, state, described, state, described, state};
        const QString late = QStringLiteral("it did not say it is ready within %1 ms")
                                 .arg(NetworkDeviceManager::readyTimeouts * 1000);
        QTest::newRow("introduced, then only keep-alives") << QByteArray() << QList<QByteArray>{} << 0 << false << late;
        QTest::newRow("its devices, slower than the time-out in all")
            << QByteArray() << slowly << 300 << true << QString();
        QTest::newRow("its devices, not proved under the cell key")
            << QByteArray("tulip") << slowly << 300 << false
            << "it sent the response \"name\" before it proved its name under the cell key";
        QTest::newRow("a description text before it is ready")
            << QByteArray() << QList<QByteArray>{"Rdevicedescription:gen/" + QByteArray(200 * 1000, 'x')} << 0
            << false << "it sent \"devicedescription\" before it said it is ready";
        // Refused, and ended in time all the same.
        QTest::newRow("a query before it is ready")
            << QByteArray() << QList<QByteArray>{"Qcreateconnection/sink/gen@zed/output(double)/setValue(double)"}
            << 0 << false
            << "Refused \"createconnection\" from peer \"zed\": the peer has not said it is ready";
    }
    void linkThatIsNotReadyInTime()
    {
        // A manager says it is ready once it has described its devices; a
        // link that does not, or that says more before, is no manager and
        // is ended. Describing many devices takes as long as it takes, for a
        // peer that may become one.
        QFETCH(QByteArray, cellKey);
        QFETCH(QList<QByteArray>, said);
        QFETCH(int, intervalMs);
        QFETCH(bool, ready);
        QFETCH(QString, ended);
        LogCatcher log;
        QuietLinks quiet;
        NetworkConnection::setBaseTimeout(1000);
        const QByteArray settings = cellKey.isEmpty() ? QByteArray("cellName=alpha\n") : "cellKey=" + cellKey + "\n";
        Node alpha(QStringLiteral("alpha"), settings, {QStringLiteral("sink:sink")});
        LinkTest::ScriptedPeer peer(cellKey, QStringLiteral("alpha"));
        QVERIFY(introduceZed(alpha, peer, cellKey, QByteArray()));
        // The link itself stays alive meanwhile.
        int keepAlive = 0;
        QTimer alive;
        connect(&alive, &QTimer::timeout, this, [&] { peer.send("KQ" + QByteArray::number(++keepAlive)); });
        alive.start(100);
        // The peer says one message every interval, and then "ready" if it
        // does.
        QList<QByteArray> toSay = said;
        if (ready)
            toSay << "Rstatus:ready";
        QTimer saying;
        connect(&saying, &QTimer::timeout, this, [&] {
            if (!toSay.isEmpty())
                peer.send(toSay.takeFirst());
        });
        saying.start(intervalMs);
        if (ready) {
            QTRY_VERIFY_WITH_TIMEOUT(alpha->peers().contains(QStringLiteral("zed")), waitMs);
            QVERIFY(!log.contains(QStringLiteral("is ended")));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!peer.link(), waitMs);
        QVERIFY(log.contains(ended));
        QVERIFY(alpha->peers().isEmpty());
    }

    void queriesOfAPeer_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<bool>("servedForEveryPeer");
        QTest::addColumn<QString>("word");
        QTest::newRow("deviceparam") << QByteArray("deviceparam/sink/gain/7") << false << "deviceparam";
        QTest::newRow("initdevice") << QByteArray("initdevice/0/sink") << false << "initdevice";
        QTest::newRow("renamedevice") << QByteArray("renamedevice/sink/drain") << false << "renamedevice";
        QTest::newRow("removedevice") << QByteArray("removedevice/sink") << false << "removedevice";
        QTest::newRow("createdevice") << QByteArray("createdevice/alpha\\sink") << false << "createdevice";
        QTest::newRow("connection into a local slot")
            << QByteArray("createconnection/source/sink/output(double)/setValue(double)") << false << "createconnection";
        QTest::newRow("values sent to the peer")
            << QByteArray("createconnection/source/log@zed/output(double)/setValue(double)") << true << "createconnection";
    }
    void queriesOfAPeer()
    {
        QFETCH(QByteArray, query);
        QFETCH(bool, servedForEveryPeer);
        QFETCH(QString, word);
        // What each query changes, read before and after.
        const auto state = [](NetworkDeviceManager& m) {
            return QStringList{m.getDeviceProxy(QStringLiteral("sink"))
                                   ? m.getDeviceProxy(QStringLiteral("sink"))->getParam(QStringLiteral("gain"))
                                   : QString(),
                               QString::number(m.isDeviceInitialised(QStringLiteral("sink"))),
                               QString::number(m.deviceExists(QStringLiteral("drain"))),
                               QString::number(m.deviceExists(QStringLiteral("sink0"))),
                               QString::number(m.getDeviceInfo(QStringLiteral("sink")).incomingConnections.size()),
                               QString::number(m.getDeviceInfo(QStringLiteral("source")).outgoingConnections.size())}
                .join(QLatin1Char(' '));
        };
        for (const bool granted : {false, true}) {
            LogCatcher log;
            Node alpha(QStringLiteral("alpha"), granted ? "grantedPeers=zed\n" : "cellName=alpha\n",
                       {QStringLiteral("sink:sink"), QStringLiteral("source:source")});
            LinkTest::ScriptedPeer peer;
            alpha->connectionEstablished(peer.link());
            peer.send("V1");
            peer.send("Rname:zed");
            peer.send("Rstatus:ready");
            QTRY_COMPARE_WITH_TIMEOUT(alpha->peers(), QStringList{"zed"}, waitMs);
            const QString before = state(*alpha.manager);
            peer.send("Q" + query);
            if (granted || servedForEveryPeer) {
                QTRY_VERIFY_WITH_TIMEOUT(state(*alpha.manager) != before, waitMs);
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(log.contains("Refused \"" + word + "\" from peer \"zed\""), waitMs);
                QCOMPARE(state(*alpha.manager), before);
            }
        }
    }

    void refusedQueriesChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QString>("word");
        QTest::newRow("createconnection of the connection made")
            << QByteArray("createconnection/gen@zed/sink@alpha/output(double)/setValue(double)") << "createconnection";
        QTest::newRow("createconnection between local devices")
            << QByteArray("createconnection/source/sink/output(double)/setValue(double)") << "createconnection";
        QTest::newRow("removeconnection between local devices")
            << QByteArray("removeconnection/source/sink/output(double)/setValue(double)") << "removeconnection";
        QTest::newRow("createdevice") << QByteArray("createdevice/alpha\\sink") << "createdevice";
        QTest::newRow("removedevice") << QByteArray("removedevice/sink") << "removedevice";
        QTest::newRow("renamedevice") << QByteArray("renamedevice/sink/drain") << "renamedevice";
        QTest::newRow("deviceparam") << QByteArray("deviceparam/sink/gain/7") << "deviceparam";
        QTest::newRow("initdevice 0") << QByteArray("initdevice/0/sink") << "initdevice";
        QTest::newRow("initdevice 1") << QByteArray("initdevice/1/source") << "initdevice";
    }
    void refusedQueriesChangeNothing()
    {
        QFETCH(QByteArray, query);
        QFETCH(QString, word);
        QuietLinks quiet;
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n",
                   {QStringLiteral("sink:sink"), QStringLiteral("source:source")});
        LinkTest::ScriptedPeer zed;
        QVERIFY(announceZed(alpha, zed, QByteArray(), QByteArray()));
        QTRY_COMPARE_WITH_TIMEOUT(alpha->peers(), QStringList{"zed"}, waitMs);
        alpha->connectDevices(QStringLiteral("source"), QStringLiteral("sink"), QStringLiteral("output(double)"),
                              QStringLiteral("setValue(double)"));
        QVERIFY(alpha->autoConnect(QStringLiteral("gen@zed"), QStringLiteral("sink"), QStringLiteral("output(double)"),
                                   QStringLiteral("setValue(double)")));
        QVERIFY(zed.waitForMessage("Qcreateconnection/gen@zed/sink@alpha/output(double)/setValue(double)"));
        auto* sink = qobject_cast<ValueSink*>(alpha->getDevice(QStringLiteral("sink")));
        QVERIFY(sink);

        const auto state = [&alpha] {
            QStringList devices = alpha->getDevices();
            devices.sort();
            QStringList lines{devices.join(QLatin1Char(','))};
            for (const QString& name : {QStringLiteral("sink"), QStringLiteral("source")}) {
                const DeviceInfo info = alpha->getDeviceInfo(name);
                QStringList records;
                for (const Connection& record : info.incomingConnections + info.outgoingConnections)
                    records << record.deviceName + QLatin1Char('.') + record.signalSignature;
                lines << name + QLatin1Char(' ') + QString::number(alpha->isDeviceInitialised(name)) + QLatin1Char(' ')
                             + alpha->getDeviceProxy(name)->getParam(QStringLiteral("gain")) + QLatin1Char(' ')
                             + records.join(QLatin1Char(','));
            }
            return lines;
        };
        const QStringList before = state();
        zed.send("Q" + query);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("Refused \"" + word + "\" from peer \"zed\""), waitMs);
        QCOMPARE(state(), before);

        // The connection across the link still carries values.
        const QByteArray id = connectionId(QStringLiteral("gen@zed"), QStringLiteral("sink@alpha"),
                                           QStringLiteral("output(double)"), QStringLiteral("setValue(double)"));
        zed.send("R" + RemoteResponse::build(QLatin1String(RemoteResponse::connectionDataKey),
                                             RemoteResponse::connectionData(id, RemoteDeviceConnectionBlock::pack({2.5}))));
        QTRY_VERIFY_WITH_TIMEOUT(sink->values().contains(2.5), waitMs);
        QVERIFY(!log.contains(QStringLiteral("Unknown connection id")));
    }

    void queriesWithMoreFieldsThanTheirForm_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QString>("word");
        // Each, cut at its form, would act on another device or name.
        QTest::newRow("removedevice") << QByteArray("removedevice/source/zzz") << "removedevice";
        QTest::newRow("renamedevice") << QByteArray("renamedevice/sink/d/rain") << "renamedevice";
        QTest::newRow("createdevice with a bare path") << QByteArray("createdevice/alpha/sink") << "createdevice";
        QTest::newRow("initdevice") << QByteArray("initdevice/0/sink/x") << "initdevice";
        QTest::newRow("createconnection")
            << QByteArray("createconnection/source/sink/output(double)/setValue(double)/x") << "createconnection";
    }
    // A granted peer's query whose words do not fit its form is refused
    // whole, with a warning naming the peer and the query.
    void queriesWithMoreFieldsThanTheirForm()
    {
        QFETCH(QByteArray, query);
        QFETCH(QString, word);
        QuietLinks quiet;
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), "grantedPeers=zed\n",
                   {QStringLiteral("sink:sink"), QStringLiteral("source:source"), QStringLiteral("probe:sink")});
        LinkTest::ScriptedPeer zed;
        QVERIFY(announceZed(alpha, zed, QByteArray(), QByteArray()));
        QTRY_COMPARE_WITH_TIMEOUT(alpha->peers(), QStringList{"zed"}, waitMs);
        const auto state = [&alpha] {
            QStringList devices = alpha->getDevices();
            devices.sort();
            QStringList lines{devices.join(QLatin1Char(','))};
            for (const QString& name : {QStringLiteral("sink"), QStringLiteral("source")}) {
                const DeviceInfo info = alpha->getDeviceInfo(name);
                lines << name + QLatin1Char(' ') + QString::number(alpha->isDeviceInitialised(name))
                             + QLatin1Char(' ') + QString::number(info.incomingConnections.size())
                             + QLatin1Char(' ') + QString::number(info.outgoingConnections.size());
            }
            return lines;
        };
        const QStringList before = state();
        zed.send("Q" + query);
        // A query served after it shows it was read.
        zed.send("Qdeviceparam/probe/gain/7");
        QTRY_COMPARE_WITH_TIMEOUT(alpha->getDeviceProxy(QStringLiteral("probe"))->getParam(QStringLiteral("gain")),
                                  QStringLiteral("7"), waitMs);
        QVERIFY(log.contains("Refused \"" + word + "\" from peer \"zed\": it has more fields than its form"));
        QVERIFY(log.contains(QString::fromLatin1(query)));
        QCOMPARE(state(), before);
    }

    // A granted peer that asks for a type holding "@", of which no name can
    // be made, is answered, and the manager goes on serving.
    void creationOfATypeHoldingAtIsAnswered()
    {
        QuietLinks quiet;
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), "grantedPeers=zed\n", {QStringLiteral("probe:sink")});
        LinkTest::ScriptedPeer zed;
        QVERIFY(announceZed(alpha, zed, QByteArray(), QByteArray()));
        QTRY_COMPARE_WITH_TIMEOUT(alpha->peers(), QStringList{"zed"}, waitMs);
        const QStringList before = alpha->getDevices();
        zed.send("Qcreatedevice/alpha\\x@gamma");
        zed.send("Qdeviceparam/probe/gain/7");
        QTRY_COMPARE_WITH_TIMEOUT(alpha->getDeviceProxy(QStringLiteral("probe"))->getParam(QStringLiteral("gain")),
                                  QStringLiteral("7"), waitMs);
        QVERIFY(log.contains(
            QStringLiteral("Refused \"createdevice\" from peer \"zed\": there is no device type \"x@gamma\"")));
        QVERIFY(zed.waitForMessage("Rdeviceremoved:x@gamma0"));
        QCOMPARE(alpha->getDevices(), before);
    }

    void queriesThatCannotBeCarriedAreNotSent_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("sent");
        const QString notValid = QStringLiteral("is not valid");
        QTest::newRow("rename to a name holding /")
            << "rename" << QStringList{"gen@zed", "g/x@zed"} << "Device name \"g/x\" " + notValid << QByteArray();
        QTest::newRow("rename to a name the rule refuses")
            << "rename" << QStringList{"gen@zed", "g(1)@zed"} << "Device name \"g(1)\" " + notValid << QByteArray();
        QTest::newRow("rename to another manager's device")
            << "rename" << QStringList{"gen@zed", "g@beta"} << "that names a device of the manager \"beta\""
            << QByteArray();
        QTest::newRow("rename of a name holding /")
            << "rename" << QStringList{"gen/x@zed", "g@zed"} << "\"renamedevice\" is not sent to the manager \"zed\""
            << QByteArray();
        QTest::newRow("rename") << "rename" << QStringList{"gen@zed", "g2@zed"} << QString()
                                << QByteArray("Qrenamedevice/gen@zed/g2@zed");
        QTest::newRow("remove a name holding /")
            << "remove" << QStringList{"gen/zzz@zed"} << "\"removedevice\" is not sent to the manager \"zed\""
            << QByteArray();
        QTest::newRow("parameter name holding /")
            << "param" << QStringList{"gen@zed", "Function/x", "(A)"}
            << "\"Function/x\" holds \"/\", which separates the fields of a query" << QByteArray();
        QTest::newRow("value holding a zero byte")
            << "param" << QStringList{"gen@zed", "prefix", QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")}
            << "\"ab\\0cd\" holds a zero byte" << QByteArray();
        QTest::newRow("value holding /") << "param" << QStringList{"gen@zed", "file", "/tmp/x"} << QString()
                                         << QByteArray("Qdeviceparam/gen/file//tmp/x");
        QTest::newRow("known type") << "create" << QStringList{"zed/Debug/source"} << QString()
                                    << QByteArray("Qcreatedevice/zed\\Debug\\source");
        QTest::newRow("type holding @")
            << "create" << QStringList{"zed/x@gamma"}
            << "\"createdevice\" is not sent to the manager \"zed\": the type \"x@gamma\" holds \"@\"" << QByteArray();
        QTest::newRow("connection to a device in another letter case")
            << "connect" << QStringList{"GEN@zed", "sink"}
            << "no device is named GEN@zed (names are case-sensitive); gen@zed differs only in letter case"
            << QByteArray();
    }
    // What the peer could not read as it is meant is refused here, where the
    // caller hears of it, and never sent.
    void queriesThatCannotBeCarriedAreNotSent()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QFETCH(QByteArray, sent);
        QuietLinks quiet;
        Node beta(QStringLiteral("beta"), "cellName=alpha\n", {QStringLiteral("sink:sink")});
        LinkTest::ScriptedPeer zed;
        QVERIFY(announceZed(beta, zed, QByteArray(), QByteArray()));
        zed.send("Rtypesinfo:Debug\\source/Debug\\sink");
        QTRY_VERIFY_WITH_TIMEOUT(beta->getDeviceTypes(false).contains(QStringLiteral("zed/source")), waitMs);
        LogCatcher log;
        if (action == QLatin1String("rename")) {
            QCOMPARE(beta->renameDevice(arguments.at(0), arguments.at(1)), message.isEmpty());
        } else if (action == QLatin1String("remove")) {
            beta->removeDevice(arguments.at(0));
        } else if (action == QLatin1String("param")) {
            beta->setDeviceParameter(arguments.at(0), arguments.at(1), arguments.at(2));
        } else if (action == QLatin1String("create")) {
            const QString name = beta->createDevice(arguments.at(0), false);
            QCOMPARE(name.isEmpty(), !message.isEmpty());
            QCOMPARE(beta->getDeviceProxy(QStringLiteral("nosuchtype0@zed")), QSharedPointer<DeviceProxy>());
        } else {
            beta->connectDevices(arguments.at(0), arguments.at(1), QStringLiteral("output(double)"),
                                 QStringLiteral("setValue(double)"));
            QVERIFY(beta->getDeviceInfo(QStringLiteral("sink")).incomingConnections.isEmpty());
        }
        if (!message.isEmpty())
            QVERIFY2(log.contains(message), qPrintable(message));
        // Queries go in order: once a later one arrives, an earlier one
        // would have.
        const QByteArray last = sent.isEmpty() ? QByteArray("Qinitdevice/1/gen") : sent;
        if (sent.isEmpty())
            beta->initialiseDevice(QStringLiteral("gen@zed"));
        QVERIFY(zed.waitForMessage(last));
        QList<QByteArray> queries;
        for (const QByteArray& received : zed.messages()) {
            if (received.startsWith('Q'))
                queries << received;
        }
        QCOMPARE(queries, QList<QByteArray>{last});
    }

    void peerNamesDifferingOnlyInCase_data()
    {
        QTest::addColumn<QString>("zed");
        QTest::addColumn<QByteArray>("secondName");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("why");
        QTest::newRow("a linked peer's name") << "linked" << QByteArray("Zed") << "zed"
                                              << "the manager \"zed\" is linked";
        QTest::newRow("the own name") << "absent" << QByteArray("Beta") << ""
                                      << "the manager \"beta\" is linked or is this one";
        QTest::newRow("a lost peer's name") << "lost" << QByteArray("Zed") << ""
                                            << "the manager \"zed\" was linked before";
        QTest::newRow("a name connections wait for")
            << "awaited" << QByteArray("Zed") << "" << "connections wait for the manager \"zed\"";
    }
    // Device names are looked up without regard to letter case, qualified
    // ones too: a second peer whose name differs only so from a manager
    // known here, or from the one connections wait for, is not linked.
    void peerNamesDifferingOnlyInCase()
    {
        QFETCH(QString, zed);
        QFETCH(QByteArray, secondName);
        QFETCH(QString, kept);
        QFETCH(QString, why);
        QuietLinks quiet;
        LogCatcher log;
        Node beta(QStringLiteral("beta"), "cellName=alpha\n", {QStringLiteral("sink:sink")});
        LinkTest::ScriptedPeer first;
        if (zed == QLatin1String("linked") || zed == QLatin1String("lost")) {
            QVERIFY(announceZed(beta, first, QByteArray(), QByteArray()));
            QTRY_COMPARE_WITH_TIMEOUT(beta->peers(), QStringList{"zed"}, waitMs);
        }
        if (zed == QLatin1String("lost")) {
            first.socket().abort();
            QTRY_VERIFY_WITH_TIMEOUT(beta->peers().isEmpty(), waitMs);
        } else if (zed == QLatin1String("awaited")) {
            QVERIFY(!beta->autoConnect(QStringLiteral("gen@zed"), QStringLiteral("sink"),
                                       QStringLiteral("output(double)"), QStringLiteral("setValue(double)")));
            QCOMPARE(beta->pendingConnections(QStringLiteral("zed")).size(), 1);
        }
        LinkTest::ScriptedPeer second;
        QVERIFY(second.isReady());
        beta->connectionEstablished(second.link());
        second.send("V1");
        second.send("Rname:" + secondName);
        second.send("Rdevicechanged:" + generatorDescription());
        second.send("Rstatus:ready");
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("The link to the manager \"" + QString::fromLatin1(secondName)
                                              + "\" is ended: " + why),
                                 waitMs);
        QCOMPARE(beta->peers(), kept.isEmpty() ? QStringList() : QStringList{kept});
        QVERIFY(!beta->getDevices().contains("gen@" + QString::fromLatin1(secondName)));
        // The peer was sent no devices.
        QVERIFY(std::none_of(second.messages().cbegin(), second.messages().cend(),
                             [](const QByteArray& m) { return m.startsWith("Rdevicechanged:"); }));
    }

    void connectionNamingAPeerInAnotherCase_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("known");
        QTest::newRow("loaded before the peer links") << "gen@ZED" << true << "zed";
        QTest::newRow("made while the peer is linked") << "gen@ZED" << false << "zed";
        QTest::newRow("the own name in another case") << "gen@BETA" << false << "beta";
    }
    // A connection naming a manager in another letter case than one known
    // here is not made, says why as a plain manager does of a device, and
    // is kept as written; it reaches no other manager, and the one it names
    // is not linked while the other is known.
    void connectionNamingAPeerInAnotherCase()
    {
        QFETCH(QString, sender);
        QFETCH(bool, loaded);
        QFETCH(QString, known);
        QuietLinks quiet;
        LogCatcher log;
        QTemporaryDir dir;
        const QString text = sender + QStringLiteral(".output(double)");
        const auto beta = sinkFedFrom(dir, QStringLiteral("beta"), QStringLiteral("gen@zed.output(double)"),
                                      "probe:\n  type: sink\n"
                                          + (loaded ? "  connections:\n    this.setValue(double): " + text.toUtf8()
                                                          + "\n"
                                                    : QByteArray()));
        QVERIFY(beta);
        LinkTest::ScriptedPeer zed;
        QVERIFY(zed.isReady());
        beta->connectionEstablished(zed.link());
        zed.send("V1");
        zed.send("Rname:zed");
        zed.send("Rdevicechanged:" + generatorDescription());
        zed.send("Rstatus:ready");
        QTRY_COMPARE_WITH_TIMEOUT(beta->peers(), QStringList{"zed"}, waitMs);
        // The connection naming the peer as it is named is made.
        QVERIFY(zed.waitForMessage("Qcreateconnection/gen@zed/sink@beta/output(double)/setValue(double)"));
        if (!loaded) {
            QVERIFY(!beta->autoConnect(sender, QStringLiteral("probe"), QStringLiteral("output(double)"),
                                       QStringLiteral("setValue(double)")));
        }
        const QString peer = sender.section(QLatin1Char('@'), 1);
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QStringLiteral("Error while connecting %1 to probe: no manager is named %2 (names are "
                                        "case-sensitive); the manager %3 differs only in letter case!")
                             .arg(sender, peer, known)),
            waitMs);
        QVERIFY(zed.sync());
        QVERIFY(std::none_of(zed.messages().cbegin(), zed.messages().cend(), [&peer](const QByteArray& m) {
            return m.startsWith('Q') && m.contains("@" + peer.toLatin1());
        }));

        const QString path = dir.filePath(QStringLiteral("graph.yaml"));
        beta->saveYamlConfig();
        beta->flushPendingSave();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        QVERIFY2(saved.count("this.setValue(double): " + text.toUtf8() + "\n") == 1, saved.constData());
        QVERIFY2(saved.count("this.setValue(double): gen@zed.output(double)\n") == 1, saved.constData());
    }

    void remoteCreationThePeerCannotMakeIsAnswered_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("types");
        QTest::newRow("a type the peer lacks") << QStringList{"alpha/nosuchtype"} << QStringList{"nosuchtype"};
        QTest::newRow("in a category") << QStringList{"alpha/Debug/nosuchtype"} << QStringList{"nosuchtype"};
        QTest::newRow("a type the name rule refuses") << QStringList{"alpha/sink(1)"} << QStringList{"sink(1)"};
        QTest::newRow("asked twice") << QStringList{"alpha/nosuchtype", "alpha/nosuchtype"}
                                     << QStringList{"nosuchtype"};
        QTest::newRow("two types") << QStringList{"alpha/nosuchtype", "alpha/othertype"}
                                   << QStringList{"nosuchtype", "othertype"};
    }
    // A granted peer that makes no device it was asked for says why in its
    // log and answers: the name shown for the device goes at once.
    void remoteCreationThePeerCannotMakeIsAnswered()
    {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, types);
        LogCatcher log;
        // Beta's own wait for a report outlasts the test.
        NetworkDeviceManager::setRemoteCreationTimeout(10 * waitMs);
        Node beta(QStringLiteral("beta"));
        NetworkDeviceManager::setRemoteCreationTimeout(NetworkDeviceManager::defaultRemoteCreationTimeoutMs);
        Node alpha(QStringLiteral("alpha"), "grantedPeers=beta\n");
        QVERIFY(linked(alpha, QStringLiteral("alpha"), beta, QStringLiteral("beta")));

        QStringList names;
        for (const QString& path : qAsConst(paths)) {
            names << beta->createDevice(path, false);
            QVERIFY(!names.last().isEmpty());
            QVERIFY(beta->getDeviceProxy(names.last()));
        }
        // The peer answers in order: once the device it does make is
        // described here, every answer before it has come.
        const QString made = beta->createDevice(QStringLiteral("alpha/source"), false);
        QTRY_COMPARE_WITH_TIMEOUT(beta->getDeviceInfo(made).type, QStringLiteral("source"), waitMs);
        for (const QString& name : qAsConst(names)) {
            QVERIFY2(!beta->getDeviceProxy(name), qPrintable(name));
            QVERIFY(!beta->getDevices().contains(name));
            QVERIFY(log.contains(QStringLiteral("The device \"%1\" was not created on \"alpha\"").arg(name)));
        }
        for (const QString& type : qAsConst(types)) {
            QVERIFY(log.contains(
                QStringLiteral("Refused \"createdevice\" from peer \"beta\": there is no device type \"%1\"")
                    .arg(type)));
        }
        QVERIFY(beta->getDeviceProxy(made));
        QVERIFY(alpha->deviceExists(QStringLiteral("source0")));
    }

    void refusedRemoteCreationIsDropped()
    {
        LogCatcher log;
        // Alpha's own wait for a report outlasts the test: beta answers.
        NetworkDeviceManager::setRemoteCreationTimeout(10 * waitMs);
        Node alpha(QStringLiteral("alpha"));
        NetworkDeviceManager::setRemoteCreationTimeout(NetworkDeviceManager::defaultRemoteCreationTimeoutMs);
        Node beta(QStringLiteral("beta"));
        QVERIFY(linked(alpha, QStringLiteral("alpha"), beta, QStringLiteral("beta")));
        QSignalSpy removed(alpha.manager.get(), &DeviceManager::deviceRemoved);

        // Beta grants nothing: it refuses, and the name foreseen here goes.
        QCOMPARE(alpha->createDevice(QStringLiteral("beta/sink"), false), QStringLiteral("sink0@beta"));
        QVERIFY(alpha->getDeviceProxy(QStringLiteral("sink0@beta")));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Refused \"createdevice\" from peer \"alpha\"")), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!alpha->getDeviceProxy(QStringLiteral("sink0@beta")), waitMs);
        QVERIFY(log.contains(QStringLiteral("The device \"sink0@beta\" was not created on \"beta\"")));
        QVERIFY(!alpha->getDevices().contains(QStringLiteral("sink0@beta")));
        QVERIFY(std::any_of(removed.cbegin(), removed.cend(), [](const QList<QVariant>& args) {
            return args.at(0).toString() == QLatin1String("sink0@beta");
        }));
        QVERIFY(!beta->deviceExists(QStringLiteral("sink0")));
    }

    void atNamesAreRefusedAlike_data()
    {
        QTest::addColumn<bool>("network");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ofThisManager");
        for (const bool network : {true, false}) {
            const char* manager = network ? "network manager" : "plain manager";
            QTest::addRow("%s, another manager's name", manager) << network << "y@gamma" << false;
            QTest::addRow("%s, the own manager's name", manager) << network << "q@alpha" << true;
            QTest::addRow("%s, a dotted name of the own manager", manager) << network << "p.1@alpha" << true;
        }
    }
    // A name holding "@" names a device of a manager. No device takes one
    // as its own name on either manager; a file's entry so named is kept in
    // the file, not loaded, with a message that says why.
    void atNamesAreRefusedAlike()
    {
        QFETCH(bool, network);
        QFETCH(QString, name);
        QFETCH(bool, ofThisManager);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("graph.yaml"));
        const QByteArray entry = name.toUtf8() + ":\n  type: source\n";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("configVersion: 15\nautoGenerated: true\nsink:\n  type: sink\n" + entry);
        file.close();
        std::unique_ptr<DeviceManager> manager;
        if (network) {
            const QString previous = QDir::currentPath();
            QDir::setCurrent(dir.path());
            manager = std::make_unique<NetworkDeviceManager>(QStringLiteral("alpha"));
            QDir::setCurrent(previous);
        } else {
            manager = std::make_unique<DeviceManager>(false);
        }
        manager->registerDeviceType<ValueSource>(QStringLiteral("source"));
        manager->registerDeviceType<ValueSink>(QStringLiteral("sink"));

        LogCatcher log;
        QVERIFY(manager->parseYamlConfig(path, waitMs));
        QTRY_VERIFY_WITH_TIMEOUT(manager->isInitialised(), waitMs);
        const QString refusal = QStringLiteral("Device name \"%1\" is not valid (it holds \"@\"").arg(name);
        QVERIFY(log.contains(refusal));
        QVERIFY(!log.contains(QStringLiteral("already exists")));
        QVERIFY(manager->getDeviceProxy(QStringLiteral("sink")));
        QVERIFY(!manager->getDeviceProxy(name));
        const QString plain = name.section(QLatin1Char('@'), 0, 0);
        QVERIFY(!manager->getDevices().contains(plain));

        // Pasted so: refused, and nothing made here or anywhere.
        const QStringList before = manager->getDevices();
        QCOMPARE(manager->pasteDevicesFromString(QString::fromUtf8(entry)), QStringList());
        QVERIFY(log.contains(QStringLiteral("Device \"%1\" is not pasted").arg(name)));
        QCOMPARE(manager->getDevices(), before);

        // Created or renamed so: refused alike, but for a rename on the
        // network manager to a name of its own, which names its device
        // without "@".
        QVERIFY(!manager->createDevice(QStringLiteral("source"), name, false));
        QVERIFY(!log.contains(QStringLiteral("already exists")));
        // A type named so is no type, and the name made from it is refused:
        // the call returns at once and makes nothing, as does a paste, which
        // makes each device from its type first.
        QCOMPARE(manager->createDevice(name, false), QString());
        QCOMPARE(manager->pasteDevicesFromString(QStringLiteral("pasted:\n  type: ") + name + QLatin1Char('\n')),
                 QStringList());
        QCOMPARE(manager->getDevices(), before);
        const bool renamed = manager->renameDevice(QStringLiteral("sink"), name);
        QCOMPARE(renamed, network && ofThisManager);
        QCOMPARE(manager->getDeviceProxy(QStringLiteral("sink")).isNull(), renamed);
        QCOMPARE(!manager->getDeviceProxy(plain).isNull(), renamed);
        if (!renamed)
            QVERIFY(log.contains(ofThisManager || !network ? refusal : QStringLiteral("names a device of the manager")));

        // Every save keeps the entry as the file wrote it.
        manager->saveYamlConfig();
        manager->flushPendingSave();
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        QVERIFY2(saved.contains("# ##### REFUSED DEVICES #####\n" + entry), saved.constData());
    }

    void savedConnectionToAPeer()
    {
        // A connection into a local slot from a peer that is not linked is
        // parked on its receiver; the file keeps it once, and not after it
        // is disconnected.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("graph.yaml"));
        const std::unique_ptr<NetworkDeviceManager> loaded =
            sinkFedFrom(dir, QStringLiteral("alpha"), QStringLiteral("gen@beta.output(double)"));
        QVERIFY(loaded);
        NetworkDeviceManager& manager = *loaded;
        QCOMPARE(manager.pendingConnections(QStringLiteral("beta")).size(), 1);

        const auto written = [&path] {
            QFile saved(path);
            saved.open(QIODevice::ReadOnly);
            return int(saved.readAll().count("gen@beta.output(double)"));
        };
        manager.saveYamlConfig();
        manager.flushPendingSave();
        QCOMPARE(written(), 1);

        manager.disconnectDevices(QStringLiteral("gen@beta"), QStringLiteral("sink"), QStringLiteral("output(double)"),
                                  QStringLiteral("setValue(double)"));
        manager.saveYamlConfig();
        manager.flushPendingSave();
        QCOMPARE(written(), 0);
    }

    void renameOnAPeerReachesTheSavedFile()
    {
        // A peer renames the device that feeds a local one: the local
        // record, and the file written from it, follow, so that the next
        // start asks the peer for the device it has.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("graph.yaml"));
        const std::unique_ptr<NetworkDeviceManager> loaded =
            sinkFedFrom(dir, QStringLiteral("beta"), QStringLiteral("source@alpha.output(double)"));
        QVERIFY(loaded);
        NetworkDeviceManager& beta = *loaded;

        Node alpha(QStringLiteral("alpha"), {}, {QStringLiteral("source:source")});
        QTRY_VERIFY_WITH_TIMEOUT(beta.peers().contains(QStringLiteral("alpha")), waitMs);
        auto* sink = qobject_cast<ValueSink*>(beta.getDevice(QStringLiteral("sink")));
        QVERIFY(emitUntilReceived(alpha, sink, 1));

        LogCatcher log;
        QVERIFY(alpha->renameDevice(QStringLiteral("source"), QStringLiteral("feed")));
        QVERIFY(!log.contains(QStringLiteral("is not local")));
        const auto saved = [&path] {
            QFile written(path);
            written.open(QIODevice::ReadOnly);
            return written.readAll();
        };
        QTRY_VERIFY_WITH_TIMEOUT(saved().contains("this.setValue(double): feed@alpha.output(double)"), waitMs);
        QVERIFY(!saved().contains("source@alpha"));
        const QList<Connection> incoming = beta.getDeviceProxy(QStringLiteral("sink"))->getIncomingConnections();
        QCOMPARE(incoming.size(), 1);
        QCOMPARE(incoming.first().deviceName, QStringLiteral("feed@alpha"));

        // The renamed device still feeds the local one.
        auto* feed = qobject_cast<ValueSource*>(alpha->getDevice(QStringLiteral("feed")));
        QVERIFY(feed);
        QVERIFY(QTest::qWaitFor(
            [&] {
                emit feed->output(2);
                return sink->values().contains(2);
            },
            waitMs));

        // Removed under the new name, the connection is gone on both sides:
        // no record, no line in the file, and no value crosses any more. A
        // description sent after the last value marks when it would have
        // arrived.
        beta.disconnectDevices(QStringLiteral("feed@alpha"), QStringLiteral("sink"), QStringLiteral("output(double)"),
                               QStringLiteral("setValue(double)"));
        QVERIFY(beta.getDeviceProxy(QStringLiteral("sink"))->getIncomingConnections().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(alpha->getDeviceInfo(QStringLiteral("feed")).outgoingConnections.isEmpty(), waitMs);
        emit feed->output(3);
        feed->setDescription(QStringLiteral("after the last value"));
        QTRY_COMPARE_WITH_TIMEOUT(beta.getDeviceInfo(QStringLiteral("feed@alpha")).description,
                                  QStringLiteral("after the last value"), waitMs);
        QVERIFY(!sink->values().contains(3));
        QTRY_VERIFY_WITH_TIMEOUT(!saved().contains("feed@alpha"), waitMs);
    }

    void dottedNameOfAPeersDeviceConnects()
    {
        // A peer's device named with a "." is read up to the end of the
        // peer's name, in the file and in a refused entry alike; the text
        // saved after the peer renames it connects at the next start.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("graph.yaml"));
        Node alpha(QStringLiteral("alpha"), {}, {QStringLiteral("s.v:source")});
        auto beta = sinkFedFrom(dir, QStringLiteral("beta"), QStringLiteral("s.v@alpha.output(double)"),
                                "bad(1):\n  type: sink\n  connections:\n"
                                "    this.setValue(double): s.v@alpha.output(double)\n");
        QVERIFY(beta);
        QTRY_VERIFY_WITH_TIMEOUT(
            beta->peers().contains(QStringLiteral("alpha")) && alpha->peers().contains(QStringLiteral("beta")), waitMs);
        QVERIFY(emitUntilReceived(alpha, qobject_cast<ValueSink*>(beta->getDevice(QStringLiteral("sink"))), 1,
                                  QStringLiteral("s.v")));

        QVERIFY(alpha->renameDevice(QStringLiteral("s.v"), QStringLiteral("t.w")));
        const auto saved = [&path] {
            QFile written(path);
            written.open(QIODevice::ReadOnly);
            return written.readAll();
        };
        QTRY_COMPARE_WITH_TIMEOUT(saved().count("this.setValue(double): t.w@alpha.output(double)"), 2, waitMs);
        QVERIFY2(!saved().contains("s.v@alpha"), saved().constData());

        beta.reset();
        QTRY_VERIFY_WITH_TIMEOUT(alpha->peers().isEmpty(), waitMs);
        beta = sinkFedFrom(dir, QStringLiteral("beta"), QString());
        QVERIFY(beta);
        QTRY_VERIFY_WITH_TIMEOUT(
            beta->peers().contains(QStringLiteral("alpha")) && alpha->peers().contains(QStringLiteral("beta")), waitMs);
        QVERIFY(emitUntilReceived(alpha, qobject_cast<ValueSink*>(beta->getDevice(QStringLiteral("sink"))), 2,
                                  QStringLiteral("t.w")));
    }

    void renameReachesTheNameAsThisManagers()
    {
        // A text may name a device of this manager as this manager's,
        // "NAME@self": a rename reaches it in a refused entry's text as in
        // the loaded devices' ones, so that the entry, once mended, is fed
        // by the renamed device and by no later one of the old name.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("graph.yaml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("configVersion: 15\nautoGenerated: true\nk:\n  type: source\n"
                   "sink:\n  type: sink\n  connections:\n    this.setValue(double): k@alpha.output(double)\n"
                   "bad(1):\n  type: sink\n  connections:\n    this.setValue(double): k@alpha.output(double)\n");
        file.close();
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        NetworkDeviceManager alpha(QStringLiteral("alpha"));
        QDir::setCurrent(previous);
        alpha.registerDeviceType<ValueSource>(QStringLiteral("source"));
        alpha.registerDeviceType<ValueSink>(QStringLiteral("sink"));
        QVERIFY(alpha.parseYamlConfig(path, waitMs));
        QTRY_VERIFY_WITH_TIMEOUT(alpha.isInitialised(), waitMs);

        QVERIFY(alpha.renameDevice(QStringLiteral("k"), QStringLiteral("q")));
        alpha.saveYamlConfig();
        alpha.flushPendingSave();
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        QVERIFY2(saved.contains("\nbad(1):\n  type: sink\n  connections:\n"
                                "    this.setValue(double): q@alpha.output(double)\n"),
                 saved.constData());
        QVERIFY2(!saved.contains("k@alpha"), saved.constData());
    }

    void instanceFedByAPeerFollowsItsRename()
    {
        // Through an exported slot and through a member's own one, the
        // instance's entry names the peer's device as it is now, once.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("graph.yaml"));
        QFile templateFile(dir.filePath(QStringLiteral("m2.yml")));
        QVERIFY(templateFile.open(QIODevice::WriteOnly));
        templateFile.write("configVersion: 15\nautoGenerated: true\nexport:\n  slots:\n"
                           "    feed(double): s.setValue(double)\ns:\n  type: sink\n");
        templateFile.close();
        Node alpha(QStringLiteral("alpha"), {}, {QStringLiteral("source:source")});
        const auto beta = sinkFedFrom(dir, QStringLiteral("beta"), QStringLiteral("source@alpha.output(double)"),
                                      "import:\n  - m2.yml as mt2\n"
                                      "g1:\n  type: mt2\n  connections:\n"
                                      "    this.feed(double): source@alpha.output(double)\n"
                                      "g2:\n  type: mt2\n  connections:\n"
                                      "    this.s::setValue(double): source@alpha.output(double)\n");
        QVERIFY(beta);
        QVERIFY(beta->isMeta(QStringLiteral("g1")) && beta->isMeta(QStringLiteral("g2")));
        QTRY_VERIFY_WITH_TIMEOUT(
            beta->peers().contains(QStringLiteral("alpha")) && alpha->peers().contains(QStringLiteral("beta")), waitMs);
        const auto fedFrom = [&beta](const QString& instance, const QString& device) {
            const QList<Connection> incoming = beta->getDeviceProxy(instance)->getIncomingConnections();
            return incoming.size() == 1 && incoming.first().deviceName == device;
        };
        QTRY_VERIFY_WITH_TIMEOUT(alpha->getDeviceInfo(QStringLiteral("source")).outgoingConnections.size() == 3,
                                 waitMs);

        QVERIFY(alpha->renameDevice(QStringLiteral("source"), QStringLiteral("feed")));
        QTRY_VERIFY_WITH_TIMEOUT(fedFrom(QStringLiteral("g1"), QStringLiteral("feed@alpha"))
                                     && fedFrom(QStringLiteral("g2"), QStringLiteral("feed@alpha")),
                                 waitMs);
        const auto saved = [&path] {
            QFile written(path);
            written.open(QIODevice::ReadOnly);
            return written.readAll();
        };
        QTRY_COMPARE_WITH_TIMEOUT(saved().count("feed@alpha.output(double)"), 3, waitMs);
        QVERIFY2(!saved().contains("source@alpha"), saved().constData());
    }

    void pastedConnectionToAPeerNotLinkedIsParked()
    {
        // As a load parks it: it waits for the peer, the file keeps it, and
        // it is made once the peer comes.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("graph.yaml"));
        const auto beta = sinkFedFrom(dir, QStringLiteral("beta"), QStringLiteral("other@gamma.output(double)"));
        QVERIFY(beta);
        QCOMPARE(beta->pasteDevicesFromString(QStringLiteral("z:\n  type: sink\n  connections:\n"
                                                             "    this.setValue(double): source@alpha.output(double)\n")),
                 QStringList{QStringLiteral("z")});
        QCOMPARE(beta->pendingConnections(QStringLiteral("alpha")).size(), 1);
        beta->flushPendingSave();
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray text = written.readAll();
        QVERIFY2(text.contains("z:\n  type: sink\n  enabled: true\n  params:\n    gain: 1\n  connections:\n"
                               "    this.setValue(double): source@alpha.output(double)\n"),
                 text.constData());

        Node alpha(QStringLiteral("alpha"), {}, {QStringLiteral("source:source")});
        QTRY_VERIFY_WITH_TIMEOUT(
            beta->peers().contains(QStringLiteral("alpha")) && alpha->peers().contains(QStringLiteral("beta")), waitMs);
        QVERIFY(emitUntilReceived(alpha, qobject_cast<ValueSink*>(beta->getDevice(QStringLiteral("z"))), 1));
    }

    void memberOfAPeersInstanceIsRefusedAtOnce()
    {
        // The peer describes its instance by what it exports; a member's own
        // method is refused with the reason, not parked for ever, and the
        // file keeps the text.
        QTemporaryDir dir;
        LogCatcher log;
        const auto beta = sinkFedFrom(dir, QStringLiteral("beta"), QStringLiteral("g1@alpha.gen::output(double)"));
        QVERIFY(beta);
        QVERIFY(log.contains(QStringLiteral("\"gen::output(double)\" names a member's own signal, and another "
                                            "manager's instance is known here only by what it exports")));
        QVERIFY(beta->pendingConnections(QStringLiteral("alpha")).isEmpty());
        beta->saveYamlConfig();
        beta->flushPendingSave();
        QFile written(dir.filePath(QStringLiteral("graph.yaml")));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll().contains("this.setValue(double): g1@alpha.gen::output(double)"));
    }

    // ------------------------------------------- acting in another's name

    void queriesInAnothersName_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("byStranger");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QString>("refusal");
        const QByteArray key("cellKey=tulip\n");
        const QByteArray granted("grantedPeers=zed\n");
        // The connection into "sink" is the host's own: its file holds it.
        const QByteArray intoSink("removeconnection/gen@zed/sink/output(double)/setValue(double)");
        const QString noRight = QStringLiteral("no right granted");
        // A stranger's query before any proof ends its link.
        const QString beforeProof = QStringLiteral("it sent \"Q\" before it proved its name under the cell key");
        QTest::newRow("a stranger under a proved peer's name") << key << true << intoSink << beforeProof;
        QTest::newRow("a stranger under a granted peer's name") << key + granted << true << intoSink << beforeProof;
        QTest::newRow("a stranger asks for values under a proved peer's name")
            << key << true << QByteArray("createconnection/source/log@zed/output(double)/setValue(double)")
            << beforeProof;
        QTest::newRow("the peer removes a connection the host holds") << QByteArray() << false << intoSink << noRight;
        QTest::newRow("the proved peer removes a connection the host holds") << key << false << intoSink << noRight;
        QTest::newRow("the granted peer removes it") << granted << false << intoSink << QString();
        QTest::newRow("the proved and granted peer removes it") << key + granted << false << intoSink << QString();
        QTest::newRow("a connection between the peer's device and another's")
            << QByteArray() << false << QByteArray("removeconnection/gen@zed/log@yew/output(double)/setValue(double)")
            << noRight;
        QTest::newRow("values to another peer's object")
            << QByteArray() << false << QByteArray("createobjectconnection/source/obj@yew/output(double)/take(double)")
            << noRight;
        QTest::newRow("another peer's object connection removed")
            << QByteArray() << false << QByteArray("removeobjectconnection/source/obj@yew/output(double)/take(double)")
            << noRight;
        QTest::newRow("an object connection from another manager's device")
            << QByteArray() << false << QByteArray("createobjectconnection/source@yew/obj@zed/output(double)/take(double)")
            << noRight;
    }
    void queriesInAnothersName()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, byStranger);
        QFETCH(QByteArray, query);
        QFETCH(QString, refusal);
        QuietLinks quiet;
        LogCatcher log;
        const QByteArray cellKey = settings.contains("cellKey") ? QByteArray("tulip") : QByteArray();
        Node alpha(QStringLiteral("alpha"), settings + "cellName=alpha\n",
                   {QStringLiteral("sink:sink"), QStringLiteral("source:source")});
        LinkTest::ScriptedPeer zed(cellKey, QStringLiteral("alpha"));
        QVERIFY(announceZed(alpha, zed, cellKey, cellKey.isEmpty() ? QByteArray() : QByteArray("zed")));
        QTRY_COMPARE_WITH_TIMEOUT(alpha->peers(), QStringList{"zed"}, waitMs);
        QVERIFY(alpha->autoConnect(QStringLiteral("gen@zed"), QStringLiteral("sink"), QStringLiteral("output(double)"),
                                   QStringLiteral("setValue(double)")));
        QVERIFY(zed.waitForMessage("Qcreateconnection/gen@zed/sink@alpha/output(double)/setValue(double)"));
        auto* sink = qobject_cast<ValueSink*>(alpha->getDevice(QStringLiteral("sink")));
        QVERIFY(sink);

        // The connection records of both devices, and what the peer was asked.
        const auto state = [&] {
            QStringList lines;
            for (const QString& name : {QStringLiteral("sink"), QStringLiteral("source")}) {
                const DeviceInfo info = alpha->getDeviceInfo(name);
                for (const Connection& record : info.incomingConnections + info.outgoingConnections)
                    lines << name + QLatin1Char(' ') + record.deviceName + QLatin1Char('.') + record.signalSignature;
            }
            for (const QByteArray& message : zed.messages()) {
                if (message.startsWith("Q"))
                    lines << QString::fromLatin1(message);
            }
            return lines;
        };
        const QStringList before = state();
        QCOMPARE(before.count(QStringLiteral("sink gen@zed.output(double)")), 1);

        LinkTest::ScriptedPeer stranger(cellKey, QStringLiteral("alpha"));
        if (byStranger) {
            // No proof: the stranger only says its version, and asks. (Its
            // name before a proof would end the link on its own.)
            QVERIFY(stranger.isReady());
            alpha->connectionEstablished(stranger.link());
            stranger.send("V1");
            stranger.send("Q" + query);
        } else {
            zed.send("Q" + query);
        }
        const QString word = QString::fromLatin1(query.left(query.indexOf('/')));
        if (refusal.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(!state().contains(QStringLiteral("sink gen@zed.output(double)")), waitMs);
            QVERIFY(!log.contains(QStringLiteral("Refused")));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(byStranger ? refusal : "Refused \"" + word + "\" from peer \"zed\": " + refusal), waitMs);
        QVERIFY(zed.sync());
        QCOMPARE(state(), before);
        QCOMPARE(alpha->peers(), QStringList{"zed"});

        // The proved peer's values still arrive.
        const QByteArray id = connectionId(QStringLiteral("gen@zed"), QStringLiteral("sink@alpha"),
                                           QStringLiteral("output(double)"), QStringLiteral("setValue(double)"));
        zed.send("R" + RemoteResponse::build(QLatin1String(RemoteResponse::connectionDataKey),
                                             RemoteResponse::connectionData(id, RemoteDeviceConnectionBlock::pack({4.5}))));
        QTRY_VERIFY_WITH_TIMEOUT(sink->values().contains(4.5), waitMs);
    }

    void unprovedLinkIsNoPeer()
    {
        // With a cell key, a link that only says a name is not that peer: the
        // connections waiting for the peer are not made over it.
        QuietLinks quiet;
        LogCatcher log;
        const QByteArray cellKey("tulip");
        Node alpha(QStringLiteral("alpha"), "cellKey=tulip\n", {QStringLiteral("sink:sink")});
        QVERIFY(!alpha->autoConnect(QStringLiteral("gen@zed"), QStringLiteral("sink"), QStringLiteral("output(double)"),
                                    QStringLiteral("setValue(double)")));
        QSignalSpy states(alpha.manager.get(), &DeviceManager::deviceStateChanged);
        QSignalSpy changes(alpha.manager.get(), &DeviceManager::deviceChanged);

        LinkTest::ScriptedPeer stranger(cellKey, QStringLiteral("alpha"));
        QVERIFY(announceZed(alpha, stranger, cellKey, QByteArray()));
        // It may say nothing before its proof, its name included.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("it sent the response \"name\" before it proved "
                                                             "its name under the cell key")),
                                 waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!stranger.isReady(), waitMs);
        QVERIFY(alpha->peers().isEmpty());
        QVERIFY(!alpha->getDevices().contains(QStringLiteral("gen@zed")));
        QCOMPARE(alpha->pendingConnections(QStringLiteral("zed")).size(), 1);
        QVERIFY(std::none_of(stranger.messages().cbegin(), stranger.messages().cend(),
                             [](const QByteArray& message) { return message.startsWith("Qcreateconnection"); }));
        // What it told of "its" device reached the host neither.
        for (const QSignalSpy* spy : {&states, &changes}) {
            QVERIFY(std::none_of(spy->cbegin(), spy->cend(), [](const QList<QVariant>& args) {
                return args.at(0).toString() == QLatin1String("gen@zed");
            }));
        }

        // The peer that proves the name gets the connection.
        LinkTest::ScriptedPeer zed(cellKey, QStringLiteral("alpha"));
        QVERIFY(announceZed(alpha, zed, cellKey, "zed"));
        QTRY_COMPARE_WITH_TIMEOUT(alpha->peers(), QStringList{"zed"}, waitMs);
        QVERIFY(zed.waitForMessage("Qcreateconnection/gen@zed/sink@alpha/output(double)/setValue(double)"));
    }

    void notificationsNamingAnotherManagersDevice_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("named");
        QTest::newRow("state") << QByteArray("Rdevicestatechanged:sink@alpha/4") << "sink@alpha";
        QTest::newRow("removal") << QByteArray("Rdeviceremoved:sink@alpha") << "sink@alpha";
        QTest::newRow("rename") << QByteArray("Rdevicerenamed:sink@alpha/drain") << "sink@alpha";
        QTest::newRow("initialisation") << QByteArray("Rdeviceinitialised:sink@alpha/0") << "sink@alpha";
        QTest::newRow("description text") << QByteArray("Rdevicedescription:sink@alpha/gone") << "sink@alpha";
        QTest::newRow("description") << "Rdevicechanged:" + generatorDescription(QStringLiteral("sink@alpha"))
                                     << "sink@alpha";
        QTest::newRow("a third manager's device") << QByteArray("Rdevicestatechanged:pump@yew/4") << "pump@yew";
    }
    void notificationsNamingAnotherManagersDevice()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, named);
        QuietLinks quiet;
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n", {QStringLiteral("sink:sink")});
        LinkTest::ScriptedPeer zed;
        QVERIFY(announceZed(alpha, zed, QByteArray(), QByteArray()));
        LinkTest::ScriptedPeer yew;
        QVERIFY(yew.isReady());
        alpha->connectionEstablished(yew.link());
        yew.send("V1");
        yew.send("Rname:yew");
        yew.send("Rdevicechanged:" + generatorDescription(QStringLiteral("pump")));
        yew.send("Rstatus:ready");
        QTRY_COMPARE_WITH_TIMEOUT(alpha->peers(), (QStringList{"yew", "zed"}), waitMs);
        QVERIFY(zed.sync());
        QVERIFY(yew.sync());
        QList<std::shared_ptr<QSignalSpy>> spies;
        for (const auto& signal : {QMetaMethod::fromSignal(&DeviceManager::deviceStateChanged),
                                   QMetaMethod::fromSignal(&DeviceManager::deviceRemoved),
                                   QMetaMethod::fromSignal(&DeviceManager::deviceRenamed),
                                   QMetaMethod::fromSignal(&DeviceManager::deviceInitialised),
                                   QMetaMethod::fromSignal(&DeviceManager::deviceDescriptionChanged),
                                   QMetaMethod::fromSignal(&DeviceManager::deviceChanged),
                                   QMetaMethod::fromSignal(&DeviceManager::deviceRegistered)})
            spies << std::make_shared<QSignalSpy>(alpha.manager.get(), signal);
        const int toldYew = yew.messages().size();

        zed.send(message);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("from \"zed\" names the device \"" + named
                                              + "\", which is none of its own; it is ignored"),
                                 waitMs);
        QVERIFY(zed.sync());
        QVERIFY(yew.sync());
        for (const auto& spy : qAsConst(spies))
            QCOMPARE(spy->count(), 0);
        // Nothing was passed on to the other peer but its keep-alive answer.
        for (const QByteArray& told : yew.messages().mid(toldYew))
            QVERIFY2(told.startsWith("K"), told.constData());
        QCOMPARE(alpha->getDeviceState(QStringLiteral("sink")), BaseDevice::Working);
        QVERIFY(alpha->deviceExists(QStringLiteral("sink")));
        QCOMPARE(alpha->getDevice(QStringLiteral("sink"))->description(), QString());
    }

    void ownNameTheLinkCannotCarry_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("in the file") << QString() << QByteArray("name=\xC5\x82\xC3\xB3" "d\xC5\xBA\n")
                                     << QStringLiteral("The manager name \"\u0142\u00f3d\u017a\" is refused: links "
                                                       "carry names as Latin-1, which has no \"\u0142\"");
        QTest::newRow("given by the host") << QStringLiteral("\u017cabka") << QByteArray()
                                           << QStringLiteral("The manager name \"\u017cabka\" is refused");
        // Each would come back from a connection text as another name.
        QTest::newRow("\"(\" given by the host") << QStringLiteral("x(timer)") << QByteArray()
                                                  << QStringLiteral("The manager name \"x(timer)\" is refused: it "
                                                                    "holds \"(\"");
        QTest::newRow("\"<\" in the file") << QString() << QByteArray("name=a<b\n")
                                            << QStringLiteral("The manager name \"a<b\" is refused: it holds \"<\"");
        QTest::newRow("\".\" in the file") << QString() << QByteArray("name=p.q\n")
                                            << QStringLiteral("The manager name \"p.q\" is refused: it holds \".\"");
        QTest::newRow("two blanks in a row") << QString() << QByteArray("name=\"a  b\"\n")
                                             << QStringLiteral("The manager name \"a  b\" is refused: it has white "
                                                               "space at an end, two blanks in a row");
        QTest::newRow("a blank at its end") << QStringLiteral("alpha ") << QByteArray()
                                            << QStringLiteral("The manager name \"alpha \" is refused");
        QTest::newRow("Latin-1 is carried") << QString() << QByteArray("name=Z\xC3\xBCrich\n") << QString();
    }
    void ownNameTheLinkCannotCarry()
    {
        QFETCH(QString, argument);
        QFETCH(QByteArray, file);
        QFETCH(QString, refusal);
        LogCatcher log;
        Node node(argument, file);
        QCOMPARE(node->isStarted(), refusal.isEmpty());
        if (refusal.isEmpty()) {
            QCOMPARE(node->getName(), QStringLiteral("z\u00fcrich"));
            return;
        }
        QVERIFY2(node->startError().contains(refusal), qPrintable(node->startError()));
        QVERIFY(log.contains(QStringLiteral("The network device manager does not start")));
        QCOMPARE(node->port(), quint16(0));
    }

    void settingsFileThatCannotBeReadStopsTheStart()
    {
        // A folder where "network.ini" should be: without this stop the
        // manager would run with no cell key.
        LogCatcher log;
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("network.ini")));
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        NetworkDeviceManager manager(QStringLiteral("alpha"));
        QDir::setCurrent(previous);
        QVERIFY(!manager.isStarted());
        QVERIFY(manager.startError().contains(QStringLiteral("\"network.ini\" cannot be read: ")));
        QVERIFY(log.contains(QStringLiteral("The network device manager does not start")));
        QCOMPARE(manager.port(), quint16(0));
    }

    // ---------------------------------------------------------- settings

    void unusableSettingsStopTheStart_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("reason");
        const QString unreadable = QStringLiteral("cannot be read as written");
        QTest::newRow("own name with @") << "alpha@x" << QByteArray("cellName=alpha\n")
                                         << "The manager name \"alpha@x\" is refused: it holds \"@\" or \"/\"";
        QTest::newRow("own name with / in the file") << "" << QByteArray("name=Plant/North\n")
                                                     << "The manager name \"plant/north\" is refused";
        QTest::newRow("name with an open quote") << "" << QByteArray("name=\"alpha\n") << "\"name\" " + unreadable;
        QTest::newRow("name not UTF-8") << "" << QByteArray("name=al\xffpha\n") << "\"name\" " + unreadable;
        QTest::newRow("cellKey with an open quote")
            << "alpha" << QByteArray("cellKey=\"tulip\n") << "\"cellKey\" " + unreadable;
        QTest::newRow("cellKey written twice")
            << "alpha" << QByteArray("cellKey=tulip\n[General]\ncellKey=rose\n") << "\"cellKey\" " + unreadable;
    }
    void unusableSettingsStopTheStart()
    {
        QFETCH(QString, argument);
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        LogCatcher log;
        Node node(argument, file);
        QVERIFY(!node->isStarted());
        QVERIFY(node->startError().contains(reason));
        QVERIFY(log.contains(reason));
        QVERIFY(log.contains(QStringLiteral("The network device manager does not start")));
        QCOMPARE(node->port(), quint16(0));
        // Its own devices still work.
        QVERIFY(node->createDevice(QStringLiteral("sink"), false) == QStringLiteral("sink0"));
        QVERIFY(!log.contains(QStringLiteral("tulip")));
        QVERIFY(!log.contains(QStringLiteral("rose")));
    }

    // ---------------------------------------------------------- discovery

    void announcementsFollowTheSettings_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("multicast");
        QTest::addColumn<bool>("broadcast");
        QTest::newRow("both by default") << QByteArray() << true << true;
        QTest::newRow("both, multicast switched off") << QByteArray("useMulticast=false\n") << true << true;
        QTest::newRow("multicast alone") << QByteArray("useBoth=false\n") << true << false;
        QTest::newRow("broadcast alone") << QByteArray("useBoth=false\nuseMulticast=false\n") << false << true;
    }
    void announcementsFollowTheSettings()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, multicast);
        QFETCH(bool, broadcast);
        const QHostAddress group(QString::fromLatin1(NetworkDeviceManager::discoveryGroup));
        QUdpSocket listener;
        QVERIFY(listener.bind(QHostAddress::AnyIPv4, NetworkDeviceManager::discoveryPort,
                              QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
        QVERIFY(listener.joinMulticastGroup(group));

        // Alone, the manager announces itself again on every tick of its timer.
        Node alpha(QStringLiteral("alpha"), settings);
        int multicasts = 0;
        int broadcasts = 0;
        const auto heardEnough = [&] {
            while (listener.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = listener.receiveDatagram();
                const auto packet = DiscoveryPacket::parse(datagram.data());
                if (!packet || packet->name != QLatin1String("alpha") || packet->port != alpha->port())
                    continue;
                if (datagram.destinationAddress() == group)
                    ++multicasts;
                else if (datagram.destinationAddress() == QHostAddress(QHostAddress::Broadcast))
                    ++broadcasts;
            }
            return (!multicast || multicasts >= 3) && (!broadcast || broadcasts >= 3);
        };
        QVERIFY(QTest::qWaitFor(heardEnough, waitMs));
        QCOMPARE(multicasts > 0, multicast);
        QCOMPARE(broadcasts > 0, broadcast);
    }

    void discoveryTimer_data()
    {
        QTest::addColumn<bool>("periodic");
        QTest::newRow("while no peer is connected") << false;
        QTest::newRow("periodic") << true;
    }
    void discoveryTimer()
    {
        QFETCH(bool, periodic);
        QuietLinks quiet;
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), periodic ? "usePeriodicDiscovery=true\n" : "cellName=alpha\n");
        auto* method = new CountingDiscovery;
        alpha->addDiscoveryMethod(method);
        QCOMPARE(method->starts, 1);
        QTRY_VERIFY_WITH_TIMEOUT(method->starts >= 3, waitMs);
        QCOMPARE(log.contains(QStringLiteral("No remotes connected. Trying to dicover them again...")), !periodic);

        auto peer = std::make_unique<LinkTest::ScriptedPeer>();
        QVERIFY(announceZed(alpha, *peer, QByteArray(), QByteArray()));
        QTRY_COMPARE_WITH_TIMEOUT(alpha->peers(), QStringList{"zed"}, waitMs);

        // A peer that is ready gets no second link; an unknown one is linked.
        QTcpServer zedAgain;
        QTcpServer yew;
        QVERIFY(zedAgain.listen(QHostAddress::LocalHost) && yew.listen(QHostAddress::LocalHost));
        alpha->remoteDmFound(QStringLiteral("zed"), QHostAddress(QHostAddress::LocalHost), zedAgain.serverPort());
        alpha->remoteDmFound(QStringLiteral("yew"), QHostAddress(QHostAddress::LocalHost), yew.serverPort());
        QVERIFY(yew.waitForNewConnection(waitMs));

        // Three ticks of a timer of the same period in this thread: the
        // manager's timer has ticked at least twice meanwhile.
        const int startsWithPeer = method->starts;
        QTimer ticks;
        QSignalSpy ticked(&ticks, &QTimer::timeout);
        ticks.start(NetworkDeviceManager::discoveryInterval());
        QTRY_VERIFY_WITH_TIMEOUT(ticked.count() >= 3, waitMs);
        QCOMPARE(method->starts > startsWithPeer, periodic);
        QVERIFY(!zedAgain.hasPendingConnections());

        // Without peers again, discovery runs again.
        peer->socket().abort();
        QTRY_VERIFY_WITH_TIMEOUT(alpha->peers().isEmpty(), waitMs);
        const int startsAlone = method->starts;
        QTRY_VERIFY_WITH_TIMEOUT(method->starts >= startsAlone + 2, waitMs);
    }

    void peersLinkAgainWhileTheyHaveOthers()
    {
        // Alpha and beta each keep gamma when their own link ends: neither
        // is without peers, yet they find each other again.
        Node alpha(QStringLiteral("alpha"));
        Node beta(QStringLiteral("beta"));
        Node gamma(QStringLiteral("gamma"));
        QVERIFY(linked(alpha, QStringLiteral("alpha"), beta, QStringLiteral("beta")));
        QVERIFY(linked(alpha, QStringLiteral("alpha"), gamma, QStringLiteral("gamma")));
        QVERIFY(linked(beta, QStringLiteral("beta"), gamma, QStringLiteral("gamma")));

        // Without a cell key, a second link under beta's name replaces
        // beta's own; then it goes too.
        LinkTest::ScriptedPeer impostor;
        QVERIFY(impostor.isReady());
        alpha->connectionEstablished(impostor.link());
        impostor.send("V1");
        impostor.send("Rname:beta");
        impostor.send("Rstatus:ready");
        QTRY_VERIFY_WITH_TIMEOUT(!beta->peers().contains(QStringLiteral("alpha")), waitMs);
        impostor.socket().abort();
        QTRY_VERIFY_WITH_TIMEOUT(!alpha->peers().contains(QStringLiteral("beta")), waitMs);
        QVERIFY(alpha->peers().contains(QStringLiteral("gamma")));
        QVERIFY(beta->peers().contains(QStringLiteral("gamma")));

        QVERIFY(linked(alpha, QStringLiteral("alpha"), beta, QStringLiteral("beta")));
    }

    // ------------------------------------------- a second link of a peer

    void secondLinkOfAReadyPeer_data()
    {
        QTest::addColumn<QByteArray>("cellKey");
        QTest::addColumn<QByteArray>("firstProves");
        QTest::addColumn<QByteArray>("secondProves");
        QTest::addColumn<bool>("replaces");
        const QByteArray key("tulip");
        QTest::newRow("no cell key") << QByteArray() << QByteArray() << QByteArray() << true;
        QTest::newRow("proved as that peer") << key << QByteArray("zed") << QByteArray("zed") << true;
        QTest::newRow("not proved") << key << QByteArray("zed") << QByteArray() << false;
        QTest::newRow("proved as another peer") << key << QByteArray("zed") << QByteArray("yew") << false;
    }
    void secondLinkOfAReadyPeer()
    {
        QFETCH(QByteArray, cellKey);
        QFETCH(QByteArray, firstProves);
        QFETCH(QByteArray, secondProves);
        QFETCH(bool, replaces);
        QuietLinks quiet;
        Node alpha(QStringLiteral("alpha"), cellKey.isEmpty() ? QByteArray() : "cellKey=" + cellKey + "\n",
                   {QStringLiteral("sink:sink")});
        QSignalSpy states(alpha.manager.get(), &DeviceManager::deviceStateChanged);
        const QByteArray made("Qcreateconnection/gen@zed/sink@alpha/output(double)/setValue(double)");

        LinkTest::ScriptedPeer first(cellKey, QStringLiteral("alpha"));
        QVERIFY(announceZed(alpha, first, cellKey, firstProves));
        QTRY_COMPARE_WITH_TIMEOUT(alpha->peers(), QStringList{"zed"}, waitMs);
        QVERIFY(alpha->autoConnect(QStringLiteral("gen@zed"), QStringLiteral("sink"), QStringLiteral("output(double)"),
                                   QStringLiteral("setValue(double)")));
        QVERIFY(first.waitForMessage(made));

        // The second link tells another state: the host hears it only from
        // a link that may speak for the peer.
        LinkTest::ScriptedPeer second(cellKey, QStringLiteral("alpha"));
        QVERIFY(announceZed(alpha, second, cellKey, secondProves, "2"));
        LinkTest::ScriptedPeer& kept = replaces ? second : first;
        LinkTest::ScriptedPeer& ended = replaces ? first : second;
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isReady(), waitMs);

        // The peer's device stays reachable, through the link that is kept
        // only, and its connection into "sink" goes over that link.
        QCOMPARE(alpha->peers(), QStringList{"zed"});
        alpha->setDeviceParameter(QStringLiteral("gen@zed"), QStringLiteral("gain"), QStringLiteral("7"));
        QVERIFY(kept.waitForMessage("Qdeviceparam/gen/gain/7"));
        QVERIFY(kept.sync());
        QVERIFY(!ended.messages().contains("Qdeviceparam/gen/gain/7"));
        if (replaces)
            QVERIFY(second.waitForMessage(made));
        QCOMPARE(alpha->pendingConnections(QStringLiteral("zed")), QStringList());
        QCOMPARE(alpha->getDevices().count(QStringLiteral("gen@zed")), 1);
        const BaseDevice::DeviceState state = alpha->getDeviceState(QStringLiteral("gen@zed"));
        QCOMPARE(state, replaces ? BaseDevice::Warning : BaseDevice::Working);
        // The host is told that state last, and never that the device went away.
        QList<BaseDevice::DeviceState> told;
        for (const QList<QVariant>& args : qAsConst(states)) {
            if (args.at(0).toString() == QLatin1String("gen@zed"))
                told << args.at(1).value<BaseDevice::DeviceState>();
        }
        QVERIFY(!told.isEmpty());
        QCOMPARE(told.last(), state);
        QVERIFY(!told.contains(DeviceProxy::noDeviceState));
    }

    // ------------------------------------------- strangers without the key

    void relayedProofLinksNoStranger_data()
    {
        QTest::addColumn<bool>("alphaDials");
        QTest::newRow("the stranger dials both") << false;
        QTest::newRow("alpha dials the stranger under another name") << true;
    }
    void relayedProofLinksNoStranger()
    {
        // A stranger without the key hands each manager the other's nonce
        // and relays alpha's proof to beta, then acts as alpha there.
        QFETCH(bool, alphaDials);
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), "cellKey=tulip\n", {QStringLiteral("source:source")});
        Node beta(QStringLiteral("beta"), "cellKey=tulip\ngrantedPeers=alpha\n", {QStringLiteral("sink:sink")});
        ValueSink* sink = valuesFromAlphaToBeta(alpha, beta);
        QVERIFY(sink);
        QSignalSpy states(beta.manager.get(), &DeviceManager::deviceStateChanged);

        LinkTest::FramedSocket withAlpha;
        if (alphaDials) {
            // Announced under a name alpha has no link to.
            QTcpServer trap;
            QVERIFY(trap.listen(QHostAddress::LocalHost, 0));
            QMetaObject::invokeMethod(alpha.manager.get(), "remoteDmFound", Q_ARG(QString, QStringLiteral("gamma")),
                                      Q_ARG(QHostAddress, QHostAddress::LocalHost), Q_ARG(ushort, trap.serverPort()));
            QVERIFY(trap.waitForNewConnection(waitMs));
            withAlpha.adopt(trap.nextPendingConnection());
        } else {
            QVERIFY(withAlpha.connectTo(alpha->port()));
        }
        withAlpha.send("V1");
        const QByteArray alphasNonce = withAlpha.waitForMessage("AN");
        QVERIFY(!alphasNonce.isEmpty());

        LinkTest::FramedSocket withBeta;
        QVERIFY(withBeta.connectTo(beta->port()));
        withBeta.send("V1");
        withBeta.send(alphasNonce);
        const QByteArray betasNonce = withBeta.waitForMessage("AN");
        QVERIFY(!betasNonce.isEmpty());
        withAlpha.send(betasNonce);
        const QByteArray alphasProof = withAlpha.waitForMessage("AP");
        if (!alphasProof.isEmpty())
            withBeta.send(alphasProof);
        withBeta.send("Rname:alpha");
        withBeta.send("Qrenamedevice/sink/stolen");
        withBeta.send("Rstatus:ready");
        withBeta.send("KQ77");
        QVERIFY(QTest::qWaitFor([&] { return !withBeta.isConnected() || withBeta.messages().contains("KR77"); },
                                waitMs));
        QCoreApplication::processEvents();

        // Beta neither renamed its device nor dropped its link to alpha.
        QVERIFY(beta->deviceExists(QStringLiteral("sink")));
        QVERIFY(!beta->deviceExists(QStringLiteral("stolen")));
        QVERIFY(!log.contains(QStringLiteral("Deleting old istance")));
        QVERIFY(std::none_of(states.cbegin(), states.cend(), [](const QList<QVariant>& args) {
            return args.at(0).toString() == QLatin1String("source@alpha");
        }));
        QTRY_VERIFY_WITH_TIMEOUT(!withBeta.isConnected(), waitMs);
        QVERIFY(beta->peers().contains(QStringLiteral("alpha")));
        QVERIFY(emitUntilReceived(alpha, sink, 2));
    }

    void relayAddsNothingToAKeyedLink_data()
    {
        QTest::addColumn<bool>("injects");
        QTest::newRow("a query of its own in a granted peer's name") << true;
        QTest::newRow("a value of the peer changed") << false;
    }
    void relayAddsNothingToAKeyedLink()
    {
        // A stranger without the key has alpha dial it under beta's name and
        // relays the whole link to beta, frame by frame: both proofs are
        // genuine, made by alpha and beta for each other. Then it adds a
        // frame of its own, or changes one of alpha's.
        QFETCH(bool, injects);
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), "cellKey=tulip\ncellName=north\n", {QStringLiteral("source:source")});
        Node beta(QStringLiteral("beta"), "cellKey=tulip\ncellName=south\ngrantedPeers=alpha\n",
                  {QStringLiteral("sink:sink")});
        LinkTest::Relay relay;
        QVERIFY(dialThroughRelay(alpha, QStringLiteral("beta"), beta->port(), relay));
        ValueSink* sink = valuesFromAlphaToBeta(alpha, beta);
        QVERIFY(sink);

        const QString relayed = QStringLiteral("\"alpha\" (127.0.0.1:%1) ended: ").arg(relay.portTowardsAcceptor());
        if (injects) {
            relay.inject("Qrenamedevice/sink/stolen");
        } else {
            relay.change = [](QByteArray message) {
                return message.replace(RemoteDeviceConnectionBlock::pack({3.0}),
                                       RemoteDeviceConnectionBlock::pack({666.0}));
            };
            emit qobject_cast<ValueSource*>(alpha->getDevice(QStringLiteral("source")))->output(3.0);
        }
        QVERIFY(QTest::qWaitFor([&] {
            return log.contains(relayed) || beta->deviceExists(QStringLiteral("stolen")) || sink->values().contains(666.0);
        }, waitMs));
        QCoreApplication::processEvents();

        QVERIFY(beta->deviceExists(QStringLiteral("sink")));
        QVERIFY(!beta->deviceExists(QStringLiteral("stolen")));
        QVERIFY(!sink->values().contains(666.0));
        QCOMPARE(log.count(relayed), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!relay.isConnected(), waitMs);
    }

    void linkThroughARelayIsWarnedOf_data()
    {
        QTest::addColumn<bool>("relayed");
        QTest::newRow("direct") << false;
        QTest::newRow("through a stranger that only forwards") << true;
    }
    void linkThroughARelayIsWarnedOf()
    {
        // A stranger that passes every frame on unchanged adds nothing, but
        // each end sees the other where the other is not.
        QFETCH(bool, relayed);
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), "cellKey=tulip\ncellName=north\n", {QStringLiteral("source:source")});
        Node beta(QStringLiteral("beta"), "cellKey=tulip\ncellName=south\n", {QStringLiteral("sink:sink")});
        LinkTest::Relay relay;
        if (relayed) {
            QVERIFY(dialThroughRelay(alpha, QStringLiteral("beta"), beta->port(), relay));
        } else {
            QMetaObject::invokeMethod(alpha.manager.get(), "remoteDmFound", Q_ARG(QString, QStringLiteral("beta")),
                                      Q_ARG(QHostAddress, QHostAddress::LocalHost), Q_ARG(ushort, beta->port()));
        }
        ValueSink* sink = valuesFromAlphaToBeta(alpha, beta);
        QVERIFY(sink);
        QVERIFY(emitUntilReceived(alpha, sink, 2));

        const QString warning = QStringLiteral("passes through another host");
        if (!relayed) {
            QCOMPARE(log.count(warning), 0);
            return;
        }
        // Beta's end names alpha at the stranger's address, and alpha's
        // names beta.
        const QString atBeta = QStringLiteral("\"alpha\" (127.0.0.1:%1) passes").arg(relay.portTowardsAcceptor());
        QTRY_COMPARE_WITH_TIMEOUT(log.count(atBeta), 1, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("\"beta\" (127.0.0.1:")), 1, waitMs);
        QCOMPARE(log.count(warning), 2);
    }

    void strangerUnderAPeersNameKeepsNoDialAway()
    {
        // Under a key a name counts only once proved: a stranger that names
        // itself after a peer must not keep this host from dialling that
        // peer. The cells differ so that only the dial below links them.
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), "cellKey=tulip\ncellName=north\n");
        Node beta(QStringLiteral("beta"), "cellKey=tulip\ncellName=south\n");
        LinkTest::FramedSocket stranger;
        QVERIFY(stranger.connectTo(alpha->port()));
        stranger.send("V1");
        stranger.send("KQ7");
        QVERIFY(!stranger.waitForMessage("KR7").isEmpty());
        // A name before the proof, or anything but the handshake, ends the
        // link; the name was never taken.
        stranger.send("Rname:beta");
        QTRY_VERIFY_WITH_TIMEOUT(!stranger.isConnected(), waitMs);

        QMetaObject::invokeMethod(alpha.manager.get(), "remoteDmFound", Q_ARG(QString, QStringLiteral("beta")),
                                  Q_ARG(QHostAddress, QHostAddress::LocalHost), Q_ARG(ushort, beta->port()));
        QVERIFY(linked(alpha, QStringLiteral("alpha"), beta, QStringLiteral("beta")));
    }

    void ownNonceFromAnotherLinkGetsNoProof()
    {
        // A stranger hands one link of alpha the nonce another link of
        // alpha sent it: alpha would prove itself over a nonce it checks
        // proofs against.
        Node alpha(QStringLiteral("alpha"), "cellKey=tulip\n");
        LinkTest::FramedSocket first;
        QVERIFY(first.connectTo(alpha->port()));
        first.send("V1");
        const QByteArray alphasNonce = first.waitForMessage("AN");
        QVERIFY(!alphasNonce.isEmpty());

        LinkTest::FramedSocket second;
        QVERIFY(second.connectTo(alpha->port()));
        second.send("V1");
        second.send(alphasNonce);
        QTRY_VERIFY_WITH_TIMEOUT(!second.isConnected(), waitMs);
        QVERIFY(std::none_of(second.messages().cbegin(), second.messages().cend(),
                             [](const QByteArray& message) { return message.startsWith("AP"); }));
        QVERIFY(first.isConnected());
    }

    void sideChannelTakesOnlyThePeersDatagrams()
    {
        // Under a key only the linked peer's sealed datagrams are taken: one
        // from any other socket of its address shows no value.
        Node alpha(QStringLiteral("alpha"), "cellKey=tulip\nuseUdp=true\n", {QStringLiteral("source:source")});
        Node beta(QStringLiteral("beta"), "cellKey=tulip\nuseUdp=true\n", {QStringLiteral("sink:sink")});
        ValueSink* sink = valuesFromAlphaToBeta(alpha, beta);
        QVERIFY(sink);

        // Sent to every datagram socket of this process (the test runs in a
        // network of its own), as one that read the system's socket table.
        const QByteArray id = connectionId(QStringLiteral("source@alpha"), QStringLiteral("sink@beta"),
                                           QStringLiteral("output(double)"), QStringLiteral("setValue(double)"));
        const QByteArray block = RemoteDeviceConnectionBlock::pack({777777});
        const QByteArray forged = LinkTest::frame(
            "R" + RemoteResponse::build(QLatin1String(RemoteResponse::connectionDataKey),
                                        RemoteResponse::connectionData(id, block)));
        QUdpSocket injector;
        QVERIFY(injector.bind(QHostAddress(QHostAddress::LocalHost), 0));
        QFile table(QStringLiteral("/proc/self/net/udp"));
        QVERIFY(table.open(QIODevice::ReadOnly));
        int targets = 0;
        for (const QByteArray& line : table.readAll().split('\n').mid(1)) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 2)
                continue;
            const quint16 port = quint16(fields.at(1).mid(fields.at(1).indexOf(':') + 1).toUInt(nullptr, 16));
            if (port != 0 && port != injector.localPort()) {
                injector.writeDatagram(forged, QHostAddress::LocalHost, port);
                ++targets;
            }
        }
        QVERIFY(targets > 0);
        // A value of the peer comes after them.
        QVERIFY(emitUntilReceived(alpha, sink, 2));
        QVERIFY(!sink->values().contains(777777));
    }

    void sideChannelOnlyWhereItIsUsed_data()
    {
        // Alpha's own "U" goes only where the link uses a side channel; the
        // peer's "U"s cost the host one socket at most there, and none from
        // a stranger or on a link that uses none.
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QByteArray>("peerKey");
        QTest::addColumn<bool>("proves");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<int>("opened");
        QTest::addColumn<bool>("ended");
        const QByteArray keyed("cellKey=tulip\nuseUdp=true\n");
        QTest::newRow("UDP off") << QByteArray("useUdp=false\n") << QByteArray() << false << false << 0 << false;
        QTest::newRow("UDP on") << QByteArray("useUdp=true\n") << QByteArray() << false << true << 1 << false;
        QTest::newRow("with a cell key, before the proof") << keyed << QByteArray("tulip") << false << false << 0
                                                           << true;
        QTest::newRow("with a cell key, proved") << keyed << QByteArray("tulip") << true << true << 1 << false;
    }
    void sideChannelOnlyWhereItIsUsed()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, peerKey);
        QFETCH(bool, proves);
        QFETCH(bool, announced);
        QFETCH(int, opened);
        QFETCH(bool, ended);
        QuietLinks quiet;
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), settings, {QStringLiteral("sink:sink")});
        const auto sockets = [] {
            int count = 0;
            const QDir descriptors(QStringLiteral("/proc/self/fd"));
            for (const QString& entry : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
                count += QFile::symLinkTarget(descriptors.filePath(entry)).contains(QLatin1String("socket:")) ? 1 : 0;
            return count;
        };
        LinkTest::ScriptedPeer zed(peerKey, QStringLiteral("alpha"));
        // Under a key its name alone would end the link before the "U".
        const bool saysName = peerKey.isEmpty() || proves;
        QVERIFY(introduceZed(alpha, zed, peerKey, proves ? QByteArray("zed") : QByteArray(), true, saysName));
        QVERIFY(zed.sync());
        const int before = sockets();
        QUdpSocket udp;
        QVERIFY(udp.bind(QHostAddress(QHostAddress::LocalHost), 0));
        for (int i = 0; i < 20; ++i) {
            QByteArray announcement(3, 'U');
            qToBigEndian<quint16>(udp.localPort(), announcement.data() + 1);
            zed.send(announcement);
        }
        if (ended) {
            QTRY_VERIFY_WITH_TIMEOUT(!zed.link(), waitMs);
            QVERIFY(log.contains(QStringLiteral("it sent \"U\" before it proved its name under the cell key")));
            return;
        }
        QVERIFY(zed.sync());
        // The test's own datagram socket is the one socket more, beside
        // what the peer's "U"s opened.
        QCOMPARE(sockets(), before + 1 + opened);

        zed.send("Rdevicechanged:" + generatorDescription());
        zed.send("Rdevicestatechanged:gen/1");
        zed.send("Rstatus:ready");
        QTRY_COMPARE_WITH_TIMEOUT(alpha->peers(), QStringList{"zed"}, waitMs);
        QVERIFY(zed.sync());
        QCoreApplication::processEvents();
        QVERIFY(zed.sync());
        const bool portAnnounced = std::any_of(zed.messages().cbegin(), zed.messages().cend(),
                                               [](const QByteArray& message) { return message.startsWith('U'); });
        QCOMPARE(portAnnounced, announced);
        QVERIFY(zed.link());
    }

    void refusedQueriesAreCounted_data()
    {
        QTest::addColumn<QByteArray>("cellKey");
        QTest::addColumn<int>("queries");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<bool>("ended");
        const int many = RemoteDeviceManager::maxRefusedQueries + 1;
        const QString noRight = QStringLiteral("no right granted");
        const QString unproved = QStringLiteral("the peer has not proved that name under the cell key");
        QTest::newRow("a few, by a peer without rights") << QByteArray() << 20 << noRight << false;
        QTest::newRow("on and on, by a peer without rights") << QByteArray() << many << noRight << true;
        // Under a key a query before the proof ends the link at once.
        QTest::newRow("by a stranger without the key") << QByteArray("tulip") << many << unproved << true;
    }
    void refusedQueriesAreCounted()
    {
        QFETCH(QByteArray, cellKey);
        QFETCH(int, queries);
        QFETCH(QString, refusal);
        QFETCH(bool, ended);
        QuietLinks quiet;
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), cellKey.isEmpty() ? QByteArray() : "cellKey=" + cellKey + "\n",
                   {QStringLiteral("sink:sink")});
        LinkTest::ScriptedPeer zed(cellKey, QStringLiteral("alpha"));
        QVERIFY(zed.isReady());
        alpha->connectionEstablished(zed.link());
        zed.send("V1");
        // Under a key its name alone would end the link before it asks.
        if (cellKey.isEmpty())
            zed.send("Rname:zed");
        for (int i = 0; i < queries; ++i)
            zed.send("Qdeviceparam/sink/gain/5");
        if (!cellKey.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(!zed.isReady(), waitMs);
            QVERIFY(log.contains(QStringLiteral("it sent \"Q\" before it proved its name under the cell key")));
            QVERIFY(!log.contains(refusal));
            QCOMPARE(alpha->getDeviceProxy(QStringLiteral("sink"))->getParam(QStringLiteral("gain")), QStringLiteral("1"));
            return;
        }
        const QString first = "Refused \"deviceparam\" from peer \"zed\": " + refusal;
        const QString counted = first + " (";
        if (ended) {
            QTRY_VERIFY_WITH_TIMEOUT(!zed.isReady(), waitMs);
            QVERIFY(log.contains(QStringLiteral("goes on asking after")));
        } else {
            QVERIFY(zed.sync());
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(counted), waitMs);
            QVERIFY(zed.isReady());
        }
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(counted), waitMs);
        QCOMPARE(log.count(first) - log.count(counted), 1);
        QCOMPARE(alpha->getDeviceProxy(QStringLiteral("sink"))->getParam(QStringLiteral("gain")), QStringLiteral("1"));
    }

    void linkBearingTheOwnNameChangesNothing()
    {
        QuietLinks quiet;
        Node alpha(QStringLiteral("alpha"), {}, {QStringLiteral("sink:sink")});
        LinkTest::ScriptedPeer zed;
        QVERIFY(announceZed(alpha, zed, QByteArray(), QByteArray()));
        QTRY_COMPARE_WITH_TIMEOUT(alpha->peers(), QStringList{"zed"}, waitMs);
        QSignalSpy states(alpha.manager.get(), &DeviceManager::deviceStateChanged);
        QSignalSpy removals(alpha.manager.get(), &DeviceManager::deviceRemoved);

        // Its devices bear local names: what it tells of them is no local event.
        LinkTest::ScriptedPeer twin;
        QVERIFY(twin.isReady());
        alpha->connectionEstablished(twin.link());
        twin.send("Rname:alpha");
        twin.send("Rdevicestatechanged:sink/4");
        twin.send("Rdeviceremoved:sink");
        QVERIFY(twin.sync());
        twin.send("Rstatus:ready");
        QTRY_VERIFY_WITH_TIMEOUT(!twin.isReady(), waitMs);

        QVERIFY(zed.sync());
        QCOMPARE(states.count(), 0);
        QCOMPARE(removals.count(), 0);
        QVERIFY(std::none_of(zed.messages().cbegin(), zed.messages().cend(), [](const QByteArray& message) {
            return message.startsWith("Rdeviceremoved") || message.startsWith("Rdevicestatechanged:sink@alpha");
        }));
        QCOMPARE(alpha->getDeviceState(QStringLiteral("sink")), BaseDevice::Working);
        QCOMPARE(alpha->peers(), QStringList{"zed"});
    }

    void deviceFirstDescribedByAReadyPeerIsShown()
    {
        // When two links to one peer cross, a new device's "devicecreated"
        // may go down the link that is ended; the peer's description of it
        // on the link that stays must still show it.
        QuietLinks quiet;
        Node alpha(QStringLiteral("alpha"), "grantedPeers=zed\n");
        LinkTest::ScriptedPeer zed;
        QVERIFY(announceZed(alpha, zed, QByteArray(), QByteArray()));
        QTRY_COMPARE_WITH_TIMEOUT(alpha->peers(), QStringList{"zed"}, waitMs);

        zed.send("Rdevicechanged:" + generatorDescription(QStringLiteral("pump")));
        QTRY_VERIFY_WITH_TIMEOUT(alpha->getDeviceProxy(QStringLiteral("pump@zed")), waitMs);
        QCOMPARE(alpha->getDevices().count(QStringLiteral("pump@zed")), 1);
        alpha->setDeviceParameter(QStringLiteral("pump@zed"), QStringLiteral("gain"), QStringLiteral("2"));
        QVERIFY(zed.waitForMessage("Qdeviceparam/pump/gain/2"));
    }

    void renameOfADeviceNeverDescribedShowsNothing()
    {
        // Only a device the peer described is shown under its new name.
        QuietLinks quiet;
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n");
        LinkTest::ScriptedPeer zed;
        QVERIFY(announceZed(alpha, zed, QByteArray(), QByteArray()));
        QTRY_COMPARE_WITH_TIMEOUT(alpha->peers(), QStringList{"zed"}, waitMs);
        QSignalSpy renames(alpha.manager.get(), &DeviceManager::deviceRenamed);
        for (int i = 0; i < 20; ++i)
            zed.send("Rdevicerenamed:ghost/ghost" + QByteArray::number(i));
        zed.send("Rdevicerenamed:gen/pump");
        QTRY_COMPARE_WITH_TIMEOUT(renames.count(), 21, waitMs);
        QVERIFY(alpha->getDeviceProxy(QStringLiteral("pump@zed")));
        QVERIFY(!alpha->getDeviceProxy(QStringLiteral("gen@zed")));
        const QStringList devices = alpha->getDevices();
        QVERIFY2(std::none_of(devices.cbegin(), devices.cend(),
                              [](const QString& name) { return name.startsWith(QLatin1String("ghost")); }),
                 qPrintable(devices.join(QLatin1Char(','))));
    }

    // --------------------------------------- descriptions and renames

    void peersFollowDescriptionsAndRenames_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::newRow("over TCP") << QByteArray("useUdp=false\n");
        QTest::newRow("description over UDP") << QByteArray("useUdp=true\n");
    }
    void peersFollowDescriptionsAndRenames()
    {
        QFETCH(QByteArray, settings);
        Node alpha(QStringLiteral("alpha"), settings + "grantedPeers=beta\n", {QStringLiteral("sink:sink")});
        Node beta(QStringLiteral("beta"), settings);
        Node gamma(QStringLiteral("gamma"), settings);
        QVERIFY(linked(alpha, QStringLiteral("alpha"), beta, QStringLiteral("beta")));
        QVERIFY(linked(alpha, QStringLiteral("alpha"), gamma, QStringLiteral("gamma")));
        const QList<Node*> peers{&beta, &gamma};
        for (Node* peer : peers)
            QTRY_VERIFY_WITH_TIMEOUT((*peer)->getDeviceProxy(QStringLiteral("sink@alpha")), waitMs);

        // A slash belongs to the description, not to the message's fields.
        const QString description = QStringLiteral("tank 3/north");
        QSignalSpy betaDescriptions(beta.manager.get(), &DeviceManager::deviceDescriptionChanged);
        alpha->getDevice(QStringLiteral("sink"))->setDescription(description);
        for (Node* peer : peers)
            QTRY_COMPARE_WITH_TIMEOUT((*peer)->getDeviceInfo(QStringLiteral("sink@alpha")).description, description,
                                      waitMs);
        QCOMPARE(betaDescriptions.count(), 1);
        QCOMPARE(betaDescriptions.at(0), (QList<QVariant>{QStringLiteral("sink@alpha"), description}));

        QSignalSpy betaRenames(beta.manager.get(), &DeviceManager::deviceRenamed);
        QVERIFY(alpha->renameDevice(QStringLiteral("sink"), QStringLiteral("drain")));
        for (Node* peer : peers) {
            QTRY_VERIFY_WITH_TIMEOUT((*peer)->getDeviceProxy(QStringLiteral("drain@alpha")), waitMs);
            QVERIFY(!(*peer)->getDeviceProxy(QStringLiteral("sink@alpha")));
            const QStringList devices = (*peer)->getDevices();
            QCOMPARE(devices.count(QStringLiteral("drain@alpha")), 1);
            QVERIFY(!devices.contains(QStringLiteral("sink@alpha")));
            const DeviceInfo info = (*peer)->getDeviceInfo(QStringLiteral("drain@alpha"));
            QCOMPARE(info.name, QStringLiteral("drain@alpha"));
            QCOMPARE(info.description, description);
            QCOMPARE((*peer)->getDeviceState(QStringLiteral("drain@alpha")), BaseDevice::Working);
        }
        QCOMPARE(betaRenames.count(), 1);
        QCOMPARE(betaRenames.at(0), (QList<QVariant>{QStringLiteral("sink@alpha"), QStringLiteral("drain@alpha")}));

        // The renamed device is worked through its new proxy, and every peer
        // sees the change.
        beta->setDeviceParameter(QStringLiteral("drain@alpha"), QStringLiteral("gain"), QStringLiteral("5"));
        QTRY_COMPARE_WITH_TIMEOUT(alpha->getDeviceProxy(QStringLiteral("drain"))->getParam(QStringLiteral("gain")),
                                  QStringLiteral("5"), waitMs);
        for (Node* peer : peers)
            QTRY_COMPARE_WITH_TIMEOUT(
                (*peer)->getDeviceProxy(QStringLiteral("drain@alpha"))->getParam(QStringLiteral("gain")),
                QStringLiteral("5"), waitMs);
    }

    void connectionsNamingThisHostPlainlyLeaveNoEntry()
    {
        // A peer names this host's device without its manager: the
        // connection is made and broken under the qualified name, and the
        // link keeps nothing under the plain one.
        QuietLinks quiet;
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n", {QStringLiteral("source:source")});
        LinkTest::ScriptedPeer zed;
        QVERIFY(announceZed(alpha, zed, QByteArray(), QByteArray()));
        QTRY_COMPARE_WITH_TIMEOUT(alpha->peers(), QStringList{"zed"}, waitMs);
        const int connections = 50;
        for (const QByteArray operation : {"create", "remove"}) {
            for (int i = 0; i < connections; ++i)
                zed.send("Q" + operation + "connection/source/y" + QByteArray::number(i)
                         + "@zed/output(double)/input(double)");
            QTRY_COMPARE_WITH_TIMEOUT(alpha->getDeviceInfo(QStringLiteral("source")).outgoingConnections.size(),
                                      operation == "create" ? connections : 0, waitMs);
        }
        QVERIFY(zed.sync());
        QCOMPARE(alpha->tableSizes().bridges, 0);
        QCOMPARE(alpha->tableSizes().servedConnections, 0);
    }

    void tablesFollowRenamesAndRemovals_data()
    {
        QTest::addColumn<bool>("localRename");
        QTest::addColumn<bool>("whileLinked");
        QTest::addColumn<QString>("ending");
        for (const bool local : {true, false}) {
            for (const bool linked : {true, false}) {
                for (const QString ending : {"connect", "remove", "peer leaves"}) {
                    QTest::addRow("%s rename %s, %s", local ? "local" : "peer's",
                                  linked ? "while linked" : "while away", qPrintable(ending))
                        << local << linked << ending;
                }
            }
        }
    }

    void tablesFollowRenamesAndRemovals()
    {
        // A peer without granted rights holds a connection from a local
        // device to its own device and one to its object; this host's own
        // configuration connects the peer's device to a local one. A local
        // device or the peer's is renamed, while the peer is linked or away;
        // then the peer links and asks again, or the connections are
        // removed, or the peer leaves. Every table that holds their names
        // follows, and is empty once they are gone.
        QFETCH(bool, localRename);
        QFETCH(bool, whileLinked);
        QFETCH(QString, ending);
        QuietLinks quiet;
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n",
                   {QStringLiteral("source:source"), QStringLiteral("sink:sink")});
        QString source = QStringLiteral("source");
        QString sink = QStringLiteral("sink");
        QString gen = QStringLiteral("gen");
        QString y = QStringLiteral("y");
        const QString signal = QStringLiteral("output(double)");
        const QString slot = QStringLiteral("setValue(double)");
        // Named as a peer's manager names them.
        const auto served = [&] {
            const QByteArray sender = source.toLatin1() + "@alpha/";
            return QByteArrayList{"createconnection/" + sender + y.toLatin1() + "@zed/output(double)/input(double)",
                                  "createobjectconnection/" + sender + "panel@zed/output(double)/input(double)"};
        };
        const auto recordsNamingZed = [&] {
            int records = 0;
            for (const QString& device : {source, sink}) {
                const DeviceInfo info = alpha->getDeviceInfo(device);
                for (const QList<Connection>* list : {&info.incomingConnections, &info.outgoingConnections}) {
                    records += int(std::count_if(list->cbegin(), list->cend(), [](const Connection& record) {
                        return record.deviceName.endsWith(QLatin1String("@zed"));
                    }));
                }
            }
            return records;
        };
        std::unique_ptr<LinkTest::ScriptedPeer> zed;
        const auto link = [&] {
            zed = std::make_unique<LinkTest::ScriptedPeer>();
            if (!introduceZed(alpha, *zed, QByteArray(), QByteArray()))
                return false;
            DeviceInfo receiver;
            receiver.name = y;
            receiver.type = QStringLiteral("sink");
            receiver.slotList = QStringList{QStringLiteral("input(double)")};
            zed->send("Rdevicechanged:" + generatorDescription(gen));
            zed->send("Rdevicechanged:" + receiver.toByteArray());
            zed->send("Rstatus:ready");
            return QTest::qWaitFor([&] { return alpha->peers().contains(QStringLiteral("zed")); }, waitMs);
        };
        const auto ask = [&](const QByteArray& operation) {
            for (QByteArray query : served()) {
                if (operation != "create")
                    query.replace("create", operation);
                zed->send("Q" + query);
            }
            return zed->sync();
        };
        const auto leave = [&] {
            zed->socket().abort();
            return QTest::qWaitFor([&] { return alpha->peers().isEmpty(); }, waitMs);
        };
        const auto sizes = [&alpha] {
            const NetworkDeviceManager::TableSizes now = alpha->tableSizes();
            return QList<int>{now.servedConnections, now.bridges, now.waitingConnections};
        };

        QVERIFY(link());
        QVERIFY(ask("create"));
        QVERIFY(alpha->autoConnect(gen + QStringLiteral("@zed"), sink, signal, slot));
        QTRY_COMPARE_WITH_TIMEOUT(sizes(), (QList<int>{2, 3, 0}), waitMs);
        QCOMPARE(recordsNamingZed(), 2);
        if (!whileLinked) {
            QVERIFY(leave());
            // The peer's connections went with it; this host's waits.
            QCOMPARE(recordsNamingZed(), 1);
            QCOMPARE(alpha->pendingConnections(QStringLiteral("zed")).size(), 1);
            QCOMPARE(alpha->tableSizes().servedConnections, 0);
        }

        if (localRename) {
            QVERIFY(alpha->renameDevice(source, QStringLiteral("src2")));
            QVERIFY(alpha->renameDevice(sink, QStringLiteral("sink2")));
            source = QStringLiteral("src2");
            sink = QStringLiteral("sink2");
        } else {
            if (whileLinked) {
                zed->send("Rdevicerenamed:y/y2");
                zed->send("Rdevicerenamed:gen/gen2");
                QTRY_VERIFY_WITH_TIMEOUT(alpha->getDeviceInfo(sink).incomingConnections.value(0).deviceName
                                             == QLatin1String("gen2@zed"),
                                         waitMs);
            }
            // Away, this host learns of it only from the peer's devices
            // when it links again: its waiting connection names "gen".
            y = QStringLiteral("y2");
            gen = QStringLiteral("gen2");
        }
        // What this host's connection names as its sender now. Renamed on
        // the peer while away, it names a device the peer no longer has,
        // and is not made when the peer links again.
        const QString sender = !localRename && !whileLinked ? QStringLiteral("gen@zed") : gen + QStringLiteral("@zed");
        const bool madeAgain = localRename || whileLinked;

        if (ending == QLatin1String("connect")) {
            // Asked again under the present names, nothing is made twice.
            if (!whileLinked)
                QVERIFY(link());
            QVERIFY(ask("create"));
            QTRY_COMPARE_WITH_TIMEOUT(sizes(), (QList<int>{2, madeAgain ? 3 : 2, 0}), waitMs);
            QCOMPARE(recordsNamingZed(), 2);
            QVERIFY(leave());
        } else if (ending == QLatin1String("remove")) {
            if (whileLinked) {
                QVERIFY(ask("remove"));
                QTRY_COMPARE_WITH_TIMEOUT(alpha->tableSizes().servedConnections, 0, waitMs);
            }
            alpha->disconnectDevices(sender, sink, signal, slot);
            QTRY_COMPARE_WITH_TIMEOUT(sizes(), (QList<int>{0, 0, 0}), waitMs);
            QCOMPARE(recordsNamingZed(), 0);
            if (whileLinked)
                QVERIFY(leave());
        } else {
            if (!whileLinked) {
                QVERIFY(link());
                QVERIFY(ask("create"));
                QTRY_COMPARE_WITH_TIMEOUT(alpha->tableSizes().servedConnections, 2, waitMs);
            }
            QVERIFY(leave());
            // Only this host's own connection is left, waiting for the peer.
            QCOMPARE(recordsNamingZed(), 1);
            QCOMPARE(alpha->tableSizes().servedConnections, 0);
        }

        alpha->disconnectDevices(sender, sink, signal, slot);
        QCOMPARE(recordsNamingZed(), 0);
        QCOMPARE(sizes(), (QList<int>{0, 0, 0}));
        QCOMPARE(alpha->pendingConnections(QStringLiteral("zed")), QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(alpha->tableSizes().queryAllowanceMembers, 0, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(alpha->tableSizes().notedDescriptions, 0, waitMs);
        QCOMPARE(alpha->tableSizes().foreseenNames, 0);
    }

    // ------------------------------- changed descriptions and floods

    void changedDescriptionsReachPeersOnce_data()
    {
        QTest::addColumn<QString>("renamedTo");
        QTest::addColumn<bool>("removed");
        QTest::newRow("connections made in one pass") << QString() << false;
        QTest::newRow("renamed in the same pass") << QStringLiteral("drain") << false;
        QTest::newRow("removed in the same pass") << QString() << true;
    }
    void changedDescriptionsReachPeersOnce()
    {
        // A burst of connections changes "source" once per connection; the
        // peer receives its description once, as it is after the burst, and
        // never after a newer notification about it.
        QFETCH(QString, renamedTo);
        QFETCH(bool, removed);
        constexpr int receivers = 40;
        QuietLinks quiet;
        QStringList devices{QStringLiteral("source:source")};
        for (int i = 0; i < receivers; ++i)
            devices << QStringLiteral("sink%1:sink").arg(i);
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n", devices);
        LinkTest::ScriptedPeer zed;
        QVERIFY(announceZed(alpha, zed, QByteArray(), QByteArray()));
        QTRY_COMPARE_WITH_TIMEOUT(alpha->peers(), QStringList{"zed"}, waitMs);
        QVERIFY(zed.sync());

        const int start = zed.messages().size();
        for (int i = 0; i < receivers; ++i)
            alpha->connectDevices(QStringLiteral("source"), QStringLiteral("sink%1").arg(i),
                                  QStringLiteral("output(double)"), QStringLiteral("setValue(double)"));
        if (!renamedTo.isEmpty())
            QVERIFY(alpha->renameDevice(QStringLiteral("source"), renamedTo));
        if (removed)
            alpha->removeDevice(QStringLiteral("source"));
        const QString last = QStringLiteral("sink%1").arg(receivers - 1);
        const int lastIncoming = removed ? 0 : 1;
        // The receivers' descriptions of one pass go out together, after
        // the sender's.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QList<int> seen = descriptionsOf(zed.messages(), start, last);
                return !seen.isEmpty()
                    && DeviceInfo(zed.messages().at(seen.last()).mid(descriptionKey.size())).incomingConnections.size()
                    == lastIncoming;
            },
            waitMs));
        // Anything still to be said of the sender would precede this.
        const QString sender = renamedTo.isEmpty() ? QStringLiteral("source") : renamedTo;
        if (!removed) {
            alpha->getDevice(sender)->setDescription(QStringLiteral("end"));
            QVERIFY(zed.waitForMessage("Rdevicedescription:" + sender.toLatin1() + "/end"));
        }
        const QList<QByteArray> messages = zed.messages();

        const QList<int> ofSource = descriptionsOf(messages, start, QStringLiteral("source"));
        if (removed) {
            const int removal = int(messages.indexOf("Rdeviceremoved:source"));
            QVERIFY(removal >= start);
            QVERIFY2(ofSource.isEmpty() || ofSource.last() < removal, "no description after the removal");
            return;
        }
        const QList<int> ofSender = descriptionsOf(messages, start, sender);
        QCOMPARE(ofSender.size(), 1);
        const DeviceInfo described(messages.at(ofSender.first()).mid(descriptionKey.size()));
        QCOMPARE(described.name, sender);
        QCOMPARE(described.outgoingConnections.size(), receivers);
        if (!renamedTo.isEmpty()) {
            QVERIFY(ofSource.isEmpty());
            QVERIFY(ofSender.first() > messages.indexOf("Rdevicerenamed:source/" + renamedTo.toLatin1()));
        }
    }

    void initialisationReachesPeersWithEachDescription()
    {
        // The devices initialise in the manager's device thread; a linked
        // peer gets each one's description as it is once initialised, its
        // parameters and the connections made before included, before the
        // notice of its initialisation.
        constexpr int sinks = 20;
        QuietLinks quiet;
        QStringList devices{QStringLiteral("source:source")};
        for (int i = 0; i < sinks; ++i)
            devices << QStringLiteral("sink%1:sink").arg(i);
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n", devices, false);
        alpha->assignThreads();
        LinkTest::ScriptedPeer zed;
        QVERIFY(announceZed(alpha, zed, QByteArray(), QByteArray()));
        QTRY_COMPARE_WITH_TIMEOUT(alpha->peers(), QStringList{"zed"}, waitMs);
        QVERIFY(zed.sync());
        const int start = zed.messages().size();
        for (int i = 0; i < sinks; ++i) {
            const QString sink = QStringLiteral("sink%1").arg(i);
            alpha->setDeviceParameter(sink, QStringLiteral("gain"), QString::number(i + 2));
            alpha->connectDevices(QStringLiteral("source"), sink, QStringLiteral("output(double)"),
                                  QStringLiteral("setValue(double)"));
        }

        alpha.initialise();
        QVERIFY(alpha->isInitialised());
        for (int i = 0; i < sinks; ++i)
            QVERIFY(zed.waitForMessage("Rdeviceinitialised:sink" + QByteArray::number(i) + "/1"));
        const QHash<QString, DeviceInfo> described = describedBeforeInitialised(zed.messages(), start);
        for (int i = 0; i < sinks; ++i) {
            const QString sink = QStringLiteral("sink%1").arg(i);
            const QString failure = describedAsInitialised(described, sink);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            const DeviceInfo& info = described[sink];
            QCOMPARE(info.threadName, QStringLiteral("defaultThread"));
            QCOMPARE(info.incomingConnections.size(), 1);
            const auto gain = std::find_if(info.params.cbegin(), info.params.cend(),
                                           [](const Param& param) { return param.name() == QLatin1String("gain"); });
            QVERIFY(gain != info.params.cend());
            QCOMPARE(gain->raw(), QString::number(i + 2));
        }
    }

    void connectionsAPeerAsksForAreBoundedAndGoWithIt()
    {
        // A peer without granted rights asks for ever more connections from
        // a local device to its own devices: past the bound they are
        // refused, another peer keeps its values, and what the peer made
        // goes with it.
        FedPeerAndZed cell;
        QVERIFY(cell.isReady());
        const auto toZed = [](const DeviceInfo& info) {
            return int(std::count_if(info.outgoingConnections.cbegin(), info.outgoingConnections.cend(),
                                     [](const Connection& record) { return record.deviceName.endsWith(QLatin1String("@zed")); }));
        };
        // A connection asked for twice keeps the bridge it was given.
        for (int i = 0; i < 2; ++i)
            cell.zed.send("Qcreateconnection/source/y0@zed/output(double)/input(double)");
        QVERIFY(cell.zed.sync());
        QTRY_COMPARE_WITH_TIMEOUT(toZed(cell.alpha->getDeviceInfo(QStringLiteral("source"))), 1, waitMs);
        const int bound = NetworkDeviceManager::maxConnectionsOfAPeer;
        for (int i = 0; i < bound + 5; ++i)
            cell.zed.send("Qcreateconnection/source/y" + QByteArray::number(i) + "@zed/output(double)/input(double)");
        QVERIFY(cell.zed.sync());
        QTRY_COMPARE_WITH_TIMEOUT(toZed(cell.alpha->getDeviceInfo(QStringLiteral("source"))), bound, waitMs);
        QVERIFY(!cell.log.contains(QStringLiteral("remoteConnections already contains this connection")));
        QTRY_VERIFY_WITH_TIMEOUT(
            cell.log.contains(QStringLiteral("Refused the connection \"source@alpha/y%1@zed/output(double)/input(double)\" "
                                             "asked by peer \"zed\": it holds %2 connections here")
                                  .arg(bound)
                                  .arg(bound)),
            waitMs);
        QVERIFY(!cell.log.contains(QStringLiteral("Refused the connection \"source@alpha/y%1@zed").arg(bound + 1)));
        // Asking again for a connection it holds is no further connection,
        // and it keeps the bridge it has.
        cell.zed.send("Qcreateconnection/source/y0@zed/output(double)/input(double)");
        QVERIFY(cell.zed.sync());
        QVERIFY(!cell.log.contains(QStringLiteral("Refused the connection \"source@alpha/y0@zed")));
        QVERIFY(emitUntilReceived(cell.alpha, cell.sink, 2));
        QTRY_COMPARE_WITH_TIMEOUT(toZed(cell.beta->getDeviceInfo(QStringLiteral("source@alpha"))), bound, waitMs);

        cell.zed.socket().abort();
        QTRY_COMPARE_WITH_TIMEOUT(cell.alpha->peers(), QStringList{"beta"}, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(toZed(cell.alpha->getDeviceInfo(QStringLiteral("source"))), 0, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(toZed(cell.beta->getDeviceInfo(QStringLiteral("source@alpha"))), 0, waitMs);
        QCOMPARE(cell.alpha->getDeviceInfo(QStringLiteral("source")).outgoingConnections.size(), 1);
        QVERIFY(emitUntilReceived(cell.alpha, cell.sink, 3));
    }

    void failedConnectionLeavesTheLinkNoEntry()
    {
        // A peer asks for values of a device this host does not have yet:
        // nothing is made, and nothing stays on its link, so that the
        // connection the host makes later is announced to the peer.
        QuietLinks quiet;
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n");
        LinkTest::ScriptedPeer zed;
        QVERIFY(announceZed(alpha, zed, QByteArray(), QByteArray()));
        QTRY_COMPARE_WITH_TIMEOUT(alpha->peers(), QStringList{"zed"}, waitMs);
        zed.send("Qcreateconnection/late@alpha/y@zed/output(double)/input(double)");
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Cannot connect \"late@alpha\" with \"y@zed\"")), waitMs);

        QVERIFY(alpha->createDevice(QStringLiteral("source"), QStringLiteral("late"), true));
        alpha->connectDevices(QStringLiteral("late"), QStringLiteral("y@zed"), QStringLiteral("output(double)"),
                              QStringLiteral("input(double)"));
        QVERIFY(zed.waitForMessage("Qcreateconnection/late@alpha/y@zed/output(double)/input(double)"));
    }

    void connectionsOfPeersWithoutRightsAreShared()
    {
        // Peers without granted rights hold all that such peers may hold
        // together; one that links later still gets its share, the others
        // keep what they hold and are refused more until they are back
        // under theirs, and the shares grow again when a peer leaves.
        QuietLinks quiet;
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n", {QStringLiteral("source:source")});
        const int each = NetworkDeviceManager::maxConnectionsOfAPeer;
        const int together = NetworkDeviceManager::maxConnectionsOfPeersWithoutRights;
        QCOMPARE(together, 2 * each);
        const auto heldBy = [&alpha](const QByteArray& peer) {
            QSet<int> held;
            const QString suffix = QLatin1Char('@') + QString::fromLatin1(peer);
            for (const Connection& record : alpha->getDeviceInfo(QStringLiteral("source")).outgoingConnections) {
                if (record.deviceName.endsWith(suffix))
                    held.insert(record.deviceName.mid(1, record.deviceName.size() - suffix.size() - 1).toInt());
            }
            return held;
        };
        const auto query = [](const char* operation, const QByteArray& peer, int i) {
            return LinkTest::frame(QByteArray("Q") + operation + "/source/y" + QByteArray::number(i) + "@" + peer
                                   + "/output(double)/input(double)");
        };
        // Asks for y<from>..y<to - 1> (or to break them) until the peer holds
        // `expected`; a query dropped by the bounds on what peers may send
        // is asked again.
        const auto askUntil = [&](LinkTest::ScriptedPeer& peer, const QByteArray& name, const char* operation,
                                  int from, int to, int expected) {
            return QTest::qWaitFor(
                [&] {
                    const QSet<int> held = heldBy(name);
                    if (held.size() == expected)
                        return true;
                    const bool making = qstrcmp(operation, "createconnection") == 0;
                    QByteArray queries;
                    for (int i = from; i < to; ++i) {
                        if (held.contains(i) != making)
                            queries += query(operation, name, i);
                    }
                    peer.sendRaw(queries);
                    peer.sync();
                    return false;
                },
                waitMs);
        };
        const auto refused = [&log](const QByteArray& peer, int held) {
            return log.contains(QStringLiteral("asked by peer \"%1\": it holds %2 connections here, its share of the "
                                               "%3 the peers without granted rights may hold together")
                                    .arg(QString::fromLatin1(peer))
                                    .arg(held)
                                    .arg(2 * NetworkDeviceManager::maxConnectionsOfAPeer));
        };

        // Asks for what the peer does not hold of y0..y<to - 1> until its
        // refusal at `held` is told: a query beyond its share may be dropped
        // by the bounds on what peers may send before it is refused.
        const auto refusedWhenAsking = [&](LinkTest::ScriptedPeer& peer, const QByteArray& name, int to, int held) {
            return QTest::qWaitFor(
                [&] {
                    if (refused(name, held))
                        return true;
                    const QSet<int> have = heldBy(name);
                    QByteArray queries;
                    for (int i = 0; i < to; ++i) {
                        if (!have.contains(i))
                            queries += query("createconnection", name, i);
                    }
                    peer.sendRaw(queries);
                    peer.sync();
                    return false;
                },
                waitMs);
        };

        std::vector<std::unique_ptr<LinkTest::ScriptedPeer>> peers;
        for (const QByteArray name : {"wee", "xan", "yew", "zed"}) {
            peers.push_back(std::make_unique<LinkTest::ScriptedPeer>());
            QVERIFY(joinAs(alpha, *peers.back(), name));
            QTRY_VERIFY_WITH_TIMEOUT(alpha->peers().contains(QString::fromLatin1(name)), waitMs);
        }
        LinkTest::ScriptedPeer& wee = *peers.at(0);
        LinkTest::ScriptedPeer& xan = *peers.at(1);
        LinkTest::ScriptedPeer& yew = *peers.at(2);
        LinkTest::ScriptedPeer& zed = *peers.at(3);
        // One holding a single connection leaves the rest to the others.
        QVERIFY(askUntil(wee, "wee", "createconnection", 0, 1, 1));
        QVERIFY(askUntil(xan, "xan", "createconnection", 0, each, each));
        QVERIFY(askUntil(yew, "yew", "createconnection", 0, each, together - each - 1));
        QVERIFY(refusedWhenAsking(yew, "yew", each, together - each - 1));

        // A peer that links later asks for more than its part: it gets a
        // third of what the one holding a single connection leaves, and the
        // earlier ones above their parts give back what it takes: together
        // they never hold more than they may.
        const int third = (together - 1) / 3;
        const auto total = [&] {
            return heldBy("wee").size() + heldBy("xan").size() + heldBy("yew").size() + heldBy("zed").size();
        };
        QVERIFY(askUntil(zed, "zed", "createconnection", 0, third + 20, third));
        QVERIFY(refusedWhenAsking(zed, "zed", third + 20, third));
        QVERIFY(zed.sync());
        QCOMPARE(heldBy("zed").size(), third);
        QCOMPARE(total(), together);
        QCOMPARE(alpha->tableSizes().servedConnections, together);
        QVERIFY(heldBy("xan").size() >= third && heldBy("yew").size() >= third);
        QVERIFY(log.contains(QStringLiteral("Took back the connection")));
        // One that breaks some asks for them again up to its part.
        const QSet<int> xanHeld = heldBy("xan");
        const int broken = int(std::count_if(xanHeld.cbegin(), xanHeld.cend(), [](int i) { return i < 400; }));
        QVERIFY(askUntil(xan, "xan", "removeconnection", 0, 400, xanHeld.size() - broken));
        QVERIFY(askUntil(xan, "xan", "createconnection", 0, each, together - 1 - third - heldBy("yew").size()));
        QVERIFY(xan.sync());
        QCOMPARE(total(), together);
        QCOMPARE(heldBy("zed").size(), third);

        // One leaves: the others' shares grow again.
        zed.socket().abort();
        QTRY_VERIFY_WITH_TIMEOUT(heldBy("zed").isEmpty(), waitMs);
        QVERIFY(askUntil(xan, "xan", "createconnection", 0, each, each));
        QCOMPARE(alpha->tableSizes().servedConnections, 1 + heldBy("yew").size() + each);
    }

    void peersWithoutRightsLinkingInTurnHoldNoMoreThanTheTotal()
    {
        // Ten peers without granted rights link one after the other, each
        // asking for more than a peer may hold: together they never hold
        // more than such peers may, and the last still gets an even part.
        QuietLinks quiet;
        QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false"));
        const auto restoreWarnings = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n", {QStringLiteral("source:source")});
        const int each = NetworkDeviceManager::maxConnectionsOfAPeer;
        const int together = NetworkDeviceManager::maxConnectionsOfPeersWithoutRights;
        constexpr int count = 10;
        // The total is looked at throughout, as the queries are applied.
        int most = 0;
        QTimer looking;
        connect(&looking, &QTimer::timeout, this,
                [&] { most = qMax(most, alpha->tableSizes().servedConnections); });
        looking.start(1);
        std::vector<std::unique_ptr<LinkTest::ScriptedPeer>> peers;
        for (int p = 0; p < count; ++p) {
            const QByteArray name = "p" + QByteArray::number(p);
            peers.push_back(std::make_unique<LinkTest::ScriptedPeer>());
            LinkTest::ScriptedPeer& peer = *peers.back();
            QVERIFY(joinAs(alpha, peer, name));
            QTRY_VERIFY_WITH_TIMEOUT(alpha->peers().contains(QString::fromLatin1(name)), waitMs);
            // Within its share whatever the others hold: an even part of
            // the total at least. What the bounds on the queries of peers
            // without rights drop is asked again.
            const QString suffix = QStringLiteral("@") + QString::fromLatin1(name);
            const auto held = [&] {
                QSet<QString> own;
                for (const Connection& record : alpha->getDeviceInfo(QStringLiteral("source")).outgoingConnections) {
                    if (record.deviceName.endsWith(suffix))
                        own.insert(record.deviceName);
                }
                return own;
            };
            // Only what it does not hold, so that its allowance goes to
            // what it asks for.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    const QSet<QString> own = held();
                    if (own.size() >= together / count)
                        return true;
                    QByteArray queries;
                    for (int i = 0; i <= each; ++i) {
                        const QByteArray device = "y" + QByteArray::number(i) + "@" + name;
                        if (!own.contains(QString::fromLatin1(device)))
                            queries += LinkTest::frame("Qcreateconnection/source/" + device
                                                       + "/output(double)/input(double)");
                    }
                    peer.sendRaw(queries);
                    peer.sync();
                    return false;
                },
                3 * waitMs));
        }
        QVERIFY2(most <= together, qPrintable(QString::number(most)));
        QVERIFY(alpha->tableSizes().servedConnections <= together);
    }

    void connectionQueriesOfAPeerAreBoundedInRate()
    {
        // A peer without granted rights that makes and breaks a connection
        // in a loop is served its burst, then its queries are dropped;
        // another peer keeps its values meanwhile.
        FedPeerAndZed cell;
        QVERIFY(cell.isReady());
        // Far more than the burst and what the rate adds while they are
        // served, however slowly that is.
        const int pairs = 3 * NetworkDeviceManager::queryBurstWithoutRights;
        const QByteArray connection("/source/y@zed/output(double)/input(double)");
        QByteArray queries;
        for (int i = 0; i < pairs; ++i)
            queries += LinkTest::frame("Qcreateconnection" + connection) + LinkTest::frame("Qremoveconnection" + connection);
        cell.zed.sendRaw(queries);
        QVERIFY(emitUntilReceived(cell.alpha, cell.sink, 2));
        const QString dropped = QStringLiteral("Dropped queries of peer \"zed\": more than %1 a second (%2 at once)")
                                    .arg(NetworkDeviceManager::queriesPerSecondWithoutRights)
                                    .arg(NetworkDeviceManager::queryBurstWithoutRights);
        QTRY_VERIFY_WITH_TIMEOUT(cell.log.contains(dropped), waitMs);
        QVERIFY(cell.zed.sync());
        QVERIFY(emitUntilReceived(cell.alpha, cell.sink, 3));
    }

    void queriesOfPeersWithoutRightsAreBoundedTogether()
    {
        // Peers without granted rights, each within its own burst, send
        // together far more than they may together: what is beyond is
        // dropped, and each peer dropped is warned of once.
        QuietLinks quiet;
        LogCatcher log;
        Node alpha{QStringLiteral("alpha"), "cellName=alpha\n"};
        const int peers = 6;
        // Cheap to serve, so that they arrive far faster than the rate
        // together refills, however slowly the host runs.
        const QByteArray queries =
            LinkTest::frame("Qnothing/at/all").repeated(NetworkDeviceManager::queryBurstWithoutRights - 100);
        std::vector<std::unique_ptr<FloodingPeer> > floods;
        for (int i = 0; i < peers; ++i) {
            floods.push_back(std::make_unique<FloodingPeer>("zed" + QByteArray::number(i), alpha->port(), queries));
            QTRY_VERIFY_WITH_TIMEOUT(alpha->peers().contains(QStringLiteral("zed%1").arg(i)), waitMs);
        }
        for (const auto& flood : floods)
            flood->go();
        const QString together = QStringLiteral("the peers without granted rights together sent more than %1 a "
                                                "second (%2 at once)")
                                     .arg(NetworkDeviceManager::queriesPerSecondOfPeersWithoutRights)
                                     .arg(NetworkDeviceManager::queryBurstOfPeersWithoutRights);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(together), waitMs);
        QVERIFY(!log.contains(QStringLiteral("the most it may send")));
        for (int i = 0; i < peers; ++i)
            QVERIFY(alpha->peers().contains(QStringLiteral("zed%1").arg(i)));
    }

    void aPeerWithinItsRateIsServedWhileOthersFlood()
    {
        // Ten peers without granted rights send queries without end, so
        // that what such peers may send together is used up for good; one
        // that asks within its own rate meanwhile is served every time.
        QuietLinks quiet;
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n", {QStringLiteral("source:source")});
        const QByteArray queries = LinkTest::frame("Qnothing/at/all").repeated(1000);
        std::vector<std::unique_ptr<FloodingPeer>> floods;
        for (int i = 0; i < 10; ++i) {
            floods.push_back(
                std::make_unique<FloodingPeer>("zed" + QByteArray::number(i), alpha->port(), queries, true));
            QTRY_VERIFY_WITH_TIMEOUT(alpha->peers().contains(QStringLiteral("zed%1").arg(i)), waitMs);
        }
        LinkTest::ScriptedPeer honest;
        QVERIFY(joinAs(alpha, honest, "honest"));
        QTRY_VERIFY_WITH_TIMEOUT(alpha->peers().contains(QStringLiteral("honest")), waitMs);
        const auto held = [&alpha] {
            const QList<Connection> records = alpha->getDeviceInfo(QStringLiteral("source")).outgoingConnections;
            return int(std::count_if(records.cbegin(), records.cend(), [](const Connection& record) {
                return record.deviceName.endsWith(QLatin1String("@honest"));
            }));
        };
        const auto ask = [&honest](int i) {
            honest.send("Qcreateconnection/source/y" + QByteArray::number(i) + "@honest/output(double)/input(double)");
        };
        ask(0);
        QTRY_COMPARE_WITH_TIMEOUT(held(), 1, waitMs);

        for (const auto& flood : floods)
            flood->go();
        // Until every flooding peer is held back, by its own bound or by
        // what they may send together, and that is used up, the honest one
        // goes on asking now and then, as a peer that keeps its connections
        // does.
        const auto allHeldBack = [&log] {
            for (int i = 0; i < 10; ++i) {
                if (!log.contains(QStringLiteral("Dropped queries of peer \"zed%1\"").arg(i)))
                    return false;
            }
            return log.contains(QStringLiteral("the peers without granted rights together sent more"));
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                honest.send("Qnothing/at/all");
                return allHeldBack();
            },
            waitMs));
        for (int i = 1; i <= 20; ++i) {
            ask(i);
            QTRY_COMPARE_WITH_TIMEOUT(held(), i + 1, waitMs);
        }
        QVERIFY(!log.contains(QStringLiteral("Dropped queries of peer \"honest\"")));
        for (int i = 0; i < 10; ++i)
            QVERIFY(alpha->peers().contains(QStringLiteral("zed%1").arg(i)));
    }

    void floodOfNoticesIsReadAtTheHostsPace_data()
    {
        // Under its own bound, each link leaves at most a bound unapplied;
        // several links together are held to the bound of all of them.
        QTest::addColumn<int>("peers");
        QTest::addColumn<int>("boundTogether");
        const int bound = NetworkConnection::maxUnappliedMessages;
        QTest::newRow("one peer") << 1 << LinkInbox::defaultMaxMessagesTogether;
        QTest::newRow("three peers") << 3 << bound * 3 / 2;
    }

    void floodOfNoticesIsReadAtTheHostsPace()
    {
        // Peers without granted rights rename their device back and forth,
        // far faster than the host applies. Their links read them only as
        // fast as the host applies: however far the peers are ahead, one
        // pass of the host's event loop applies a bound of their notices,
        // and values, timers and other links come between. None of them is
        // lost.
        QFETCH(int, peers);
        QFETCH(int, boundTogether);
        QuietLinks quiet;
        LinkInbox::setBoundsTogether(boundTogether, LinkInbox::defaultMaxBytesTogether);
        const auto restoreBound = qScopeGuard([] {
            LinkInbox::setBoundsTogether(LinkInbox::defaultMaxMessagesTogether, LinkInbox::defaultMaxBytesTogether);
        });
        Node alpha{QStringLiteral("alpha"), "cellName=alpha\n"};
        const int bound = qMin(NetworkConnection::maxUnappliedMessages * peers, boundTogether);
        const int floodOfEach = 20 * NetworkConnection::maxUnappliedMessages;
        const QByteArray notices =
            (LinkTest::frame("Rdevicerenamed:gen/gen2") + LinkTest::frame("Rdevicerenamed:gen2/gen"))
                .repeated(floodOfEach / 2);
        std::vector<std::unique_ptr<FloodingPeer> > floods;
        for (int i = 0; i < peers; ++i) {
            floods.push_back(std::make_unique<FloodingPeer>("zed" + QByteArray::number(i), alpha->port(), notices));
            QTRY_VERIFY_WITH_TIMEOUT(alpha->peers().contains(QStringLiteral("zed%1").arg(i)), waitMs);
        }

        // The host's thread has work of its own for each notice, so that
        // the peers are far ahead of it.
        int renames = 0;
        const QByteArray work(8192, 'w');
        connect(alpha.manager.get(), &DeviceManager::deviceRenamed, this, [&renames, &work] {
            ++renames;
            QCryptographicHash::hash(work, QCryptographicHash::Sha256);
        });
        // A timer of no interval fires once in every pass of the loop.
        int mostInOnePass = 0;
        int atLastPass = 0;
        QTimer pass;
        pass.setInterval(0);
        connect(&pass, &QTimer::timeout, this, [&] {
            mostInOnePass = qMax(mostInOnePass, renames - atLastPass);
            atLastPass = renames;
        });
        pass.start();
        for (const auto& flood : floods)
            flood->go();
        QTRY_COMPARE_WITH_TIMEOUT(renames, floodOfEach * peers, 4 * waitMs);
        // Past the bound, each link adds at most the one message it read
        // before it was held.
        QVERIFY2(mostInOnePass <= bound + peers,
                 qPrintable(QStringLiteral("%1 notices applied in one pass").arg(mostInOnePass)));
        for (int i = 0; i < peers; ++i)
            QVERIFY(alpha->peers().contains(QStringLiteral("zed%1").arg(i)));
        QCOMPARE(LinkInbox::messagesTogether(), 0);
    }

    void aPeerWhoseLinkEndedInItsHandshakeIsLookedForAgain()
    {
        // Alpha keeps zed while the link to a peer it found ends in its
        // handshake, the peer too busy to say its version in time: alpha
        // announces itself until that peer is ready, so the peer links to
        // it once it can, though neither is without peers.
        QuietLinks quiet;
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n");
        auto* method = new CountingDiscovery;
        alpha->addDiscoveryMethod(method);
        LinkTest::ScriptedPeer zed;
        QVERIFY(announceZed(alpha, zed, QByteArray(), QByteArray()));
        QTRY_COMPARE_WITH_TIMEOUT(alpha->peers(), QStringList{"zed"}, waitMs);

        NetworkConnection::setBaseTimeout(200);
        QTcpServer busy;
        QVERIFY(busy.listen(QHostAddress::LocalHost));
        alpha->remoteDmFound(QStringLiteral("yew"), QHostAddress(QHostAddress::LocalHost), busy.serverPort());
        QVERIFY(busy.waitForNewConnection(waitMs));
        QTcpSocket* accepted = busy.nextPendingConnection();
        QTRY_COMPARE_WITH_TIMEOUT(accepted->state(), QAbstractSocket::UnconnectedState, waitMs);
        const int startsAfterTheEnd = method->starts;
        QTRY_VERIFY_WITH_TIMEOUT(method->starts >= startsAfterTheEnd + 2, waitMs);
        QVERIFY(log.contains(QStringLiteral("ended before they were ready (yew)")));

        // Once it is ready, alpha is quiet again.
        LinkTest::quietTimings();
        LinkTest::ScriptedPeer yew;
        QVERIFY(joinAs(alpha, yew, "yew"));
        QTRY_VERIFY_WITH_TIMEOUT(alpha->peers().contains(QStringLiteral("yew")), waitMs);
        const int startsLinked = method->starts;
        QTimer ticks;
        QSignalSpy ticked(&ticks, &QTimer::timeout);
        ticks.start(NetworkDeviceManager::discoveryInterval());
        QTRY_VERIFY_WITH_TIMEOUT(ticked.count() >= 3, waitMs);
        QCOMPARE(method->starts, startsLinked);
    }

    // ------------------------------------------- before the proof and "ready"

    void oneAddressHoldsAShareOfTheLinks_data()
    {
        QTest::addColumn<QByteArray>("cellKey");
        QTest::addColumn<QList<QByteArray>>("said");
        QTest::addColumn<int>("share");

        const ThreadedTcpServer::Limits limits = ThreadedTcpServer::Limits::forThisProcess();
        // Under a key a stranger stays in its handshake whatever it says
        // after its version; without one it is past it, and still no peer
        // with rights.
        QTest::newRow("with a cell key, a keep-alive after the version")
            << QByteArray("tulip") << QList<QByteArray>{"V1", "KQ1"} << limits.unfinishedIncomingFromOneAddress;
        QTest::newRow("with a cell key, a name after the version")
            << QByteArray("tulip") << QList<QByteArray>{"V1", "Rname:yak"} << limits.unfinishedIncomingFromOneAddress;
        QTest::newRow("without a key, a name after the version")
            << QByteArray() << QList<QByteArray>{"V1", "Rname:yak", "KQ1"} << limits.unprovedIncomingFromOneAddress;
    }
    void oneAddressHoldsAShareOfTheLinks()
    {
        // One address opens link after link and says what a manager says
        // first; it holds no more than its share of the places, and a
        // newcomer from another address is served every time.
        QFETCH(QByteArray, cellKey);
        QFETCH(QList<QByteArray>, said);
        QFETCH(int, share);
        QuietLinks quiet;
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        const auto restoreDebug = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        Node alpha(QStringLiteral("alpha"), cellKey.isEmpty() ? QByteArray("cellName=alpha\n") : "cellKey=" + cellKey + "\n");
        const int tries = share + 16;
        std::vector<std::unique_ptr<LinkTest::FramedSocket>> strangers;
        int held = 0;
        for (int i = 0; i < tries; ++i) {
            strangers.push_back(std::make_unique<LinkTest::FramedSocket>());
            LinkTest::FramedSocket& stranger = *strangers.back();
            QVERIFY(stranger.connectTo(alpha->port()));
            for (const QByteArray& message : said)
                stranger.send(message);
            // Served, it hears the host's version; refused, it is closed.
            if (!stranger.waitForMessage("V1").isEmpty())
                ++held;
        }
        QVERIFY2(held <= share, qPrintable(QStringLiteral("%1 links from one address held").arg(held)));
        for (int i = 0; i < 5; ++i) {
            LinkTest::FramedSocket newcomer;
            QVERIFY(newcomer.connectTo(alpha->port(), QHostAddress(QStringLiteral("127.0.0.2"))));
            newcomer.send("V1");
            QVERIFY2(!newcomer.waitForMessage("V1").isEmpty(), qPrintable(QStringLiteral("newcomer %1").arg(i)));
        }
    }

    void whatALinkSaysBeforeItIsReady_data()
    {
        QTest::addColumn<QList<QByteArray>>("said");
        QTest::addColumn<QString>("ended");

        const QByteArray described = "Rdevicechanged:" + generatorDescription();
        QTest::newRow("the state of a device it did not describe")
            << QList<QByteArray>{described, "Rdevicestatechanged:gen/1", "Rdevicestatechanged:other/1"}
            << "it sent the state of \"other@zed\", which it did not describe, before it said it is ready";
        QTest::newRow("a description as \"deviceinfo\"")
            << QList<QByteArray>{"Rdeviceinfo:" + generatorDescription(QStringLiteral("other"))}
            << "it sent \"deviceinfo\" before it said it is ready";
        QTest::newRow("a new device") << QList<QByteArray>{"Rdevicecreated:" + generatorDescription()}
                                      << "it sent \"devicecreated\" before it said it is ready";
    }
    void whatALinkSaysBeforeItIsReady()
    {
        // Before "ready" a manager describes its devices, each followed by
        // its state, and nothing else.
        QFETCH(QList<QByteArray>, said);
        QFETCH(QString, ended);
        QuietLinks quiet;
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n", {QStringLiteral("sink:sink")});
        LinkTest::ScriptedPeer peer;
        QVERIFY(introduceZed(alpha, peer, QByteArray(), QByteArray()));
        for (const QByteArray& message : said)
            peer.send(message);
        QTRY_VERIFY_WITH_TIMEOUT(!peer.link(), waitMs);
        QVERIFY2(log.contains(ended), qPrintable(log.linesWith(QStringLiteral("is ended")).join(QLatin1Char(10))));
        QVERIFY(!alpha->deviceExists(QStringLiteral("other@zed")) || alpha->peers().isEmpty());
    }

    void descriptionsOfAllLinksAreBounded()
    {
        // A stranger that describes device after device is ended once what
        // the links hold passes the process's bound; the host's values go on.
        QuietLinks quiet;
        LogCatcher log;
        const qint64 bound = 8 * 1024 * 1024;
        LinkBudget::setMaxTotalBytes(bound);
        const auto restoreBound = qScopeGuard([] { LinkBudget::setMaxTotalBytes(LinkBudget::defaultMaxTotalBytes); });
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n", {QStringLiteral("sink:sink")});
        LinkTest::ScriptedPeer peer;
        QVERIFY(introduceZed(alpha, peer, QByteArray(), QByteArray()));
        const QString big(512 * 1024, QLatin1Char('d'));
        for (int i = 0; i < 40 && peer.link(); ++i) {
            DeviceInfo info;
            info.name = QStringLiteral("d%1").arg(i);
            info.type = QStringLiteral("source");
            info.description = big;
            peer.send("Rdevicechanged:" + info.toByteArray());
            peer.sync();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!peer.link(), waitMs);
        QVERIFY2(log.contains(QStringLiteral("would pass the %1 they may hold together").arg(bound)),
                 qPrintable(log.linesWith(QStringLiteral("is ended")).join(QLatin1Char(10))));
        QTRY_VERIFY_WITH_TIMEOUT(LinkBudget::totalBytes() < bound / 2, waitMs);
    }

    void aLargeHostIsKeptWithoutRights()
    {
        // A host of a hundred thousand devices, one of which feeds all the
        // others, describes some 80 MiB as counted here, most of it in
        // descriptions that list thousands of connections. A peer without
        // granted rights that describes that much and says it is ready
        // stays linked, and its devices are shown.
        QuietLinks quiet;
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n", {QStringLiteral("sink:sink")});
        LinkTest::ScriptedPeer peer;
        QVERIFY(introduceZed(alpha, peer, QByteArray(), QByteArray()));
        constexpr int hubs = 100;
        constexpr int records = 11500;
        DeviceInfo hub;
        hub.type = QStringLiteral("source");
        hub.initialised = true;
        hub.signalList = QStringList{QStringLiteral("output(double)")};
        for (int i = 0; i < records; ++i)
            hub.outgoingConnections << Connection(QStringLiteral("d%1").arg(100000 + i),
                                                  QStringLiteral("output(double)"), QStringLiteral("input(double)"));
        const auto described = [&hub](int i) {
            hub.name = QStringLiteral("hub%1").arg(i);
            return hub.toByteArray();
        };
        qint64 counted = 0;
        for (int i = 0; i < hubs; ++i)
            counted += described(i).size() + RemoteDeviceManager::describedEntryCost;
        QVERIFY(counted >= 80 * 1024 * 1024);
        // A few descriptions at a time, as the link takes them.
        for (int i = 0; i < hubs && peer.link(); ++i) {
            peer.send("Rdevicechanged:" + described(i));
            peer.send("Rdevicestatechanged:" + hub.name.toLatin1() + "/1");
            if (i % 10 == 9)
                peer.sync();
        }
        peer.send("Rstatus:ready");
        QTRY_VERIFY2_WITH_TIMEOUT(alpha->peers().contains(QStringLiteral("zed")),
                                  qPrintable(log.linesWith(QStringLiteral("is ended")).join(QLatin1Char(10))),
                                  waitMs);
        QVERIFY(peer.link());
        // What the peer described is applied in turns of the manager's thread.
        QTRY_COMPARE_WITH_TIMEOUT(
            alpha->getDeviceInfo(QStringLiteral("hub%1@zed").arg(hubs - 1)).outgoingConnections.size(), records,
            waitMs);
    }

    void nothingALinkSaysPutsOffItsReadyTime()
    {
        // A link that describes one device again and again is ended when
        // its time to say "ready" is up, counted from its start.
        QuietLinks quiet;
        LogCatcher log;
        NetworkConnection::setBaseTimeout(500);
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n", {QStringLiteral("sink:sink")});
        LinkTest::ScriptedPeer peer;
        QVERIFY(introduceZed(alpha, peer, QByteArray(), QByteArray()));
        QTimer saying;
        connect(&saying, &QTimer::timeout, this, [&] {
            peer.send("Rdevicechanged:" + generatorDescription());
            peer.send("KQ1");
        });
        saying.start(100);
        const int readyTime = NetworkDeviceManager::readyTimeouts * 500;
        QTRY_VERIFY_WITH_TIMEOUT(!peer.link(), readyTime + waitMs);
        QVERIFY(log.contains(QStringLiteral("it did not say it is ready within %1 ms").arg(readyTime)));
    }

    void refusedCountInARow_data()
    {
        QTest::addColumn<bool>("served");
        QTest::addColumn<bool>("ended");
        // One served query between its refusals starts the count afresh.
        QTest::newRow("a served query between two runs") << true << false;
        // A flood that pauses between its runs is still a flood.
        QTest::newRow("a quiet pause between two runs") << false << true;
    }
    void refusedCountInARow()
    {
        // A peer without rights ended after 1,000 refusals in a row is one
        // that asks for nothing it may.
        QFETCH(bool, served);
        QFETCH(bool, ended);
        QuietLinks quiet;
        LogCatcher log;
        Node alpha(QStringLiteral("alpha"), "cellName=alpha\n", {QStringLiteral("source:source")});
        LinkTest::ScriptedPeer zed;
        QVERIFY(joinAs(alpha, zed, "zed"));
        QTRY_VERIFY_WITH_TIMEOUT(alpha->peers().contains(QStringLiteral("zed")), waitMs);
        const int refusals = RemoteDeviceManager::maxRefusedQueries - 10;
        const auto refuse = [&zed, refusals] {
            QByteArray queries;
            for (int i = 0; i < refusals; ++i)
                queries += LinkTest::frame("Qrenamedevice/source/s" + QByteArray::number(i));
            zed.sendRaw(queries);
        };
        const auto made = [&alpha] {
            return alpha->getDeviceInfo(QStringLiteral("source")).outgoingConnections.size();
        };
        const QString endedLine = QStringLiteral("goes on asking after");
        refuse();
        if (served) {
            zed.send("Qcreateconnection/source/y@zed/output(double)/input(double)");
            QTRY_COMPARE_WITH_TIMEOUT(made(), 1, waitMs);
        } else {
            // The pause is what is tested: as long as the refusal log takes
            // to forget a kind, measured from the line that tells the first
            // run's count, which comes at the end of the log's interval.
            QVERIFY(zed.sync());
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("more within")), waitMs);
            constexpr int quietMs = RefusalLog::defaultIntervalMs * 3 / 2;
            QTest::qWait(quietMs);
            QVERIFY(zed.link());
        }
        refuse();
        if (ended) {
            QTRY_VERIFY_WITH_TIMEOUT(!zed.isReady(), waitMs);
            QVERIFY(log.contains(endedLine));
            return;
        }
        QVERIFY(zed.sync());
        zed.send("Qremoveconnection/source/y@zed/output(double)/input(double)");
        QTRY_COMPARE_WITH_TIMEOUT(made(), 0, waitMs);
        QVERIFY(alpha->peers().contains(QStringLiteral("zed")));
        QVERIFY(zed.link());
        QVERIFY(!log.contains(endedLine));
    }

private:
    /// Alpha's "source" feeds beta's "sink" over their link, and the scripted
    /// peer "zed", without rights, is a peer of alpha.
    struct FedPeerAndZed
    {
        QuietLinks quiet;
        LogCatcher log;
        Node alpha{QStringLiteral("alpha"), "cellName=alpha\n", {QStringLiteral("source:source")}};
        Node beta{QStringLiteral("beta"), "cellName=alpha\n", {QStringLiteral("sink:sink")}};
        ValueSink* sink = nullptr;
        LinkTest::ScriptedPeer zed;

        FedPeerAndZed()
        {
            if (!linked(alpha, QStringLiteral("alpha"), beta, QStringLiteral("beta")))
                return;
            beta->connectDevices(QStringLiteral("source@alpha"), QStringLiteral("sink"),
                                 QStringLiteral("output(double)"), QStringLiteral("setValue(double)"));
            auto* fed = qobject_cast<ValueSink*>(beta->getDevice(QStringLiteral("sink")));
            if (emitUntilReceived(alpha, fed, 1) && announceZed(alpha, zed, QByteArray(), QByteArray())
                && QTest::qWaitFor([this] { return alpha->peers().contains(QStringLiteral("zed")); }, waitMs))
                sink = fed;
        }
        bool isReady() const { return sink != nullptr; }
    };

    static bool joinAs(const Node& node, LinkTest::ScriptedPeer& peer, const QByteArray& name)
    {
        if (!peer.isReady())
            return false;
        node->connectionEstablished(peer.link());
        peer.send("V1");
        peer.send("Rname:" + name);
        peer.send("Rstatus:ready");
        return true;
    }

    static QStringList keys(const QList<QByteArray>& messages)
    {
        // Descriptions are binary: only their key is compared.
        QStringList texts;
        for (const QByteArray& message : messages)
            texts << QString::fromLatin1(message.startsWith("Rdevicechanged:") ? QByteArray("Rdevicechanged") : message);
        return texts;
    }

    static constexpr QLatin1String descriptionKey{"Rdevicechanged:"};

    /// A manager of that name, in `dir` as its working folder, initialised
    /// from "graph.yaml" there: one sink fed from `senderEnd`, and the
    /// entries `more`; without `senderEnd`, the file as it is. Null where
    /// any of that failed.
    static std::unique_ptr<NetworkDeviceManager> sinkFedFrom(const QTemporaryDir& dir, const QString& name,
                                                            const QString& senderEnd, const QByteArray& more = {})
    {
        const QString path = dir.filePath(QStringLiteral("graph.yaml"));
        QFile file(path);
        if (!senderEnd.isEmpty()) {
            if (!file.open(QIODevice::WriteOnly))
                return nullptr;
            file.write("configVersion: 15\n"
                       "autoGenerated: true\n"
                       "sink:\n"
                       "  type: sink\n"
                       "  connections:\n"
                       "    this.setValue(double): "
                       + senderEnd.toUtf8() + "\n" + more);
            file.close();
        }
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        auto manager = std::make_unique<NetworkDeviceManager>(name);
        QDir::setCurrent(previous);
        manager->registerDeviceType<ValueSink>(QStringLiteral("sink"));
        if (!manager->parseYamlConfig(path, waitMs)
            || !QTest::qWaitFor([&manager] { return manager->isInitialised(); }, waitMs))
            return nullptr;
        return manager;
    }

    /// The last description of each device before the first notice, from
    /// `from` on, that it initialised: a device without that notice is not
    /// in it, one told without a description before is there without a
    /// name. Each description is decoded once, however many devices there
    /// are.
    static QHash<QString, DeviceInfo> describedBeforeInitialised(const QList<QByteArray>& messages, int from)
    {
        static constexpr QLatin1String initialisedKey{"Rdeviceinitialised:"};
        static constexpr QLatin1String success{"/1"};
        QHash<QString, DeviceInfo> latest;
        QHash<QString, DeviceInfo> found;
        for (int i = from; i < messages.size(); ++i) {
            const QByteArray& message = messages.at(i);
            if (message.startsWith(descriptionKey.data())) {
                DeviceInfo info(message.mid(descriptionKey.size()));
                const QString name = info.name;
                latest.insert(name, std::move(info));
            } else if (message.startsWith(initialisedKey.data()) && message.endsWith(success.data())) {
                const QString name = QString::fromLatin1(
                    message.mid(initialisedKey.size(), message.size() - initialisedKey.size() - success.size()));
                if (!found.contains(name))
                    found.insert(name, latest.value(name));
            }
        }
        return found;
    }

    /// Empty when `described` (of describedBeforeInitialised()) holds a
    /// description of `device` saying it is initialised; else what is amiss.
    static QString describedAsInitialised(const QHash<QString, DeviceInfo>& described, const QString& device)
    {
        if (!described.contains(device))
            return device + QStringLiteral(" was not told initialised");
        const DeviceInfo& info = described[device];
        if (info.name != device)
            return device + QStringLiteral(" was not described before");
        return info.initialised ? QString() : device + QStringLiteral(" was described as not initialised");
    }

    /// Where, from `from` on, the messages describe the device `name`.
    static QList<int> descriptionsOf(const QList<QByteArray>& messages, int from, const QString& name)
    {
        QList<int> found;
        for (int i = from; i < messages.size(); ++i) {
            if (messages.at(i).startsWith(descriptionKey.data())
                && DeviceInfo(messages.at(i).mid(descriptionKey.size())).name == name)
                found << i;
        }
        return found;
    }

    /// Has `node` dial the relay under `name`, as a stranger that sent it
    /// that name's announcement does, and the relay dial `port` in turn.
    static bool dialThroughRelay(const Node& node, const QString& name, quint16 port, LinkTest::Relay& relay)
    {
        QTcpServer trap;
        if (!trap.listen(QHostAddress::LocalHost, 0))
            return false;
        QMetaObject::invokeMethod(node.manager.get(), "remoteDmFound", Q_ARG(QString, name),
                                  Q_ARG(QHostAddress, QHostAddress::LocalHost), Q_ARG(ushort, trap.serverPort()));
        return trap.waitForNewConnection(waitMs) && relay.start(trap.nextPendingConnection(), port);
    }

    /// Links alpha's "source" to beta's "sink" and waits for a value; the
    /// sink, or null when none arrived.
    static ValueSink* valuesFromAlphaToBeta(const Node& alpha, const Node& beta)
    {
        beta->autoConnect(QStringLiteral("source@alpha"), QStringLiteral("sink"), QStringLiteral("output(double)"),
                          QStringLiteral("setValue(double)"));
        auto* sink = qobject_cast<ValueSink*>(beta->getDevice(QStringLiteral("sink")));
        const bool flows = linked(alpha, QStringLiteral("alpha"), beta, QStringLiteral("beta"))
            && emitUntilReceived(alpha, sink, 1);
        return flows ? sink : nullptr;
    }

    static bool emitUntilReceived(const Node& sender, ValueSink* sink, double value,
                                  const QString& device = QStringLiteral("source"))
    {
        auto* source = qobject_cast<ValueSource*>(sender->getDevice(device));
        // The peer makes its half when its query arrives; values sent before
        // that are not carried.
        return source && sink && QTest::qWaitFor([&] {
                   emit source->output(value);
                   return sink->values().contains(value);
               }, waitMs);
    }

};

QUARN_TEST_MAIN(tst_NetworkDeviceManager)
#include "tst_networkdevicemanager.moc"
