/*
 * Runs a TCP server device that sends stored variables as "name=value;" text to its clients and
 * hands out what they send. Stores reach the device's thread through blocking calls; an update
 * then publishes the values and emits the bytes held from clients. Plain sockets on loopback play
 * the clients, and publishTo() stores marker values and repeats updates until they arrive, which
 * also proves that the server has taken the client in. For that reason several tests call it on a
 * new client before they send anything. The last test replaces the socket with a client device in
 * a second device manager.
 */
#include "devices/network/tcpclientdevice.h"
#include "devices/network/tcpserverdevice.h"

#include "configfixture.h"
#include "networkpeers.h"
#include "testenvironment.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

using QuarnTest::ThreadedDevice;

namespace {

constexpr int waitMs = 10000;

using Params = QMap<QString, QString>;
using Variables = QList<QPair<QString, double> >;

std::unique_ptr<ThreadedDevice> server(Params params)
{
    auto device = std::make_unique<TcpServerDevice>();
    device->setObjectName(QStringLiteral("server"));
    // Port 0 lets the system choose, so tests do not clash over a fixed number; listeningPort()
    // then tells the real one.
    if (!params.contains(QStringLiteral("port")))
        params.insert(QStringLiteral("port"), QStringLiteral("0"));
    return std::make_unique<ThreadedDevice>(std::move(device), params);
}

int listeningPort(QObject* device)
{
    // -1 remains if the call does not go through, which differs from the 0 that tests expect of a
    // device that is not listening. The blocking call must come from another thread than the
    // device's, or it would wait for itself.
    int port = -1;
    QMetaObject::invokeMethod(device, "listeningPort", Qt::BlockingQueuedConnection, Q_RETURN_ARG(int, port));
    return port;
}

// Returns once the device has run the slot, so an update requested afterwards already sees the
// value.
void store(const ThreadedDevice& device, const QString& name, double value)
{
    QMetaObject::invokeMethod(device.get(), "inputVariable", Qt::BlockingQueuedConnection, Q_ARG(QString, name),
                              Q_ARG(double, value));
}

/// A client of the server from a loopback address of its own.
std::unique_ptr<QTcpSocket> connectFrom(const QString& local, int port)
{
    auto socket = std::make_unique<QTcpSocket>();
    // Binding first fixes the source address, the one the server compares with its allowed peers.
    // With no port named, the system picks one.
    socket->bind(QHostAddress(local));
    socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    // Connected means that the system has completed the handshake. The device may not have
    // accepted the client yet, and may still turn it away.
    socket->waitForConnected(waitMs);
    return socket;
}

/// Updates until the client has been taken in and has received the text of
/// one update that holds two markers stored anew for this call, one sorted
/// first and one last; answers what came between them.
QByteArray publishTo(ThreadedDevice& device, QTcpSocket& client)
{
    // Counts on over all calls and tests, so text still under way from an earlier round carries a
    // smaller number and cannot match.
    static int round = 0;
    ++round;
    // "!" sorts before the letters and U+00FF after the other Latin-1 characters, so the variables
    // of a test fall between the markers.
    store(device, QStringLiteral("!marker"), round);
    store(device, QStringLiteral("\u00ffmarker"), round);
    QByteArray received;
    // Returned if the wait runs out. It must not be empty, as empty text is the right answer when
    // only the markers are published.
    QByteArray result = "no marker";
    (void)QTest::qWaitFor(
        [&] {
            // Updating again in each try matters: a client taken in after one update gets its text
            // with a later one.
            device.call("update");
            client.waitForReadyRead(50);
            received.append(client.readAll());
            // The marker's value, with or without decimals, names the round.
            const QRegularExpression pattern(QStringLiteral("!marker=%1(\\.0*)?;(.*?)\\x{ff}marker=%1(\\.0*)?;")
                                                 .arg(round));
            // In round 7 with two decimals, "!marker=7.00;t=21.50;ÿmarker=7.00;" matches and group
            // 2 is "t=21.50;". The shortest match ends at the first closing marker, even if the
            // text of several updates has piled up. Latin-1 maps each byte to one character, so
            // the byte 0xFF meets \x{ff}.
            const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(received));
            if (!match.hasMatch())
                return false;
            result = match.captured(2).toLatin1();
            return true;
        },
        waitMs);
    return result;
}

