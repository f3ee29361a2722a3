#include "network/threadedtcpserver.h"

#include "network/networkconnection.h"
#include "network/threadedconnection.h"

#include <QDebug>
#include <QTimer>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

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

// The peer of an accepted descriptor, for the log.
QString peerOf(int descriptor)
{
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return QStringLiteral("an unknown peer");
    quint16 port = 0;
    if (address.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    else if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    QHostAddress host(reinterpret_cast<const sockaddr*>(&address));
    bool isIpv4 = false;
    const quint32 ipv4 = host.toIPv4Address(&isIpv4);
    if (isIpv4)
        host = QHostAddress(ipv4);
    return host.toString() + QLatin1Char(':') + QString::number(port);
}

} // namespace

ThreadedTcpServer::Limits ThreadedTcpServer::Limits::forOpenFiles(qint64 openFiles)
{
    Limits limits;
    limits.links = int(qBound<qint64>(2, openFiles / 2 / descriptorsPerLink, linkCeiling));
    // Handshakes take milliseconds between managers and at most the link's
    // time-out with a stranger, so few are open at once; an outgoing one may
    // wait for its connection much longer.
    limits.unfinishedIncoming = qMax(1, limits.links / 4);
    limits.unfinishedOutgoing = qMax(1, limits.links / 8);
    limits.unfinishedOutgoingToOneAddress = qMax(1, limits.unfinishedOutgoing / 4);
    return limits;
}

ThreadedTcpServer::Limits ThreadedTcpServer::Limits::forThisProcess()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return forOpenFiles(qint64(linkCeiling) * 2 * descriptorsPerLink);
    return forOpenFiles(qint64(qMin<rlim_t>(limit.rlim_cur, rlim_t(1) << 40)));
}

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

bool ThreadedTcpServer::establishConnection(int socketDescriptor)
{
    const QString why = refusal(true);
    if (!why.isEmpty()) {
        reportRefusal(QStringLiteral("Refused the link from %1: %2").arg(peerOf(socketDescriptor), why));
        ::close(socketDescriptor);
        return false;
    }
    start(new ThreadedConnection(socketDescriptor, this));
    return true;
}

bool ThreadedTcpServer::establishConnection(QHostAddress address, quint16 port)
{
    const QString why = refusal(false, address);
    if (!why.isEmpty()) {
        reportRefusal(QStringLiteral("Refused to open a link to %1:%2: %3").arg(address.toString()).arg(port).arg(why));
        return false;
    }
    start(new ThreadedConnection(std::move(address), port, this));
    return true;
}

QString ThreadedTcpServer::refusal(bool incoming, const QHostAddress& address) const
{
    int links = 0;
    int unfinished = 0;
    int unfinishedThere = 0;
    for (const auto& thread : m_connections) {
        // A thread that has finished, or whose link ended, is about to
        // leave the list.
        if (!thread || thread->isFinished() || thread->hasLinkEnded())
            continue;
        ++links;
        if (thread->isIncoming() == incoming && !thread->isHandshakeDone()) {
            ++unfinished;
            unfinishedThere += !incoming && thread->address() == address ? 1 : 0;
        }
    }
    if (links >= m_limits.links)
        return QStringLiteral("%1 links are open, the most allowed").arg(links);
    const int maxUnfinished = incoming ? m_limits.unfinishedIncoming : m_limits.unfinishedOutgoing;
    if (unfinished >= maxUnfinished)
        return QStringLiteral("%1 %2 links are in their handshake, the most allowed")
            .arg(unfinished)
            .arg(incoming ? QStringLiteral("accepted") : QStringLiteral("outgoing"));
    if (!incoming && unfinishedThere >= m_limits.unfinishedOutgoingToOneAddress)
        return QStringLiteral("%1 outgoing links to that address are in their handshake, the most allowed to one "
                              "address")
            .arg(unfinishedThere);
    return QString();
}

void ThreadedTcpServer::reportRefusal(const QString& message)
{
    // A flood would fill the log: the first refusal is told in full, the
    // others of the same burst as one count.
    if (!m_refusalReport) {
        m_refusalReport = new QTimer(this);
        m_refusalReport->setInterval(refusalReportIntervalMs);
        connect(m_refusalReport, &QTimer::timeout, this, [this] {
            if (m_unreportedRefusals == 0) {
                m_refusalReport->stop();
                return;
            }
            qWarning("%d more links refused within %d ms", m_unreportedRefusals, refusalReportIntervalMs);
            m_unreportedRefusals = 0;
        });
    }
    if (m_refusalReport->isActive()) {
        ++m_unreportedRefusals;
        return;
    }
    qWarning().noquote() << message;
    m_refusalReport->start();
}

void ThreadedTcpServer::start(ThreadedConnection* thread)
{
    thread->setAuthentication(m_cellKey, m_ownName);
    m_connections.append(thread);
    const QPointer<ThreadedConnection> guarded(thread);
    // Both come queued from the link's thread, the announcement first. A
    // link that ended before it could be announced is not: nobody would
    // hear of its end.
    connect(thread, &ThreadedConnection::connectionEstablished, this, [this, guarded](NetworkConnection* link) {
        if (guarded && !guarded->hasLinkEnded())
            emit connectionEstablished(link);
    });
    // A link that ended frees its place at once: its thread ends.
    connect(thread, &ThreadedConnection::linkEnded, this, [this, guarded] {
        if (guarded)
            end(guarded);
    });
    // A thread ends by itself only when its connection could not be made;
    // it leaves the list then, so retried connections do not pile up.
    connect(thread, &QThread::finished, this, [this, guarded] {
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

void ThreadedTcpServer::end(ThreadedConnection* thread)
{
    if (m_connections.removeAll(thread) == 0)
        return;
    if (stopThread(thread))
        delete thread;
    else
        abandon(thread);
}

template <typename Predicate>
void ThreadedTcpServer::killWhere(Predicate matches)
{
    const QList<QPointer<ThreadedConnection>> threads = m_connections;
    for (const auto& thread : threads) {
        if (thread && matches(thread.data()))
            end(thread);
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
