#include "network/linkturns.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

thread_local std::weak_ptr<LinkTurns> t_turns;

} // namespace

std::shared_ptr<LinkTurns> LinkTurns::ofThisThread()
{
    std::shared_ptr<LinkTurns> turns = t_turns.lock();
    if (!turns) {
        turns.reset(new LinkTurns);
        t_turns = turns;
    }
    return turns;
}

LinkTurns::LinkTurns()
{
    // A timer of no interval fires once the event loop has handled what it
    // holds now: timers due and events posted meanwhile go first.
    m_next.setSingleShot(true);
    m_next.setInterval(0);
    connect(&m_next, &QTimer::timeout, this, &LinkTurns::takeTurns);
}

LinkTurns::~LinkTurns() = default;

std::vector<LinkTurns::Waiting>::iterator LinkTurns::find(const Taker* taker)
{
    return std::find_if(m_waiting.begin(), m_waiting.end(),
                        [taker](const Waiting& entry) { return entry.taker == taker; });
}

void LinkTurns::wait(Taker* taker)
{
    if (find(taker) != m_waiting.end())
        return;
    m_waiting.push_back(Waiting{taker, m_level});
    // Never from here: the message was handed over inside another one's
    // handling, or inside the reading of the link itself.
    if (!m_inTurn && !m_next.isActive())
        m_next.start();
}

void LinkTurns::remove(Taker* taker)
{
    const auto waiting = find(taker);
    if (waiting != m_waiting.end())
        m_waiting.erase(waiting);
}

void LinkTurns::takeTurns()
{
    // Applying a message may run an event loop of its own, in which this
    // timer fires again: the outer turn goes on where it was.
    if (m_inTurn)
        return;
    // The last taker may go while its message is applied.
    const std::shared_ptr<LinkTurns> keep = t_turns.lock();
    m_inTurn = true;
    QElapsedTimer slice;
    slice.start();
    qint64 last = 0;
    while (!m_waiting.empty()) {
        const auto least = std::min_element(m_waiting.begin(), m_waiting.end(),
                                            [](const Waiting& a, const Waiting& b) { return a.used < b.used; });
        Taker* const taker = least->taker;
        m_level = least->used;
        const bool more = taker->applyOne();
        const qint64 now = slice.nsecsElapsed();
        // The taker may have gone while its message was applied, and others
        // with it: it is looked for again.
        const auto served = find(taker);
        if (served != m_waiting.end()) {
            if (more)
                served->used += now - last;
            else
                m_waiting.erase(served);
        }
        last = now;
        if (now >= qint64(sliceMs) * 1000000)
            break;
    }
    m_inTurn = false;
    if (!m_waiting.empty())
        m_next.start();
}