/// Reads until the client has received the text at its end.
bool receivedAtEnd(QTcpSocket& client, const QByteArray& text)
{
    QByteArray received;
    return QTest::qWaitFor(
        [&] {
            client.waitForReadyRead(50);
            received.append(client.readAll());
            // Only the end is compared, because text published by earlier updates may still come
            // ahead of it.
            return received.endsWith(text);
        },
        waitMs);
}

/// Updates until the condition holds.
bool updateUntil(ThreadedDevice& device, const std::function<bool()>& condition)
{
    return QTest::qWaitFor(
        [&] {
            device.call("update");
            return condition();
        },
        waitMs);
}

} // namespace

class TestTcpServerDevice : public QObject
{
    Q_OBJECT
private slots:
    void variableText_data();
    void variableText();
    void expiredValuesAreDropped();
    void initialisationFails_data();
    void initialisationFails();
    void allowedPeers_data();
    void allowedPeers();
    void clientBytesAtUpdate();
    void closedClientsAreReleased();
    void deinitialiseClosesEveryClient();
    void heldBytesAreBounded();
    void clientInAnotherManagerReadsVariables();
};

void TestTcpServerDevice::variableText_data()
{
    QTest::addColumn<QString>("precision");
    QTest::addColumn<Variables>("variables");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("six decimals") << "6" << Variables{{"t", 21.5}} << QByteArray("t=21.500000;");
    QTest::newRow("no decimals") << "0" << Variables{{"v", 21.7}, {"w", -3}} << QByteArray("v=22;w=-3;");
    // Capitals come first: B is 0x42, Z 0x5A and a 0x61. An order that ignores case would start
    // with a.
    QTest::newRow("code-unit order") << "1" << Variables{{"a", 2}, {"B", 1}, {"Z", 3}}
                                     << QByteArray("B=1.0;Z=3.0;a=2.0;");
    // A name may itself contain %1. Filling in name and value one after the other would put 21.5
    // into the name.
    QTest::newRow("place marker in a name") << "1" << Variables{{"a%1", 21.5}} << QByteArray("a%1=21.5;");
    // The degree sign goes out as the single byte 0xB0. The literal is in two parts because C is a
    // hex digit and would be read as part of the escape.
    QTest::newRow("latin-1 name") << "1" << Variables{{QStringLiteral("\u00b0C"), 5}} << QByteArray("\xb0" "C=5.0;");
    QTest::newRow("stored again") << "2" << Variables{{"x", 1}, {"x", 2}} << QByteArray("x=2.00;");
}

void TestTcpServerDevice::variableText()
{
    QFETCH(QString, precision);
    QFETCH(Variables, variables);
    QFETCH(QByteArray, text);
    auto device = server({{"variablePrecision", precision}});
    // Stored before initialisation and published once it runs.
    for (const auto& variable : variables)
        store(*device, variable.first, variable.second);
    QVERIFY(device->initialise());
    const int port = listeningPort(device->as<TcpServerDevice>());
    QVERIFY(port > 0);
    auto client = connectFrom(QStringLiteral("127.0.0.1"), port);
    QCOMPARE(publishTo(*device, *client), text);
}

