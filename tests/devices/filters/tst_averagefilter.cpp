/*
 * Checks the moving average filter on single numbers and on vectors, including its dispersion
 * signal and its handling of non-finite samples. Each test configures a device, initialises it,
 * attaches recorders, feeds samples and compares the recorded emissions. Vectors take two routes,
 * chosen by the mode parameter: averaged channel by channel over successive vectors, or smoothed
 * along the elements of one vector. Small hand-made cases fix the rules, and stored reference data
 * check the arithmetic over a longer signal.
 */
#include "devices/filters/averagefilter.h"
#include "filterreference.h"
#include "filtertesthelpers.h"
#include "testenvironment.h"

#include <QRegularExpression>
#include <QSignalSpy>

using FilterTest::Vectors;
using QuarnTest::infinity;
using QuarnTest::notANumber;
using QuarnTest::Values;

namespace {

// Outputs and dispersions in one list, so their order shows: "o:2", "d:1".
struct Timeline
{
    // The lambdas capture this, so the object must stay in place, uncopied, while the device can
    // emit.
    explicit Timeline(AverageFilter* device)
    {
        // Ten significant digits keep the text free of rounding noise: 11/3 becomes "3.666666667".
        QObject::connect(device, QOverload<double>::of(&AverageFilter::output),
                         [this](double v) { lines << QStringLiteral("o:%1").arg(v, 0, 'g', 10); });
        QObject::connect(device, &AverageFilter::dispersion,
                         [this](double v) { lines << QStringLiteral("d:%1").arg(v, 0, 'g', 10); });
    }
    QStringList lines;
};

// Call it before _initialise(), which reads the settings. An empty mode leaves the device's
// default, under which whole vectors are averaged channel by channel.
void configure(AverageFilter& device, const QString& window, bool dispersion, const QString& mode = QString())
{
    device.setParam(QStringLiteral("Window_size"), window);
    device.setParam(QStringLiteral("Calc dispersion"), dispersion ? QStringLiteral("true") : QStringLiteral("false"));
    if (!mode.isEmpty())
        device.setParam(QStringLiteral("process vectors"), mode);
}

} // namespace

class TestAverageFilter : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void scalars_data();
    void scalars();
    void scalarReference_data();
    void scalarReference();
    void wholeVectors();
    void elements_data();
    void elements();
    void windowBelowOne_data();
    void windowBelowOne();
    void vectorsBeforeAndAfterInitialisation();
};

void TestAverageFilter::declaration()
{
    AverageFilter device;
    QStringList names;
    for (const Param* param : device.params())
        names << param->name();
    QCOMPARE(names, (QStringList{"process vectors", "Window_size", "Calc dispersion"}));
    const Param* window = device.getParam(QStringLiteral("Window_size"));
    QCOMPARE(window->raw(), QStringLiteral("3"));
    QCOMPARE(window->displayName(), QStringLiteral("Window size"));
    QCOMPARE(window->description(), QStringLiteral("Number of samples to average"));
    const Param* dispersion = device.getParam(QStringLiteral("Calc dispersion"));
    QCOMPARE(dispersion->raw(), QStringLiteral("false"));
    QCOMPARE(dispersion->displayName(), QStringLiteral("Calculate dispersion"));
    QCOMPARE(dispersion->description(), QStringLiteral("Enable calculation and output of dispersion (variance)"));
    QCOMPARE(device.getSignals(), (QStringList{"output(double)", "output(DoubleVec)", "dispersion(double)"}));
    QCOMPARE(device.getSlots(), (QStringList{"input(double)", "input(DoubleVec)", "reset()"}));
    QCOMPARE(AverageFilter::typeInfo().categories, QStringList{"filters"});
    QCOMPARE(AverageFilter::typeInfo().threadingPolicy, DeviceTypeInfo::SharedThread);
    QCOMPARE(AverageFilter::typeInfo().connectionPolicy, DeviceTypeInfo::Immediate);

    // The description is checked after initialisation because it shows the window size in use.
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("AVG(3)"));
}

