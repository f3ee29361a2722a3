#include "model/param.h"
#include "network/remotedeviceproxy.h"
#include "remotepeers.h"
#include "testenvironment.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

using QuarnTest::RemotePeers;

namespace {

constexpr int waitMs = RemotePeers::waitMs;

/// Beta's pump as the peer describes it.
DeviceInfo pumpDescription()
{
    DeviceInfo info;
    info.name = QStringLiteral("Pump");
    info.type = QStringLiteral("pump");
    info.initialised = true;
    info.error = QStringLiteral("dry run");
    Param speed(QStringLiteral("speed"));
    speed.setDefaultValue(QStringLiteral("3"));
    speed.setValue(QStringLiteral("5"));
    Param mode(QStringLiteral("mode"));
    mode.setDefaultValue(QStringLiteral("auto"));
    info.params = {speed, mode};
    info.signalList = QStringList{"ready()", "output(double)", "outputTime(double)"};
    info.slotList = QStringList{"setValue(double)", "reset()"};
    info.incomingConnections = {Connection(QStringLiteral("Timer"), QStringLiteral("tick()"), QStringLiteral("reset()"))};
    info.outgoingConnections = {Connection(QStringLiteral("log@alpha"), QStringLiteral("output(double)"),
                                           QStringLiteral("setValue(double)"))};
    return info;
}

/// Emits `output(double)` on beta's side.
class PumpDevice : public QObject
{
    Q_OBJECT
signals:
    void output(double value);
};

/// A host object on alpha's side.
class Display : public QObject
{
    Q_OBJECT
public:
    QList<double> values;
public slots:
    void setValue(double value) { values << value; }
};

/// Two announced sides and alpha's proxy of beta's pump.
struct ProxyFixture
{
    ProxyFixture()
    {
        if (!peers.isLinked() || !peers.announce({}, {pumpDescription()}))
            return;
        peers.beta->addObject(QStringLiteral("Pump"), &pump);
        proxy.reset(new RemoteDeviceProxy(QStringLiteral("Pump@beta"), peers.alpha->manager(), nullptr,
                                          QStringLiteral("alpha")));
    }

    /// Loses the link as the network device manager sees it: alpha's image
    /// of beta goes once the link reports the loss.
    bool loseLink()
    {
        QSignalSpy lost(peers.alpha->manager(), &RemoteDeviceManager::disconnected);
        peers.beta.reset();
        if (!lost.wait(waitMs))
            return false;
        peers.alpha.reset();
        return true;
    }

    RemotePeers peers;
    PumpDevice pump;
    std::unique_ptr<RemoteDeviceProxy> proxy;
};

using ProxyRead = std::function<QString(RemoteDeviceProxy&)>;
using ProxyAction = std::function<void(RemoteDeviceProxy&)>;

QString records(const QList<Connection>& list)
{
    QStringList texts;
    for (const Connection& record : list)
        texts << record.deviceName + ' ' + record.signalSignature + ' ' + record.slotSignature;
    return texts.join(',');
}

} // namespace

Q_DECLARE_METATYPE(ProxyRead)
Q_DECLARE_METATYPE(ProxyAction)

class tst_RemoteDeviceProxy : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void queries_data();
    void queries();
    void connectionRecords_data();
    void connectionRecords();
    void actionsWaitForAReadyPeer();
    void connectObject_data();
    void connectObject();
    void refusedRequests();
};

