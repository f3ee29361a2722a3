/*
 * Drives three logic devices, working on doubles, unsigned bytes and booleans, through one set of
 * data-driven Qt tests. A row names a kind, from which makeDevice() builds the device; settings go
 * in before _initialise(), and apply() then plays the row's steps on the device's slots by name.
 * Recorder turns the resulting signals into a flat list of words that is compared whole, so a
 * missing, additional or reordered emission fails the row. The same kind string has to reach both
 * makeDevice() and apply(), because it also selects the argument type of the slot call.
 */
#include "devices/maths/booleanfunctiondevice.h"
#include "devices/maths/logicdevicechar.h"
#include "devices/maths/logicdevicedouble.h"
#include "devicetesthelpers.h"
#include "testenvironment.h"

#include <QScopedPointer>

using QuarnTest::infinity;
using QuarnTest::notANumber;
// A step is an input ('A', 'B') or a call of reset() ('R'); the value is
// converted to the device's operand type.
using QuarnTest::Step;
using QuarnTest::Steps;

namespace {

using Settings = QMap<QString, QString>;

// The caller owns the returned device. A kind other than "double" or "char" falls through to the
// boolean device, so a misspelt kind in a row yields that device instead of an error.
BaseDevice* makeDevice(const QString& kind)
{
    if (kind == QLatin1String("double"))
        return new LogicDeviceDouble;
    if (kind == QLatin1String("char"))
        return new LogicDeviceChar;
    return new BooleanFunctionDevice;
}

// Goes through the meta-object because the tests hold a plain BaseDevice pointer and the operand
// type differs by device. The direct connection runs the slot before apply() returns, so its
// emissions are already logged by then. A failed QVERIFY leaves only apply(); the calling test is
// marked as failed but carries on with its next statement.
void apply(BaseDevice* device, const QString& kind, const Step& step)
{
    if (step.what == 'R') {
        QVERIFY(QMetaObject::invokeMethod(device, "reset", Qt::DirectConnection));
        return;
    }
    const char* slot = step.what == 'A' ? "inputA" : "inputB";
    bool called = false;
    // The argument type must match the slot's signature, as it is part of the lookup. Byte rows
    // keep to 0 to 255, because converting a floating-point value beyond that range to uchar is
    // undefined.
    if (kind == QLatin1String("double"))
        called = QMetaObject::invokeMethod(device, slot, Qt::DirectConnection, Q_ARG(double, step.value));
    else if (kind == QLatin1String("char"))
        called = QMetaObject::invokeMethod(device, slot, Qt::DirectConnection, Q_ARG(uchar, uchar(step.value)));
    else
        called = QMetaObject::invokeMethod(device, slot, Qt::DirectConnection, Q_ARG(bool, step.value != 0));
    // False means that no slot of that name and argument type was found, which would otherwise
    // look like a step without output.
    QVERIFY(called);
}

// Writes every emission of a device, in order, as "true", "false", "1",
// "0" or "pulse".
class Recorder : public QObject
{
    Q_OBJECT
public:
    // Connects by signature text because the device arrives as a BaseDevice and its output signals
    // share one name. Emissions made before this point are not logged.
    explicit Recorder(BaseDevice* device)
    {
        QVERIFY(connect(device, SIGNAL(output(bool)), this, SLOT(onBool(bool))));
        QVERIFY(connect(device, SIGNAL(output()), this, SLOT(onPulse())));
        // The boolean device is expected to send no byte. Asking the meta-object first keeps the
        // connect, and with it the QVERIFY, from failing on a device without this signal.
        if (device->metaObject()->indexOfSignal("output(uchar)") >= 0)
            QVERIFY(connect(device, SIGNAL(output(uchar)), this, SLOT(onByte(uchar))));
    }

    QStringList log;

signals:
    // Lets a test act in the middle of an emission, before the device has sent its remaining
    // outputs.
    void gotBool(bool value);

public slots:
    void onBool(bool value)
    {
        // Log before passing the value on: a receiver may feed the device again, and the nested
        // emissions must stand behind the one that caused them. With the two lines swapped,
        // strictResetsAfterEmitting() would see "false", "0" ahead of the first "true".
        log << (value ? QStringLiteral("true") : QStringLiteral("false"));
        emit gotBool(value);
    }
    // The uchar is promoted to int, so byte 1 is logged as the digit "1" and not as the character
    // with code 1.
    void onByte(uchar value) { log << QString::number(value); }
    void onPulse() { log << QStringLiteral("pulse"); }
};

} // namespace

