/*
 * Pins down the behaviour of BaseDevice that the manager, the host and separately built plugins
 * rely on: life cycle, description, parameter copying, method listing, connection records and
 * virtual table order. The local TestDevice lets a test choose how initialise() ends, and
 * EmissionLog writes the device's signals and its ZoEvents into one list, so the tests compare
 * whole sequences. The tests call the wrappers _initialise() and _deinitialise(), which call the
 * virtual functions and emit the signals. Two tests move a device to a worker thread and delete it
 * there when the thread finishes. The long record test runs scripted steps on the device and on a
 * plain list and compares the two.
 */
#include "testenvironment.h"

#include "model/basedevice.h"
#include "model/basesystemdevice.h"
#include "model/zoevents.h"

#include <QMetaEnum>
#include <QThread>

#include <atomic>
#include <cstring>
#include <type_traits>

namespace {

// A device whose initialise() does what the test asks, with one parameter
// "port" (display name Port) that it reads as an integer.
class TestDevice : public BaseDevice
{
    Q_OBJECT
public:
    // Q_ENUM also makes the type known to QMetaType, which lets lifecycle_data() use it as a
    // column.
    enum class Init { ReturnTrue, ReturnFalse, ReturnError, ReturnAlert, SetDescription };
    Q_ENUM(Init)

    TestDevice()
    {
        // The name and the display name differ in letter case; error texts quote both, as in
        // Parameter "port" ("Port").
        addParam(QStringLiteral("port"), QStringLiteral("1"))->setDisplayName(QStringLiteral("Port"));
        addParam(QStringLiteral("x"), QStringLiteral("0"));
    }

    using BaseDevice::initialise;
    // Without the using declaration above, this override would hide the overload initialise(bool),
    // which the tests call on TestDevice directly.
    bool initialise() override
    {
        ++initCalls;
        initThread = QThread::currentThread();
        // The value is dropped; the conversion itself matters. With port "x" it fails and the
        // parameter remembers that, so _initialise() ends in Failed even when the switch below
        // returns true.
        static_cast<void>(int(*getParam(QStringLiteral("port"))));
        switch (behaviour) {
        case Init::ReturnTrue:
            return true;
        case Init::ReturnFalse:
            return false;
        case Init::ReturnError:
            return error(QStringLiteral("cannot open"));
        case Init::ReturnAlert:
            return alert(QStringLiteral("low battery"));
        case Init::SetDescription:
            setDescription(QStringLiteral("own description"));
            return true;
        }
        // Not reached for the enumerators above, which each return; it gives the function a result
        // for any other value.
        return false;
    }
    void deinitialise() override { ++deinitCalls; }

    Init behaviour = Init::ReturnTrue;
    // Atomic, like initThread below, because initialise() may run in a worker thread while the
    // test polls from its own.
    std::atomic<int> initCalls{0};
    // A plain int is enough: the tests read it only on devices that live in the test's thread.
    int deinitCalls = 0;
    std::atomic<QThread*> initThread{nullptr};

signals:
    // The declaration order counts: methodListing_data() expects signals and slots in the order
    // they stand here, overloads included.
    void output(double value);
    void output(QString text);
    void ready();

public slots:
    void input(double) {}
    void input(QString) {}
    void input(int, int) {}
    void reset() {}
};

// Stands between BaseDevice and LeafDevice, so the listing tests can tell "without the base" from
// "the last class only".
class MidDevice : public BaseDevice
{
    Q_OBJECT
signals:
    void midSignal();
public slots:
    virtual void midSlot() {}
};

class LeafDevice : public MidDevice
{
    Q_OBJECT
signals:
    void leafSignal();
public slots:
    // Being declared again as a slot, midSlot() is in the meta-objects of both classes; the
    // listing has to show it once, at the place MidDevice gives it.
    void midSlot() override {}
    void leafSlot() {}
};

// Offers methods that exist only at run time.
class DynamicDevice : public BaseDevice
{
    Q_OBJECT
public:
    // Answers by method type alone and ignores the name and the base flag, so what the public
    // getters return shows whether they came through here.
    QStringList grabMethods(const QString&, QMetaMethod::MethodType type, bool) const override
    {
        return {type == QMetaMethod::Signal ? QStringLiteral("channel1(double)") : QStringLiteral("set1(double)")};
    }
};

class SystemDevice : public BaseSystemDevice
{
    Q_OBJECT
};

// Turns a state into its enumerator's name, so that failed comparisons print "Working" rather than
// a number.
QString stateName(BaseDevice::DeviceState state)
{
    return QString::fromLatin1(QMetaEnum::fromType<BaseDevice::DeviceState>().valueToKey(state));
}

// One log across the device's signals and the events it sends, so that
// the order of emissions is visible.
class EmissionLog : public ZoEventListener
{
    Q_OBJECT
public:
    // The log lives in the test's thread. With a device in the same thread the connections are
    // direct, so entries appear in the true order of emission.
    explicit EmissionLog(BaseDevice* device)
        : m_device(device)
    {
        connect(device, &BaseDevice::deviceInitialised, this, [this](bool success) {
            entries << QStringLiteral("deviceInitialised(%1)").arg(success ? "true" : "false");
            // Notes what the device says of itself during the signal, which shows whether the flag
            // changes before or after the emission.
            initialisedAtSignal << m_device->isInitialised();
        });
        connect(device, &BaseDevice::deviceStateChanged, this, [this](BaseDevice::DeviceState state) {
            entries << QStringLiteral("deviceStateChanged(%1)").arg(stateName(state));
        });
        connect(device, &BaseDevice::deviceDeinitialised, this,
                [this] { entries << QStringLiteral("deviceDeinitialised()"); });
        ZoEvents::registerEventListener(this);
    }
    // The logs are local objects of the tests, so they have to be unregistered before they go, or
    // an event of a later test could reach a destroyed listener.
    ~EmissionLog() override { ZoEvents::removeEventListener(this); }

