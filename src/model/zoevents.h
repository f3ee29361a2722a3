#pragma once

#include "quarn_export.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>

/// One report of a problem or a recovery, apart from the log.
struct QUARN_EXPORT ZoEvent
{
    enum Level { Normal = 0, Alert = 1, Error = 2 };

    QString sender;
    QString text;
    QDateTime time;
    Level level = Normal;
    bool flag = false;
};
Q_DECLARE_METATYPE(ZoEvent)

/// A host object that receives events; it lives in any thread and gets them
/// through its own event loop when that is not the sender's thread.
class QUARN_EXPORT ZoEventListener : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    virtual void onEventReceived(ZoEvent event) = 0;
};

/// The process-wide event channel. It remembers the last level per sender
/// so that a device can announce that it works normally again. Safe to use
/// from every thread: listeners are called without any lock held, and a
/// listener is never called once its removal has returned.
class QUARN_EXPORT ZoEvents
{
public:
    static void registerEventListener(ZoEventListener* listener);
    /// Returns once no other thread is still calling the listener, so it may
    /// be deleted right after; it must therefore not be called from a thread
    /// that the listener's running call waits for.
    static void removeEventListener(ZoEventListener* listener);

    /// Records the sender's level and delivers the event.
    static void sendEvent(const QString& sender, const QString& text, const ZoEvent::Level& level,
                          const QDateTime& time, const bool& flag);
    /// Delivers an event without recording its level.
    static void sendEvent(const ZoEvent& event);

    /// True when the last level recorded for the sender is above Normal.
    static bool hadError(QString sender);

private:
    /// Calls one listener in its own thread, unless it was removed meanwhile.
    static void deliver(ZoEventListener* listener, const ZoEvent& event);

    // Both guarded by the channel's lock; only the functions above touch them.
    static QList<ZoEventListener*> listeners;
    static QMap<QString, ZoEvent::Level> lastEventLevelBySender;
};

/// A group of events, offered to hosts that track incidents.
class QUARN_EXPORT ZoIncident : public QObject
{
    Q_OBJECT
public:
    ZoIncident() = default;
    ZoIncident(const ZoIncident& other);
    ZoIncident& operator=(const ZoIncident& other);

    QList<ZoEvent> events;
    QString source;
    bool active = true;
    bool acknowledged = false;
    ZoEvent::Level currentLevel = ZoEvent::Normal;

signals:
    void eventAdded(ZoEvent evt);
    void incidentAcked(ZoIncident inc);
    void currentLevelChanged(ZoEvent::Level previousLevel, ZoEvent::Level currentLevel);
};
Q_DECLARE_METATYPE(ZoIncident)
