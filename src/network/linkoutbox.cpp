/*
 * Queues batches of requests between the thread that posts and the one that takes, and keeps two
 * byte counts in step with the queue. A request is weighed once in post, and take and putBack then
 * reckon with that stored figure. Shared runs count towards this box but are charged to an account
 * of their own, so the link's account moves by the rest alone. That account is updated after the
 * box's lock is released.
 */
#include "network/linkoutbox.h"

#include "model/devicesnapshot.h"

#include <QMutexLocker>

#include <utility>

namespace {

// What a batch was counted at, all of it and the part of shared runs.
struct Counted
{
    qint64 bytes = 0;
    qint64 shared = 0;

    Counted& operator+=(const Counted& other)
    {
        bytes += other.bytes;
        shared += other.shared;
        return *this;
    }
};

Counted countedIn(const LinkOutbox::Batch& batch)
{
    Counted counted;
    for (const LinkOutbox::Request& request : batch) {
        counted.bytes += request.counted;
        if (request.run)
            counted.shared += request.counted;
    }
    return counted;
}

} // namespace

qint64 LinkOutbox::Request::weight() const
{
    // A run partly carried out weighs only its rest, so the figure falls as `done` grows.
    if (run)
        return run->weightFrom(done);
    // QString sizes count UTF-16 units, two bytes each, whereas the byte array's size is in bytes
    // already.
    qint64 content = bytes.size() + 2 * qint64(key.size() + first.size() + second.size() + reason.size());
    if (description)
        content += description->encodedSize();
    return content + requestOverhead;
}

LinkOutbox::SharedRun::SharedRun(Batch requests)
    : m_requests(std::move(requests))
    , m_weightFrom(m_requests.size() + 1, 0)
{
    // Summed from the back: weights of 200 and 300 give 500, 300, 0, so the weight of any rest is
    // one lookup.
    for (std::size_t index = m_requests.size(); index > 0; --index)
        m_weightFrom[index - 1] = m_weightFrom[index] + m_requests[index - 1].weight();
}

qint64 LinkOutbox::SharedRun::weightFrom(std::size_t first) const
{
    return m_weightFrom[qMin(first, m_requests.size())];
}

std::shared_ptr<LinkBudget::Account> LinkOutbox::SharedRun::account() const
{
    std::shared_ptr<LinkBudget::Account> account;
    {
        QMutexLocker lock(&m_accountLock);
        // Only a weak reference is kept here, so the account lives as long as some request holds
        // it; after that the next caller opens and charges a new one.
        account = m_account.lock();
        if (account)
            return account;
        account = LinkBudget::open();
        m_account = account;
    }
    // The run is held whole while any link carries part of it. Outside the
    // lock: passing the budget's bound may end links.
    account->addWaiting(weightFrom(0));
    return account;
}

LinkOutbox::LinkOutbox(qint64 wakeAbove)
    : m_wakeAbove(wakeAbove)
    , m_account(LinkBudget::open())
{
}

LinkOutbox::~LinkOutbox()
{
    m_account->close();
}

bool LinkOutbox::post(Batch&& batch)
{
    if (batch.empty())
        return false;
    // Weighed before the lock: a description is measured field by field.
    for (Request& request : batch) {
        request.counted = request.weight();
        if (request.run && !request.runAccount)
            request.runAccount = request.run->account();
    }
    const Counted counted = countedIn(batch);
    bool wake = false;
    {
        QMutexLocker lock(&m_mutex);
        if (m_closed)
            return false;
        const bool wasEmpty = m_batches.empty();
        // With a bound of 1000, going from 900 to 1100 wakes the taker, and a further post at 1100
        // does not.
        const bool passing = m_bytes <= m_wakeAbove && m_bytes + counted.bytes > m_wakeAbove;
        m_batches.push_back(std::move(batch));
        m_bytes += counted.bytes;
        m_sharedBytes += counted.shared;
        wake = wasEmpty || passing;
    }
    // Outside the lock: passing the budget's bound may end other links.
    m_account->addWaiting(counted.bytes - counted.shared);
    return wake;
}

void LinkOutbox::putBack(Batch&& batch)
{
    if (batch.empty())
        return;
    const Counted counted = countedIn(batch);
    {
        QMutexLocker lock(&m_mutex);
        if (m_closed)
            return;
        m_batches.push_front(std::move(batch));
        m_bytes += counted.bytes;
        m_sharedBytes += counted.shared;
    }
    m_account->addWaiting(counted.bytes - counted.shared);
}

qint64 LinkOutbox::waitingBytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_bytes;
}

qint64 LinkOutbox::sharedBytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_sharedBytes;
}

void LinkOutbox::close()
{
    // Declared outside the block, so the batches are destroyed after the lock is released.
    std::deque<Batch> dropped;
    {
        QMutexLocker lock(&m_mutex);
        m_closed = true;
        m_bytes = 0;
        m_sharedBytes = 0;
        dropped.swap(m_batches);
    }
    m_account->close();
}

std::vector<LinkOutbox::Batch> LinkOutbox::take(std::size_t count, bool& more)
{
    std::vector<Batch> taken;
    Counted counted;
    {
        QMutexLocker lock(&m_mutex);
        std::size_t requests = 0;
        // Batches are not split: asked for 10 with batches of 6 waiting, it takes two, 12
        // requests.
        while (!m_batches.empty() && requests < count) {
            requests += m_batches.front().size();
            counted += countedIn(m_batches.front());
            taken.push_back(std::move(m_batches.front()));
            m_batches.pop_front();
        }
        m_bytes -= counted.bytes;
        m_sharedBytes -= counted.shared;
        more = !m_batches.empty();
    }
    // Zero or negative: what was taken leaves the account, shared runs excepted.
    m_account->addWaiting(counted.shared - counted.bytes);
    return taken;
}
