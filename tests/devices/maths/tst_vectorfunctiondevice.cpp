/*
 * Tests a device that applies a selectable function to two vector operands, A and B, and emits the
 * result as a vector, plus a number when it has one element. One table gives each row a new
 * device, feeds B and then A, and compares the single result. A second table plays longer input
 * sequences on one device to cover what it remembers between calls: operands, running minimum and
 * maximum, and the strict mode that uses operands up. Further tests cover inputs before
 * initialisation, feedback from a receiver, and unknown function names.
 */
#include "devices/maths/vectorfunctiondevice.h"
#include "devicetesthelpers.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

using QuarnTest::sameValue;
using QuarnTest::sameValues;
using QuarnTest::setFunction;

namespace {

const double inf = std::numeric_limits<double>::infinity();
// NaN is unequal to itself, so expected vectors containing it are compared through sameValues()
// and not with ==.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// One input and what it must produce: 'A' and 'B' feed a vector, 'a' feeds
// the first element through the number slot, 'R' calls reset(). An empty
// expectation means that nothing is emitted.
struct Step
{
    char input;
    DoubleVec value;
    DoubleVec expected;
};

QByteArray show(const DoubleVec& vector)
{
    return ('[' + QuarnTest::show(vector) + ']').toUtf8();
}

// Checks what one computation emitted: the vector, and the number only for a
// one-element result.
void verifyEmission(QSignalSpy& vectors, QSignalSpy& numbers, const DoubleVec& expected)
{
    // The table has no way to ask for an emitted empty vector: an empty expectation demands that
    // both spies are empty.
    if (expected.isEmpty()) {
        QCOMPARE(vectors.count(), 0);
        QCOMPARE(numbers.count(), 0);
        return;
    }
    QCOMPARE(vectors.count(), 1);
    // takeFirst() removes the checked emission, so the counts are back at zero for the next step
    // of a sequence.
    const DoubleVec actual = vectors.takeFirst().at(0).value<DoubleVec>();
    QVERIFY2(sameValues(actual, expected), show(actual) + " instead of " + show(expected));
    // A result such as {6} must also leave through output(double); one such as {11, 22, 33} must
    // not.
    QCOMPARE(numbers.count(), expected.size() == 1 ? 1 : 0);
    if (expected.size() == 1)
        QVERIFY(sameValue(numbers.takeFirst().at(0).toDouble(), expected.first()));
}

QSignalSpy vectorSpy(VectorFunctionDevice& device)
{
    // output is overloaded, and the signature in SIGNAL() picks the overload. QSignalSpy cannot be
    // copied, so returning it by value relies on the guaranteed copy elision of C++17: the object
    // is built directly in the caller's variable.
    return QSignalSpy(&device, SIGNAL(output(DoubleVec)));
}

QSignalSpy numberSpy(VectorFunctionDevice& device)
{
    return QSignalSpy(&device, SIGNAL(output(double)));
}

} // namespace

// Makes Step known to the meta-type system, from which Qt derives the list type used as a data
// column. The macro specialises a Qt template and therefore stands outside the anonymous
// namespace.
Q_DECLARE_METATYPE(Step)

class TestVectorFunctionDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void functions_data();
    void functions();
    void sequences_data();
    void sequences();
    void operandsBeforeInitialisation();
    void outputsComeBeforeStrictReset();
    void unknownFunctionFails_data();
    void unknownFunctionFails();
};

void TestVectorFunctionDevice::declaration()
{
    VectorFunctionDevice device;
    QStringList params;
    for (const Param* param : device.params())
        params << param->name() + '=' + param->raw();
    QCOMPARE(params, (QStringList{"Strict two values=false", "Function=A+B"}));
    // The options are compared in order and byte for byte, with the non-ASCII signs written as
    // UTF-8 escapes so that the encoding of the source does not matter.
    QCOMPARE(device.getParam(QStringLiteral("Function"))->options(),
             (QStringList{"A+B",
                          "A-B",
                          "AxB",
                          "A/B",
                          "Sin(A)",
                          "ASin(A)",
                          "Cos(A)",
                          "ACos(A)",
                          "Atan2(A,B)",
                          "abs(A)",
                          QString::fromUtf8("norm180\xC2\xB0(A)"),
                          QString::fromUtf8("norm360\xC2\xB0(A)"),
                          "Min(A)",
                          "Max(A)",
                          "(A+B)/2",
                          QString::fromUtf8("A\xE2\x88\xAA"
                                            "B"),
                          "Sum(A)",
                          "Size(A)",
                          "Norm(A)",
                          "log(A)",
                          "ln(A)",
                          "dx/di(A)",
                          "convolution(A*B)",
                          "AVG(A)",
                          "1/A",
                          "A^B",
                          "angle(A) - angle(B)"}));
    QCOMPARE(VectorFunctionDevice::typeInfo().categories, QStringList{"array"});

    setFunction(device, QStringLiteral("angle(A) - angle(B)"));
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("angle(A) - angle(B)"));
}