void TestTcpServerDevice::expiredValuesAreDropped()
{
    auto device = server({{"expireTime", "300"}, {"variablePrecision", "1"}});
    QVERIFY(device->initialise());
    auto client = connectFrom(QStringLiteral("127.0.0.1"), listeningPort(device->as<TcpServerDevice>()));
    store(*device, QStringLiteral("t"), 21.5);
    QCOMPARE(publishTo(*device, *client), QByteArray("t=21.5;"));
    // Once expired it is gone, and comes back only when stored again.
    QVERIFY(QTest::qWaitFor([&] { return publishTo(*device, *client).isEmpty(); }, waitMs));
    QCOMPARE(publishTo(*device, *client), QByteArray());
    store(*device, QStringLiteral("t"), 22);
    QCOMPARE(publishTo(*device, *client), QByteArray("t=22.0;"));

    // With 0 even a value just stored is not sent. publishTo() would be no use here, as its
    // markers would not arrive either, so the test checks that the socket stays silent.
    auto never = server({{"expireTime", "0"}});
    QVERIFY(never->initialise());
    auto second = connectFrom(QStringLiteral("127.0.0.1"), listeningPort(never->as<TcpServerDevice>()));
    store(*never, QStringLiteral("t"), 1);
    QSignalSpy received(second.get(), &QTcpSocket::readyRead);
    for (int i = 0; i < 3; ++i)
        never->call("update");
    QVERIFY(!received.wait(200));
}

void TestTcpServerDevice::initialisationFails_data()
{
    QTest::addColumn<Params>("params");
    QTest::addColumn<QString>("error");
    QTest::newRow("host name") << Params{{"address", "localhost"}} << "Address \"localhost\" is not an IP address";
    QTest::newRow("port above 16 bits") << Params{{"port", "70000"}} << "Port 70000 is outside the range 0..65535";
    // The address is from a block reserved for documentation, so it parses but no interface should
    // have it.
    QTest::newRow("not a local address") << Params{{"address", "192.0.2.1"}} << "The address is not available";
    QTest::newRow("bad allowed peer") << Params{{"allowedPeers", "127.0.0.1:99999"}}
                                      << "Allowed peer \"127.0.0.1:99999\" is not an IP address with an optional port";
}

void TestTcpServerDevice::initialisationFails()
{
    QFETCH(Params, params);
    QFETCH(QString, error);
    auto device = server(params);
    QVERIFY(!device->initialise());
    QCOMPARE(device->as<TcpServerDevice>()->getError(), error);
    QCOMPARE(listeningPort(device->as<TcpServerDevice>()), 0);

    // A port in use fails with the server's own words.
    auto first = server({});
    // The first device has to stay initialised while the second asks for its port. This part does
    // not use the row's values and runs again with each row.
    QVERIFY(first->initialise());
    auto second = server({{"port", QString::number(listeningPort(first->as<TcpServerDevice>()))}});
    QVERIFY(!second->initialise());
    QCOMPARE(second->as<TcpServerDevice>()->getError(), QStringLiteral("The bound address is already in use"));
}

void TestTcpServerDevice::allowedPeers_data()
{
    QTest::addColumn<QString>("allowed");
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("default, same host") << "127.0.0.1" << "127.0.0.1" << true;
    QTest::newRow("default, second host") << "127.0.0.1" << "127.0.0.2" << false;
    QTest::newRow("listed second host") << "127.0.0.1, 127.0.0.2" << "127.0.0.2" << true;
    // The port in an entry is the client's own. connectFrom() leaves that to the system, which
    // does not hand out 1, so the matching address is not enough.
    QTest::newRow("other port only") << "127.0.0.2:1" << "127.0.0.2" << false;
    QTest::newRow("anyone") << "*" << "127.0.0.2" << true;
}

void TestTcpServerDevice::allowedPeers()
{
    QFETCH(QString, allowed);
    QFETCH(QString, from);
    QFETCH(bool, accepted);
    auto device = server({{"allowedPeers", allowed}});
    QSignalSpy outputs(device->as<TcpServerDevice>(), qOverload<QByteArray>(&TcpServerDevice::output));
    QVERIFY(device->initialise());
    // This works for a refused client too, as the handshake is over before the device sees the
    // address. Refusal shows below as a disconnection, and the bytes already sent must not come
    // out at an update.
    auto client = connectFrom(from, listeningPort(device->as<TcpServerDevice>()));
    client->write("hello");
    client->flush();
    if (accepted) {
        QVERIFY(updateUntil(*device, [&] { return !outputs.isEmpty(); }));
        QCOMPARE(outputs.at(0).at(0).toByteArray(), QByteArrayLiteral("hello"));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, waitMs);
        device->call("update");
        QCOMPARE(outputs.count(), 0);
    }
}

