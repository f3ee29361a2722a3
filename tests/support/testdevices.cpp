/*
 * Gives tests devices whose lifecycle can be watched and steered, threads that can be held still,
 * and a recorder for log output. The journal devices write their steps to one process-wide list,
 * so steps from several threads appear in a single order until LifecycleJournal::take() empties
 * it. A held thread sits inside a queued call until a semaphore is released, and whatever is
 * posted to it meanwhile waits. CapturedMessages replaces Qt's process-wide message handler while
 * it exists, so it records messages from other threads too.
 */
#include "testdevices.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

TestDevice::TestDevice()
{
    Param* gain = addParam(QStringLiteral("gain"), QStringLiteral("1"));
    gain->setDisplayName(QStringLiteral("Gain"));
    addParam(QStringLiteral("mode"), QStringLiteral("fast"), {QStringLiteral("fast"), QStringLiteral("slow")});
}

DeviceTypeInfo TestDevice::typeInfo()
{
    return DeviceTypeInfo(QStringLiteral("Test device"), QStringLiteral("A device for tests"),
                          {categoryGeneral, categoryMaths}, DeviceTypeInfo::SharedThread, defaultCategory,
                          DeviceTypeInfo::Immediate);
}

bool TestDevice::initialise()
{
    ++initialiseCalls;
    initialiseThread = QThread::currentThread();
    // The qualified call goes past this class's override, so the device's own lookup does not
    // overwrite paramLookupThread.
    const double gain = *ParametersEntity::getParam(QStringLiteral("gain"));
    Q_UNUSED(gain)
    return true;
}

void TestDevice::deinitialise()
{
    ++deinitialiseCalls;
}

Param* TestDevice::getParam(QString name)
{
    paramLookupThread = QThread::currentThread();
    return BaseDevice::getParam(name);
}

void TestDevice::input(double value)
{
    lastInput = value;
}

void TestDevice::input(QString value)
{
    lastInput = value.toDouble();
}

void TestDevice::setValue(int value)
{
    lastInput = value;
}

DeviceTypeInfo TestSystemDevice::typeInfo()
{
    return DeviceTypeInfo(QString(), QString(), {categorySystem}, DeviceTypeInfo::ManagerThread, defaultCategory,
                          DeviceTypeInfo::Immediate);
}

DeviceTypeInfo OwnThreadDevice::typeInfo()
{
    return DeviceTypeInfo(QString(), QString(), {categoryIO}, DeviceTypeInfo::OwnThread, defaultCategory,
                          DeviceTypeInfo::Immediate);
}

DeviceTypeInfo DeferredDevice::typeInfo()
{
    return DeviceTypeInfo(QStringLiteral("Deferred device"), QString(), {categoryGeneral},
                          DeviceTypeInfo::SharedThread, defaultCategory, DeviceTypeInfo::Deferred);
}

WorkerThread::WorkerThread(const QString& name)
{
    setObjectName(name);
    start();
}

WorkerThread::~WorkerThread()
{
    quit();
    wait();
}

// Returns only when the thread of `context` is inside the queued call, so it must be called from
// another thread or it waits for itself. The call shares ownership of the gate, which thus lives
// as long as the call needs it.
void ThreadHold::hold(QObject* context)
{
    const std::shared_ptr<Gate> gate = m_gate;
    QMetaObject::invokeMethod(
        context,
        [gate] {
            gate->entered.release();
            gate->open.acquire();
        },
        Qt::QueuedConnection);
    m_gate->entered.acquire();
}

void ThreadHold::release()
{
    m_gate->open.release();
}

// Keeps the thread stuck until release() or until stuckLimitMs has passed, whichever comes first.
// The limit needs a thread of its own, since the test's thread may itself be waiting for the stuck
// one.
StuckThread::StuckThread(QObject* context)
{
    m_hold.hold(context);
    m_watch.reset(QThread::create([this] {
        {
            QMutexLocker lock(&m_lock);
            QDeadlineTimer deadline(stuckLimitMs);
            while (!m_released && !deadline.hasExpired())
                m_wake.wait(&m_lock, deadline);
            m_letGoByItself = !m_released;
        }
        m_hold.release();
    }));
    m_watch->start();
}

