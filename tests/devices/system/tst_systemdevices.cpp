// The devices that act on the manager and on other devices: end of the
// graph's initialisation, shutdown, another configuration and parameter
// changes, through real managers.

#include "configfixture.h"
#include "devices/system/runconfig.h"
#include "devices/system/setparamdevice.h"
#include "devices/system/systemdevice.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QMutex>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

namespace {

/// A device with the parameter "timeout" that writes what happens to it, in
/// order and from whichever thread it runs in.
class TimeoutTarget : public BaseDevice
{
    Q_OBJECT
public:
    TimeoutTarget() { addParam(QStringLiteral("timeout"), QStringLiteral("100")); }

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDebug); }

    bool initialise() override
    {
        note(QStringLiteral("initialise ") + static_cast<QString>(*getParam(QStringLiteral("timeout"))));
        return true;
    }
    void deinitialise() override { note(QStringLiteral("deinitialise")); }
    void setParam(QString paramName, QString paramValue) override
    {
        note(QStringLiteral("param %1=%2").arg(paramName, paramValue));
        BaseDevice::setParam(paramName, paramValue);
    }

    QStringList journal() const
    {
        QMutexLocker lock(&m_lock);
        return m_journal;
    }
    QThread* lastThread() const
    {
        QMutexLocker lock(&m_lock);
        return m_thread;
    }

private:
    void note(const QString& entry)
    {
        QMutexLocker lock(&m_lock);
        m_journal << entry;
        m_thread = QThread::currentThread();
    }

    mutable QMutex m_lock;
    QStringList m_journal;
    QThread* m_thread = nullptr;
};

class OwnThreadTarget : public TimeoutTarget
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo()
    {
        DeviceTypeInfo info(categoryDebug);
        info.threadingPolicy = DeviceTypeInfo::OwnThread;
        return info;
    }
};

/// Calls a slot in the thread of the device, as a connection from another
/// thread would.
template <typename... Args>
void call(QObject* device, const char* slot, Args... args)
{
    QVERIFY(QMetaObject::invokeMethod(device, slot, Qt::QueuedConnection, args...));
}

/// Runs a call in the thread of the object and returns once it has run.
template <typename Function>
void runIn(QObject* object, Function function)
{
    const Qt::ConnectionType type =
        object->thread() == QThread::currentThread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection;
    QVERIFY(QMetaObject::invokeMethod(object, function, type));
}

} // namespace

class TestSystemDevices : public QObject
{
    Q_OBJECT
private slots:
    void devicesInitialisedOncePerReport_data();
    void devicesInitialisedOncePerReport();
    void exitShutsDownOnce();
    void exitWithoutManager();
    void runConfigAsksForFile();
    void setParamValues_data();
    void setParamValues();
    void setParamReinitialisesTarget_data();
    void setParamReinitialisesTarget();
};

void TestSystemDevices::devicesInitialisedOncePerReport_data()
{
    QTest::addColumn<bool>("multithreaded");
    QTest::newRow("single thread") << false;
    QTest::newRow("worker thread") << true;
}

void TestSystemDevices::devicesInitialisedOncePerReport()
{
    QFETCH(bool, multithreaded);
    QTemporaryDir dir;
    DeviceManager manager(multithreaded);
    QCOMPARE(manager.getDeviceTypeInfo(QStringLiteral("system")).categories, QStringList{"system"});
    const QString path = dir.filePath(QStringLiteral("system.yml"));
    QuarnTest::writeFile(path, QuarnTest::currentConfig("sys:\n  type: system\n"));
    QVERIFY(manager.parseYamlConfig(path, QuarnTest::configWaitMs));
    auto* device = qobject_cast<SystemDevice*>(manager.getDevice(QStringLiteral("sys")));
    QVERIFY(device);
    QSignalSpy reports(device, &SystemDevice::devicesInitialised);
    QTRY_VERIFY_WITH_TIMEOUT(manager.isInitialised(), QuarnTest::configWaitMs);
    // Without worker threads the first report comes within the load itself,
    // before the test can listen.
    const int first = multithreaded ? 1 : 0;
    QTRY_COMPARE_WITH_TIMEOUT(reports.count(), first, QuarnTest::configWaitMs);

    // The device answers in its worker thread: this spy outlives every
    // round, and the device stops before the spies on it go.
    QSignalSpy initialised(device, &BaseDevice::deviceInitialised);
    for (int round = 0; round < 2; ++round) {
        initialised.clear();
        manager.reinitialiseDevice(QStringLiteral("sys"));
        QTRY_VERIFY_WITH_TIMEOUT(manager.isDeviceInitialised(QStringLiteral("sys")) && !initialised.isEmpty()
                                     && initialised.last().at(0).toBool(),
                                 QuarnTest::configWaitMs);
    }
    // The next report of the manager is announced once, not once per
    // initialisation the device went through.
    emit manager.initialised();
    QTRY_COMPARE_WITH_TIMEOUT(reports.count(), first + 1, QuarnTest::configWaitMs);
    // A report queued twice would be delivered right behind the first.
    QSignalSpy marker(device, &BaseDevice::descriptionChanged);
    QVERIFY(QMetaObject::invokeMethod(
        device, [device] { device->setDescription(QStringLiteral("marker")); }, Qt::QueuedConnection));
    QTRY_COMPARE_WITH_TIMEOUT(marker.count(), 1, QuarnTest::configWaitMs);
    QCOMPARE(reports.count(), first + 1);
    manager.deinitialise(true);
}

