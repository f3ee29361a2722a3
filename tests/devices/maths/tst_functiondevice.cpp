/*
 * Runs a FunctionDevice through a table of steps and compares all the numbers it emits with an
 * expected list. computes() replays a row on a fresh device and compares once at the end, so a row
 * fixes the values, their number and their order, but not which step sent them. The other tests
 * cover the declared parameters, operands given before initialisation, feedback from within an
 * output, rejected function names and the bounds of the angle normalisation.
 */
#include "devices/maths/functiondevice.h"
#include "devicetesthelpers.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

using QuarnTest::infinity;
using QuarnTest::notANumber;
using QuarnTest::outputs;
using QuarnTest::sameValues;
using QuarnTest::setFunction;
using QuarnTest::show;
// A step is an input ('A', 'B'), a call of reset() ('R') or a
// re-initialisation ('I').
using QuarnTest::Step;
using QuarnTest::Steps;
using QuarnTest::Values;

namespace {

// Holds the trailing space and line break as well, because ignoreMessage() compares the complete
// text.
const QString notFoundLine = QStringLiteral("Error: can't find function name \n");

} // namespace

class TestFunctionDevice : public QObject
{
    Q_OBJECT
private slots:
    void parameters();
    void computes_data();
    void computes();
    void firstInitialisationEmitsNothing();
    void strictResetsBeforeEmitting();
    void unknownFunctionFailsInitialisation_data();
    void unknownFunctionFailsInitialisation();
    void angleNormalisationEnds_data();
    void angleNormalisationEnds();
};

void TestFunctionDevice::parameters()
{
    FunctionDevice device;
    const QList<const Param*> params = device.params();
    QCOMPARE(params.size(), 2);
    QCOMPARE(params.at(0)->name(), QStringLiteral("Strict two values"));
    QCOMPARE(params.at(0)->raw(), QStringLiteral("false"));

    const Param* function = params.at(1);
    QCOMPARE(function->name(), QStringLiteral("Function"));
    QCOMPARE(function->raw(), QStringLiteral("A+B"));
    QCOMPARE(function->displayName(), QStringLiteral("Function"));
    QCOMPARE(function->description(), QStringLiteral("Mathematical function to apply to inputs A and B"));
    QVERIFY(function->getStrictOptions());
    // The order of the options is compared too. The two names with a degree sign are decoded
    // explicitly, since their bytes in the source are UTF-8.
    QCOMPARE(function->options(),
             (QStringList{"A+B", "A-B", "AxB", "A/B", "A%B", "A*Sin(B)", "A*ASin(B)", "A*Cos(B)", "A*ACos(B)",
                          "Atan2(A,B)", "abs(A)", "A^B", QString::fromUtf8("norm180°(A)"),
                          QString::fromUtf8("norm360°(A)"), "Min(A)", "Max(A)", "(A+B)/2", "SQRT(A^2+B^2)", "(-A)",
                          "log(A)", "ln(A)", "1/A"}));

    QCOMPARE(FunctionDevice::typeInfo().categories, QStringList{"maths"});
    QCOMPARE(FunctionDevice::typeInfo().threadingPolicy, DeviceTypeInfo::SharedThread);
    QCOMPARE(FunctionDevice::typeInfo().connectionPolicy, DeviceTypeInfo::Immediate);
}