    void onEventReceived(ZoEvent event) override
    {
        // The listener is not tied to one device, so events are picked by sender name. The name is
        // read when the event comes, so a test may set it after creating the log.
        if (event.sender == m_device->objectName())
            entries << QStringLiteral("event(%1,%2)").arg(event.text).arg(int(event.level));
    }

    // Hands over the entries and starts anew, so each comparison covers just the steps since the
    // last call. It leaves initialisedAtSignal alone; lifecycle() clears that itself.
    QStringList take()
    {
        const QStringList taken = entries;
        entries.clear();
        return taken;
    }

    QStringList entries;
    QList<bool> initialisedAtSignal;

private:
    BaseDevice* m_device;
};

// The levels as text, matching the int that onEventReceived() writes into its entries.
const QString normalLevel = QString::number(ZoEvent::Normal);
const QString alertLevel = QString::number(ZoEvent::Alert);
const QString errorLevel = QString::number(ZoEvent::Error);

} // namespace

class TestBaseDevice : public QObject
{
    Q_OBJECT

private slots:
    void lifecycle_data();
    void lifecycle();
    void workingNormallyFollowsAProblemOnce();
    void deinitialiseOfNewDevice();
    void lifecycleSlotsAnswerByName();
    void initialiseFromOtherThreadRunsInDeviceThread();
    void description_data();
    void description();
    void initialiseResetsDescription();
    void firstTypeNameWins();
    void copyDeviceTakesParametersOnly();
    void methodListing_data();
    void methodListing();
    void listingGoesThroughOverride();
    void connectionRecords_data();
    void connectionRecords();
    void longConnectionRecords_data();
    void longConnectionRecords();
    void connectionStringsKeepDuplicates();
    void systemDeviceIsRecognisedAtRunTime();
    void virtualFunctionsKeepTheirSlotOrder();
    void stateIsReadableFromOtherThreads();
};

// Each row gives the result of initialise(), the port text and what must follow: flag, state,
// error text and the sequence of emissions. An event comes before both signals, and
// deviceInitialised before deviceStateChanged.
void TestBaseDevice::lifecycle_data()
{
    QTest::addColumn<TestDevice::Init>("behaviour");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("initialised");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QStringList>("emitted");

    QTest::newRow("clean") << TestDevice::Init::ReturnTrue << "5" << true << "Working" << QString()
                           << QStringList{"deviceInitialised(true)", "deviceStateChanged(Working)"};
    QTest::newRow("alert") << TestDevice::Init::ReturnAlert << "5" << true << "Warning" << "low battery"
                           << QStringList{"event(low battery," + alertLevel + ")", "deviceInitialised(true)",
                                          "deviceStateChanged(Warning)"};
    QTest::newRow("error") << TestDevice::Init::ReturnError << "5" << false << "Failed" << "cannot open"
                           << QStringList{"event(cannot open," + errorLevel + ")", "deviceInitialised(false)",
                                          "deviceStateChanged(Failed)"};
    // Failure without an error text leaves the state at NotInitialised; Failed needs an error or a
    // failed parameter.
    QTest::newRow("false without text")
        << TestDevice::Init::ReturnFalse << "5" << false << "NotInitialised" << QString()
        << QStringList{"deviceInitialised(false)", "deviceStateChanged(NotInitialised)"};
    // A parameter that fails to convert overrules the true from initialise(). Its message appears
    // in getError() but is not sent as an event.
    QTest::newRow("parameter fails") << TestDevice::Init::ReturnTrue << "x" << false << "Failed"
                                     << "Parameter \"port\" (\"Port\") cannot be parsed as integer! It takes a whole number: decimal, or hexadecimal with 0x."
                                     << QStringList{"deviceInitialised(false)", "deviceStateChanged(Failed)"};
    // Both problems are kept, joined by a space with the alert first. The alert alone would leave
    // the device initialised in Warning; the failed parameter turns that into Failed.
    QTest::newRow("alert and parameter fails")
        << TestDevice::Init::ReturnAlert << "x" << false << "Failed"
        << "low battery Parameter \"port\" (\"Port\") cannot be parsed as integer! It takes a whole number: decimal, or hexadecimal with 0x."
        << QStringList{"event(low battery," + alertLevel + ")", "deviceInitialised(false)",
                       "deviceStateChanged(Failed)"};
}

