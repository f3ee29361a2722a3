#include "network/waitingconnections.h"

#include <QSet>

#include <iterator>

void WaitingConnections::add(const QString& peer, const QString& remote, const QString& text)
{
    Peer& waiting = m_peers[peer];
    if (waiting.deviceOf.contains(text))
        return;
    const QString device = remote.toLower();
    waiting.order.append(text);
    waiting.deviceOf.insert(text, device);
    waiting.byDevice[device].append(text);
}

QStringList WaitingConnections::texts(const QString& peer) const
{
    const auto found = m_peers.constFind(peer);
    if (found == m_peers.cend())
        return {};
    // A text taken and parked again is listed where it was parked first.
    QStringList texts;
    QSet<QString> listed;
    texts.reserve(found->deviceOf.size());
    for (const QString& text : found->order) {
        if (found->deviceOf.contains(text) && !listed.contains(text)) {
            listed.insert(text);
            texts.append(text);
        }
    }
    return texts;
}

QStringList WaitingConnections::take(const QString& peer)
{
    const QStringList taken = texts(peer);
    m_peers.remove(peer);
    return taken;
}

QStringList WaitingConnections::takeNaming(const QString& peer, const QString& remote)
{
    const auto found = m_peers.find(peer);
    if (found == m_peers.end())
        return {};
    const QStringList taken = found->byDevice.take(remote.toLower());
    for (const QString& text : taken)
        found->deviceOf.remove(text);
    settle(peer);
    return taken;
}

void WaitingConnections::remove(const QString& text)
{
    for (auto peer = m_peers.begin(); peer != m_peers.end();) {
        drop(*peer, text);
        peer = peer->deviceOf.isEmpty() ? m_peers.erase(peer) : std::next(peer);
    }
}

void WaitingConnections::renameTexts(const std::function<QString(const QString&)>& rename)
{
    for (auto peer = m_peers.begin(); peer != m_peers.end(); ++peer) {
        bool changed = false;
        for (auto text = peer->deviceOf.cbegin(); text != peer->deviceOf.cend() && !changed; ++text)
            changed = rename(text.key()) != text.key();
        if (!changed)
            continue;
        Peer renamed;
        for (const QString& text : qAsConst(peer->order)) {
            const auto device = peer->deviceOf.constFind(text);
            if (device == peer->deviceOf.cend())
                continue;
            const QString now = rename(text);
            if (renamed.deviceOf.contains(now))
                continue;
            renamed.order.append(now);
            renamed.deviceOf.insert(now, device.value());
            renamed.byDevice[device.value()].append(now);
        }
        *peer = std::move(renamed);
    }
}

void WaitingConnections::drop(Peer& peer, const QString& text)
{
    const auto device = peer.deviceOf.find(text);
    if (device == peer.deviceOf.end())
        return;
    const auto texts = peer.byDevice.find(device.value());
    if (texts != peer.byDevice.end()) {
        texts->removeOne(text);
        if (texts->isEmpty())
            peer.byDevice.erase(texts);
    }
    peer.deviceOf.erase(device);
}

void WaitingConnections::settle(const QString& name)
{
    const auto peer = m_peers.find(name);
    if (peer == m_peers.end())
        return;
    if (peer->deviceOf.isEmpty()) {
        m_peers.erase(peer);
        return;
    }
    // The order list keeps taken texts until they are as many as those
    // still waiting, so that taking each device's texts in turn stays
    // linear in all that were parked.
    if (peer->order.size() > 2 * peer->deviceOf.size()) {
        peer->order = texts(name);
    }
}
