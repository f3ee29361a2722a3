#pragma once

#include "model/zoevents.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QThread>
#include <QTcpSocket>

#include <functional>
#include <memory>

class BaseDevice;

// Peers and fixtures for the tests of devices that talk over sockets.
namespace QuarnTest {

/// A TCP server on a loopback address that answers every piece it receives
/// through `reply`, after `delayMs` (0 at once, negative never), and keeps
/// what it received.
class TcpPeer : public QObject
{
    Q_OBJECT
public:
    explicit TcpPeer(QObject* parent = nullptr);
    /// Listens on 127.0.0.1 and the port (0: one the system chooses).
    bool listen(quint16 port = 0);
    quint16 port() const { return m_server.serverPort(); }
    void stopListening() { m_server.close(); }
    /// Sends to every connected client.
    void send(const QByteArray& data);
    /// Closes every client connection from this side.
    void closeClients();
    int connectedClients() const;

    std::function<QByteArray(const QByteArray&)> reply = [](const QByteArray& request) { return request; };
    int delayMs = 0;
    QByteArray received;
    int connections = 0;

signals:
    void requestReceived(QByteArray request);

private:
    void onNewConnection();
    QTcpServer m_server;
    QList<QPointer<QTcpSocket> > m_clients;
};

/// The events the devices send, kept while the log exists.
class EventLog : public ZoEventListener
{
    Q_OBJECT
public:
    EventLog();
    ~EventLog() override;
    /// The texts one sender sent at one level, in order.
    QStringList texts(const QString& sender, ZoEvent::Level level) const;

public slots:
    void onEventReceived(ZoEvent event) override;

private:
    QList<ZoEvent> m_events;
};

/// A device in a thread of its own, as the manager runs transports: its
/// lifecycle and slots are called through the thread's event loop.
class ThreadedDevice
{
public:
    ThreadedDevice(std::unique_ptr<BaseDevice> device, const QMap<QString, QString>& params);
    ~ThreadedDevice();
    BaseDevice* get() const { return m_device.get(); }
    template <typename T>
    T* as() const
    {
        return static_cast<T*>(m_device.get());
    }
    bool initialise();
    void deinitialise();
    /// Queues one exchange.
    void write(const QByteArray& data);
    /// One read in the device's thread; answers whether it delivered.
    bool read(int remainingTime = -1);
    /// Runs a slot without arguments in the device's thread and waits for it.
    void call(const char* slot);

private:
    QThread m_thread;
    std::unique_ptr<BaseDevice> m_device;
};

} // namespace QuarnTest
