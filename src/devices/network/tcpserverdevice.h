#pragma once

#include "devices/network/variableserverbase.h"
#include "quarn_export.h"

#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

/// Publishes the variable text to every connected TCP client at each update
/// and emits what the clients sent since the last one.
class QUARN_EXPORT TcpServerDevice : public VariableServerBase
{
    Q_OBJECT
    Q_DISABLE_COPY(TcpServerDevice)
public:
    /// Connections beyond this many are closed at once.
    static constexpr int maxClients = 64;
    /// What a client sends beyond this waits in the system, held back by
    /// TCP's flow control, until the next update takes the bytes held.
    static constexpr qint64 maxHeldBytes = 1 << 20;

    TcpServerDevice();
    ~TcpServerDevice() override;

    bool initialise() override;
    void deinitialise() override;

    /// The port the server listens on (the one the system chose for port
    /// 0); 0 when it does not listen.
    Q_INVOKABLE int listeningPort() const;

public slots:
    /// Emits what each client sent, then sends it the variable text.
    void update();
    /// Sends the bytes to every connected client.
    void write(QByteArray data);
    void newConnection();

private:
    void release(QTcpSocket* client);

    QPointer<QTcpServer> m_server;
    QList<QPointer<QTcpSocket> > m_clients;
};
