#pragma once

// The Wi-Fi manager declares a settings map of the same name; a translation
// unit includes either that header or this one, never both. Sources that
// include this header therefore include their own moc file, which keeps it
// out of the collected moc unit.

#include "network/linkadmission.h"
#include "network/linkauthenticator.h"
#include "network/linkoutbox.h"
#include "network/linkpace.h"
#include "quarn_export.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>

#include <atomic>
#include <memory>

class QTcpSocket;
class QTimer;
class QUdpSocket;
class LinkFrameReader;
class LinkIdentity;
class LinkInbox;
class LinkSeal;
class RefusalLog;

/// The message link to one peer manager over an established TCP connection,
/// with an optional UDP side channel for bulk responses.
///
/// Each message travels as one length-framed block and starts with a tag:
/// "V" version, "U" UDP port, "Q" query, "R" response, "C" compressed
/// message, "KQ"/"KR" keep-alive query and reply, and "A" authentication
/// (only with a cell key). The link answers keep-alives itself, measures the
/// latency and holds every message back until its owner calls
/// startTransmission(). A peer that falls silent, closes, sends no valid
/// version in time, sends a frame that cannot be trusted or fails its proof
/// ends the link, as does a socket that closes or fails, before
/// transmission as after: its socket is closed, what waits for the peer is
/// dropped and connectionLost() comes once. A frame is never awaited; bytes
/// gather until it is whole. It lives in a thread of its own; others reach
/// it by queued calls, except for the name, compression, identity, outbox
/// and inbox accessors, which are thread-safe. Its owner's messages come
/// through the outbox; what waits for the peer is counted in the
/// process-wide LinkBudget. What it hands its owner is counted in the inbox,
/// and it reads its peer only while little of that waits unapplied.
///
/// Under a cell key every frame after the proofs is sealed with the link's
/// session secret (LinkSeal), on the stream as on the side channel, so that
/// a stranger that relays the link may pass frames on or drop them, but
/// not add, change, reorder or replay one. The switch is fixed in each
/// direction's stream: a side sends its version, its nonce, keep-alives and
/// its proof ("AP") unsealed, and seals every frame it sends after its
/// proof; the frames it would send before that (queries, responses, "U")
/// wait for it. The receiver takes the frames up to the peer's proof
/// unsealed and, once that proof verified, every later frame only with the
/// peer's seal and the next counter; the first that fails ends the link
/// with a warning, and so does a whole frame whose seal does not follow
/// it. A peer that shows it does not prove (its first message after its
/// version is no nonce) is sent what waited unsealed, as before any key,
/// and a nonce it sends later ends the link. A side's first sealed message, "AO", tells the peer at which
/// address and port this side sees it; a peer that sees itself elsewhere
/// warns once that the link passes through something that forwards it.
class QUARN_EXPORT NetworkConnection : public QObject
{
    Q_OBJECT
public:
    static constexpr int protocolVersion = 1;
    static constexpr int defaultKeepAliveIntervalMs = 1000;
    /// How long a live peer may be silent, and how long a new peer has,
    /// from the start of transmission, to send its version and (under a
    /// cell key) its proof: a manager sends both in its first milliseconds,
    /// so a connection still in its handshake after this long is a stranger
    /// or a peer that crashed, and its place is wanted. Silence is judged
    /// on whole frames that arrived, read or not, and on the parts of a
    /// frame only as far as they move (minFrameProgressBytes).
    static constexpr int defaultBaseTimeoutMs = 5000;
    /// Bytes of a frame not yet whole that must arrive within one time-out
    /// (plus the latency) to count as a sign of life. A large frame from a
    /// slow or busy peer may take longer than the time-out to arrive whole,
    /// yet its bytes move by far more than this in that time on any
    /// network a cell runs on; something that feeds a frame a byte now and
    /// then, to hold the link open while nothing whole arrives, moves less.
    static constexpr qint64 minFrameProgressBytes = 16 * 1024;
    /// A peer writes each frame and its seal together, so under a cell key a
    /// whole frame whose seal has not followed within this share of the
    /// time-out (plus the latency), while nothing else arrived, was added
    /// by something between the two: it ends the link as a frame with a
    /// seal that does not fit does, without waiting for the peer to speak
    /// again.
    static constexpr int sealWaitShareOfTimeout = 4;
    /// Messages up to this size are never compressed.
    static constexpr int compressionThreshold = 100;
    /// Until the peer has sent its version and, with a cell key, proved its
    /// name, no frame or inflated message may be larger than this, so a
    /// stranger costs little memory per connection: the handshake's
    /// messages (version, nonce and name, proof, the name response) are
    /// small. A peer that does not prove stays under it for good.
    static constexpr qint64 maxHandshakeFrameSize = 8 * 1024;
    /// No compressed message may inflate to more than this. A few kilobytes
    /// of zeros inflate to megabytes, so the bound is set by what a manager
    /// really sends (a device description or the type list takes a few
    /// kilobytes), not by the frame limit; larger messages travel
    /// uncompressed, where their cost is the sender's too.
    static constexpr qint64 maxInflatedSize = 4 * 1024 * 1024;
    /// A peer that reads nothing makes every message wait in this process.
    /// Once this many bytes wait in the socket and no more can be handed to
    /// the system, the outbox is held: its requests wait until the peer has
    /// taken half of them. Any other message written while that many wait
    /// (but the link's own, while the outbox is held) ends the link.
    static constexpr qint64 maxUnsentBytes = 4 * 1024 * 1024;
    /// The same while all links together hold more than their bound
    /// (LinkBudget): the socket then holds little beyond what the system
    /// takes, and the rest waits in the outbox, where a run shared by many
    /// links is held once instead of once in each link's socket. It is
    /// enough for the socket to hand the system more as soon as it has
    /// room.
    static constexpr qint64 maxUnsentBytesPastBudget = 256 * 1024;
    /// The link ends when its outbox is held and the peer takes nothing for
    /// the base time-out plus the latency, or when more than this many
    /// bytes (as the outbox counts them) wait in the outbox while the peer,
    /// at its pace (LinkPace: what it took over that time-out, once it has
    /// been behind for all of it), would need longer than that time-out for
    /// what waits: a peer that reads slower than the manager writes would
    /// otherwise cost memory without limit. What the peer has taken is what
    /// left the socket and the system's send queue. Shared runs (the
    /// welcome: every device described to a peer that links) count for
    /// neither: their size is the host's own choice, and a large manager's
    /// welcome may take a peer far longer than the time-out to read. A peer
    /// that takes nothing of it for the time-out still ends the link.
    static constexpr qint64 maxWaitingBytes = 16 * 1024 * 1024;
    /// While anything waits for the peer, how often at most what it has
    /// taken is looked at; a quarter of the time-out when that is shorter.
    static constexpr int maxProgressProbeMs = 250;
    /// Requests of the outbox carried out in one go.
    static constexpr int outboxBatch = 1024;
    /// The queries and responses handed to the owner and not applied yet,
    /// in messages and in bytes, past which the link stops reading its peer
    /// until the owner has applied half of them. A manager applies a
    /// thousand small notices in a few milliseconds, so values and timers of
    /// its thread wait that long at most behind one peer's flood; a peer
    /// that sends no faster than it is applied is never held. The bytes
    /// bound the cost of large messages (descriptions) the same way.
    static constexpr int maxUnappliedMessages = 1000;
    static constexpr qint64 maxUnappliedBytes = 4 * 1024 * 1024;
    /// The most the socket buffers of what the peer sent while the link
    /// does not read: beyond, the bytes wait in the system, whose full
    /// buffer stops the peer.
    static constexpr qint64 maxBufferedInput = 256 * 1024;

