/*
 * Keeps the parked texts of each peer in three structures: a list for their order, a hash from
 * every waiting text to its device, and the texts of each device. The hash decides what still
 * waits. The order list may lag behind it, so it is read out through listed(), which filters it. A
 * peer with nothing left waiting is erased, which is what lets waitsFor() and peers() look at the
 * keys alone.
 */
#include "network/waitingconnections.h"

#include <QSet>

#include <iterator>

void WaitingConnections::add(const QString& peer, const QString& remote, const QString& text)
{
    // This makes the peer's entry if there is none. The early return leaves no empty entry behind,
    // as it needs one that already holds the text.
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
    return found == m_peers.cend() ? QStringList() : listed(found.value());
}

QStringList WaitingConnections::listed(const Peer& peer)
{
    // A text taken and parked again is listed where it was parked first.
    QStringList texts;
    QSet<QString> seen;
    texts.reserve(peer.deviceOf.size());
    for (const QString& text : peer.order) {
        if (peer.deviceOf.contains(text) && !seen.contains(text)) {
            seen.insert(text);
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
        if (drop(*peer, text))
            compact(*peer);
        peer = peer->deviceOf.isEmpty() ? m_peers.erase(peer) : std::next(peer);
    }
}

int WaitingConnections::held() const
{
    int held = 0;
    for (const Peer& peer : m_peers) {
        // A waiting text counts once in each of the three structures, and a stale entry of the
        // order list adds one more.
        held += peer.order.size() + peer.deviceOf.size();
        for (const QStringList& texts : peer.byDevice)
            held += texts.size();
    }
    return held;
}

void WaitingConnections::renameTexts(const std::function<QString(const QString&)>& rename)
{
    for (auto peer = m_peers.begin(); peer != m_peers.end(); ++peer) {
        bool changed = false;
        // The texts of a changed peer go through rename again below, so it must give the same
        // answer for the same text each time.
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
            // When two texts become the same, the first in the order keeps its place and its
            // device. This also skips a text listed twice.
            if (renamed.deviceOf.contains(now))
                continue;
            renamed.order.append(now);
            renamed.deviceOf.insert(now, device.value());
            renamed.byDevice[device.value()].append(now);
        }
        *peer = std::move(renamed);
    }
}

bool WaitingConnections::drop(Peer& peer, const QString& text)
{
    const auto device = peer.deviceOf.find(text);
    if (device == peer.deviceOf.end())
        return false;
    const auto texts = peer.byDevice.find(device.value());
    if (texts != peer.byDevice.end()) {
        texts->removeOne(text);
        if (texts->isEmpty())
            peer.byDevice.erase(texts);
    }
    peer.deviceOf.erase(device);
    return true;
}

void WaitingConnections::settle(const QString& name)
{
    const auto peer = m_peers.find(name);
    if (peer == m_peers.end())
        return;
    if (peer->deviceOf.isEmpty())
        m_peers.erase(peer);
    else
        compact(*peer);
}

// With 2 texts still waiting, an order list of 4 is kept and one of 5 is rebuilt to 2.
void WaitingConnections::compact(Peer& peer)
{
    // The order list keeps taken and dropped texts until they are as many
    // as those still waiting, so that taking or dropping texts one by one
    // stays linear in all that were parked.
    if (peer.order.size() > 2 * peer.deviceOf.size())
        peer.order = listed(peer);
}