void TestSystemDevices::exitShutsDownOnce()
{
    QTemporaryDir dir;
    DeviceManager manager(true);
    QuarnTest::writeAndLoad(manager, dir.filePath(QStringLiteral("exit.yml")), "sys:\n  type: system\n");
    QPointer<BaseDevice> device = manager.getDevice(QStringLiteral("sys"));
    QVERIFY(device);
    QSignalSpy exits(&manager, &DeviceManager::exit);
    CapturedMessages messages;

    // Both calls run in the device's thread before the manager's thread gets
    // to the first request.
    auto* system = qobject_cast<SystemDevice*>(device);
    QVERIFY(system);
    runIn(system, [system] {
        system->exit();
        system->exit();
    });
    QTRY_COMPARE_WITH_TIMEOUT(exits.count(), 1, QuarnTest::configWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!device, QuarnTest::configWaitMs);
    // Anything queued behind the first request has run by now.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(exits.count(), 1);
    QVERIFY2(messages.matching(QStringLiteral("twice")).isEmpty(), qPrintable(messages.all().join('\n')));
}

void TestSystemDevices::exitWithoutManager()
{
    // Outside a manager there is nobody to ask; a later manager still can be.
    SystemDevice device;
    QVERIFY(device._initialise());
    device.exit();
    DeviceManager manager(false);
    QSignalSpy exits(&manager, &DeviceManager::exit);
    device.setDeviceManager(&manager);
    device.exit();
    QTRY_COMPARE_WITH_TIMEOUT(exits.count(), 1, QuarnTest::configWaitMs);
    device.setDeviceManager(nullptr);
}

void TestSystemDevices::runConfigAsksForFile()
{
    QTemporaryDir dir;
    DeviceManager manager(true);
    QuarnTest::writeAndLoad(manager, dir.filePath(QStringLiteral("run.yml")), "next:\n  type: run_config\n");
    auto* device = qobject_cast<RunConfig*>(manager.getDevice(QStringLiteral("next")));
    QVERIFY(device);
    QCOMPARE(device->description(), QStringLiteral("RUN(next.yml)"));
    QSignalSpy requests(&manager, &DeviceManager::loadNewConfig);
    call(device, "runConfig");
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 1, QuarnTest::configWaitMs);
    QCOMPARE(requests.at(0).at(0).toString(), QStringLiteral("next.yml"));

    // One not yet initialised has read no file name and asks for nothing;
    // a request from it would only come behind the marker's.
    const QString name = manager.createDevice(QStringLiteral("run_config"), false);
    auto* fresh = qobject_cast<RunConfig*>(manager.getDevice(name));
    QVERIFY(fresh);
    runIn(fresh, [fresh] { fresh->runConfig(); });
    call(device, "runConfig");
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 2, QuarnTest::configWaitMs);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(requests.count(), 2);
    QCOMPARE(requests.at(1).at(0).toString(), QStringLiteral("next.yml"));
}

