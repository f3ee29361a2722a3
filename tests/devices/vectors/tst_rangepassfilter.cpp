/*
 * Tests a filter that passes or rejects numbers and vectors by comparing them with the bounds A
 * and B. The signals of a device are written as text into one shared list, so a single comparison
 * checks which signals came, with what values and in what order. The large table covers the range
 * kinds, the two ways of treating a vector, clamping, empty input and NaN. Further tests check
 * that input counts only between initialising and deinitialising, and that bad settings are
 * refused.
 */
#include "devices/vectors/rangepassfilter.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <limits>

namespace {

using Settings = QMap<QString, QString>;

const double NaN = std::numeric_limits<double>::quiet_NaN();

// Gives the elements without brackets; trace() adds them, so an emitted empty vector would read
// "output[]".
QString show(const DoubleVec& vector)
{
    QStringList parts;
    for (const double value : vector)
        parts << QString::number(value, 'g', 15);
    return parts.join(QLatin1Char(','));
}

} // namespace

class TestRangePassFilter : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void conditions_data();
    void conditions();
    void inputOnlyWhileInitialised();
    void refusedSettings_data();
    void refusedSettings();

private:
    void trace(RangePassFilter& device);
    QStringList m_trace;
};

// Starts a new record and connects the five signals of the device to it. Call it once per device,
// since a second call would connect again and double the entries.
void TestRangePassFilter::trace(RangePassFilter& device)
{
    m_trace.clear();
    connect(&device, &RangePassFilter::passed, this, [this] { m_trace << "passed"; });
    connect(&device, &RangePassFilter::rejected, this, [this] { m_trace << "rejected"; });
    connect(&device, &RangePassFilter::isPassed, this,
            [this](bool value) { m_trace << QStringLiteral("isPassed(%1)").arg(value ? "true" : "false"); });
    // The overloads of output have to be told apart with qOverload. Round brackets in the text
    // mark the number, square ones the vector.
    connect(&device, qOverload<double>(&RangePassFilter::output), this,
            [this](double value) { m_trace << "output(" + QString::number(value, 'g', 15) + ')'; });
    connect(&device, qOverload<DoubleVec>(&RangePassFilter::output), this,
            [this](const DoubleVec& value) { m_trace << "output[" + show(value) + ']'; });
}

void TestRangePassFilter::declaration()
{
    RangePassFilter device;
    QStringList params;
    for (const Param* param : device.params())
        params << param->name() + '=' + param->raw() + '|' + param->options().join(',') + '|' + param->displayName();
    // An entry reads name=value|options|display name. Two bars in a row mean that the parameter
    // has no options.
    QCOMPARE(params, (QStringList{"process vectors=by vector|by vector,by element|Processing mode", "A=0||A", "B=1||B",
                                  "Range=in range(A..B)|in range(A..B),> A,< A,out range(A..B),in range[A..B],"
                                  "out range[A..B]|Range",
                                  "Clamp=false||Clamp"}));
    QCOMPARE(device.getSignals(), (QStringList{"output(double)", "output(DoubleVec)", "passed()", "rejected()",
                                               "isPassed(bool)"}));
    QCOMPARE(device.getSlots(), (QStringList{"input(double)", "input(DoubleVec)"}));
    QVERIFY(device._initialise());
    // The description shows the name of the range, not the values of A and B.
    QCOMPARE(device.description(), QStringLiteral("Range(in range(A..B))"));
}

