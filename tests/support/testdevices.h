#pragma once

#include "basedevice.h"
#include "basesystemdevice.h"
#include "devicetypeinfo.h"

#include <QSemaphore>
#include <QThread>

#include <atomic>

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
    QSemaphore m_entered;
    QSemaphore m_gate;
};
