/*
 * Feeds a median filter device single numbers and whole vectors through its two input() overloads
 * and compares what its output signals deliver. The order is fixed: bufferSize is set first,
 * _initialise() takes it up, and a recorder connected before the inputs under test fills a local
 * list. Each test call builds its own device, so no filter window is carried from one test or data
 * row to the next. The data functions supply the rows for the table tests, while lifecycle() takes
 * a single device through start, stop and restart.
 */
#include "devices/filters/medianfilterdevice.h"
#include "filterreference.h"
#include "filtertesthelpers.h"
#include "testenvironment.h"

using FilterTest::Vectors;
using QuarnTest::infinity;
using QuarnTest::notANumber;
using QuarnTest::Values;

namespace {

// The size travels as text, so rows can also give forms such as 0x3, and a test can pass a word
// that is no number.
void configure(MedianFilterDevice& device, const QString& bufferSize)
{
    device.setParam(QStringLiteral("bufferSize"), bufferSize);
}

} // namespace

// Qt Test pairs a slot with the one of the same name plus _data and runs it once per row. Renaming
// one of the two without the other breaks that link.
class TestMedianFilterDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void scalars_data();
    void scalars();
    void vectors_data();
    void vectors();
    void lifecycle();
    void badBufferSize();
};

void TestMedianFilterDevice::declaration()
{
    MedianFilterDevice device;
    QCOMPARE(device.params().size(), 1);
    const Param* size = device.params().first();
    QCOMPARE(size->name(), QStringLiteral("bufferSize"));
    QCOMPARE(size->raw(), QStringLiteral("5"));
    QCOMPARE(size->displayName(), QStringLiteral("Buffer size"));
    QCOMPARE(size->description(),
             QStringLiteral("Size of the median filter buffer. With values less than 3, the filter is pass-through"));
    QCOMPARE(device.getSignals(), (QStringList{"output(double)", "output(DoubleVec)"}));
    QCOMPARE(device.getSlots(), (QStringList{"input(double)", "input(DoubleVec)"}));
    QCOMPARE(MedianFilterDevice::typeInfo().categories, QStringList{"filters"});
    QCOMPARE(MedianFilterDevice::typeInfo().threadingPolicy, DeviceTypeInfo::SharedThread);
    QCOMPARE(MedianFilterDevice::typeInfo().connectionPolicy, DeviceTypeInfo::Immediate);
    QVERIFY(MedianFilterDevice::typeInfo().title.isEmpty());
}

void TestMedianFilterDevice::scalars_data()
{
    QTest::addColumn<QString>("bufferSize");
    QTest::addColumn<Values>("inputs");
    QTest::addColumn<Values>("expected");
    QTest::addColumn<QString>("description");

    // While the window fills, the median is the element at count / 2 of the sorted values so far:
    // 1, 2 gives 2 and 1 to 4 gives 3. Once five are held the oldest drops out, so after 100 the
    // window is 2, 3, 4, 5, 100 with median 4.
    QTest::newRow("window 5 fills and slides")
        << "5" << Values{1, 2, 3, 4, 5, 100, 0} << Values{1, 2, 2, 3, 3, 4, 4} << "MID(5)";
    // An even window is not averaged: 2, 3, 4, 10 gives 4, not 3.5.
    QTest::newRow("window 4 takes the upper middle") << "4" << Values{1, 2, 3, 4, 10} << Values{1, 2, 2, 3, 4}
                                                     << "MID(4)";
    // NaN is emitted but not stored, so the 3 after it joins 1 and 2 and gives 2.
    QTest::newRow("NaN passes, window goes on") << "5" << Values{1, 2, notANumber, 3}
                                                << Values{1, 2, notANumber, 2} << "MID(5)";
    // Had -infinity entered the window, the following 3 would give 1; the expected 3 is the upper
    // middle of 1 and 3 alone.
    QTest::newRow("infinity passes, window goes on") << "3" << Values{1, -infinity, 3, 5}
                                                     << Values{1, -infinity, 3, 3} << "MID(3)";
    QTest::newRow("hexadecimal window") << "0x3" << Values{1, 9, 2} << Values{1, 9, 2} << "MID(3)";
    // Sizes below 3, zero and negative ones included, forward even NaN unchanged, and the
    // description still shows the configured number, as in MID(-3).
    for (const char* size : {"2", "1", "0", "-3"}) {
        QTest::addRow("window %s passes through", size)
            << size << Values{5, 1, notANumber, 7} << Values{5, 1, notANumber, 7} << QStringLiteral("MID(%1)").arg(size);
    }
}

void TestMedianFilterDevice::scalars()
{
    QFETCH(QString, bufferSize);
    QFETCH(Values, inputs);
    QFETCH(Values, expected);
    QFETCH(QString, description);

    MedianFilterDevice device;
    configure(device, bufferSize);
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), description);
    Values emitted;
    FilterTest::recordNumbers(&device, emitted);
    // The list is read right after this loop with no event processing in between, so the device
    // has to emit from within input().
    for (double input : inputs)
        device.input(input);
    QVERIFY2(QuarnTest::sameValues(emitted, expected), qPrintable(QuarnTest::show(emitted)));
}

