/*
 * Fixtures for socket tests: a TCP server that answers through a callback, a recorder of events,
 * and a wrapper that runs a device in its own thread. TcpPeer works from its thread's event loop,
 * so a test has to keep that loop running for connections and answers to happen. ThreadedDevice
 * reaches the device's lifecycle and slots by name through the device thread's event loop.
 */
#include "networkpeers.h"

#include "model/basedevice.h"

#include <QMetaObject>
#include <QTimer>

namespace QuarnTest {

TcpPeer::TcpPeer(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TcpPeer::onNewConnection);
}

bool TcpPeer::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

void TcpPeer::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        ++connections;
        m_clients.append(client);
        connect(client, &QTcpSocket::readyRead, this, [this, client] {
            // TCP keeps no message bounds: a request here is whatever bytes have arrived, perhaps
            // part of one write or several joined.
            const QByteArray request = client->readAll();
            received.append(request);
            emit requestReceived(request);
            if (delayMs < 0)
                return;
            const QByteArray answer = reply(request);
            // The client may be deleted before the delay ends; the guarded pointer then reads null
            // and the answer is dropped.
            QPointer<QTcpSocket> target(client);
            QTimer::singleShot(delayMs, this, [target, answer] {
                if (target)
                    target->write(answer);
            });
        });
    }
}

void TcpPeer::send(const QByteArray& data)
{
    for (const QPointer<QTcpSocket>& client : qAsConst(m_clients)) {
        if (client && client->state() == QAbstractSocket::ConnectedState) {
            client->write(data);
            client->flush();
        }
    }
}

void TcpPeer::closeClients()
{
    for (const QPointer<QTcpSocket>& client : qAsConst(m_clients)) {
        if (client)
            client->close();
    }
}

int TcpPeer::connectedClients() const
{
    int count = 0;
    for (const QPointer<QTcpSocket>& client : m_clients)
        count += client && client->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return count;
}

EventLog::EventLog()
{
    ZoEvents::registerEventListener(this);
}

EventLog::~EventLog()
{
    ZoEvents::removeEventListener(this);
}

void EventLog::onEventReceived(ZoEvent event)
{
    m_events.append(event);
}

QStringList EventLog::texts(const QString& sender, ZoEvent::Level level) const
{
    QStringList result;
    for (const ZoEvent& event : m_events) {
        if (event.sender == sender && event.level == level)
            result.append(event.text);
    }
    return result;
}

ThreadedDevice::ThreadedDevice(std::unique_ptr<BaseDevice> device, const QMap<QString, QString>& params)
    : m_device(std::move(device))
{
    // Parameters are set while the device still belongs to the calling thread; after
    // moveToThread() its slots run in the other one.
    for (auto it = params.begin(); it != params.end(); ++it)
        m_device->setParam(it.key(), it.value());
    m_device->moveToThread(&m_thread);
    m_thread.start();
}

ThreadedDevice::~ThreadedDevice()
{
    // The order matters: _deinitialise needs the running event loop, and the device may be deleted
    // from this thread only once its own has ended. _deinitialise runs here even if the test has
    // already called deinitialise().
    deinitialise();
    m_thread.quit();
    m_thread.wait();
    m_device.reset();
}

bool ThreadedDevice::initialise()
{
    bool ok = false;
    // Blocks until the slot returns, so calling this from the device's own thread would deadlock.
    // If the slot cannot be invoked, ok stays false.
    QMetaObject::invokeMethod(m_device.get(), "_initialise", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, ok));
    return ok;
}

void ThreadedDevice::deinitialise()
{
    QMetaObject::invokeMethod(m_device.get(), "_deinitialise", Qt::BlockingQueuedConnection);
}

void ThreadedDevice::write(const QByteArray& data)
{
    // Returns at once; a read() called afterwards from the same thread is queued behind it and so
    // runs after the write.
    QMetaObject::invokeMethod(m_device.get(), "write", Qt::QueuedConnection, Q_ARG(QByteArray, data));
}

bool ThreadedDevice::read(int remainingTime)
{
    bool delivered = false;
    QMetaObject::invokeMethod(m_device.get(), "read", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, delivered),
                              Q_ARG(int, remainingTime));
    return delivered;
}

void ThreadedDevice::call(const char* slot)
{
    QMetaObject::invokeMethod(m_device.get(), slot, Qt::BlockingQueuedConnection);
}

} // namespace QuarnTest