// QTest::addColumn() and QFETCH handle column types through Qt's metatype system, which needs this
// for a custom type. It has to stand at global scope and ahead of the first use.
Q_DECLARE_METATYPE(DeviceTypeInfo)

class TestLogicDevices : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs these private slots as tests. A slot ending in _data runs first and fills the
    // table from which its partner fetches one row per run.
    void parameters_data();
    void parameters();
    void computes_data();
    void computes();
    void firstInitialisationEmitsNothing_data();
    void firstInitialisationEmitsNothing();
    void strictResetsAfterEmitting();
    void unknownFunctionFailsInitialisation_data();
    void unknownFunctionFailsInitialisation();
    void badEpsilonFailsInitialisation();
};

void TestLogicDevices::parameters_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("defaults");
    QTest::addColumn<QStringList>("functions");
    QTest::addColumn<DeviceTypeInfo>("info");

    QTest::newRow("logic_function_double")
        << "double" << QStringList{"Strict two values", "Function", "Epsilon"} << QStringList{"false", "A>B", "0.00001"}
        << QStringList{"A>B", "A<B", "A==B"} << LogicDeviceDouble::typeInfo();
    QTest::newRow("logic_function_char") << "char" << QStringList{"Strict two values", "Function"}
                                         << QStringList{"false", "A>B"}
                                         << QStringList{"A>B", "A<B", "A==B", "A>=B", "A<=B"}
                                         << LogicDeviceChar::typeInfo();
    QTest::newRow("boolean_function") << "bool" << QStringList{"Strict two values", "Function"}
                                      << QStringList{"false", "A = B"}
                                      << QStringList{"A = B", "A AND B", "A OR B", "A XOR B", "NOT A"}
                                      << BooleanFunctionDevice::typeInfo();
}

void TestLogicDevices::parameters()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, names);
    QFETCH(QStringList, defaults);
    QFETCH(QStringList, functions);
    QFETCH(DeviceTypeInfo, info);

    QScopedPointer<BaseDevice> device(makeDevice(kind));
    QStringList actualNames;
    QStringList actualDefaults;
    // The values are read before any setParam(), so they are the defaults. Collecting them in list
    // order makes the comparisons below fix the order of the parameters too.
    for (const Param* param : device->params()) {
        actualNames << param->name();
        actualDefaults << param->raw();
        QVERIFY(param->getStrictOptions());
        if (param->name() != QLatin1String("Strict two values")) {
            QVERIFY(param->displayName().isEmpty());
            QVERIFY(param->description().isEmpty());
        }
    }
    QCOMPARE(actualNames, names);
    QCOMPARE(actualDefaults, defaults);
    QCOMPARE(device->getParam(QStringLiteral("Function"))->options(), functions);

    QCOMPARE(info.categories, QStringList{"logic"});
    QCOMPARE(info.threadingPolicy, DeviceTypeInfo::SharedThread);
    QCOMPARE(info.connectionPolicy, DeviceTypeInfo::Immediate);
}