void TestRangePassFilter::conditions_data()
{
    QTest::addColumn<Settings>("settings");
    // A row with true must hold at least one element, because the test then sends input.first().
    QTest::addColumn<bool>("single"); // through input(double)
    QTest::addColumn<DoubleVec>("input");
    QTest::addColumn<QStringList>("expected");

    const QStringList rejected{"rejected", "isPassed(false)"};
    // A pass is expected as exactly three signals in this order, the data last; a rejection has no
    // output signal.
    const auto passed = [](const QString& output) { return QStringList{"passed", "isPassed(true)", output}; };
    const Settings byElement{{"process vectors", "by element"}};
    // Takes the settings by value, so byElement stays unchanged for the rows that follow.
    auto with = [](Settings settings, const QString& key, const QString& value) {
        settings.insert(key, value);
        return settings;
    };

    QTest::newRow("defaults pass 0.5") << Settings() << true << DoubleVec{0.5} << passed("output(0.5)");
    // The default range is open, so the bound 1 itself lies outside.
    QTest::newRow("defaults reject 1") << Settings() << true << DoubleVec{1} << rejected;
    QTest::newRow("closed range passes 1") << Settings{{"Range", "in range[A..B]"}} << true << DoubleVec{1}
                                           << passed("output(1)");
    QTest::newRow("closed range passes 0") << Settings{{"Range", "in range[A..B]"}} << true << DoubleVec{0}
                                           << passed("output(0)");
    // The bracket decides whether the bounds themselves pass, for the out ranges too: "(" rejects
    // 0 and 1 here, "[" passes them in the rows below.
    QTest::newRow("open out range rejects 0") << Settings{{"Range", "out range(A..B)"}} << true << DoubleVec{0}
                                              << rejected;
    QTest::newRow("open out range rejects 1") << Settings{{"Range", "out range(A..B)"}} << true << DoubleVec{1}
                                              << rejected;
    QTest::newRow("open out range passes 1.5") << Settings{{"Range", "out range(A..B)"}} << true << DoubleVec{1.5}
                                               << passed("output(1.5)");
    QTest::newRow("closed out range passes 0") << Settings{{"Range", "out range[A..B]"}} << true << DoubleVec{0}
                                               << passed("output(0)");
    QTest::newRow("closed out range passes 1") << Settings{{"Range", "out range[A..B]"}} << true << DoubleVec{1}
                                               << passed("output(1)");
    QTest::newRow("closed out range rejects 0.5") << Settings{{"Range", "out range[A..B]"}} << true << DoubleVec{0.5}
                                                  << rejected;
    // Failing elements become 0 and keep their place, so the output is as long as the input.
    QTest::newRow("by element keeps passing elements") << byElement << false << DoubleVec{0.5, 2, -1}
                                                       << passed("output[0.5,0,0]");
    // No element passes: a rejection, not a vector of zeros.
    QTest::newRow("by element, nothing passes") << byElement << false << DoubleVec{2, 3} << rejected;
    // A single failing element is rejected like a number and not sent on as a zero.
    QTest::newRow("by element, one element is a whole") << byElement << false << DoubleVec{2} << rejected;
    // The 5 is enough to pass the vector. Clamping limits to 0..1 and not to A..B: both bounds are
    // 1 here, yet the 0 stays 0.
    QTest::newRow("by vector, > A clamped") << Settings{{"Range", "> A"}, {"A", "1"}, {"Clamp", "true"}} << false
                                            << DoubleVec{0, 5} << passed("output[0,1]");
    // The 0.5 lies inside the range but the vector passes and keeps it, so an out range does not
    // need every element outside.
    QTest::newRow("by vector, out range clamped") << Settings{{"Range", "out range(A..B)"}, {"Clamp", "true"}} << false
                                                  << DoubleVec{-1, 0.5, 3} << passed("output[0,0.5,1]");
    // The same samples by element: now 0.5 fails on its own and becomes 0, while 3 passes and is
    // clamped to 1.
    QTest::newRow("by element, out range clamped")
        << with(with(byElement, "Range", "out range(A..B)"), "Clamp", "true") << false << DoubleVec{-1, 0.5, 3}
        << passed("output[0,0,1]");
    QTest::newRow("by element, < A") << with(byElement, "Range", "< A") << false << DoubleVec{-2, 4}
                                     << passed("output[-2,0]");
    // Both elements end as 0, one by clamping and one by failing. It is still a pass, because -2
    // is tested before it is clamped.
    QTest::newRow("by element, < A clamped") << with(with(byElement, "Range", "< A"), "Clamp", "true") << false
                                             << DoubleVec{-2, 4} << passed("output[0,0]");
    // The bounds are not swapped. No number is both above 2 and below 1, so nothing can be in
    // range.
    QTest::newRow("A above B: nothing in range") << Settings{{"A", "2"}, {"B", "1"}} << true << DoubleVec{1.5}
                                                 << rejected;
    // With the same bounds 1.5 is below A, which is enough to be outside.
    QTest::newRow("A above B: everything out of range")
        << Settings{{"A", "2"}, {"B", "1"}, {"Range", "out range(A..B)"}} << true << DoubleVec{1.5}
        << passed("output(1.5)");
    // An empty vector is a rejection in both modes and still emits its two signals.
    QTest::newRow("by element, empty") << byElement << false << DoubleVec() << rejected;
    QTest::newRow("by vector, empty") << Settings() << false << DoubleVec() << rejected;
    QTest::newRow("by vector, all inside") << Settings() << false << DoubleVec{0.2, 0.8} << passed("output[0.2,0.8]");
    // An in range needs all elements inside, unlike the next row, where one element above A
    // carries the vector and -3 goes through unchanged.
    QTest::newRow("by vector, one outside") << Settings() << false << DoubleVec{0.2, 1.8} << rejected;
    QTest::newRow("by vector, one above A is enough") << Settings{{"Range", "> A"}} << false << DoubleVec{-3, 0.1}
                                                      << passed("output[-3,0.1]");
    // Comparisons with NaN are false, so a filter that took "not in range" for "out of range"
    // would let it pass.
    QTest::newRow("not a number never passes") << Settings{{"Range", "out range(A..B)"}} << true << DoubleVec{NaN}
                                               << rejected;
    // The 5 alone would pass the vector; the NaN overrules it.
    QTest::newRow("a vector with not a number fails as a whole") << Settings{{"Range", "> A"}} << false
                                                                 << DoubleVec{5, NaN} << rejected;
    // By element the NaN only loses its own place and becomes 0.
    QTest::newRow("by element, not a number is rejected") << with(byElement, "Range", "> A") << false
                                                          << DoubleVec{5, NaN} << passed("output[5,0]");
    // Options are matched without regard to letter case, including the a and b in the brackets.
    QTest::newRow("range in another letter case") << Settings{{"Range", "OUT RANGE[a..b]"}} << true << DoubleVec{1}
                                                  << passed("output(1)");
}

