#include "linkpeer.h"

#include <QMessageAuthenticationCode>
#include <QtEndian>
#include <QtTest>

namespace LinkTest {

void quietTimings()
{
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
    return bigEndian64(12 + message.size()) + bigEndian32(quint32(message.size())) + message;
}

namespace {

void addField(QMessageAuthenticationCode& code, const QByteArray& field)
{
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
    addField(code, dialler);
    addField(code, acceptor);
    code.addData(diallerNonce + acceptorNonce);
    return code.result();
}

QByteArray sealedDatagram(const QByteArray& secret, bool senderDialled, quint64 counter, const QByteArray& frame)
{
    QByteArray number(8, '\0');
    qToBigEndian(counter, number.data());
    const QByteArray mac = QMessageAuthenticationCode::hash(QByteArray(1, senderDialled ? 'D' : 'A') + number + frame,
                                                            secret, QCryptographicHash::Sha256);
    return frame + number + mac.left(16);
}

ScriptedPeer::ScriptedPeer(const QByteArray& cellKey, const QString& ownName, const QHostAddress& listenAddress)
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

void ScriptedPeer::collect()
{
    m_raw.append(m_socket.readAll());
    takeFrames(m_raw, m_parsed, m_messages);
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
    if (!QTest::qWaitFor([this] { return !linkNonce().isEmpty(); }, waitMs))
        return false;
    send("V1");
    send(nonceMessage(nonce, name));
    send(proofMessage(key, true, name, linkName(), nonce, linkNonce()));
    return true;
}

} // namespace LinkTest
