#pragma once

#include "network/networkconnection.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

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

/// A scripted peer: a plain socket on 127.0.0.1 that writes hand-built
/// bytes to a link on the accepted end and collects the link's messages.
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

    void send(const QByteArray& message) { m_socket.write(frame(message)); }
    void sendRaw(const QByteArray& bytes) { m_socket.write(bytes); }

    /// Every byte the link wrote, and the messages taken out of them.
    const QByteArray& raw() const { return m_raw; }
    const QList<QByteArray>& messages() const { return m_messages; }
    /// Waits until the link has written at least that many messages.
    bool waitForMessages(int count);
    /// Waits until the link wrote this message.
    bool waitForMessage(const QByteArray& message);
    /// Waits until the link has handled everything sent before: a
    /// keep-alive query is answered in order.
    bool sync();

private:
    void collect();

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