void TestMedianFilterDevice::vectors_data()
{
    QTest::addColumn<QString>("bufferSize");
    QTest::addColumn<DoubleVec>("input");
    QTest::addColumn<DoubleVec>("expected");

    // An odd window is centred on its element, and the end elements are repeated to fill it: the
    // first window is 5, 5, 1 with median 5, the third 1, 9, 2 with median 2.
    QTest::newRow("window 3") << "3" << DoubleVec{5, 1, 9, 2, 8} << DoubleVec{5, 5, 2, 8, 8};
    // Two elements back and one forward: the last window is 3, 2, 1, 1, whose upper middle is 2.
    QTest::newRow("window 4 reaches one less forward") << "4" << DoubleVec{4, 3, 2, 1} << DoubleVec{4, 4, 3, 2};
    QTest::newRow("empty vector") << "3" << DoubleVec{} << DoubleVec{};
    QTest::newRow("one element") << "3" << DoubleVec{7.5} << DoubleVec{7.5};
    QTest::newRow("window 2 passes through") << "2" << DoubleVec{5, 1, 9} << DoubleVec{5, 1, 9};
    QTest::newRow("negative window passes through") << "-3" << DoubleVec{5, 1, 9} << DoubleVec{5, 1, 9};
    // The repeated end elements outnumber the vector many times over.
    QTest::newRow("window far longer than the vector") << "1000001" << DoubleVec{1, 2, 3} << DoubleVec{1, 2, 3};
    QTest::newRow("reference window 3") << "3" << DoubleVec(FilterReference::spiky)
                                        << DoubleVec(FilterReference::median3);
    QTest::newRow("reference window 5") << "5" << DoubleVec(FilterReference::spiky)
                                        << DoubleVec(FilterReference::median5);
    QTest::newRow("reference window 7") << "7" << DoubleVec(FilterReference::spiky)
                                        << DoubleVec(FilterReference::median7);
}

void TestMedianFilterDevice::vectors()
{
    QFETCH(QString, bufferSize);
    QFETCH(DoubleVec, input);
    QFETCH(DoubleVec, expected);

    MedianFilterDevice device;
    configure(device, bufferSize);
    QVERIFY(device._initialise());
    Vectors emitted;
    FilterTest::recordVectors(&device, emitted);
    device.input(input);
    // One input vector has to produce exactly one output vector, and that holds for the empty one
    // too.
    QVERIFY2(FilterTest::sameVectors(emitted, {expected}), qPrintable(FilterTest::show(emitted)));
}

void TestMedianFilterDevice::lifecycle()
{
    MedianFilterDevice device;
    FilterTest::Emitted emitted;
    FilterTest::recordBoth(&device, emitted);

    // Before the first _initialise() both overloads drop their input.
    device.input(1.0);
    device.input(DoubleVec{1, 2, 3});
    QVERIFY(emitted.numbers.isEmpty());
    QVERIFY(emitted.vectors.isEmpty());

    configure(device, QStringLiteral("3"));
    QVERIFY(device._initialise());
    device.input(10.0);
    device.input(20.0);
    // A vector neither enters nor disturbs the scalar window.
    device.input(DoubleVec{100, 100, 100});
    // With 10 and 20 in the window this gives 20. Had the vector's elements been stored as well,
    // it would give 100.
    device.input(30.0);
    QCOMPARE(emitted.numbers, (Values{10, 20, 20}));
    // NaN elements have an order of their own in the sort and nothing breaks.
    device.input(DoubleVec{notANumber, 1, notANumber, 2, 5});
    QCOMPARE(emitted.vectors.size(), 2);
    QCOMPARE(emitted.vectors.last().size(), 5);

    device._deinitialise();
    device.input(1.0);
    device.input(DoubleVec{1, 2, 3});
    QCOMPARE(emitted.numbers.size(), 3);
    QCOMPARE(emitted.vectors.size(), 2);

    // A new initialisation starts with an empty window.
    QVERIFY(device._initialise());
    // If 20 and 30 were still held from the first run, the median here would be 30.
    device.input(50.0);
    QCOMPARE(emitted.numbers.last(), 50.0);
}

void TestMedianFilterDevice::badBufferSize()
{
    MedianFilterDevice device;
    configure(device, QStringLiteral("five"));
    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    QCOMPARE(device.getError(), QStringLiteral("Parameter \"bufferSize\" (\"Buffer size\") cannot be parsed as integer! It takes a whole number: decimal, or hexadecimal with 0x."));
}

QUARN_TEST_MAIN(TestMedianFilterDevice)
#include "tst_medianfilterdevice.moc"
