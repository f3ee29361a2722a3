/*
 * Tests a device that applies a selectable function to input A and a fixed operand B and emits the
 * result as a number. Both are parameters given as text and set before _initialise(), which
 * refuses unknown functions and malformed operands. The tests then call inputA() directly and read
 * the emitted values from a QSignalSpy. Inputs that arrive while the device is not initialised are
 * dropped, not kept for later.
 */
#include "devices/maths/simplefunctiondevice.h"
#include "devicetesthelpers.h"
#include "testenvironment.h"

#include <QSignalSpy>

using QuarnTest::infinity;
using QuarnTest::notANumber;
using QuarnTest::outputs;
using QuarnTest::sameValues;
using QuarnTest::show;
using QuarnTest::Values;

// Each test builds its own device, so no parameter or state carries over from one row to the next.
class TestSimpleFunctionDevice : public QObject
{
    Q_OBJECT
private slots:
    void parameters();
    void computes_data();
    void computes();
    void description_data();
    void description();
    void firstInitialisationEmitsNothing();
    void unknownFunctionFailsInitialisation_data();
    void unknownFunctionFailsInitialisation();
    void badOperandFailsInitialisation();
};

void TestSimpleFunctionDevice::parameters()
{
    SimpleFunctionDevice device;
    const QList<const Param*> params = device.params();
    // A failed QCOMPARE returns from the test, so the at() calls below stay within the list.
    QCOMPARE(params.size(), 2);

    const Param* function = params.at(0);
    QCOMPARE(function->name(), QStringLiteral("Function"));
    QCOMPARE(function->raw(), QStringLiteral("A+B"));
    QCOMPARE(function->displayName(), QStringLiteral("Function"));
    QCOMPARE(function->description(), QStringLiteral("Mathematical function to apply to input A"));
    QVERIFY(function->getStrictOptions());
    // The order counts as well as the names. The last two contain a degree sign, hence the
    // explicit UTF-8 conversion.
    QCOMPARE(function->options(), (QStringList{"A+B", "B-A", "AxB", "A/B", "B/A", "A%B", "B*Sin(A)", "B*ASin(A)",
                                               "B*Cos(A)", "B*ACos(A)", "A^B", QString::fromUtf8("norm180°(A)"),
                                               QString::fromUtf8("norm360°(A)")}));

    const Param* operand = params.at(1);
    QCOMPARE(operand->name(), QStringLiteral("B"));
    QCOMPARE(operand->raw(), QStringLiteral("0"));
    QCOMPARE(operand->displayName(), QStringLiteral("B"));
    QCOMPARE(operand->description(), QStringLiteral("Second operand value for the function"));

    QCOMPARE(SimpleFunctionDevice::typeInfo().categories, QStringList{"maths"});
}

// B is kept as text because it goes through setParam(). The debug line is the message a row must
// provoke, and none stands for rows without one.
void TestSimpleFunctionDevice::computes_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("b");
    QTest::addColumn<Values>("inputs");
    QTest::addColumn<Values>("expected");
    QTest::addColumn<QString>("debugLine");

    const QString none;
    // Must match the device's output letter for letter, spelling included.
    const QString byZero = QStringLiteral("SimpleFunctionDevice error: devision by 0");
    const QString norm180 = QString::fromUtf8("norm180°(A)");
    const QString norm360 = QString::fromUtf8("norm360°(A)");

    QTest::newRow("defaults pass A through") << "A+B" << "0" << Values{3, -1.5} << Values{3, -1.5} << none;
    QTest::newRow("B-A") << "B-A" << "10" << Values{3} << Values{7} << none;
    QTest::newRow("AxB") << "AxB" << "2.5" << Values{4} << Values{10} << none;
    // Division follows floating-point rules: 1/0 is infinity and 0/0 is not a number, without a
    // message.
    QTest::newRow("A/B by zero") << "A/B" << "0" << Values{1, 0} << Values{infinity, notANumber} << none;
    QTest::newRow("B/A") << "B/A" << "1" << Values{4, 0} << Values{0.25, infinity} << none;
    // Works on whole numbers cut towards zero, and the result takes the sign of A: -7 % 3 is -1,
    // and 7.9 becomes 7, which leaves 1.
    QTest::newRow("A%B") << "A%B" << "3" << Values{-7, 7.9} << Values{-1, 1} << none;
    // 0.9 is cut to 0, and an integer remainder by 0 is undefined, so the device is expected to
    // emit 0 and print the message.
    QTest::newRow("A%B by a fraction below one") << "A%B" << "0.9" << Values{5} << Values{0} << byZero;
    // In 32-bit arithmetic this remainder overflows, although its mathematical value is 0.
    QTest::newRow("A%B smallest integer by -1") << "A%B" << "-1" << Values{-2147483648.0} << Values{0} << none;
    // The expected 0 and 5 are the remainders by -2147483648, the smallest 32-bit integer; an
    // exact remainder by -1e10 would return the first input unchanged.
    QTest::newRow("A%B by a divisor beyond 32 bits")
        << "A%B" << "-1e10" << Values{-2147483648.0, 5} << Values{0, 5} << none;
    // Angles are in degrees: the sine of 90 is 1, times 3 gives 3.
    QTest::newRow("B*Sin(A)") << "B*Sin(A)" << "3" << Values{90} << Values{3} << none;
    QTest::newRow("B*Cos(A)") << "B*Cos(A)" << "2" << Values{0} << Values{2} << none;
    // The inverse functions return degrees as well: 90 times 2 is 180. An input of 2 lies outside
    // the arcsine's domain.
    QTest::newRow("B*ASin(A)") << "B*ASin(A)" << "2" << Values{1, 2} << Values{180, notANumber} << none;
    QTest::newRow("B*ACos(A)") << "B*ACos(A)" << "2" << Values{0} << Values{180} << none;
    QTest::newRow("A^B") << "A^B" << "0.5" << Values{9} << Values{3} << none;
    // 181 - 360 is -179, and -540 + 360 is -180, so the lower end belongs to the range. At 1e300
    // adding or subtracting 360 no longer changes the double; 0 is expected there.
    QTest::newRow("norm180 ignores B") << norm180 << "5" << Values{181, -540, 1e300} << Values{-179, -180, 0} << none;
    // 720 gives 360 and not 0, and an infinite angle has no normalised value.
    QTest::newRow("norm360 ignores B") << norm360 << "7" << Values{-90, 720, -infinity}
                                       << Values{270, 360, notANumber} << none;
}

