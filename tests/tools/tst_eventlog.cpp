// The host program's log of the devices' reports, following a manager whose
// devices report from worker threads while the program's own thread is busy.

#include "eventlog.h"
#include "testdevices.h"
#include "testenvironment.h"

#include <QtTest>

#include <memory>

namespace {

constexpr int waitMs = 10000;

/// Goes into Warning, reports, and moves on to another state, all in one
/// call, as a line that drops queries for a moment does; in a thread of its
/// own, as a line is.
class FlappingDevice : public BaseDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo() { return OwnThreadDevice::typeInfo(); }
    bool initialise() override { return true; }

public slots:
    void flap(int movesOnTo)
    {
        setState(Warning);
        error(QStringLiteral("Too many queries"));
        clearErrorText();
        setState(DeviceState(movesOnTo));
    }
};

std::unique_ptr<DeviceManager> makeManager()
{
    auto manager = std::make_unique<DeviceManager>(true);
    manager->registerDeviceType<FlappingDevice>(QStringLiteral("flapping"));
    manager->registerDeviceType<FailingDevice>(QStringLiteral("failing"));
    manager->initialise();
    return manager;
}

/// A flapping device "line" of the manager, initialised in its own thread.
BaseDevice* startLine(DeviceManager& manager)
{
    BaseDevice* const line = manager.createDevice(QStringLiteral("flapping"), QStringLiteral("line"), false);
    if (!line)
        return nullptr;
    manager.assignThreads();
    manager.initialiseDevices(waitMs);
    return line;
}

} // namespace

class TestEventLog : public QObject
{
    Q_OBJECT

private slots:
    void reportIsShownAtTheStateItWasMadeIn_data()
    {
        QTest::addColumn<int>("movesOnTo");

        QTest::newRow("back to Working") << int(BaseDevice::Working);
        QTest::newRow("on to Failed") << int(BaseDevice::Failed);
    }

    // The device's thread sets its state, reports and moves on before this
    // thread, blocked meanwhile, gets to the report: it is shown at the
    // state the device reported in, a warning, whatever the device's state
    // is by then.
    void reportIsShownAtTheStateItWasMadeIn()
    {
        QFETCH(int, movesOnTo);

        std::unique_ptr<DeviceManager> manager = makeManager();
        BaseDevice* const line = startLine(*manager);
        QVERIFY(line);
        QVERIFY(line->thread() != thread());

        CapturedMessages captured;
        EventLog log;
        log.follow(manager.get());
        QVERIFY(QMetaObject::invokeMethod(line, "flap", Qt::BlockingQueuedConnection, Q_ARG(int, movesOnTo)));
        QCOMPARE(line->getState(), BaseDevice::DeviceState(movesOnTo));
        const QString text = QStringLiteral("Device \"line\": Too many queries");
        QTRY_VERIFY_WITH_TIMEOUT(!captured.matching(text).isEmpty(), waitMs);
        // Shown at once or held back with a count, as a warning.
        QCOMPARE(captured.texts({QtWarningMsg}).filter(text).size(), 1);
        QVERIFY(captured.texts({QtCriticalMsg}).filter(text).isEmpty());
        manager->deinitialise(true);
    }

    void aDeviceGoneLendsNoState_data()
    {
        QTest::addColumn<QString>("gone");

        QTest::newRow("its graph stopped") << QStringLiteral("deinitialise");
        QTest::newRow("removed") << QStringLiteral("remove");
        QTest::newRow("renamed") << QStringLiteral("rename");
    }

    // A device left in Warning lends its state to no later device of its
    // name, whose failure is critical: the states are kept by name, apart
    // from the devices.
    void aDeviceGoneLendsNoState()
    {
        QFETCH(QString, gone);

        std::unique_ptr<DeviceManager> manager = makeManager();
        BaseDevice* const line = startLine(*manager);
        QVERIFY(line);

        CapturedMessages captured;
        EventLog log;
        log.follow(manager.get());
        QSignalSpy states(manager.get(), &DeviceManager::deviceStateChanged);
        QVERIFY(QMetaObject::invokeMethod(line, "flap", Qt::BlockingQueuedConnection,
                                          Q_ARG(int, int(BaseDevice::Warning))));
        QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty()
                                     && states.last().at(1).value<BaseDevice::DeviceState>() == BaseDevice::Warning,
                                 waitMs);

        if (gone == QLatin1String("deinitialise")) {
            manager->deinitialise(true);
            manager->initialise();
        } else if (gone == QLatin1String("remove")) {
            manager->removeDevice(QStringLiteral("line"));
        } else {
            QVERIFY(manager->renameDevice(QStringLiteral("line"), QStringLiteral("pipe")));
        }
        QVERIFY(manager->createDevice(QStringLiteral("failing"), QStringLiteral("line"), false));
        manager->initialiseDevices(waitMs);
        const QString text = QStringLiteral("Device \"line\": Sensor not connected");
        QTRY_VERIFY_WITH_TIMEOUT(!captured.matching(text).isEmpty(), waitMs);
        QCOMPARE(captured.texts({QtCriticalMsg}).filter(text).size(), 1);
        QVERIFY(captured.texts({QtWarningMsg}).filter(text).isEmpty());
        manager->deinitialise(true);
    }
};

QUARN_TEST_MAIN(TestEventLog)
#include "tst_eventlog.moc"
