/*
 * Runs a TCP client device against a peer inside the test, over loopback, and checks what it
 * emits, which state it reports and when it connects again. client() builds the device in a thread
 * of its own; a test then initialises it, drives it with write(), read() or update, and watches
 * its signals through spies. Because the device works in another thread, results are polled for up
 * to waitMs, and where one signal marks the end of an exchange its count is taken before the
 * request goes out. Functions ending in _data supply the rows for the test of the same name.
 */
#include "devices/network/tcpclientdevice.h"

#include "networkpeers.h"
#include "testdevices.h"
#include "testenvironment.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>

#include <algorithm>

using QuarnTest::EventLog;
using QuarnTest::TcpPeer;
using QuarnTest::ThreadedDevice;

namespace {

/// Generous for a loaded machine; nothing waits this long when all is well.
constexpr int waitMs = 10000;

using Params = QMap<QString, QString>;
using Pairs = QList<QPair<QString, double> >;

/// A TCP client device in its own thread, named "client", pointed at the
/// port.
std::unique_ptr<ThreadedDevice> client(quint16 port, Params params)
{
    auto device = std::make_unique<TcpClientDevice>();
    // The event log is searched by this name, so noServer() and
    // quietConnectionReplacedWithAutoReconnect() find their texts only while it stays "client".
    device->setObjectName(QStringLiteral("client"));
    params.insert(QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    // A port given by the test wins over the argument. That lets a row pass 70000 or "http", which
    // a quint16 could not carry.
    if (!params.contains(QStringLiteral("port")))
        params.insert(QStringLiteral("port"), QString::number(port));
    return std::make_unique<ThreadedDevice>(std::move(device), params);
}

/// A port nothing listens on for the moment.
quint16 freePort()
{
    // Listening without a port makes the system pick a free one. The number is read before the
    // server is destroyed on return, and from then on connections to it are refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Order and repeats of the emissions are kept, so comparing the result with an expected list also
// catches a pair that came twice or too early.
Pairs variables(const QSignalSpy& spy)
{
    Pairs result;
    for (const QList<QVariant>& call : spy)
        result.append({call.at(0).toString(), call.at(1).toDouble()});
    return result;
}

/// Variable text of many pairs, its names and numbers of varied lengths, and
/// the pairs it holds.
QString manyVariables(Pairs* pairs)
{
    QString text;
    for (int i = 0; i < 60; ++i) {
        // The suffix has i % 7 letters, so it is empty for i = 0 and 7. For i = 9 the name is
        // "var9_xx" and the value -21 * 1234.5678 / 5 = -5185.18476, written as "-5185.1848".
        const QString name = QStringLiteral("var%1_%2").arg(i).arg(QString(i % 7, QLatin1Char('x')));
        const double value = (i - 30) * 1234.5678 / (i % 5 + 1);
        text += QStringLiteral("%1=%2;").arg(name, QString::number(value, 'f', 4));
        // Read back from the rounded text, since the unrounded value would not equal what the
        // device can see.
        pairs->append({name, QString::number(value, 'f', 4).toDouble()});
    }
    return text;
}

} // namespace

class TestTcpClientDevice : public QObject
{
    Q_OBJECT
private slots:
    void initialisationFails_data();
    void initialisationFails();
    void exchanges_data();
    void exchanges();
    void advancedDeliversToWriterOnly();
    void variableText_data();
    void variableText();
    void noServer_data();
    void noServer();
    void serverClosesConnection();
    void refusedWriteReconnectsAtOnce();
    void quietConnectionReplacedWithAutoReconnect();
};

void TestTcpClientDevice::initialisationFails_data()
{
    QTest::addColumn<Params>("params");
    QTest::addColumn<QString>("error");
    // Cut down to 16 bits, 70000 would turn into 4464 and -1 into 65535. Both are valid ports, so
    // the range has to be judged on the full number.
    QTest::newRow("port above 16 bits") << Params{{"port", "70000"}} << "Port 70000 is outside the range 0..65535";
    QTest::newRow("negative port") << Params{{"port", "-1"}} << "Port -1 is outside the range 0..65535";
    QTest::newRow("port not a number") << Params{{"port", "http"}} << "cannot be parsed as integer";
    QTest::newRow("refused") << Params() << "127.0.0.1:%1 disconnected: Connection refused";
}

void TestTcpClientDevice::initialisationFails()
{
    QFETCH(Params, params);
    QFETCH(QString, error);
    const quint16 port = freePort();
    auto device = client(port, params);
    QVERIFY(!device->initialise());
    // The refused row has %1 where the port goes, as client() fills in a port known only at run
    // time. Calling arg() on a text without a marker makes Qt print a warning.
    const QString expected = error.contains(QLatin1String("%1")) ? error.arg(port) : error;
    QVERIFY2(device->get()->getError().contains(expected), qPrintable(device->get()->getError()));
    QCOMPARE(device->get()->getState(), BaseDevice::Failed);
}

// peerDelay is the peer's wait before it answers, in ms, with -1 for no answer. reads and timeouts
// are the expected totals after one request, and order lists the statistics signals in the order
// they must be emitted.
void TestTcpClientDevice::exchanges_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("peerDelay");
    QTest::addColumn<int>("reads");
    QTest::addColumn<int>("timeouts");
    QTest::addColumn<QStringList>("order");

    const QStringList answered{"writes", "writeTime", "reads", "readTime", "queryTime", "timeouts", "ratio"};
    const QStringList unanswered{"writes", "writeTime", "timeouts", "timeouts", "ratio"};
    // Timeout 150 ms; "late" answers after the exchange, "never" not at all.
    // Without blocking the answer is read before the request is counted.
    QTest::newRow("false, at once") << "false" << 0 << 1 << 0
                                    << QStringList{"reads", "readTime", "writes", "timeouts", "ratio"};
    // An entry in the list is an emission, not an increase: "timeouts" appears twice here while
    // the final number is 1. In the answered rows it is emitted once, with 0.
    QTest::newRow("false, late") << "false" << 400 << 0 << 1 << QStringList{"timeouts", "writes", "timeouts", "ratio"};
    QTest::newRow("false, never") << "false" << -1 << 0 << 1 << QStringList{"timeouts", "writes", "timeouts", "ratio"};
    QTest::newRow("true, at once") << "true" << 0 << 1 << 0 << answered;
    QTest::newRow("true, late") << "true" << 400 << 0 << 2 << unanswered;
    QTest::newRow("true, never") << "true" << -1 << 0 << 2 << unanswered;
    QTest::newRow("advanced, at once") << "advanced" << 0 << 1 << 0 << answered;
    QTest::newRow("advanced, never") << "advanced" << -1 << 0 << 2 << unanswered;
}

void TestTcpClientDevice::exchanges()
{
    QFETCH(QString, mode);
    QFETCH(int, peerDelay);
    QFETCH(int, reads);
    QFETCH(int, timeouts);
    QFETCH(QStringList, order);

    TcpPeer peer;
    peer.delayMs = peerDelay;
    QVERIFY(peer.listen());
    auto line = client(peer.port(), {{"timeout", "150"}, {"blocking", mode}});
    QVERIFY(line->initialise());
    auto* device = line->as<TcpClientDevice>();

    QStringList seen;
    QObject context;
    QuarnTest::recordStatistics(device, &context, &seen);
    QSignalSpy ratio(device, &TcpClientDevice::responseRatio);
    QSignalSpy timeoutCount(device, &TcpClientDevice::timeoutsNumber);
    QSignalSpy bytes(device, qOverload<QByteArray>(&TcpClientDevice::output));
    QSignalSpy withId(device, qOverload<QByteArray, QString>(&TcpClientDevice::output));
    QSignalSpy texts(device, qOverload<QString>(&TcpClientDevice::output));

    // The device answers in its own thread, maybe before a wait would start.

    const int ratioBefore = ratio.count();

    line->write("ping");

    // "ratio" closes each expected list, so once it has been emitted the other signals of the
    // exchange have been too.
    QTRY_VERIFY_WITH_TIMEOUT(ratio.count() > ratioBefore, waitMs);
    QCOMPARE(seen, order);
    QCOMPARE(timeoutCount.last().at(0).toInt(), timeouts);
    QCOMPARE(ratio.last().at(0).toDouble(), double(reads));
    QCOMPARE(bytes.count(), reads);
    QCOMPARE(withId.count(), reads);
    QCOMPARE(texts.count(), reads);

    if (peerDelay > 0) {
        // The late answer waits in the socket and comes with the next read.
        QTRY_COMPARE_WITH_TIMEOUT(peer.received, QByteArrayLiteral("ping"), waitMs);
        // read() is repeated until it returns true, because the answer may still be on its way. A
        // count of 1 then shows that nothing was delivered at the timeout.
        QVERIFY(QTest::qWaitFor([&] { return line->read(); }, waitMs));
        QCOMPARE(bytes.count(), 1);
    }
    if (reads > 0 || peerDelay > 0) {
        QCOMPARE(bytes.at(0).at(0).toByteArray(), QByteArrayLiteral("ping"));
        // The request came through line->write() and not from a connected writer, so the id is
        // empty, in "advanced" mode as well.
        QCOMPARE(withId.at(0).at(1).toString(), QString());
        QCOMPARE(texts.at(0).at(0).toString(), QStringLiteral("ping"));
    }
    // The device's thread ends before the spies on it go.
    line.reset();
}

void TestTcpClientDevice::advancedDeliversToWriterOnly()
{
    TcpPeer peer;
    peer.reply = [](const QByteArray& request) { return request + "=1;"; };
    QVERIFY(peer.listen());
    auto line = client(peer.port(), {{"timeout", "2000"}, {"blocking", "advanced"}});
    ProtocolDevice a(QStringLiteral("A"));
    ProtocolDevice b(QStringLiteral("B"));
    for (ProtocolDevice* writer : {&a, &b}) {
        // Both writers feed the same write slot. The outgoing connection names, under the writer's
        // object name, the slot that takes the bytes, so A and B need different names.
        connect(writer, &ProtocolDevice::write, line->as<TcpClientDevice>(), &RequestResponseTransport::write);
        line->as<TcpClientDevice>()->addOutgoingConnection(writer->objectName(), QStringLiteral("output(QByteArray)"),
                                           QStringLiteral("read(QByteArray)"));
    }
    QSignalSpy variablesSeen(line->as<TcpClientDevice>(), &TcpClientDevice::outputVariable);
    QSignalSpy outputs(line->as<TcpClientDevice>(), qOverload<QByteArray>(&TcpClientDevice::output));
    QVERIFY(line->initialise());

    emit a.write("x");
    QTRY_COMPARE_WITH_TIMEOUT(a.answers, QList<QByteArray>{"x=1;"}, waitMs);
    emit b.write("y");
    QTRY_COMPARE_WITH_TIMEOUT(b.answers, QList<QByteArray>{"y=1;"}, waitMs);
    // Still one answer after b's exchange, so the second went to b alone. Nor may the general
    // signals fire, although "x=1;" and "y=1;" both hold a pair.
    QCOMPARE(a.answers.size(), 1);
    QCOMPARE(outputs.count(), 0);
    QCOMPARE(variablesSeen.count(), 0);

    // Without a writer every listener hears it, the named numbers too.
    // The device answers in its own thread, maybe before a wait would start.
    const int variablesSeenBefore = variablesSeen.count();
    line->write("z");
    QTRY_VERIFY_WITH_TIMEOUT(variablesSeen.count() > variablesSeenBefore, waitMs);
    QCOMPARE(variables(variablesSeen), (Pairs{{"z", 1.0}}));
    // The device's thread ends before the spies on it go.
    line.reset();
}

// Each piece is sent and read on its own, and expected lists the pairs from all the pieces
// together. A pair counts only once its ";" has arrived: "b=2" at the end of a piece may still
// become "b=25;".
void TestTcpClientDevice::variableText_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<Pairs>("expected");

