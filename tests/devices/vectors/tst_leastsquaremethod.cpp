/*
 * Checks a straight-line fit that takes abscissas on one input and ordinates on the other and
 * emits slope and intercept as a two-element vector. Precomputed reference fits verify the
 * numbers, and short step sequences verify when a fit happens: after both inputs have arrived, and
 * then on either one alone or on a complete new pair, depending on strictness. Inputs that define
 * no line produce no output, and degrees above 1 are turned down at initialisation.
 */
#include "devices/vectors/leastsquaremethod.h"
#include "testenvironment.h"
#include "vectorreference.h"

#include <QSignalSpy>

#include <cmath>

namespace {

// One input and what it must emit: 'A' or 'B' feed a vector, 'R' calls
// reset(); an empty expectation means no output.
struct Step
{
    // Chooses the slot to call; for 'R' the value is unused.
    char input;
    DoubleVec value;
    DoubleVec expected;
};
using Steps = QVector<Step>;

} // namespace

// Declaring the element type is enough: Qt then accepts a QVector of it as a column type as well.
Q_DECLARE_METATYPE(Step)

class TestLeastSquareMethod : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void againstNumpy_data();
    void againstNumpy();
    void sequences_data();
    void sequences();
    void higherDegreesAreRefused_data();
    void higherDegreesAreRefused();
};

void TestLeastSquareMethod::declaration()
{
    LeastSquareMethod device;
    QStringList params;
    for (const Param* param : device.params())
        params << param->name() + '=' + param->raw() + '|' + param->options().join(',');
    QCOMPARE(params, (QStringList{"Strict two values=false|", "Polynomial degree=1|1,2,3"}));
    QCOMPARE(device.getSignals(), (QStringList{"output(DoubleVec)", "output(double)"}));
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("1"));
}

void TestLeastSquareMethod::againstNumpy_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("strict");
    // The reference fits each run twice, with and without strictness, since the setting may change
    // when a result appears but not its numbers. The row carries an index into the array rather
    // than a copy.
    for (int row = 0; row < int(VectorReference::fits.size()); ++row) {
        QTest::addRow("%s", VectorReference::fits[std::size_t(row)].name) << row << false;
        QTest::addRow("%s, strict", VectorReference::fits[std::size_t(row)].name) << row << true;
    }
}

void TestLeastSquareMethod::againstNumpy()
{
    QFETCH(int, row);
    QFETCH(bool, strict);
    const VectorReference::Fit& fit = VectorReference::fits[std::size_t(row)];
    LeastSquareMethod device;
    device.setParam("Strict two values", strict ? "true" : "false");
    QVERIFY(device._initialise());
    // Both outputs share a name, so qOverload has to pick the one to watch.
    QSignalSpy output(&device, qOverload<DoubleVec>(&LeastSquareMethod::output));
    QSignalSpy numbers(&device, qOverload<double>(&LeastSquareMethod::output));
    device.inputA(DoubleVec(fit.x.cbegin(), fit.x.cend()));
    QCOMPARE(output.count(), 0);
    device.inputB(DoubleVec(fit.y.cbegin(), fit.y.cend()));
    QCOMPARE(output.count(), 1);
    const DoubleVec result = output.at(0).at(0).value<DoubleVec>();
    QCOMPARE(result.size(), 2);
    // The slope is held to a relative error alone. The intercept below gets an extra 1e-12,
    // because a relative bound around 0 would demand an exact zero.
    QVERIFY2(std::fabs(result[0] - fit.slope) <= 1e-9 * std::fabs(fit.slope), qPrintable(QString::number(result[0])));
    QVERIFY2(std::fabs(result[1] - fit.intercept) <= 1e-9 * std::fabs(fit.intercept) + 1e-12,
             qPrintable(QString::number(result[1])));
    // A degree 1 fit leaves the double output silent.
    QCOMPARE(numbers.count(), 0);

    // Pairing: without strictness a new B alone refits with the stored A.
    device.inputB(DoubleVec(fit.y.cbegin(), fit.y.cend()));
    // Strict mode has used up the first pair, so this B waits and the count stays 1 until the A
    // below makes it 2. Otherwise both inputs refit at once, giving 2 and then 3.
    QCOMPARE(output.count(), strict ? 1 : 2);
    device.inputA(DoubleVec(fit.x.cbegin(), fit.x.cend()));
    QCOMPARE(output.count(), strict ? 2 : 3);
}