void TestBaseDevice::lifecycle()
{
    QFETCH(TestDevice::Init, behaviour);
    QFETCH(QString, port);
    QFETCH(bool, initialised);
    QFETCH(QString, state);
    QFETCH(QString, errorText);
    QFETCH(QStringList, emitted);

    TestDevice device;
    // A name of its own for each row: past problems are looked up by device name, and one left by
    // an earlier row could add a "Working normally" event to this one.
    device.setObjectName(QStringLiteral("lifecycle-") + QString::fromLatin1(QTest::currentDataTag()));
    QCOMPARE(stateName(device.getState()), QStringLiteral("NotInitialised"));
    EmissionLog log(&device);
    device.behaviour = behaviour;
    // Addresses the parameter as "Port" although it was added as "port".
    device.setParam(QStringLiteral("Port"), port);

    QCOMPARE(device._initialise(), initialised);
    QCOMPARE(log.take(), emitted);
    QCOMPARE(device.isInitialised(), initialised);
    QCOMPARE(stateName(device.getState()), state);
    QCOMPARE(device.getError(), errorText);

    // A second initialisation of an initialised device changes nothing.
    if (initialised) {
        // Still answers true, but without calling initialise() again: initCalls stays at 1 and
        // nothing is emitted.
        QVERIFY(device._initialise());
        QCOMPARE(device.initCalls.load(), 1);
        QCOMPARE(log.take(), QStringList());
        QCOMPARE(device.getError(), errorText);
    }

    // Drops the value noted during _initialise(), so that the comparison below sees the one from
    // _deinitialise() alone.
    log.initialisedAtSignal.clear();
    device._deinitialise();
    QCOMPARE(log.take(), (QStringList{"deviceInitialised(false)", "deviceDeinitialised()",
                                      "deviceStateChanged(NotInitialised)"}));
    // deviceInitialised(false) goes out before the flag is cleared. After a successful start the
    // receiver therefore still reads true, after a failed one false.
    QCOMPARE(log.initialisedAtSignal, QList<bool>{initialised});
    // deinitialise() is called in the failed rows too, so a device can release there what a broken
    // start left behind.
    QCOMPARE(device.deinitCalls, 1);
    QVERIFY(!device.isInitialised());
    QCOMPARE(device.getState(), BaseDevice::NotInitialised);
    QVERIFY(device.getError().isEmpty());
}

// A clean initialisation after an error or a warning sends one "Working normally" event; the next
// clean one sends none, since the problem has been settled by then.
void TestBaseDevice::workingNormallyFollowsAProblemOnce()
{
    TestDevice device;
    device.setObjectName(QStringLiteral("recovering"));
    EmissionLog log(&device);

    device.behaviour = TestDevice::Init::ReturnError;
    QVERIFY(!device._initialise());
    // Deinitialising empties the device's own error text but must not forget the problem, or the
    // event expected below would not come.
    device._deinitialise();
    log.take();

    device.behaviour = TestDevice::Init::ReturnTrue;
    QVERIFY(device._initialise());
    QCOMPARE(log.take(), (QStringList{"event(Working normally," + normalLevel + ")", "deviceInitialised(true)",
                                      "deviceStateChanged(Working)"}));
    // The clean start has also cleared the record kept under the device's name.
    QVERIFY(!ZoEvents::hadError(QStringLiteral("recovering")));

    device._deinitialise();
    log.take();
    QVERIFY(device._initialise());
    QCOMPARE(log.take(), (QStringList{"deviceInitialised(true)", "deviceStateChanged(Working)"}));

    // A warning is a problem too; the clean initialisation after it reports.
    device._deinitialise();
    device.behaviour = TestDevice::Init::ReturnAlert;
    QVERIFY(device._initialise());
    device._deinitialise();
    device.behaviour = TestDevice::Init::ReturnTrue;
    log.take();
    QVERIFY(device._initialise());
    QCOMPARE(log.take().first(), "event(Working normally," + normalLevel + ")");
}

// Deinitialising needs no earlier initialisation: deinitialise() is called and the usual signals
// go out even though the state stays the same.
void TestBaseDevice::deinitialiseOfNewDevice()
{
    TestDevice device;
    EmissionLog log(&device);
    device._deinitialise();
    QCOMPARE(device.deinitCalls, 1);
    QCOMPARE(device.initCalls.load(), 0);
    QCOMPARE(log.take(), (QStringList{"deviceInitialised(false)", "deviceDeinitialised()",
                                      "deviceStateChanged(NotInitialised)"}));
}

// Calls the slots by name through the meta-object. invokeMethod returns false when no slot of that
// name and those argument types exists, so a rename or a lost slot declaration shows here.
void TestBaseDevice::lifecycleSlotsAnswerByName()
{
    TestDevice device;
    QSignalSpy changed(&device, &BaseDevice::paramChanged);

    // Two conversions in one call: "PORT" finds the parameter port, and " 7 " is stored trimmed as
    // "7".
    QVERIFY(QMetaObject::invokeMethod(&device, "setParam", Q_ARG(QString, QStringLiteral("PORT")),
                                      Q_ARG(QString, QStringLiteral(" 7 "))));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(device.getParam(QStringLiteral("port"))->raw(), QStringLiteral("7"));

    bool result = false;
    // Device and test share a thread, so the call is direct and the result is filled in before
    // invokeMethod returns.
    QVERIFY(QMetaObject::invokeMethod(&device, "_initialise", Q_RETURN_ARG(bool, result)));
    QVERIFY(result);
    QVERIFY(QMetaObject::invokeMethod(&device, "postInitialisation"));
    QVERIFY(QMetaObject::invokeMethod(&device, "preShutdown"));
    QVERIFY(QMetaObject::invokeMethod(&device, "_deinitialise"));
    QVERIFY(!device.isInitialised());
}

