#include "devices/network/udpclientdevice.h"

#include "networkpeers.h"
#include "testenvironment.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>

using QuarnTest::ThreadedDevice;

namespace {

constexpr int waitMs = 10000;

using Params = QMap<QString, QString>;

/// A UDP peer on a loopback address that answers each datagram to its
/// sender with the same bytes, unless told to stay silent.
class UdpPeer : public QObject
{
    Q_OBJECT
public:
    explicit UdpPeer(const QHostAddress& address = QHostAddress::LocalHost)
    {
        m_socket.bind(address, 0);
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = m_socket.receiveDatagram();
                received.append(datagram.data());
                if (answers)
                    m_socket.writeDatagram(datagram.makeReply(datagram.data()));
            }
        });
    }
    quint16 port() const { return m_socket.localPort(); }
    void sendTo(quint16 port, const QByteArray& data)
    {
        m_socket.writeDatagram(data, QHostAddress::LocalHost, port);
    }

    bool answers = true;
    QList<QByteArray> received;

private:
    QUdpSocket m_socket;
};

std::unique_ptr<ThreadedDevice> client(const QString& address, quint16 port, Params params)
{
    auto device = std::make_unique<UdpClientDevice>();
    device->setObjectName(QStringLiteral("udp"));
    params.insert(QStringLiteral("address"), address);
    if (!params.contains(QStringLiteral("port")))
        params.insert(QStringLiteral("port"), QString::number(port));
    return std::make_unique<ThreadedDevice>(std::move(device), params);
}

int localPort(const ThreadedDevice& line)
{
    int port = 0;
    QMetaObject::invokeMethod(line.get(), "localPort", Qt::BlockingQueuedConnection, Q_RETURN_ARG(int, port));
    return port;
}

} // namespace

class TestUdpClientDevice : public QObject
{
    Q_OBJECT
private slots:
    void exchanges_data();
    void exchanges();
    void onlyTheDestinationAnswers_data();
    void onlyTheDestinationAnswers();
    void twoDatagramsToOneExchange();
    void hostNames_data();
    void hostNames();
    void portOutOfRange();
};

void TestUdpClientDevice::exchanges_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QStringList>("order");
    // No wait for the datagram to be written, so no writeTime; without
    // blocking the answer is read before the request is counted.
    QTest::newRow("false, answered") << "false" << true
                                     << QStringList{"reads", "readTime", "writes", "timeouts", "ratio"};
    QTest::newRow("false, silent") << "false" << false << QStringList{"timeouts", "writes", "timeouts", "ratio"};
    QTest::newRow("true, answered") << "true" << true
                                    << QStringList{"writes", "reads", "readTime", "queryTime", "timeouts", "ratio"};
    QTest::newRow("True in capitals blocks") << "True" << true
                                             << QStringList{"writes", "reads", "readTime", "queryTime", "timeouts",
                                                            "ratio"};
    QTest::newRow("true, silent") << "true" << false << QStringList{"writes", "timeouts", "timeouts", "ratio"};
    QTest::newRow("advanced, answered") << "advanced" << true
                                        << QStringList{"writes", "reads", "readTime", "queryTime", "timeouts",
                                                       "ratio"};
}

void TestUdpClientDevice::exchanges()
{
    QFETCH(QString, mode);
    QFETCH(bool, answers);
    QFETCH(QStringList, order);
    UdpPeer peer;
    peer.answers = answers;
    auto line = client(QStringLiteral("127.0.0.1"), peer.port(), {{"timeout", "150"}, {"blocking", mode}});
    QVERIFY(line->initialise());
    auto* device = line->as<UdpClientDevice>();

    QStringList seen;
    QObject context;
    QuarnTest::recordStatistics(device, &context, &seen);
    QSignalSpy ratio(device, &UdpClientDevice::responseRatio);
    QSignalSpy named(device, &UdpClientDevice::outputVariable);
    QSignalSpy texts(device, qOverload<QString>(&UdpClientDevice::output));

    // The device answers in its own thread, maybe before a wait would start.
    const int ratioBefore = ratio.count();
    line->write("x=1.5;");
    QTRY_VERIFY_WITH_TIMEOUT(ratio.count() > ratioBefore, waitMs);
    QCOMPARE(seen, order);
    QCOMPARE(peer.received, QList<QByteArray>{"x=1.5;"});
    QCOMPARE(ratio.last().at(0).toDouble(), answers ? 1.0 : 0.0);
    QCOMPARE(texts.count(), answers ? 1 : 0);
    QCOMPARE(named.count(), answers ? 1 : 0);
    if (answers) {
        QCOMPARE(named.at(0).at(0).toString(), QStringLiteral("x"));
        QCOMPARE(named.at(0).at(1).toDouble(), 1.5);
    }
    // The device's thread ends before the spies on it go.
    line.reset();
}

