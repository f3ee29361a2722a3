#include "manager/devicemanager.h"

#include "manager/addressset.h"
#include "manager/devicecallscope.h"
#include "model/baseconverter.h"
#include "model/basesystemdevice.h"
#include "model/threadcalls.h"

#include <QAbstractEventDispatcher>
#include <QAtomicInt>
#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSemaphore>
#include <QVector>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace {

constexpr int shutdownWaitMs = 5000;
constexpr int progressReportMs = 1000;
constexpr int waitSliceMs = 100;
/// How long shutdown waits for a thread to finish a device's `preShutdown()`
/// or to hand its devices back.
constexpr int threadAnswerWaitMs = 2000;

qint64 monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

/// Qt's debug notation of a value, as one text.
template <typename T>
QString debugText(const T& value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text;
}

/// The registered device that sent a signal, or null: an answer may come
/// from a device that has been removed meanwhile. The sender is compared as
/// an address only: a removed device may be in the middle of its deletion in
/// its own thread, so nothing of it may be read before it is known to be one
/// of ours.
BaseDevice* registeredSender(const AddressSet& registered, QObject* sender)
{
    if (!sender || !registered.contains(sender))
        return nullptr;
    return static_cast<BaseDevice*>(sender);
}

/// The names in the order of the device table, which is how they are shown.
QStringList inTableOrder(const QSet<QString>& names)
{
    QStringList list(names.cbegin(), names.cend());
    std::sort(list.begin(), list.end());
    return list;
}

/// Runs a call in the object's thread and waits for it at most `waitMs`.
/// An object whose thread is this one, or is not running, is called here.
/// Answers false when the thread did not finish the call in time; the call
/// then still runs whenever that thread gets to it.
bool runInObjectThread(QObject* object, const std::function<void()>& call, int waitMs)
{
    if (!livesInOtherRunningThread(object)) {
        call();
        return true;
    }
    const auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        object,
        [call, done] {
            call();
            done->release();
        },
        Qt::QueuedConnection);
    return done->tryAcquire(1, waitMs);
}

/// Runs `preShutdown()` of devices that share a thread one after the other
/// in that thread, each finished before the next begins, in one call: a call
/// per device would cost a thread switch each, which dominates the shutdown
/// of a large graph. The wait lasts while the devices get on: a thread in
/// which one device does not finish within `threadAnswerWaitMs` is entered
/// as unresponsive, and the rest of the call still runs whenever it gets to
/// it. The devices of an unresponsive thread are queued behind its first.
void preShutdownInThread(const QList<BaseDevice*>& devices, const AddressSet& registered,
                         QSet<QThread*>& unresponsive)
{
    BaseDevice* first = devices.first();
    QThread* thread = first->thread();
    if (unresponsive.contains(thread)) {
        for (BaseDevice* device : devices)
            QMetaObject::invokeMethod(device, "preShutdown", Qt::QueuedConnection);
        return;
    }
    if (!livesInOtherRunningThread(first)) {
        // An earlier device's preShutdown() may have removed a later one.
        for (BaseDevice* device : devices) {
            if (registered.contains(device))
                device->preShutdown();
        }
        return;
    }
    struct Progress
    {
        QAtomicInt done;
        QSemaphore finished;
        /// Guards the registry's reads in the device's thread against the
        /// manager, which gives up waiting under this lock: from then on it
        /// may change the registry, so the call may only read its pointers.
        QMutex lock;
        bool abandoned = false;
    };
    const auto progress = std::make_shared<Progress>();
    QList<QPointer<BaseDevice> > batch;
    batch.reserve(devices.size());
    for (BaseDevice* device : devices)
        batch.append(device);
    const AddressSet* const registry = &registered;
    QMetaObject::invokeMethod(
        first,
        [batch, progress, registry] {
            for (const QPointer<BaseDevice>& device : batch) {
                // An earlier device's preShutdown() may have removed a later
                // one, which is not deleted before this call returns.
                bool due = !device.isNull();
                {
                    QMutexLocker lock(&progress->lock);
                    if (due && !progress->abandoned)
                        due = registry->contains(device.data());
                }
                if (due)
                    device->preShutdown();
                progress->done.ref();
            }
            progress->finished.release();
        },
        Qt::QueuedConnection);
    int seen = 0;
    while (!progress->finished.tryAcquire(1, threadAnswerWaitMs)) {
        const int done = progress->done.loadAcquire();
        if (done == seen) {
            QMutexLocker lock(&progress->lock);
            progress->abandoned = true;
            unresponsive.insert(thread);
            return;
        }
        seen = done;
    }
}

/// One device's `_deinitialise`, as its class declares it.
struct DeinitialiseCall
{
    QPointer<BaseDevice> device;
    QMetaMethod slot;
    /// Set for a device that initialised after the others got their
    /// `preShutdown()`: it gets its own first.
    bool preShutdownFirst = false;
};

/// Runs a device's `preShutdown()`, when it has initialised, and then its
/// `_deinitialise`, in the device's thread.
void stopDevice(BaseDevice* device, const QMetaMethod& slot)
{
    if (device->isInitialised())
        device->preShutdown();
    slot.invoke(device, Qt::DirectConnection);
}

/// Queues a device's `_deinitialise`, with its `preShutdown()` first when
/// asked, into the device's thread.
void queueDeinitialise(const DeinitialiseCall& call)
{
    BaseDevice* device = call.device.data();
    if (!device)
        return;
    if (!call.preShutdownFirst) {
        call.slot.invoke(device, Qt::QueuedConnection);
        return;
    }
    const QMetaMethod slot = call.slot;
    QMetaObject::invokeMethod(device, [device, slot] { stopDevice(device, slot); }, Qt::QueuedConnection);
}