void TestBaseDevice::initialiseFromOtherThreadRunsInDeviceThread()
{
    QThread worker;
    // On the heap, because it has to be deleted in the worker thread: finished triggers
    // deleteLater. After the wait at the end the pointer must not be used.
    auto* device = new TestDevice;
    device->setObjectName(QStringLiteral("threaded"));
    device->setDescription(QStringLiteral("before"));
    device->moveToThread(&worker);
    connect(&worker, &QThread::finished, device, &QObject::deleteLater);
    worker.start();

    // Lives in the test's thread. As the context of the connection below it brings the lambda back
    // here, so that states is touched by one thread only.
    QObject receiver;
    QList<BaseDevice::DeviceState> states;
    connect(device, &BaseDevice::deviceStateChanged, &receiver,
            [&states](BaseDevice::DeviceState state) { states << state; });
    std::atomic<QThread*> signalThread{nullptr};
    // The direct connection runs the lambda in the emitting thread, which is what signalThread is
    // meant to record.
    connect(device, &BaseDevice::deviceInitialised, device,
            [&signalThread] { signalThread = QThread::currentThread(); }, Qt::DirectConnection);

    device->initialise(true);
    // The synchronous call returns only after the device's thread ran it.
    QCOMPARE(device->initCalls.load(), 1);
    // Both the override and the signal must have run in the worker, although the call came from
    // here.
    QCOMPARE(device->initThread.load(), &worker);
    QCOMPARE(signalThread.load(), &worker);
    QVERIFY(device->isInitialised());
    QCOMPARE(device->description(), QStringLiteral("threaded"));
    // The state reaches this thread through a queued connection.
    QTRY_COMPARE(states, QList<BaseDevice::DeviceState>{BaseDevice::Working});

    // Blocks until the worker has run the slot, so the next initialise() finds the device down.
    // Called from the device's own thread, this connection type would deadlock.
    QVERIFY(QMetaObject::invokeMethod(device, "_deinitialise", Qt::BlockingQueuedConnection));
    // With false the call does not wait for the device's thread, hence the polling below. The
    // count reaches 2 inside initialise(), before the flag is set, so the flag is polled as well.
    device->initialise(false);
    QTRY_COMPARE(device->initCalls.load(), 2);
    QTRY_VERIFY(device->isInitialised());

    worker.quit();
    // The thread must have ended before worker goes out of scope; Qt aborts when a running QThread
    // is destroyed.
    QVERIFY(worker.wait(10000));
}

// Up to 30 characters are stored as they are. A longer text is cut to 30 and gets "...", so 31
// characters become 33.
void TestBaseDevice::description_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");

    const QString thirty = QStringLiteral("123456789012345678901234567890");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("30 characters") << thirty << thirty;
    QTest::newRow("31 characters") << thirty + "X" << thirty + "...";
    QTest::newRow("much longer") << thirty + thirty << thirty + "...";
}

void TestBaseDevice::description()
{
    QFETCH(QString, text);
    QFETCH(QString, stored);

    TestDevice device;
    QSignalSpy changed(&device, &BaseDevice::descriptionChanged);
    device.setDescription(text);
    // The same text again is no special case: it emits a second time, and the signal carries the
    // shortened text rather than the one passed in.
    device.setDescription(text);
    QCOMPARE(device.description(), stored);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).toString(), stored);
}

// initialise(bool) puts the object name in place of the description before the device's own
// initialise() runs. That order is what lets a description set by the device survive.
void TestBaseDevice::initialiseResetsDescription()
{
    TestDevice device;
    device.setObjectName(QStringLiteral("a-device-with-a-name-longer-than-thirty"));
    device.setDescription(QStringLiteral("configured"));
    QSignalSpy changed(&device, &BaseDevice::descriptionChanged);

    device.initialise(true);
    QVERIFY(device.isInitialised());
    // The name has 39 characters and is taken uncut, past the limit of setDescription(), and no
    // descriptionChanged is emitted.
    QCOMPARE(device.description(), device.objectName());
    QCOMPARE(changed.count(), 0);

    device._deinitialise();
    device.behaviour = TestDevice::Init::SetDescription;
    // In the device's own thread the call has finished on return even with false, so no waiting is
    // needed here.
    device.initialise(false);
    QVERIFY(device.isInitialised());
    QCOMPARE(device.description(), QStringLiteral("own description"));
}

// _setType() takes effect while the type is still empty; a later call leaves the first name in
// place.
void TestBaseDevice::firstTypeNameWins()
{
    TestDevice device;
    device._setType(QStringLiteral("a"));
    device._setType(QStringLiteral("b"));
    QCOMPARE(device.type(), QStringLiteral("a"));
}