void TestUdpClientDevice::onlyTheDestinationAnswers_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("samePort");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the destination") << "127.0.0.1" << true << true;
    QTest::newRow("another port of the host") << "127.0.0.1" << false << false;
    QTest::newRow("another host") << "127.0.0.2" << false << false;
}

void TestUdpClientDevice::onlyTheDestinationAnswers()
{
    QFETCH(QString, sender);
    QFETCH(bool, samePort);
    QFETCH(bool, accepted);
    UdpPeer destination;
    destination.answers = false;
    auto line = client(QStringLiteral("127.0.0.1"), destination.port(), {{"timeout", "100"}});
    QVERIFY(line->initialise());
    QSignalSpy outputs(line->as<UdpClientDevice>(), qOverload<QByteArray>(&UdpClientDevice::output));
    const quint16 devicePort = static_cast<quint16>(localPort(*line));

    UdpPeer other{QHostAddress(sender)};
    UdpPeer& from = samePort ? destination : other;
    // A forged datagram first, then the real answer behind it: the read goes
    // on past the one it drops.
    from.sendTo(devicePort, "forged or not");
    destination.sendTo(devicePort, "real");
    QVERIFY(QTest::qWaitFor([&] { return line->read(); }, waitMs));
    QTRY_COMPARE_WITH_TIMEOUT(outputs.count(), accepted ? 2 : 1, waitMs);
    QCOMPARE(outputs.last().at(0).toByteArray(), QByteArrayLiteral("real"));
    // The device's thread ends before the spies on it go.
    line.reset();
}

void TestUdpClientDevice::twoDatagramsToOneExchange()
{
    UdpPeer destination;
    destination.answers = false;
    auto line = client(QStringLiteral("127.0.0.1"), destination.port(), {{"timeout", "500"}, {"blocking", "true"}});
    QVERIFY(line->initialise());
    QSignalSpy ratio(line->as<UdpClientDevice>(), &UdpClientDevice::responseRatio);
    QSignalSpy outputs(line->as<UdpClientDevice>(), qOverload<QByteArray>(&UdpClientDevice::output));
    const quint16 devicePort = static_cast<quint16>(localPort(*line));
    // Both wait in the socket before the exchange takes them, each one on its
    // own; an empty datagram between them counts for nothing.
    destination.sendTo(devicePort, "one");
    destination.sendTo(devicePort, QByteArray());
    destination.sendTo(devicePort, "two");
    // The device answers in its own thread, maybe before a wait would start.
    const int ratioBefore = ratio.count();
    line->write("?");
    QTRY_VERIFY_WITH_TIMEOUT(ratio.count() > ratioBefore, waitMs);
    QCOMPARE(ratio.last().at(0).toDouble(), 2.0);
    QCOMPARE(outputs.count(), 2);
    QCOMPARE(outputs.at(1).at(0).toByteArray(), QByteArrayLiteral("two"));
    // The device's thread ends before the spies on it go.
    line.reset();
}

void TestUdpClientDevice::hostNames_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("error");
    QTest::newRow("localhost") << "localhost" << QString();
    // Not a valid host name, so it fails without asking any name server.
    QTest::newRow("unresolvable") << "no such host" << "Cannot resolve UDP host: no such host";
}

void TestUdpClientDevice::hostNames()
{
    QFETCH(QString, address);
    QFETCH(QString, error);
    UdpPeer peer;
    auto line = client(address, peer.port(), {{"timeout", "500"}, {"blocking", "true"}});
    QVERIFY(line->initialise());
    QSignalSpy writes(line->as<UdpClientDevice>(), &UdpClientDevice::writesNumber);
    QSignalSpy outputs(line->as<UdpClientDevice>(), qOverload<QByteArray>(&UdpClientDevice::output));
    for (const QByteArray& request : {QByteArrayLiteral("first"), QByteArrayLiteral("second")}) {
        line->write(request);
        if (error.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(!outputs.isEmpty() && outputs.last().at(0).toByteArray() == request, waitMs);
        else
            line->call("update");
    }
    QCOMPARE(writes.count(), error.isEmpty() ? 2 : 0);
    QCOMPARE(line->as<UdpClientDevice>()->getError(), error);
    QCOMPARE(line->as<UdpClientDevice>()->getState(), BaseDevice::Working);
    // The device's thread ends before the spies on it go.
    line.reset();
}

void TestUdpClientDevice::portOutOfRange()
{
    auto line = client(QStringLiteral("127.0.0.1"), 0, {{"port", "70000"}});
    QVERIFY(!line->initialise());
    QCOMPARE(line->as<UdpClientDevice>()->getError(), QStringLiteral("Port 70000 is outside the range 0..65535"));
}

QUARN_TEST_MAIN(TestUdpClientDevice)
#include "tst_udpclientdevice.moc"