/// Runs `_deinitialise` of the devices of this thread one after the other,
/// in one posted call: a call per device would cost a posted event and a
/// wake-up each, which dominates the shutdown of a large graph. The call
/// goes to the thread's event dispatcher, so that no device's deletion can
/// take the others' calls with it. The devices of another thread get a call
/// each: there the posting overlaps with the thread's work, where a single
/// call would send all their answers back to this thread in one burst.
void deinitialiseInThread(QThread* thread, const QVector<DeinitialiseCall>& calls)
{
    QObject* dispatcher =
        thread && thread == QThread::currentThread() ? QAbstractEventDispatcher::instance(thread) : nullptr;
    if (!dispatcher) {
        for (const DeinitialiseCall& call : calls)
            queueDeinitialise(call);
        return;
    }
    QMetaObject::invokeMethod(
        dispatcher,
        [calls] {
            for (const DeinitialiseCall& call : calls) {
                BaseDevice* device = call.device.data();
                if (!device)
                    continue;
                // One that went to another thread meanwhile is called there.
                if (device->thread() != QThread::currentThread())
                    queueDeinitialise(call);
                else if (call.preShutdownFirst)
                    stopDevice(device, call.slot);
                else
                    call.slot.invoke(device, Qt::DirectConnection);
            }
        },
        Qt::QueuedConnection);
}

/// What a shutdown under way knows of the devices that had not answered
/// their initialisation when their deinitialisations went out. One that
/// answers during the wait is stopped then. The wait lasts until each
/// thread with such a device has got past what was queued there before the
/// shutdown: an initialisation that was still to come has then run, and its
/// answer has reached the manager.
class ShutdownProgress
{
public:
    explicit ShutdownProgress(const QObject* manager) : m_manager(manager), m_outer(s_innermost)
    {
        s_innermost = this;
    }
    ~ShutdownProgress()
    {
        s_innermost = m_outer;
        // A mark that runs later has no wait to wake.
        QMutexLocker lock(&m_marks->lock);
        m_marks->waiting = nullptr;
    }
    Q_DISABLE_COPY(ShutdownProgress)

    /// The shutdown of that manager under way in this thread, or null.
    static ShutdownProgress* of(const QObject* manager)
    {
        for (ShutdownProgress* progress = s_innermost; progress; progress = progress->m_outer) {
            if (progress->m_manager == manager)
                return progress;
        }
        return nullptr;
    }

    /// The call of `_deinitialise` for a device, the slot looked up once per
    /// class rather than by name for every device.
    DeinitialiseCall callFor(BaseDevice* device, bool preShutdownFirst)
    {
        const QMetaObject* type = device->metaObject();
        auto slot = m_slots.find(type);
        if (slot == m_slots.end())
            slot = m_slots.insert(type, type->method(type->indexOfMethod("_deinitialise()")));
        return {device, slot.value(), preShutdownFirst};
    }

    /// A device that had not initialised when the others got their
    /// `preShutdown()`.
    void missedPreShutdown(BaseDevice* device) { m_withoutPreShutdown.insert(device); }
    bool gotPreShutdown(BaseDevice* device) const { return !m_withoutPreShutdown.contains(device); }

    /// A device that has not answered its initialisation: it is stopped if
    /// it answers during the wait.
    void stopIfAnswering(BaseDevice* device, const QString& name)
    {
        m_unanswered.insert(device);
        if (livesInOtherRunningThread(device)) {
            m_threadsToSettle.insert(device->thread());
            m_settlingNames.insert(name);
        }
    }

    /// Queues a mark behind the work of each thread of such a device.
    void markThreads()
    {
        QMutexLocker lock(&m_marks->lock);
        m_marks->waiting = QAbstractEventDispatcher::instance();
        for (QThread* thread : qAsConst(m_threadsToSettle)) {
            // A thread without a dispatcher runs nothing that was queued.
            QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread);
            if (!dispatcher)
                continue;
            ++m_marks->left;
            const std::shared_ptr<Marks> marks = m_marks;
            QMetaObject::invokeMethod(
                dispatcher,
                [marks] {
                    QMutexLocker lock(&marks->lock);
                    if (--marks->left == 0 && marks->waiting)
                        marks->waiting->wakeUp();
                },
                Qt::QueuedConnection);
        }
        m_settled = m_marks->left == 0;
    }
    /// Once every mark has run, handles the answers that their threads gave
    /// before: they reached the manager before the marks ran.
    void settle(QObject* manager)
    {
        if (m_settled)
            return;
        {
            QMutexLocker lock(&m_marks->lock);
            if (m_marks->left != 0)
                return;
        }
        m_settled = true;
        QCoreApplication::sendPostedEvents(manager, QEvent::MetaCall);
    }

    /// An answer to an initialisation, handled by the manager.
    void answered(BaseDevice* device, const QString& name, bool success)
    {
        if (!m_unanswered.remove(device))
            return;
        if (!success)
            awaitFailed(device, name);
        queueDeinitialise(callFor(device, true));
    }

    /// A device that failed and was sent its deinitialisation.
    void awaitFailed(const BaseDevice* device, const QString& name) { m_failedAwaited.insert(device, name); }

    /// What the shutdown still waits for, those devices that were sent
    /// their deinitialisation as initialised being counted by the manager:
    /// counted, not collected, on every turn, since a set of all that remain
    /// per answer would cost the square of their number. A failed device
    /// that answered is dropped for good.
    int remainingBeside(const AddressSet& failed)
    {
        for (auto it = m_failedAwaited.begin(); it != m_failedAwaited.end();)
            it = failed.contains(it.key()) ? std::next(it) : m_failedAwaited.erase(it);
        return m_failedAwaited.size() + (m_settled ? 0 : 1);
    }
    /// Their names, beside those the manager still counts as initialised.
    QSet<QString> remainingNames(const AddressSet& failed) const
    {
        QSet<QString> names;
        for (auto it = m_failedAwaited.cbegin(); it != m_failedAwaited.cend(); ++it) {
            if (failed.contains(it.key()))
                names.insert(it.value());
        }
        if (!m_settled)
            names += m_settlingNames;
        return names;
    }