void TestBaseDevice::copyDeviceTakesParametersOnly()
{
    TestDevice model;
    model.setObjectName(QStringLiteral("model"));
    model._setType(QStringLiteral("ModelType"));
    model.setParam(QStringLiteral("x"), QStringLiteral("5"));
    model.getParam(QStringLiteral("x"))->setOptions({QStringLiteral("5"), QStringLiteral("6")});
    model.setParam(QStringLiteral("port"), QStringLiteral("bad"));
    // The bad text does not count as a failure until it is read as an integer, so the read is
    // needed for paramsOk() to be false in the copy.
    static_cast<void>(int(*model.getParam(QStringLiteral("port"))));
    model.error(QStringLiteral("model error"));
    model.setDescription(QStringLiteral("model description"));

    TestDevice copy;
    // A value that differs from the model's, to show that copying overwrites what the copy already
    // had.
    copy.setParam(QStringLiteral("x"), QStringLiteral("7"));
    copy.copyDevice(model);

    const Param* x = copy.getParam(QStringLiteral("X"));
    QCOMPARE(x->raw(), QStringLiteral("5"));
    QCOMPARE(x->options(), (QStringList{"5", "6"}));
    // Still two: parameters of the same name are replaced, not added beside the old ones.
    QCOMPARE(copy.params().size(), 2);
    // The failed conversion comes along with the parameter.
    QVERIFY(!copy.paramsOk());
    QVERIFY(copy.getError().contains(QStringLiteral("\"Port\"")));
    QVERIFY(!copy.getError().contains(QStringLiteral("model error")));
    QVERIFY(copy.type().isEmpty());
    QVERIFY(copy.description().isEmpty());

    // The copy holds parameters of its own, so a change to it must not reach the model.
    copy.setParam(QStringLiteral("x"), QStringLiteral("8"));
    QCOMPARE(model.getParam(QStringLiteral("x"))->raw(), QStringLiteral("5"));
}

// Rows ask for the method list by empty name, by plain name or by full signature. A name or an
// empty text respects the chosen kind and the base flag; a full signature is looked up directly
// and ignores both.
void TestBaseDevice::methodListing_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("signalList");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("includeBase");
    QTest::addColumn<QStringList>("expected");

    // Written in Qt's normalised form, without spaces after commas: input(int, int) is listed as
    // input(int,int).
    const QStringList ownSignals{"output(double)", "output(QString)", "ready()"};
    const QStringList ownSlots{"input(double)", "input(QString)", "input(int,int)", "reset()"};
    const QStringList baseSignals{"deviceInitialised(bool)", "deviceStateChanged(BaseDevice::DeviceState)",
                                  "deviceDeinitialised()", "paramChanged()", "descriptionChanged(QString)",
                                  "methodsChanged()"};
    const QStringList baseSlots{"setParam(QString,QString)", "postInitialisation()", "preShutdown()",
                                "_initialise()", "_deinitialise()"};

    QTest::newRow("own signals") << "test" << true << "" << false << ownSignals;
    // Base class methods come first, then those of the derived classes.
    QTest::newRow("signals with base") << "test" << true << "" << true << baseSignals + ownSignals;
    QTest::newRow("own slots") << "test" << false << "" << false << ownSlots;
    QTest::newRow("slots with base") << "test" << false << "" << true << baseSlots + ownSlots;
    QTest::newRow("overloads by name") << "test" << false << "input" << false
                                       << QStringList{"input(double)", "input(QString)", "input(int,int)"};
    QTest::newRow("name letter case counts") << "test" << false << "Input" << false << QStringList();
    QTest::newRow("signal overloads with base") << "test" << true << "output" << true
                                                << QStringList{"output(double)", "output(QString)"};
    QTest::newRow("base slot by name, base cut") << "test" << false << "_initialise" << false << QStringList();
    QTest::newRow("base slot by name, base included")
        << "test" << false << "_initialise" << true << QStringList{"_initialise()"};
    // The listing ends at BaseDevice even with the base included; what QObject declares stays out.
    QTest::newRow("QObject slot never listed") << "test" << false << "deleteLater" << true << QStringList();
    // Asked as a signal yet found: with a full signature the kind is not checked.
    QTest::newRow("exact signature of a slot asked as signal")
        << "test" << true << "input(double)" << false << QStringList{"input(double)"};
    QTest::newRow("exact signature of a base slot")
        << "test" << false << "setParam(QString,QString)" << false << QStringList{"setParam(QString,QString)"};
    // The text is compared as given, so the extra space makes it an unknown signature.
    QTest::newRow("signature not normalised") << "test" << false << "input( double)" << false << QStringList();
    QTest::newRow("QObject's first method") << "test" << true << "destroyed(QObject*)" << true << QStringList();
    QTest::newRow("unknown name") << "test" << true << "nothing" << true << QStringList();
    // Without the base means without BaseDevice. The signals of MidDevice stay, ahead of those of
    // LeafDevice.
    QTest::newRow("intermediate base signals") << "leaf" << true << "" << false
                                               << QStringList{"midSignal()", "leafSignal()"};
    QTest::newRow("redeclared slot listed once") << "leaf" << false << "" << false
                                                 << QStringList{"midSlot()", "leafSlot()"};
}