void TestVectorFunctionDevice::functions_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<DoubleVec>("a");
    QTest::addColumn<DoubleVec>("b");
    QTest::addColumn<DoubleVec>("expected");

    const QString norm180 = QString::fromUtf8("norm180\xC2\xB0(A)");
    const QString norm360 = QString::fromUtf8("norm360\xC2\xB0(A)");
    // 2^60 is exactly representable as a double and leaves the remainder 136 when divided by 360,
    // so the rows for huge angles have an exact answer.
    const double big = std::ldexp(1.0, 60);

    QTest::newRow("A+B") << "A+B" << DoubleVec{1, 2, 3} << DoubleVec{10, 20, 30} << DoubleVec{11, 22, 33};
    // Functions that pair elements emit nothing when the lengths differ; no operand is padded or
    // cut.
    QTest::newRow("A+B lengths differ") << "A+B" << DoubleVec{1, 2} << DoubleVec{1} << DoubleVec{};
    QTest::newRow("A-B") << "A-B" << DoubleVec{5, 5} << DoubleVec{1, 7} << DoubleVec{4, -2};
    // An overflow is passed on as infinity: 1e200 * 1e200 exceeds the range of a double.
    QTest::newRow("AxB overflow") << "AxB" << DoubleVec{2, 1e200} << DoubleVec{3, 1e200} << DoubleVec{6, inf};
    // Division follows floating-point rules: 1/0 is inf, -1/0 is -inf, 0/0 is NaN, and a bad
    // element does not stop the others.
    QTest::newRow("A/B by zero") << "A/B" << DoubleVec{1, -1, 0, 3} << DoubleVec{0, 0, 0, 2}
                                 << DoubleVec{inf, -inf, NaN, 1.5};
    // Angles are in degrees, for arguments here and for the results of the inverse functions
    // below.
    QTest::newRow("Sin(A)") << "Sin(A)" << DoubleVec{90} << DoubleVec{} << DoubleVec{1};
    // The arcsine of 2 does not exist and gives NaN in its own element, while the valid 1 still
    // gives 90.
    QTest::newRow("ASin(A) outside -1..1") << "ASin(A)" << DoubleVec{1, 2} << DoubleVec{} << DoubleVec{90, NaN};
    QTest::newRow("Cos(A)") << "Cos(A)" << DoubleVec{0, 180} << DoubleVec{} << DoubleVec{1, -1};
    QTest::newRow("ACos(A)") << "ACos(A)" << DoubleVec{1, -1, -2} << DoubleVec{} << DoubleVec{0, 180, NaN};
    // A is the y argument and B the x argument: y = 1, x = 0 is 90 degrees, and y = 0, x = -1 is
    // 180.
    QTest::newRow("Atan2(A,B)") << "Atan2(A,B)" << DoubleVec{1, 0} << DoubleVec{0, -1} << DoubleVec{90, 180};
    QTest::newRow("abs(A)") << "abs(A)" << DoubleVec{-3, -inf, 2} << DoubleVec{} << DoubleVec{3, inf, 2};
    // Both ends of -180..180 are kept, and the sign of the input decides which one is used: 540
    // becomes 180 and -540 becomes -180. Elsewhere whole turns are removed, so 190 becomes -170.
    QTest::newRow("norm180 bounds") << norm180 << DoubleVec{180, 181, -180, -181, 540, -540, 190, 0}
                                    << DoubleVec{} << DoubleVec{180, -179, -180, 179, 180, -180, -170, 0};
    // Huge angles must be reduced without stepping turn by turn; 2^60 gives 136 and its negative
    // -136. Infinity has no angle and gives NaN.
    QTest::newRow("norm180 huge and infinite")
        << norm180 << DoubleVec{big, -big, 1e300, -1e300, inf, -inf, NaN} << DoubleVec{}
        << DoubleVec{136, -136, 0, 0, NaN, NaN, NaN};
    // 0 and 360 are both possible results: 360 and 720 give 360, while 0 and -360 give 0. Other
    // negative angles move up into the range, so -10 becomes 350.
    QTest::newRow("norm360 bounds") << norm360 << DoubleVec{0, 360, 361, -1, 720, -10, -360} << DoubleVec{}
                                    << DoubleVec{0, 360, 1, 359, 360, 350, 0};
    // The negative of 2^60 wraps to 360 - 136 = 224.
    QTest::newRow("norm360 huge and infinite") << norm360 << DoubleVec{big, -big, 1e300, -1e300, inf, -inf}
                                               << DoubleVec{} << DoubleVec{136, 224, 360, 0, NaN, NaN};
    QTest::newRow("(A+B)/2") << "(A+B)/2" << DoubleVec{1, 3} << DoubleVec{2, 3} << DoubleVec{1.5, 3};
    // The literal is split because a hexadecimal escape takes in every hex digit that follows;
    // written in one piece, the letter B would become part of the last escape.
    QTest::newRow("A\xE2\x88\xAA"
                  "B")
        << QString::fromUtf8("A\xE2\x88\xAA"
                             "B")
        << DoubleVec{1, 2} << DoubleVec{3} << DoubleVec{1, 2, 3};
    // Joining needs no equal lengths, and an empty A simply contributes no elements.
    QTest::newRow("union of empty A") << QString::fromUtf8("A\xE2\x88\xAA"
                                                           "B")
                                      << DoubleVec{} << DoubleVec{4} << DoubleVec{4};
    QTest::newRow("Sum(A)") << "Sum(A)" << DoubleVec{1, 2, 3.5} << DoubleVec{} << DoubleVec{6.5};
    // Sum and size of an empty vector are a real result, 0, and are emitted as one element; the
    // average further down emits nothing for the same input.
    QTest::newRow("Sum(A) empty") << "Sum(A)" << DoubleVec{} << DoubleVec{} << DoubleVec{0};
    QTest::newRow("Size(A)") << "Size(A)" << DoubleVec{7, 8, 9} << DoubleVec{} << DoubleVec{3};
    QTest::newRow("Size(A) empty") << "Size(A)" << DoubleVec{} << DoubleVec{} << DoubleVec{0};
    // Divides by the largest absolute value, not by the vector length: for {2, -4, 1} the divisor
    // is 4, and the sign of -4 survives as -1.
    QTest::newRow("Norm(A)") << "Norm(A)" << DoubleVec{2, -4, 1} << DoubleVec{} << DoubleVec{0.5, -1, 0.25};
    // The largest absolute value is 0 here, so each element is 0/0, which is NaN.
    QTest::newRow("Norm(A) zeros") << "Norm(A)" << DoubleVec{0, 0} << DoubleVec{} << DoubleVec{NaN, NaN};
    QTest::newRow("Norm(A) one element") << "Norm(A)" << DoubleVec{-3} << DoubleVec{} << DoubleVec{-1};
    QTest::newRow("Norm(A) empty") << "Norm(A)" << DoubleVec{} << DoubleVec{} << DoubleVec{};
    QTest::newRow("log(A)") << "log(A)" << DoubleVec{100, 0, -1} << DoubleVec{} << DoubleVec{2, -inf, NaN};
    QTest::newRow("ln(A)") << "ln(A)" << DoubleVec{1, 0} << DoubleVec{} << DoubleVec{0, -inf};
    // The result is as long as A: the first element has no predecessor and is 0, then come 4 - 1 =
    // 3 and 9 - 4 = 5.
    QTest::newRow("dx/di(A)") << "dx/di(A)" << DoubleVec{1, 4, 9} << DoubleVec{} << DoubleVec{0, 3, 5};
    QTest::newRow("dx/di(A) empty") << "dx/di(A)" << DoubleVec{} << DoubleVec{} << DoubleVec{};
    // Only positions where the shorter vector lies completely inside the longer one count: 4 - 2 +
    // 1 = 3 results, here 1+2, 2+3 and 3+4.
    QTest::newRow("convolution every full overlap")
        << "convolution(A*B)" << DoubleVec{1, 2, 3, 4} << DoubleVec{1, 1} << DoubleVec{3, 5, 7};
    // Swapping the operands gives the same result, since the shorter one is the one that slides.
    QTest::newRow("convolution shorter A") << "convolution(A*B)" << DoubleVec{1, 1} << DoubleVec{1, 2, 3, 4}
                                           << DoubleVec{3, 5, 7};
    // One position remains, and the elements are paired without reversing either vector: 1*3 + 2*4
    // = 11, where a reversed operand would give 10.
    QTest::newRow("convolution equal lengths")
        << "convolution(A*B)" << DoubleVec{1, 2} << DoubleVec{3, 4} << DoubleVec{11};
    QTest::newRow("convolution empty operand")
        << "convolution(A*B)" << DoubleVec{1, 2, 3} << DoubleVec{} << DoubleVec{};
    QTest::newRow("AVG(A)") << "AVG(A)" << DoubleVec{1, 2} << DoubleVec{} << DoubleVec{1.5};
    QTest::newRow("AVG(A) empty") << "AVG(A)" << DoubleVec{} << DoubleVec{} << DoubleVec{};
    // The sign of a zero is kept, so 1/-0.0 is negative infinity.
    QTest::newRow("1/A") << "1/A" << DoubleVec{2, 4, 0, -0.0} << DoubleVec{} << DoubleVec{0.5, 0.25, inf, -inf};
    QTest::newRow("A^B") << "A^B" << DoubleVec{2, 9, 0} << DoubleVec{3, 0.5, -1} << DoubleVec{8, 3, inf};
    // The difference is brought back into -180..180: 200 - 0 becomes -160, while 90 - (-90) stays
    // 180 and -90 - 90 stays -180.
    QTest::newRow("angle(A) - angle(B)") << "angle(A) - angle(B)" << DoubleVec{100, -100, 90, -90, 200}
                                         << DoubleVec{10, -10, -90, 90, 0} << DoubleVec{90, -90, 180, -180, -160};
    QTest::newRow("angle difference lengths differ")
        << "angle(A) - angle(B)" << DoubleVec{1, 2} << DoubleVec{1} << DoubleVec{};
}