void TestSimpleFunctionDevice::computes()
{
    QFETCH(QString, function);
    QFETCH(QString, b);
    QFETCH(Values, inputs);
    QFETCH(Values, expected);
    QFETCH(QString, debugLine);

    SimpleFunctionDevice device;
    device.setParam(QStringLiteral("Function"), function);
    device.setParam(QStringLiteral("B"), b);
    QVERIFY2(device._initialise(), qPrintable(device.getError()));
    QSignalSpy spy(&device, &SimpleFunctionDevice::output);

    // Registers one expected message, so a row with a debug line should provoke it exactly once.
    if (!debugLine.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, qPrintable(debugLine));
    for (double input : inputs)
        device.inputA(input);

    const Values actual = outputs(spy);
    // The rows include not-a-number results, which the == operator never finds equal, so the lists
    // go through sameValues().
    QVERIFY2(sameValues(actual, expected), qPrintable(show(actual) + QStringLiteral(" instead of ") + show(expected)));
}

// The value of B takes the place of the letter in the function's name, with six significant digits
// and an exponent for very small or large values: 3.14159265 becomes 3.14159, and 1500000 becomes
// 1.5e+06.
void TestSimpleFunctionDevice::description_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("expected");

    QTest::newRow("default") << "A+B" << "0" << "A+0";
    QTest::newRow("B in front") << "B*Sin(A)" << "2.5" << "2.5*Sin(A)";
    QTest::newRow("B behind") << "A/B" << "2.5" << "A/2.5";
    QTest::newRow("small B") << "A+B" << "0.000001" << "A+1e-06";
    QTest::newRow("large B") << "AxB" << "1500000" << "Ax1.5e+06";
    QTest::newRow("six digits") << "B-A" << "3.14159265" << "3.14159-A";
    QTest::newRow("no B") << QString::fromUtf8("norm180°(A)") << "4" << QString::fromUtf8("norm180°(A)");
}

void TestSimpleFunctionDevice::description()
{
    QFETCH(QString, function);
    QFETCH(QString, b);
    QFETCH(QString, expected);

    SimpleFunctionDevice device;
    device.setParam(QStringLiteral("Function"), function);
    device.setParam(QStringLiteral("B"), b);
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), expected);
}

void TestSimpleFunctionDevice::firstInitialisationEmitsNothing()
{
    SimpleFunctionDevice device;
    device.setParam(QStringLiteral("B"), QStringLiteral("1"));
    QSignalSpy spy(&device, &SimpleFunctionDevice::output);
    device.inputA(2);
    QVERIFY(device._initialise());
    QVERIFY(spy.isEmpty());

    device.inputA(4);
    // Only 4 + 1 is there; the early input 2 would have added a 3.
    QCOMPARE(outputs(spy), Values{5});

    // B is read again at the next initialisation.
    device._deinitialise();
    device.setParam(QStringLiteral("B"), QStringLiteral("10"));
    // Sent between the two initialisations, this input must vanish: the list below gains a single
    // 17, from the 7 sent afterwards with the new B of 10.
    device.inputA(7);
    QVERIFY(device._initialise());
    device.inputA(7);
    QCOMPARE(outputs(spy), (Values{5, 17}));
}

void TestSimpleFunctionDevice::unknownFunctionFailsInitialisation_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<bool>("isOption");
    // Differs from "B-A" only in case, so it passes the option check and fails in the device's own
    // lookup.
    QTest::newRow("other letter case") << "b-a" << true;
    QTest::newRow("no such option") << "A-B" << false;
}

void TestSimpleFunctionDevice::unknownFunctionFailsInitialisation()
{
    QFETCH(QString, function);
    SimpleFunctionDevice device;
    device.setParam(QStringLiteral("Function"), function);
    QSignalSpy spy(&device, &SimpleFunctionDevice::output);

    // Expected for both rows, whichever of the two errors getError() reports afterwards.
    QTest::ignoreMessage(QtDebugMsg, "Error: can't find function name \n");
    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    QFETCH(bool, isOption);
    const QStringList options = device.getParam(QStringLiteral("Function"))->options();
    QCOMPARE(device.getError(),
             isOption ? QStringLiteral("Unknown function \"%1\", use one of: %2").arg(function, options.join(", "))
                      : QStringLiteral("Parameter \"Function\" doesn't match any available option: ")
                          + QStringLiteral("\"") + options.join(QStringLiteral("\", \"")) + QStringLiteral("\"."));

    device.inputA(1);
    QVERIFY(spy.isEmpty());
}

void TestSimpleFunctionDevice::badOperandFailsInitialisation()
{
    SimpleFunctionDevice device;
    device.setParam(QStringLiteral("B"), QStringLiteral("two"));
    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    // Looks only for the quoted parameter name, which leaves the rest of the wording free to
    // change.
    QVERIFY2(device.getError().contains(QStringLiteral("\"B\"")), qPrintable(device.getError()));
}

QUARN_TEST_MAIN(TestSimpleFunctionDevice)
#include "tst_simplefunctiondevice.moc"