void TestSystemDevices::setParamValues_data()
{
    QTest::addColumn<QString>("paramName");
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QStringList>("expected");

    const QStringList none;
    QTest::newRow("int") << "timeout" << "inputInt" << QVariant(250)
                         << QStringList{"deinitialise", "param timeout=250", "initialise"};
    QTest::newRow("double, ten decimals") << "timeout" << "inputDouble" << QVariant(0.1)
                                          << QStringList{"deinitialise", "param timeout=0.1000000000", "initialise"};
    QTest::newRow("double NaN") << "timeout" << "inputDouble" << QVariant(qQNaN())
                                << QStringList{"deinitialise", "param timeout=nan", "initialise"};
    QTest::newRow("bool") << "timeout" << "inputBool" << QVariant(false)
                          << QStringList{"deinitialise", "param timeout=false", "initialise"};
    QTest::newRow("text unchanged") << "timeout" << "inputString" << QVariant(QStringLiteral(" 7 "))
                                    << QStringList{"deinitialise", "param timeout= 7 ", "initialise"};
    QTest::newRow("no parameter name") << "" << "inputInt" << QVariant(250) << none;
}

void TestSystemDevices::setParamValues()
{
    QFETCH(QString, paramName);
    QFETCH(QString, slot);
    QFETCH(QVariant, value);
    QFETCH(QStringList, expected);

    SetParamDevice device;
    device.setParam(QStringLiteral("paramName"), paramName);
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("setParam(\"%1\")").arg(paramName));
    QStringList seen;
    connect(&device, &SetParamDevice::sendDeinitialise, this, [&] { seen << QStringLiteral("deinitialise"); });
    connect(&device, &SetParamDevice::sendParam, this,
            [&](const QString& name, const QString& text) { seen << QStringLiteral("param %1=%2").arg(name, text); });
    connect(&device, &SetParamDevice::sendInitialise, this, [&] { seen << QStringLiteral("initialise"); });
    const QByteArray method = slot.toLatin1();
    if (slot == QLatin1String("inputInt"))
        QMetaObject::invokeMethod(&device, method.constData(), Q_ARG(int, value.toInt()));
    else if (slot == QLatin1String("inputDouble"))
        QMetaObject::invokeMethod(&device, method.constData(), Q_ARG(double, value.toDouble()));
    else if (slot == QLatin1String("inputBool"))
        QMetaObject::invokeMethod(&device, method.constData(), Q_ARG(bool, value.toBool()));
    else
        QMetaObject::invokeMethod(&device, method.constData(), Q_ARG(QString, value.toString()));
    QCOMPARE(seen, expected);
}

void TestSystemDevices::setParamReinitialisesTarget_data()
{
    QTest::addColumn<QString>("targetType");
    QTest::newRow("shared worker thread") << "target";
    QTest::newRow("own worker thread") << "ownTarget";
}

void TestSystemDevices::setParamReinitialisesTarget()
{
    QFETCH(QString, targetType);
    QTemporaryDir dir;
    DeviceManager manager(true);
    manager.registerDeviceType<TimeoutTarget>(QStringLiteral("target"));
    manager.registerDeviceType<OwnThreadTarget>(QStringLiteral("ownTarget"));
    QuarnTest::writeAndLoad(manager, dir.filePath(QStringLiteral("setparam.yml")), QStringLiteral(R"(setter:
  type: set_param
  params:
    paramName: timeout
dev:
  type: %1
  connections:
    this._deinitialise(): setter.sendDeinitialise()
    this.setParam(QString,QString): setter.sendParam(QString,QString)
    this._initialise(): setter.sendInitialise()
)").arg(targetType).toUtf8());
    auto* setter = manager.getDevice(QStringLiteral("setter"));
    auto* target = dynamic_cast<TimeoutTarget*>(manager.getDevice(QStringLiteral("dev")));
    QVERIFY(setter && target);
    QCOMPARE(target->getOutgoingConnections().size() + target->getIncomingConnections().size(), 3);
    // The setter follows its target into the target's thread; either way
    // the test's calls reach it queued from another thread.
    QCOMPARE(target->thread(), setter->thread());
    QVERIFY(target->thread() != QThread::currentThread());
    QCOMPARE(target->journal(), QStringList{"initialise 100"});

    call(setter, "inputInt", Q_ARG(int, 250));
    const QStringList expected{"initialise 100", "deinitialise", "param timeout=250", "initialise 250"};
    QTRY_COMPARE_WITH_TIMEOUT(target->journal(), expected, QuarnTest::configWaitMs);
    QCOMPARE(target->lastThread(), target->thread());
    QTRY_VERIFY_WITH_TIMEOUT(manager.isDeviceInitialised(QStringLiteral("dev")), QuarnTest::configWaitMs);
}

QUARN_TEST_MAIN(TestSystemDevices)
#include "tst_systemdevices.moc"
