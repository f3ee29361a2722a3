#include "network/networkconnection.h"

#include "model/devicesnapshot.h"
#include "network/linkauthenticator.h"
#include "network/linkframe.h"
#include "network/linkframereader.h"
#include "network/linkidentity.h"
#include "network/linkinbox.h"
#include "network/linkoutbox.h"
#include "network/linkseal.h"
#include "network/refusallog.h"
#include "network/remotemessages.h"

#include <QDebug>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <iterator>
#include <limits>
#include <utility>

namespace {

std::atomic<int> s_keepAliveInterval{NetworkConnection::defaultKeepAliveIntervalMs};
std::atomic<int> s_baseTimeout{NetworkConnection::defaultBaseTimeoutMs};

const QAbstractSocket::BindMode udpBindMode = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;

// The number after "KQ" or "KR"; 0 when it does not parse.
int keepAliveNumber(const QByteArray& text)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    return ok ? number : 0;
}

// A server listening on any address reports IPv4 peers as IPv4-mapped IPv6
// addresses, to which a datagram socket cannot bind; the plain IPv4 form
// serves both sockets and the peer's users.
QHostAddress plainAddress(const QHostAddress& address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4) : address;
}

bool setOption(qintptr descriptor, int level, int option, int value)
{
    return setsockopt(int(descriptor), level, option, &value, sizeof(value)) == 0;
}

// What an ioctl reports in bytes for the socket; 0 when it cannot tell.
qint64 socketFigure(const QTcpSocket* socket, unsigned long request)
{
    int bytes = 0;
    if (!socket || socket->socketDescriptor() < 0 || ::ioctl(int(socket->socketDescriptor()), request, &bytes) != 0)
        return 0;
    return bytes;
}

} // namespace

NetworkConnection::NetworkConnection(QPointer<QTcpSocket> socket, LinkAuthentication authentication)
    : m_socket(socket)
    , m_reader(new LinkFrameReader)
    , m_identity(std::make_shared<LinkIdentity>())
    , m_outbox(std::make_shared<LinkOutbox>(maxWaitingBytes))
    , m_inbox(std::make_shared<LinkInbox>(maxUnappliedMessages, maxUnappliedBytes))
    , m_baseTimeout(s_baseTimeout)
{
    m_clock.start();
    m_admission = std::make_shared<LinkAdmission>(!authentication.cellKey.isEmpty());
    if (!authentication.cellKey.isEmpty())
        m_authenticator.reset(new LinkAuthenticator(std::move(authentication)));
    // A flood of junk datagrams would otherwise write a line each.
    m_datagramRefusals.reset(new RefusalLog([this](const QString& kind, int count, qint64 withinMs) {
        return QStringLiteral("Link to %1 dropped %2 more datagrams %3 within %4 ms")
            .arg(peerText())
            .arg(count)
            .arg(kind)
            .arg(withinMs);
    }));
    if (m_socket) {
        m_peerAddress = plainAddress(m_socket->peerAddress());
        m_localAddress = plainAddress(m_socket->localAddress());
        m_peerPort = m_socket->peerPort();
        m_localPort = m_socket->localPort();
        turnOnSocketTimeout();
        m_socket->setReadBufferSize(maxBufferedInput);
        connect(m_socket, &QIODevice::readyRead, this, qOverload<>(&NetworkConnection::processMessage));
        connect(m_socket, &QAbstractSocket::errorOccurred, this, &NetworkConnection::onSocketError);
        connect(m_socket, &QIODevice::bytesWritten, this, &NetworkConnection::onBytesWritten);
        // Whatever closed it, a closed socket ends the link, before
        // transmission as after.
        connect(m_socket, &QAbstractSocket::disconnected, this,
                [this] { endLink(QStringLiteral("the connection closed"), false); });
    }
    // Told from any thread, when all links together hold too much and this
    // one's peer lags most.
    m_outbox->account()->setHandler([this](const QString& reason) {
        QMetaObject::invokeMethod(this, [this, reason] { abortLink(reason); }, Qt::QueuedConnection);
    });

    sendVersion(protocolVersion);
    // The nonce follows the version at once: a peer takes any other first
    // message after the version as a sign that this side does not prove.
    if (m_authenticator)
        writeMessage(m_authenticator->nonceMessage(), false);

    m_keepAliveTimer = new QTimer(this);
    connect(m_keepAliveTimer, &QTimer::timeout, this, &NetworkConnection::sendKeepAliveQuery);
    m_keepAliveTimer->start(s_keepAliveInterval);

    m_checkTimer = new QTimer(this);
    m_checkTimer->setSingleShot(true);
    connect(m_checkTimer, &QTimer::timeout, this, &NetworkConnection::processKeepAliveTimeout);
    m_checkTimer->start(m_baseTimeout);

    m_sealTimer = new QTimer(this);
    m_sealTimer->setSingleShot(true);
    connect(m_sealTimer, &QTimer::timeout, this, &NetworkConnection::checkMissingSeal);
}