void TestLeastSquareMethod::sequences_data()
{
    QTest::addColumn<bool>("strict");
    QTest::addColumn<Steps>("steps");

    // The points (0, 1), (1, 3) and (2, 5) lie on y = 2x + 1, so slope 2 comes first and intercept
    // 1 second.
    QTest::newRow("line through three points") << false << Steps{{'A', {0, 1, 2}, {}}, {'B', {1, 3, 5}, {2, 1}}};
    QTest::newRow("flat line") << false << Steps{{'A', {1, 2, 3, 4}, {}}, {'B', {2, 2, 2, 2}, {0, 2}}};
    QTest::newRow("B first") << false << Steps{{'B', {1, 3, 5}, {}}, {'A', {0, 1, 2}, {2, 1}}};
    // A pair of unequal lengths emits nothing and, even in strict mode, does not use up A: the
    // corrected B is fitted without sending A again.
    QTest::newRow("lengths differ, then corrected")
        << true << Steps{{'A', {0, 1, 2}, {}}, {'B', {1, 3}, {}}, {'B', {1, 3, 5}, {2, 1}}};
    // Equal abscissas have no slope: nothing is emitted instead of
    // infinities.
    QTest::newRow("all x equal") << false << Steps{{'A', {1, 1, 1}, {}}, {'B', {1, 2, 3}, {}}};
    // A single point fits any slope, so it counts as undetermined just like equal abscissas.
    QTest::newRow("one point") << false << Steps{{'A', {0.1}, {}}, {'B', {5}, {}}};
    QTest::newRow("no points") << false << Steps{{'A', {}, {}}, {'B', {}, {}}};
    // After the reset the B {1, 1} finds no A to pair with, although {0, 1} was sent earlier. The
    // repeated A completes the pair and gives the flat line with slope 0 and intercept 1.
    QTest::newRow("reset waits for both again")
        << false << Steps{{'A', {0, 1}, {}}, {'B', {0, 2}, {2, 0}}, {'R', {}, {}}, {'B', {1, 1}, {}}, {'A', {0, 1}, {0, 1}}};
}

void TestLeastSquareMethod::sequences()
{
    QFETCH(bool, strict);
    QFETCH(Steps, steps);
    LeastSquareMethod device;
    device.setObjectName(QStringLiteral("fit"));
    device.setParam("Strict two values", strict ? "true" : "false");
    QVERIFY(device._initialise());
    QSignalSpy output(&device, qOverload<DoubleVec>(&LeastSquareMethod::output));
    for (const Step& step : steps) {
        // Drops the emissions of earlier steps, so the counts below concern this step alone.
        output.clear();
        if (step.input == 'A')
            device.inputA(step.value);
        else if (step.input == 'B')
            device.inputB(step.value);
        else
            device.reset();
        if (step.expected.isEmpty()) {
            QCOMPARE(output.count(), 0);
            continue;
        }
        QCOMPARE(output.count(), 1);
        const DoubleVec result = output.at(0).at(0).value<DoubleVec>();
        QCOMPARE(result.size(), 2);
        // An absolute bound suffices here, as the expected values are small whole numbers.
        QVERIFY(std::fabs(result[0] - step.expected[0]) < 1e-12);
        QVERIFY(std::fabs(result[1] - step.expected[1]) < 1e-12);
    }
}

void TestLeastSquareMethod::higherDegreesAreRefused_data()
{
    // Both degrees are among the parameter's listed options, so the refusal comes from
    // _initialise() and not from the list of choices.
    QTest::addColumn<QString>("degree");
    QTest::newRow("2") << "2";
    QTest::newRow("3") << "3";
}

void TestLeastSquareMethod::higherDegreesAreRefused()
{
    QFETCH(QString, degree);
    LeastSquareMethod device;
    device.setParam("Polynomial degree", degree);
    QVERIFY(!device._initialise());
    QVERIFY2(device.getError().contains("Polynomial degree " + degree), qPrintable(device.getError()));
    QCOMPARE(device.getState(), BaseDevice::Failed);

    // Inputs are kept but not computed until an initialisation succeeds.
    QSignalSpy output(&device, qOverload<DoubleVec>(&LeastSquareMethod::output));
    device.inputA(DoubleVec{0, 1});
    device.inputB(DoubleVec{1, 2});
    QCOMPARE(output.count(), 0);
    device.setParam("Polynomial degree", "1");
    QVERIFY(device._initialise());
    // B alone is enough to fit here, which shows that the A sent while the device was failed has
    // been kept.
    device.inputB(DoubleVec{1, 3});
    QCOMPARE(output.count(), 1);
}

QUARN_TEST_MAIN(TestLeastSquareMethod)
#include "tst_leastsquaremethod.moc"
