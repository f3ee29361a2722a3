#pragma once

#include "quarn_export.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

/// A way for a network device manager to announce itself and to hear of the
/// peer managers of its cell, whose link servers it then connects to.
class QUARN_EXPORT DiscoveryMethod : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DiscoveryMethod)
public:
    /// The address is the multicast group or the server to ask; the port is
    /// the one the method announces on, where it uses one.
    DiscoveryMethod(const QHostAddress& address, quint16 port, QObject* parent = nullptr);

    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_port; }
    QString cell() const { return m_cell; }

public slots:
    /// Announces the manager `name` of `cell`, whose link server listens on
    /// `port`, and listens for peers; may be called again to announce anew.
    virtual void startDiscovery(QString name, QString cell, int port) = 0;
    virtual void stopDiscovery() = 0;

signals:
    /// A peer manager of the own cell, the address to reach it at and the
    /// TCP port of its link server.
    void newRemoteFound(QString name, QHostAddress address, ushort port);

protected:
    void setCell(const QString& cell) { m_cell = cell; }

private:
    QHostAddress m_address;
    quint16 m_port = 0;
    QString m_cell;
};

// Peers travel in queued signals and in QVariants (signal spies, calls by name).
Q_DECLARE_METATYPE(QHostAddress)