void TestBaseDevice::methodListing()
{
    QFETCH(QString, device);
    QFETCH(bool, signalList);
    QFETCH(QString, name);
    QFETCH(bool, includeBase);
    QFETCH(QStringList, expected);

    TestDevice test;
    LeafDevice leaf;
    // The cast gives both branches the type BaseDevice&, so subject refers to the device itself
    // and no copy is attempted.
    const BaseDevice& subject = device == QLatin1String("leaf") ? static_cast<BaseDevice&>(leaf) : test;
    QCOMPARE(signalList ? subject.getSignals(name, includeBase) : subject.getSlots(name, includeBase), expected);
}

// getSignals() and getSlots() must ask the virtual grabMethods(), or devices whose methods exist
// only at run time would list nothing of their own.
void TestBaseDevice::listingGoesThroughOverride()
{
    DynamicDevice device;
    QCOMPARE(device.getSignals(), QStringList{"channel1(double)"});
    QCOMPARE(device.getSlots(QString(), true), QStringList{"set1(double)"});
}

void TestBaseDevice::connectionRecords_data()
{
    QTest::addColumn<bool>("incoming");
    QTest::newRow("incoming") << true;
    QTest::newRow("outgoing") << false;
}

void TestBaseDevice::connectionRecords()
{
    QFETCH(bool, incoming);

    TestDevice device;
    // The same steps serve both directions; the row decides which pair of functions they call, and
    // others() below reads the opposite list.
    const auto add = [&](const QString& d, const QString& sig, const QString& slot) {
        incoming ? device.addIncomingConnection(d, sig, slot) : device.addOutgoingConnection(d, sig, slot);
    };
    const auto remove = [&](const QString& d, const QString& sig, const QString& slot) {
        incoming ? device.removeIncomingConnection(d, sig, slot) : device.removeOutgoingConnection(d, sig, slot);
    };
    const auto records = [&] {
        return incoming ? device.getIncomingConnections() : device.getOutgoingConnections();
    };
    const auto others = [&] {
        return incoming ? device.getOutgoingConnections() : device.getIncomingConnections();
    };

    add("Peer", "output(double)", "input(double)");
    add("Peer", "output(double)", "input(double)");
    // Equal to the first record with letter case ignored. Of the five additions, the second and
    // third are dropped, leaving Peer to input, Peer to reset() and Other in that order.
    add("PEER", "Output(double)", "input(double)");
    add("Peer", "output(double)", "reset()");
    add("Other", "output(double)", "input(double)");
    QCOMPARE(records().size(), 3);
    QCOMPARE(records().at(0).deviceName, QStringLiteral("Peer"));
    QCOMPARE(records().at(1).slotSignature, QStringLiteral("reset()"));
    QCOMPARE(records().at(2).deviceName, QStringLiteral("Other"));
    QVERIFY(others().isEmpty());

    // Removal ignores letter case as well and takes just the record that matches in all three
    // parts; reset() moves up to the front.
    remove("peer", "output(double)", "INPUT(double)");
    QCOMPARE(records().size(), 2);
    QCOMPARE(records().at(0).slotSignature, QStringLiteral("reset()"));
    // Neither this record, already gone, nor the next, never added, may change the list.
    remove("peer", "output(double)", "input(double)");
    remove("Nobody", "x()", "y()");
    QCOMPARE(records().size(), 2);

    QString methodOut = QStringLiteral("input(double)");
    // A plain device is its own receiver and provider and leaves methodOut as it was, even when
    // asked about a different signature.
    QCOMPARE(device.getReceiver(QStringLiteral("input(double)"), methodOut), &device);
    QCOMPARE(device.getProvider(QStringLiteral("output(double)"), methodOut), &device);
    QCOMPARE(methodOut, QStringLiteral("input(double)"));
}

void TestBaseDevice::longConnectionRecords_data()
{
    // A script of steps on one record list: "+3..7" adds the records of peer3
    // to peer7, "-3..7" removes them, "+U3..7" adds them named PEER3 and so
    // on, "+K" and "-K" add and remove a record whose name is "kelvin" with
    // the Kelvin sign for its k, "read" checks the whole list.
    QTest::addColumn<bool>("incoming");
    QTest::addColumn<QStringList>("steps");

    // The scripts begin with 40 records, so that the list is long before anything is removed or
    // repeated. Each targets a case where an index could drift from the list: gaps, re-adding,
    // other letter case or shrinking.
    const QList<QPair<const char*, QStringList> > scripts{
        {"grows past the index", {"+0..39", "read"}},
        {"duplicates in another letter case past the index", {"+0..39", "+U0..39", "+20..25", "read"}},
        {"removed records leave no trace", {"+0..39", "-5..14", "read", "-30..34", "+U5..9", "read"}},
        {"removals between reads", {"+0..39", "-3..3", "read", "-7..7", "read", "+3..3", "read"}},
        {"re-added before any read goes to the end", {"+0..39", "-10..19", "+10..12", "+U15..15", "read"}},
        {"removal in another letter case", {"+0..39", "-U0..29", "+0..0", "read"}},
        {"shrinks below the index and grows again", {"+0..39", "-0..35", "read", "+0..20", "-36..39", "read"}},
        {"emptied and refilled", {"+0..39", "-0..39", "read", "+39..39", "+0..30", "read"}},
        {"removal of a record never added", {"+0..39", "-40..60", "read"}},
        {"renamed peers move to the end", {"+0..39", "-4..4", "+U4..4", "-17..17", "+U17..17", "read"}},
        {"letters beyond ASCII fold as the records compare", {"+0..39", "+kelvin", "+K", "read", "-K", "read"}},
    };
    // Eleven scripts in both directions make 22 rows.
    for (const bool incoming : {true, false}) {
        for (const auto& script : scripts)
            QTest::addRow("%s, %s", incoming ? "incoming" : "outgoing", script.first) << incoming << script.second;
    }
}

