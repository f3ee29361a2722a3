#pragma once

// Two managers' remote device managers on a real link pair over 127.0.0.1,
// with the test standing in for each side's network device manager. Header
// only, so that the benchmarks can use it too. A source that includes it
// includes the link's header, so it must not include the Wi-Fi manager's.

#include "model/basedevice.h"
#include "model/deviceinfo.h"
#include "network/networkconnection.h"
#include "network/remotedeviceconnection.h"
#include "network/remotedevicemanager.h"
#include "network/remotemessages.h"
#include "network/threadedtcpserver.h"

#include <QHash>
#include <QPointer>
#include <QTest>

#include <memory>

namespace QuarnTest {

/// One side: a remote device manager on its link, and what the network
/// device manager of that side would do with it. It announces its devices
/// as that manager does and serves the peer's connection queries with
/// bridges to its own objects.
class RemotePeer
{
public:
    RemotePeer(const QString& name, NetworkConnection* link, bool useUdp)
        : m_name(name)
        , m_link(link)
        , m_manager(new RemoteDeviceManager(link, QString()))
    {
        m_manager->setUseUdp(useUdp);
        QObject::connect(m_manager, &RemoteDeviceManager::newQuery, m_manager,
                         [this](const QByteArray& query) { serve(query); });
    }
    ~RemotePeer() { delete m_manager; }

    QString name() const { return m_name; }
    /// The image of the other side that this side keeps.
    RemoteDeviceManager* manager() const { return m_manager; }

    /// Judges what the peer sends as a network device manager does once
    /// it took the peer in, as if the peer had said "ready": for tests of
    /// what this side makes of a ready peer's responses. Without a cell key
    /// only.
    void takeInPeer()
    {
        if (!m_link)
            return;
        const std::shared_ptr<LinkAdmission> admission = m_link->admission();
        admission->versionTaken();
        admission->introduced();
        admission->admitted();
    }

    /// Whether the peer proved its name under the cell key.
    bool isPeerProved() const { return m_link && m_link->isPeerAuthenticated(); }

    /// Makes an object of this side reachable for the peer under the name.
    void addObject(const QString& name, QObject* object) { m_objects.insert(name, object); }

    /// What a manager sends on a new link: "name", each description with its
    /// state, then "status" with "ready".
    void announce(const QList<DeviceInfo>& devices = {})
    {
        send(RemoteResponse::nameKey, m_name.toLatin1());
        for (const DeviceInfo& device : devices) {
            send(RemoteResponse::deviceChangedKey, device.toByteArray());
            send(RemoteResponse::deviceStateChangedKey,
                 (device.name + QStringLiteral("/") + QString::number(device.initialised ? 1 : 3)).toLatin1());
        }
        send(RemoteResponse::statusKey, RemoteResponse::readyStatus);
    }

    void send(const char* key, const QByteArray& payload)
    {
        m_manager->sendData(payload, QLatin1String(key), false);
    }

    /// Bridges a local object's signal to a slot on the peer, as the network
    /// device manager connects a local device to a remote one.
    void connectToPeer(const QString& sender, const QString& receiver, const QString& signal, const QString& slot)
    {
        m_manager->createRemoteConnection(qualified(sender), receiver, signal, slot,
                                          new RemoteDeviceConnection(false, m_objects.value(sender), signal));
        record(sender, receiver, signal, slot, true);
    }

    void disconnectFromPeer(const QString& sender, const QString& receiver, const QString& signal,
                            const QString& slot)
    {
        m_manager->removeRemoteConnection(qualified(sender), receiver, signal, slot);
        record(sender, receiver, signal, slot, false);
    }

    /// The queries this side received, in order.
    QList<QByteArray> queries;

private:
    QString qualified(const QString& name) const { return name + QLatin1Char('@') + m_name; }

    /// The local object a name stands for, when the name is this side's.
    QObject* local(const QString& name) const
    {
        const QString manager = name.section(QLatin1Char('@'), 1, 1);
        if (!name.contains(QLatin1Char('@')) || manager == m_name)
            return m_objects.value(name.section(QLatin1Char('@'), 0, 0));
        return nullptr;
    }