void TestTcpServerDevice::clientBytesAtUpdate()
{
    auto device = server({});
    QSignalSpy bytes(device->as<TcpServerDevice>(), qOverload<QByteArray>(&TcpServerDevice::output));
    QSignalSpy texts(device->as<TcpServerDevice>(), qOverload<QString>(&TcpServerDevice::output));
    QVERIFY(device->initialise());
    const int port = listeningPort(device->as<TcpServerDevice>());
    auto first = connectFrom(QStringLiteral("127.0.0.1"), port);
    auto second = connectFrom(QStringLiteral("127.0.0.1"), port);
    // Empty, since no variable but the markers is stored. After these two calls the server is
    // known to hold both clients.
    QCOMPARE(publishTo(*device, *first), QByteArray());
    QCOMPARE(publishTo(*device, *second), QByteArray());

    first->write("one");
    first->flush();
    second->write("two");
    second->flush();
    // Held until an update, then one emission per client.
    QVERIFY(updateUntil(*device, [&] { return bytes.count() >= 2; }));
    QCOMPARE(bytes.count(), 2);
    QCOMPARE(bytes.at(0).at(0).toByteArray() + bytes.at(1).at(0).toByteArray(), QByteArrayLiteral("onetwo"));
    QCOMPARE(texts.count(), 0);

    // write() reaches every client.
    QMetaObject::invokeMethod(device->as<TcpServerDevice>(), "write", Qt::BlockingQueuedConnection, Q_ARG(QByteArray, "both"));
    QVERIFY(receivedAtEnd(*first, "both"));
    QVERIFY(receivedAtEnd(*second, "both"));
}

void TestTcpServerDevice::closedClientsAreReleased()
{
    auto device = server({});
    QSignalSpy bytes(device->as<TcpServerDevice>(), qOverload<QByteArray>(&TcpServerDevice::output));
    QVERIFY(device->initialise());
    const int port = listeningPort(device->as<TcpServerDevice>());
    // More connections one after another than the server keeps at a time:
    // each one that closes makes room, and what it sent before still comes.
    for (int i = 0; i < TcpServerDevice::maxClients + 2; ++i) {
        auto client = connectFrom(QStringLiteral("127.0.0.1"), port);
        // A client that was not taken in would get no text, and publishTo() would answer "no
        // marker". Its updates may also bring out the bytes of the client closed in the round
        // before.
        QCOMPARE(publishTo(*device, *client), QByteArray());
        client->write("bye");
        client->flush();
        // Sends what is still buffered before it closes, so "bye" is not cut off.
        client->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, waitMs);
    }
    auto last = connectFrom(QStringLiteral("127.0.0.1"), port);
    QCOMPARE(publishTo(*device, *last), QByteArray());
    QVERIFY(updateUntil(*device, [&] { return bytes.count() >= TcpServerDevice::maxClients + 2; }));
    QCOMPARE(bytes.count(), TcpServerDevice::maxClients + 2);
}

void TestTcpServerDevice::deinitialiseClosesEveryClient()
{
    auto device = server({});
    QVERIFY(device->initialise());
    const int port = listeningPort(device->as<TcpServerDevice>());
    // Several at once: closing one reports its disconnection while the
    // server still holds the others.
    std::vector<std::unique_ptr<QTcpSocket> > clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectFrom(QStringLiteral("127.0.0.1"), port));
        // Each client is confirmed as taken in, so that deinitialise() really has three to close.
        QCOMPARE(publishTo(*device, *clients.back()), QByteArray());
    }
    device->deinitialise();
    for (const auto& client : clients)
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, waitMs);
    QCOMPARE(listeningPort(device->as<TcpServerDevice>()), 0);
}