private:
    static inline thread_local ShutdownProgress* s_innermost = nullptr;

    const QObject* m_manager;
    ShutdownProgress* m_outer;
    QHash<const QMetaObject*, QMetaMethod> m_slots;
    QSet<BaseDevice*> m_withoutPreShutdown;
    QSet<BaseDevice*> m_unanswered;
    QSet<QThread*> m_threadsToSettle;
    QSet<QString> m_settlingNames;
    /// The marks still to run, shared with them; the last wakes the wait.
    struct Marks
    {
        QMutex lock;
        int left = 0;
        QAbstractEventDispatcher* waiting = nullptr;
    };
    const std::shared_ptr<Marks> m_marks = std::make_shared<Marks>();
    bool m_settled = false;
    /// By address, with the name each had when it was sent its call.
    QHash<const void*, QString> m_failedAwaited;
};

/// Moves objects that live in other running threads back to this thread,
/// from within their own threads, and waits a bounded time for it. Each
/// thread gets one call for all its objects: a move scans the events posted
/// in the thread, so a call per object would cost the square of their
/// number. An object whose thread does not answer in time stays there.
void moveHome(const QList<QObject*>& objects, const QSet<QThread*>& unresponsive)
{
    struct Handback
    {
        QMutex lock;
        bool abandoned = false;
        QSemaphore done;
    };
    const auto state = std::make_shared<Handback>();
    QThread* home = QThread::currentThread();
    QHash<QThread*, QList<QPointer<QObject> > > byThread;
    for (QObject* object : objects) {
        if (livesInOtherRunningThread(object) && !unresponsive.contains(object->thread()))
            byThread[object->thread()].append(object);
    }
    for (auto it = byThread.cbegin(); it != byThread.cend(); ++it) {
        const QList<QPointer<QObject> > batch = it.value();
        QMetaObject::invokeMethod(
            batch.first().data(),
            [state, batch, home] {
                QMutexLocker lock(&state->lock);
                if (!state->abandoned) {
                    // One that has gone to another thread meanwhile is not
                    // this thread's to move.
                    for (const QPointer<QObject>& object : batch) {
                        if (object && object->thread() == QThread::currentThread())
                            object->moveToThread(home);
                    }
                }
                state->done.release();
            },
            Qt::QueuedConnection);
    }
    state->done.tryAcquire(byThread.size(), threadAnswerWaitMs);
    // A thread that answers later must not move its objects any more: they
    // are being deleted in that thread by then.
    QMutexLocker lock(&state->lock);
    state->abandoned = true;
}

/// Whether this thread runs an event loop or is handling an event (also
/// one delivered by a wait that processes events by hand). Only then can an
/// object of this thread be further up the stack, inside its own call: a
/// host's slot fed by a device that stops the manager.
bool handlingEvents()
{
    if (!QCoreApplication::instance())
        return false;
    if (QThread::currentThread()->loopLevel() > 0)
        return true;
    // A deferred deletion notes, when it is posted, how deep in the handling
    // of events this thread is. It is taken back at once: delivered, it
    // would leave a spent entry in the thread's list of posted events, which
    // every later look would walk again.
    QObject probe;
    auto* deletion = new QDeferredDeleteEvent;
    QCoreApplication::postEvent(&probe, deletion);
    const int depth = deletion->loopLevel();
    QCoreApplication::removePostedEvents(&probe, QEvent::DeferredDelete);
    return depth > 0;
}

/// Deletes the objects handed to it, in that order, when it is deleted
/// itself: one deferred deletion stands for all of them, where an event per
/// object would cost a posted event and a wake-up each. One deleted
/// meanwhile is passed over.
class DeferredRelease : public QObject
{
public:
    explicit DeferredRelease(QObject* parent = nullptr) : QObject(parent) {}

    void add(QObject* object) { m_objects.append(object); }
    /// Takes over what another holds, after its own.
    void takeOver(DeferredRelease& other)
    {
        m_objects += other.m_objects;
        other.m_objects.clear();
    }

    /// Asks for its deletion outside any event loop, for a holder of what
    /// was let go outside any event, unless that is asked already.
    void deleteOutsideEventLoops()
    {
        m_outsideEventLoops = true;
        if (m_deletionPosted || !QCoreApplication::instance())
            return;
        m_deletionPosted = true;
        deleteLater();
    }

