// Slices, chunks and fills of byte arrays and vectors.

#include "devices/text/arraychunksize.h"
#include "devices/text/fillvalues.h"
#include "devices/text/subarray.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <complex>
#include <limits>

namespace {

using Settings = QList<QPair<QString, QString>>;

// Sets the parameters in list order and must run before _initialise, which is when the tests
// expect them to take effect. An empty list leaves the defaults in place.
void apply(BaseDevice& device, const Settings& settings)
{
    for (const auto& setting : settings)
        device.setParam(setting.first, setting.second);
}

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

} // namespace

// QTest::addColumn and QFETCH need the type known to Qt's meta-type system. The macro specialises
// a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Settings)

class TestArrayDevices : public QObject
{
    Q_OBJECT
private slots:
    void slice_data();
    void slice();
    void sliceFromSlots();
    void chunks_data();
    void chunks();
    void chunkSizeChecked_data();
    void chunkSizeChecked();
    void chunksOfALongInput();
    void fill_data();
    void fill();
    void fillBeforeInitialisation();
};

void TestArrayDevices::slice_data()
{
    // The vector rows expect nothing when `vector` is empty and an input of
    // the byte path otherwise; `single` is the output(double) expected.
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("bytesOut");
    QTest::addColumn<DoubleVec>("vector");
    // An empty list here means that no vector signal comes at all; vec({}) means one signal that
    // carries an empty vector.
    QTest::addColumn<QVariantList>("vectorOut");
    QTest::addColumn<QVariantList>("single");
    QTest::addColumn<QString>("description");

    const auto range = [](int start, int length) {
        return Settings{{"startIndex", QString::number(start)}, {"length", QString::number(length)}};
    };
    const QByteArray abcd("abcd");
    const DoubleVec four{5, 6, 7, 8};
    const auto vec = [](const DoubleVec& v) { return QVariantList{QVariant::fromValue(v)}; };

    // The defaults are start 0 and length 10: 25 bytes are cut to 10, and a vector of three comes
    // back whole.
    QTest::newRow("defaults") << Settings{} << QByteArray(25, 'x') << QByteArray(10, 'x') << DoubleVec{1, 2, 3}
                              << vec({1, 2, 3}) << QVariantList{} << "subArray(0, 10)";
    // A result of exactly one element is sent twice, as a vector and as a double: index 2 of {5,
    // 6, 7, 8} gives {7} and 7.0.
    QTest::newRow("one element") << range(2, 1) << abcd << QByteArray("c") << four << vec({7}) << QVariantList{7.0}
                                 << "subArray(2, 1)";
    // With the start at the size, 4, the byte path still sends an empty array while the vector
    // path sends nothing.
    QTest::newRow("start at the end") << range(4, 10) << abcd << QByteArray() << four << QVariantList{}
                                      << QVariantList{} << "subArray(4, 10)";
    QTest::newRow("zero length") << range(1, 0) << abcd << QByteArray() << four << vec({}) << QVariantList{}
                                 << "subArray(1, 0)";
    // The two paths differ here: for bytes a negative length means up to the end, "bcd", while the
    // vector path sends an empty vector.
    QTest::newRow("negative length") << range(1, -1) << abcd << QByteArray("bcd") << four << vec({})
                                     << QVariantList{} << "subArray(1, -1)";
    // The range covers indexes -2, -1 and 0, of which index 0 alone exists, so the result is one
    // element and the double is sent as well.
    QTest::newRow("negative start") << range(-2, 3) << abcd << QByteArray("a") << four << vec({5})
                                    << QVariantList{5.0} << "subArray(-2, 3)";
    // With the start negative too, both paths return the whole input, unlike the vector result for
    // start 1 and length -1.
    QTest::newRow("negative start and length") << range(-2, -1) << abcd << abcd << four << vec({5, 6, 7, 8})
                                               << QVariantList{} << "subArray(-2, -1)";
    QTest::newRow("negative start before the array, negative length")
        << range(-9, -1) << abcd << abcd << four << vec({5, 6, 7, 8}) << QVariantList{} << "subArray(-9, -1)";
    // The range ends at -5 + 3 = -2, before the first element. The vector path sends an empty
    // vector here, whereas a start at or past the end sends none.
    QTest::newRow("negative start, range ends before 0")
        << range(-5, 3) << abcd << QByteArray() << four << vec({}) << QVariantList{} << "subArray(-5, 3)";
    // 2 + 2147483647 does not fit an int, so the end of the range cannot be a plain int sum. The
    // result is clipped to the two elements left.
    QTest::newRow("length near the int limit")
        << range(2, std::numeric_limits<int>::max()) << abcd << QByteArray("cd") << four << vec({7, 8})
        << QVariantList{} << "subArray(2, 2147483647)";
    // The full text has 32 characters; the description keeps the first 30 and adds "...".
    QTest::newRow("both near the int limit")
        << range(std::numeric_limits<int>::max(), std::numeric_limits<int>::max()) << abcd << QByteArray() << four
        << QVariantList{} << QVariantList{} << "subArray(2147483647, 214748364...";
}

