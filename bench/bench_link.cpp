#include "network/networkconnection.h"
#include "network/threadedtcpserver.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <memory>

// Messages per second through a pair of links on 127.0.0.1, without and
// under a cell key (which seals every frame after the proofs), against a
// plain pair of sockets that write an 8-byte length and the same payload.
// In all the sending and the receiving end run in threads of their own, and
// every message reaches the sending end by a queued call from this thread,
// as the remote device manager sends its responses. One iteration carries
// messagesPerRun messages, so messages per second = messagesPerRun * 1000 /
// msecs per iteration. The rows of linkPair run by turns, each
// `-iterations` times, so that both meet the same machine.

namespace {

constexpr int messagesPerRun = 20000;
// Turns of the unkeyed and the keyed link pair, one after the other.
constexpr int turns = 3;
constexpr int waitMs = 10000;
// About the size of one bridged double as connection data.
const QByteArray payload = "connectiondata:" + QByteArray(16, '\x5a') + ":::::" + QByteArray(28, '\x01');

/// Emits what this thread hands to the sending end, queued.
class Source : public QObject
{
    Q_OBJECT
signals:
    void send(QByteArray message);
};

/// One end of the plain pair, living in its own thread.
class PlainEnd : public QObject
{
    Q_OBJECT
public:
    std::atomic<int> received{0};

public slots:
    void connectTo(quint16 port)
    {
        m_socket = new QTcpSocket(this);
        m_socket->connectToHost(QHostAddress::LocalHost, port);
        m_socket->waitForConnected(waitMs);
    }

    void adopt(qintptr descriptor)
    {
        m_socket = new QTcpSocket(this);
        m_socket->setSocketDescriptor(descriptor);
        connect(m_socket, &QIODevice::readyRead, this, &PlainEnd::readMessages);
    }

    void send(QByteArray message)
    {
        QByteArray frame(8, Qt::Uninitialized);
        qToBigEndian<qint64>(message.size(), frame.data());
        m_socket->write(frame + message);
    }

private:
    void readMessages()
    {
        m_buffer.append(m_socket->readAll());
        int offset = 0;
        while (m_buffer.size() - offset >= 8) {
            const qint64 length = qFromBigEndian<qint64>(m_buffer.constData() + offset);
            if (m_buffer.size() - offset - 8 < length)
                break;
            offset += 8 + int(length);
            ++received;
        }
        m_buffer.remove(0, offset);
    }

    QTcpSocket* m_socket = nullptr;
    QByteArray m_buffer;
};

/// Hands accepted descriptors on instead of making sockets of its own.
class DescriptorServer : public QTcpServer
{
public:
    qintptr descriptor = -1;

protected:
    void incomingConnection(qintptr socketDescriptor) override { descriptor = socketDescriptor; }
};

void pump(Source* source, const std::atomic<int>& received)
{
    const int target = received.load() + messagesPerRun;
    for (int i = 0; i < messagesPerRun; ++i)
        emit source->send(payload);
    while (received.load() < target)
        QThread::yieldCurrentThread();
}

} // namespace

class BenchLink : public QObject
{
    Q_OBJECT

private slots:
    void plainSocketPair()
    {
        QThread sendThread;
        QThread receiveThread;
        // Link threads run at high priority; so do these, for a fair match.
        sendThread.start(QThread::HighPriority);
        receiveThread.start(QThread::HighPriority);
        auto* sender = new PlainEnd;
        auto* receiver = new PlainEnd;
        sender->moveToThread(&sendThread);
        receiver->moveToThread(&receiveThread);

        DescriptorServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QMetaObject::invokeMethod(sender, "connectTo", Qt::BlockingQueuedConnection,
                                  Q_ARG(quint16, server.serverPort()));
        QVERIFY(server.waitForNewConnection(waitMs));
        QMetaObject::invokeMethod(receiver, "adopt", Qt::BlockingQueuedConnection,
                                  Q_ARG(qintptr, server.descriptor));

        Source source;
        connect(&source, &Source::send, sender, &PlainEnd::send, Qt::QueuedConnection);
        QBENCHMARK {
            pump(&source, receiver->received);
        }

        sender->deleteLater();
        receiver->deleteLater();
        sendThread.quit();
        receiveThread.quit();
        sendThread.wait();
        receiveThread.wait();
    }

    void linkPair_data()
    {
        QTest::addColumn<QByteArray>("cellKey");
        for (int turn = 1; turn <= turns; ++turn) {
            QTest::addRow("unkeyed, turn %d", turn) << QByteArray();
            QTest::addRow("keyed, turn %d", turn) << QByteArray("bench cell key");
        }
    }

    void linkPair()
    {
        QFETCH(QByteArray, cellKey);
        ThreadedTcpServer listener;
        ThreadedTcpServer dialer;
        if (!cellKey.isEmpty()) {
            listener.setAuthentication(cellKey, QStringLiteral("listener"));
            dialer.setAuthentication(cellKey, QStringLiteral("dialer"));
        }
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        QSignalSpy accepted(&listener, &ThreadedTcpServer::connectionEstablished);
        QSignalSpy opened(&dialer, &ThreadedTcpServer::connectionEstablished);
        dialer.establishConnection(QHostAddress::LocalHost, listener.serverPort());
        QTRY_VERIFY_WITH_TIMEOUT(accepted.count() == 1 && opened.count() == 1, waitMs);
        auto* sender = opened.at(0).at(0).value<NetworkConnection*>();
        auto* receiver = accepted.at(0).at(0).value<NetworkConnection*>();

        std::atomic<int> received{0};
        connect(receiver, &NetworkConnection::newResponse, receiver, [&received] { ++received; },
                Qt::DirectConnection);
        Source source;
        connect(&source, &Source::send, sender, [sender](const QByteArray& message) { sender->respond(message); },
                Qt::QueuedConnection);
        QMetaObject::invokeMethod(sender, "startTransmission", Qt::QueuedConnection);
        QMetaObject::invokeMethod(receiver, "startTransmission", Qt::QueuedConnection);
        // Under the key the messages go once both ends proved their names,
        // sealed.
        if (!cellKey.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(sender->isPeerAuthenticated() && receiver->isPeerAuthenticated(), waitMs);

        QBENCHMARK {
            pump(&source, received);
        }
    }
};

QTEST_GUILESS_MAIN(BenchLink)
#include "bench_link.moc"
