/*
 * Checks how a typed device base maps the name in its "Data type" parameter to a numeric code,
 * stores incoming values per kind and reports them to its subclass. PassThrough is that subclass:
 * it exposes protected state and emits the stored value of the chosen kind. The table-driven tests
 * set the parameter, then initialise, then feed input through the meta-object system. The last two
 * tests call slots directly to show how the received flags behave without a value and across a
 * second initialisation.
 */
#include "testenvironment.h"
#include "bases/datatypedevicebase.h"

#include <QSignalSpy>

namespace {

// Passes the value of the chosen kind on when it has been received.
class PassThrough : public DataTypeDeviceBase
{
    Q_OBJECT
public:
    int code() const { return dataType; }
    bool onlyEventSet() const
    {
        return eventIsSet && !boolIsSet && !doubleIsSet && !intIsSet && !ucharIsSet && !charIsSet && !stringIsSet
            && !arrayIsSet && !vectorIsSet;
    }
    bool doubleSet() const { return doubleIsSet; }

protected:
    // Runs for inputs of other kinds too, so a value received earlier is emitted again: a device
    // of code 2 that holds 1.25 emits it once more when an event arrives. The flag test keeps a
    // kind that has received nothing silent.
    void inputChanged() override
    {
        switch (dataType) {
        case 1: if (boolIsSet) emit outputBool(boolValue); break;
        case 2: if (doubleIsSet) emit outputDouble(doubleValue); break;
        case 3: if (intIsSet) emit outputInt(intValue); break;
        case 4: if (ucharIsSet) emit outputUchar(ucharValue); break;
        case 5: if (charIsSet) emit outputChar(charValue); break;
        case 6: if (stringIsSet) emit outputString(stringValue); break;
        case 7: if (arrayIsSet) emit outputArray(arrayValue); break;
        case 8: if (vectorIsSet) emit outputVector(vectorValue); break;
        case 9: if (eventIsSet) emit outputEvent(); break;
        default: break;
        }
    }
};

// Feeds one value of every kind through the slots, as connections would.
void feedAll(QObject* device)
{
    // The slots are looked up at run time, so the type given to Q_ARG has to match a declared
    // signature; otherwise invokeMethod returns false and the check fails.
    QVERIFY(QMetaObject::invokeMethod(device, "inputBool", Q_ARG(bool, true)));
    QVERIFY(QMetaObject::invokeMethod(device, "inputDouble", Q_ARG(double, 2.5)));
    QVERIFY(QMetaObject::invokeMethod(device, "inputInt", Q_ARG(int, -7)));
    QVERIFY(QMetaObject::invokeMethod(device, "inputUchar", Q_ARG(uchar, 200)));
    QVERIFY(QMetaObject::invokeMethod(device, "inputChar", Q_ARG(char, 'x')));
    QVERIFY(QMetaObject::invokeMethod(device, "inputString", Q_ARG(QString, QStringLiteral("text"))));
    // The length is given because the data starts with a zero byte; read as a C string it would
    // end up empty.
    QVERIFY(QMetaObject::invokeMethod(device, "inputArray", Q_ARG(QByteArray, QByteArray("\x00\x01", 2))));
    // Kept in a variable, since the comma inside the braces would split the argument of the macro.
    const DoubleVec vector{1, 2};
    QVERIFY(QMetaObject::invokeMethod(device, "inputVector", Q_ARG(DoubleVec, vector)));
    QVERIFY(QMetaObject::invokeMethod(device, "inputEvent"));
}

} // namespace

class TestDataTypeDeviceBase : public QObject
{
    Q_OBJECT
private slots:
    void parameter();
    void dataTypes_data();
    void dataTypes();
    void unknownDataType_data();
    void unknownDataType();
    void eventSetsOnlyItsFlag();
    void flagsOutliveReinitialisation();
};

// No initialisation takes place here: the default "double" and its code 2 are already in place
// after construction.
void TestDataTypeDeviceBase::parameter()
{
    PassThrough device;
    const Param* param = device.getParam(QStringLiteral("Data type"));
    QCOMPARE(param->raw(), QStringLiteral("double"));
    QCOMPARE(param->options(), (QStringList{"array", "bool", "char", "double", "event", "int", "string", "uchar",
                                            "vector"}));
    QVERIFY(param->getStrictOptions());
    QCOMPARE(device.code(), 2);
}