NetworkConnection::~NetworkConnection()
{
    m_datagramRefusals->flush();
    // Nothing waits for a link that is gone, and the budget must not call it.
    m_outbox->close();
    if (m_socket) {
        // Its close is not this link's end: nobody hears of it any more.
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->close();
        delete m_socket.data();
    }
    for (QUdpSocket* socket : {m_udpReceive, m_udpSend}) {
        if (socket) {
            socket->close();
            delete socket;
        }
    }
}

QString NetworkConnection::name() const
{
    return m_identity->name();
}

void NetworkConnection::setName(const QString& name)
{
    m_identity->setName(name);
}

bool NetworkConnection::getCompressionEnabled() const
{
    return m_compressionEnabled;
}

void NetworkConnection::setCompressionEnabled(bool enabled)
{
    m_compressionEnabled = enabled;
}

bool NetworkConnection::isPeerAuthenticated() const
{
    return m_identity->isAuthenticated();
}

QString NetworkConnection::authenticatedName() const
{
    return m_identity->authenticatedName();
}

void NetworkConnection::setKeepAliveInterval(int milliseconds)
{
    s_keepAliveInterval = milliseconds;
}

int NetworkConnection::keepAliveInterval()
{
    return s_keepAliveInterval;
}

void NetworkConnection::setBaseTimeout(int milliseconds)
{
    s_baseTimeout = milliseconds;
}

int NetworkConnection::baseTimeout()
{
    return s_baseTimeout;
}

void NetworkConnection::turnOnSocketTimeout()
{
    if (!m_socket)
        return;
    const qintptr descriptor = m_socket->socketDescriptor();
    if (!setOption(descriptor, SOL_SOCKET, SO_KEEPALIVE, 1))
        qWarning("Error: cant set SO_KEEPALIVE");
    if (!setOption(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, 10))
        qWarning("Error: cant set TCP_KEEPIDLE");
    if (!setOption(descriptor, IPPROTO_TCP, TCP_KEEPCNT, 3))
        qWarning("Error: cant set TCP_KEEPCNT");
    if (!setOption(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, 5))
        qWarning("Error: cant set TCP_KEEPINTVL");
}

void NetworkConnection::sendOutbox()
{
    if (m_ended)
        return;
    if (m_outboxHeld) {
        holdOutbox();
        return;
    }
    bool more = false;
    std::vector<LinkOutbox::Batch> batches = m_outbox->take(outboxBatch, more);
    // Shared runs are carried out a batch's worth of messages at a time, as
    // requests are: between batches the socket hands what it holds to the
    // system, and the link hears its peer.
    std::size_t allowance = outboxBatch;
    for (auto batch = batches.begin(); batch != batches.end(); ++batch) {
        for (auto request = batch->begin(); request != batch->end(); ++request) {
            const bool whole = carryOut(*request, allowance);
            if (m_ended)
                return;
            const bool backedUp = isBackedUp();
            if (whole && !backedUp)
                continue;
            // What was not carried out goes back, in its order, and waits
            // for the peer to take what the socket holds, or for the next
            // turn; a shared run goes back counted at what it has left.
            if (!whole)
                request->counted = request->weight();
            LinkOutbox::Batch rest(std::make_move_iterator(whole ? std::next(request) : request),
                                   std::make_move_iterator(batch->end()));
            for (auto later = std::next(batch); later != batches.end(); ++later)
                rest.insert(rest.end(), std::make_move_iterator(later->begin()), std::make_move_iterator(later->end()));
            m_outbox->putBack(std::move(rest));
            if (backedUp)
                holdOutbox();
            else
                QMetaObject::invokeMethod(this, &NetworkConnection::sendOutbox, Qt::QueuedConnection);
            return;
        }
    }
    if (more)
        QMetaObject::invokeMethod(this, &NetworkConnection::sendOutbox, Qt::QueuedConnection);
}

bool NetworkConnection::isBackedUp()
{
    const qint64 limit = unsentLimit();
    if (!m_transmissionStarted || !m_socket || m_socket->bytesToWrite() < limit)
        return false;
    m_socket->flush();
    publishSocketBytes();
    return m_socket->bytesToWrite() >= limit;
}

qint64 NetworkConnection::unsentLimit()
{
    return LinkBudget::isPastBound() ? maxUnsentBytesPastBudget : maxUnsentBytes;
}

void NetworkConnection::holdOutbox()
{
    m_outboxHeld = true;
    watchPeer();
    checkProgress();
}

void NetworkConnection::watchPeer()
{
    if (!m_progressTimer) {
        m_progressTimer = new QTimer(this);
        connect(m_progressTimer, &QTimer::timeout, this, &NetworkConnection::checkProgress);
    }
    if (!m_progressTimer->isActive() && !m_ended)
        m_progressTimer->start(progressProbeMs());
}

