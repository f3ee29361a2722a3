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
/// own count and in the process-wide budget of all links. A shared run is
/// made once for all the links it is handed to: the budget counts it once,
/// whole, while any link still has part of it to carry out, and a link's
/// own account holds only what was posted to it alone.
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

    class SharedRun;

    struct Request
    {
        /// The link makes the bytes of a description and of a notice in its
        /// own thread: a description is the response key ":" and the
        /// encoded description, a notice the text response key ":" first
        /// "/" second. What they are made of is shared, not copied, on the
        /// way, so the manager's thread allocates nothing for them.
        /// A shared request stands for a run of descriptions and notices
        /// made once and carried out by every link it is handed to, each
        /// from where it stopped: what a manager sends each peer that
        /// links to it costs its thread one request per peer.
        enum class Kind { Query, Response, Description, Notice, InitUdp, StartTransmission, Abort, Shared };
        Kind kind = Kind::Query;
        QByteArray bytes;
        bool useUdp = false;
        std::shared_ptr<const DeviceSnapshot> description;
        QString reason;
        QString key;
        QString first;
        QString second;
        /// Of a shared request: the run, and how many of its requests this
        /// link has carried out.
        std::shared_ptr<const SharedRun> run;
        std::size_t done = 0;
        /// Of a posted shared request: the run's account in the budget,
        /// closed when the last link holding the run lets it go.
        std::shared_ptr<LinkBudget::Account> runAccount;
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
        /// counted whole in each: a slow link may be all that keeps it. A
        /// shared run weighs what its requests not carried out yet would
        /// weigh posted one by one.
        qint64 weight() const;
    };

    using Batch = std::vector<Request>;

    /// Descriptions and notices made once, in their order, to be handed to
    /// several links as one shared request each.
    class QUARN_EXPORT SharedRun
    {
    public:
        /// Messages only (queries, responses, descriptions, notices): a link
        /// carries them out without taking their content.
        explicit SharedRun(Batch requests);
        const Batch& requests() const { return m_requests; }
        /// The weight of the requests from `first` on.
        qint64 weightFrom(std::size_t first) const;
        /// Its account in the budget, counting the whole run, opened for
        /// the first link to hold it and shared by every link that does.
        std::shared_ptr<LinkBudget::Account> account() const;

    private:
        Q_DISABLE_COPY(SharedRun)

        Batch m_requests;
        mutable QMutex m_accountLock;
        mutable std::weak_ptr<LinkBudget::Account> m_account;
        /// The weight of the requests from each index on, and 0 past the last.
        std::vector<qint64> m_weightFrom;
    };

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
    /// The part of those that is shared runs, at what they have left.
    qint64 sharedBytes() const;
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
    qint64 m_sharedBytes = 0;
    bool m_closed = false;
};
