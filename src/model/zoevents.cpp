#include "model/zoevents.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

QList<ZoEventListener*> ZoEvents::listeners;
QMap<QString, ZoEvent::Level> ZoEvents::lastEventLevelBySender;

namespace {

// Devices in every worker thread send events and the host registers
// listeners from its own thread, so the shared tables sit behind one lock.
// Listeners are called without it: a listener in the sending thread may make
// a blocking call into another thread whose devices send events as well, and
// a lock held across that call would stop both threads for good. Instead
// every call in progress is noted, and a removal from another thread waits
// until the calls to that listener have ended, so a removed listener can be
// deleted at once.
struct Call
{
    ZoEventListener* listener;
    QThread* thread;
};

struct Channel
{
    QMutex mutex;
    QWaitCondition callEnded;
    QList<Call> calls;
};

Channel& channel()
{
    static Channel instance;
    return instance;
}

bool callsFromOtherThreads(const Channel& c, ZoEventListener* listener)
{
    QThread* self = QThread::currentThread();
    for (const Call& call : c.calls) {
        if (call.listener == listener && call.thread != self)
            return true;
    }
    return false;
}

void registerEventTypes()
{
    qRegisterMetaType<ZoEvent>("ZoEvent");
    qRegisterMetaType<ZoIncident>("ZoIncident");
    qRegisterMetaType<ZoEvent::Level>("ZoEvent::Level");
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(registerEventTypes)

void ZoEvents::registerEventListener(ZoEventListener* listener)
{
    Channel& c = channel();
    QMutexLocker lock(&c.mutex);
    listeners.append(listener);
}

void ZoEvents::removeEventListener(ZoEventListener* listener)
{
    Channel& c = channel();
    QMutexLocker lock(&c.mutex);
    listeners.removeAll(listener);
    // A call from this very thread is further up this thread's own stack
    // (the listener removes itself); waiting for it would never end.
    while (callsFromOtherThreads(c, listener))
        c.callEnded.wait(&c.mutex);
}

void ZoEvents::sendEvent(const QString& sender, const QString& text, const ZoEvent::Level& level,
                         const QDateTime& time, const bool& flag)
{
    {
        Channel& c = channel();
        QMutexLocker lock(&c.mutex);
        lastEventLevelBySender.insert(sender, level);
    }
    ZoEvent event;
    event.sender = sender;
    event.text = text;
    event.time = time;
    event.level = level;
    event.flag = flag;
    sendEvent(event);
}

void ZoEvents::sendEvent(const ZoEvent& event)
{
    Channel& c = channel();
    QList<ZoEventListener*> current;
    {
        QMutexLocker lock(&c.mutex);
        current = listeners;
    }
    for (ZoEventListener* listener : qAsConst(current))
        deliver(listener, event);
}

void ZoEvents::deliver(ZoEventListener* listener, const ZoEvent& event)
{
    Channel& c = channel();
    QThread* self = QThread::currentThread();
    {
        QMutexLocker lock(&c.mutex);
        if (!listeners.contains(listener))
            return;
        c.calls.append({listener, self});
    }
    // While the call is noted the listener cannot be removed and deleted
    // from another thread, so it may be touched here.
    if (listener->thread() == self) {
        QMetaObject::invokeMethod(listener, "onEventReceived", Qt::DirectConnection, Q_ARG(ZoEvent, event));
    } else {
        // Delivered through the listener's event loop, where it is checked
        // again: a listener removed before the event arrives hears nothing.
        QMetaObject::invokeMethod(
            listener, [listener, event] { deliver(listener, event); }, Qt::QueuedConnection);
    }
    QMutexLocker lock(&c.mutex);
    for (int i = c.calls.size() - 1; i >= 0; --i) {
        if (c.calls.at(i).listener == listener && c.calls.at(i).thread == self) {
            c.calls.removeAt(i);
            break;
        }
    }
    c.callEnded.wakeAll();
}

bool ZoEvents::hadError(QString sender)
{
    Channel& c = channel();
    QMutexLocker lock(&c.mutex);
    return lastEventLevelBySender.value(sender, ZoEvent::Normal) > ZoEvent::Normal;
}

ZoIncident::ZoIncident(const ZoIncident& other)
    : QObject(nullptr)
    , events(other.events)
    , source(other.source)
    , active(other.active)
    , acknowledged(other.acknowledged)
    , currentLevel(other.currentLevel)
{
}

ZoIncident& ZoIncident::operator=(const ZoIncident& other)
{
    events = other.events;
    source = other.source;
    active = other.active;
    acknowledged = other.acknowledged;
    currentLevel = other.currentLevel;
    return *this;
}