void TestVectorFunctionDevice::functions()
{
    QFETCH(QString, function);
    QFETCH(DoubleVec, a);
    QFETCH(DoubleVec, b);
    QFETCH(DoubleVec, expected);

    VectorFunctionDevice device;
    setFunction(device, function);
    QVERIFY2(device._initialise(), qPrintable(device.getError()));
    QSignalSpy vectors = vectorSpy(device);
    QSignalSpy numbers = numberSpy(device);

    // B alone never computes; the input A then runs the row exactly once.
    device.inputB(b);
    QCOMPARE(vectors.count(), 0);
    device.inputA(a);
    verifyEmission(vectors, numbers, expected);
}

void TestVectorFunctionDevice::sequences_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<QList<Step>>("steps");

    // Operands are remembered one by one. The B of length 1 does not fit the A of length 3 and
    // emits nothing, yet it is kept: the number 5 then replaces A and gives 5 + 1 = 6.
    QTest::newRow("A+B without strict")
        << "A+B" << false
        << QList<Step>{{'A', {1, 2, 3}, {}}, {'B', {10, 20, 30}, {11, 22, 33}}, {'B', {1}, {}}, {'a', {5}, {6}}};
    // Strict mode uses both operands up with each result, so the second B waits for a new A. That
    // A has the wrong length, nothing is emitted and nothing is used up, which is why the last B
    // alone completes the pair.
    QTest::newRow("A-B with strict waits for both again")
        << "A-B" << true
        << QList<Step>{{'A', {5, 5}, {}},
                       {'B', {1, 2}, {4, 3}},
                       {'B', {1}, {}},
                       {'A', {1, 1, 1}, {}},
                       {'B', {1, 1, 1}, {0, 0, 0}}};
    // Without strict, B triggers a computation as soon as an A is known, even for a function that
    // does not use B.
    QTest::newRow("one-input row re-runs on B") << "abs(A)" << false
                                                << QList<Step>{{'B', {7}, {}}, {'A', {-3}, {3}}, {'B', {7}, {3}}};
    // With strict, the first result uses A up, so the B that follows finds none and stays silent;
    // a new A is enough to compute again.
    QTest::newRow("one-input row with strict ignores B")
        << "abs(A)" << true << QList<Step>{{'A', {-3}, {3}}, {'B', {7}, {}}, {'A', {-4}, {4}}};
    // The result must not overwrite the stored A: if it did, the re-run by B would invert 0.5 and
    // 0.25 back to 2 and 4. The next three rows guard the same rule for other functions.
    QTest::newRow("1/A keeps A") << "1/A" << false << QList<Step>{{'A', {2, 4}, {0.5, 0.25}}, {'B', {}, {0.5, 0.25}}};
    QTest::newRow("log(A) keeps A") << "log(A)" << false << QList<Step>{{'A', {100}, {2}}, {'B', {}, {2}}};
    QTest::newRow("ln(A) keeps A") << "ln(A)" << false << QList<Step>{{'A', {1}, {0}}, {'B', {}, {0}}};
    QTest::newRow("dx/di(A) keeps A")
        << "dx/di(A)" << false << QList<Step>{{'A', {1, 4, 9}, {0, 3, 5}}, {'B', {0}, {0, 3, 5}}};
    // The minimum is kept per element across inputs: {3, 5}, then {4, 1}, gives {3, 1}. The B at
    // the end re-runs the last A, which leaves the minimum unchanged.
    QTest::newRow("Min(A) running")
        << "Min(A)" << false
        << QList<Step>{{'A', {3, 5}, {3, 5}}, {'A', {4, 1}, {3, 1}}, {'A', {2, 9}, {2, 1}}, {'B', {0}, {2, 1}}};
    // A new length discards the history. After {0}, the vector {2, 2} starts afresh and is not
    // compared with the earlier {3, 5}.
    QTest::newRow("Min(A) restarts on a new length")
        << "Min(A)" << false
        << QList<Step>{{'A', {3, 5}, {3, 5}}, {'A', {0}, {0}}, {'A', {2, 2}, {2, 2}}, {'A', {4, 1}, {2, 1}}};
    // Without the reset the result would stay at {1, 1}.
    QTest::newRow("Min(A) after reset")
        << "Min(A)" << false << QList<Step>{{'A', {1, 1}, {1, 1}}, {'R', {}, {}}, {'A', {2, 2}, {2, 2}}};
    QTest::newRow("Max(A) running") << "Max(A)" << false << QList<Step>{{'A', {1, 1}, {1, 1}}, {'A', {0, 2}, {1, 2}}};
    // In strict mode the history goes as well: a running maximum would give {5, 9} here, not {1,
    // 9}.
    QTest::newRow("Max(A) with strict emits each A")
        << "Max(A)" << true << QList<Step>{{'A', {5, 5}, {5, 5}}, {'A', {1, 9}, {1, 9}}};
    // Comparisons with NaN are false, so the outcome depends on how each function compares: the
    // minimum keeps its old value 1, while the maximum in the next row takes the NaN over.
    QTest::newRow("not-a-number in Min(A) and Max(A)")
        << "Min(A)" << false << QList<Step>{{'A', {1, 2}, {1, 2}}, {'A', {NaN, 0}, {1, 0}}};
    QTest::newRow("not-a-number replaces in Max(A)")
        << "Max(A)" << false << QList<Step>{{'A', {1, 2}, {1, 2}}, {'A', {NaN, 0}, {NaN, 2}}};
    // After reset() an A alone does not compute with the earlier B; the pair has to arrive again,
    // giving 4 + 5 = 9.
    QTest::newRow("reset keeps operands")
        << "A+B" << false << QList<Step>{{'A', {1}, {}}, {'B', {2}, {3}}, {'R', {}, {}}, {'A', {4}, {}}, {'B', {5}, {9}}};
}

