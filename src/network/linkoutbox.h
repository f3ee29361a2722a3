#pragma once

#include "network/linkbudget.h"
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
/// What waits is counted by what it costs while it waits, in the outbox's
/// own count and in the process-wide budget of all links.
class QUARN_EXPORT LinkOutbox
{
public:
    /// What one request costs beside its content: the request itself (80
    /// bytes), the header of its byte array and the allocator's rounding,
    /// measured at 113 to 115 bytes for responses of 15 to 205 bytes staged
    /// in batches as a manager stages them. A value of a bridged signal is a
    /// few dozen bytes, so a count of content alone would see a quarter of
    /// what a backlog of values costs.
    static constexpr qint64 requestOverhead = 128;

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
        /// What it was counted at when it was posted.
        qint64 counted = 0;

        static Request of(Kind kind) { return withBytes(kind, {}, false); }
        static Request withBytes(Kind kind, QByteArray bytes, bool useUdp)
        {
            Request request;
            request.kind = kind;
            request.bytes = std::move(bytes);
            request.useUdp = useUdp;
            return request;
        }

        /// The bytes it costs while it waits: its content (a description
        /// at its encoded size, texts at two bytes a character) and the
        /// overhead of a request. A description shared with other links is
        /// counted whole in each: a slow link may be all that keeps it.
        qint64 weight() const;
    };

    using Batch = std::vector<Request>;

    /// `wakeAbove`: the bytes waiting past which the taker is woken again,
    /// though it was woken before and has not come yet.
    explicit LinkOutbox(qint64 wakeAbove);
    ~LinkOutbox();

    /// Appends a batch of requests; true when whoever takes them must be
    /// woken: the box was empty, or what waits has just passed `wakeAbove`.
    /// Once the box is closed, requests are dropped.
    bool post(Batch&& batch);
    /// Takes the oldest batches, at least `count` requests when there are
    /// as many; `more` tells whether any are left, which the taker then has
    /// to come back for.
    std::vector<Batch> take(std::size_t count, bool& more);
    /// Puts requests taken but not carried out back in front of the rest.
    void putBack(Batch&& batch);
    /// The bytes the requests waiting weigh (`Request::weight`).
    qint64 waitingBytes() const;
    /// Drops what waits and every later request: the link has ended.
    void close();

    /// This link's account in the process-wide budget.
    const std::shared_ptr<LinkBudget::Account>& account() const { return m_account; }

private:
    Q_DISABLE_COPY(LinkOutbox)

    mutable QMutex m_mutex;
    const qint64 m_wakeAbove;
    const std::shared_ptr<LinkBudget::Account> m_account;
    std::deque<Batch> m_batches;
    qint64 m_bytes = 0;
    bool m_closed = false;
};
