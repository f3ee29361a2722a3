/*
 * Checks the exponential smoothing filter, in which each output is k times the previous output
 * plus 1 - k times the new sample. Tests set the coefficient, initialise the device, record its
 * signals and feed numbers or vectors. The same rule is followed along three routes: successive
 * numbers, successive vectors channel by channel, and the elements of one vector. Further tests
 * fix the permitted coefficients, the restart after non-finite samples and what survives a
 * re-initialisation.
 */
#include "devices/filters/exponentialfilterdevice.h"
#include "filterreference.h"
#include "filtertesthelpers.h"
#include "testenvironment.h"

using FilterTest::Vectors;
using QuarnTest::infinity;
using QuarnTest::notANumber;
using QuarnTest::Values;

namespace {

// Works for a second round too: a changed coefficient takes effect with the next _initialise(). An
// empty mode leaves the vector mode as it is.
void configure(ExponentialFilterDevice& device, const QString& coefficient, const QString& mode = QString())
{
    device.setParam(QStringLiteral("oldCoeff"), coefficient);
    if (!mode.isEmpty())
        device.setParam(QStringLiteral("process vectors"), mode);
}

} // namespace

class TestExponentialFilterDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void coefficients_data();
    void coefficients();
    void scalars_data();
    void scalars();
    void reference_data();
    void reference();
    void vectors_data();
    void vectors();
    void stateOutlivesReinitialisation();
    void silentWhileNotInitialised();
};

void TestExponentialFilterDevice::declaration()
{
    ExponentialFilterDevice device;
    // The count and the two positions together fix the parameter order, with the vector mode ahead
    // of the coefficient.
    QCOMPARE(device.params().size(), 2);
    QCOMPARE(device.params().first()->name(), QStringLiteral("process vectors"));
    const Param* coefficient = device.params().last();
    QCOMPARE(coefficient->name(), QStringLiteral("oldCoeff"));
    QCOMPARE(coefficient->raw(), QStringLiteral("0.9"));
    QCOMPARE(coefficient->displayName(), QStringLiteral("Old coefficient"));
    QCOMPARE(coefficient->description(), QStringLiteral("Weight coefficient for previous filtered value [0, 1). "
                                                        "Higher values result in slower response"));
    QCOMPARE(device.getSignals(), (QStringList{"output(double)", "output(DoubleVec)"}));
    QCOMPARE(device.getSlots(), (QStringList{"input(double)", "input(DoubleVec)"}));
    QCOMPARE(ExponentialFilterDevice::typeInfo().categories, QStringList{"filters"});
    QCOMPARE(ExponentialFilterDevice::typeInfo().threadingPolicy, DeviceTypeInfo::SharedThread);
    QCOMPARE(ExponentialFilterDevice::typeInfo().connectionPolicy, DeviceTypeInfo::Immediate);
}

void TestExponentialFilterDevice::coefficients_data()
{
    QTest::addColumn<QString>("coefficient");
    QTest::addColumn<bool>("initialises");
    QTest::addColumn<QString>("text"); // the description, or the error text

    const QString range = QStringLiteral("Coefficient must be in range [0, 1)");
    // The description shows the coefficient with three decimals, so 0.9 appears as 0.900.
    QTest::newRow("default") << "0.9" << true << "EXP(0.900)";
    QTest::newRow("zero") << "0" << true << "EXP(0.000)";
    QTest::newRow("just below one") << "0.999" << true << "EXP(0.999)";
    // At 1 the new sample would have weight 0 and the output could never leave its first value,
    // hence the open upper end.
    QTest::newRow("one") << "1" << false << range;
    QTest::newRow("negative") << "-0.1" << false << range;
    // "nan" does parse as a double, so the range check has to refuse it. The next row fails
    // earlier, in parsing, and therefore has a different text.
    QTest::newRow("not a number value") << "nan" << false << range;
    QTest::newRow("text") << "slow" << false << "Parameter \"oldCoeff\" (\"Old coefficient\") cannot be parsed as double! It takes a number, such as 2.5 or 1e3.";
}