void TestAverageFilter::scalars_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("dispersion");
    QTest::addColumn<QuarnTest::Steps>("steps"); // 'A' input, 'R' reset()
    QTest::addColumn<QStringList>("expected");

    using S = QuarnTest::Steps;
    // The first full window 1, 2, 3 has mean 2 and deviation 1. Then 2, 3, 6 has mean 11/3 and
    // squared deviations summing to 26/3; divided by 2, the root is 2.0817. The average comes
    // before its dispersion.
    QTest::newRow("silent until full, then slides")
        << "3" << true << S{{'A', 1}, {'A', 2}, {'A', 3}, {'A', 6}}
        << QStringList{"o:2", "d:1", "o:3.666666667", "d:2.081665999"};
    QTest::newRow("no dispersion unless asked") << "3" << false << S{{'A', 1}, {'A', 2}, {'A', 3}}
                                                << QStringList{"o:2"};
    // A single sample leaves n - 1 = 0 as divisor, so the expected dispersion of 0 is a case of
    // its own.
    QTest::newRow("window 1 passes, dispersion 0")
        << "1" << true << S{{'A', 4}, {'A', -2}} << QStringList{"o:4", "d:0", "o:-2", "d:0"};
    // NaN goes straight out on both signals and drops 1, 2, 3. The samples 10 and 20 are silent
    // again, and 30 completes a window with mean 20 and deviation 10.
    QTest::newRow("NaN passes and restarts the window")
        << "3" << true << S{{'A', 1}, {'A', 2}, {'A', 3}, {'A', notANumber}, {'A', 10}, {'A', 20}, {'A', 30}}
        << QStringList{"o:2", "d:1", "o:nan", "d:nan", "o:20", "d:10"};
    // The 1 before the infinity is forgotten: 3 begins a new window, and 5 completes it with (3 +
    // 5) / 2 = 4.
    QTest::newRow("infinity passes and restarts the window")
        << "2" << false << S{{'A', 1}, {'A', infinity}, {'A', 3}, {'A', 5}} << QStringList{"o:inf", "o:4"};
    // Without the reset, the 3 would complete 1, 2, 3 and give an extra "o:2".
    QTest::newRow("reset empties the window")
        << "3" << false << S{{'A', 1}, {'A', 2}, {'R', 0}, {'A', 3}, {'A', 4}, {'A', 5}} << QStringList{"o:4"};
}

void TestAverageFilter::scalars()
{
    QFETCH(QString, window);
    QFETCH(bool, dispersion);
    QFETCH(QuarnTest::Steps, steps);
    QFETCH(QStringList, expected);

    AverageFilter device;
    configure(device, window, dispersion);
    QVERIFY(device._initialise());
    // Attached after initialisation, so the list holds what the steps cause and nothing earlier.
    Timeline timeline(&device);
    for (const QuarnTest::Step& step : steps) {
        if (step.what == 'R')
            device.reset();
        else
            device.input(step.value);
    }
    QCOMPARE(timeline.lines, expected);
}

// The averages hold one value per full window, so they are window - 1 shorter than the signal.
void TestAverageFilter::scalarReference_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<Values>("averages");
    QTest::addColumn<Values>("dispersions");
    QTest::newRow("window 3") << 3 << FilterReference::average3 << FilterReference::dispersion3;
    QTest::newRow("window 5") << 5 << FilterReference::average5 << FilterReference::dispersion5;
    QTest::newRow("window 7") << 7 << FilterReference::average7 << FilterReference::dispersion7;
}

// The scalar path against numpy.convolve and the rolling sample deviation;
// the element path must give the same means after its leading zeros.
void TestAverageFilter::scalarReference()
{
    QFETCH(int, window);
    QFETCH(Values, averages);
    QFETCH(Values, dispersions);

    AverageFilter device;
    // The mode matters to vectors alone; setting it here lets the same device serve both halves of
    // the test.
    configure(device, QString::number(window), true, QStringLiteral("by element"));
    QVERIFY(device._initialise());
    Values outputs;
    FilterTest::recordNumbers(&device, outputs);
    QSignalSpy dispersionSpy(&device, &AverageFilter::dispersion);
    for (double sample : FilterReference::signal)
        device.input(sample);
    QVERIFY2(QuarnTest::sameValues(outputs, averages), qPrintable(QuarnTest::show(outputs)));
    const Values deviations = QuarnTest::outputs(dispersionSpy);
    QVERIFY2(QuarnTest::sameValues(deviations, dispersions), qPrintable(QuarnTest::show(deviations)));

    // Connected after the scalar run, ready for the single vector that follows.
    Vectors vectors;
    FilterTest::recordVectors(&device, vectors);
    device.input(DoubleVec(FilterReference::signal));
    QCOMPARE(vectors.size(), 1);
    // The vector output is as long as its input: window 3 gives two zeros and then the averages,
    // window 7 gives six.
    QVERIFY(QuarnTest::sameValues(vectors.first(), Values(window - 1, 0.0) + averages));
}

