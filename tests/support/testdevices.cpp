#include "testdevices.h"

#include <QMetaObject>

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

void ThreadHold::hold(QObject* context)
{
    QMetaObject::invokeMethod(
        context,
        [this] {
            m_entered.release();
            m_gate.acquire();
        },
        Qt::QueuedConnection);
    m_entered.acquire();
}

void ThreadHold::release()
{
    m_gate.release();
}