void TestArrayDevices::slice()
{
    QFETCH(Settings, settings);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, bytesOut);
    QFETCH(DoubleVec, vector);
    QFETCH(QVariantList, vectorOut);
    QFETCH(QVariantList, single);
    QFETCH(QString, description);

    SubArray device;
    apply(device, settings);
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), description);
    QSignalSpy byteSpy(&device, SIGNAL(output(QByteArray)));
    QSignalSpy vectorSpy(&device, SIGNAL(output(DoubleVec)));
    QSignalSpy doubleSpy(&device, SIGNAL(output(double)));

    device.input(bytes);
    // The byte path answers each input with one signal, even when the slice is empty.
    QCOMPARE(byteSpy.count(), 1);
    QCOMPARE(byteSpy.at(0).at(0).toByteArray(), bytesOut);

    device.input(vector);
    QVariantList gotVectors;
    for (const auto& arguments : vectorSpy)
        gotVectors.append(arguments.at(0));
    // Sizes are compared first, so that taking element 0 below is valid in both lists.
    QCOMPARE(gotVectors.size(), vectorOut.size());
    if (!vectorOut.isEmpty())
        QCOMPARE(gotVectors.at(0).value<DoubleVec>(), vectorOut.at(0).value<DoubleVec>());
    QVariantList gotSingles;
    for (const auto& arguments : doubleSpy)
        gotSingles.append(arguments.at(0));
    QCOMPARE(gotSingles, single);
}

void TestArrayDevices::sliceFromSlots()
{
    SubArray device;
    QSignalSpy byteSpy(&device, SIGNAL(output(QByteArray)));
    QSignalSpy vectorSpy(&device, SIGNAL(output(DoubleVec)));

    // Before any initialisation the slots have no mode to act in.
    device.setStartIndex(1);
    device.setLength(1);
    device.setParam(QStringLiteral("startIndex from"), QStringLiteral("input"));
    QVERIFY(device._initialise());
    // The question mark stands for a start index that is to come from the slot and has not
    // arrived. Until then input is dropped.
    QCOMPARE(device.description(), QStringLiteral("subArray(?, 10)"));
    device.input(QByteArray("abcd"));
    QCOMPARE(byteSpy.count(), 0);

    // Fractions are cut off towards zero, so 1.9 becomes 1.
    device.setStartIndex(1.9);
    QCOMPARE(device.description(), QStringLiteral("subArray(1, 10)"));
    device.setStartIndex(notANumber);
    // Neither call changes anything: NaN is ignored and the start stays 1, and the length still
    // comes from its parameter, so the slot has no say.
    device.setLength(2);
    QCOMPARE(device.description(), QStringLiteral("subArray(1, 10)"));
    device.input(QByteArray("abcd"));
    QCOMPARE(byteSpy.at(0).at(0).toByteArray(), QByteArray("bcd"));

    // Out-of-range values saturate, here at the smallest int, and do not wrap around.
    device.setStartIndex(-1e12);
    QCOMPARE(device.description(), QStringLiteral("subArray(-2147483648, 10)"));
    // Cutting towards zero gives 0; rounding down would give -1.
    device.setStartIndex(-0.5);
    QCOMPARE(device.description(), QStringLiteral("subArray(0, 10)"));

    // Both from the slots; a mode written in another letter case is "input".
    device._deinitialise();
    device.setParam(QStringLiteral("length from"), QStringLiteral("Parameters"));
    QVERIFY(device._initialise());
    // Values held before the new initialisation survive it: the start is still 0 and does not go
    // back to a question mark, and the length is still 10.
    QCOMPARE(device.description(), QStringLiteral("subArray(0, 10)"));
    device.setLength(2);
    device.setStartIndex(1);
    device.input(DoubleVec{5, 6, 7, 8});
    QCOMPARE(vectorSpy.count(), 1);
    QCOMPARE(vectorSpy.at(0).at(0).value<DoubleVec>(), (DoubleVec{6, 7}));

    // The vector path waits for the initialisation, the byte path does not.
    device._deinitialise();
    device.input(DoubleVec{5, 6, 7, 8});
    device.input(QByteArray("abcd"));
    QCOMPARE(vectorSpy.count(), 1);
    QCOMPARE(byteSpy.last().at(0).toByteArray(), QByteArray("bc"));
}