// Expected lists follow the order of emission: the boolean, then the byte from the two numeric
// devices, then a pulse only if the result is true. A step that still lacks an operand leaves no
// entry. Without the strict setting one new operand is enough to compute again with the other one
// kept.
void TestLogicDevices::computes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QStringList>("expected");

    const Settings strict{{"Strict two values", "true"}};

    // Numbers.
    QTest::newRow("double A>B, every input re-runs")
        << "double" << Settings{} << Steps{{'A', 3}, {'B', 2}, {'B', 5}}
        << QStringList{"true", "1", "pulse", "false", "0"};
    QTest::newRow("double A<B") << "double" << Settings{{"Function", "A<B"}} << Steps{{'A', 1}, {'B', 2}, {'A', 2}}
                                << QStringList{"true", "1", "pulse", "false", "0"};
    // The difference must be strictly below Epsilon: 0.4 counts as equal, while 1.5 - 1 is exactly
    // 0.5 and does not.
    QTest::newRow("double A==B within Epsilon")
        << "double" << Settings{{"Function", "A==B"}, {"Epsilon", "0.5"}} << Steps{{'A', 1}, {'B', 1.4}, {'B', 1.5}}
        << QStringList{"true", "1", "pulse", "false", "0"};
    QTest::newRow("double A==B default Epsilon")
        << "double" << Settings{{"Function", "A==B"}} << Steps{{'A', 1}, {'B', 1.000001}, {'B', 1.00002}}
        << QStringList{"true", "1", "pulse", "false", "0"};
    // With a limit of 0 even identical operands are unequal, since a difference of 0 is not below
    // 0.
    QTest::newRow("double A==B zero Epsilon") << "double" << Settings{{"Function", "A==B"}, {"Epsilon", "0"}}
                                              << Steps{{'A', 1}, {'B', 1}} << QStringList{"false", "0"};
    // Infinity minus infinity is not a number, and that is not below any Epsilon.
    QTest::newRow("double A==B equal infinities") << "double" << Settings{{"Function", "A==B"}}
                                                  << Steps{{'A', infinity}, {'B', infinity}}
                                                  << QStringList{"false", "0"};
    QTest::newRow("double not-a-number compares false")
        << "double" << Settings{} << Steps{{'A', notANumber}, {'B', 1}, {'A', 2}}
        << QStringList{"false", "0", "true", "1", "pulse"};
    // The first pair is used up by its result, so A 5 and A 1 stay silent; had B 2 been kept, each
    // would have emitted. B 0 completes the next pair, and 1 > 0 holds.
    QTest::newRow("double strict needs fresh A and B")
        << "double" << strict << Steps{{'A', 3}, {'B', 2}, {'A', 5}, {'A', 1}, {'B', 0}}
        << QStringList{"true", "1", "pulse", "true", "1", "pulse"};
    // Had reset() kept B 2, the final A 4 would emit a second result.
    QTest::newRow("double reset forgets operands")
        << "double" << Settings{} << Steps{{'A', 3}, {'B', 2}, {'R', 0}, {'A', 4}} << QStringList{"true", "1", "pulse"};

    // Unsigned bytes.
    QTest::newRow("char A>B unsigned") << "char" << Settings{} << Steps{{'A', 200}, {'B', 100}}
                                       << QStringList{"true", "1", "pulse"};
    // As a signed byte 200 would be -56, and 100 < -56 would fail.
    QTest::newRow("char A<B") << "char" << Settings{{"Function", "A<B"}} << Steps{{'A', 100}, {'B', 200}}
                              << QStringList{"true", "1", "pulse"};
    QTest::newRow("char A==B") << "char" << Settings{{"Function", "A==B"}} << Steps{{'A', 255}, {'B', 255}, {'B', 0}}
                               << QStringList{"true", "1", "pulse", "false", "0"};
    QTest::newRow("char A>=B") << "char" << Settings{{"Function", "A>=B"}} << Steps{{'A', 7}, {'B', 7}, {'B', 8}}
                               << QStringList{"true", "1", "pulse", "false", "0"};
    // Zero has to count as a received operand, not as one still missing.
    QTest::newRow("char A<=B both zero") << "char" << Settings{{"Function", "A<=B"}} << Steps{{'A', 0}, {'B', 0}}
                                         << QStringList{"true", "1", "pulse"};
    // The later of two B values wins: 1 > 0 holds, whereas 1 > 3 with the earlier B would give
    // "false".
    QTest::newRow("char strict") << "char" << strict << Steps{{'B', 1}, {'A', 2}, {'B', 3}, {'B', 0}, {'A', 1}}
                                 << QStringList{"true", "1", "pulse", "true", "1", "pulse"};

    // Booleans.
    QTest::newRow("bool A = B") << "bool" << Settings{} << Steps{{'A', 1}, {'B', 1}, {'B', 0}}
                                << QStringList{"true", "pulse", "false"};
    QTest::newRow("bool A AND B") << "bool" << Settings{{"Function", "A AND B"}} << Steps{{'A', 1}, {'B', 0}, {'B', 1}}
                                  << QStringList{"false", "true", "pulse"};
    QTest::newRow("bool A OR B") << "bool" << Settings{{"Function", "A OR B"}} << Steps{{'A', 0}, {'B', 0}, {'A', 1}}
                                 << QStringList{"false", "true", "pulse"};
    // A 1 replaces the waiting A 0, so the second pair is 1 XOR 1, which is false; with A 0 it
    // would be true.
    QTest::newRow("bool A XOR B strict") << "bool" << Settings{{"Function", "A XOR B"}, {"Strict two values", "true"}}
                                         << Steps{{'A', 1}, {'B', 0}, {'A', 0}, {'A', 1}, {'B', 1}}
                                         << QStringList{"true", "pulse", "false"};
    // This function needs no B at all, so the first A already gives a result.
    QTest::newRow("bool NOT A") << "bool" << Settings{{"Function", "NOT A"}} << Steps{{'A', 0}, {'A', 1}}
                                << QStringList{"true", "pulse", "false"};
    // B alone gives nothing, but once A is there a new B repeats the result for the kept A.
    QTest::newRow("bool NOT A re-run by B") << "bool" << Settings{{"Function", "NOT A"}}
                                            << Steps{{'B', 1}, {'A', 0}, {'B', 0}}
                                            << QStringList{"true", "pulse", "true", "pulse"};
    // In strict mode A alone completes the computation, and later B values do not repeat it.
    QTest::newRow("bool NOT A strict ignores B")
        << "bool" << Settings{{"Function", "NOT A"}, {"Strict two values", "true"}} << Steps{{'A', 1}, {'B', 1}, {'B', 0}}
        << QStringList{"false"};
}

