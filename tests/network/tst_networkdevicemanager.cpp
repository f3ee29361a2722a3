#include "network/networkdevicemanager.h"
#include "linkpeer.h"
#include "testdevices.h"
#include "testenvironment.h"

#include <functional>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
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

/// Collects the messages logged while it lives.
class LogCatcher
{
public:
    LogCatcher()
    {
        s_lines.clear();
        s_previous = qInstallMessageHandler(&LogCatcher::handle);
    }
    ~LogCatcher() { qInstallMessageHandler(s_previous); }
    bool contains(const QString& text) const
    {
        QMutexLocker lock(&s_mutex);
        for (const QString& line : qAsConst(s_lines)) {
            if (line.contains(text))
                return true;
        }
        return false;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        {
            QMutexLocker lock(&s_mutex);
            s_lines << message;
        }
        s_previous(type, context, message);
    }
    static QMutex s_mutex;
    static QStringList s_lines;
    static QtMessageHandler s_previous;
};
QMutex LogCatcher::s_mutex;
QStringList LogCatcher::s_lines;
QtMessageHandler LogCatcher::s_previous = nullptr;

/// A manager in a working directory of its own, with its "network.ini".
struct Node
{
    QTemporaryDir dir;
    std::unique_ptr<NetworkDeviceManager> manager;

    Node(const QString& name, const QByteArray& settings = QByteArray(), const QStringList& devices = {})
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

bool linked(const Node& a, const QString& aName, const Node& b, const QString& bName)
{
    return QTest::qWaitFor([&] { return a->peers().contains(bName) && b->peers().contains(aName); }, waitMs);
}

} // namespace

class tst_NetworkDeviceManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { NetworkDeviceManager::setDiscoveryInterval(300); }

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
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("authentication failed")), waitMs);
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
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Connected host name and our name are the same!")),
                                 waitMs);
        QVERIFY(!first->peers().contains(QStringLiteral("same")));
        QVERIFY(!second->peers().contains(QStringLiteral("same")));
        // Both go on: a third manager still links to them.
        Node third(QStringLiteral("third"));
        QVERIFY(linked(first, QStringLiteral("same"), third, QStringLiteral("third")));
    }

    void burstsOnANewLink()
    {
        Node alpha(QStringLiteral("alpha"), {}, {QStringLiteral("sink:sink"), QStringLiteral("source:source")});
        LinkTest::ScriptedPeer peer;
        QVERIFY(peer.isReady());
        alpha->connectionEstablished(peer.link());
        QVERIFY(peer.waitForMessages(7));
        QStringList first = keys(peer.messages().mid(1, 6));
        QCOMPARE(first, (QStringList{"Rname:alpha", "Rdevicechanged", "Rdevicestatechanged:sink/1", "Rdevicechanged",
                                     "Rdevicestatechanged:source/1", "Rstatus:ready"}));

        peer.send("Rname:zed");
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

private:
    static QStringList keys(const QList<QByteArray>& messages)
    {
        // Descriptions are binary: only their key is compared.
        QStringList texts;
        for (const QByteArray& message : messages)
            texts << QString::fromLatin1(message.startsWith("Rdevicechanged:") ? QByteArray("Rdevicechanged") : message);
        return texts;
    }

    static bool emitUntilReceived(const Node& sender, ValueSink* sink, double value)
    {
        auto* source = qobject_cast<ValueSource*>(sender->getDevice(QStringLiteral("source")));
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