void NetworkConnection::checkProgress()
{
    if (m_ended || !m_socket)
        return;
    publishSocketBytes();
    if (m_outboxHeld && m_socket->bytesToWrite() <= unsentLimit() / 2)
        releaseOutbox();
    // What the peer has taken is what left this host's buffer and the
    // system's send queue: the system hands the socket more only once half
    // its queue is free, which a slow reader takes long to free.
    const qint64 inSystem = socketFigure(m_socket, SIOCOUTQ);
    const int window = stallTimeoutMs();
    m_pace.look(m_clock.elapsed(), m_socket->bytesToWrite() + inSystem, window);
    if (!m_pace.isBehind() && !m_outboxHeld) {
        m_progressTimer->stop();
        m_outbox->account()->setLag(-1, 0, 0);
        return;
    }
    // Read first: only this thread takes from the outbox, so what waits,
    // read after, holds at least that much.
    const qint64 sharedWaiting = m_outbox->sharedBytes();
    const qint64 waiting = m_outbox->waitingBytes();
    // The welcome (a shared run: every device described to a peer that
    // links) is as large as this host chose to make it; a peer that takes
    // it steadily keeps up, however long the whole takes, and the stall
    // rule below still ends a peer that takes nothing. Lag is judged on the
    // rest, which the host writes as it goes.
    // All links together passing their bound cannot wait for a peer to be
    // judged: its pace so far tells the budget which peer lags most. A peer
    // is ended on its own only once judged; one that took nothing for the
    // time-out has been by then, and behind more than the outbox may hold,
    // it is told it reads too slowly.
    const qint64 own = waiting - sharedWaiting + m_pace.ownUnsent();
    const qint64 lagMs = m_pace.lagMs(own);
    m_outbox->account()->setLag(lagMs, m_pace.takenInWindow(), m_pace.windowMs());
    if (m_pace.isJudged() && lagMs >= 0 && waiting - sharedWaiting > maxWaitingBytes) {
        abortLink(QStringLiteral("the peer reads too slowly: %1 bytes wait to be sent, more than %2 in the outbox; "
                                 "it took %3 bytes in the last %4 ms")
                      .arg(own)
                      .arg(maxWaitingBytes)
                      .arg(m_pace.takenInWindow())
                      .arg(m_pace.windowMs()));
    } else if (m_outboxHeld && m_pace.idleMs() >= window) {
        abortLink(QStringLiteral("the peer does not read: %1 bytes wait to be sent, %2 of them in the system's "
                                 "queue; none taken for %3 ms")
                      .arg(waiting + m_socket->bytesToWrite() + inSystem)
                      .arg(inSystem)
                      .arg(m_pace.idleMs()));
    }
}

void NetworkConnection::releaseOutbox()
{
    m_outboxHeld = false;
    // Not from here: the socket may be writing on behalf of a flush.
    QMetaObject::invokeMethod(this, &NetworkConnection::sendOutbox, Qt::QueuedConnection);
}

void NetworkConnection::publishSocketBytes()
{
    m_outbox->account()->setSocketBytes(m_socket && !m_ended ? m_socket->bytesToWrite() : 0);
}

int NetworkConnection::stallTimeoutMs() const
{
    return int(m_baseTimeout + qMax(0.0, m_latency));
}

int NetworkConnection::progressProbeMs() const
{
    return qBound(1, stallTimeoutMs() / 4, maxProgressProbeMs);
}

void NetworkConnection::onBytesWritten()
{
    publishSocketBytes();
    if (m_outboxHeld && !m_ended && m_socket && m_socket->bytesToWrite() <= unsentLimit() / 2)
        releaseOutbox();
}

bool NetworkConnection::carryOut(LinkOutbox::Request& request, std::size_t& allowance)
{
    using Kind = LinkOutbox::Request::Kind;
    switch (request.kind) {
    case Kind::Query:
        query(std::move(request.bytes));
        break;
    case Kind::Response:
        respond(std::move(request.bytes), request.useUdp);
        break;
    case Kind::Description:
    case Kind::Notice:
        carryOutShared(request);
        break;
    case Kind::InitUdp:
        initUdp();
        break;
    case Kind::StartTransmission:
        startTransmission();
        break;
    case Kind::Abort:
        abortLink(request.reason);
        break;
    case Kind::Shared: {
        // The socket is watched after each message, as it is between
        // requests, so that a slow peer holds up a run as it would hold up
        // its requests one by one.
        if (!request.run)
            break;
        const LinkOutbox::Batch& run = request.run->requests();
        while (request.done < run.size()) {
            carryOutShared(run[request.done++]);
            m_pace.handedShared();
            if (allowance > 0)
                --allowance;
            if (m_ended)
                return true;
            if (request.done < run.size() && (allowance == 0 || isBackedUp()))
                return false;
        }
        break;
    }
    }
    return true;
}

void NetworkConnection::carryOutShared(const LinkOutbox::Request& request)
{
    using Kind = LinkOutbox::Request::Kind;
    switch (request.kind) {
    case Kind::Query:
        query(request.bytes);
        break;
    case Kind::Response:
        respond(request.bytes, request.useUdp);
        break;
    case Kind::Description:
        // Encoded by the first link that sends it; the others share that.
        respond(RemoteResponse::build(request.key, request.description->encoded()), request.useUdp);
        break;
    case Kind::Notice:
        respond(RemoteResponse::text(request.key, request.first, request.second), request.useUdp);
        break;
    default:
        break;
    }
}

void NetworkConnection::query(QByteArray param)
{
    writeMessage(param.prepend('Q'), false);
}