void TestVectorFunctionDevice::sequences()
{
    QFETCH(QString, function);
    QFETCH(bool, strict);
    QFETCH(QList<Step>, steps);

    VectorFunctionDevice device;
    setFunction(device, function, strict);
    QVERIFY(device._initialise());
    QSignalSpy vectors = vectorSpy(device);
    QSignalSpy numbers = numberSpy(device);

    for (int i = 0; i < steps.size(); ++i) {
        const Step& step = steps.at(i);
        switch (step.input) {
        case 'A':
            device.inputA(step.value);
            break;
        case 'a':
            // Uses the overload for a single number, which acts as a vector of one element.
            device.inputA(step.value.first());
            break;
        case 'B':
            device.inputB(step.value);
            break;
        case 'R':
            device.reset();
            break;
        }
        verifyEmission(vectors, numbers, step.expected);
        // A failed check inside verifyEmission() returns from that helper alone, so the loop has
        // to look for the failure itself and then adds the step, counted from 1.
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("at step %1").arg(i + 1)));
    }
}

void TestVectorFunctionDevice::operandsBeforeInitialisation()
{
    VectorFunctionDevice device;
    setFunction(device, QStringLiteral("A+B"));
    QSignalSpy vectors = vectorSpy(device);
    QSignalSpy numbers = numberSpy(device);

    // Operands that arrive before _initialise() are stored but not computed. The later A = 4 meets
    // the stored B = 2 and gives 6.
    device.inputA(DoubleVec{1});
    device.inputB(DoubleVec{2});
    QVERIFY(device._initialise());
    QCOMPARE(vectors.count(), 0);
    device.inputA(DoubleVec{4});
    verifyEmission(vectors, numbers, DoubleVec{6});
}

