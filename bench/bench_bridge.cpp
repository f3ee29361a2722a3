#include "model/basedevice.h"
#include "network/remotedeviceconnectionblock.h"
#include "remotepeers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <limits>
#include <memory>
#include <vector>

// Values per second of one bridged double connection between two remote
// device managers on a link pair over 127.0.0.1: the device emits in a
// worker thread, each side's manager lives in this thread, each link in a
// thread of its own. The baseline is a plain pair of sockets, each in a
// thread of its own, that carries messages of the same size with an 8-byte
// length prefix, reached and left through queued calls as the links are.
// The bridged connection runs once alone and once among 1,000 registered
// connections; the two rates should match.

namespace {

constexpr int valuesPerRun = 20000;
constexpr int otherConnections = 999;
constexpr int waitMs = 60000;

class ValueSource : public BaseDevice
{
    Q_OBJECT
public:
    void emitRun()
    {
        for (int i = 0; i < valuesPerRun; ++i)
            emit output(i);
    }

signals:
    void output(double value);
};

class ValueCounter : public QObject
{
    Q_OBJECT
public:
    int count = 0;

public slots:
    void setValue(double) { ++count; }
    void take(const QByteArray&) { ++count; }
};

/// Writes each message with an 8-byte big-endian length prefix.
class PlainSender : public QObject
{
    Q_OBJECT
public:
    QTcpSocket* socket = nullptr;

public slots:
    void send(const QByteArray& message)
    {
        QByteArray frame(8, Qt::Uninitialized);
        qToBigEndian<qint64>(message.size() + 8, frame.data());
        socket->write(frame + message);
    }
};

/// Cuts the stream into messages and hands each on.
class PlainReceiver : public QObject
{
    Q_OBJECT
public:
    void attach(QTcpSocket* socket)
    {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            m_buffer += socket->readAll();
            int offset = 0;
            while (m_buffer.size() - offset >= 8) {
                const qint64 length = qFromBigEndian<qint64>(m_buffer.constData() + offset);
                if (m_buffer.size() - offset < length)
                    break;
                emit received(m_buffer.mid(offset + 8, int(length) - 8));
                offset += int(length);
            }
            m_buffer.remove(0, offset);
        });
    }

signals:
    void received(const QByteArray& message);

private:
    QByteArray m_buffer;
};

/// The size of the response that carries one double: key, identifier,
/// separator and the bridge block, behind the link's tag.
int bridgedMessageSize()
{
    const QByteArray block = RemoteDeviceConnectionBlock::pack({1.0});
    return 1 + int(qstrlen(RemoteResponse::connectionDataKey)) + 1
        + RemoteResponse::connectionData(QByteArray(RemoteResponse::connectionIdSize, 'x'), block).size();
}

constexpr int runs = 5;
// The best rate of the plain pair, which the bridged rates are set against.
double plainRate = 0;

double rateOf(qint64 bestNs)
{
    return valuesPerRun * 1e9 / double(bestNs);
}

/// Runs the body several times inside QBENCHMARK and keeps the fastest run:
/// the machine is shared, so the best run shows the code, the others the load.
template <typename Run>
qint64 measure(Run run)
{
    qint64 best = std::numeric_limits<qint64>::max();
    QBENCHMARK {
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer timer;
            timer.start();
            run();
            best = qMin(best, timer.nsecsElapsed());
        }
    }
    return best;
}

} // namespace

class BenchBridge : public QObject
{
    Q_OBJECT

private slots:
    void plainSocketPair();
    void bridgedConnection_data();
    void bridgedConnection();
};

