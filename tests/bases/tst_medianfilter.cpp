/*
 * Checks a running-median filter with short hand-computed sequences and with long pseudo-random
 * streams. Each _data slot supplies rows that Qt Test feeds to the slot of the same name, one call
 * per row. For windows of 3 and more the expected result is the element at index count / 2 of the
 * sorted finite samples still in the window, while NaN and infinity come straight back and take no
 * place in it. Two further tests pin what value() gives before the first sample and what a resize
 * leaves behind.
 */
#include "bases/medianfilter.h"
#include "devicetesthelpers.h"
#include "testenvironment.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <deque>

using QuarnTest::infinity;
using QuarnTest::notANumber;
using QuarnTest::Values;

class TestMedianFilter : public QObject
{
    Q_OBJECT
private slots:
    void sequences_data();
    void sequences();
    void valueWithoutSamples();
    void resizeForgetsSamples();
    void matchesSortedWindow_data();
    void matchesSortedWindow();
};

void TestMedianFilter::sequences_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<Values>("inputs");
    QTest::addColumn<Values>("expected");

    // With 1, 2, 3, 4 in the window the count is 4, so index 2 gives 3. Once 100 has pushed out 1,
    // the window 2, 3, 4, 5, 100 gives 4.
    QTest::newRow("window 5 fills, then slides") << 5 << Values{1, 2, 3, 4, 5, 100, 0} << Values{1, 2, 2, 3, 3, 4, 4};
    QTest::newRow("window 5 counts zero samples") << 5 << Values{0, 0, 7, 8, 9} << Values{0, 0, 0, 7, 7};
    QTest::newRow("window 4 takes the upper middle") << 4 << Values{1, 2, 3, 4, 10} << Values{1, 2, 2, 3, 4};
    QTest::newRow("NaN passes and is skipped") << 5 << Values{1, 2, notANumber, 3} << Values{1, 2, notANumber, 2};
    // Neither infinity takes a place, so the last window is 1, 3 and index 2 / 2 = 1 gives 3.
    QTest::newRow("infinities pass and are skipped")
        << 3 << Values{1, infinity, -infinity, 3} << Values{1, infinity, -infinity, 3};
    QTest::newRow("repeated value leaving and entering") << 3 << Values{2, 2, 2, 2, 5, 5} << Values{2, 2, 2, 2, 2, 5};
    // Below size 3 there is no median to take: inputs come back unchanged, NaN included.
    QTest::newRow("size 2 passes through") << 2 << Values{5, 1, notANumber, 7} << Values{5, 1, notANumber, 7};
    QTest::newRow("size 1 passes through") << 1 << Values{5, 1, 7} << Values{5, 1, 7};
    QTest::newRow("size 0 passes through") << 0 << Values{5, 1, 7} << Values{5, 1, 7};
    QTest::newRow("negative size passes through") << -3 << Values{5, 1, 7} << Values{5, 1, 7};
}

void TestMedianFilter::sequences()
{
    QFETCH(int, size);
    QFETCH(Values, inputs);
    QFETCH(Values, expected);

    MedianFilter filter(size);
    Values results;
    for (double input : inputs) {
        results.append(filter.append(input));
        // value() has to agree with the latest append(). A plain == would not do here, because NaN
        // never equals itself and some rows expect it.
        QVERIFY(QuarnTest::sameValue(filter.value(), results.last()));
    }
    QVERIFY2(QuarnTest::sameValues(results, expected), qPrintable(QuarnTest::show(results)));
}

void TestMedianFilter::valueWithoutSamples()
{
    MedianFilter filter(3);
    QVERIFY(std::isnan(filter.value()));
    filter.append(4);
    filter.append(notANumber);
    // A NaN input becomes the current value too, even though a finite sample came before it.
    QVERIFY(std::isnan(filter.value()));
    QCOMPARE(filter.append(6), 6.0);
}

void TestMedianFilter::resizeForgetsSamples()
{
    MedianFilter filter(3);
    for (double input : {9.0, 9.0, 9.0})
        filter.append(input);
    // Even a resize to the current size empties the window. Were the three 9s kept, append(1)
    // would return 9.
    QVERIFY(filter.resize(3));
    QVERIFY(std::isnan(filter.value()));
    QCOMPARE(filter.append(1), 1.0);
    QCOMPARE(filter.append(2), 2.0);
    QCOMPARE(filter.append(3), 2.0);

    // Shrinking to pass-through and back starts an empty window again.
    filter.resize(0);
    QCOMPARE(filter.append(50), 50.0);
    filter.resize(5);
    // Had 50 stayed behind, the window 8, 50 would give 50.
    QCOMPARE(filter.append(8), 8.0);
}

void TestMedianFilter::matchesSortedWindow_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("spread"); // a small spread makes many equal samples

    QTest::newRow("window 3, many equal") << 3 << 4;
    QTest::newRow("window 4, many equal") << 4 << 3;
    QTest::newRow("window 5, wide") << 5 << 1000;
    QTest::newRow("window 31, some equal") << 31 << 20;
    QTest::newRow("window 300, many equal") << 300 << 10;
}

// Long random streams against the plain definition: sort the last `size`
// finite samples and take the element at index count / 2.
void TestMedianFilter::matchesSortedWindow()
{
    QFETCH(int, size);
    QFETCH(int, spread);

    // The seed depends only on the row, so a failing stream can be repeated exactly.
    QRandomGenerator random(quint32(size * 7919 + spread));
    MedianFilter filter(size);
    std::deque<double> window;
    for (int i = 0; i < 5000; ++i) {
        double sample = random.bounded(spread) - spread / 2;
        if (random.bounded(50) == 0)
            sample = notANumber;
        const double result = filter.append(sample);
        if (std::isnan(sample)) {
            QVERIFY(std::isnan(result));
            // The reference window must skip NaN just as the filter does, or the two would hold
            // different samples from here on.
            continue;
        }
        window.push_back(sample);
        if (int(window.size()) > size)
            window.pop_front();
        std::vector<double> sorted(window.begin(), window.end());
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(result, sorted[sorted.size() / 2]);
    }
}

QUARN_TEST_MAIN(TestMedianFilter)
#include "tst_medianfilter.moc"
