#pragma once

#include "quarn_export.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/// A response whose bytes are made where the link sends it, in the link's
/// thread, and only once for however many links carry it. A device's
/// description is costly to encode, and the manager's thread has the
/// answers of every other device to handle meanwhile.
class QUARN_EXPORT DeferredResponse
{
public:
    explicit DeferredResponse(std::function<QByteArray()> make);

    /// Made at the first call, from any thread.
    QByteArray bytes() const;

private:
    std::function<QByteArray()> m_make;
    mutable std::once_flag m_made;
    mutable QByteArray m_bytes;
};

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
        enum class Kind { Query, Response, DeferredResponse, InitUdp, StartTransmission, Abort };
        Kind kind = Kind::Query;
        QByteArray bytes;
        bool useUdp = false;
        std::shared_ptr<const ::DeferredResponse> deferred;
        QString reason;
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
    /// The bytes of the queries and responses waiting; a deferred response
    /// counts once it is made, as it leaves.
    qint64 waitingBytes() const;

private:
    mutable QMutex m_mutex;
    const qint64 m_wakeAbove;
    std::deque<Batch> m_batches;
    qint64 m_bytes = 0;
};