void BenchBridge::plainSocketPair()
{
    QThread senderThread;
    QThread receiverThread;
    senderThread.start();
    receiverThread.start();
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    PlainSender sender;
    auto* outgoing = new QTcpSocket;
    outgoing->connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(outgoing->waitForConnected(waitMs));
    QVERIFY(server.waitForNewConnection(waitMs));
    QTcpSocket* incoming = server.nextPendingConnection();
    incoming->setParent(nullptr);
    sender.socket = outgoing;
    outgoing->moveToThread(&senderThread);
    sender.moveToThread(&senderThread);
    PlainReceiver receiver;
    receiver.attach(incoming);
    incoming->moveToThread(&receiverThread);
    receiver.moveToThread(&receiverThread);
    ValueCounter counter;
    connect(&receiver, &PlainReceiver::received, &counter, &ValueCounter::take);

    const QByteArray message(bridgedMessageSize(), 'm');
    const qint64 best = measure([&] {
        const int target = counter.count + valuesPerRun;
        for (int i = 0; i < valuesPerRun; ++i)
            QMetaObject::invokeMethod(&sender, "send", Qt::QueuedConnection, Q_ARG(QByteArray, message));
        QVERIFY(QTest::qWaitFor([&] { return counter.count >= target; }, waitMs));
    });
    plainRate = qMax(plainRate, rateOf(best));
    qInfo("plain socket pair: %.0f values/s", rateOf(best));

    for (QObject* object : std::initializer_list<QObject*>{outgoing, incoming, &sender, &receiver}) {
        QMetaObject::invokeMethod(object, [object] { object->moveToThread(QCoreApplication::instance()->thread()); },
                                  Qt::BlockingQueuedConnection);
    }
    delete outgoing;
    delete incoming;
    senderThread.quit();
    receiverThread.quit();
    senderThread.wait();
    receiverThread.wait();
}

void BenchBridge::bridgedConnection_data()
{
    QTest::addColumn<int>("others");
    QTest::newRow("one bridged connection") << 0;
    QTest::newRow("one of 1000 bridged connections") << otherConnections;
}

void BenchBridge::bridgedConnection()
{
    QFETCH(int, others);

    QuarnTest::RemotePeers peers;
    QVERIFY(peers.isLinked());
    QVERIFY(peers.announce());
    QThread worker;
    worker.start();
    ValueSource gen;
    ValueCounter log;
    peers.alpha->addObject("gen", &gen);
    peers.beta->addObject("log", &log);

    // Idle connections registered on both sides; their sources never emit.
    std::vector<std::unique_ptr<ValueSource>> idle;
    for (int i = 0; i < others; ++i) {
        idle.push_back(std::make_unique<ValueSource>());
        const QString name = QStringLiteral("idle%1").arg(i);
        peers.alpha->addObject(name, idle.back().get());
        peers.alpha->connectToPeer(name, "log@beta", "output(double)", "setValue(double)");
    }
    peers.alpha->connectToPeer("gen", "log@beta", "output(double)", "setValue(double)");
    const QByteArray id = connectionId("gen@alpha", "log@beta", "output(double)", "setValue(double)");
    QVERIFY(QTest::qWaitFor([&] { return peers.beta->manager()->bridge(id); }, waitMs));
    QCOMPARE(peers.beta->manager()->connectionIds().size(), others + 1);
    gen.moveToThread(&worker);

    const qint64 best = measure([&] {
        const int target = log.count + valuesPerRun;
        QMetaObject::invokeMethod(&gen, [&gen] { gen.emitRun(); });
        QVERIFY(QTest::qWaitFor([&] { return log.count >= target; }, waitMs));
    });
    if (plainRate > 0)
        qInfo("%s: %.0f values/s, %.2f of the plain socket pair", QTest::currentDataTag(), rateOf(best),
              rateOf(best) / plainRate);
    else
        qInfo("%s: %.0f values/s", QTest::currentDataTag(), rateOf(best));

    QMetaObject::invokeMethod(&gen, [&gen] { gen.moveToThread(QCoreApplication::instance()->thread()); }, Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();
}

QTEST_GUILESS_MAIN(BenchBridge)
#include "bench_bridge.moc"
