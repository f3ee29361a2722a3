#include "network/threadedtcpserver.h"

#include "network/networkconnection.h"
#include "network/threadedconnection.h"

#include <QDebug>

#include <atomic>

namespace {

std::atomic<int> s_stopWait{ThreadedTcpServer::defaultStopWaitMs};

void registerLinkTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<QHostAddress>("QHostAddress");
        qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
        qRegisterMetaType<NetworkConnection*>("NetworkConnection*");
        return true;
    }();
    Q_UNUSED(registered)
}

// Quits the thread and waits the bounded time; true when it has ended.
bool stopThread(ThreadedConnection* thread)
{
    thread->quit();
    if (thread->wait(s_stopWait))
        return true;
    qWarning().noquote() << "Link thread" << thread->name() << "did not end within" << s_stopWait << "ms";
    return false;
}

// A thread that does not end cannot be deleted (that would abort the
// process); it deletes itself once it has finished.
void abandon(ThreadedConnection* thread)
{
    thread->setParent(nullptr);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished())
        thread->deleteLater();
}

} // namespace

ThreadedTcpServer::ThreadedTcpServer(QObject* parent)
    : QTcpServer(parent)
{
    registerLinkTypes();
}

ThreadedTcpServer::~ThreadedTcpServer()
{
    close();
    const QList<QPointer<ThreadedConnection>> threads = std::exchange(m_connections, {});
    for (const auto& thread : threads) {
        if (thread)
            thread->quit();
    }
    for (const auto& thread : threads) {
        if (!thread)
            continue;
        if (stopThread(thread))
            delete thread.data();
        else
            abandon(thread);
    }
}

void ThreadedTcpServer::setAuthentication(const QByteArray& cellKey, const QString& ownName)
{
    m_cellKey = cellKey;
    m_ownName = ownName;
}

void ThreadedTcpServer::incomingConnection(qintptr socketDescriptor)
{
    establishConnection(int(socketDescriptor));
}

void ThreadedTcpServer::establishConnection(int socketDescriptor)
{
    start(new ThreadedConnection(socketDescriptor, this));
}

void ThreadedTcpServer::establishConnection(QHostAddress address, quint16 port)
{
    start(new ThreadedConnection(std::move(address), port, this));
}

void ThreadedTcpServer::start(ThreadedConnection* thread)
{
    thread->setAuthentication(m_cellKey, m_ownName);
    m_connections.append(thread);
    connect(thread, &ThreadedConnection::connectionEstablished, this, &ThreadedTcpServer::connectionEstablished);
    // A thread ends by itself only when its connection could not be made;
    // it leaves the list then, so retried connections do not pile up.
    connect(thread, &QThread::finished, this, [this, guarded = QPointer<ThreadedConnection>(thread)] {
        if (guarded)
            forget(guarded);
    });
    thread->start(QThread::HighPriority);
}

void ThreadedTcpServer::forget(ThreadedConnection* thread)
{
    // A thread that was ended on purpose has left the list already.
    if (m_connections.removeAll(thread) == 0)
        return;
    if (thread->wait(s_stopWait))
        delete thread;
    else
        abandon(thread);
}

template <typename Predicate>
void ThreadedTcpServer::killWhere(Predicate matches)
{
    const QList<QPointer<ThreadedConnection>> threads = m_connections;
    for (const auto& thread : threads) {
        if (!thread || !matches(thread.data()))
            continue;
        m_connections.removeAll(thread);
        if (stopThread(thread))
            delete thread.data();
        else
            abandon(thread);
    }
}

void ThreadedTcpServer::killConnection(QString name)
{
    killWhere([&name](const ThreadedConnection* thread) { return thread->name() == name; });
}

void ThreadedTcpServer::killConnection(const NetworkConnection* connection)
{
    killWhere([connection](const ThreadedConnection* thread) { return thread->carries(connection); });
}

QList<ThreadedConnection*> ThreadedTcpServer::threads() const
{
    QList<ThreadedConnection*> live;
    for (const auto& thread : m_connections) {
        if (thread)
            live.append(thread);
    }
    return live;
}

void ThreadedTcpServer::setStopWait(int milliseconds)
{
    s_stopWait = milliseconds;
}

int ThreadedTcpServer::stopWait()
{
    return s_stopWait;
}

#include "moc_threadedtcpserver.cpp"