StuckThread::~StuckThread()
{
    release();
}

// The flag changes under the lock, so the watch thread cannot miss it between its check and its
// wait. On return the hold has been released. A second call, as from the destructor, does no harm:
// the watch thread has ended and wait() returns at once.
void StuckThread::release()
{
    {
        QMutexLocker lock(&m_lock);
        m_released = true;
    }
    m_wake.wakeAll();
    m_watch->wait();
}

// Picks the overload of send() by type name and converts the value: the number 1 sent as "QString"
// goes out as the text "1". A name not listed here sends nothing.
void TypedPortsDevice::sendAs(const QString& type, const QVariant& value)
{
    if (type == QLatin1String("double"))
        emit send(value.toDouble());
    else if (type == QLatin1String("int"))
        emit send(value.toInt());
    else if (type == QLatin1String("bool"))
        emit send(value.toBool());
    else if (type == QLatin1String("QString"))
        emit send(value.toString());
    else if (type == QLatin1String("QByteArray"))
        emit send(value.toByteArray());
    else if (type == QLatin1String("DoubleVec"))
        emit send(value.value<DoubleVec>());
    else if (type == QLatin1String("QVariant"))
        emit send(value);
}

QStringList DynamicSlotsDevice::grabMethods(const QString& name, QMetaMethod::MethodType type,
                                            bool includeBase) const
{
    QStringList methods = TestDevice::grabMethods(name, type, includeBase);
    if (!m_offersInput2)
        methods.removeAll(QStringLiteral("input2(double)"));
    return methods;
}

void DynamicSlotsDevice::withdrawInput2()
{
    // Set before the signal, so that a receiver that calls grabMethods() at once gets the shorter
    // list.
    m_offersInput2 = false;
    emit methodsChanged();
}

namespace {

QMutex& journalLock()
{
    static QMutex lock;
    return lock;
}

// To be touched only while journalLock() is held.
QStringList& journalEntries()
{
    static QStringList entries;
    return entries;
}

} // namespace

void LifecycleJournal::add(const QString& entry)
{
    QMutexLocker lock(&journalLock());
    journalEntries().append(entry);
}

// Reads and empties in one step under the lock, so an entry added meanwhile lands in this list or
// the next and is not lost.
QStringList LifecycleJournal::take()
{
    QMutexLocker lock(&journalLock());
    QStringList entries;
    entries.swap(journalEntries());
    return entries;
}

JournalDevice::~JournalDevice()
{
    // The QObject part is still whole in this destructor, so thread() and objectName() still work.
    const bool ownThread = QThread::currentThread() == thread();
    LifecycleJournal::add(QStringLiteral("deleted ") + objectName()
                          + (ownThread ? QString() : QStringLiteral(" from another thread")));
}

bool JournalDevice::initialise()
{
    LifecycleJournal::add(QStringLiteral("initialise ") + objectName());
    return TestDevice::initialise();
}

void JournalDevice::deinitialise()
{
    LifecycleJournal::add(QStringLiteral("deinitialise ") + objectName());
    TestDevice::deinitialise();
}

void JournalDevice::postInitialisation()
{
    ++postInitialisationCalls;
    LifecycleJournal::add(QStringLiteral("postInitialisation ") + objectName());
}

void JournalDevice::preShutdown()
{
    LifecycleJournal::add(QStringLiteral("preShutdown ") + objectName());
}

DeviceTypeInfo OwnThreadJournalDevice::typeInfo()
{
    return OwnThreadDevice::typeInfo();
}

// Reports that it has begun, then waits for the gate. The result of tryAcquire() is ignored, so
// initialisation goes on after stuckLimitMs even if the gate stays shut.
bool SlowJournalDevice::initialise()
{
    m_begun.release();
    m_gate.tryAcquire(1, StuckThread::stuckLimitMs);
    return JournalDevice::initialise();
}

bool SlowJournalDevice::waitUntilInitialising()
{
    return m_begun.tryAcquire(1, StuckThread::stuckLimitMs);
}

DeviceTypeInfo DeferredJournalDevice::typeInfo()
{
    return DeferredDevice::typeInfo();
}

VariableDevice::VariableDevice()
{
    addParam(QStringLiteral("name"), QString());
}

