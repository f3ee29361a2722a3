/*
 * Tests device bases that store one or two typed operands and call a virtual handler on input.
 * Small subclasses expose the protected values and flags: Adder computes sums, the recorders count
 * handler calls, and Negator and Echo emit directly. In the two-operand bases an input slot stores
 * its operand and sets its flag before the handler runs; reset clears the flags but leaves the
 * values. Besides this behaviour, the tests pin down exact slot and signal signatures.
 */
#include "bases/multitypesdevice.h"
#include "bases/onedoubleinputdevicebase.h"
#include "testenvironment.h"
#include "bases/twoboolinputdevicebase.h"
#include "bases/twobytearrayinputdevicebase.h"
#include "bases/twodoubleinputdevicebase.h"
#include "bases/twoucharinputdevicebase.h"
#include "bases/twovectorinputdevicebase.h"

#include <QSignalSpy>

namespace {

// Adds A and B; with "Strict two values" it needs two fresh operands for
// every result, otherwise it computes whenever both have ever been set.
class Adder : public TwoDoubleInputDeviceBase
{
    Q_OBJECT
public:
    QList<QPair<bool, bool>> flagsSeen;

    bool initialise() override
    {
        strict = *getParam(strictParamName);
        return true;
    }
    double a() const { return valueA; }
    double b() const { return valueB; }
    bool isStrict() const { return strict; }

signals:
    void output(double value);

protected:
    void onDoubleInputChanged() override
    {
        // Recorded before the early return and before reset, so each handler call leaves the flags
        // it was entered with.
        flagsSeen.append({aIsSet, bIsSet});
        if (!aIsSet || !bIsSet)
            return;
        emit output(valueA + valueB);
        if (strict)
            reset();
    }
};

// Records the operands of the other typed bases as they arrive.
template <typename Base, typename T>
class Recorder : public Base
{
public:
    int calls = 0;
    // Base is a template parameter, so its members have to be reached through this->.
    T a() const { return this->valueA; }
    T b() const { return this->valueB; }
    bool aSet() const { return this->aIsSet; }
    bool bSet() const { return this->bIsSet; }
};

// Has no Q_OBJECT: it adds no signals or slots, and the slots of its base are inherited with the
// meta-object. The handler is private here but still reached through the virtual call.
class VectorRecorder : public Recorder<TwoVectorInputDeviceBase, DoubleVec>
{
    void onVectorInputChanged() override { ++calls; }
};

class BytesRecorder : public Recorder<TwoBytearrayInputDeviceBase, QByteArray>
{
    void onBytearrayInputChanged() override { ++calls; }
};

class UcharRecorder : public Recorder<TwoUCharInputDeviceBase, uchar>
{
    void onUcharInputChanged() override { ++calls; }
};

class BoolRecorder : public Recorder<TwoBoolInputDeviceBase, bool>
{
    void onBoolInputChanged() override { ++calls; }
};

class Negator : public OneDoubleInputDeviceBase
{
    Q_OBJECT
signals:
    void output(double value);

protected:
    // No flag is tested: with one operand, a call of the handler means that it has arrived.
    void onDoubleInputChanged() override { emit output(-valueA); }
};

class Echo : public MultiTypesDevice
{
    Q_OBJECT
public:
    // The overrides need no slots section. A call by name finds the slot declared in the base, and
    // its virtual call ends here; the argument type then picks the matching output overload.
    void input(double value) override { emit output(value); }
    void input(bool value) override { emit output(value); }
    void input(QString value) override { emit output(value); }
    void input(QVariant value) override { emit output(value); }
    void input(int value) override { emit output(value); }
};

QList<double> values(const QSignalSpy& spy)
{
    QList<double> result;
    for (const QList<QVariant>& arguments : spy)
        result.append(arguments.at(0).toDouble());
    return result;
}

} // namespace

class TestInputBases : public QObject
{
    Q_OBJECT
private slots:
    void strictParameter();
    void strictTwoValues_data();
    void strictTwoValues();
    void handlerSeesFlagsOfEachInput();
    void resetKeepsValues();
    void typedOperands();
    void slotSignatures_data();
    void slotSignatures();
    void oneDoubleInput();
    void multiTypesDevice();
};

