/*
 * Plays the far side of a NetworkConnection over loopback sockets, building and parsing the link's
 * frames and proofs independently of the link. ScriptedPeer dials a link it owns, and once proofs
 * have passed it seals what it sends and checks the seals it receives. Relay sits between two ends
 * and can alter messages on their way to the acceptor, while FramedSocket only splits plain
 * frames. The waiting methods run the event loop, since frames are collected in readyRead
 * handlers.
 */
#include "linkpeer.h"

#include <QMessageAuthenticationCode>
#include <QtEndian>
#include <QtTest>

namespace LinkTest {

void quietTimings()
{
    // Ten minutes, far longer than the waits of a test, so that keep-alives and timeouts do not
    // disturb the recorded messages.
    constexpr int quietMs = 600000;
    NetworkConnection::setKeepAliveInterval(quietMs);
    NetworkConnection::setBaseTimeout(quietMs);
}

QByteArray bigEndian64(qint64 value)
{
    QByteArray bytes(8, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray frame(const QByteArray& message)
{
    // The leading length counts the whole frame, itself and the second length included. A message
    // of 3 bytes gives 15, then 3, then the message.
    return bigEndian64(12 + message.size()) + bigEndian32(quint32(message.size())) + message;
}

namespace {

void addField(QMessageAuthenticationCode& code, const QByteArray& field)
{
    // The length in front keeps neighbouring fields apart: without it the names "ab" and "c" would
    // feed the code the same bytes as "a" and "bc".
    code.addData(bigEndian32(quint32(field.size())));
    code.addData(field);
}

} // namespace

QByteArray nonceMessage(const QByteArray& nonce, const QByteArray& name)
{
    return "AN" + nonce + name;
}

QByteArray proofMessage(const QByteArray& key, bool proverDialled, const QByteArray& prover,
                        const QByteArray& verifier, const QByteArray& proverNonce, const QByteArray& verifierNonce)
{
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, key);
    // The role letter, together with naming the prover first, makes the two sides' proofs differ,
    // so a proof sent back to its maker does not pass for the other side's.
    code.addData(QByteArray("quarn link proof") + '\0' + (proverDialled ? 'D' : 'A'));
    addField(code, prover);
    addField(code, verifier);
    code.addData(proverNonce + verifierNonce);
    return "AP" + code.result();
}

QByteArray sessionSecret(const QByteArray& key, const QByteArray& dialler, const QByteArray& acceptor,
                         const QByteArray& diallerNonce, const QByteArray& acceptorNonce)
{
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, key);
    code.addData(QByteArray("quarn link session") + '\0');
    // Ordered by who dialled, not by who computes, so both ends arrive at the same secret.
    addField(code, dialler);
    addField(code, acceptor);
    code.addData(diallerNonce + acceptorNonce);
    return code.result();
}

namespace {

QByteArray sealed(const QByteArray& secret, char role, quint64 counter, const QByteArray& frame)
{
    QByteArray number(8, '\0');
    qToBigEndian(counter, number.data());
    const QByteArray mac =
        QMessageAuthenticationCode::hash(QByteArray(1, role) + number + frame, secret, QCryptographicHash::Sha256);
    // The code covers role, counter and frame, but only counter and shortened code are appended: 8
    // + 16 = 24 bytes, the trailer length the parsers below count on.
    return frame + number + mac.left(16);
}

} // namespace

QByteArray sealedDatagram(const QByteArray& secret, bool senderDialled, quint64 counter, const QByteArray& frame)
{
    return sealed(secret, senderDialled ? 'D' : 'A', counter, frame);
}

QByteArray sealedFrame(const QByteArray& secret, bool senderDialled, quint64 counter, const QByteArray& frame)
{
    // Lower-case roles separate stream frames from datagrams, which share the secret and may reach
    // the same counter; a seal made for one does not fit the other.
    return sealed(secret, senderDialled ? 'd' : 'a', counter, frame);
}

ScriptedPeer::ScriptedPeer(const QByteArray& cellKey, const QString& ownName, const QHostAddress& listenAddress)
    : m_cellKey(cellKey)
{
    QObject::connect(&m_socket, &QIODevice::readyRead, [this] { collect(); });
    if (!m_server.listen(listenAddress, 0))
        return;
    m_socket.connectToHost(QHostAddress::LocalHost, m_server.serverPort());
    if (!m_server.waitForNewConnection(waitMs) || !m_socket.waitForConnected(waitMs))
        return;
    QTcpSocket* accepted = m_server.nextPendingConnection();
    // The link deletes its socket.
    accepted->setParent(nullptr);
    m_link = new NetworkConnection(accepted, LinkAuthentication{cellKey, ownName});
}

ScriptedPeer::~ScriptedPeer()
{
    delete m_link;
}

void takeFrames(const QByteArray& raw, int& parsed, QList<QByteArray>& messages)
{
    for (;;) {
        const QByteArray rest = raw.mid(parsed);
        // Too few bytes for the two lengths, or below for the whole frame, leave the position
        // untouched, so the next call resumes at the same frame.
        if (rest.size() < 12)
            return;
        const qint64 total = qFromBigEndian<qint64>(rest.constData());
        if (rest.size() < total)
            return;
        const quint32 length = qFromBigEndian<quint32>(rest.constData() + 8);
        messages.append(rest.mid(12, int(length)));
        parsed += int(total);
    }
}

void ScriptedPeer::send(const QByteArray& message)
{
    if (m_sealing) {
        // The counter is raised before use, so the first sealed frame carries 1.
        m_socket.write(sealedFrame(secret(), true, ++m_sent, frame(message)));
        return;
    }
    m_socket.write(frame(message));
    if (m_cellKey.isEmpty())
        return;
    // The nonce takes bytes 2 to 17 and the name the rest. Both are kept as sent, because secret()
    // needs them later.
    if (message.startsWith("AN")) {
        m_ownNonce = message.mid(2, 16);
        m_ownName = message.mid(18);
    } else if (message.startsWith("AP")) {
        // Set only after the proof was written: the proof itself travels plain and everything
        // after it is sealed.
        m_sealing = true;
    }
}

QByteArray ScriptedPeer::secret() const
{
    if (m_cellKey.isEmpty() || m_ownNonce.isEmpty() || linkNonce().isEmpty())
        return QByteArray();
    // The peer is the dialling side, so its own name and nonce come first.
    return sessionSecret(m_cellKey, m_ownName, linkName(), m_ownNonce, linkNonce());
}

void ScriptedPeer::collect()
{
    m_raw.append(m_socket.readAll());
    for (;;) {
        const int available = m_raw.size() - m_parsed;
        if (available < 12)
            return;
        const qint64 total = qFromBigEndian<qint64>(m_raw.constData() + m_parsed);
        // The link's frames carry no trailer up to and including its proof. This is decided anew
        // for each frame, because one read can hold the proof and sealed frames behind it.
        const int trailer = m_linkProved ? 24 : 0;
        if (available < total + trailer)
            return;
        const quint32 length = qFromBigEndian<quint32>(m_raw.constData() + m_parsed + 8);
        QByteArray message = m_raw.mid(m_parsed + 12, int(length));
        if (m_linkProved) {
            const QByteArray whole = m_raw.mid(m_parsed, int(total));
            // The seal is rebuilt with the next counter due and compared whole, so a repeated or
            // skipped counter fails like a wrong code. A failure leaves m_taken as it was.
            const QByteArray expected = sealedFrame(secret(), false, m_taken + 1, whole);
            if (m_raw.mid(m_parsed, int(total) + trailer) == expected)
                ++m_taken;
            else
                message = "<bad seal>";
        } else if (message.startsWith("AP") && !m_cellKey.isEmpty()) {
            m_linkProved = true;
        }
        m_messages.append(message);
        m_parsed += int(total) + trailer;
    }
}

Relay::Relay()
{
    m_forth.to = &m_toAcceptor;
    m_back.from = &m_toAcceptor;
    // Only the dialler's direction is subject to the change function; the acceptor's bytes pass as
    // they came.
    QObject::connect(&m_toAcceptor, &QIODevice::readyRead, [this] { pass(m_back, false); });
}

bool Relay::start(QTcpSocket* dialler, quint16 port)
{
    dialler->setParent(nullptr);
    m_fromDialler.reset(dialler);
    m_forth.from = dialler;
    m_back.to = dialler;
    QObject::connect(dialler, &QIODevice::readyRead, [this] { pass(m_forth, true); });
    m_toAcceptor.connectToHost(QHostAddress::LocalHost, port);
    if (!m_toAcceptor.waitForConnected(waitMs))
        return false;
    // The dialler may have sent bytes before the handler was connected, and no new signal
    // announces those.
    pass(m_forth, true);
    return true;
}

void Relay::inject(const QByteArray& message)
{
    // Goes straight to the acceptor as a plain frame, without passing through the change function.
    m_toAcceptor.write(frame(message));
}

void Relay::pass(Direction& direction, bool changes)
{
    direction.unread.append(direction.from->readAll());
    for (;;) {
        const QByteArray& bytes = direction.unread;
        if (bytes.size() < 12)
            return;
        const qint64 total = qFromBigEndian<qint64>(bytes.constData());
        if (direction.trailer < 0) {
            // The counter of the first sealed frame is 1; a plain frame is
            // followed by the next frame's length, which is never below 12.
            if (bytes.size() < total + 8)
                return;
            direction.trailer = qFromBigEndian<qint64>(bytes.constData() + total) == 1 ? 24 : 0;
        }
        const int unit = int(total) + direction.trailer;
        if (bytes.size() < unit)
            return;
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + 8);
        const QByteArray message = bytes.mid(12, int(length));
        QByteArray passed = bytes.left(unit);
        if (changes && change) {
            const QByteArray changed = change(message);
            // The old trailer is kept. Its code was made over the original frame, so a changed
            // message in a sealed frame no longer matches its seal.
            if (changed != message)
                passed = frame(changed) + passed.right(direction.trailer);
        }
        if (!direction.proofPassed && message.startsWith("AP")) {
            direction.proofPassed = true;
            // Whether sealing follows is unknown until the next frame in this direction; -1 makes
            // the loop above find out.
            direction.trailer = -1;
        }
        direction.to->write(passed);
        direction.unread.remove(0, unit);
    }
}