    ~DeferredRelease() override
    {
        for (const QPointer<QObject>& object : qAsConst(m_objects)) {
            // One let go while it was still initialising, inside the call
            // that stopped the manager, has initialised since: it is
            // stopped as the shutdown would have stopped it.
            auto* device = qobject_cast<BaseDevice*>(object.data());
            if (device && device->isInitialised()) {
                const QMetaObject* type = device->metaObject();
                stopDevice(device, type->method(type->indexOfMethod("_deinitialise()")));
            }
            delete object.data();
        }
    }

protected:
    bool event(QEvent* event) override
    {
        // Posted outside any event loop, the deletion would be delivered by
        // the first loop that runs, which may be one that a host's slot runs
        // inside its direct call into a device held here. Only a delivery
        // outside any loop, which Qt makes only when asked to (as Qt Test's
        // waits ask), is taken to be free of such a call; until one comes,
        // the manager holds on.
        if (event->type() == QEvent::DeferredDelete && m_outsideEventLoops
            && QThread::currentThread()->loopLevel() > 0) {
            m_deletionPosted = false;
            return true;
        }
        return QObject::event(event);
    }

private:
    QVector<QPointer<QObject> > m_objects;
    bool m_outsideEventLoops = false;
    bool m_deletionPosted = false;
};

/// What the manager holds of what it let go outside any event, as its
/// child: it goes when deferred deletions are delivered outside any event
/// loop, or with the manager. Any object may be inside a call that the host
/// made into a device directly, outside any event, from which its slot may
/// run an event loop of its own, as a paste does. What an earlier release
/// holds, while it waits, takes these objects too: a holder each, with a
/// deletion posted for each, would make every later look at the posted
/// events longer, and one removal after another quadratic.
DeferredRelease* heldFor(QObject* manager)
{
    DeferredRelease* held = nullptr;
    for (QObject* child : manager->children()) {
        held = dynamic_cast<DeferredRelease*>(child);
        if (held)
            break;
    }
    if (!held)
        held = new DeferredRelease(manager);
    held->deleteOutsideEventLoops();
    return held;
}

/// Disposes of what the manager lets go: the objects of a shutdown, or a
/// removed device.
class Disposal
{
public:
    /// When this thread may be inside a call of any of its objects (in an
    /// event, or in a call of the manager into its devices), those go once
    /// control has left that; otherwise `manager` holds the objects that
    /// lived in this thread.
    explicit Disposal(QObject* manager)
        : m_manager(manager), m_inEvent(handlingEvents()), m_inCall(m_inEvent || DeviceCallScope::active())
    {
    }

    /// Whether the objects of this thread wait for the call under way.
    bool waitsForCall() const { return m_inCall; }

    /// Deletes an object here when nothing can be running it, otherwise
    /// once control has left it: in its own thread, or in this one's. An
    /// object that lived in this thread may be inside a call that the host
    /// made into it directly, outside any event, and that led here: only an
    /// object that came back from another thread, where its calls have
    /// ended, is known to be free of calls here.
    void dispose(QObject* object, bool livedHere)
    {
        if (livesInOtherRunningThread(object)) {
            object->deleteLater();
        } else if (m_inCall) {
            if (!m_later)
                m_later = new DeferredRelease;
            m_later->add(object);
        } else if (livedHere) {
            if (!m_held)
                m_held = heldFor(m_manager);
            m_held->add(object);
        } else {
            delete object;
        }
    }

    /// The objects held for the manager go as `heldFor` says, and not at
    /// its next call: the host's call into a device may still be running
    /// then, when the slot it fed goes on to call the manager again. Those
    /// waiting for an event go once it has been handled. Those waiting for
    /// the manager's call into its devices are held for the manager once
    /// that call has returned, or go then if the manager has gone: made
    /// outside any event, that call may itself be inside a call that the
    /// host made into a device directly.
    void finish()
    {
        if (!m_later)
            return;
        if (m_inEvent) {
            m_later->deleteLater();
            return;
        }
        const QPointer<QObject> manager(m_manager);
        const QPointer<DeferredRelease> later(m_later);
        DeviceCallScope::afterwards([manager, later] {
            if (later && manager)
                heldFor(manager)->takeOver(*later);
            delete later.data();
        });
    }

private:
    QObject* m_manager;
    bool m_inEvent;
    bool m_inCall;
    DeferredRelease* m_later = nullptr;
    DeferredRelease* m_held = nullptr;
};

} // namespace

void DeviceManager::setDeviceNotEnabled(const QString& name)
{
    const QString registered = m_devices.storedKey(name);
    m_notEnabledDevices.insert(registered.isEmpty() ? name : registered);
}

bool DeviceManager::refusedWhileStopping(const char* call, const QString& subject) const
{
    if (!m_shutdown)
        return false;
    // What it started would run on past the stop, or stall the stop's wait.
    QString message = QStringLiteral("DeviceManager::") + QLatin1String(call) + QStringLiteral("()");
    if (!subject.isEmpty())
        message += QStringLiteral(" for \"") + subject + QLatin1Char('"');
    qWarning().noquote() << message + QStringLiteral(" is refused: the manager is stopping");
    return true;
}

void DeviceManager::initialise()
{
    if (refusedWhileStopping("initialise"))
        return;
    m_failedCount = 0;
    m_connectionCount = 0;
    if (!m_multithreaded)
        return;
    // A shared thread kept running by the last shutdown serves the next load;
    // a new one would leave the old one running idle.
    if (m_defaultThread && m_defaultThread->isRunning())
        return;
    m_defaultThread = createThread();
    m_defaultThread->setObjectName(QStringLiteral("defaultThread"));
}

