#pragma once

#include "network/discovery/announcementfilter.h"
#include "quarn_export.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>

/// A way for a network device manager to announce itself and to hear of the
/// peer managers of its cell, whose link servers it then connects to. What
/// it hears passes its announcement filter before it is reported.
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

    /// The cell key that announcements are proven with; from the next start.
    void setCellKey(const QByteArray& cellKey) { m_filter.setCellKey(cellKey); }
    /// Whether the manager knows a peer of that name: such a peer is heard
    /// however many strangers announce.
    void setKnownPeers(std::function<bool(const QString&)> isKnown) { m_filter.setKnownPeers(std::move(isKnown)); }
    void setQuietWindow(int milliseconds) { m_filter.setQuietWindow(milliseconds); }
    int quietWindow() const { return m_filter.quietWindow(); }
    /// How often each kind of refused announcement may be warned about.
    void setNoticeInterval(int milliseconds) { m_filter.setNoticeInterval(milliseconds); }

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
    AnnouncementFilter& filter() { return m_filter; }

private:
    QHostAddress m_address;
    quint16 m_port = 0;
    QString m_cell;
    AnnouncementFilter m_filter;
};

// Peers travel in queued signals and in QVariants (signal spies, calls by name).
Q_DECLARE_METATYPE(QHostAddress)