FramedSocket::FramedSocket()
{
    adopt(new QTcpSocket);
}

bool FramedSocket::connectTo(quint16 port, const QHostAddress& from)
{
    if (!from.isNull() && !m_socket->bind(from, 0))
        return false;
    m_socket->connectToHost(QHostAddress::LocalHost, port);
    return m_socket->waitForConnected(waitMs);
}

void FramedSocket::adopt(QTcpSocket* socket)
{
    socket->setParent(nullptr);
    m_socket.reset(socket);
    m_raw.clear();
    m_parsed = 0;
    m_messages.clear();
    QObject::connect(socket, &QIODevice::readyRead, [this] { collect(); });
    // Bytes that arrived before the handler was connected are taken now.
    collect();
}

void FramedSocket::collect()
{
    m_raw.append(m_socket->readAll());
    takeFrames(m_raw, m_parsed, m_messages);
}

QByteArray FramedSocket::waitForMessage(const QByteArray& prefix)
{
    const auto found = [&] {
        for (const QByteArray& message : m_messages) {
            if (message.startsWith(prefix))
                return message;
        }
        return QByteArray();
    };
    // A closed connection ends the wait early, as nothing more can arrive; the result is then
    // empty unless a matching message came before.
    if (!QTest::qWaitFor([&] { return !found().isEmpty() || !isConnected(); }, waitMs))
        return QByteArray();
    return found();
}