void DeviceManager::initialiseDevices(int timeout)
{
    if (refusedWhileStopping("initialiseDevices"))
        return;
    ++m_initialisationRound;
    m_initialisationFailures.clear();
    m_initialisationFailed = false;
    if (m_devices.isEmpty()) {
        qDebug("Device manager initialised with no devices");
        m_initialised = true;
        emit initialised();
        emit postInitDevices();
        return;
    }

    // A device that is not enabled never answers; it is counted as answered
    // by the loader and so is not awaited. Nor is one that has answered as
    // initialised, as those of a load that a host's slot interrupts with
    // this one: it does not answer again.
    m_pendingDevices.clear();
    m_pendingDevices.reserve(m_devices.size());
    m_initialisedDevices->reserve(std::size_t(m_devices.size()));
    for (auto it = m_devices.cbegin(); it != m_devices.cend(); ++it) {
        if (!m_notEnabledDevices.contains(it.key()) && !m_initialisedDevices->contains(it.value()))
            m_pendingDevices.insert(it.key());
    }
    m_initialisationTimer.start(timeout);
    holdLateConnections();
    const QPointer<DeviceManager> alive(this);
    {
        DeviceCallScope devicesCalled;
        emit initDevices();
    }
    // A host's slot fed during the initialisation may have shut the manager
    // down, or deleted it.
    if (!alive || m_devices.isEmpty())
        return;
    // Devices initialised by an earlier load do not answer again.
    releaseLateConnections(false);
    // With every device not enabled no answer comes at all.
    if (!m_initialised && !m_initialisationFailed && m_pendingDevices.isEmpty()
        && m_failedCount + m_initialisedDevices->size() == m_devices.size())
        completeDeviceInitialisation();
}

void DeviceManager::_deviceInitialised(bool success)
{
    BaseDevice* device = registeredSender(*m_registeredObjects, deviceSender());
    if (!device)
        return;
    const QString name = device->objectName();

    const auto member = m_metaMembers.constFind(device);
    const bool isMember = member != m_metaMembers.constEnd();
    const QPointer<DeviceManager> alive(this);
    const int round = m_initialisationRound;
    if (!isMember) {
        onDeviceInitialised(name, success);
    } else if (const QSharedPointer<DeviceProxy> instance = getDeviceProxy(member.value())) {
        const BaseDevice::DeviceState state = instance->getDeviceState();
        onDeviceInitialised(instance->name(), state == BaseDevice::Working || state == BaseDevice::Warning);
    }
    // A host's slot may have shut the manager down, or deleted it.
    if (!alive || !m_registeredObjects->contains(device))
        return;
    // A load that the slot began asked this device again, and counts its
    // next answer; one that succeeded does not answer again, so it counts.
    if (!success && round != m_initialisationRound)
        return;

    if (success) {
        m_initialisedDevices->insert(device);
        m_failedDevices->remove(device);
        // One that answers while the devices shut down is stopped, not
        // started.
        if (m_initialised && !m_shutdown) {
            if (m_pendingDevices.contains(name))
                qDebug().noquote() << name + QStringLiteral(" initialised.");
            QMetaObject::invokeMethod(device, "postInitialisation", Qt::QueuedConnection);
        }

        // Parked connections belong to the outermost meta-device instance
        // when the device is one of its members. Without any parked, nothing
        // is looked up: this runs once for every device of a large graph.
        if (!m_holdingLateConnections && (!m_pendingOutgoing.isEmpty() || !m_pendingIncoming.isEmpty())) {
            QString due = isMember ? member.value() : name;
            QSet<QString> visited;
            while (!m_enclosingMeta.isEmpty() && m_enclosingMeta.contains(due) && !visited.contains(due.toLower())) {
                visited.insert(due.toLower());
                due = m_enclosingMeta.find(due).value();
            }
            const QSharedPointer<DeviceProxy> dueProxy = getDeviceProxy(due);
            if (!dueProxy || !dueProxy->isInitialised())
                due.clear();
            makeParkedConnections(due, true);
            makeParkedConnections(due, false);
            forgetPlacesOfParkedConnections();
        }
    } else {
        ++m_failedCount;
        m_failedDevices->insert(device);
        // The error text belongs to the device's thread, which may already
        // be changing it again; it is read there, when the answer did not
        // bring it along.
        QString errorText;
        if (m_relayedError) {
            errorText = *m_relayedError;
        } else if (!livesInOtherRunningThread(device)) {
            // Every device of this thread answers so at shutdown; the read
            // needs no call then.
            errorText = device->getError();
        } else {
            const auto read = std::make_shared<QString>();
            if (runInObjectThread(device, [device, read] { *read = device->getError(); }, threadAnswerWaitMs))
                errorText = *read;
        }
        if (!errorText.isEmpty()) {
            const QString message = name + QStringLiteral(" failed to initialise! Error: ") + errorText;
            m_initialisationFailures.append(message);
            if (m_initialised)
                qCritical().noquote() << message;
        }
    }

    if (m_shutdown) {
        if (ShutdownProgress* shutdown = ShutdownProgress::of(this))
            shutdown->answered(device, name, success);
    }

    m_pendingDevices.remove(name);
    releaseLateConnections(false);
    if (!alive)
        return;
    if (m_failedCount + m_initialisedDevices->size() == m_devices.size())
        completeDeviceInitialisation();
}

void DeviceManager::holdLateConnections()
{
    endLateConnectionHold();
    // Once the manager is initialised, each answer makes its connections at
    // once, as it comes.
    if (m_initialised || (m_pendingOutgoing.isEmpty() && m_pendingIncoming.isEmpty()))
        return;
    using Table = CaseInsensetiveDictionary<QList<Connection> >;
    for (const QSharedPointer<DeviceProxy>& proxy : qAsConst(m_proxies)) {
        const QString name = proxy->name();
        // Connections are made from the outermost meta-device instance only.
        if (!m_pendingOutgoing.Table::Map::contains(name) && !m_pendingIncoming.Table::Map::contains(name))
            continue;
        if (m_enclosingMeta.contains(name) || proxy->getConnectionPolicy() != DeviceTypeInfo::Deferred)
            continue;
        m_lateOrder.append(name);
        m_lateAwaited.insert(name);
    }
    m_holdingLateConnections = true;
}