void NetworkConnection::respond(QByteArray response, bool useUdp)
{
    writeMessage(response.prepend('R'), useUdp);
}

void NetworkConnection::sendVersion(int version)
{
    writeMessage('V' + QByteArray::number(version), false);
}

void NetworkConnection::sendKeepAliveQuery()
{
    if (m_ended)
        return;
    pruneSendTimes();
    writeMessage("KQ" + QByteArray::number(m_keepAliveCounter), false);
    m_sendTimes.insert(m_keepAliveCounter, m_clock.elapsed());
    ++m_keepAliveCounter;
}

void NetworkConnection::sendKeepAliveResponse(int id)
{
    writeMessage("KR" + QByteArray::number(id), false);
}

void NetworkConnection::pruneSendTimes()
{
    // A query unanswered for longer than the time-out will not be answered:
    // the peer is lost by then.
    const qint64 oldest = m_clock.elapsed() - m_baseTimeout;
    for (auto it = m_sendTimes.begin(); it != m_sendTimes.end();)
        it = it.value() < oldest ? m_sendTimes.erase(it) : std::next(it);
}

void NetworkConnection::writeMessage(QByteArray message, bool useUdp)
{
    if (m_ended)
        return;
    // A message its peer would refuse to inflate goes as it is, and so do
    // the proof's, which the peer reads by their own tag.
    if (m_compressionEnabled && message.size() > compressionThreshold && message.size() <= maxInflatedSize
        && !message.startsWith('A')) {
        QByteArray compressed = 'C' + LinkFrame::compress(message);
        if (compressed.size() < message.size())
            message = std::move(compressed);
    }
    if (!m_transmissionStarted) {
        holdBack(m_pending, m_pendingBytes, message, useUdp, "the start of transmission");
        return;
    }
    sendFrame(message, useUdp);
}

void NetworkConnection::holdBack(QList<QPair<bool, QByteArray>>& held, qint64& heldBytes, const QByteArray& message,
                                 bool useUdp, const char* until)
{
    if (heldBytes > maxUnsentBytes) {
        abortLink(QStringLiteral("more than %1 bytes wait for %2").arg(maxUnsentBytes).arg(QLatin1String(until)));
        return;
    }
    heldBytes += message.size();
    held.append(qMakePair(useUdp, message));
}

void NetworkConnection::sendFrame(const QByteArray& message, bool useUdp)
{
    if (m_ended)
        return;
    if (waitsForOwnProof(message)) {
        holdBack(m_awaitingOwnProof, m_awaitingOwnProofBytes, message, useUdp, "the peer's authentication nonce");
        return;
    }
    QByteArray frame = LinkFrame::encode(message);
    // Without a connected side channel, or when the datagram does not go
    // (too large, refused), the message takes the TCP stream instead. Under
    // a cell key a datagram goes only sealed, once the peer proved its name.
    if (useUdp && m_udpSend && m_udpSend->state() == QAbstractSocket::ConnectedState
        && (!m_authenticator || m_seal)) {
        const QByteArray datagram = m_seal ? m_seal->seal(frame) : frame;
        if (m_udpSend->write(datagram) == datagram.size())
            return;
    }
    if (!m_socket || !makeRoomToSend())
        return;
    if (m_streamSeal)
        m_streamSeal->sealIn(frame);
    const qint64 written = m_socket->write(frame);
    if (written > 0) {
        m_pace.handed(written);
        watchPeer();
    }
    publishSocketBytes();
    if (m_authenticator && !m_streamSeal && message.startsWith("AP"))
        startSealing();
}

bool NetworkConnection::waitsForOwnProof(const QByteArray& message) const
{
    if (!m_authenticator || m_streamSeal || peerGivesNoProof())
        return false;
    const char tag = message.isEmpty() ? '\0' : message.at(0);
    return tag != 'V' && tag != 'A' && tag != 'K';
}

bool NetworkConnection::peerGivesNoProof() const
{
    return m_spokeAfterVersion && !m_authenticator->isPending() && !m_authenticator->isAuthenticated();
}

void NetworkConnection::startSealing()
{
    m_streamSeal.reset(new LinkSeal(m_authenticator->sessionSecret(), m_authenticator->hasDialled(),
                                    LinkSeal::Channel::Stream));
    sendFrame(addressReport(), false);
    sendAwaitingOwnProof();
}

void NetworkConnection::sendAwaitingOwnProof()
{
    const QList<QPair<bool, QByteArray>> awaiting = std::exchange(m_awaitingOwnProof, {});
    m_awaitingOwnProofBytes = 0;
    for (const auto& entry : awaiting)
        sendFrame(entry.second, entry.first);
}

QByteArray NetworkConnection::addressReport() const
{
    QByteArray report("AO00");
    qToBigEndian<quint16>(m_peerPort, report.data() + 2);
    return report + m_peerAddress.toString().toLatin1();
}

