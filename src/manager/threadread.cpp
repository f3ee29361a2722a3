#include "manager/threadread.h"

#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>

namespace {

/// One read handed to another thread. It lives as long as the queued call
/// that carries it, so it also ends when that call is dropped unrun.
class Pending
{
public:
    explicit Pending(QThread* thread) : m_thread(thread) {}
    ~Pending();

    void finish();
    /// Called by the waiting side once its wait has run out: true when the
    /// read finished after all, otherwise the thread is marked stalled and
    /// the caller must report it.
    bool finishedOrStall();

    QSemaphore answered;

private:
    QThread* m_thread;
    bool m_finished = false;
    bool m_marksStall = false;
};

// The stalled threads, each with the read whose end clears the mark.
QMutex& stallLock()
{
    static QMutex lock;
    return lock;
}

QHash<const QThread*, const Pending*>& stalled()
{
    static QHash<const QThread*, const Pending*> table;
    return table;
}

Pending::~Pending()
{
    QMutexLocker lock(&stallLock());
    if (m_marksStall && stalled().value(m_thread) == this)
        stalled().remove(m_thread);
}

void Pending::finish()
{
    {
        QMutexLocker lock(&stallLock());
        m_finished = true;
    }
    answered.release();
}

bool Pending::finishedOrStall()
{
    QMutexLocker lock(&stallLock());
    if (m_finished)
        return true;
    m_marksStall = true;
    stalled().insert(m_thread, this);
    return false;
}

} // namespace

bool ThreadRead::run(QObject* context, std::function<void()> read)
{
    QThread* thread = context->thread();
    if (isStalled(thread))
        return false;

    auto pending = std::make_shared<Pending>(thread);
    QMetaObject::invokeMethod(
        context,
        [pending, read] {
            read();
            pending->finish();
        },
        Qt::QueuedConnection);
    if (pending->answered.tryAcquire(1, waitLimitMs))
        return true;
    if (pending->finishedOrStall()) {
        pending->answered.acquire();
        return true;
    }
    qWarning().noquote() << QStringLiteral("Device \"%1\" in thread \"%2\" did not answer within %3 ms; its last "
                                           "known values stand in until the thread is free again")
                                .arg(context->objectName(), thread->objectName())
                                .arg(waitLimitMs);
    return false;
}

bool ThreadRead::isStalled(const QThread* thread)
{
    QMutexLocker lock(&stallLock());
    return stalled().contains(thread);
}