// A row gives the function, the strict setting, the steps, the values emitted over the whole row
// and a debug line that must appear. A step that emits nothing simply has no counterpart among the
// values.
void TestFunctionDevice::computes_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<Values>("expected");
    QTest::addColumn<QString>("debugLine");

    // An empty line tells computes() to announce no debug message.
    const QString none;
    const QString byZero = QStringLiteral("FunctionDevice error: devision by 0");
    const QString norm180 = QString::fromUtf8("norm180°(A)");
    const QString norm360 = QString::fromUtf8("norm360°(A)");
    const double huge = 1152921504606846976.0; // 2^60, 136 more than a multiple of 360

    // Operand handling.
    QTest::newRow("every input re-runs the row") << "A-B" << false
                                                 << Steps{{'A', 5}, {'B', 2}, {'A', 10}, {'B', 1}} << Values{3, 8, 9}
                                                 << none;
    // 5 - 2 = 3 uses up both operands. A = 10 is then replaced by 12 before a fresh B arrives, so
    // the next result is 12 - 1 = 11.
    QTest::newRow("strict needs fresh A and B")
        << "A-B" << true << Steps{{'A', 5}, {'B', 2}, {'A', 10}, {'A', 12}, {'B', 1}} << Values{3, 11} << none;
    // The first B finds no A and emits nothing. The second one repeats abs(-3) = 3, although B
    // plays no part in the result.
    QTest::newRow("B alone re-runs a one-input row")
        << "abs(A)" << false << Steps{{'B', 7}, {'A', -3}, {'B', 7}} << Values{3, 3} << none;
    QTest::newRow("strict one-input row ignores B")
        << "abs(A)" << true << Steps{{'A', -3}, {'B', 7}, {'B', 8}, {'A', 4}} << Values{3, 4} << none;
    // After the reset, A = 5 waits for a new B and does not use the old 2, which would have given
    // 7.
    QTest::newRow("reset forgets operands") << "A+B" << false << Steps{{'A', 1}, {'B', 2}, {'R', 0}, {'A', 5}, {'B', 1}}
                                            << Values{3, 6} << none;
    // B = 2 outlives the re-initialisation, so A = 5 gives 7 at once.
    QTest::newRow("operands survive re-initialisation")
        << "A+B" << false << Steps{{'A', 1}, {'B', 2}, {'I', 0}, {'A', 5}} << Values{3, 7} << none;

    // Running extremes.
    QTest::newRow("Min(A) running, reset")
        << "Min(A)" << false << Steps{{'A', 5}, {'A', 3}, {'A', 4}, {'R', 0}, {'A', 4}} << Values{5, 3, 3, 4} << none;
    // An input that does not raise the maximum still emits: the final 0 sends 2 once more.
    QTest::newRow("Max(A) running") << "Max(A)" << false << Steps{{'A', 1}, {'A', 2}, {'A', 2}, {'A', 0}}
                                    << Values{1, 2, 2, 2} << none;
    // The running extreme is dropped by a re-initialisation, although the operands survive one;
    // otherwise 5 would go out again.
    QTest::newRow("Max(A) cleared by re-initialisation")
        << "Max(A)" << false << Steps{{'A', 5}, {'I', 0}, {'A', 1}} << Values{5, 1} << none;
    // With strict, the extreme starts afresh for each A, so 4 goes out although 3 came before it.
    QTest::newRow("Min(A) strict emits each A") << "Min(A)" << true << Steps{{'A', 5}, {'A', 3}, {'A', 4}}
                                                << Values{5, 3, 4} << none;
    QTest::newRow("Max(A) strict emits each A") << "Max(A)" << true << Steps{{'A', 5}, {'A', 3}} << Values{5, 3}
                                                << none;

    // Integer remainder.
    QTest::newRow("A%B by zero") << "A%B" << false << Steps{{'A', 7}, {'B', 0}} << Values{0} << byZero;
    // The divisor is cut to an integer first, so 0.5 counts as 0 and leads to the same message and
    // result.
    QTest::newRow("A%B by a fraction below one") << "A%B" << false << Steps{{'A', 7}, {'B', 0.5}} << Values{0}
                                                 << byZero;
    QTest::newRow("A%B by not-a-number") << "A%B" << false << Steps{{'A', 7}, {'B', notANumber}} << Values{0} << byZero;
    // As with integers in C++, the remainder takes the sign of the dividend: -7 = -2 * 3 - 1.
    QTest::newRow("A%B sign of A") << "A%B" << false << Steps{{'A', -7}, {'B', 3}} << Values{-1} << none;
    // Computed as 7 % 2 = 1; the remainder of the uncut values would be 7.9 - 3 * 2.5 = 0.4.
    QTest::newRow("A%B truncates both") << "A%B" << false << Steps{{'A', 7.9}, {'B', 2.5}} << Values{1} << none;
    // The quotient 2147483648 does not fit a 32-bit int, which makes the plain int remainder
    // undefined in C++ and can stop the program on some processors. The row demands an ordinary 0.
    QTest::newRow("A%B smallest integer by -1")
        << "A%B" << false << Steps{{'A', -2147483648.0}, {'B', -1}} << Values{0} << none;
    QTest::newRow("A%B dividend beyond 32 bits saturates")
        << "A%B" << false << Steps{{'A', 1e12}, {'B', 7}} << Values{1} << none;
    QTest::newRow("A%B infinite dividend") << "A%B" << false << Steps{{'A', -infinity}, {'B', 2}} << Values{0} << none;

    // Angles.
    QTest::newRow("norm180 bounds") << norm180 << false
                                    << Steps{{'A', 180}, {'A', 181}, {'A', -180}, {'A', -181}, {'A', 540}, {'A', -540},
                                             {'A', 190}}
                                    << Values{180, -179, -180, 179, 180, -180, -170} << none;
    // Both 0 and 360 belong to the range, and an angle stops at the end it reaches first: 720
    // comes down to 360, while -360 comes up to 0. For the last step, 1000.5 - 2 * 360 = 280.5.
    QTest::newRow("norm360 bounds") << norm360 << false
                                    << Steps{{'A', 0}, {'A', 360}, {'A', 361}, {'A', -1}, {'A', 720}, {'A', -10},
                                             {'A', -360}, {'A', 1000.5}}
                                    << Values{0, 360, 1, 359, 360, 350, 0, 280.5} << none;
    // An infinite angle has no remainder by 360, so not-a-number is expected for it.
    QTest::newRow("norm180 huge and infinite")
        << norm180 << false << Steps{{'A', huge}, {'A', -huge}, {'A', 1e300}, {'A', infinity}, {'A', -infinity}, {'A', notANumber}}
        << Values{136, -136, 0, notANumber, notANumber, notANumber} << none;
    // -2^60 leaves -136, and -136 + 360 = 224. 1e300 ends at 360 here but at 0 in the row above,
    // because a multiple of 360 that comes from above stops at the upper end, as 720 does.
    QTest::newRow("norm360 huge and infinite")
        << norm360 << false << Steps{{'A', huge}, {'A', -huge}, {'A', 1e300}, {'A', infinity}, {'A', -infinity}}
        << Values{136, 224, 360, notANumber, notANumber} << none;

    // Arithmetic, trigonometry in degrees, and results that are not finite.
    QTest::newRow("A+B") << "A+B" << false << Steps{{'A', 2}, {'B', 3}} << Values{5} << none;
    QTest::newRow("AxB") << "AxB" << false << Steps{{'A', 3}, {'B', 4}} << Values{12} << none;
    QTest::newRow("A/B") << "A/B" << false << Steps{{'A', 1}, {'B', 4}} << Values{0.25} << none;
    // Unlike A%B, this division has no special case for zero: the floating-point result goes out
    // as it is, with no debug line.
    QTest::newRow("A/B by zero") << "A/B" << false << Steps{{'A', 1}, {'B', 0}} << Values{infinity} << none;
    // B is in degrees: 2 * sin(30°) = 1, whereas 30 radians would give about -1.98.
    QTest::newRow("A*Sin(B)") << "A*Sin(B)" << false << Steps{{'A', 2}, {'B', 30}} << Values{1} << none;
    QTest::newRow("A*Cos(B)") << "A*Cos(B)" << false << Steps{{'A', 2}, {'B', 60}} << Values{1} << none;
    // The inverse functions return degrees as well: asin(1) is 90, times 2 is 180.
    QTest::newRow("A*ASin(B)") << "A*ASin(B)" << false << Steps{{'A', 2}, {'B', 1}} << Values{180} << none;
    QTest::newRow("A*ASin(B) outside -1..1") << "A*ASin(B)" << false << Steps{{'A', 1}, {'B', 2}} << Values{notANumber}
                                             << none;
    QTest::newRow("A*ACos(B)") << "A*ACos(B)" << false << Steps{{'A', 1}, {'B', 0}} << Values{90} << none;
    // A is the vertical part and B the horizontal one, so (1, 0) points straight up at 90 degrees.
    QTest::newRow("Atan2 up") << "Atan2(A,B)" << false << Steps{{'A', 1}, {'B', 0}} << Values{90} << none;
    QTest::newRow("Atan2 back") << "Atan2(A,B)" << false << Steps{{'A', 0}, {'B', -1}} << Values{180} << none;
    QTest::newRow("A^B") << "A^B" << false << Steps{{'A', 2}, {'B', 10}} << Values{1024} << none;
    QTest::newRow("(A+B)/2") << "(A+B)/2" << false << Steps{{'A', 3}, {'B', 4}} << Values{3.5} << none;
    QTest::newRow("SQRT(A^2+B^2)") << "SQRT(A^2+B^2)" << false << Steps{{'A', 3}, {'B', -4}} << Values{5} << none;
    // The square of 1e200 exceeds the largest double, about 1.8e308. Replacing the formula with
    // std::hypot() would change this result to 1e200.
    QTest::newRow("SQRT(A^2+B^2) overflows") << "SQRT(A^2+B^2)" << false << Steps{{'A', 1e200}, {'B', 1}}
                                             << Values{infinity} << none;
    QTest::newRow("(-A)") << "(-A)" << false << Steps{{'A', 2}} << Values{-2} << none;
    // log(A) is the logarithm to base 10 and ln(A) the natural one: log(1000) = 3 and ln(e) = 1.
    QTest::newRow("log(A)") << "log(A)" << false << Steps{{'A', 1000}, {'A', 0}} << Values{3, -infinity} << none;
    QTest::newRow("ln(A)") << "ln(A)" << false << Steps{{'A', M_E}, {'A', -1}} << Values{1, notANumber} << none;
    // Negative zero keeps its sign through the division, hence the two different infinities.
    QTest::newRow("1/A") << "1/A" << false << Steps{{'A', 4}, {'A', 0}, {'A', -0.0}} << Values{0.25, infinity, -infinity}
                         << none;
}