bool ScriptedPeer::waitForMessages(int count)
{
    return QTest::qWaitFor([&] { return m_messages.size() >= count; }, waitMs);
}

bool ScriptedPeer::waitForMessage(const QByteArray& message)
{
    return QTest::qWaitFor([&] { return m_messages.contains(message); }, waitMs);
}

bool ScriptedPeer::sync()
{
    // The search covers all messages received so far, so each call needs a fresh number to keep an
    // earlier reply from matching.
    const QByteArray number = QByteArray::number(++m_syncNumber);
    send("KQ" + number);
    return waitForMessage("KR" + number);
}

QByteArray ScriptedPeer::linkNonce() const
{
    for (const QByteArray& message : m_messages) {
        if (message.startsWith("AN"))
            return message.mid(2, 16);
    }
    return QByteArray();
}

QByteArray ScriptedPeer::linkName() const
{
    for (const QByteArray& message : m_messages) {
        if (message.startsWith("AN"))
            return message.mid(18);
    }
    return QByteArray();
}

bool ScriptedPeer::proveAs(const QByteArray& key, const QByteArray& name, const QByteArray& nonce)
{
    // The proof covers the link's nonce and name, so it cannot be made before they have arrived.
    if (!QTest::qWaitFor([this] { return !linkNonce().isEmpty(); }, waitMs))
        return false;
    send("V1");
    send(nonceMessage(nonce, name));
    // The given key goes only into this proof, while later seals use the peer's cell key. The
    // nonce must be 16 bytes long, since send() splits it from the name at that length.
    send(proofMessage(key, true, name, linkName(), nonce, linkNonce()));
    return true;
}

} // namespace LinkTest
