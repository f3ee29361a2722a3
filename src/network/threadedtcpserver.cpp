#include "network/threadedtcpserver.h"

#include "network/linknonces.h"
#include "network/networkconnection.h"
#include "network/refusallog.h"
#include "network/threadedconnection.h"

#include <QDebug>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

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

ThreadedTcpServer::Limits ThreadedTcpServer::Limits::forOpenFiles(qint64 openFiles)
{
    Limits limits;
    limits.links = int(qBound<qint64>(2, openFiles / 2 / descriptorsPerLink, linkCeiling));
    // Handshakes take milliseconds between managers and at most the link's
    // time-out with a stranger, so few are open at once; an outgoing one may
    // wait for its connection much longer.
    limits.unfinishedIncoming = qMax(1, limits.links / 4);
    limits.unfinishedIncomingFromOneAddress = qMax(1, limits.unfinishedIncoming / 4);
    limits.unprovedIncomingFromOneAddress = qMax(1, limits.links / 4);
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
    , m_refusals(new RefusalLog([](const QString& kind, int count, qint64 withinMs) {
        return QStringLiteral("%1 more %2 links refused within %3 ms").arg(count).arg(kind).arg(withinMs);
    }))
    , m_nonces(std::make_shared<LinkNonces>())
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

bool ThreadedTcpServer::listen(const QHostAddress& address, quint16 port)
{
    if (!QTcpServer::listen(address, port))
        return false;
    // QTcpServer listens with a queue of 50, fewer than the links one
    // address may rightly have on their way at once: connections that
    // reopen as soon as the server ends them fill it while this thread is
    // busy, and the system drops the next one's first packet, so a newcomer
    // from any other address waits a second or more for its retry. Calling
    // listen() again on the listening socket only sets the new length.
    if (::listen(int(socketDescriptor()), acceptBacklog()) != 0)
        qWarning("Links are accepted with a short queue: %s", strerror(errno));
    return true;
}

int ThreadedTcpServer::acceptBacklog()
{
    // The system shortens it to its own limit, if that is lower.
    return qMax(SOMAXCONN, linkCeiling);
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
    quint16 port = 0;
    const QHostAddress address = ThreadedConnection::peerOf(socketDescriptor, &port);
    const QString why = refusal(true, address);
    if (!why.isEmpty()) {
        const QString peer = address.isNull() ? QStringLiteral("an unknown peer")
                                              : address.toString() + QLatin1Char(':') + QString::number(port);
        reportRefusal(true, QStringLiteral("Refused the link from %1: %2").arg(peer, why));
        ::close(socketDescriptor);
        return false;
    }
    auto* thread = new ThreadedConnection(socketDescriptor, this);
    thread->setAuthentication({m_cellKey, m_ownName, false, QString(), m_nonces});
    start(thread);
    return true;
}

bool ThreadedTcpServer::establishConnection(QHostAddress address, quint16 port, const QString& peerName)
{
    const QString why = refusal(false, address);
    if (!why.isEmpty()) {
        reportRefusal(false,
                      QStringLiteral("Refused to open a link to %1:%2: %3").arg(address.toString()).arg(port).arg(why));
        return false;
    }
    auto* thread = new ThreadedConnection(std::move(address), port, this);
    thread->setAuthentication({m_cellKey, m_ownName, true, peerName, m_nonces});
    start(thread);
    return true;
}

QString ThreadedTcpServer::refusal(bool incoming, const QHostAddress& address) const
{
    int links = 0;
    int unfinished = 0;
    int unfinishedAtAddress = 0;
    int unprovedAtAddress = 0;
    for (const auto& thread : m_connections) {
        // A thread that has finished, or whose link ended, is about to
        // leave the list.
        if (!thread || thread->isFinished() || thread->hasLinkEnded())
            continue;
        ++links;
        const bool atAddress =
            !address.isNull() && thread->peerAddress().isEqual(address, QHostAddress::TolerantConversion);
        if (incoming && atAddress && thread->isIncoming() && !thread->isProvedOrGranted())
            ++unprovedAtAddress;
        if (thread->isIncoming() == incoming && !thread->isHandshakeDone()) {
            ++unfinished;
            if (atAddress)
                ++unfinishedAtAddress;
        }
    }
    if (links >= m_limits.links)
        return QStringLiteral("%1 links are open, the most allowed").arg(links);
    const int maxUnfinished = incoming ? m_limits.unfinishedIncoming : m_limits.unfinishedOutgoing;
    if (unfinished >= maxUnfinished)
        return QStringLiteral("%1 %2 links are in their handshake, the most allowed")
            .arg(unfinished)
            .arg(incoming ? QStringLiteral("accepted") : QStringLiteral("outgoing"));
    if (incoming && unfinishedAtAddress >= m_limits.unfinishedIncomingFromOneAddress)
        return QStringLiteral("%1 accepted links from that address are in their handshake, the most one address "
                              "may hold")
            .arg(unfinishedAtAddress);
    if (incoming && unprovedAtAddress >= m_limits.unprovedIncomingFromOneAddress)
        return QStringLiteral("%1 accepted links from that address have neither proved their name under the cell "
                              "key nor been granted rights, the most one address may hold")
            .arg(unprovedAtAddress);
    if (!incoming && unfinishedAtAddress >= m_limits.unfinishedOutgoingToOneAddress)
        return QStringLiteral("%1 outgoing links to that address are in their handshake, the most allowed to one "
                              "address")
            .arg(unfinishedAtAddress);
    return QString();
}

void ThreadedTcpServer::reportRefusal(bool incoming, const QString& message)
{
    // A flood would fill the log: the first refusal is told in full, the
    // others as one count per interval.
    if (m_refusals->note(incoming ? QStringLiteral("accepted") : QStringLiteral("outgoing")))
        qWarning().noquote() << message;
}

void ThreadedTcpServer::start(ThreadedConnection* thread)
{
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
