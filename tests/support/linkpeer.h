#pragma once

#include "network/networkconnection.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace LinkTest {

constexpr int waitMs = 10000;

/// Moves keep-alives and time-outs of links built afterwards out of the way
/// of a test that does not ask for them.
void quietTimings();

QByteArray bigEndian64(qint64 value);
QByteArray bigEndian32(quint32 value);
/// One link frame, built byte by byte as a peer of another make would.
QByteArray frame(const QByteArray& message);

/// A peer's "AN" message: its nonce, then its manager name.
QByteArray nonceMessage(const QByteArray& nonce, const QByteArray& name);
/// The "AP" message by which `prover` proves its name to `verifier` under
/// the cell key, built byte by byte as a peer of the cell computes it.
QByteArray proofMessage(const QByteArray& key, bool proverDialled, const QByteArray& prover,
                        const QByteArray& verifier, const QByteArray& proverNonce, const QByteArray& verifierNonce);
/// The session secret both ends of a proved link derive.
QByteArray sessionSecret(const QByteArray& key, const QByteArray& dialler, const QByteArray& acceptor,
                         const QByteArray& diallerNonce, const QByteArray& acceptorNonce);
/// A side-channel datagram sealed as the peer seals it.
QByteArray sealedDatagram(const QByteArray& secret, bool senderDialled, quint64 counter, const QByteArray& frame);
/// A frame on the stream after the sender's proof, sealed as the peer
/// seals it: the frame, the counter and the seal.
QByteArray sealedFrame(const QByteArray& secret, bool senderDialled, quint64 counter, const QByteArray& frame);

/// Appends the messages of the whole frames in `raw` from `parsed` on,
/// and moves `parsed` past them.
void takeFrames(const QByteArray& raw, int& parsed, QList<QByteArray>& messages);

/// A stranger's end of a link to a real manager: a plain socket that speaks
/// the framing by hand and collects what the manager's link sends.
class FramedSocket
{
public:
    FramedSocket();
    /// Connects to 127.0.0.1 at the port, from `from` when given; false
    /// when that fails.
    bool connectTo(quint16 port, const QHostAddress& from = QHostAddress());
    /// Takes over a socket accepted from a link that dialled out.
    void adopt(QTcpSocket* socket);

    void send(const QByteArray& message) { m_socket->write(frame(message)); }
    const QList<QByteArray>& messages() const { return m_messages; }
    /// The first message beginning with `prefix`, once it came: empty when
    /// none came within the wait or the connection closed first.
    QByteArray waitForMessage(const QByteArray& prefix);
    bool isConnected() const { return m_socket->state() == QAbstractSocket::ConnectedState; }

private:
    void collect();

    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_raw;
    int m_parsed = 0;
    QList<QByteArray> m_messages;
};

/// A stranger without the key between a manager that dialled it and the
/// manager it dials in turn. It passes every frame on whole, byte for byte
/// (its seal too, once the link is sealed), and can add frames of its own
/// or change the messages it passes, as an attacker on the path can.
class Relay
{
public:
    Relay();
    /// Takes over `dialler`, accepted from the manager that dialled, and
    /// dials 127.0.0.1 at `port`; false when that fails.
    bool start(QTcpSocket* dialler, quint16 port);
    /// Adds a frame of its own towards the manager it dialled, between two
    /// frames it passes.
    void inject(const QByteArray& message);
    /// Turns each message passed from the dialler to the other manager into
    /// the one it returns.
    std::function<QByteArray(const QByteArray&)> change;
    /// The port the manager it dialled sees it at.
    quint16 portTowardsAcceptor() const { return m_toAcceptor.localPort(); }
    bool isConnected() const
    {
        return m_toAcceptor.state() == QAbstractSocket::ConnectedState && m_fromDialler
            && m_fromDialler->state() == QAbstractSocket::ConnectedState;
    }

private:
    struct Direction
    {
        QTcpSocket* from = nullptr;
        QTcpSocket* to = nullptr;
        QByteArray unread;
        bool proofPassed = false;
        // Bytes after each frame once the sender's proof passed: -1 until
        // the first later frame shows whether a seal follows it.
        int trailer = 0;
    };
    void pass(Direction& direction, bool changes);

    std::unique_ptr<QTcpSocket> m_fromDialler;
    QTcpSocket m_toAcceptor;
    Direction m_forth;
    Direction m_back;
};

/// A scripted peer: a plain socket on 127.0.0.1 that writes hand-built
/// bytes to a link on the accepted end and collects the link's messages.
/// Under a cell key it seals what it sends after its own proof, and takes
/// the link's messages after the link's proof out of their seal, as a
/// manager of the cell does; sendRaw() writes bytes as they are.
class ScriptedPeer
{
public:
    /// The link's end is accepted on `listenAddress`; the peer always
    /// connects to 127.0.0.1.
    explicit ScriptedPeer(const QByteArray& cellKey = QByteArray(), const QString& ownName = QString(),
                          const QHostAddress& listenAddress = QHostAddress(QHostAddress::LocalHost));
    ~ScriptedPeer();

    bool isReady() const { return m_link != nullptr && m_socket.state() == QAbstractSocket::ConnectedState; }
    NetworkConnection* link() const { return m_link.data(); }
    QTcpSocket& socket() { return m_socket; }

    void send(const QByteArray& message);
    void sendRaw(const QByteArray& bytes) { m_socket.write(bytes); }
    /// The session secret of the link, once this peer and the link have
    /// sent their nonces; empty before, and without a cell key.
    QByteArray secret() const;
    /// The counter of the last frame this peer sealed.
    quint64 sealedFrames() const { return m_sent; }

    /// Every byte the link wrote, and the messages taken out of them (a
    /// sealed one whose seal does not fit as "<bad seal>").
    const QByteArray& raw() const { return m_raw; }
    const QList<QByteArray>& messages() const { return m_messages; }
    /// Waits until the link has written at least that many messages.
    bool waitForMessages(int count);
    /// Waits until the link wrote this message.
    bool waitForMessage(const QByteArray& message);
    /// Waits until the link has handled everything sent before: a
    /// keep-alive query is answered in order.
    bool sync();

    /// The nonce and the name of the link's "AN" message, once it came;
    /// empty before.
    QByteArray linkNonce() const;
    QByteArray linkName() const;
    /// Under the cell key: waits for the link's nonce, then sends the
    /// version, its own nonce with `name`, and its proof, as a manager that
    /// dialled the link does.
    bool proveAs(const QByteArray& key, const QByteArray& name, const QByteArray& nonce = defaultNonce());
    static QByteArray defaultNonce() { return QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0"); }

private:
    void collect();

    const QByteArray m_cellKey;
    QByteArray m_ownNonce;
    QByteArray m_ownName;
    bool m_sealing = false;
    quint64 m_sent = 0;
    bool m_linkProved = false;
    quint64 m_taken = 0;
    QTcpServer m_server;
    QTcpSocket m_socket;
    /// Guarded: code under test may delete the link first.
    QPointer<NetworkConnection> m_link;
    QByteArray m_raw;
    int m_parsed = 0;
    QList<QByteArray> m_messages;
    int m_syncNumber = 900000;
};

} // namespace LinkTest
