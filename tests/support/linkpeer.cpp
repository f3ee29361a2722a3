#include "linkpeer.h"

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
    m_link = new NetworkConnection(accepted, cellKey, ownName);
}

ScriptedPeer::~ScriptedPeer()
{
    delete m_link;
}

void ScriptedPeer::collect()
{
    m_raw.append(m_socket.readAll());
    for (;;) {
        const QByteArray rest = m_raw.mid(m_parsed);
        if (rest.size() < 12)
            return;
        const qint64 total = qFromBigEndian<qint64>(rest.constData());
        if (rest.size() < total)
            return;
        const quint32 length = qFromBigEndian<quint32>(rest.constData() + 8);
        m_messages.append(rest.mid(12, int(length)));
        m_parsed += int(total);
    }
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

} // namespace LinkTest