    QTest::newRow("two pairs") << QStringList{"t=21.5;p=1013.2;"} << Pairs{{"t", 21.5}, {"p", 1013.2}};
    QTest::newRow("cut after a name") << QStringList{"a=1;b", "=2;"} << Pairs{{"a", 1}, {"b", 2}};
    QTest::newRow("cut inside a number") << QStringList{"a=1;b=2", "5;c=3;"} << Pairs{{"a", 1}, {"b", 25}, {"c", 3}};
    QTest::newRow("cut inside a name") << QStringList{"a=1;lo", "ng", "name=7;"} << Pairs{{"a", 1}, {"longname", 7}};
    QTest::newRow("bad parts skipped") << QStringList{"a=b=1;c=x;d=4;"} << Pairs{{"d", 4}};
    QTest::newRow("no variables") << QStringList{"hello", "world;"} << Pairs();
    // "OK" must not be kept as the start of a name, or the next piece would give "OKt" instead of
    // "t".
    QTest::newRow("plain answer between pairs") << QStringList{"a=1;", "OK", "t=2;"} << Pairs{{"a", 1}, {"t", 2}};
    QTest::newRow("plain answer after a line end") << QStringList{"a=1;\r\n", "OK", "t=2;"}
                                                   << Pairs{{"a", 1}, {"t", 2}};
    QTest::newRow("plain answer before any pair") << QStringList{"OK", "t=2;"} << Pairs{{"t", 2}};
    // "5;" has no "=" either, yet it belongs to the pending "b=2". With nothing pending, "OK" is a
    // plain answer again and is not joined to "c".
    QTest::newRow("number completed by a piece without =") << QStringList{"a=1;b=2", "5;", "OK", "c=3;"}
                                                           << Pairs{{"a", 1}, {"b", 25}, {"c", 3}};
    // The first piece is 5002 characters without a ";". If it were kept, the text would run on as
    // "x=11...1a=1;", a part with two "=", and a would be lost.
    QTest::newRow("endless tail dropped") << QStringList{"x=" + QString(5000, QLatin1Char('1')), "a=1;"}
                                          << Pairs{{"a", 1}};
    // The text is simplified as a whole before it is split, into "a = 1 ; b =2;". Single spaces
    // next to the separators therefore stay in the names "a " and " b ".
    QTest::newRow("white space simplified") << QStringList{"  a = 1 ;  b\t=2;"} << Pairs{{"a ", 1}, {" b ", 2}};