    /// Builds the link on a connected socket. With a cell key the link
    /// proves its own name under that key and asks the peer for proof, and
    /// its side channel takes only datagrams sealed by the proved peer.
    explicit NetworkConnection(QPointer<QTcpSocket> socket,
                               LinkAuthentication authentication = LinkAuthentication());
    ~NetworkConnection() override;

    QString name() const;
    void setName(const QString& name);
    bool getCompressionEnabled() const;
    void setCompressionEnabled(bool enabled);

    /// The TCP peer's port and address, fixed at construction.
    quint16 port() const { return m_peerPort; }
    QHostAddress peerAddress() const { return m_peerAddress; }

    /// True once the peer proved knowledge of the cell key, and the name it
    /// proved; false for a peer that never tried.
    bool isPeerAuthenticated() const;
    QString authenticatedName() const;
    /// The thread-safe name and authentication record; it outlives the link.
    std::shared_ptr<LinkIdentity> identity() const { return m_identity; }
    /// Where the owner's thread leaves its queries, responses and requests
    /// for this link; sendOutbox() carries them out, in order.
    std::shared_ptr<LinkOutbox> outbox() const { return m_outbox; }
    /// Where the owner's thread counts what it applied of what the link
    /// handed it; the owner wakes the link with readOn() when it says so.
    std::shared_ptr<LinkInbox> inbox() const { return m_inbox; }
    /// What the peer may send before it proved itself and said "ready";
    /// shared with the owner, which judges the peer's responses by it.
    std::shared_ptr<LinkAdmission> admission() const { return m_admission; }