void TestLogicDevices::computes()
{
    QFETCH(QString, kind);
    QFETCH(Settings, settings);
    QFETCH(Steps, steps);
    QFETCH(QStringList, expected);

    QScopedPointer<BaseDevice> device(makeDevice(kind));
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device->setParam(it.key(), it.value());
    QVERIFY2(device->_initialise(), qPrintable(device->getError()));
    // The description is the name of the chosen function; a row that sets none expects the
    // parameter's default.
    QCOMPARE(device->description(), settings.value(QStringLiteral("Function"),
                                                   device->getParam(QStringLiteral("Function"))->defaultValue()));

    Recorder recorder(device.data());
    for (const Step& step : steps)
        apply(device.data(), kind, step);
    QCOMPARE(recorder.log, expected);
}

void TestLogicDevices::firstInitialisationEmitsNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("logic_function_double") << "double" << QStringList{"true", "1", "pulse"};
    QTest::newRow("logic_function_char") << "char" << QStringList{"true", "1", "pulse"};
    QTest::newRow("boolean_function") << "bool" << QStringList{"true", "pulse"};
}

void TestLogicDevices::firstInitialisationEmitsNothing()
{
    // Operands that arrive before initialisation are kept for the first
    // computation after it.
    QFETCH(QString, kind);
    QFETCH(QStringList, expected);
    QScopedPointer<BaseDevice> device(makeDevice(kind));
    // Connected ahead of the early inputs, so that an emission before or during _initialise()
    // would show up.
    Recorder recorder(device.data());
    apply(device.data(), kind, {'A', 1});
    apply(device.data(), kind, {'B', 1});
    QVERIFY(device->_initialise());
    QVERIFY(recorder.log.isEmpty());

    // "A>B" on numbers and "A = B" on booleans both hold for A 1, B 0 and 1.
    apply(device.data(), kind, {'B', kind == QLatin1String("bool") ? 1.0 : 0.0});
    // Only B was sent after initialisation, so a result at all proves that the early A was kept.
    // The new B replaces the early one: for numbers 1 > 0 holds, while 1 > 1 would not.
    QCOMPARE(recorder.log, expected);
}

