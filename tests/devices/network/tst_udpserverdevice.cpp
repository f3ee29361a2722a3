#include "devices/network/udpserverdevice.h"

#include "networkpeers.h"
#include "testenvironment.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>

using QuarnTest::ThreadedDevice;

namespace {

// Upper limit in milliseconds for something that must happen; a wait ends as soon as its condition
// holds, so only a failing run takes this long.
constexpr int waitMs = 10000;

using Params = QMap<QString, QString>;

std::unique_ptr<ThreadedDevice> server(Params params)
{
    auto device = std::make_unique<UdpServerDevice>();
    device->setObjectName(QStringLiteral("server"));
    // Inserted after the caller's parameters, so it replaces any port they name; the real port has
    // to be read back with listeningPort() after initialise().
    params.insert(QStringLiteral("port"), QStringLiteral("0"));
    params.insert(QStringLiteral("variablePrecision"), QStringLiteral("1"));
    return std::make_unique<ThreadedDevice>(std::move(device), params);
}

/// A peer of the server on a loopback address of its own.
struct Peer
{
    // The bound address is the sender the server sees, which is what its list of allowed peers is
    // matched against.
    explicit Peer(const QString& address) { socket.bind(QHostAddress(address), 0); }
    void send(quint16 port, const QByteArray& data) { socket.writeDatagram(data, QHostAddress::LocalHost, port); }
    /// Up to `count` datagrams, waiting at most `ms` for each.
    QList<QByteArray> receive(int count, int ms = waitMs)
    {
        QList<QByteArray> datagrams;
        // Datagrams that are already queued are taken before waiting, since waitForReadyRead()
        // reports new arrivals only. The first wait that runs out ends the loop, so a short or
        // empty list is a valid result: receive(1, 100) returns empty after 100 ms of silence.
        while (datagrams.size() < count && (socket.hasPendingDatagrams() || socket.waitForReadyRead(ms)))
            datagrams.append(socket.receiveDatagram().data());
        return datagrams;
    }
    QUdpSocket socket;
};

} // namespace

class TestUdpServerDevice : public QObject
{
    Q_OBJECT
private slots:
    void lastAllowedSenderIsThePeer_data();
    void lastAllowedSenderIsThePeer();
    void emptyDatagramsProduceNothing();
    void addressMustBeNumeric();
};

void TestUdpServerDevice::lastAllowedSenderIsThePeer_data()
{
    QTest::addColumn<QString>("allowed");
    QTest::addColumn<bool>("takesOver");
    QTest::newRow("default") << "127.0.0.1" << false;
    QTest::newRow("second host listed") << "127.0.0.1,127.0.0.2" << true;
    QTest::newRow("anyone") << "*" << true;
}

void TestUdpServerDevice::lastAllowedSenderIsThePeer()
{
    QFETCH(QString, allowed);
    QFETCH(bool, takesOver);
    // Each update without a datagram waiting waits for one: a long expiry
    // keeps the value through them.
    auto device = server({{"allowedPeers", allowed}, {"expireTime", "600000"}});
    QSignalSpy bytes(device->as<UdpServerDevice>(), qOverload<QByteArray>(&UdpServerDevice::output));
    QSignalSpy texts(device->as<UdpServerDevice>(), qOverload<QString>(&UdpServerDevice::output));
    QVERIFY(device->initialise());
    int port = 0;
    QMetaObject::invokeMethod(device->as<UdpServerDevice>(), "listeningPort", Qt::BlockingQueuedConnection, Q_RETURN_ARG(int, port));
    QVERIFY(port > 0);
    // The value is stored before any peer exists; the updates below send it as "t=21.5;" once
    // there is one.
    QMetaObject::invokeMethod(device->as<UdpServerDevice>(), "inputVariable", Qt::BlockingQueuedConnection, Q_ARG(QString, "t"),
                              Q_ARG(double, 21.5));

    Peer first(QStringLiteral("127.0.0.1"));
    Peer second(QStringLiteral("127.0.0.2"));
    // No peer yet: nothing goes out.
    device->call("update");
    QVERIFY(first.receive(1, 100).isEmpty());

    // The explicit length of 8 keeps the zero byte and what follows; built from the bare literal,
    // the array would end after "hi". The byte signal must carry all 8 bytes, the text signal
    // stops at the zero.
    first.send(static_cast<quint16>(port), QByteArray("hi\0there", 8));
    QTRY_COMPARE_WITH_TIMEOUT(bytes.count(), 1, waitMs);
    QCOMPARE(bytes.at(0).at(0).toByteArray(), QByteArray("hi\0there", 8));
    QCOMPARE(texts.at(0).at(0).toString(), QStringLiteral("hi"));
    device->call("update");
    QCOMPARE(first.receive(1), QList<QByteArray>{"t=21.5;"});

    second.send(static_cast<quint16>(port), "me now");
    // A refused datagram gives no signal to wait for, so only the accepted case waits; the count
    // at the end shows that the refused one produced nothing.
    if (takesOver)
        QTRY_COMPARE_WITH_TIMEOUT(bytes.count(), 2, waitMs);
    device->call("update");
    QMetaObject::invokeMethod(device->as<UdpServerDevice>(), "write", Qt::BlockingQueuedConnection, Q_ARG(QByteArray, "raw"));
    Peer& peer = takesOver ? second : first;
    Peer& other = takesOver ? first : second;
    // The variable and the raw bytes go out as two datagrams, in the order of the calls, and both
    // to the current peer alone.
    QCOMPARE(peer.receive(2), (QList<QByteArray>{"t=21.5;", "raw"}));
    QVERIFY(other.receive(1, 100).isEmpty());
    QCOMPARE(bytes.count(), takesOver ? 2 : 1);
}

void TestUdpServerDevice::emptyDatagramsProduceNothing()
{
    auto device = server({});
    QSignalSpy bytes(device->as<UdpServerDevice>(), qOverload<QByteArray>(&UdpServerDevice::output));
    QVERIFY(device->initialise());
    int port = 0;
    QMetaObject::invokeMethod(device->as<UdpServerDevice>(), "listeningPort", Qt::BlockingQueuedConnection, Q_RETURN_ARG(int, port));
    Peer peer(QStringLiteral("127.0.0.1"));
    // The empty datagram goes first, so had it produced an output, the first recorded entry would
    // be empty instead of "after".
    peer.send(static_cast<quint16>(port), QByteArray());
    peer.send(static_cast<quint16>(port), "after");
    QTRY_COMPARE_WITH_TIMEOUT(bytes.count(), 1, waitMs);
    QCOMPARE(bytes.at(0).at(0).toByteArray(), QByteArrayLiteral("after"));
    // The device's thread ends before the spies on it go.
    device.reset();
}

void TestUdpServerDevice::addressMustBeNumeric()
{
    // A name is refused even when it could be resolved, and the refusal comes from initialise()
    // rather than from a later update.
    auto device = server({{"address", "localhost"}});
    QVERIFY(!device->initialise());
    QCOMPARE(device->as<UdpServerDevice>()->getError(), QStringLiteral("Address \"localhost\" is not an IP address"));
}

QUARN_TEST_MAIN(TestUdpServerDevice)
#include "tst_udpserverdevice.moc"