void tst_RemoteDeviceProxy::reads_data()
{
    QTest::addColumn<ProxyRead>("read");
    QTest::addColumn<QString>("live");
    QTest::addColumn<QString>("lost");

    auto row = [](const char* name, ProxyRead read, const QString& live, const QString& lost) {
        QTest::newRow(name) << read << live << lost;
    };
    row("name", [](RemoteDeviceProxy& p) { return p.name(); }, "Pump@beta", "Pump@beta");
    row("remote manager name", [](RemoteDeviceProxy& p) { return p.getRemoteDMName(); }, "beta", "beta");
    row("type", [](RemoteDeviceProxy& p) { return p.type(); }, "pump", "");
    row("initialised", [](RemoteDeviceProxy& p) { return QString::number(p.isInitialised()); }, "1", "0");
    row("state", [](RemoteDeviceProxy& p) { return QString::number(p.getDeviceState()); }, "1", "5");
    row("parameter", [](RemoteDeviceProxy& p) { return p.getParam("speed"); }, "5", "");
    row("parameter in another case", [](RemoteDeviceProxy& p) { return p.getParam("Speed"); }, "", "");
    row("parameters", [](RemoteDeviceProxy& p) { return QString::number(p.getParams().size()); }, "2", "0");
    row("error", [](RemoteDeviceProxy& p) { return p.getError(); }, "dry run", "");
    row("signals", [](RemoteDeviceProxy& p) { return p.getSignals().join(','); },
        "ready(),output(double),outputTime(double)", "");
    row("slots", [](RemoteDeviceProxy& p) { return p.getSlots().join(','); }, "setValue(double),reset()", "");
    row("signals beginning with out", [](RemoteDeviceProxy& p) {
        QString prefix("out");
        return p.grabMethods(prefix, QMetaMethod::Signal, true).join(',');
    }, "output(double),outputTime(double)", "");
    row("all slots", [](RemoteDeviceProxy& p) {
        QString prefix;
        return p.grabMethods(prefix, QMetaMethod::Slot, false).join(',');
    }, "setValue(double),reset()", "");
    row("incoming records", [](RemoteDeviceProxy& p) { return records(p.getIncomingConnections()); },
        "Timer@beta tick() reset()", "");
    row("outgoing records", [](RemoteDeviceProxy& p) { return records(p.getOutgoingConnections()); },
        "log@alpha output(double) setValue(double)", "");
    row("description", [](RemoteDeviceProxy& p) { return p.getDeviceInfo().name; }, "Pump@beta", "");
    row("policies", [](RemoteDeviceProxy& p) {
        return QString::number(p.getThreadPolicy()) + QString::number(p.getConnectionPolicy());
    }, "00", "00");
    row("no local object", [](RemoteDeviceProxy& p) {
        return QString::number(p.getDevice() == nullptr) + QString::number(p.getThread() == nullptr)
            + QString::number(p.getConnections().size());
    }, "110", "110");
}

void tst_RemoteDeviceProxy::reads()
{
    QFETCH(ProxyRead, read);
    QFETCH(QString, live);
    QFETCH(QString, lost);

    ProxyFixture fixture;
    QVERIFY(fixture.proxy);
    QCOMPARE(read(*fixture.proxy), live);

    QVERIFY(fixture.loseLink());
    QCOMPARE(read(*fixture.proxy), lost);

    // The peer comes back on a new link: the proxy serves from the new image.
    RemotePeers again;
    QVERIFY(again.isLinked());
    QVERIFY(again.announce({}, {pumpDescription()}));
    fixture.proxy->updateRemoteDM(again.alpha->manager());
    QCOMPARE(read(*fixture.proxy), live);
    // Reads never made an entry for a device beta did not report.
    QCOMPARE(again.alpha->manager()->getDevices(), QStringList{"Pump@beta"});
}

void tst_RemoteDeviceProxy::queries_data()
{
    QTest::addColumn<ProxyAction>("action");
    QTest::addColumn<QList<QByteArray>>("served");

    QTest::newRow("setParam") << ProxyAction([](RemoteDeviceProxy& p) { p.setParam("speed", "5", true); })
                              << QList<QByteArray>{"deviceparam/Pump/speed/5"};
    QTest::newRow("initialiseDevice") << ProxyAction([](RemoteDeviceProxy& p) { p.initialiseDevice(true); })
                                      << QList<QByteArray>{"initdevice/1/Pump"};
    QTest::newRow("deinitialiseDevice") << ProxyAction([](RemoteDeviceProxy& p) { p.deinitialiseDevice(false); })
                                        << QList<QByteArray>{"initdevice/0/Pump"};
    QTest::newRow("reinitialiseDevice") << ProxyAction([](RemoteDeviceProxy& p) { p.reinitialiseDevice(false); })
                                        << QList<QByteArray>{"initdevice/0/Pump", "initdevice/1/Pump"};
    QTest::newRow("addSignal and moveToThread send nothing") << ProxyAction([](RemoteDeviceProxy& p) {
        p.addSignal("Pump.reset<Timer.tick");
        p.moveToThread(nullptr);
    }) << QList<QByteArray>{};
}