void NetworkConnection::handleAddressReport(const QByteArray& body)
{
    // Only the sealed report counts: before the peer's proof anybody could
    // have written it.
    if (m_addressReported || !m_reader->isSealed())
        return;
    m_addressReported = true;
    const quint16 port = body.size() >= 2 ? qFromBigEndian<quint16>(body.constData()) : 0;
    const QHostAddress address(QString::fromLatin1(body.mid(2)));
    if (port == m_localPort && plainAddress(address).isEqual(m_localAddress, QHostAddress::TolerantConversion))
        return;
    qWarning().noquote() << QStringLiteral("Link to %1 passes through another host: the peer sees this side at "
                                           "%2, but this side is at %3; something between the two forwards "
                                           "the link")
                                .arg(peerText(),
                                     QStringLiteral("%1:%2").arg(address.toString()).arg(port),
                                     QStringLiteral("%1:%2").arg(m_localAddress.toString()).arg(m_localPort));
}

bool NetworkConnection::makeRoomToSend()
{
    // While the outbox is held, only the link's own few messages come here,
    // and the stall timer watches the peer.
    if (m_outboxHeld)
        return true;
    // The bound is checked before a frame is added, so that one large
    // message still goes while the backlog is small. Before giving up, the
    // backlog is offered to the system: a burst written within one turn of
    // the event loop has not been handed over yet.
    if (m_socket->bytesToWrite() <= maxUnsentBytes)
        return true;
    m_socket->flush();
    const qint64 unsent = m_socket->bytesToWrite();
    if (unsent <= maxUnsentBytes)
        return true;
    abortLink(QStringLiteral("the peer does not read: %1 bytes wait to be sent, more than %2")
                  .arg(unsent)
                  .arg(maxUnsentBytes));
    return false;
}

void NetworkConnection::startTransmission()
{
    if (m_transmissionStarted || m_ended)
        return;
    m_transmissionStarted = true;
    // What was queued goes first, so the peer always sees the version (and
    // the nonce) before any answer to what it sent meanwhile.
    const QList<QPair<bool, QByteArray>> pending = std::exchange(m_pending, {});
    m_pendingBytes = 0;
    for (const auto& entry : pending)
        sendFrame(entry.second, entry.first);
    // The handshake's time-out runs from here; only a finished handshake
    // lets later frames re-arm it.
    if (m_checkTimer)
        m_checkTimer->start(int(m_baseTimeout + m_latency));
    processMessage();
    processDatagrams();
}

void NetworkConnection::processMessage()
{
    if (!m_transmissionStarted || m_ended || !m_socket || !mayRead())
        return;
    takeArrived(m_socket->readAll());
    processFrames();
}

bool NetworkConnection::mayRead()
{
    if (!m_readingHeld && !m_inbox->mayRead())
        m_readingHeld = true;
    return !m_readingHeld;
}

void NetworkConnection::readOn()
{
    if (!m_readingHeld || m_ended)
        return;
    m_readingHeld = false;
    // The frames read before the link stopped go first; what the socket
    // holds follows, and the system hands it more once it is read.
    processFrames();
    processMessage();
    processDatagrams();
}

bool NetworkConnection::hasUnreadInput() const
{
    return m_socket && (m_socket->bytesAvailable() > 0 || socketFigure(m_socket, FIONREAD) > 0);
}

void NetworkConnection::takeArrived(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    m_reader->append(bytes);
    ++m_arrivals;
    if (m_sealTimer->isActive())
        m_sealTimer->start(sealWaitMs());
    // Part of a frame is a sign of life too, as long as it moves: a large
    // frame from a slow or busy peer may take longer than the time-out to
    // arrive whole. A whole frame re-arms the time-out once it is read;
    // while the owner is behind, frames are not read, and whatever arrives
    // counts.
    m_bytesSinceLife += bytes.size();
    if (m_bytesSinceLife >= minFrameProgressBytes || m_readingHeld)
        updateCheckKeepAliveTimer();
}

void NetworkConnection::readWaitingInput()
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    takeArrived(m_socket->readAll());
    // What the system holds for the socket: its notice may come after the
    // timer's. Only what is there is read, so a close is left for the
    // socket to see.
    const qint64 waiting = socketFigure(m_socket, FIONREAD);
    if (waiting > 0) {
        QByteArray bytes(int(qMin<qint64>(waiting, std::numeric_limits<int>::max())), Qt::Uninitialized);
        const ssize_t got = ::recv(int(m_socket->socketDescriptor()), bytes.data(), size_t(bytes.size()), MSG_DONTWAIT);
        if (got > 0) {
            bytes.truncate(int(got));
            takeArrived(bytes);
        }
    }
    processFrames();
}

void NetworkConnection::processFrames()
{
    QByteArray message;
    QString error;
    while (mayRead()) {
        m_reader->setMaxFrameSize(maxFrameSize());
        const LinkFrame::Status status = m_reader->next(&message, &error);
        if (status == LinkFrame::Status::Incomplete) {
            if (m_reader->unsealedFrameSize() < 0)
                m_sealTimer->stop();
            else if (!m_sealTimer->isActive())
                m_sealTimer->start(sealWaitMs());
            return;
        }
        if (status == LinkFrame::Status::Malformed) {
            abortLink(error);
            return;
        }
        processMessage(message);
        if (m_ended)
            return;
    }
}

