#pragma once

#include "quarn_export.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

class DeviceSnapshot;

/// What a manager's thread asks of its link, in the order it asked: the
/// link's thread takes the requests in batches, so a burst of messages costs
/// one wake-up of that thread instead of one each.
///
/// Shared by the manager's side and the link, so that either may go first.
class QUARN_EXPORT LinkOutbox
{
public:
    struct Request
    {
        /// The link makes the bytes of a description and of a notice in its
        /// own thread: a description is the response key ":" and the
        /// encoded description, a notice the text response key ":" first
        /// "/" second. What they are made of is shared, not copied, on the
        /// way, so the manager's thread allocates nothing for them.
        enum class Kind { Query, Response, Description, Notice, InitUdp, StartTransmission, Abort };
        Kind kind = Kind::Query;
        QByteArray bytes;
        bool useUdp = false;
        std::shared_ptr<const DeviceSnapshot> description;
        QString reason;
        QString key;
        QString first;
        QString second;

        static Request of(Kind kind) { return withBytes(kind, {}, false); }
        static Request withBytes(Kind kind, QByteArray bytes, bool useUdp)
        {
            Request request;
            request.kind = kind;
            request.bytes = std::move(bytes);
            request.useUdp = useUdp;
            return request;
        }

        /// The bytes it weighs while it waits: a description nothing, as it
        /// is encoded only when it leaves; a notice the length of its texts.
        qint64 weight() const { return bytes.size() + key.size() + first.size() + second.size(); }
    };

    using Batch = std::vector<Request>;

    /// `wakeAbove`: the bytes waiting past which the taker is woken again,
    /// though it was woken before and has not come yet.
    explicit LinkOutbox(qint64 wakeAbove);

    /// Appends a batch of requests; true when whoever takes them must be
    /// woken: the box was empty, or what waits has just passed `wakeAbove`.
    bool post(Batch&& batch);
    /// Takes the oldest batches, at least `count` requests when there are
    /// as many; `more` tells whether any are left, which the taker then has
    /// to come back for.
    std::vector<Batch> take(std::size_t count, bool& more);
    /// Puts requests taken but not carried out back in front of the rest.
    void putBack(Batch&& batch);
    /// The bytes the requests waiting weigh (`Request::weight`).
    qint64 waitingBytes() const;

private:
    mutable QMutex m_mutex;
    const qint64 m_wakeAbove;
    std::deque<Batch> m_batches;
    qint64 m_bytes = 0;
};