void tst_RemoteDeviceProxy::queries()
{
    QFETCH(ProxyAction, action);
    QFETCH(QList<QByteArray>, served);

    ProxyFixture fixture;
    QVERIFY(fixture.proxy);
    action(*fixture.proxy);
    emit fixture.peers.alpha->manager()->sendQuery("marker");
    QTRY_VERIFY_WITH_TIMEOUT(fixture.peers.beta->queries.contains("marker"), waitMs);
    QCOMPARE(fixture.peers.beta->queries, served + QList<QByteArray>{"marker"});
}

void tst_RemoteDeviceProxy::connectionRecords_data()
{
    QTest::addColumn<ProxyAction>("action");
    QTest::addColumn<QString>("incoming");
    QTest::addColumn<QString>("outgoing");

    QTest::newRow("add incoming") << ProxyAction([](RemoteDeviceProxy& p) {
        p.addIncomingConnection("gen@alpha", "output(double)", "setValue(double)");
    }) << "Timer@beta tick() reset(),gen@alpha output(double) setValue(double)"
       << "log@alpha output(double) setValue(double)";
    QTest::newRow("add outgoing held in another case") << ProxyAction([](RemoteDeviceProxy& p) {
        p.addOutgoingConnection("LOG@alpha", "output(double)", "setvalue(double)");
    }) << "Timer@beta tick() reset()" << "log@alpha output(double) setValue(double)";
    QTest::newRow("remove outgoing") << ProxyAction([](RemoteDeviceProxy& p) {
        p.removeOutgoingConnection("log@alpha", "output(double)", "setValue(double)");
    }) << "Timer@beta tick() reset()" << "";
    QTest::newRow("remove incoming not held") << ProxyAction([](RemoteDeviceProxy& p) {
        p.removeIncomingConnection("Other", "tick()", "reset()");
    }) << "Timer@beta tick() reset()" << "log@alpha output(double) setValue(double)";
}

void tst_RemoteDeviceProxy::connectionRecords()
{
    QFETCH(ProxyAction, action);
    QFETCH(QString, incoming);
    QFETCH(QString, outgoing);

    ProxyFixture fixture;
    QVERIFY(fixture.proxy);
    QSignalSpy sent(fixture.peers.alpha->manager(), &RemoteDeviceManager::sendResponse);
    const DeviceInfo before = fixture.proxy->getDeviceInfo();

    action(*fixture.proxy);

    // The amended description goes to the peer, whether or not it changed;
    // the cache waits for the peer's own report.
    QCOMPARE(sent.count(), 1);
    QByteArray key;
    QByteArray payload;
    QVERIFY(RemoteResponse::split(sent.at(0).at(0).toByteArray(), key, payload));
    QCOMPARE(key, QByteArray("devicechanged"));
    QCOMPARE(sent.at(0).at(1).toBool(), false);
    const DeviceInfo amended(payload);
    QCOMPARE(amended.name, QStringLiteral("Pump@beta"));
    QCOMPARE(records(amended.incomingConnections), incoming);
    QCOMPARE(records(amended.outgoingConnections), outgoing);
    QCOMPARE(records(fixture.proxy->getIncomingConnections()), records(before.incomingConnections));
    QCOMPARE(records(fixture.proxy->getOutgoingConnections()), records(before.outgoingConnections));
}