void TestRangePassFilter::conditions()
{
    QFETCH(Settings, settings);
    QFETCH(bool, single);
    QFETCH(DoubleVec, input);
    QFETCH(QStringList, expected);

    RangePassFilter device;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device.setParam(it.key(), it.value());
    QVERIFY(device._initialise());
    trace(device);
    if (single)
        device.input(input.first());
    else
        device.input(input);
    // Compares the whole list, so an additional or reordered signal fails the row as well.
    QCOMPARE(m_trace, expected);
}

void TestRangePassFilter::inputOnlyWhileInitialised()
{
    RangePassFilter device;
    trace(device);
    device.input(0.5);
    QVERIFY(m_trace.isEmpty());
    QVERIFY(device._initialise());
    device.input(0.5);
    // One passing number leaves three entries: passed, isPassed and output. The count staying at 3
    // below shows that input after _deinitialise() is ignored.
    QCOMPARE(m_trace.size(), 3);
    device._deinitialise();
    device.input(0.5);
    QCOMPARE(m_trace.size(), 3);
}

void TestRangePassFilter::refusedSettings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // The key is also the text that the error message must contain.
    QTest::newRow("unknown range") << "Range" << "between";
    QTest::newRow("A not a number") << "A" << "low";
    QTest::newRow("Clamp not a boolean") << "Clamp" << "sometimes";
}

void TestRangePassFilter::refusedSettings()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    RangePassFilter device;
    device.setParam(key, value);
    QVERIFY(!device._initialise());
    QVERIFY2(device.getError().contains(key), qPrintable(device.getError()));
    trace(device);
    // The default settings would pass 0.5, so silence here shows that the failed initialisation
    // left the filter inactive.
    device.input(0.5);
    QVERIFY(m_trace.isEmpty());
}

QUARN_TEST_MAIN(TestRangePassFilter)
#include "tst_rangepassfilter.moc"