void TestFunctionDevice::computes()
{
    QFETCH(QString, function);
    QFETCH(bool, strict);
    QFETCH(Steps, steps);
    QFETCH(Values, expected);
    QFETCH(QString, debugLine);

    FunctionDevice device;
    setFunction(device, function, strict);
    QVERIFY2(device._initialise(), qPrintable(device.getError()));
    QCOMPARE(device.description(), function);
    QSignalSpy spy(&device, &FunctionDevice::output);

    // QtTest reports a failure if an announced message does not come, so this also proves that the
    // device prints the line.
    if (!debugLine.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, qPrintable(debugLine));
    for (const Step& step : steps) {
        switch (step.what) {
        case 'A':
            device.inputA(step.value);
            break;
        case 'B':
            device.inputB(step.value);
            break;
        case 'R':
            device.reset();
            break;
        // The same device and spy go on across the re-initialisation, which lets a row show what
        // the device keeps and what it forgets.
        case 'I':
            device._deinitialise();
            QVERIFY(device._initialise());
            break;
        }
    }
    const Values actual = outputs(spy);
    // Not-a-number is unequal to itself, so a plain == on the lists could not match the rows that
    // expect it.
    QVERIFY2(sameValues(actual, expected), qPrintable(show(actual) + QStringLiteral(" instead of ") + show(expected)));
}