void tst_RemoteDeviceProxy::actionsWaitForAReadyPeer()
{
    RemotePeers peers;
    QVERIFY(peers.isLinked());
    RemoteDeviceProxy proxy(QStringLiteral("Pump@beta"), peers.alpha->manager(), nullptr, QStringLiteral("alpha"));
    QSignalSpy queries(peers.alpha->manager(), &RemoteDeviceManager::sendQuery);
    QSignalSpy responses(peers.alpha->manager(), &RemoteDeviceManager::sendResponse);
    Display display;

    proxy.setParam("speed", "5", false);
    proxy.initialiseDevice(false);
    proxy.addIncomingConnection("gen@alpha", "output(double)", "setValue(double)");
    proxy.connectObject(&display, "output(double)", "setValue(double)", false);

    QCOMPARE(queries.count(), 0);
    QCOMPARE(responses.count(), 0);
    QCOMPARE(int(proxy.getDeviceState()), 5);
    // Without a manager the peer's name comes from the device's name.
    QCOMPARE(RemoteDeviceProxy("Pump@gamma", nullptr, nullptr).getRemoteDMName(), QStringLiteral("gamma"));
}

void tst_RemoteDeviceProxy::connectObject_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("receiver");

    QTest::newRow("named object") << "display" << "output(double)" << "setValue(double)" << "display@alpha";
    QTest::newRow("unnamed object") << "" << "output(double)" << "setValue(double)" << "";
    QTest::newRow("with method codes") << "display" << "2output(double)" << "1setValue(double)" << "display@alpha";
    QTest::newRow("object named for a peer") << "display@gamma" << "output(double)" << "setValue(double)"
                                             << "display@gamma";
}

void tst_RemoteDeviceProxy::connectObject()
{
    QFETCH(QString, objectName);
    QFETCH(QString, signal);
    QFETCH(QString, slot);
    QFETCH(QString, receiver);

    ProxyFixture fixture;
    QVERIFY(fixture.proxy);
    Display display;
    display.setObjectName(objectName);
    if (receiver.isEmpty())
        receiver = QStringLiteral("0x%1@alpha").arg(quintptr(&display), 0, 16);
    const QByteArray words = ("Pump@beta/" + receiver + "/output(double)/setValue(double)").toUtf8();
    const QByteArray id = connectionId("Pump@beta", receiver, "output(double)", "setValue(double)");
    RemoteDeviceManager* beta = fixture.peers.beta->manager();

    fixture.proxy->connectObject(&display, signal, slot, false);
    QTRY_VERIFY_WITH_TIMEOUT(beta->bridge(id), waitMs);
    QCOMPARE(fixture.peers.beta->queries, QList<QByteArray>{"createconnection/" + words});
    emit fixture.pump.output(2.5);
    QTRY_COMPARE_WITH_TIMEOUT(display.values, QList<double>{2.5}, waitMs);

    fixture.proxy->disconnectObject(&display, signal, slot, false);
    QTRY_VERIFY_WITH_TIMEOUT(beta->connectionIds().isEmpty(), waitMs);
    QCOMPARE(fixture.peers.beta->queries.last(), "removeconnection/" + words);
    QVERIFY(fixture.peers.alpha->manager()->connectionIds().isEmpty());
}

void tst_RemoteDeviceProxy::refusedRequests()
{
    ProxyFixture fixture;
    QVERIFY(fixture.proxy);
    Display display;
    QSignalSpy queries(fixture.peers.alpha->manager(), &RemoteDeviceManager::sendQuery);

    QTest::ignoreMessage(QtWarningMsg, "Connecting an object's signal to remote \"Pump@beta\" is not supported");
    fixture.proxy->connectObject(&display, "changed()", "reset()", true);
    QTest::ignoreMessage(QtWarningMsg, "Disconnecting an object's signal from remote \"Pump@beta\" is not supported");
    fixture.proxy->disconnectObject(&display, "changed()", "reset()", true);
    QTest::ignoreMessage(QtWarningMsg, "Connecting a null object to remote \"Pump@beta\" is not supported");
    fixture.proxy->connectObject(nullptr, "output(double)", "setValue(double)", false);
    QCOMPARE(queries.count(), 0);

    QString signal("output(double)");
    QTest::ignoreMessage(QtCriticalMsg, "Can't get pointer to remote device!");
    QVERIFY(!fixture.proxy->getProvider(signal));
    QTest::ignoreMessage(QtCriticalMsg, "Can't get pointer to remote device!");
    QVERIFY(!fixture.proxy->getReceiver(signal));
}

QUARN_TEST_MAIN(tst_RemoteDeviceProxy)

#include "tst_remotedeviceproxy.moc"