void TestBaseDevice::longConnectionRecords()
{
    QFETCH(bool, incoming);
    QFETCH(QStringList, steps);

    // The records as the device has always kept them: appended once, equal
    // records found with letter case ignored.
    QList<Connection> expected;
    TestDevice device;
    const QString signal = QStringLiteral("output(double)");
    const QString slot = QStringLiteral("input(double)");
    // The Kelvin sign is a different character from k, but Unicode case folding maps it to k. An
    // index that folded ASCII letters only would miss the match.
    const QString kelvin = QStringLiteral("\u212Aelvin");
    const auto records = [&] { return incoming ? device.getIncomingConnections() : device.getOutgoingConnections(); };
    const auto has = [&](const Connection& record) {
        return incoming ? device.hasIncomingConnection(record) : device.hasOutgoingConnection(record);
    };
    // Applies one change to the device and to the plain list. Both contains() and removeAll() use
    // the == of Connection, which makes that operator the measure for the device's own lookup.
    const auto apply = [&](bool add, const QString& name) {
        const Connection record(name, signal, slot);
        if (add) {
            incoming ? device.addIncomingConnection(name, signal, slot)
                     : device.addOutgoingConnection(name, signal, slot);
            // A repeated record keeps its first place and spelling: after "+0..39" and "+U0..39"
            // the names are still peer0 to peer39.
            if (!expected.contains(record))
                expected.append(record);
        } else {
            incoming ? device.removeIncomingConnection(name, signal, slot)
                     : device.removeOutgoingConnection(name, signal, slot);
            expected.removeAll(record);
        }
    };

    for (const QString& step : qAsConst(steps)) {
        if (step == QLatin1String("read")) {
            const QList<Connection> actual = records();
            // Checked before the loop, so the index below is valid in both lists.
            QCOMPARE(actual.size(), expected.size());
            for (int i = 0; i < actual.size(); ++i) {
                // Compared part by part, because the == of Connection ignores letter case and
                // would let a wrongly spelled record pass.
                QCOMPARE(actual.at(i).deviceName, expected.at(i).deviceName);
                QCOMPARE(actual.at(i).signalSignature, expected.at(i).signalSignature);
                QCOMPARE(actual.at(i).slotSignature, expected.at(i).slotSignature);
            }
        } else if (step.mid(1) == QLatin1String("K")) {
            apply(step.startsWith(QLatin1Char('+')), kelvin);
        } else if (step.mid(1) == QLatin1String("kelvin")) {
            apply(step.startsWith(QLatin1Char('+')), step.mid(1));
        } else {
            const bool add = step.startsWith(QLatin1Char('+'));
            const bool upper = step.at(1) == QLatin1Char('U');
            // Cuts off the sign and a possible U, then splits the rest: "+U5..9" gives 5 and 9,
            // and the loop adds PEER5 to PEER9, both ends included.
            const QStringList range = step.mid(upper ? 2 : 1).split(QStringLiteral(".."));
            for (int i = range.at(0).toInt(); i <= range.at(1).toInt(); ++i)
                apply(add, (upper ? QStringLiteral("PEER") : QStringLiteral("peer")) + QString::number(i));
        }
        // Asked between the steps, so the answers come from a list that may
        // still hold the places of removed records.
        for (int i = 0; i <= 60; ++i) {
            // Spelled "Peer", which neither step uses, so a hit depends on ignoring letter case.
            // The numbers run to 60, the highest in the scripts, and so include names that were
            // never added.
            const Connection record(QStringLiteral("Peer") + QString::number(i), signal, slot);
            QVERIFY2(has(record) == expected.contains(record), qPrintable(step + QLatin1Char(' ') + record.deviceName));
        }
        QCOMPARE(has(Connection(kelvin, signal, slot)), expected.contains(Connection(kelvin, signal, slot)));
        // Same name and signal but another slot: a lookup that went by the name alone would
        // wrongly answer true.
        QCOMPARE(has(Connection(QStringLiteral("peer0"), signal, QStringLiteral("reset()"))), false);
    }
    QCOMPARE(records().size(), expected.size());
    // None of the steps may have leaked into the list of the other direction.
    QVERIFY(incoming ? device.getOutgoingConnections().isEmpty() : device.getIncomingConnections().isEmpty());
}

// Connection strings are kept as a plain list: the same text added twice is there twice, unlike
// the connection records, which drop duplicates.
void TestBaseDevice::connectionStringsKeepDuplicates()
{
    TestDevice device;
    EditConnections& editor = device;
    const QString text = QStringLiteral("this.input(double)<src.output(double)");
    editor.addSignal(text);
    editor.addSignal(text);
    QCOMPARE(device.getConnections(), (QStringList{text, text}));
}

