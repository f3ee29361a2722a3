#include "model/zoevents.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

// Devices in every worker thread send events, and the host registers
// listeners from its own thread, so the shared tables sit behind one lock.
// Delivery holds it too, so that a listener removed from another thread is
// never called afterwards; it is recursive because a listener in the
// sending thread is called directly and may register or send in return.
struct Channel
{
    QRecursiveMutex mutex;
    QList<ZoEventListener*> listeners;
    QMap<QString, ZoEvent::Level> lastEventLevelBySender;
};

Channel& channel()
{
    static Channel instance;
    return instance;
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
    c.listeners.append(listener);
}

void ZoEvents::removeEventListener(ZoEventListener* listener)
{
    Channel& c = channel();
    QMutexLocker lock(&c.mutex);
    c.listeners.removeAll(listener);
}

void ZoEvents::sendEvent(const QString& sender, const QString& text, const ZoEvent::Level& level,
                         const QDateTime& time, const bool& flag)
{
    {
        Channel& c = channel();
        QMutexLocker lock(&c.mutex);
        c.lastEventLevelBySender.insert(sender, level);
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
    QMutexLocker lock(&c.mutex);
    const QList<ZoEventListener*> listeners = c.listeners;
    for (ZoEventListener* listener : listeners)
        QMetaObject::invokeMethod(listener, "onEventReceived", Qt::AutoConnection, Q_ARG(ZoEvent, event));
}

bool ZoEvents::hadError(QString sender)
{
    Channel& c = channel();
    QMutexLocker lock(&c.mutex);
    return c.lastEventLevelBySender.value(sender, ZoEvent::Normal) > ZoEvent::Normal;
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