int NetworkConnection::sealWaitMs() const
{
    return qMax(1, stallTimeoutMs() / sealWaitShareOfTimeout);
}

void NetworkConnection::checkMissingSeal()
{
    if (m_ended)
        return;
    // What arrived while this thread was busy may hold the seal; bytes that
    // arrived give the rest of it another wait, which the seal's few bytes
    // bound.
    const quint64 arrivalsBefore = m_arrivals;
    readWaitingInput();
    if (m_ended || m_reader->unsealedFrameSize() < 0)
        return;
    if (m_arrivals != arrivalsBefore) {
        m_sealTimer->start(sealWaitMs());
        return;
    }
    abortLink(m_reader->missingSealReason(sealWaitMs()));
}

void NetworkConnection::processMessage(const QByteArray& message)
{
    dispatch(message, Channel::Tcp);
}

void NetworkConnection::processDatagrams()
{
    if (!m_transmissionStarted || m_ended || !m_udpReceive)
        return;
    // While the owner is behind, datagrams wait in the system, which drops
    // what does not fit, as it does for any peer that sends too fast.
    while (m_udpReceive && m_udpReceive->hasPendingDatagrams() && mayRead()) {
        QByteArray datagram(int(qMax<qint64>(0, m_udpReceive->pendingDatagramSize())), Qt::Uninitialized);
        QHostAddress sender;
        const qint64 size = m_udpReceive->readDatagram(datagram.data(), datagram.size(), &sender);
        if (size < 0)
            return;
        datagram.truncate(int(size));
        QByteArray message;
        if (!takeDatagram(datagram, sender, &message))
            continue;
        ++m_arrivals;
        dispatch(message, Channel::Udp);
        if (m_ended)
            return;
    }
}

bool NetworkConnection::takeDatagram(const QByteArray& datagram, const QHostAddress& sender, QByteArray* message)
{
    const auto refuse = [this](const QString& kind, const QString& detail) {
        if (m_datagramRefusals->note(kind))
            qWarning().noquote()
                << QStringLiteral("Link to %1 dropped a datagram %2: %3").arg(peerText(), kind, detail);
        return false;
    };
    // Only the TCP peer may speak on the side channel; under a cell key only
    // the peer that proved its name, sealing each datagram once.
    if (!sender.isEqual(m_peerAddress, QHostAddress::TolerantConversion))
        return refuse(QStringLiteral("not from the peer's address"),
                      QStringLiteral("it came from %1").arg(sender.toString()));
    QByteArray frame = datagram;
    if (m_authenticator) {
        if (!m_seal)
            return refuse(QStringLiteral("before the peer proved its name"),
                          QStringLiteral("no seal can be checked yet"));
        switch (m_seal->open(datagram, &frame)) {
        case LinkSeal::Outcome::Opened:
            break;
        case LinkSeal::Outcome::Forged:
            return refuse(QStringLiteral("without the peer's seal"),
                          QStringLiteral("%1 bytes not sealed under this link's session secret").arg(datagram.size()));
        case LinkSeal::Outcome::Replayed:
        case LinkSeal::Outcome::Skipped:
            return refuse(QStringLiteral("taken before or overtaken"),
                          QStringLiteral("its counter is not above the last one taken"));
        }
    }
    QString error;
    if (!LinkFrame::decodeDatagram(frame, message, &error))
        return refuse(QStringLiteral("that holds no frame"), error);
    return true;
}

void NetworkConnection::dispatch(const QByteArray& message, Channel channel, bool inflated)
{
    dispatchByTag(message, channel, inflated);
    if (!m_awaitingOwnProof.isEmpty() && !m_ended && peerGivesNoProof())
        sendAwaitingOwnProof();
    if (!m_handshakeReported && isHandshakeDone()) {
        m_handshakeReported = true;
        m_identity->setHandshakeDone();
    }
    // After the message is handled, so that the frame that ends the
    // handshake re-arms the check with the liveness time-out.
    if (!inflated)
        updateCheckKeepAliveTimer();
}

void NetworkConnection::dispatchByTag(const QByteArray& message, Channel channel, bool inflated)
{
    if (message.isEmpty())
        return;
    const char tag = message.at(0);
    // The side channel carries bulk responses only.
    if (channel == Channel::Udp && tag != 'R' && tag != 'C')
        return;
    const LinkAdmission::Verdict admitted = m_admission->frame(message);
    if (!admitted.taken) {
        abortLink(admitted.reason);
        return;
    }

    bool firstAfterVersion = false;
    if (channel == Channel::Tcp && !inflated && m_versionSeen && !m_spokeAfterVersion && tag != 'V') {
        m_spokeAfterVersion = true;
        firstAfterVersion = true;
    }

    switch (tag) {
    case 'C': {
        if (inflated) {
            qWarning().noquote() << "Link to" << peerText() << "dropped a compressed message inside another";
            return;
        }
        QByteArray inner;
        QString error;
        if (!LinkFrame::inflate(message.mid(1), &inner, &error, maxInflatedMessageSize())) {
            qWarning().noquote() << "Link to" << peerText() << "dropped a message:" << error;
            return;
        }
        dispatch(inner, channel, true);
        return;
    }
    case 'Q':
    case 'R':
        deliver(message);
        return;
    case 'V':
        handleVersion(message.mid(1));
        return;
    case 'U':
        handleUdpPort(message.mid(1));
        return;
    case 'K':
        if (message.startsWith("KQ"))
            sendKeepAliveResponse(keepAliveNumber(message.mid(2)));
        else if (message.startsWith("KR"))
            handleKeepAliveReply(message.mid(2));
        return;
    case 'A':
        handleAuthentication(message, firstAfterVersion);
        return;
    default:
        return;
    }
}