    /// The smaller of both protocol versions, 0 until a valid "V" arrived;
    /// read in the link's thread.
    int negotiatedVersion() const { return m_negotiatedVersion; }
    /// Smoothed keep-alive round trip in milliseconds, negative until known;
    /// read in the link's thread.
    double latency() const { return m_latency; }

    /// Dispatches one message received over TCP.
    void processMessage(const QByteArray& message);
    /// Sets the operating system's TCP keep-alive options on the socket.
    void turnOnSocketTimeout();
    /// Re-arms the liveness check with the base time-out plus the latency.
    void updateCheckKeepAliveTimer();

    /// Process-wide timing, shortened by tests; read when a link is built.
    static void setKeepAliveInterval(int milliseconds);
    static int keepAliveInterval();
    static void setBaseTimeout(int milliseconds);
    static int baseTimeout();

public slots:
    /// Carries out what waits in the outbox, a batch at a time: between
    /// batches the socket gets to hand what was written to the system, and
    /// while the peer has not taken what the socket holds, the rest waits.
    void sendOutbox();
    void query(QByteArray param);
    void respond(QByteArray response, bool useUdp = false);
    void initUdp();
    void startTransmission();
    void writeMessage(QByteArray message, bool useUdp);
    void processMessage();
    void processDatagrams();
    void onSocketError(QAbstractSocket::SocketError socketError);
    void sendVersion(int version);
    void sendKeepAliveQuery();
    void sendKeepAliveResponse(int id);
    void processKeepAliveTimeout();
    /// Reads on after the owner applied enough of what it was handed.
    void readOn();
    /// Ends the link for good: logs the reason, closes the sockets, stops
    /// the timers and reports connectionLost() (once per link).
    void abortLink(const QString& reason);

signals:
    void newQuery(QByteArray query);
    void newResponse(QByteArray response);
    void connectionLost();
    /// The peer proved knowledge of the cell key under this manager name.
    void peerAuthenticated(QString name);

private:
    enum class Channel { Tcp, Udp };

    Q_DISABLE_COPY(NetworkConnection)

    /// Carries out one request; false when the socket backed up part way
    /// through a shared run, or the run used up the `allowance` of messages
    /// left to this pass, and its request then notes how far it got.
    bool carryOut(LinkOutbox::Request& request, std::size_t& allowance);
    /// Writes one message of a shared run, leaving its content to the
    /// other links that carry out the same run.
    void carryOutShared(const LinkOutbox::Request& request);
    /// True when the socket holds `unsentLimit()` that the system does not
    /// take now.
    bool isBackedUp();
    /// What the socket may hold before the outbox is held: less while all
    /// links together are past their bound.
    static qint64 unsentLimit();
    /// Holds the outbox until the socket has room.
    void holdOutbox();
    /// Looks at what the peer takes while anything waits for it.
    void watchPeer();
    /// While anything waits for the peer: lets a held outbox go once the
    /// socket has room, ends the link when the peer takes nothing while
    /// the outbox is held or lags behind too much, and tells the budget how
    /// far the peer lags.
    void checkProgress();
    void releaseOutbox();
    /// Tells the budget what the socket holds.
    void publishSocketBytes();
    /// How long a held outbox waits for the peer to take anything.
    int stallTimeoutMs() const;
    int progressProbeMs() const;
    void onBytesWritten();
    /// Adds bytes read from the socket to what waits to be framed.
    void takeArrived(const QByteArray& bytes);
    /// Dispatches every whole frame read so far.
    void processFrames();
    /// How long a whole frame waits for its seal.
    int sealWaitMs() const;
    /// Ends the link when the frame that waits for its seal still lacks it
    /// and nothing arrived meanwhile.
    void checkMissingSeal();
    /// Reads what waits for the socket, its own buffer and the system's,
    /// and dispatches it.
    void readWaitingInput();
    void dispatch(const QByteArray& message, Channel channel, bool inflated = false);
    void dispatchByTag(const QByteArray& message, Channel channel, bool inflated);
    /// True once the peer sent a valid version and, when this side holds a
    /// cell key, proved its name.
    bool isHandshakeDone() const;
    /// True once the peer sent a valid version and, when this side holds a
    /// cell key, proved its name: only then may its messages be large.
    bool isPeerTrusted() const;
    qint64 maxFrameSize() const;
    qint64 maxInflatedMessageSize() const;
    /// False (and the link ended) when the peer has left too much unread.
    bool makeRoomToSend();
    void deliver(const QByteArray& message);
    /// What is held until the peer's proof, counted in the budget.
    /// The message of a datagram, when it may be taken: from the peer's
    /// address, under a cell key sealed by the proved peer and not taken
    /// before, and holding one frame. Each kind of refusal is logged once
    /// per interval, with a count.
    bool takeDatagram(const QByteArray& datagram, const QHostAddress& sender, QByteArray* message);
    /// Hands a query or a response to the owner, counted in the inbox.
    void handToOwner(bool isQuery, const QByteArray& body);
    /// Whether the link may read and dispatch; false while the owner is
    /// behind.
    bool mayRead();
    /// Whether the peer's bytes wait unread, in the socket or the system.
    bool hasUnreadInput() const;
    void handleVersion(const QByteArray& body);
    void handleKeepAliveReply(const QByteArray& body);
    void handleUdpPort(const QByteArray& body);
    void handleAuthentication(const QByteArray& message, bool firstAfterVersion);
    /// Takes the peer's proof once it verified: the peer's later frames
    /// are taken only sealed.
    void takePeerProof();
    /// The "AO" message: where this side sees its peer.
    QByteArray addressReport() const;
    /// Warns, once, when the peer does not see this side where it is.
    void handleAddressReport(const QByteArray& body);
    /// Under a cell key, whether the message must wait for this side's
    /// proof: anything but the handshake's own messages does until this
    /// side sealed its stream or knows that its peer does not prove.
    bool waitsForOwnProof(const QByteArray& message) const;
    /// True once the peer's first message after its version was no nonce.
    bool peerGivesNoProof() const;
    /// Seals every later frame on the stream, after this side's proof
    /// went, and sends what waited for it.
    void startSealing();
    void sendAwaitingOwnProof();
    void sendFrame(const QByteArray& message, bool useUdp);
    /// Keeps a message that may not go yet, in order; past maxUnsentBytes
    /// the link ends instead.
    void holdBack(QList<QPair<bool, QByteArray>>& held, qint64& heldBytes, const QByteArray& message, bool useUdp,
                  const char* until);
    void pruneSendTimes();
    void endLink(const QString& reason, bool warn);
    QString peerText() const;