void DeviceManager::releaseLateConnections(bool all)
{
    if (!m_holdingLateConnections)
        return;
    // A host's slot fed by a new connection may shut the manager down, or
    // delete it.
    const QPointer<DeviceManager> alive(this);
    while (m_holdingLateConnections && m_lateNext < m_lateOrder.size()) {
        const QString name = m_lateOrder.at(m_lateNext);
        const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name);
        const bool initialised = proxy && proxy->isInitialised();
        // A meta-device instance is ready once all its members are; one
        // whose member failed waits for the end of the initialisation.
        const bool awaited = proxy && (isMeta(name) || m_pendingDevices.contains(name));
        if (!all && !initialised && awaited)
            break;
        ++m_lateNext;
        if (!initialised)
            continue;
        m_lateReleased.insert(name);
        makeParkedConnections(name, true);
        if (!alive)
            return;
        makeParkedConnections(name, false);
        if (!alive)
            return;
    }
    if (all)
        endLateConnectionHold();
    forgetPlacesOfParkedConnections();
}

void DeviceManager::endLateConnectionHold()
{
    m_holdingLateConnections = false;
    m_lateOrder.clear();
    m_lateNext = 0;
    m_lateAwaited.clear();
    m_lateReleased.clear();
}

bool DeviceManager::isReadyForParked(const QSharedPointer<DeviceProxy>& device) const
{
    if (!device || device->getConnectionPolicy() != DeviceTypeInfo::Deferred)
        return true;
    const QString name = device->name();
    if (m_holdingLateConnections && m_lateAwaited.contains(name))
        return m_lateReleased.contains(name);
    return device->isInitialised();
}

void DeviceManager::makeParkedConnections(const QString& name, bool asSender)
{
    using Table = CaseInsensetiveDictionary<QList<Connection> >;
    Table& table = asSender ? m_pendingOutgoing : m_pendingIncoming;
    Table& mirror = asSender ? m_pendingIncoming : m_pendingOutgoing;
    if (name.isEmpty() || !table.Table::Map::contains(name))
        return;

    const QList<Connection> records = table.Table::Map::value(name);
    QList<Connection> made;
    for (const Connection& record : records) {
        if (!isReadyForParked(getDeviceProxy(record.deviceName)))
            continue;
        const QString sender = asSender ? name : record.deviceName;
        const QString receiver = asSender ? record.deviceName : name;
        // Its messages name the text it comes from, as when it was read.
        const ConnectionSource outer = m_connectionSource;
        m_connectionSource =
            m_parkedSources.value(parkedKey(sender, receiver, record.signalSignature, record.slotSignature));
        const bool connected = autoConnect(sender, receiver, record.signalSignature, record.slotSignature);
        // A template's own connection is kept by the template's file, made
        // or not; between members it leaves no record, which autoConnect()
        // reads as not made.
        if (!takeParkedTemplateConnection(sender, receiver, record.signalSignature, record.slotSignature) && !connected)
            keepRefusedConnection(sender, receiver, record.signalSignature, record.slotSignature);
        m_connectionSource = outer;
        const auto mirrored = mirror.Table::Map::find(record.deviceName);
        if (mirrored != mirror.Table::Map::end())
            mirrored.value().removeAll(Connection(name, record.signalSignature, record.slotSignature));
        made.append(record);
    }

    // The list is looked up again: making a connection may have parked
    // another one under the same name.
    const auto remaining = table.Table::Map::find(name);
    if (remaining == table.Table::Map::end())
        return;
    for (const Connection& record : qAsConst(made))
        remaining.value().removeOne(record);
    if (remaining.value().isEmpty()) {
        if (table.storedKey(name) == name)
            table.remove(name);
        else
            table.Table::Map::remove(name);
    }
}

void DeviceManager::completeDeviceInitialisation()
{
    // After a failed load only a new load may initialise the manager, and
    // a shutdown ends the initialisation that it interrupts: the answers
    // that come while the devices stop do not complete it.
    if (m_initialised || m_initialisationFailed || m_shutdown)
        return;
    // What waited for a device that has not answered is made now, in the
    // same order, with the devices that have.
    const QPointer<DeviceManager> alive(this);
    releaseLateConnections(true);
    if (!alive || m_initialised || m_initialisationFailed || m_shutdown)
        return;

    for (const QString& failure : qAsConst(m_initialisationFailures))
        qCritical().noquote() << failure;

    // A device that the configuration does not enable is as it was asked to
    // be, so it counts with the initialised ones and is no failure.
    int counted = m_initialisedDevices->size();
    for (const QString& name : qAsConst(m_notEnabledDevices)) {
        const auto device = m_devices.find(name);
        if (device != m_devices.end() && !m_initialisedDevices->contains(device.value()))
            ++counted;
    }
    const QString report = QString::number(counted) + QStringLiteral(" of ")
        + QString::number(m_devices.size()) + QStringLiteral(" devices initialised successfully. ")
        + QString::number(m_connectionCount) + QStringLiteral(" connections have been made.")
        + refusedEntriesReport();
    if (!m_pendingDevices.isEmpty()) {
        qCritical().noquote() << QString::number(m_pendingDevices.size())
                + QStringLiteral(" devices not yet initialised: ")
                + inTableOrder(m_pendingDevices).join(QStringLiteral(", "));
    }
    if (m_failedDevices->isEmpty() && m_pendingDevices.isEmpty() && !refusedEntries())
        qDebug().noquote() << report;
    else
        qCritical().noquote() << report;

    // A connection still parked waits for a device that has not initialised.
    for (auto it = m_pendingOutgoing.cbegin(); it != m_pendingOutgoing.cend(); ++it) {
        for (const Connection& record : it.value()) {
            qWarning().noquote() << QStringLiteral("Connection not made, waiting for its devices: ") + record.deviceName
                    + QLatin1Char('.') + record.slotSignature + QLatin1Char('<') + it.key() + QLatin1Char('.')
                    + record.signalSignature;
        }
    }

    if (!m_pendingDevices.isEmpty() && m_hardTimeout) {
        m_pendingDevices.clear();
        m_initialisationFailed = true;
        emit failed();
        return;
    }

    m_initialised = true;
    const qint64 now = monotonicMs();
    for (auto it = m_threadHeartbeats.begin(); it != m_threadHeartbeats.end(); ++it)
        it.value() = now;
    if (m_saveAfterInitialisation)
        saveYamlConfig();
    emit initialised();
    emit postInitDevices();
}