DeviceTypeInfo PulseDevice::typeInfo()
{
    return OwnThreadDevice::typeInfo();
}

void PulseDevice::postInitialisation()
{
    if (m_pulse)
        return;
    m_pulse = new QTimer(this);
    connect(m_pulse, &QTimer::timeout, this, [this] { emit output(++m_count); });
    m_pulse->start(1);
}

void PulseDevice::deinitialise()
{
    // Deleting null is allowed, so this also works without a pulse. Clearing the pointer lets a
    // later postInitialisation() start a new timer, and m_count goes on from where it was.
    delete m_pulse;
    m_pulse = nullptr;
    TestDevice::deinitialise();
}

void RelayDevice::relay(double value)
{
    ++received;
    emit output(value + 1);
}

DeviceTypeInfo ManagerThreadDevice::typeInfo()
{
    return DeviceTypeInfo(QString(), QString(), {categoryGeneral}, DeviceTypeInfo::ManagerThread, defaultCategory,
                          DeviceTypeInfo::Immediate);
}

bool FailingJournalDevice::initialise()
{
    // Runs first so that the attempt is journalled and counted; its result is dropped in favour of
    // the error.
    JournalDevice::initialise();
    return error(QStringLiteral("Sensor not connected"));
}

namespace {

// Held by the handler while it writes into the capture, and by the capture
// while it goes: a link's thread may log just as the test ends its capture.
QMutex currentCaptureLock;
CapturedMessages* currentCapture = nullptr;

} // namespace

CapturedMessages::CapturedMessages()
{
    {
        QMutexLocker lock(&currentCaptureLock);
        currentCapture = this;
    }
    m_previous = qInstallMessageHandler(&CapturedMessages::handle);
}

CapturedMessages::~CapturedMessages()
{
    // New messages go back to the earlier handler first. A call of handle() already under way
    // either finishes writing while this waits for the lock, or gets the lock later and finds no
    // capture.
    qInstallMessageHandler(m_previous);
    QMutexLocker lock(&currentCaptureLock);
    currentCapture = nullptr;
}

QStringList CapturedMessages::all() const
{
    QMutexLocker lock(&m_lock);
    QStringList found;
    for (const Message& message : m_messages)
        found.append(message.withLevel());
    return found;
}

QStringList CapturedMessages::matching(const QString& part) const
{
    QMutexLocker lock(&m_lock);
    QStringList found;
    for (const Message& message : m_messages) {
        const QString line = message.withLevel();
        if (line.contains(part))
            found.append(line);
    }
    return found;
}

QStringList CapturedMessages::problems() const
{
    QMutexLocker lock(&m_lock);
    QStringList found;
    for (const Message& message : m_messages) {
        if (message.type == QtWarningMsg || message.type == QtCriticalMsg)
            found.append(message.withLevel());
    }
    return found;
}

QStringList CapturedMessages::texts(std::initializer_list<QtMsgType> levels) const
{
    QMutexLocker lock(&m_lock);
    QStringList found;
    for (const Message& message : m_messages) {
        if (std::find(levels.begin(), levels.end(), message.type) != levels.end())
            found.append(message.text);
    }
    return found;
}

void CapturedMessages::clear()
{
    QMutexLocker lock(&m_lock);
    m_messages.clear();
}

QString CapturedMessages::Message::withLevel() const
{
    // Follows the numbers of QtMsgType, where QtInfoMsg is 4 and so comes last. handle() stores no
    // type outside 0 to 4, which keeps the index in range.
    static const char* const levels[] = {"debug", "warning", "critical", "fatal", "info"};
    return QString::fromLatin1(levels[type]) + QStringLiteral(": ") + text;
}

void CapturedMessages::handle(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // Held to the end so that the capture cannot go away during the write. The order is this lock,
    // then m_lock; the reading methods take only m_lock, so they cannot deadlock with it. Without
    // a capture the message is dropped, not passed on.
    QMutexLocker current(&currentCaptureLock);
    CapturedMessages* capture = currentCapture;
    if (!capture || type < QtDebugMsg || type > QtInfoMsg)
        return;
    QMutexLocker lock(&capture->m_lock);
    capture->m_messages.append({type, text});
}
