/*
 * Runs one peer link in a thread of its own, either over an accepted socket descriptor or by
 * connecting to an address. `run()` creates the socket and the connection inside that thread,
 * serves them in its event loop and deletes them when the loop ends. The connection and its
 * identity are published under a mutex, through which the query methods read them from other
 * threads.
 */
#include "network/threadedconnection.h"

#include "network/linkidentity.h"
#include "network/networkconnection.h"

#include <QDebug>
#include <QTimer>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>

namespace {
// Shared by all connections and atomic, as one thread may set it while another starts connecting.
// A change does not affect a wait already begun.
std::atomic<int> s_connectWait{ThreadedConnection::defaultConnectWaitMs};
}

ThreadedConnection::ThreadedConnection(int socketDescriptor, QObject* parent)
    : QThread(parent)
    , m_socketDescriptor(socketDescriptor)
    , m_address(peerOf(socketDescriptor))
{
}

ThreadedConnection::ThreadedConnection(QHostAddress address, quint16 port, QObject* parent)
    : QThread(parent)
    , m_address(std::move(address))
    , m_port(port)
{
}

ThreadedConnection::~ThreadedConnection() = default;

void ThreadedConnection::setAuthentication(LinkAuthentication authentication)
{
    // Must be set before the thread starts: `createConnection()` reads it in the link's thread
    // without the mutex.
    m_authentication = std::move(authentication);
}

QHostAddress ThreadedConnection::peerOf(int socketDescriptor, quint16* port)
{
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    // On failure the address is null and `port` keeps the caller's value.
    if (socketDescriptor < 0 || ::getpeername(socketDescriptor, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return QHostAddress();
    if (port && address.ss_family == AF_INET)
        *port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    else if (port && address.ss_family == AF_INET6)
        *port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    QHostAddress host(reinterpret_cast<const sockaddr*>(&address));
    bool isIpv4 = false;
    const quint32 ipv4 = host.toIPv4Address(&isIpv4);
    // An IPv4 peer accepted on an IPv6 socket appears as a mapped address. Reducing it to plain
    // IPv4 gives the same peer one form on either kind of socket.
    return isIpv4 ? QHostAddress(ipv4) : host;
}

QString ThreadedConnection::name() const
{
    QMutexLocker lock(&m_mutex);
    return m_identity ? m_identity->name() : QString();
}

bool ThreadedConnection::carries(const NetworkConnection* connection) const
{
    QMutexLocker lock(&m_mutex);
    // The null test matters before a connection exists, when a null argument would otherwise equal
    // the empty member.
    return connection && m_connection == connection;
}

bool ThreadedConnection::hasConnection() const
{
    QMutexLocker lock(&m_mutex);
    return m_connection != nullptr;
}

bool ThreadedConnection::isHandshakeDone() const
{
    QMutexLocker lock(&m_mutex);
    return m_identity && m_identity->isHandshakeDone();
}

bool ThreadedConnection::isProvedOrGranted() const
{
    QMutexLocker lock(&m_mutex);
    return m_identity && m_identity->isProvedOrGranted();
}

bool ThreadedConnection::hasLinkEnded() const
{
    QMutexLocker lock(&m_mutex);
    // Also false before there is a connection; `hasConnection()` tells the two cases apart.
    return m_identity && m_identity->hasEnded();
}

void ThreadedConnection::setConnectWait(int milliseconds)
{
    s_connectWait = milliseconds;
}

int ThreadedConnection::connectWait()
{
    return s_connectWait;
}

NetworkConnection* ThreadedConnection::createConnection(QTcpSocket* socket)
{
    auto* connection = new NetworkConnection(QPointer<QTcpSocket>(socket), m_authentication);
    {
        QMutexLocker lock(&m_mutex);
        m_connection = connection;
        m_identity = connection->identity();
    }
    // This object lives in the thread that created it, not in the one it runs. The direct
    // connection passes the signal on at once in the link's thread, without waiting for the other
    // event loop.
    connect(connection, &NetworkConnection::connectionLost, this, &ThreadedConnection::linkEnded,
            Qt::DirectConnection);
    // Emitted after the mutex is released, so that a slot called directly can use `name()` and the
    // other locking methods.
    emit connectionEstablished(connection);
    return connection;
}

void ThreadedConnection::run()
{
    // Both pointers turn null when their object is deleted elsewhere, which makes the deletions at
    // the end of the method harmless.
    QPointer<QTcpSocket> socket = new QTcpSocket;
    QPointer<NetworkConnection> connection;
    QTimer deadline;
    deadline.setSingleShot(true);
    const auto fail = [&](const QString& reason) {
        deadline.stop();
        qCritical().noquote() << "Error while attempting to establish connection to"
                              << m_address.toString() + QLatin1Char(':') + QString::number(m_port) << ":" << reason;
        socket->abort();
        // Ends the event loop below, so the method goes on to its deletions.
        exit(1);
    };

    if (m_socketDescriptor >= 0) {
        if (!socket->setSocketDescriptor(m_socketDescriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
            emit error(socket->error());
            delete socket.data();
            return;
        }
        connection = createConnection(socket);
    } else {
        // The connection is awaited in the event loop, so that the thread
        // can be told to quit while it is still connecting.
        connect(socket, &QAbstractSocket::connected, socket, [&] {
            deadline.stop();
            connection = createConnection(socket);
        });
        connect(socket, &QAbstractSocket::errorOccurred, socket, [&] {
            // Once the connection exists, a socket error is no longer a failed attempt and must
            // not end the thread from here.
            if (!connection)
                fail(socket->errorString());
        });
        // The socket serves as context because it lives in this thread, so the handler runs here.
        // The handlers capture locals by reference, which stay valid until `run()` returns.
        connect(&deadline, &QTimer::timeout, socket,
                [&] { fail(QStringLiteral("no connection within %1 ms").arg(deadline.interval())); });
        deadline.start(connectWait());
        socket->connectToHost(m_address, m_port, QIODevice::ReadWrite);
    }

    exec();
    // A link nobody deleted goes with its thread, and its socket with it.
    delete connection.data();
    delete socket.data();
}

#include "moc_threadedconnection.cpp"
