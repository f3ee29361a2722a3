/*
 * Checks a device that reports count, average and sample deviation of its inputs, either on each
 * input or only when asked. A small recorder listens to the three signals and keeps them twice: as
 * text in one list, to check their order, and as numbers by kind, to check their precision. The
 * update mode is read at initialisation, so each test sets it before starting the device.
 * Reference rows cover the figures after each single input, and a long run near a large offset
 * covers rounding.
 */
#include "devices/control/statisticsdevice.h"
#include "devicetesthelpers.h"
#include "referencevalues.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <cmath>

using namespace QuarnTest;

namespace {

// Every emission in order, as "average 5", "count 8", "deviation 2.13809".
class Results : public QObject
{
    Q_OBJECT
public:
    // Passing this object as context ends the connections when it is destroyed, so the lambdas
    // cannot write to lists that are gone. The tests declare the recorder after the device, so it
    // is destroyed first.
    explicit Results(StatisticsDevice* device)
    {
        connect(device, &StatisticsDevice::average, this, [this](double value) { add("average", value); });
        connect(device, &StatisticsDevice::count, this, [this](int value) { add("count", value); });
        connect(device, &StatisticsDevice::deviation, this, [this](double value) { add("deviation", value); });
    }
    QStringList texts;
    Values averages;
    QList<int> counts;
    Values deviations;

private:
    // The count comes through as a double too, which holds an int exactly, and is turned back when
    // stored. The text has six significant digits, enough to read the order but too few to judge
    // precision.
    void add(const char* what, double value)
    {
        texts << QStringLiteral("%1 %2").arg(QLatin1String(what)).arg(value, 0, 'g', 6);
        if (qstrcmp(what, "average") == 0)
            averages << value;
        else if (qstrcmp(what, "count") == 0)
            counts << int(value);
        else
            deviations << value;
    }
};

// The mode has to be set before _initialise(). The result is returned so that the caller can fail
// its own test.
bool initialiseWith(StatisticsDevice& device, const QString& updateOn)
{
    device.setParam(QStringLiteral("update on"), updateOn);
    return device._initialise();
}

// The tolerance is relative to the larger of scale and the expected value: with a scale of 1e9 it
// is 1e-3. This keeps it useful when the expected value is near zero but the inputs were large. A
// NaN fails, since its comparison is false.
bool near(double actual, double expected, double scale)
{
    return std::fabs(actual - expected) <= 1e-12 * qMax(scale, std::fabs(expected));
}

} // namespace

class TestStatisticsDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void reference_data();
    void reference();
    void onInputChange_data();
    void onInputChange();
    void onUpdateSignal();
    void notInitialised();
    void longRunKeepsPrecision();
};

void TestStatisticsDevice::declaration()
{
    StatisticsDevice device;
    const QList<const Param*> params = device.params();
    QCOMPARE(params.size(), 1);
    QCOMPARE(params.at(0)->name(), QStringLiteral("update on"));
    QCOMPARE(params.at(0)->raw(), QStringLiteral("input change"));
    QCOMPARE(params.at(0)->options(), (QStringList{"input change", "update signal"}));
    QCOMPARE(device.getSignals(), (QStringList{"average(double)", "deviation(double)", "count(int)"}));
    QCOMPARE(device.getSlots(), (QStringList{"input(double)", "update()", "clear()"}));
}

// The average and deviation columns hold one figure per input, namely the result after that input
// and those before it.
void TestStatisticsDevice::reference_data()
{
    QTest::addColumn<Values>("inputs");
    QTest::addColumn<Values>("averages");
    QTest::addColumn<Values>("deviations");
    for (const Reference::StatisticsCase& row : Reference::statistics) {
        QTest::newRow(row.name) << Values(row.input.cbegin(), row.input.cend())
                                << Values(row.average.cbegin(), row.average.cend())
                                << Values(row.deviation.cbegin(), row.deviation.cend());
    }
}

void TestStatisticsDevice::reference()
{
    QFETCH(Values, inputs);
    QFETCH(Values, averages);
    QFETCH(Values, deviations);

    StatisticsDevice device;
    QVERIFY(initialiseWith(device, QStringLiteral("input change")));
    Results results(&device);
    double scale = 0;
    for (double value : inputs) {
        // The largest magnitude among the inputs sets the rounding error to be expected in the
        // results.
        scale = qMax(scale, std::fabs(value));
        device.input(value);
    }
    // Compare the sizes first, since the loop below indexes the recorded lists by input.
    QCOMPARE(results.counts.size(), inputs.size());
    for (int i = 0; i < inputs.size(); ++i) {
        QCOMPARE(results.counts.at(i), i + 1);
        QVERIFY2(near(results.averages.at(i), averages.at(i), scale),
                 qPrintable(QStringLiteral("average %1: %2").arg(i).arg(results.averages.at(i), 0, 'g', 17)));
        // The deviation is held to a tighter bound. With a largest input of 1000 the average may
        // be off by 1e-9, but a deviation of up to 1 only by 1e-12.
        QVERIFY2(near(results.deviations.at(i), deviations.at(i), 1e-3 * scale),
                 qPrintable(QStringLiteral("deviation %1: %2").arg(i).arg(results.deviations.at(i), 0, 'g', 17)));
    }
}