void TestInputBases::strictParameter()
{
    Adder device;
    // The name is found regardless of letter case, while name() keeps the declared spelling.
    Param* param = device.getParam(QStringLiteral("strict two VALUES"));
    QCOMPARE(param->name(), QStringLiteral("Strict two values"));
    QCOMPARE(param->raw(), QStringLiteral("false"));
    QCOMPARE(param->displayName(), QStringLiteral("Strict two values"));
    QCOMPARE(param->description(), QStringLiteral("Process input only after both values are set"));
    QVERIFY(!device.isStrict());

    // A value that is no boolean makes _initialise fail, with an error that names the parameter.
    device.setParam(QStringLiteral("Strict two values"), QStringLiteral("sometimes"));
    QVERIFY(!device._initialise());
    QVERIFY(device.getError().contains(QStringLiteral("\"Strict two values\"")));
}

void TestInputBases::strictTwoValues_data()
{
    QTest::addColumn<QString>("strict");
    QTest::addColumn<QList<double>>("expected");

    // Inputs: A=1, A=2, B=3, B=4.
    QTest::newRow("strict waits for two fresh operands") << "true" << QList<double>{5};
    // The flags stay set after 2+3=5, so B=4 is added to the old A: 2+4=6.
    QTest::newRow("not strict reuses the last operand") << "false" << QList<double>{5, 6};
}

void TestInputBases::strictTwoValues()
{
    QFETCH(QString, strict);
    QFETCH(QList<double>, expected);

    Adder device;
    device.setParam(QStringLiteral("Strict two values"), strict);
    QVERIFY(device._initialise());
    QSignalSpy spy(&device, &Adder::output);

    device.inputA(1);
    device.inputA(2);
    device.inputB(3);
    device.inputB(4);
    QCOMPARE(values(spy), expected);
}

void TestInputBases::handlerSeesFlagsOfEachInput()
{
    Adder device;
    // The slots run whether or not the device is initialised.
    device.inputA(3.0);
    QCOMPARE(device.flagsSeen, (QList<QPair<bool, bool>>{{true, false}}));
    QCOMPARE(device.a(), 3.0);
    device.inputB(4.0);
    QCOMPARE(device.flagsSeen.last(), qMakePair(true, true));
}

void TestInputBases::resetKeepsValues()
{
    Adder device;
    device.inputA(1.5);
    device.inputB(2.5);
    device.reset();
    QCOMPARE(device.a(), 1.5);
    QCOMPARE(device.b(), 2.5);
    // The A flag is gone although 1.5 is still stored, so B=7 arrives as the only fresh operand.
    device.inputB(7);
    QCOMPARE(device.flagsSeen.last(), qMakePair(false, true));
}

void TestInputBases::typedOperands()
{
    VectorRecorder vectors;
    // A number given to a vector device is stored as a vector of one element.
    vectors.inputA(2.5);
    QCOMPARE(vectors.a(), DoubleVec{2.5});
    vectors.inputB(DoubleVec{1, 2, 3});
    QCOMPARE(vectors.b(), (DoubleVec{1, 2, 3}));
    QCOMPARE(vectors.calls, 2);

    BytesRecorder bytes;
    bytes.inputB(QStringLiteral("AB"));
    QCOMPARE(bytes.b(), QByteArray("\x41\x42"));
    QVERIFY(bytes.bSet() && !bytes.aSet());
    // One byte per character, also above ASCII.
    bytes.inputA(QString(QChar(0xE9)));
    // U+00E9 takes two bytes in UTF-8; here it has to stay the single byte 0xE9.
    QCOMPARE(bytes.a(), QByteArray("\xE9"));
    bytes.reset();
    QVERIFY(!bytes.aSet() && !bytes.bSet());
    QCOMPARE(bytes.a(), QByteArray("\xE9"));

    UcharRecorder uchars;
    uchars.inputA(uchar(255));
    uchars.inputB(uchar(7));
    QCOMPARE(uchars.a(), uchar(255));
    QCOMPARE(uchars.b(), uchar(7));
    QCOMPARE(uchars.calls, 2);

    BoolRecorder bools;
    bools.inputB(true);
    QVERIFY(bools.b() && bools.bSet() && !bools.aSet());
    QCOMPARE(bools.calls, 1);
}