void NetworkConnection::deliver(const QByteArray& message)
{
    // Under a cell key the admission ended any link whose peer sent a
    // query or response before its proof.
    handToOwner(message.at(0) == 'Q', message.mid(1));
}

void NetworkConnection::handToOwner(bool isQuery, const QByteArray& body)
{
    m_inbox->handed(body.size());
    if (isQuery)
        emit newQuery(body);
    else
        emit newResponse(body);
}

void NetworkConnection::handleVersion(const QByteArray& body)
{
    bool ok = false;
    const int version = body.toInt(&ok);
    m_versionSeen = true;
    m_negotiatedVersion = ok && version > 0 ? qMin(protocolVersion, version) : 0;
    if (m_negotiatedVersion > 0)
        m_admission->versionTaken();
    handToOwner(false, "version:" + QByteArray::number(ok ? version : 0));
}

void NetworkConnection::handleKeepAliveReply(const QByteArray& body)
{
    qint64 replyTime = 0;
    const auto sent = m_sendTimes.find(keepAliveNumber(body));
    if (sent != m_sendTimes.end()) {
        replyTime = m_clock.elapsed() - sent.value();
        m_sendTimes.erase(sent);
    }
    m_latency = m_latency < 0 ? double(replyTime) : 0.1 * double(replyTime) + 0.9 * m_latency;
}

void NetworkConnection::handleUdpPort(const QByteArray& body)
{
    // A missing byte counts as 0.
    const auto byteAt = [&body](int i) { return i < body.size() ? quint8(body.at(i)) : quint8(0); };
    const quint16 udpPort = quint16((byteAt(0) << 8) | byteAt(1));
    if (udpPort == 0) {
        qWarning().noquote() << "Link to" << peerText() << "got no usable UDP port";
        return;
    }
    // A peer whose settings differ says its port all the same: that costs
    // it nothing here.
    if (!m_admission->opensSideChannel()) {
        qDebug().noquote() << "Link to" << peerText()
                           << "opens no side channel: the link uses none, or has opened it already";
        return;
    }
    m_udpSend = new QUdpSocket(this);
    connect(m_udpSend, &QAbstractSocket::errorOccurred, this, [this] {
        qCritical().noquote() << "Error while establishing UDP connection:" << m_udpSend->errorString();
    });
    m_udpSend->bind(m_localAddress, 0, udpBindMode);
    // Connecting a datagram socket sends nothing, so this never waits; until
    // it is connected, messages for the side channel take the TCP stream.
    m_udpSend->connectToHost(m_peerAddress, udpPort, QIODevice::ReadWrite);
}

void NetworkConnection::handleAuthentication(const QByteArray& message, bool firstAfterVersion)
{
    // Without a key this side neither asks for nor gives proof.
    if (!m_authenticator)
        return;
    if (message.startsWith("AO")) {
        handleAddressReport(message.mid(2));
        return;
    }
    // A manager sends its nonce right after its version, and a peer that
    // said anything else first can never prove itself on this link: its
    // later nonces would each be one more line in the log until the
    // handshake's time-out.
    if (message.startsWith("AN") && !firstAfterVersion) {
        abortLink(QStringLiteral("authentication failed: a nonce that is not the peer's first message after its "
                                 "version"));
        return;
    }
    QByteArray reply;
    QString error;
    switch (m_authenticator->handle(message, &reply, &error)) {
    case LinkAuthenticator::Outcome::Ignored:
        return;
    case LinkAuthenticator::Outcome::Reply:
        writeMessage(reply, false);
        return;
    case LinkAuthenticator::Outcome::Failed:
        abortLink(QStringLiteral("authentication failed: ") + error);
        return;
    case LinkAuthenticator::Outcome::Authenticated:
        takePeerProof();
        return;
    }
}

void NetworkConnection::takePeerProof()
{
    m_reader->sealWith(std::make_unique<LinkSeal>(m_authenticator->sessionSecret(), m_authenticator->hasDialled(),
                                                  LinkSeal::Channel::Stream));
    m_seal.reset(new LinkSeal(m_authenticator->sessionSecret(), m_authenticator->hasDialled()));
    const QString peerName = m_authenticator->peerName();
    m_identity->setAuthenticated(peerName);
    m_admission->proved();
    emit peerAuthenticated(peerName);
}

