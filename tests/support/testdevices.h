#pragma once

#include "model/basedevice.h"
#include "model/basesystemdevice.h"
#include "model/devicetypeinfo.h"
#include "model/vectortype.h"

#include <QMutex>
#include <QScopedPointer>
#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QWaitCondition>

#include <atomic>
#include <initializer_list>
#include <memory>

// Small device classes for tests of the manager and of everything that
// drives devices through it.

/// A device with two parameters, overloaded signals and slots, and
/// counters of its lifecycle calls. It remembers the thread of the last
/// parameter lookup, so tests can tell where reads ran.
class TestDevice : public BaseDevice
{
    Q_OBJECT
public:
    TestDevice();

    static DeviceTypeInfo typeInfo();

    bool initialise() override;
    void deinitialise() override;
    Param* getParam(QString name) override;

    std::atomic<int> initialiseCalls{0};
    std::atomic<int> deinitialiseCalls{0};
    std::atomic<QThread*> initialiseThread{nullptr};
    std::atomic<QThread*> paramLookupThread{nullptr};
    double lastInput = 0;

public slots:
    void input(double value);
    void input(QString value);
    void setValue(int value);

signals:
    void output(double value);
    void output(QString value);
    void value(int value);
};

/// Fails its initialisation with an error text.
class FailingDevice : public BaseDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDebug); }
    bool initialise() override { return error(QStringLiteral("Sensor not connected")); }
};

/// A device that acts on the manager and stays in the manager's thread.
class TestSystemDevice : public BaseSystemDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo();
};

/// A device whose type asks for a thread of its own.
class OwnThreadDevice : public TestDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo();
};

/// A device whose connections wait for its initialisation.
class DeferredDevice : public TestDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo();
};

/// A started worker thread that is stopped and joined when it goes out of
/// scope.
class WorkerThread : public QThread
{
    Q_OBJECT
public:
    explicit WorkerThread(const QString& name = QStringLiteral("worker"));
    ~WorkerThread() override;
};

/// Holds an object's thread inside a queued call until released, so a test
/// can observe what a queued call has not done yet.
class ThreadHold
{
public:
    /// Queues the hold into the object's thread and returns once it holds.
    void hold(QObject* context);
    void release();

private:
    /// Shared with the held thread, which still touches the gate after the
    /// release has let it go, when this object may be gone already.
    struct Gate
    {
        QSemaphore entered;
        QSemaphore open;
    };
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
};

/// Holds an object's thread like a device stuck in a long computation. It
/// lets go by itself after `stuckLimitMs`, so a caller that waits for that
/// thread without limit ends its test with a failure instead of hanging it.
class StuckThread
{
public:
    static constexpr int stuckLimitMs = 60000;

    /// Returns once the thread of `context` is held.
    explicit StuckThread(QObject* context);
    ~StuckThread();

    /// Lets the thread go on, if it has not gone on by itself yet.
    void release();
    /// True when the time ran out before `release()`.
    bool letGoByItself() const { return m_letGoByItself; }

private:
    Q_DISABLE_COPY(StuckThread)

    ThreadHold m_hold;
    QMutex m_lock;
    QWaitCondition m_wake;
    bool m_released = false;
    std::atomic<bool> m_letGoByItself{false};
    QScopedPointer<QThread> m_watch;
};

/// A device with one signal `send` and one slot `take` for every type the
/// built-in converters handle. It records each value that reaches a slot,
/// with the slot's argument type, so a test sees what arrived and how often.
class TypedPortsDevice : public BaseDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDebug); }

    /// Emits the overload of `send` for the named argument type.
    void sendAs(const QString& type, const QVariant& value);

    struct Arrival
    {
        QString type;
        QVariant value;
    };
    QList<Arrival> received;

public slots:
    void take(double value) { record(QStringLiteral("double"), value); }
    void take(int value) { record(QStringLiteral("int"), value); }
    void take(bool value) { record(QStringLiteral("bool"), value); }
    void take(const QString& value) { record(QStringLiteral("QString"), value); }
    void take(const QByteArray& value) { record(QStringLiteral("QByteArray"), value); }
    void take(const DoubleVec& value) { record(QStringLiteral("DoubleVec"), QVariant::fromValue(value)); }
    void take(const QVariant& value) { record(QStringLiteral("QVariant"), value); }

signals:
    void send(double value);
    void send(int value);
    void send(bool value);
    void send(const QString& value);
    void send(const QByteArray& value);
    void send(const DoubleVec& value);
    void send(const QVariant& value);

private:
    void record(const QString& type, const QVariant& value) { received.append({type, value}); }
};

/// Records the values its `setValue(double)` slot receives, from whichever
/// thread it runs in; its one parameter, "gain", is there to be set.
class ValueSink : public BaseDevice
{
    Q_OBJECT
public:
    ValueSink() { addParam(QStringLiteral("gain"), QStringLiteral("1")); }
    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDebug); }
    QList<double> values() const
    {
        QMutexLocker lock(&m_lock);
        return m_values;
    }