void TestExponentialFilterDevice::coefficients()
{
    QFETCH(QString, coefficient);
    QFETCH(bool, initialises);
    QFETCH(QString, text);

    ExponentialFilterDevice device;
    configure(device, coefficient);
    QCOMPARE(device._initialise(), initialises);
    // The column is read as the description after success and as the error text after failure.
    QCOMPARE(initialises ? device.description() : device.getError(), text);
    if (!initialises)
        QCOMPARE(device.getState(), BaseDevice::Failed);
}

void TestExponentialFilterDevice::scalars_data()
{
    QTest::addColumn<QString>("coefficient");
    QTest::addColumn<Values>("inputs");
    QTest::addColumn<Values>("expected");

    // The first sample passes unchanged and becomes the state; then 0.9 * 10 + 0.1 * 20 = 11.
    QTest::newRow("k 0.9") << "0.9" << Values{10, 20} << Values{10, 11};
    QTest::newRow("k 0 passes") << "0" << Values{10, 20, -3} << Values{10, 20, -3};
    // After 2 and 0.5 * 2 + 0.5 * 4 = 3, the NaN is passed on and the state dropped. So 8 counts
    // as a first sample, and 10 gives 9. Keeping NaN as state would spoil all later outputs.
    QTest::newRow("NaN passes and restarts") << "0.5" << Values{2, 4, notANumber, 8, 10}
                                             << Values{2, 3, notANumber, 8, 9};
    // The 6 comes out unchanged because the state before the infinity is not taken up again.
    QTest::newRow("infinity passes and restarts") << "0.5" << Values{2, -infinity, 6} << Values{2, -infinity, 6};
}

void TestExponentialFilterDevice::scalars()
{
    QFETCH(QString, coefficient);
    QFETCH(Values, inputs);
    QFETCH(Values, expected);

    ExponentialFilterDevice device;
    configure(device, coefficient);
    QVERIFY(device._initialise());
    Values emitted;
    FilterTest::recordNumbers(&device, emitted);
    for (double input : inputs)
        device.input(input);
    QVERIFY2(QuarnTest::sameValues(emitted, expected), qPrintable(QuarnTest::show(emitted)));
}

// Three weights over the same signal, from slow to quick response.
void TestExponentialFilterDevice::reference_data()
{
    QTest::addColumn<QString>("coefficient");
    QTest::addColumn<Values>("expected");
    QTest::newRow("k 0.9") << "0.9" << FilterReference::exponential0_9;
    QTest::newRow("k 0.5") << "0.5" << FilterReference::exponential0_5;
    QTest::newRow("k 0.25") << "0.25" << FilterReference::exponential0_25;
}

// Against scipy.signal.lfilter: sample by sample, along a vector by element,
// and as one channel of vectors.
void TestExponentialFilterDevice::reference()
{
    QFETCH(QString, coefficient);
    QFETCH(Values, expected);

    ExponentialFilterDevice scalar;
    configure(scalar, coefficient);
    QVERIFY(scalar._initialise());
    Values emitted;
    FilterTest::recordNumbers(&scalar, emitted);
    for (double sample : FilterReference::signal)
        scalar.input(sample);
    QVERIFY2(QuarnTest::sameValues(emitted, expected), qPrintable(QuarnTest::show(emitted)));

    // Element by element, the first element starts the state just as the first number does, so one
    // vector holding the signal must reproduce the scalar outputs.
    ExponentialFilterDevice byElement;
    configure(byElement, coefficient, QStringLiteral("by element"));
    QVERIFY(byElement._initialise());
    Vectors along;
    FilterTest::recordVectors(&byElement, along);
    byElement.input(DoubleVec(FilterReference::signal));
    QVERIFY(FilterTest::sameVectors(along, {DoubleVec(expected)}));

    // No mode is given, so this device runs with the default, in which each position of the
    // vectors is a channel with its own state.
    ExponentialFilterDevice byVector;
    configure(byVector, coefficient);
    QVERIFY(byVector._initialise());
    Vectors channels;
    FilterTest::recordVectors(&byVector, channels);
    // The filter is linear, so the negated channel must give the negated outputs; channels that
    // shared state would break this.
    for (double sample : FilterReference::signal)
        byVector.input(DoubleVec{sample, -sample});
    QCOMPARE(channels.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY(QuarnTest::sameValues(channels.at(i), {expected.at(i), -expected.at(i)}));
}

void TestExponentialFilterDevice::vectors_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<Vectors>("inputs");
    QTest::addColumn<Vectors>("expected");

    // With k = 0.5, {4, 8} after {2, 4} gives {3, 6}. The NaN restarts the first channel alone:
    // the second goes on to 7 and 7.5, while the first takes 10 as new. A vector of another length
    // starts all channels again.
    QTest::newRow("by vector: channels, restarts, new length")
        << "by vector" << Vectors{{2, 4}, {4, 8}, {notANumber, 8}, {10, 8}, {1, 2, 3}}
        << Vectors{{2, 4}, {3, 6}, {notANumber, 7}, {10, 7.5}, {1, 2, 3}};
    // Each empty vector is still answered with an empty one.
    QTest::newRow("by vector: empty vectors") << "by vector" << Vectors{{}, {}} << Vectors{{}, {}};
    // Along {2, 4, 8} the state runs 2, 3, 5.5. The second vector begins again at 2, so nothing is
    // carried from one vector to the next.
    QTest::newRow("by element") << "by element" << Vectors{{2, 4, 8}, {2, 4}} << Vectors{{2, 3, 5.5}, {2, 3}};
    QTest::newRow("by element: NaN restarts") << "by element" << Vectors{{2, notANumber, 8}}
                                              << Vectors{{2, notANumber, 8}};
    // One capital letter is enough to leave the channel mode: the setting is accepted, but the
    // vector is filtered along its elements.
    QTest::newRow("By vector is by element") << "By vector" << Vectors{{2, 4, 8}} << Vectors{{2, 3, 5.5}};
}