void TestBaseDevice::systemDeviceIsRecognisedAtRunTime()
{
    SystemDevice system;
    TestDevice plain;
    // Casting to QObject* first hides the static type, so the answer has to come from the
    // meta-object of the actual class.
    QVERIFY(qobject_cast<BaseSystemDevice*>(static_cast<QObject*>(&system)));
    QVERIFY(!qobject_cast<BaseSystemDevice*>(static_cast<QObject*>(&plain)));
    // Nothing has set a manager on this device, so the getter must return null.
    QCOMPARE(system.deviceManager(), nullptr);
    QCOMPARE(system.getSignals(), QStringList());
}

namespace {

/// The place of a virtual member function in the class's virtual table,
/// read from the pointer-to-member as the Itanium C++ ABI (GCC and Clang on
/// Linux) lays it out: the table offset plus one, and no this-adjustment.
template <typename Member>
long tableSlot(Member member)
{
    // Stops the build on a platform where a pointer-to-member is not two words, since the reading
    // below would make no sense there.
    static_assert(sizeof(Member) == 2 * sizeof(std::ptrdiff_t), "Itanium pointer-to-member layout");
    std::ptrdiff_t raw[2];
    // Copying the bytes avoids reading the pointer-to-member through a pointer of an unrelated
    // type, which C++ does not allow.
    std::memcpy(raw, &member, sizeof raw);
    // A clear lowest bit means the address of a non-virtual function, and a second word other than
    // zero means an adjustment of this. Neither gives a usable place, so the answer is -1.
    if ((raw[0] & 1) == 0 || raw[1] != 0)
        return -1;
    // For example, with pointers of 8 bytes a first word of 17 is offset 16, which is place 2.
    return long((raw[0] - 1) / std::ptrdiff_t(sizeof(void*)));
}

} // namespace

// Lists 14 functions in the order their places must have. A virtual function inserted between
// them, moved or dropped shifts the places after it and fails the test.
void TestBaseDevice::virtualFunctionsKeepTheirSlotOrder()
{
    // Device plugins built separately call these through the table, so the
    // declared order is an interface.
    const QList<long> places = {
        tableSlot(&BaseDevice::getProvider),
        tableSlot(&BaseDevice::getReceiver),
        tableSlot(&BaseDevice::getIncomingConnections),
        tableSlot(&BaseDevice::addSignal),
        tableSlot(&BaseDevice::getObjectName),
        tableSlot(&BaseDevice::setParam),
        tableSlot(&BaseDevice::postInitialisation),
        tableSlot(&BaseDevice::preShutdown),
        tableSlot(static_cast<bool (BaseDevice::*)()>(&BaseDevice::initialise)),
        tableSlot(&BaseDevice::deinitialise),
        tableSlot(&BaseDevice::error),
        tableSlot(&BaseDevice::alert),
        tableSlot(&BaseDevice::sendParamChanged),
        tableSlot(&BaseDevice::grabMethods),
    };
    // Rules out -1, the answer for a function that is not virtual, before the others are measured
    // against the first.
    QVERIFY(places.first() > 0);
    // The places must follow one another without a gap: the fourth function, addSignal, has to sit
    // at the first place plus 3. The message counts from one.
    for (int i = 1; i < places.size(); ++i)
        QVERIFY2(places.at(i) == places.first() + i, qPrintable(QStringLiteral("function %1 of the table").arg(i + 1)));
}

void TestBaseDevice::stateIsReadableFromOtherThreads()
{
    // The manager and the host read the flag and the state in their own
    // threads while the device's thread changes them; a thread sanitizer
    // run shows a plain read here as a race.
    QThread worker;
    // Deleted in the worker through finished, as in the other thread test, so it is not used after
    // the wait below.
    auto* device = new TestDevice;
    device->moveToThread(&worker);
    connect(&worker, &QThread::finished, device, &QObject::deleteLater);
    worker.start();

    constexpr int rounds = 200;
    std::atomic<bool> done{false};
    // The device lives in the worker, so the lambda is queued there and this thread goes on to the
    // loop. It holds done by reference, so done has to outlive the run.
    QMetaObject::invokeMethod(device, [device, &done] {
        for (int i = 0; i < rounds; ++i) {
            device->_initialise();
            device->_deinitialise();
        }
        // Set after the last round, so once the loop below ends, the device no longer changes.
        done = true;
    });
    while (!done) {
        const BaseDevice::DeviceState state = device->getState();
        // The default behaviour returns true without a problem, so a reader may see these two
        // states and no other.
        QVERIFY(state == BaseDevice::Working || state == BaseDevice::NotInitialised);
        static_cast<void>(device->isInitialised());
    }
    // Each round ends with _deinitialise(), which fixes the final state.
    QVERIFY(!device->isInitialised());
    QCOMPARE(device->getState(), BaseDevice::NotInitialised);

    worker.quit();
    QVERIFY(worker.wait(10000));
}

QUARN_TEST_MAIN(TestBaseDevice)
#include "tst_basedevice.moc"