void TestStatisticsDevice::onInputChange_data()
{
    QTest::addColumn<QString>("updateOn");
    QTest::newRow("input change") << "input change";
    // The mode test is case-sensitive: this selects emission on input.
    QTest::newRow("update signal in other letter case") << "UPDATE SIGNAL";
}

void TestStatisticsDevice::onInputChange()
{
    QFETCH(QString, updateOn);
    StatisticsDevice device;
    QVERIFY(initialiseWith(device, updateOn));
    Results results(&device);
    device.input(3);
    // Values that are not finite are ignored without an emission.
    device.input(notANumber);
    device.input(infinity);
    device.input(-infinity);
    // In this mode update() emits nothing, so the results of the one finite input stay the only
    // ones. A single sample has deviation 0 and not the NaN of 0 / 0.
    device.update();
    QCOMPARE(results.texts, (QStringList{"average 3", "count 1", "deviation 0"}));
}

void TestStatisticsDevice::onUpdateSignal()
{
    StatisticsDevice device;
    QVERIFY(initialiseWith(device, QStringLiteral("update signal")));
    Results results(&device);
    // With no samples the device still answers, with zeros.
    device.update();
    for (double value : {2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0})
        device.input(value);
    // Still only the answer to the first update: in this mode the eight inputs are collected
    // silently.
    QCOMPARE(results.texts, (QStringList{"average 0", "count 0", "deviation 0"}));
    device.update();
    // Emits nothing itself. The update after it shows that the samples are gone.
    device.clear();
    device.update();
    QCOMPARE(results.texts, (QStringList{"average 0", "count 0", "deviation 0", "average 5", "count 8",
                                         "deviation 2.13809", "average 0", "count 0", "deviation 0"}));
    // The eight inputs add up to 40, so the average is 5. Their squared distances are 9 + 1 + 1 +
    // 1 + 0 + 0 + 4 + 16 = 32, divided by 8 - 1 = 7. Index 1 is the second update, and this check
    // is finer than the six digits of the text.
    QVERIFY(near(results.deviations.at(1), std::sqrt(32.0 / 7.0), 1));
}

void TestStatisticsDevice::notInitialised()
{
    StatisticsDevice device;
    QVERIFY(initialiseWith(device, QStringLiteral("update signal")));
    device.input(1);
    device._deinitialise();
    // Listening starts only after the deinitialisation, so whatever arrives would come from the
    // two calls below.
    Results results(&device);
    device.input(7);
    device.update();
    QVERIFY(results.texts.isEmpty());
    // The samples survive a deinitialisation only until the next
    // initialisation clears them.
    QVERIFY(device._initialise());
    device.update();
    QCOMPARE(results.texts, (QStringList{"average 0", "count 0", "deviation 0"}));
}

// Running figures instead of kept samples must not lose precision over a
// long run near a large offset.
void TestStatisticsDevice::longRunKeepsPrecision()
{
    StatisticsDevice device;
    QVERIFY(initialiseWith(device, QStringLiteral("update signal")));
    Results results(&device);
    constexpr int samples = 200000;
    // Half of the values are 1e9 and half are 1e9 + 1. Their squares are near 1e18, where
    // neighbouring doubles lie 128 apart, so a plain running sum of squares would lose the spread
    // of one.
    for (int i = 0; i < samples; ++i)
        device.input(1e9 + (i % 2));
    device.update();
    QCOMPARE(results.counts, QList<int>{samples});
    // QCOMPARE compares doubles with a relative tolerance of 1e-12, which is about 1e-3 here.
    QCOMPARE(results.averages.at(0), 1e9 + 0.5);
    // Each value is 0.5 from the average, so the squares add up to 0.25 * samples, divided by
    // samples - 1. The result is about 0.50000125, and the bound of 1e-9 is fine enough to tell it
    // from a division by samples, which gives 0.5.
    const double expected = std::sqrt(0.25 * samples / (samples - 1));
    QVERIFY2(std::fabs(results.deviations.at(0) - expected) < 1e-9,
             qPrintable(QString::number(results.deviations.at(0), 'g', 17)));
}

QUARN_TEST_MAIN(TestStatisticsDevice)
#include "tst_statisticsdevice.moc"