void TestExponentialFilterDevice::vectors()
{
    QFETCH(QString, mode);
    QFETCH(Vectors, inputs);
    QFETCH(Vectors, expected);

    ExponentialFilterDevice device;
    configure(device, QStringLiteral("0.5"), mode);
    QVERIFY(device._initialise());
    Vectors emitted;
    FilterTest::recordVectors(&device, emitted);
    for (const DoubleVec& input : inputs)
        device.input(input);
    QVERIFY2(FilterTest::sameVectors(emitted, expected), qPrintable(FilterTest::show(emitted)));
}

void TestExponentialFilterDevice::stateOutlivesReinitialisation()
{
    ExponentialFilterDevice device;
    configure(device, QStringLiteral("0.5"));
    QVERIFY(device._initialise());
    FilterTest::Emitted emitted;
    FilterTest::recordBoth(&device, emitted);
    // Numbers and vectors keep separate states, so 10 must not influence the vector that follows.
    device.input(10.0);
    device.input(DoubleVec{4, 8});
    device._deinitialise();

    // The new weight applies to the old state: the scalar gives 0.25 * 2 + 0.75 * 10 = 8, and the
    // zero vector gives {0.75 * 4, 0.75 * 8} = {3, 6}. A cleared state would return 2 and {0, 0}.
    configure(device, QStringLiteral("0.75"));
    QVERIFY(device._initialise());
    device.input(2.0);
    device.input(DoubleVec{0, 0});
    QCOMPARE(emitted.numbers, (Values{10, 2 * 0.25 + 10 * 0.75}));
    QVERIFY(FilterTest::sameVectors(emitted.vectors, Vectors{{4, 8}, {3, 6}}));
}

void TestExponentialFilterDevice::silentWhileNotInitialised()
{
    ExponentialFilterDevice device;
    // Recorders are attached before the first input, so an emission in either uninitialised phase
    // would be caught.
    FilterTest::Emitted emitted;
    FilterTest::recordBoth(&device, emitted);
    device.input(1.0);
    device.input(DoubleVec{1});
    QVERIFY(device._initialise());
    device._deinitialise();
    // A first sample would normally pass at once, so silence here is due to the deinitialisation.
    // The vector path stops as well, unlike in the averaging filter.
    device.input(1.0);
    device.input(DoubleVec{1});
    QVERIFY(emitted.numbers.isEmpty());
    QVERIFY(emitted.vectors.isEmpty());
}

QUARN_TEST_MAIN(TestExponentialFilterDevice)
#include "tst_exponentialfilterdevice.moc"