public slots:
    void setValue(double value)
    {
        QMutexLocker lock(&m_lock);
        m_values << value;
    }

private:
    mutable QMutex m_lock;
    QList<double> m_values;
};

/// A protocol device as a configuration wires it: requests on `write`,
/// answers on `read`.
class ProtocolDevice : public BaseDevice
{
    Q_OBJECT
public:
    explicit ProtocolDevice(const QString& name) { setObjectName(name); }
    QList<QByteArray> answers;
signals:
    void write(QByteArray data);
public slots:
    void read(QByteArray data) { answers.append(data); }
};

/// A receiver with several slots of the same and of convertible argument
/// types, none named after a signal, so pattern matching has to choose.
class ChoiceDevice : public BaseDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDebug); }

    QStringList calls;

public slots:
    void setLevel(double value) { calls << QStringLiteral("setLevel ") + QString::number(value); }
    void setLimit(double value) { calls << QStringLiteral("setLimit ") + QString::number(value); }
    void setCount(int value) { calls << QStringLiteral("setCount ") + QString::number(value); }
    void setFlag(bool value) { calls << QStringLiteral("setFlag ") + QString::number(value); }
};

/// A device whose slot `input2(double)` can be withdrawn at run time, as a
/// device with dynamic methods does; it then emits `methodsChanged()`.
class DynamicSlotsDevice : public TestDevice
{
    Q_OBJECT
public:
    QStringList grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const override;
    void withdrawInput2();

    int input2Calls = 0;

public slots:
    void input2(double) { ++input2Calls; }

private:
    bool m_offersInput2 = true;
};

/// A system device that sets parameters of other devices through their
/// `setParam(QString,QString)` slot.
class ParamSenderDevice : public BaseSystemDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categorySystem); }

signals:
    void changeParam(const QString& name, const QString& value);
};

/// A shared, locked list of what the lifecycle devices below did, in order.
class LifecycleJournal
{
public:
    static void add(const QString& entry);
    /// Everything written since the last call.
    static QStringList take();
};

/// Writes each lifecycle call into the journal as "<call> <name>", and on
/// destruction "deleted <name>" when it runs in the object's own thread,
/// else "deleted <name> from another thread".
class JournalDevice : public TestDevice
{
    Q_OBJECT
public:
    ~JournalDevice() override;

    bool initialise() override;
    void deinitialise() override;

    std::atomic<int> postInitialisationCalls{0};

public slots:
    void postInitialisation() override;
    void preShutdown() override;
};

/// A journal device whose type asks for a thread of its own.
class OwnThreadJournalDevice : public JournalDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo();
};

/// A journal device in a thread of its own whose initialisation holds that
/// thread until the test lets it finish, as a device that takes long to
/// open its line. It lets go by itself after `StuckThread::stuckLimitMs`,
/// so a test that never lets it go fails instead of hanging.
class SlowJournalDevice : public OwnThreadJournalDevice
{
    Q_OBJECT
public:
    bool initialise() override;

    /// Returns once initialise() has begun; false when it did not begin
    /// within `StuckThread::stuckLimitMs`.
    bool waitUntilInitialising();
    /// Lets initialise() finish; callable from any thread.
    void letInitialise() { m_gate.release(); }

private:
    QSemaphore m_begun;
    QSemaphore m_gate;
};

/// A deferred journal device.
class DeferredJournalDevice : public JournalDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo();
};

/// A device with the parameter "name", standing in for a shared variable.
class VariableDevice : public TestDevice
{
    Q_OBJECT
public:
    VariableDevice();
};

/// Once the manager has initialised, emits a rising value on `output` every
/// millisecond from its own thread.
class PulseDevice : public TestDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo();
    void deinitialise() override;

public slots:
    void postInitialisation() override;

private:
    QTimer* m_pulse = nullptr;
    double m_count = 0;
};

/// Passes every value on, one higher, and counts what it received.
class RelayDevice : public TestDevice
{
    Q_OBJECT
public:
    std::atomic<int> received{0};

public slots:
    void relay(double value);
};

/// A test device whose type keeps it in the manager's thread.
class ManagerThreadDevice : public TestDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo();
};

/// A journal device that fails its initialisation with an error text.
class FailingJournalDevice : public JournalDevice
{
    Q_OBJECT
public:
    bool initialise() override;
};

/// Collects the Qt messages of every thread, as "<level>: <text>", while it
/// exists.
class CapturedMessages
{
public:
    CapturedMessages();
    ~CapturedMessages();

    QStringList all() const;
    /// The messages that contain `part`.
    QStringList matching(const QString& part) const;
    /// The warnings and critical messages.
    QStringList problems() const;
    /// The texts of the messages of the given levels, without the level.
    QStringList texts(std::initializer_list<QtMsgType> levels) const;
    void clear();

private:
    struct Message
    {
        QtMsgType type;
        QString text;

        QString withLevel() const;
    };

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text);

    mutable QMutex m_lock;
    QList<Message> m_messages;
    QtMessageHandler m_previous = nullptr;
};