void TestInputBases::slotSignatures_data()
{
    // The column type is QObject*, and a row's value must have exactly this type, hence the casts
    // below. The test function takes ownership of each device.
    QTest::addColumn<QObject*>("device");
    QTest::addColumn<QStringList>("signatures");

    // Connections are made by these signatures, so they are part of the
    // configuration language.
    QTest::newRow("double") << static_cast<QObject*>(new Adder)
                            << QStringList{"inputA(double)", "inputB(double)", "reset()"};
    QTest::newRow("uchar") << static_cast<QObject*>(new UcharRecorder)
                           << QStringList{"inputA(uchar)", "inputB(uchar)", "reset()"};
    QTest::newRow("bool") << static_cast<QObject*>(new BoolRecorder)
                          << QStringList{"inputA(bool)", "inputB(bool)", "reset()"};
    QTest::newRow("vector") << static_cast<QObject*>(new VectorRecorder)
                            << QStringList{"inputA(DoubleVec)", "inputB(DoubleVec)", "inputA(double)",
                                           "inputB(double)", "reset()"};
    QTest::newRow("bytes") << static_cast<QObject*>(new BytesRecorder)
                           << QStringList{"inputA(QByteArray)", "inputB(QByteArray)", "inputA(QString)",
                                          "inputB(QString)", "reset()"};
}

void TestInputBases::slotSignatures()
{
    QFETCH(QObject*, device);
    QFETCH(QStringList, signatures);
    // Frees the device of the row when the test function returns, also after a failed check.
    QScopedPointer<BaseDevice> owner(qobject_cast<BaseDevice*>(device));

    const QStringList slotList = owner->getSlots();
    for (const QString& signature : signatures)
        QVERIFY2(slotList.contains(signature), qPrintable(signature + " in " + slotList.join(' ')));
    // With the containment checks above, equal sizes rule out an extra slot that is not listed.
    QCOMPARE(slotList.size(), signatures.size());
}

void TestInputBases::oneDoubleInput()
{
    Negator device;
    QSignalSpy spy(&device, &Negator::output);
    QVERIFY(QMetaObject::invokeMethod(&device, "inputA", Q_ARG(double, 4.5)));
    QCOMPARE(values(spy), QList<double>{-4.5});
}

void TestInputBases::multiTypesDevice()
{
    Echo device;
    QCOMPARE(device.getSignals(QStringLiteral("output")),
             (QStringList{"output(double)", "output(bool)", "output(QString)", "output(QVariant)", "output(int)",
                          "output()"}));
    QCOMPARE(device.getSlots(QStringLiteral("input")),
             (QStringList{"input(double)", "input(bool)", "input(QString)", "input(QVariant)", "input(int)",
                          "input()"}));

    // QOverload names the wanted signal, as the bare &MultiTypesDevice::output is ambiguous
    // between the overloads.
    QSignalSpy anyOutput(&device, QOverload<>::of(&MultiTypesDevice::output));
    QSignalSpy textOutput(&device, QOverload<QString>::of(&MultiTypesDevice::output));
    // Echo has no input() of its own, so the call without argument goes by name; neither of the
    // two watched signals may follow.
    QVERIFY(QMetaObject::invokeMethod(&device, "input"));
    QCOMPARE(anyOutput.count(), 0);
    QCOMPARE(textOutput.count(), 0);
    QVERIFY(QMetaObject::invokeMethod(&device, "input", Q_ARG(QString, QStringLiteral("x"))));
    QCOMPARE(textOutput.count(), 1);
}

// Classes with Q_OBJECT are defined in this source file, so the moc output has to be included here
// to supply their meta-objects.
QUARN_TEST_MAIN(TestInputBases)
#include "tst_inputbases.moc"