void NetworkConnection::initUdp()
{
    if (m_udpReceive || m_ended)
        return;
    // Under a cell key nothing could be taken from a peer that did not
    // prove its name: no datagram of it carries a seal.
    if (m_authenticator && !m_seal) {
        qWarning().noquote() << "Link to" << peerText() << "opens no side channel: the peer did not prove its name";
        return;
    }
    m_udpReceive = new QUdpSocket(this);
    connect(m_udpReceive, &QIODevice::readyRead, this, &NetworkConnection::processDatagrams);
    if (!m_udpReceive->bind(m_localAddress, 0, udpBindMode)) {
        qCritical().noquote() << "Error while binding the UDP receiver:" << m_udpReceive->errorString();
        return;
    }
    QByteArray announcement(3, 'U');
    qToBigEndian<quint16>(m_udpReceive->localPort(), announcement.data() + 1);
    writeMessage(announcement, false);
}

bool NetworkConnection::isHandshakeDone() const
{
    // Under a cell key whatever a peer says, only its proof ends its
    // handshake.
    return m_admission->isHandshakeDone();
}

bool NetworkConnection::isPeerTrusted() const
{
    return m_negotiatedVersion > 0 && (!m_authenticator || m_authenticator->isAuthenticated());
}

qint64 NetworkConnection::maxFrameSize() const
{
    return isPeerTrusted() ? LinkFrame::maxFrameSize : maxHandshakeFrameSize;
}

qint64 NetworkConnection::maxInflatedMessageSize() const
{
    return isPeerTrusted() ? maxInflatedSize : qMin(maxInflatedSize, maxHandshakeFrameSize);
}

void NetworkConnection::updateCheckKeepAliveTimer()
{
    // Keep-alives and other frames do not stand in for the handshake: its
    // time-out runs from the start of transmission.
    if (m_checkTimer && !m_ended && isHandshakeDone()) {
        m_checkTimer->start(int(m_baseTimeout + m_latency));
        m_bytesSinceLife = 0;
    }
}

void NetworkConnection::processKeepAliveTimeout()
{
    // Silence counts only once this side listens.
    if (!m_transmissionStarted || m_ended)
        return;
    // While the owner is behind, the peer's bytes wait unread: they are a
    // sign of life as well.
    if (m_readingHeld && isHandshakeDone() && hasUnreadInput()) {
        updateCheckKeepAliveTimer();
        return;
    }
    // A peer is silent only when nothing came from it: what arrived while
    // this thread was busy is read before it is judged, and whatever of it
    // counts as a sign of life re-arms the time-out.
    m_checkTimer->stop();
    readWaitingInput();
    processDatagrams();
    if (m_ended || m_checkTimer->isActive())
        return;
    const int timeout = int(m_baseTimeout + m_latency);
    if (m_negotiatedVersion <= 0)
        abortLink(QStringLiteral("no valid version from the peer within %1 ms").arg(timeout));
    else if (!isHandshakeDone())
        abortLink(QStringLiteral("no proof of the cell key from the peer within %1 ms").arg(timeout));
    else
        abortLink(QStringLiteral("peer silent for %1 ms").arg(timeout));
}

void NetworkConnection::onSocketError(QAbstractSocket::SocketError socketError)
{
    // An error that leaves the socket unusable ends the link, whatever its
    // kind.
    if (socketError == QAbstractSocket::RemoteHostClosedError || socketError == QAbstractSocket::SocketTimeoutError
        || !m_socket || !m_socket->isValid() || m_socket->state() != QAbstractSocket::ConnectedState)
        endLink(m_socket ? m_socket->errorString() : QStringLiteral("socket gone"), false);
}

void NetworkConnection::abortLink(const QString& reason)
{
    endLink(reason, true);
}

void NetworkConnection::endLink(const QString& reason, bool warn)
{
    if (m_ended)
        return;
    m_ended = true;
    if (warn)
        qWarning().noquote() << "Link to" << peerText() << "ended:" << reason;
    else
        qDebug().noquote() << "Link to" << peerText() << "ended:" << reason;
    // Before the end is reported: whoever starts listening later learns it.
    m_identity->setEnded();
    m_keepAliveTimer->stop();
    m_checkTimer->stop();
    m_sealTimer->stop();
    if (m_progressTimer)
        m_progressTimer->stop();
    m_outboxHeld = false;
    // What waits for the peer is of no use any more, and frees the budget.
    m_outbox->close();
    m_pending.clear();
    m_pendingBytes = 0;
    m_awaitingOwnProof.clear();
    m_awaitingOwnProofBytes = 0;
    m_datagramRefusals->flush();
    if (m_socket)
        m_socket->abort();
    for (QUdpSocket* socket : {m_udpReceive, m_udpSend}) {
        if (socket)
            socket->close();
    }
    emit connectionLost();
}

QString NetworkConnection::peerText() const
{
    // Until its owner names the link, the name the peer proved names it.
    const QString name = m_identity->name().isEmpty() ? m_identity->authenticatedName() : m_identity->name();
    const QString address = m_peerAddress.toString() + QLatin1Char(':') + QString::number(m_peerPort);
    return name.isEmpty() ? address : QStringLiteral("\"%1\" (%2)").arg(name, address);
}

#include "moc_networkconnection.cpp"