void DeviceManager::initialisationTimeout()
{
    if (!m_initialised && !m_initialisationFailed) {
        qCritical("Timeout! Couldn't complete devices initialisation");
        qDebug().noquote() << QStringLiteral("Remaining devices: ") + debugText(inTableOrder(m_pendingDevices));
    }
    completeDeviceInitialisation();
}

void DeviceManager::deinitialise(bool stopThreads)
{
    m_initialisationTimer.stop();
    m_threadsAssigned = false;
    // Checked first: a call from a slot that runs during the wait below must
    // not start a second shutdown, whatever has answered by then.
    if (m_shutdown) {
        qDebug("Error: Do not call DeviceManager::deinitialise() twice");
        return;
    }
    m_shutdown = true;
    ShutdownProgress underWay(this);
    // A save still waiting must see the devices it describes.
    flushPendingSave();
    const bool anyInitialised = !m_initialisedDevices->isEmpty();

    // preShutdown() runs in each device's thread and has finished before
    // the next device's begins. A thread that does not get to it in time is
    // not waited for again: its later calls queue behind the first.
    // Devices next to each other in this order that share a thread go to it
    // in one call.
    QSet<QThread*> unresponsive;
    // A device's preShutdown() may remove another device; one that is no
    // longer registered when its turn comes is passed over.
    QVector<BaseDevice*> ordered;
    ordered.reserve(m_devices.size());
    for (auto it = m_devices.cbegin(); it != m_devices.cend(); ++it)
        ordered.append(it.value());
    QList<BaseDevice*> run;
    for (BaseDevice* device : qAsConst(ordered)) {
        if (!device || !m_registeredObjects->contains(device))
            continue;
        if (!device->isInitialised()) {
            underWay.missedPreShutdown(device);
            continue;
        }
        if (!run.isEmpty() && run.first()->thread() != device->thread()) {
            preShutdownInThread(run, *m_registeredObjects, unresponsive);
            run.clear();
            if (!m_registeredObjects->contains(device))
                continue;
        }
        run.append(device);
    }
    if (!run.isEmpty())
        preShutdownInThread(run, *m_registeredObjects, unresponsive);
    QCoreApplication::processEvents();
    // What the devices stored in their parameters as they shut down reaches
    // the file before the manager stops saving.
    flushPendingSave();

    // Devices that failed to initialise still release what they opened.
    // Each thread runs its devices' calls in the order of the device table.
    QVector<QThread*> threads;
    QHash<QThread*, QVector<DeinitialiseCall> > callsByThread;
    for (auto it = m_devices.cbegin(); it != m_devices.cend(); ++it) {
        BaseDevice* device = it.value();
        if (!device)
            continue;
        const bool initialised = device->isInitialised();
        const bool failed = !m_failedDevices->isEmpty() && m_failedDevices->contains(device);
        if (!initialised && !failed) {
            // Its initialisation may still be queued in its thread, or
            // running there now.
            underWay.stopIfAnswering(device, it.key());
            continue;
        }
        if (failed && !initialised)
            underWay.awaitFailed(device, it.key());
        auto calls = callsByThread.find(device->thread());
        if (calls == callsByThread.end()) {
            threads.append(device->thread());
            calls = callsByThread.insert(device->thread(), {});
        }
        calls->append(underWay.callFor(device, initialised && !underWay.gotPreShutdown(device)));
    }
    for (QThread* thread : qAsConst(threads))
        deinitialiseInThread(thread, callsByThread.value(thread));
    underWay.markThreads();

    auto remainingCount = [this, &underWay] {
        return m_initialisedDevices->size() + underWay.remainingBeside(*m_failedDevices);
    };
    auto remaining = [this, &underWay] {
        QSet<QString> names = underWay.remainingNames(*m_failedDevices);
        for (auto it = m_devices.cbegin(); it != m_devices.cend(); ++it) {
            if (m_initialisedDevices->contains(it.value()))
                names.insert(it.key());
        }
        return names;
    };
    if (remainingCount() != 0) {
        if (anyInitialised)
            qDebug("Waiting devices deinitialisation...");
        QElapsedTimer total;
        QElapsedTimer progress;
        total.start();
        progress.start();
        int rememberedSize = remainingCount();
        // The wake-up timer bounds each wait for events to one slice.
        QTimer wake;
        wake.start(waitSliceMs);
        while (remainingCount() != 0 && total.elapsed() < shutdownWaitMs) {
            const int left = remainingCount();
            if (left != rememberedSize) {
                progress.restart();
                rememberedSize = left;
            } else if (progress.elapsed() > progressReportMs) {
                progress.restart();
                qDebug().noquote() << QStringLiteral("Remaining devices: ") + debugText(remaining());
            }
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers
                                            | QEventLoop::WaitForMoreEvents);
            underWay.settle(this);
        }
        if (anyInitialised) {
            if (remainingCount() == 0)
                qDebug("All devices have been successfully deinitialised!");
            else
                qCritical("Timeout! Couldn't complete devices deinitialisation");
        }
    }

    // A change that arrived while the devices stopped waits for its second
    // to end; it is written while the devices it describes are still here.
    flushPendingSave();
    releaseDevices(stopThreads, unresponsive);

    m_converterUseCounts.clear();
    m_converters.clear();
    m_valueLinks.clear();
    m_queuedLinks.clear();
    m_devices.clear();
    m_registeredObjects->clear();
    clearProxies();
    m_devicesByType.clear();
    m_initialisedDevices->clear();
    m_pendingOutgoing.clear();
    m_pendingIncoming.clear();
    m_parkedTemplateConnections.clear();
    endLateConnectionHold();
    forgetPlacesOfParkedConnections();
    m_unmadeConnections.clear();
    m_unknownParams.clear();
    m_unknownKeys.clear();
    forgetRefusedEntries();
    m_assignedDevices.clear();
    m_notEnabledDevices.clear();
    m_failedDevices->clear();
    // The instances' members are gone; a name left here would keep the same
    // configuration from loading again.
    m_metaInstances.clear();
    m_metaMembers.clear();
    m_enclosingMeta.clear();
    m_dottedNames = false;

    m_initialised = false;
    m_initialisationFailed = false;
    m_shutdown = false;
    onGraphReleased();
    emit exit();
}