void TestVectorFunctionDevice::outputsComeBeforeStrictReset()
{
    VectorFunctionDevice device;
    setFunction(device, QStringLiteral("A+B"), true);
    QVERIFY(device._initialise());
    // Slots run in the order they were connected. The spy must come before the feedback lambda,
    // otherwise the nested result 12 would be recorded ahead of 3.
    QSignalSpy vectors = vectorSpy(device);

    // A receiver that answers the first result at once with a new A still
    // finds B set: the strict reset comes after the emission.
    bool fedBack = false;
    connect(&device, qOverload<DoubleVec>(&VectorFunctionDevice::output), this, [&](const DoubleVec&) {
        // Without this guard each result would send another A and the calls would nest without
        // end.
        if (fedBack)
            return;
        fedBack = true;
        device.inputA(DoubleVec{10});
    });
    device.inputA(DoubleVec{1});
    device.inputB(DoubleVec{2});
    // Two results: 1 + 2 = 3, then 10 + 2 = 12 from the A sent inside the first emission.
    QCOMPARE(vectors.count(), 2);
    QCOMPARE(vectors.at(0).at(0).value<DoubleVec>(), DoubleVec{3});
    QCOMPARE(vectors.at(1).at(0).value<DoubleVec>(), DoubleVec{12});

    // Both flags are clear afterwards.
    device.inputA(DoubleVec{1});
    QCOMPARE(vectors.count(), 2);
}