    QPointer<QTcpSocket> m_socket;
    QUdpSocket* m_udpSend = nullptr;
    QUdpSocket* m_udpReceive = nullptr;
    QTimer* m_keepAliveTimer = nullptr;
    QTimer* m_checkTimer = nullptr;
    // Runs while anything waits for the peer.
    QTimer* m_progressTimer = nullptr;
    // Runs while a whole frame waits for its seal.
    QTimer* m_sealTimer = nullptr;
    bool m_outboxHeld = false;
    LinkPace m_pace;
    // Counts reads that brought bytes, and datagrams from the peer.
    quint64 m_arrivals = 0;
    // Bytes read since the time-out was last re-armed.
    qint64 m_bytesSinceLife = 0;
    std::unique_ptr<LinkFrameReader> m_reader;
    std::unique_ptr<LinkAuthenticator> m_authenticator;
    // Made once the peer proved its name under the cell key.
    std::unique_ptr<LinkSeal> m_seal;
    // Seals this side's frames on the stream once its proof went.
    std::unique_ptr<LinkSeal> m_streamSeal;
    // What waits for this side's proof, under a cell key.
    QList<QPair<bool, QByteArray>> m_awaitingOwnProof;
    qint64 m_awaitingOwnProofBytes = 0;
    bool m_addressReported = false;
    std::unique_ptr<RefusalLog> m_datagramRefusals;
    std::shared_ptr<LinkIdentity> m_identity;
    std::shared_ptr<LinkOutbox> m_outbox;
    std::shared_ptr<LinkInbox> m_inbox;
    std::shared_ptr<LinkAdmission> m_admission;
    // Set while the owner is behind: nothing is read or dispatched.
    bool m_readingHeld = false;
    QHostAddress m_peerAddress;
    QHostAddress m_localAddress;
    quint16 m_peerPort = 0;
    quint16 m_localPort = 0;
    std::atomic<bool> m_compressionEnabled{false};
    bool m_transmissionStarted = false;
    bool m_ended = false;
    bool m_versionSeen = false;
    bool m_spokeAfterVersion = false;
    bool m_handshakeReported = false;
    QList<QPair<bool, QByteArray>> m_pending;
    qint64 m_pendingBytes = 0;
    int m_negotiatedVersion = 0;
    int m_baseTimeout = defaultBaseTimeoutMs;
    int m_keepAliveCounter = 0;
    // Send times on a monotonic clock: the wall clock may be set meanwhile.
    QElapsedTimer m_clock;
    QMap<int, qint64> m_sendTimes;
    double m_latency = -1.0;
};