void DeviceManager::releaseDevices(bool stopThreads, const QSet<QThread*>& unresponsive)
{
    // A device may be the one whose signal led here (a host stopping the
    // manager from a slot it feeds); it is deleted after its call returns:
    // in the event loop when the call came from an event; or else, as the
    // call may be one that the host made into it directly, when deferred
    // deletions are delivered outside any event loop, or with the manager,
    // and not before the manager's own call into the devices, if one is
    // under way, returns.
    Disposal disposal(this);
    const bool inCall = disposal.waitsForCall();

    // Devices come back to this thread before they are deleted, their
    // converters (their children) with them, so that no device is deleted
    // while its thread may still be running it.
    QList<QObject*> devices;
    // Only an object of this thread can be inside a call on this thread's
    // stack; calls run here also into one whose thread has ended.
    AddressSet livedHere;
    for (BaseDevice* device : qAsConst(m_devices)) {
        if (!device)
            continue;
        devices.append(device);
        if (!inCall && !livesInOtherRunningThread(device))
            livedHere.insert(device);
    }
    for (BaseConverter* converter : qAsConst(m_converters)) {
        if (!inCall && converter && !livesInOtherRunningThread(converter))
            livedHere.insert(converter);
    }
    moveHome(devices, unresponsive);

    // Answers the devices queued before they came back carry them as
    // sender; they are handled while the devices still exist.
    for (QObject* device : qAsConst(devices))
        QObject::disconnect(device, nullptr, this, nullptr);
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);

    if (stopThreads)
        deinitThreads();

    // No device still waiting in an initialisation under way gets to start,
    // nor does one still held hear a later load: every device goes, so the
    // manager's own signals to them are cut all at once.
    QObject::disconnect(this, &DeviceManager::initDevices, nullptr, nullptr);
    QObject::disconnect(this, &DeviceManager::postInitDevices, nullptr, nullptr);
    for (BaseConverter* converter : qAsConst(m_converters)) {
        if (converter)
            disposal.dispose(converter, livedHere.contains(converter));
    }
    for (QObject* device : qAsConst(devices)) {
        // One that outlives this call must not reach a manager that may be
        // gone by then.
        if (auto* systemDevice = dynamic_cast<BaseSystemDevice*>(device))
            forgetManager(systemDevice);
        disposal.dispose(device, livedHere.contains(device));
    }
    disposal.finish();
}

void DeviceManager::releaseRemovedDevice(BaseDevice* device)
{
    // It goes as the devices of a shutdown go: not while a call into it may
    // be on the stack, and no later than the manager. Held, it hears nothing
    // more from the manager (its proxy cut it off as it was removed). What
    // it says stays connected to the manager: undoing that would walk a list
    // as long as the graph, for every removal, and the manager passes over
    // what an unregistered device says.
    if (auto* systemDevice = dynamic_cast<BaseSystemDevice*>(device))
        forgetManager(systemDevice);
    // One that runs in another thread goes once that thread is done with it.
    if (livesInOtherRunningThread(device)) {
        device->deleteLater();
        return;
    }
    Disposal disposal(this);
    disposal.dispose(device, !disposal.waitsForCall());
    disposal.finish();
}

void DeviceManager::forgetManager(BaseSystemDevice* device)
{
    // Its own connection to the end of an initialisation, made as it
    // initialised, would tell it of a later load's.
    QObject::disconnect(this, &DeviceManager::initialised, device, nullptr);
    // One that runs in another thread is written to only there.
    if (!livesInOtherRunningThread(device))
        device->setDeviceManager(nullptr);
}

void DeviceManager::_deviceDeinitialised()
{
    BaseDevice* device = registeredSender(*m_registeredObjects, deviceSender());
    if (!device)
        return;
    m_initialisedDevices->remove(device);
    m_failedDevices->remove(device);
}

void DeviceManager::_onExit()
{
    deinitialise(true);
}