    void serve(const QByteArray& query)
    {
        queries << query;
        const RemoteQuery parsed = RemoteQuery::parse(query);
        const QString sender = parsed.field(0);
        const QString receiver = parsed.field(1);
        const QString signal = parsed.field(2);
        const QString slot = parsed.field(3);
        if (parsed.operation() == RemoteQuery::CreateConnection) {
            if (QObject* object = local(sender))
                m_manager->createRemoteConnection(sender, receiver, signal, slot,
                                                  new RemoteDeviceConnection(false, object, signal));
            else if (QObject* object = local(receiver))
                m_manager->createRemoteConnection(sender, receiver, signal, slot,
                                                  new RemoteDeviceConnection(true, object, slot));
            record(sender, receiver, signal, slot, true);
        } else if (parsed.operation() == RemoteQuery::RemoveConnection) {
            m_manager->removeRemoteConnection(sender, receiver, signal, slot);
            record(sender, receiver, signal, slot, false);
        }
    }

    /// Keeps the connection record on this side's device, as a manager does.
    void record(const QString& sender, const QString& receiver, const QString& signal, const QString& slot, bool add)
    {
        if (auto* device = qobject_cast<BaseDevice*>(local(sender))) {
            if (add)
                device->addOutgoingConnection(receiver, signal, slot);
            else
                device->removeOutgoingConnection(receiver, signal, slot);
        } else if (auto* device = qobject_cast<BaseDevice*>(local(receiver))) {
            if (add)
                device->addIncomingConnection(sender, signal, slot);
            else
                device->removeIncomingConnection(sender, signal, slot);
        }
    }

    QString m_name;
    QPointer<NetworkConnection> m_link;
    RemoteDeviceManager* m_manager;
    QHash<QString, QPointer<QObject>> m_objects;
};

/// Two sides, "alpha" and "beta", joined by a link pair over 127.0.0.1,
/// each link in its own thread. Nothing is announced yet.
class RemotePeers
{
public:
    static constexpr int waitMs = 10000;

    /// With a cell key, each side proves its own name under it.
    explicit RemotePeers(bool useUdp = false, const QByteArray& cellKey = QByteArray())
    {
        m_listening.setAuthentication(cellKey, QStringLiteral("alpha"));
        m_connecting.setAuthentication(cellKey, QStringLiteral("beta"));
        QPointer<NetworkConnection> accepted;
        QPointer<NetworkConnection> outgoing;
        QObject::connect(&m_listening, &ThreadedTcpServer::connectionEstablished,
                         [&accepted](NetworkConnection* link) { accepted = link; });
        QObject::connect(&m_connecting, &ThreadedTcpServer::connectionEstablished,
                         [&outgoing](NetworkConnection* link) { outgoing = link; });
        if (!m_listening.listen(QHostAddress::LocalHost, 0))
            return;
        m_connecting.establishConnection(QHostAddress::LocalHost, m_listening.serverPort());
        if (!QTest::qWaitFor([&] { return accepted && outgoing; }, waitMs))
            return;
        QObject::disconnect(&m_listening, nullptr, nullptr, nullptr);
        QObject::disconnect(&m_connecting, nullptr, nullptr, nullptr);
        alpha = std::make_unique<RemotePeer>(QStringLiteral("alpha"), accepted, useUdp);
        beta = std::make_unique<RemotePeer>(QStringLiteral("beta"), outgoing, useUdp);
    }

    ~RemotePeers()
    {
        // Each manager takes its link with it; the servers then end the
        // link threads.
        alpha.reset();
        beta.reset();
    }

    bool isLinked() const { return alpha && beta; }

    /// Both sides announce themselves and wait until each sees the other
    /// ready.
    bool announce(const QList<DeviceInfo>& alphaDevices = {}, const QList<DeviceInfo>& betaDevices = {})
    {
        alpha->announce(alphaDevices);
        beta->announce(betaDevices);
        return QTest::qWaitFor(
            [this] { return alpha->manager()->isInitialised() && beta->manager()->isInitialised(); }, waitMs);
    }

    std::unique_ptr<RemotePeer> alpha;
    std::unique_ptr<RemotePeer> beta;

private:
    ThreadedTcpServer m_listening;
    ThreadedTcpServer m_connecting;
};

} // namespace QuarnTest