void TestArrayDevices::chunks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<QByteArray>>("inputs");
    QTest::addColumn<QList<QByteArray>>("expected");

    // "abc" is too short and is held. "def" completes "abcd" and leaves "ef", and "ghijkl" turns
    // that into "efgh" and "ijkl" with nothing left over.
    QTest::newRow("carried across inputs") << 4 << QList<QByteArray>{"abc", "def", "ghijkl"}
                                           << QList<QByteArray>{"abcd", "efgh", "ijkl"};
    // "gh" is shorter than a chunk, so it is kept for later input and not sent as a short chunk.
    QTest::newRow("remainder stays") << 3 << QList<QByteArray>{"abcdefgh"} << QList<QByteArray>{"abc", "def"};
    QTest::newRow("empty inputs") << 2 << QList<QByteArray>{"", "a", "", "b"} << QList<QByteArray>{"ab"};
    QTest::newRow("size one") << 1 << QList<QByteArray>{"xyz"} << QList<QByteArray>{"x", "y", "z"};
}

void TestArrayDevices::chunks()
{
    QFETCH(int, size);
    QFETCH(QList<QByteArray>, inputs);
    QFETCH(QList<QByteArray>, expected);

    ArrayChunkSize device;
    device.setParam(QStringLiteral("size"), QString::number(size));
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("array(%1)").arg(size));
    QSignalSpy outputs(&device, &ArrayChunkSize::output);
    for (const QByteArray& input : inputs)
        device.input(input);
    QList<QByteArray> got;
    for (const auto& arguments : outputs)
        got.append(arguments.at(0).toByteArray());
    QCOMPARE(got, expected);

    // A new initialisation drops the carried bytes.
    device.input(QByteArray(size - 1, 'r'));
    device._deinitialise();
    QVERIFY(device._initialise());
    // For size 4, three carried 'r' would make "rrrs" the last chunk; only a cleared buffer gives
    // four 's'.
    device.input(QByteArray(size, 's'));
    QCOMPARE(outputs.last().at(0).toByteArray(), QByteArray(size, 's'));
}

void TestArrayDevices::chunkSizeChecked_data()
{
    QTest::addColumn<QString>("size");
    QTest::newRow("zero") << "0";
    QTest::newRow("negative") << "-5";
    // The number fits an int, so it is refused by the upper limit on the size and not by the
    // parsing.
    QTest::newRow("beyond the largest chunk") << "2147483647";
}

void TestArrayDevices::chunkSizeChecked()
{
    QFETCH(QString, size);

    ArrayChunkSize device;
    QSignalSpy outputs(&device, &ArrayChunkSize::output);
    // Nothing is cut before a chunk size has been read.
    device.input(QByteArray(2000, 'a'));
    QCOMPARE(outputs.count(), 0);

    device.setParam(QStringLiteral("size"), size);
    // A bad size fails the initialisation instead of being clamped, and the error quotes the
    // parameter's name.
    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    QVERIFY2(device.getError().contains(QStringLiteral("\"size\"")), qPrintable(device.getError()));
    // The rejected size must not reach the cutting: chunks of zero bytes would never use up the
    // input.
    device.input(QByteArray(2000, 'a'));
    QCOMPARE(outputs.count(), 0);
}

void TestArrayDevices::chunksOfALongInput()
{
    // A megabyte in one-byte chunks: the rest of the input must not be moved
    // again for every chunk cut off, or this takes hours.
    ArrayChunkSize device;
    device.setParam(QStringLiteral("size"), QStringLiteral("1"));
    QVERIFY(device._initialise());
    int count = 0;
    // A plain counter is enough; a signal spy would store the arguments of more than a million
    // signals.
    connect(&device, &ArrayChunkSize::output, this, [&count](const QByteArray&) { ++count; });
    // Moving the rest after each cut would copy about 2^20 * 2^20 / 2 bytes, some 5.5 * 10^11.
    device.input(QByteArray(1 << 20, 'a'));
    QCOMPARE(count, 1 << 20);
}