void TestDataTypeDeviceBase::dataTypes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("bool") << "bool" << 1 << QByteArray(SIGNAL(outputBool(bool))) << QVariant(true);
    QTest::newRow("double") << "double" << 2 << QByteArray(SIGNAL(outputDouble(double))) << QVariant(2.5);
    QTest::newRow("int") << "int" << 3 << QByteArray(SIGNAL(outputInt(int))) << QVariant(-7);
    // QVariant has no constructor for uchar and would store another integer type; fromValue keeps
    // the type that the emitted argument has.
    QTest::newRow("uchar") << "uchar" << 4 << QByteArray(SIGNAL(outputUchar(uchar)))
                           << QVariant::fromValue(uchar(200));
    QTest::newRow("char") << "char" << 5 << QByteArray(SIGNAL(outputChar(char))) << QVariant::fromValue('x');
    QTest::newRow("string") << "string" << 6 << QByteArray(SIGNAL(outputString(QString)))
                            << QVariant(QStringLiteral("text"));
    QTest::newRow("array") << "array" << 7 << QByteArray(SIGNAL(outputArray(QByteArray)))
                           << QVariant(QByteArray("\x00\x01", 2));
    QTest::newRow("vector") << "vector" << 8 << QByteArray(SIGNAL(outputVector(DoubleVec)))
                            << QVariant::fromValue(DoubleVec{1, 2});
    // An event carries no argument; the invalid QVariant tells the test to check just that the
    // signal came.
    QTest::newRow("event") << "event" << 9 << QByteArray(SIGNAL(outputEvent())) << QVariant();
}

void TestDataTypeDeviceBase::dataTypes()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(QByteArray, signal);
    QFETCH(QVariant, expected);

    PassThrough device;
    device.setParam(QStringLiteral("Data type"), name);
    QVERIFY(device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Working);
    QCOMPARE(device.code(), code);

    QSignalSpy spy(&device, signal.constData());
    QVERIFY(spy.isValid());
    feedAll(&device);
    // No exact count is expected, because a later input of another kind can repeat the value: the
    // event fed last makes a "double" device emit 2.5 again. The last emission is compared for the
    // same reason.
    QVERIFY(!spy.isEmpty());
    if (expected.userType() == qMetaTypeId<DoubleVec>())
        QCOMPARE(spy.last().at(0).value<DoubleVec>(), expected.value<DoubleVec>());
    else if (expected.isValid())
        QCOMPARE(spy.last().at(0), expected);
}

void TestDataTypeDeviceBase::unknownDataType_data()
{
    QTest::addColumn<QString>("name");

    // Passes the option check, which ignores letter case, but names no type.
    QTest::newRow("capital letter") << "Double";
    QTest::newRow("trailing letter") << "ints";
}

void TestDataTypeDeviceBase::unknownDataType()
{
    QFETCH(QString, name);

    PassThrough device;
    device.setParam(QStringLiteral("Data type"), name);
    QSignalSpy initialised(&device, &BaseDevice::deviceInitialised);
    // Has to be registered before the call that writes the message; if the message does not come,
    // the test fails.
    QTest::ignoreMessage(QtDebugMsg, "Error: DataTypeDeviceBase: Unknown data type");

    QVERIFY(!device._initialise());
    QCOMPARE(initialised.count(), 1);
    QCOMPARE(initialised.first().at(0).toBool(), false);
    QCOMPARE(device.code(), 0);
    QCOMPARE(device.getState(), BaseDevice::Failed);
    QVERIFY2(device.getError().contains(QStringLiteral("\"Data type\"")), qPrintable(device.getError()));
    QVERIFY2(device.getError().contains('"' + name + '"'), qPrintable(device.getError()));
    QVERIFY(!device.isInitialised());
}

// The device keeps its default kind, "double". The event reaches inputChanged with code 2, finds
// no double received and emits nothing.
void TestDataTypeDeviceBase::eventSetsOnlyItsFlag()
{
    PassThrough device;
    QSignalSpy doubles(&device, &DataTypeDeviceBase::outputDouble);
    device.inputEvent();
    QVERIFY(device.onlyEventSet());
    QCOMPARE(doubles.count(), 0);
}

// Neither _deinitialise nor a second _initialise clears what was received, so the old 1.25 still
// counts as set.
void TestDataTypeDeviceBase::flagsOutliveReinitialisation()
{
    PassThrough device;
    QVERIFY(device._initialise());
    device.inputDouble(1.25);
    device._deinitialise();
    QVERIFY(device._initialise());
    QVERIFY(device.doubleSet());

    // Created after 1.25 went in, so the single emission counted is the one caused by the event.
    QSignalSpy doubles(&device, &DataTypeDeviceBase::outputDouble);
    device.inputEvent();
    QCOMPARE(doubles.count(), 1);
    QCOMPARE(doubles.first().at(0).toDouble(), 1.25);
}

QUARN_TEST_MAIN(TestDataTypeDeviceBase)
#include "tst_datatypedevicebase.moc"
