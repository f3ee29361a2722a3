#pragma once

#include "quarn_export.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

/// The connections across managers that wait: for their peer to link, or
/// for the peer's device they name to appear. Each is kept as its text
/// ("sender/receiver/signal/slot") under the peer's name, in the order it
/// was parked, and found by that peer's device as well: a device that
/// appears on a linked peer takes the connections waiting for it without a
/// pass over all that wait.
class QUARN_EXPORT WaitingConnections
{
public:
    /// Parks `text`, which names the peer's device `remote` (a qualified
    /// name, in any letter case), under `peer`; parked already, it stays
    /// once.
    void add(const QString& peer, const QString& remote, const QString& text);
    /// The texts waiting for `peer`, in the order they were parked.
    QStringList texts(const QString& peer) const;
    bool waitsFor(const QString& peer) const { return m_peers.contains(peer); }
    /// The peers anything waits for.
    QStringList peers() const { return m_peers.keys(); }
    /// Takes every text waiting for `peer`, in the order they were parked.
    QStringList take(const QString& peer);
    /// Takes the texts waiting for the peer's device `remote`, whatever its
    /// letter case.
    QStringList takeNaming(const QString& peer, const QString& remote);
    /// Drops the text wherever it waits.
    void remove(const QString& text);
    /// Every entry the table holds, texts no longer waiting among them, so
    /// that a test sees what parking and dropping leave behind.
    int held() const;
    /// Puts each text through `rename`, which gives it back as it is or
    /// with a local end renamed; the remote ends stay as they are.
    void renameTexts(const std::function<QString(const QString&)>& rename);

private:
    struct Peer
    {
        /// Every text parked, taken ones included until the next compaction.
        QStringList order;
        /// The texts still waiting, with their remote device in lower case.
        QHash<QString, QString> deviceOf;
        QHash<QString, QStringList> byDevice;
    };
    /// False when the text did not wait for that peer.
    static bool drop(Peer& peer, const QString& text);
    static QStringList listed(const Peer& peer);
    /// Drops what the order list holds of texts no longer waiting, once
    /// they outnumber those that do.
    static void compact(Peer& peer);
    void settle(const QString& name);

    QMap<QString, Peer> m_peers;
};
