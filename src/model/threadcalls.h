#pragma once

#include <QObject>
#include <QThread>

// Calls into an object's thread. A thread that is not running would never
// run a queued call, and nothing else touches its objects then, so such
// calls run in the caller's thread instead.

/// True when the object lives in another thread that runs its event loop.
inline bool livesInOtherRunningThread(const QObject* object)
{
    QThread* thread = object->thread();
    return thread && thread != QThread::currentThread() && thread->isRunning();
}

/// How to invoke a slot of the object: automatically when the caller need
/// not wait; when it must, blocking across a running thread and directly
/// otherwise.
inline Qt::ConnectionType callType(const QObject* object, bool sync)
{
    if (!sync || object->thread() == QThread::currentThread())
        return Qt::AutoConnection;
    return livesInOtherRunningThread(object) ? Qt::BlockingQueuedConnection : Qt::DirectConnection;
}