    // One long text cut at random places (fixed seed), many of them inside
    // names and numbers.
    Pairs pairs;
    const QString text = manyVariables(&pairs);
    QRandomGenerator random(23);
    // A piece without "=" that begins right after a ";" cannot be told from
    // a plain answer: such a piece reaches on to its "=".
    QStringList pieces;
    for (int at = 0; at < text.size();) {
        int size = random.bounded(1, 12);
        // The text begins "var0_=-37037.0340;" with its "=" at index 5, so the first piece has at
        // least 6 characters. indexOf() finds a match each time, as a ";" before the end of the
        // text is followed by another pair.
        if (at == 0 || text.at(at - 1) == QLatin1Char(';'))
            size = std::max(size, text.indexOf(QLatin1Char('='), at) + 1 - at);
        pieces.append(text.mid(at, size));
        at += size;
    }
    QTest::newRow("random pieces") << pieces << pairs;
}

void TestTcpClientDevice::variableText()
{
    QFETCH(QStringList, pieces);
    QFETCH(Pairs, expected);
    TcpPeer peer;
    QVERIFY(peer.listen());
    auto line = client(peer.port(), {{"timeout", "200"}});
    QSignalSpy named(line->as<TcpClientDevice>(), &TcpClientDevice::outputVariable);
    QVERIFY(line->initialise());
    QTRY_COMPARE_WITH_TIMEOUT(peer.connectedClients(), 1, waitMs);
    for (const QString& piece : qAsConst(pieces)) {
        // One piece per read: each must be whole before the next is sent.
        peer.send(piece.toLatin1());
        QVERIFY(QTest::qWaitFor([&] { return line->read(); }, waitMs));
    }
    QCOMPARE(variables(named), expected);
}

