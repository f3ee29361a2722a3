#pragma once

#include "quarn_export.h"

#include <QObject>

#include <functional>
#include <memory>
#include <utility>

/// Reads of objects that live in another running thread, run in that thread
/// and waited for at most `waitLimitMs`, so a busy or stuck thread cannot
/// freeze the host or a save. A thread that did not answer in time counts
/// as stalled until that read has run (or can no longer run); reads of its
/// objects meanwhile give up at once instead of waiting again.
class QUARN_EXPORT ThreadRead
{
public:
    /// How long a read waits for the object's thread.
    static constexpr int waitLimitMs = 2000;

    /// Runs `read` in the thread of `context` and waits for it. False when
    /// the thread is stalled or did not answer in time; `read` may then
    /// still run later, so it must own everything it touches, `context`
    /// aside (a read still waiting when `context` is deleted is dropped).
    /// The first read that finds a thread not answering logs it once, naming
    /// `context` and the thread.
    static bool run(QObject* context, std::function<void()> read);

    /// The value `read` returns in the thread of `context`; false, and
    /// `result` untouched, when that thread did not answer.
    template <typename T, typename Read>
    static bool value(QObject* context, Read read, T& result)
    {
        auto answer = std::make_shared<T>();
        if (!run(context, [answer, read] { *answer = read(); }))
            return false;
        result = std::move(*answer);
        return true;
    }

    /// True while reads of objects of `thread` give up at once.
    static bool isStalled(const QThread* thread);
};