void TestAverageFilter::wholeVectors()
{
    AverageFilter device;
    configure(device, QStringLiteral("2"), true);
    QVERIFY(device._initialise());
    Vectors emitted;
    FilterTest::recordVectors(&device, emitted);
    QSignalSpy dispersions(&device, &AverageFilter::dispersion);

    // QTest fails the test if this message does not arrive, so the line also asserts that the
    // length mismatch is reported. One call stands for one message.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(": Error! Vectors should be the same length$"));
    // {3, 4} and {5, 6} complete windows giving {2, 3} and {4, 5}. {1, 2, 3} does not fit the
    // length and emits nothing. {NaN, 1} passes whole and restarts the window, so {7, 8, 9} is
    // silent and {9, 10, 11} gives {8, 9, 10}.
    for (const DoubleVec& input : Vectors{{1, 2}, {3, 4}, {5, 6}, {1, 2, 3}, {notANumber, 1}, {7, 8, 9}, {9, 10, 11}})
        device.input(input);
    QVERIFY2(FilterTest::sameVectors(emitted, Vectors{{2, 3}, {4, 5}, {notANumber, 1}, {8, 9, 10}}),
             qPrintable(FilterTest::show(emitted)));
    // Dispersion is switched on, yet the vector path does not emit it.
    QCOMPARE(dispersions.count(), 0);

    // reset() empties the vector window as well.
    device.reset();
    device.input(DoubleVec{1});
    QCOMPARE(emitted.size(), 4);
}

void TestAverageFilter::elements_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("window");
    QTest::addColumn<DoubleVec>("input");
    QTest::addColumn<DoubleVec>("expected");

    // The means of 1, 2, 3 and 2, 3, 4 and 3, 4, 5 stand at the last element of each window; the
    // two places before the first full window hold 0.
    QTest::newRow("window 3") << "by element" << "3" << DoubleVec{1, 2, 3, 4, 5} << DoubleVec{0, 0, 2, 3, 4};
    QTest::newRow("shorter than the window") << "by element" << "3" << DoubleVec{1, 2} << DoubleVec{0, 0};
    // The window - 1 leading zeros are written whatever the input length, so an empty vector comes
    // out with two elements.
    QTest::newRow("empty") << "by element" << "3" << DoubleVec{} << DoubleVec{0, 0};
    QTest::newRow("window 1 unchanged") << "by element" << "1" << DoubleVec{1, 5, 2} << DoubleVec{1, 5, 2};
    // The option check ignores case, the mode test does not.
    QTest::newRow("By Vector is by element") << "By Vector" << "3" << DoubleVec{1, 2, 3, 4, 5}
                                             << DoubleVec{0, 0, 2, 3, 4};
}

void TestAverageFilter::elements()
{
    QFETCH(QString, mode);
    QFETCH(QString, window);
    QFETCH(DoubleVec, input);
    QFETCH(DoubleVec, expected);

    AverageFilter device;
    configure(device, window, false, mode);
    QVERIFY(device._initialise());
    Vectors emitted;
    FilterTest::recordVectors(&device, emitted);
    device.input(input);
    // No state between calls: the same vector gives the same result.
    device.input(input);
    // Two inputs must give exactly two equal outputs.
    QVERIFY2(FilterTest::sameVectors(emitted, {expected, expected}), qPrintable(FilterTest::show(emitted)));
}

void TestAverageFilter::windowBelowOne_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("zero") << "0";
    QTest::newRow("negative") << "-4";
}

void TestAverageFilter::windowBelowOne()
{
    QFETCH(QString, window);

    AverageFilter device;
    configure(device, window, true);
    // A window below 1 has to be refused at initialisation, before any sample is averaged.
    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    // The message names the parameter by its display name, not by the key "Window_size".
    QVERIFY2(device.getError().contains(QStringLiteral("\"Window size\"")), qPrintable(device.getError()));
    FilterTest::Emitted emitted;
    FilterTest::recordBoth(&device, emitted);
    device.input(1.0);
    device.input(DoubleVec{1, 2});
    QVERIFY(emitted.numbers.isEmpty());
    QVERIFY(emitted.vectors.isEmpty());
}

void TestAverageFilter::vectorsBeforeAndAfterInitialisation()
{
    AverageFilter device;
    configure(device, QStringLiteral("2"), false);
    FilterTest::Emitted emitted;
    FilterTest::recordBoth(&device, emitted);
    // These two would fill a window of 2, so silence here shows that vectors are ignored before
    // the first initialisation.
    device.input(DoubleVec{1, 2});
    device.input(DoubleVec{3, 4});
    QVERIFY(emitted.vectors.isEmpty());

    QVERIFY(device._initialise());
    device.input(DoubleVec{1, 2});
    device._deinitialise();
    // The vector path goes on with the settings last read; the scalar one stops.
    device.input(DoubleVec{3, 4});
    device.input(5.0);
    QVERIFY(emitted.numbers.isEmpty());
    // {2, 3} is the mean of the vector given before deinitialisation and the one given after. Had
    // the two earliest vectors entered the window, there would be more emissions.
    QVERIFY(FilterTest::sameVectors(emitted.vectors, Vectors{{2, 3}}));

    // Initialisation empties the window.
    QVERIFY(device._initialise());
    // If {3, 4} were still in the window, this vector would complete it and emit {6.5, 7}.
    device.input(DoubleVec{10, 10});
    QCOMPARE(emitted.vectors.size(), 1);
}

QUARN_TEST_MAIN(TestAverageFilter)
#include "tst_averagefilter.moc"
