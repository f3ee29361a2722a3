#pragma once

#include "quarn_export.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

/// Applies what the links of one thread handed over, in turns: one message
/// at a time, always of the link that has had least of the thread's time
/// since it began to wait, for at most a slice of that time, after which
/// the thread's event loop runs (timers, values, other events) before the
/// next slice.
///
/// A thread serves every link of its manager from one event queue. In the
/// order they arrive, a backlog of one peer's costly messages would wait
/// before another peer's values and before the manager's own timers; in
/// turns, a link waits at most for the one message being applied, and the
/// thread's other work for at most a slice.
class QUARN_EXPORT LinkTurns : public QObject
{
    Q_OBJECT
public:
    /// The longest run of applying between two passes of the event loop;
    /// at least one message is applied in each.
    static constexpr int sliceMs = 5;

    /// What takes turns: a link's messages, waiting to be applied.
    class Taker
    {
    public:
        /// Applies the oldest message waiting; true when more wait.
        virtual bool applyOne() = 0;

    protected:
        ~Taker() = default;
    };

    /// The turns of the calling thread, shared by all its takers; made for
    /// the first and gone with the last.
    static std::shared_ptr<LinkTurns> ofThisThread();

    ~LinkTurns() override;

    /// The taker has messages waiting: it takes turns until it says it has
    /// none left.
    void wait(Taker* taker);
    /// The taker takes no more turns; called before it goes.
    void remove(Taker* taker);

private:
    LinkTurns();
    Q_DISABLE_COPY(LinkTurns)

    struct Waiting
    {
        Taker* taker = nullptr;
        /// The thread's time it had, in nanoseconds, counted from where the
        /// least served waiting taker stood when it began to wait.
        qint64 used = 0;
    };

    std::vector<Waiting>::iterator find(const Taker* taker);
    void takeTurns();

    std::vector<Waiting> m_waiting;
    /// Where the least served waiting taker stood when last chosen: a taker
    /// that begins to wait starts there, so time it spent idle is no credit
    /// against the others.
    qint64 m_level = 0;
    bool m_inTurn = false;
    QTimer m_next;
};