void TestTcpServerDevice::heldBytesAreBounded()
{
    auto device = server({});
    QSignalSpy bytes(device->as<TcpServerDevice>(), qOverload<QByteArray>(&TcpServerDevice::output));
    QVERIFY(device->initialise());
    auto client = connectFrom(QStringLiteral("127.0.0.1"), listeningPort(device->as<TcpServerDevice>()));
    QCOMPARE(publishTo(*device, *client), QByteArray());
    // A piece may hold maxHeldBytes at the most, so this length needs at least four emissions.
    QByteArray data(3 * TcpServerDevice::maxHeldBytes + 12345, '\0');
    // The values repeat only after 251 bytes: 0, 31, 62, and at i = 9 it is 279 % 251 = 28. Bytes
    // lost or out of order would thus hardly pass the comparison.
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 31 % 251);
    // The socket buffers the data and sends it from the event loop, which the wait below keeps
    // running.
    client->write(data);
    // More than the server holds: the rest waits in the system, and every
    // byte comes out over the following updates, in order.
    QByteArray joined;
    QVERIFY(updateUntil(*device, [&] {
        for (; !bytes.isEmpty(); bytes.removeFirst()) {
            const QByteArray piece = bytes.first().at(0).toByteArray();
            // A piece that is too large ends the wait without being added, so the size check
            // afterwards fails at once.
            if (piece.size() > TcpServerDevice::maxHeldBytes)
                return true;
            joined += piece;
        }
        return joined.size() >= data.size();
    }));
    QCOMPARE(joined.size(), data.size());
    QVERIFY(joined == data);
}

void TestTcpServerDevice::clientInAnotherManagerReadsVariables()
{
    QTemporaryDir dir;
    DeviceManager publisher(true);
    QuarnTest::writeAndLoad(publisher, dir.filePath(QStringLiteral("publisher.yml")),
                            "server:\n  type: TcpServer\n  params:\n    port: 0\n    variablePrecision: 2\n");
    BaseDevice* device = publisher.getDevice(QStringLiteral("server"));
    QVERIFY(device && device->isInitialised());
    // The system chose the port when the publisher loaded, so the subscriber's file can be written
    // only now.
    const int port = listeningPort(device);

    DeviceManager subscriber(true);
    QuarnTest::writeAndLoad(subscriber, dir.filePath(QStringLiteral("subscriber.yml")),
                            QStringLiteral("client:\n  type: tcp_client\n  params:\n    address: 127.0.0.1\n"
                                           "    port: %1\n    timeout: 100\n")
                                .arg(port)
                                .toUtf8());
    auto* client = qobject_cast<TcpClientDevice*>(subscriber.getDevice(QStringLiteral("client")));
    QVERIFY(client && client->isInitialised());
    QSignalSpy named(client, &TcpClientDevice::outputVariable);

    // The macro evaluates the lambda anew on each try. The calls may only be queued, and the text
    // still has to travel over the socket, so it can take several tries; storing the same value
    // again does no harm.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QMetaObject::invokeMethod(device, "inputVariable", Q_ARG(QString, "depth"), Q_ARG(double, 12.25));
            QMetaObject::invokeMethod(device, "update");
            QMetaObject::invokeMethod(client, "update");
            return !named.isEmpty();
        }(),
        waitMs);
    // 12.25 has two decimals, the variablePrecision set above, so it comes through the text
    // unchanged.
    QCOMPARE(named.at(0).at(0).toString(), QStringLiteral("depth"));
    QCOMPARE(named.at(0).at(1).toDouble(), 12.25);
    // The client answers in its own thread: it stops before the spy it
    // feeds goes.
    subscriber.deinitialise(true);
}

QUARN_TEST_MAIN(TestTcpServerDevice)
#include "tst_tcpserverdevice.moc"
