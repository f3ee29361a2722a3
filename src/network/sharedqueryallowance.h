#pragma once

#include "network/queryallowance.h"
#include "quarn_export.h"

#include <QList>

#include <memory>

/// What several peers may send together: `perSecond` queries on average
/// and `burst` at once. Each member that asked within the last second holds
/// a part of it: the burst divided by those members, the rate by them and
/// one more. A member within its part is never held back by what the others
/// send, and what the parts leave of the rate gathers for one that starts
/// asking, which finds its part however much the others send. A part
/// starts with what the others left of the whole, so that a peer that
/// links again, or many that come and go, gain nothing together. Used in
/// one thread only.
class QUARN_EXPORT SharedQueryAllowance
{
public:
    /// A member asking no more for this long gives its part back.
    static constexpr int idleMs = 1000;

    explicit SharedQueryAllowance(int perSecond, int burst, QueryAllowance::Clock clock = QueryAllowance::Clock());
    ~SharedQueryAllowance();
    Q_DISABLE_COPY(SharedQueryAllowance)

    int perSecond() const { return m_whole.perSecond(); }
    int burst() const { return m_whole.burst(); }
    /// The members holding a part now.
    int asking() const { return m_asking; }
    /// Every member, asking or not.
    int members() const { return int(m_members.size()); }

    /// One peer's hold on the allowance; it leaves the allowance with its
    /// part when destroyed.
    class QUARN_EXPORT Member
    {
    public:
        ~Member();
        Q_DISABLE_COPY(Member)

        /// Whether one more query of this member may be served now.
        bool hasRoom();
        /// Counts a query served; only after `hasRoom()`.
        void take();
        /// The part this member holds now, and the whole it holds it of.
        int partPerSecond() const;
        int partBurst() const;
        int wholePerSecond() const { return m_whole->perSecond(); }
        int wholeBurst() const { return m_whole->burst(); }

    private:
        friend class SharedQueryAllowance;
        explicit Member(std::shared_ptr<SharedQueryAllowance> whole);

        std::shared_ptr<SharedQueryAllowance> m_whole;
        QueryAllowance m_part;
        bool m_asking = false;
        qint64 m_askedAt = 0;
    };

    static std::unique_ptr<Member> join(const std::shared_ptr<SharedQueryAllowance>& allowance);

private:
    /// Gives a member that starts asking its part.
    void startAsking(Member& member);
    void stopAsking(Member& member);
    /// Takes back the parts of members that stopped asking.
    void expireIdle(qint64 now);
    /// Divides every part held anew, after a member started or stopped.
    void redivide();

    QueryAllowance::Clock m_clock;
    /// What is left of the whole; never less than the parts hold together.
    QueryAllowance m_whole;
    QList<Member*> m_members;
    int m_asking = 0;
    qint64 m_nextExpiry = 0;
};