void TestTcpClientDevice::noServer_data()
{
    QTest::addColumn<bool>("autoReconnect");
    QTest::newRow("reconnect") << true;
    QTest::newRow("no reconnect") << false;
}

void TestTcpClientDevice::noServer()
{
    QFETCH(bool, autoReconnect);
    const quint16 port = freePort();
    // Declared ahead of the device, so it is there before the first event and is destroyed after
    // the device.
    EventLog events;
    auto line = client(port, {{"autoReconnect", autoReconnect ? "true" : "false"}, {"reconnectTimeout", "100"}});
    BaseDevice* device = line->as<TcpClientDevice>();
    const QString refused = QStringLiteral("127.0.0.1:%1 disconnected: Connection refused").arg(port);
    QSignalSpy states(device, &BaseDevice::deviceStateChanged);
    QSignalSpy initialised(device, &BaseDevice::deviceInitialised);

    // The connection is refused in both rows. With autoReconnect that still counts as initialised,
    // in the Warning state, since the device goes on trying; without it the device has failed.
    QCOMPARE(line->initialise(), autoReconnect);
    if (!autoReconnect) {
        QCOMPARE(device->getError(), refused);
        QCOMPARE(device->getState(), BaseDevice::Failed);
        return;
    }
    QCOMPARE(device->getError(), refused + ". Reconnecting...");
    QCOMPARE(device->getState(), BaseDevice::Warning);

    // The fifth failure in a row is reported, once.
    QTRY_COMPARE_WITH_TIMEOUT(events.texts("client", ZoEvent::Error).size(), 1, waitMs);
    QCOMPARE(events.texts("client", ZoEvent::Error).first(), refused + ". Reconnecting...");
    // The attempts go on after the report. Waiting for more state changes gives a second report
    // time to show up before the size is checked again.
    QTRY_VERIFY_WITH_TIMEOUT(states.count() >= 9, waitMs);
    QCOMPARE(events.texts("client", ZoEvent::Error).size(), 1);
    QCOMPARE(device->getState(), BaseDevice::Warning);

    TcpPeer peer;
    QVERIFY(peer.listen(port));
    QTRY_COMPARE_WITH_TIMEOUT(device->getState(), BaseDevice::Working, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(events.texts("client", ZoEvent::Normal).contains("Working normally"), waitMs);
    QVERIFY(initialised.count() >= 2);
    QCOMPARE(initialised.last().at(0).toBool(), true);
    QCOMPARE(device->getError(), QString());
    // The device's thread ends before the spies on it go.
    line.reset();
}

void TestTcpClientDevice::serverClosesConnection()
{
    TcpPeer peer;
    QVERIFY(peer.listen());
    auto line = client(peer.port(), {{"reconnectTimeout", "200"}, {"timeout", "500"}, {"blocking", "true"}});
    QSignalSpy states(line->as<TcpClientDevice>(), &BaseDevice::deviceStateChanged);
    QVERIFY(line->initialise());
    // A running total of connections made, not of those open now, so the 2 expected below means
    // that a second one was made.
    QTRY_COMPARE_WITH_TIMEOUT(peer.connections, 1, waitMs);
    peer.closeClients();
    // A new connection after "reconnectTimeout", and the device carries on.
    QTRY_COMPARE_WITH_TIMEOUT(peer.connections, 2, waitMs);
    QCOMPARE(line->as<TcpClientDevice>()->getState(), BaseDevice::Working);
    QSignalSpy outputs(line->as<TcpClientDevice>(), qOverload<QByteArray>(&TcpClientDevice::output));
    // The device answers in its own thread, maybe before a wait would start.
    const int outputsBefore = outputs.count();
    line->write("again");
    QTRY_VERIFY_WITH_TIMEOUT(outputs.count() > outputsBefore, waitMs);
    QCOMPARE(outputs.at(0).at(0).toByteArray(), QByteArrayLiteral("again"));
    // The device's thread ends before the spies on it go.
    line.reset();
}

void TestTcpClientDevice::refusedWriteReconnectsAtOnce()
{
    TcpPeer peer;
    peer.delayMs = -1;
    QVERIFY(peer.listen());
    // Ten minutes, far beyond waitMs: a second connection within the wait cannot come from this
    // timer and must have been set off by the write.
    auto line = client(peer.port(), {{"reconnectTimeout", "600000"}});
    QSignalSpy writes(line->as<TcpClientDevice>(), &TcpClientDevice::writesNumber);
    QSignalSpy timeouts(line->as<TcpClientDevice>(), &TcpClientDevice::timeoutsNumber);
    QVERIFY(line->initialise());
    QTRY_COMPARE_WITH_TIMEOUT(peer.connections, 1, waitMs);
    peer.closeClients();
    // The read sees the end of the connection: nothing to deliver.
    QVERIFY(!line->read());
    QVERIFY(!line->read());
    const int timeoutsSeen = timeouts.count();

    line->write("lost");
    QTRY_COMPARE_WITH_TIMEOUT(peer.connections, 2, waitMs);
    line->call("update");
    // The refused request is not counted as a write and is not sent again over the new connection.
    QCOMPARE(writes.count(), 0);
    QVERIFY(peer.received.isEmpty());

    // The new connection carries the next request.
    line->write("next");
    QTRY_COMPARE_WITH_TIMEOUT(peer.received, QByteArrayLiteral("next"), waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(writes.count(), 1, waitMs);
    QVERIFY(timeouts.count() > timeoutsSeen);
    // The device's thread ends before the spies on it go.
    line.reset();
}

void TestTcpClientDevice::quietConnectionReplacedWithAutoReconnect()
{
    TcpPeer peer;
    QVERIFY(peer.listen());
    EventLog events;
    auto line = client(peer.port(), {{"autoReconnect", "true"}, {"reconnectTimeout", "150"}});
    QVERIFY(line->initialise());
    // Nothing is written and the peer sends nothing, so each connection stays silent for 150 ms
    // and is replaced. Three connections mean two replacements, and the device must end up Working
    // rather than in a warning.
    QTRY_VERIFY_WITH_TIMEOUT(peer.connections >= 3, waitMs);
    QVERIFY(events.texts("client", ZoEvent::Normal).count("Working normally") >= 2);
    QCOMPARE(line->as<TcpClientDevice>()->getState(), BaseDevice::Working);
}

QUARN_TEST_MAIN(TestTcpClientDevice)
#include "tst_tcpclientdevice.moc"