void TestArrayDevices::fill_data()
{
    // `mask` marks the elements filled ('#') among four; `byte` is what a
    // filled byte holds.
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("description");

    const auto fill = [](const QString& value, int start, int length) {
        return Settings{{"value", value}, {"startIndex", QString::number(start)}, {"length", QString::number(length)}};
    };
    const int maxInt = std::numeric_limits<int>::max();
    // Length 10 is clipped to the four elements present; the array does not grow.
    QTest::newRow("defaults") << Settings{} << "####" << 0 << "Fill(0, 0, 10)";
    QTest::newRow("middle") << fill("9", 1, 2) << ".##." << 9 << "Fill(9, 1, 2)";
    QTest::newRow("last element") << fill("9", 3, 2) << "...#" << 9 << "Fill(9, 3, 2)";
    QTest::newRow("start at the end") << fill("9", 4, 2) << "...." << 9 << "Fill(9, 4, 2)";
    // A negative length fills nothing; it does not mean "up to the end" as it does for the bytes
    // of a slice.
    QTest::newRow("negative length") << fill("9", 0, -1) << "...." << 9 << "Fill(9, 0, -1)";
    // The range covers indexes -1, 0 and 1, so the first two elements are filled. The length is
    // counted from the negative start and not from 0.
    QTest::newRow("negative start fills what is inside") << fill("9", -1, 3) << "##.." << 9 << "Fill(9, -1, 3)";
    QTest::newRow("negative start, range ends before 0") << fill("9", -5, 3) << "...." << 9 << "Fill(9, -5, 3)";
    QTest::newRow("length near the int limit") << fill("9", 2, maxInt) << "..##" << 9 << "Fill(9, 2, 2147483647)";
    // 300 - 256 = 44.
    QTest::newRow("byte keeps the low 8 bits") << fill("300", 0, 1) << "#..." << 44 << "Fill(300, 0, 1)";
    // -1.7 is cut to -1, whose low 8 bits are 255; rounding down to -2 would give 254.
    QTest::newRow("minus one is 255") << fill("-1.7", 0, 1) << "#..." << 255 << "Fill(-1.7, 0, 1)";
    // 1000000 is 0xF4240, so the byte is 0x40. The description prints the number in short form, as
    // 1e+06.
    QTest::newRow("million") << fill("1000000", 0, 1) << "#..." << 0x40 << "Fill(1e+06, 0, 1)";
    // The value is first limited to 2147483647, 0x7fffffff, whose low byte is 0xff. Taking the low
    // byte of 10^12 directly would give 0.
    QTest::newRow("beyond int saturates first") << fill("1e12", 0, 1) << "#..." << 0xff << "Fill(1e+12, 0, 1)";
    QTest::newRow("below int saturates first") << fill("-1e12", 0, 1) << "#..." << 0 << "Fill(-1e+12, 0, 1)";
}

void TestArrayDevices::fill()
{
    QFETCH(Settings, settings);
    QFETCH(QString, mask);
    QFETCH(int, byte);
    QFETCH(QString, description);

    FillValues device;
    apply(device, settings);
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), description);
    // Read back as a double, because the double and complex outputs keep the full value: -1.7
    // stays -1.7 there while the byte becomes 255.
    const double value = device.getParam(QStringLiteral("value"))->raw().toDouble();
    QSignalSpy byteSpy(&device, SIGNAL(output(QByteArray)));
    QSignalSpy doubleSpy(&device, SIGNAL(output(DoubleVec)));
    QSignalSpy complexSpy(&device, SIGNAL(output(ComplexVec)));

    // Every element starts as a value no row fills with.
    const char untouched = 0x55;
    // The imaginary part is not zero, so a fill that replaced just the real part would show up.
    const std::complex<double> untouchedComplex(-5.0, 1.0);
    device.input(QByteArray(4, untouched));
    device.input(DoubleVec(4, -5.0));
    device.input(ComplexVec(4, untouchedComplex));

    QByteArray bytes;
    DoubleVec doubles;
    ComplexVec complex;
    // Builds the three expected arrays from the mask: ".##." with byte 9 gives 55 09 09 55 in hex.
    for (const QChar mark : mask) {
        const bool filled = mark == QLatin1Char('#');
        bytes.append(filled ? char(byte) : untouched);
        doubles.append(filled ? value : -5.0);
        complex.append(filled ? std::complex<double>(value, 0.0) : untouchedComplex);
    }
    QCOMPARE(byteSpy.count(), 1);
    QCOMPARE(byteSpy.at(0).at(0).toByteArray().toHex(), bytes.toHex());
    QCOMPARE(doubleSpy.count(), 1);
    QCOMPARE(doubleSpy.at(0).at(0).value<DoubleVec>(), doubles);
    QCOMPARE(complexSpy.count(), 1);
    QVERIFY(complexSpy.at(0).at(0).value<ComplexVec>() == complex);
}

// Without an initialisation the input is dropped for all three types, not passed on unfilled.
// Counts cannot be negative, so a sum of zero means that no output sent anything.
void TestArrayDevices::fillBeforeInitialisation()
{
    FillValues device;
    QSignalSpy byteSpy(&device, SIGNAL(output(QByteArray)));
    QSignalSpy doubleSpy(&device, SIGNAL(output(DoubleVec)));
    QSignalSpy complexSpy(&device, SIGNAL(output(ComplexVec)));
    device.input(QByteArray(4, '\0'));
    device.input(DoubleVec(4, 0.0));
    device.input(ComplexVec(4));
    QCOMPARE(byteSpy.count() + doubleSpy.count() + complexSpy.count(), 0);
}

QUARN_TEST_MAIN(TestArrayDevices)
#include "tst_arraydevices.moc"