// Operands given too early are remembered without an output, and initialising does not send their
// sum either. A = 4 then joins the early B = 3 to give 7.
void TestFunctionDevice::firstInitialisationEmitsNothing()
{
    FunctionDevice device;
    QSignalSpy spy(&device, &FunctionDevice::output);
    device.inputA(2);
    device.inputB(3);
    QVERIFY(spy.isEmpty());

    QVERIFY(device._initialise());
    QVERIFY(spy.isEmpty());
    QCOMPARE(device.getState(), BaseDevice::Working);

    device.inputA(4);
    QCOMPARE(outputs(spy), Values{7});
}

// The byte array device does the opposite and clears its flags after its outputs, so a receiver
// that feeds operands back sees different results from the two.
void TestFunctionDevice::strictResetsBeforeEmitting()
{
    // A receiver that feeds an operand straight back must start a fresh pair:
    // the flags are already clear when the result goes out.
    FunctionDevice device;
    setFunction(device, QStringLiteral("A+B"), true);
    QVERIFY(device._initialise());
    Values seen;
    // The handler runs inside the inputB(2) call below, before that call has returned.
    connect(&device, &FunctionDevice::output, &device, [&](double value) {
        seen << value;
        if (seen.size() == 1)
            device.inputB(100);
    });

    device.inputA(1);
    device.inputB(2);
    // Had A still counted as set during the output, the fed-back 100 would have produced 101 at
    // once.
    QCOMPARE(seen, Values{3});
    // Pairs with the 100 from the handler: 5 + 100 = 105. If the flags were cleared after the
    // output, that 100 would be forgotten and nothing would go out here.
    device.inputA(5);
    QCOMPARE(seen, (Values{3, 105}));
}