void TestLogicDevices::strictResetsAfterEmitting()
{
    // The operands are still set while the outputs go out: a receiver that
    // feeds A straight back gets a second result before the reset.
    LogicDeviceDouble device;
    device.setParam(QStringLiteral("Strict two values"), QStringLiteral("true"));
    QVERIFY(device._initialise());
    Recorder recorder(&device);
    // Without this guard the nested result would feed A again, and the calls would recurse without
    // end.
    bool fedBack = false;
    // Both objects live in the same thread, so the lambda runs inside the device's emit, before
    // the byte and the pulse go out.
    connect(&recorder, &Recorder::gotBool, &device, [&] {
        if (!fedBack) {
            fedBack = true;
            device.inputA(1);
        }
    });

    device.inputA(3);
    device.inputB(2);
    // 3 > 2 logs "true"; the fed back A 1 then meets the B 2 still held, and 1 > 2 logs "false"
    // and "0". After that the outer call goes on with its own "1" and "pulse".
    QCOMPARE(recorder.log, (QStringList{"true", "false", "0", "1", "pulse"}));
    // The reset has cleared B by now, so A alone adds nothing to the five entries.
    device.inputA(5);
    QCOMPARE(recorder.log.size(), 5);
}

void TestLogicDevices::unknownFunctionFailsInitialisation_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("choices");

    // Names that differ only in case pass the option check but are still refused by the device,
    // which compares exactly.
    QTest::newRow("double, other letter case") << "double" << "a==b" << "A>B, A<B, A==B";
    QTest::newRow("double, no such option") << "double" << "A!=B" << "A>B, A<B, A==B";
    QTest::newRow("char, other letter case") << "char" << "a<=b" << "A>B, A<B, A==B, A>=B, A<=B";
    QTest::newRow("bool, other letter case") << "bool" << "a and b" << "A = B, A AND B, A OR B, A XOR B, NOT A";
    QTest::newRow("bool, no such option") << "bool" << "A NAND B" << "A = B, A AND B, A OR B, A XOR B, NOT A";
}

void TestLogicDevices::unknownFunctionFailsInitialisation()
{
    QFETCH(QString, kind);
    QFETCH(QString, function);
    QFETCH(QString, choices);

    QScopedPointer<BaseDevice> device(makeDevice(kind));
    device->setParam(QStringLiteral("Function"), function);
    Recorder recorder(device.data());

    // Has to be set up before the call that prints it. The text must match to the last space and
    // newline, and the test fails if the message never comes, so both kinds of bad name are
    // expected to reach this output.
    QTest::ignoreMessage(QtDebugMsg, "Error: can't find function name \n");
    QVERIFY(!device->_initialise());
    QCOMPARE(device->getState(), BaseDevice::Failed);
    // One message: the device's own for a name that passes the option
    // check, the option check's for any other.
    const QStringList options = device->getParam(QStringLiteral("Function"))->options();
    QCOMPARE(options.join(", "), choices);
    // Repeats the option check's disregard of case: "a==b" finds "A==B" and leads to the device's
    // own message, "A!=B" finds nothing and leads to the other one.
    const bool isOption = options.contains(function, Qt::CaseInsensitive);
    QCOMPARE(device->getError(),
             isOption ? QStringLiteral("Unknown function \"%1\", use one of: %2").arg(function, choices)
                      : QStringLiteral("Parameter \"Function\" doesn't match any available option: ")
                          + QStringLiteral("\"") + options.join(QStringLiteral("\", \"")) + QStringLiteral("\"."));

    // A full pair of operands must stay without effect on a device in the Failed state.
    apply(device.data(), kind, {'A', 1});
    apply(device.data(), kind, {'B', 0});
    QVERIFY(recorder.log.isEmpty());
}

void TestLogicDevices::badEpsilonFailsInitialisation()
{
    LogicDeviceDouble device;
    // Text that is no number is refused at initialisation, not replaced by the default.
    device.setParam(QStringLiteral("Epsilon"), QStringLiteral("tiny"));
    QVERIFY(!device._initialise());
    QVERIFY(!device.isInitialised());
}

// The moc output is included below because Recorder and the test class declare Q_OBJECT in a
// source file, and Recorder is visible only within it.
QUARN_TEST_MAIN(TestLogicDevices)
#include "tst_logicdevices.moc"
