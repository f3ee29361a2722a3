/*
 * Shares one query limit among several peers, with one allowance for the whole and one for each
 * member's part. `hasRoom()` enrols a member as asking and tests its part; `take()` then charges
 * both part and whole. Whenever the number asking changes, all held parts are divided anew. The
 * list holds bare pointers, while each member keeps the whole alive and removes itself when
 * destroyed.
 */
#include "network/sharedqueryallowance.h"

#include <utility>

namespace {

constexpr qint64 nanosecondsPerMs = 1000000;

} // namespace

SharedQueryAllowance::SharedQueryAllowance(int perSecond, int burst, QueryAllowance::Clock clock)
    : m_clock(clock ? std::move(clock) : QueryAllowance::steadyClock())
    , m_whole(perSecond, burst, m_clock)
{
}

SharedQueryAllowance::~SharedQueryAllowance() = default;

std::unique_ptr<SharedQueryAllowance::Member> SharedQueryAllowance::join(
    const std::shared_ptr<SharedQueryAllowance>& allowance)
{
    if (!allowance)
        return nullptr;
    std::unique_ptr<Member> member(new Member(allowance));
    allowance->m_members.append(member.get());
    return member;
}

SharedQueryAllowance::Member::Member(std::shared_ptr<SharedQueryAllowance> whole)
    : m_whole(std::move(whole))
    , m_part(m_whole->perSecond(), m_whole->burst(), m_whole->m_clock)
{
}

SharedQueryAllowance::Member::~Member()
{
    if (m_asking)
        m_whole->stopAsking(*this);
    m_whole->m_members.removeOne(this);
}

bool SharedQueryAllowance::Member::hasRoom()
{
    SharedQueryAllowance& whole = *m_whole;
    if (!whole.m_whole.isLimited())
        return true;
    const qint64 now = whole.m_clock();
    // Runs before the time of asking is renewed, so a member back from a long pause can lose its
    // old part and start afresh.
    whole.expireIdle(now);
    m_askedAt = now;
    if (!m_asking)
        whole.startAsking(*this);
    return m_part.hasRoom();
}

void SharedQueryAllowance::Member::take()
{
    if (!m_whole->m_whole.isLimited())
        return;
    m_part.take();
    // `hasRoom()` tested only the part, so the whole is brought up to date here before it is
    // charged.
    m_whole->m_whole.refill();
    m_whole->m_whole.take();
}

int SharedQueryAllowance::Member::partPerSecond() const
{
    return m_part.perSecond() / m_part.m_rateWays;
}

int SharedQueryAllowance::Member::partBurst() const
{
    return m_part.burst() / m_part.m_burstWays;
}

void SharedQueryAllowance::startAsking(Member& member)
{
    member.m_asking = true;
    ++m_asking;
    redivide();
    // What the whole holds beyond the other parts: a member that left and
    // comes back, or a new one, takes no more than the others left over.
    m_whole.refill();
    // If the whole has 30 left and the others hold 12 and 10, the newcomer gets 8, or its capacity
    // if that is smaller.
    qint64 free = m_whole.m_left;
    for (const Member* other : qAsConst(m_members)) {
        if (other != &member && other->m_asking)
            free -= other->m_part.m_left;
    }
    member.m_part.m_left = qBound<qint64>(0, free, member.m_part.capacity());
}

void SharedQueryAllowance::stopAsking(Member& member)
{
    member.m_asking = false;
    --m_asking;
    redivide();
}

void SharedQueryAllowance::redivide()
{
    for (Member* member : qAsConst(m_members)) {
        // With 3 members asking, a rate of 100 gives each 25 and leaves 25 undivided; a burst of
        // 30 gives each 10.
        if (member->m_asking)
            member->m_part.divide(m_asking + 1, m_asking);
    }
}

void SharedQueryAllowance::expireIdle(qint64 now)
{
    // Looked at a few times in each idle span, not for every query.
    if (now < m_nextExpiry)
        return;
    const qint64 idle = qint64(idleMs) * nanosecondsPerMs;
    // Looks at most every 250 ms, and only when some member asks, so an idle part may be held
    // somewhat longer than `idleMs`.
    m_nextExpiry = now + idle / 4;
    bool expired = false;
    for (Member* member : qAsConst(m_members)) {
        if (member->m_asking && now - member->m_askedAt > idle) {
            member->m_asking = false;
            --m_asking;
            expired = true;
        }
    }
    if (expired)
        redivide();
}