// isOption tells whether the name passes the option check, which ignores letter case. The device's
// own lookup does not ignore it, so "a+b" passes the first and fails the second.
void TestFunctionDevice::unknownFunctionFailsInitialisation_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<bool>("isOption");
    QTest::newRow("other letter case") << "a+b" << true;
    QTest::newRow("other letter case, x") << "AXB" << true;
    QTest::newRow("no such option") << "A+C" << false;
    QTest::newRow("empty") << "" << false;
}

void TestFunctionDevice::unknownFunctionFailsInitialisation()
{
    QFETCH(QString, function);
    QFETCH(bool, isOption);
    FunctionDevice device;
    setFunction(device, function, false);
    QSignalSpy spy(&device, &FunctionDevice::output);

    // The device prints this line for all four rows, including the names that the option check
    // refuses.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(notFoundLine));
    QVERIFY(!device._initialise());
    QVERIFY(!device.isInitialised());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    // One message: the device's own for a name that passes the option
    // check, the option check's for any other.
    const QStringList options = device.getParam(QStringLiteral("Function"))->options();
    QCOMPARE(device.getError(),
             isOption ? QStringLiteral("Unknown function \"%1\", use one of: %2").arg(function, options.join(", "))
                      : QStringLiteral("Parameter \"Function\" doesn't match any available option: ")
                          + QStringLiteral("\"") + options.join(QStringLiteral("\", \"")) + QStringLiteral("\"."));
    QVERIFY2(device.getError().contains(QStringLiteral("ln(A)")), qPrintable(device.getError()));

    // With both operands given, a working device would have a pair to compute, so the silence
    // comes from the failed state.
    device.inputA(1);
    device.inputB(2);
    QVERIFY(spy.isEmpty());
}

void TestFunctionDevice::angleNormalisationEnds_data()
{
    QTest::addColumn<double>("angle");
    // Doubles of this size lie so far apart that subtracting 360 gives back the same number, and a
    // loop of such steps would never end.
    QTest::newRow("largest double") << std::numeric_limits<double>::max();
    QTest::newRow("smallest double") << -std::numeric_limits<double>::max();
    // From 2^53 on, neighbouring doubles are 2 apart, so not every whole number of degrees can be
    // represented.
    QTest::newRow("2^53 + 360") << 9007199254741352.0;
    // Adding 360 gives about 179.99999999999997, which lies just inside the upper bound.
    QTest::newRow("just below -180") << -180.00000000000003;
    // Adding 360 to so small a number rounds to exactly 360, so the upper bound of normalise360()
    // has to be part of the range.
    QTest::newRow("tiny negative") << -1e-300;
}

void TestFunctionDevice::angleNormalisationEnds()
{
    // Repeated steps of 360 would not end, or not round down, for such
    // angles; the results must still lie within the bounds.
    QFETCH(double, angle);
    // Both functions are static, so no device has to be created or initialised.
    const double half = FunctionDevice::normalise180(angle);
    const double full = FunctionDevice::normalise360(angle);
    // A not-a-number result fails here as well, since both comparisons are false for it. Seventeen
    // digits are enough to tell any two doubles apart, so a result just outside the bound is not
    // printed as 180.
    QVERIFY2(half >= -180 && half <= 180, qPrintable(QString::number(half, 'g', 17)));
    QVERIFY2(full >= 0 && full <= 360, qPrintable(QString::number(full, 'g', 17)));
}

QUARN_TEST_MAIN(TestFunctionDevice)
#include "tst_functiondevice.moc"
