/*
 * Exchanges data with TCP clients at the pace of update(). newConnection() screens each connection
 * and puts the accepted socket into m_clients, where received bytes wait until update() emits them
 * and sends the variable text in return. While the server runs, sockets are dropped through
 * release(). They are children of the server, so the list holds guarded pointers that turn null if
 * a socket is deleted elsewhere.
 */
#include "devices/network/tcpserverdevice.h"

#include <QDebug>

TcpServerDevice::TcpServerDevice() : VariableServerBase(QStringLiteral("TCP"))
{
}

TcpServerDevice::~TcpServerDevice() = default;

bool TcpServerDevice::initialise()
{
    if (!readSettings())
        return false;
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &TcpServerDevice::newConnection);
    if (m_server->listen(m_address, m_port))
        return true;
    // Copied before the server that owns the error is deleted. The guarded pointer is null
    // afterwards, so the other methods see no server.
    const QString failure = m_server->errorString();
    delete m_server;
    return error(failure);
}

void TcpServerDevice::deinitialise()
{
    // The clients leave the list and this device before they are closed:
    // closing one reports its disconnection, which would release it again
    // while the list is walked, and the server's deletion deletes the
    // clients still its children, which must not report to this device
    // half destroyed.
    const QList<QPointer<QTcpSocket> > clients = m_clients;
    m_clients.clear();
    if (m_server)
        m_server->close();
    for (const QPointer<QTcpSocket>& client : clients) {
        if (client) {
            client->disconnect(this);
            client->close();
        }
    }
    delete m_server;
}

int TcpServerDevice::listeningPort() const
{
    return m_server && m_server->isListening() ? m_server->serverPort() : 0;
}

void TcpServerDevice::newConnection()
{
    if (!m_server)
        return;
    QTcpSocket* client = m_server->nextPendingConnection();
    if (!client)
        return;
    if (!peerAllowed(client->peerAddress(), client->peerPort())) {
        qDebug().noquote() << objectName() << ": connection from" << client->peerAddress().toString()
                           << client->peerPort() << "is not an allowed peer, closed";
        // The socket is not in the list yet; release() finds nothing to remove and just closes and
        // deletes it.
        release(client);
        return;
    }
    if (m_clients.size() >= maxClients) {
        qDebug().noquote() << objectName() << ": already" << maxClients << "clients, connection from"
                           << client->peerAddress().toString() << "closed";
        release(client);
        return;
    }
    client->setReadBufferSize(maxHeldBytes);
    connect(client, &QAbstractSocket::disconnected, this, [this, client] {
        // What it sent before it closed still comes out at the next update.
        if (client->bytesAvailable() == 0)
            release(client);
    });
    m_clients.append(client);
}

void TcpServerDevice::release(QTcpSocket* client)
{
    m_clients.removeAll(client);
    // Must come before abort(), which can emit disconnected and so run the handler from
    // newConnection(), releasing the client a second time.
    client->disconnect(this);
    client->abort();
    // Deletion is deferred because this can run inside a signal of the same socket.
    client->deleteLater();
}

void TcpServerDevice::update()
{
    if (!isInitialised() || !m_server)
        return;
    // Taken once per update, so every client gets the same text.
    const QByteArray text = takeVariableText();
    // Walks a copy, because release() removes entries from m_clients during the loop.
    const QList<QPointer<QTcpSocket> > clients = m_clients;
    for (const QPointer<QTcpSocket>& client : clients) {
        if (!client)
            continue;
        // Reading comes before the state test, so the last bytes of a client that has closed are
        // emitted before it is released.
        if (client->bytesAvailable() > 0)
            emit output(client->readAll());
        if (client->state() != QAbstractSocket::ConnectedState)
            release(client);
        else if (!text.isEmpty())
            client->write(text);
    }
}

void TcpServerDevice::write(QByteArray data)
{
    for (const QPointer<QTcpSocket>& client : qAsConst(m_clients)) {
        // A closed client with unread bytes stays listed until the next update, so the state has
        // to be tested here.
        if (client && client->state() == QAbstractSocket::ConnectedState)
            client->write(data);
    }
}