void TestVectorFunctionDevice::unknownFunctionFails_data()
{
    QTest::addColumn<QString>("function");
    // This name passes the general option check, which ignores letter case, and is refused
    // afterwards by the exact function lookup. The other two rows already fail the option check.
    QTest::newRow("other letter case") << "a+b";
    QTest::newRow("no such function") << "A+C";
    QTest::newRow("degree sign missing") << "norm180(A)";
}

void TestVectorFunctionDevice::unknownFunctionFails()
{
    QFETCH(QString, function);

    VectorFunctionDevice device;
    setFunction(device, function);
    QVERIFY(!device._initialise());
    QVERIFY(!device.isInitialised());
    // The parameter is declared as "Function"; the lookup by name ignores letter case.
    const QStringList options = device.getParam(QStringLiteral("function"))->options();
    QVERIFY(options.contains(QStringLiteral("angle(A) - angle(B)")));
    // Which of the two messages appears depends on the check that refused the name, so the
    // expectation is chosen by whether the name matches an option apart from letter case.
    QCOMPARE(device.getError(),
             options.contains(function, Qt::CaseInsensitive)
                 ? QStringLiteral("Unknown function \"%1\", use one of: %2").arg(function, options.join(", "))
                 : QStringLiteral("Parameter \"Function\" doesn't match any available option: ")
                       + QStringLiteral("\"") + options.join(QStringLiteral("\", \"")) + QStringLiteral("\"."));

    QSignalSpy vectors = vectorSpy(device);
    // Both operands are supplied, so the silence comes from the failed initialisation and not from
    // a missing input.
    device.inputA(DoubleVec{1});
    device.inputB(DoubleVec{2});
    QCOMPARE(vectors.count(), 0);
}

QUARN_TEST_MAIN(TestVectorFunctionDevice)
#include "tst_vectorfunctiondevice.moc"
