// Sample vectors read from bytes and bytes written from numbers, against
// byte patterns written out by hand.

#include "devices/text/arraytovector.h"
#include "devices/text/tobytearray.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <limits>

namespace {

// The "order" column of the test rows is an index into this list: 0 is ABCD, 1 DCBA, 2 BADC, 3
// CDAB. Moving an entry silently changes what those rows check.
const QStringList orders{QStringLiteral("big endian (ABCD)"), QStringLiteral("little endian (DCBA)"),
                         QStringLiteral("mid-big endian (BADC)"), QStringLiteral("mid-little endian (CDAB)")};

} // namespace

// Qt Test runs each slot once per row of its matching "_data" slot, so the column names there must
// equal the names fetched in the test body.
class TestByteDevices : public QObject
{
    Q_OBJECT
private slots:
    void samples_data();
    void samples();
    void samplesBeforeInitialisation();
    void encode_data();
    void encode();
    void encodeDescription_data();
    void encodeDescription();
    void encodeBeforeInitialisation();
    void optionsDifferingInCase_data();
    void optionsDifferingInCase();
};

void TestByteDevices::samples_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<DoubleVec>("expected");

    // One pattern serves four types. As bytes it is 01 00 ff ff 7f; as little-endian 16-bit words
    // it is 0x0001 and 0xffff, with the fifth byte left over and dropped.
    const QByteArray mixed = QByteArray::fromHex("0100ffff7f");
    QTest::newRow("int8") << "int8" << mixed << DoubleVec{1, 0, -1, -1, 127};
    QTest::newRow("uint8") << "uint8" << mixed << DoubleVec{1, 0, 255, 255, 127};
    QTest::newRow("int16, odd byte ignored") << "int16" << mixed << DoubleVec{1, -1};
    QTest::newRow("uint16") << "uint16" << mixed << DoubleVec{1, 65535};
    // Low byte first, 00 80 is 0x8000 and ff 7f is 0x7fff, the two ends of the signed range.
    QTest::newRow("int16 extremes") << "int16" << QByteArray::fromHex("0080ff7f") << DoubleVec{-32768, 32767};
    QTest::newRow("float one") << "float" << QByteArray::fromHex("0000803f") << DoubleVec{1.0};
    // Nine bytes hold two floats and a remainder: 00 00 20 c0 is 0xc0200000, or -2.5, then 00 00
    // 80 3f is 1.0, and the last byte is ignored.
    QTest::newRow("float minus two and a half")
        << "float" << QByteArray::fromHex("000020c00000803f00") << DoubleVec{-2.5, 1.0};
    // Fewer bytes than one sample still produce an output, an empty vector, because samples()
    // expects exactly one emission for every row.
    QTest::newRow("float, three bytes") << "float" << QByteArray::fromHex("00803f") << DoubleVec{};
    QTest::newRow("empty input") << "uint8" << QByteArray() << DoubleVec{};
}

void TestByteDevices::samples()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, bytes);
    QFETCH(DoubleVec, expected);

    ArrayToVector device;
    device.setParam(QStringLiteral("type"), type);
    QVERIFY(device._initialise());
    QSignalSpy outputs(&device, &ArrayToVector::output);
    device.input(bytes);
    QCOMPARE(outputs.count(), 1);
    QCOMPARE(outputs.at(0).at(0).value<DoubleVec>(), expected);
}

// Without a type the device answers with an empty vector rather than staying silent, unlike
// ToByteArray in encodeBeforeInitialisation().
void TestByteDevices::samplesBeforeInitialisation()
{
    ArrayToVector device;
    QSignalSpy outputs(&device, &ArrayToVector::output);
    device.input(QByteArray::fromHex("01000200"));
    QCOMPARE(outputs.count(), 1);
    QCOMPARE(outputs.at(0).at(0).value<DoubleVec>(), DoubleVec{});

    // Once a type is read the device converts, initialised or not.
    QVERIFY(device._initialise());
    // No type was set, so the default applies: 01 00 02 00 read as 16-bit little-endian gives 1
    // and 2. The result is at index 1 because the spy still holds the earlier empty vector.
    device._deinitialise();
    device.input(QByteArray::fromHex("01000200"));
    QCOMPARE(outputs.at(1).at(0).value<DoubleVec>(), (DoubleVec{1, 2}));
}

void TestByteDevices::encode_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("order");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("expected");

    // The QVariant keeps the C++ type of the number, and encode() chooses the input overload from
    // it, so QVariant(1) and QVariant(1.0) exercise different slots.
    const auto row = [](const char* name, const char* type, int order, const QVariant& value, const char* hex) {
        QTest::newRow(name) << QString::fromLatin1(type) << order << value << QByteArray::fromHex(hex);
    };
    // This is 0x01020304: each byte differs from the others, so the expected hex shows directly
    // where every byte ends up.
    const QVariant int32Value(16909060);
    row("int32 ABCD", "int32", 0, int32Value, "01020304");
    row("int32 DCBA", "int32", 1, int32Value, "04030201");
    row("int32 BADC", "int32", 2, int32Value, "02010403");
    row("int32 CDAB", "int32", 3, int32Value, "03040102");
    row("int32 negative", "int32", 0, QVariant(-2), "fffffffe");
    row("float ABCD", "float", 0, QVariant(1.0), "3f800000");
    row("float DCBA", "float", 1, QVariant(1.0), "0000803f");
    // 1.0 is 3f 80 00 00. BADC swaps the bytes inside each pair, giving 80 3f 00 00, while CDAB
    // swaps the pairs and gives 00 00 3f 80.
    row("float BADC", "float", 2, QVariant(1.0), "803f0000");
    row("float CDAB", "float", 3, QVariant(1.0), "00003f80");
    row("float from an integer", "float", 0, QVariant(1), "3f800000");
    // 0.1 has no exact binary form; the nearest single-precision value is 0x3dcccccd.
    row("float rounds to single", "float", 0, QVariant(0.1), "3dcccccd");
    row("float infinity", "float", 0, QVariant(std::numeric_limits<double>::infinity()), "7f800000");
    row("int16 ABCD", "int16", 0, QVariant(4660), "1234");
    row("int16 DCBA", "int16", 1, QVariant(4660), "3412");
    // 4660 is 0x1234. Two bytes form a single pair, so the mixed orders reduce to plain ones: BADC
    // writes 12 34 and CDAB writes 34 12.
    row("int16 BADC is big endian", "int16", 2, QVariant(4660), "1234");
    row("int16 CDAB is little endian", "int16", 3, QVariant(4660), "3412");
    row("int16 negative", "int16", 1, QVariant(-2), "feff");
    // 70000 is 0x11170. The low 16 bits, 0x1170, are kept and written low byte first as 70 11.
    row("int16 keeps low bits", "int16", 1, QVariant(70000), "7011");
    // Fractions are cut towards zero, not rounded: 2.9 becomes 2, and -2.9 becomes -2, which is
    // 0xfffe.
    row("int16 from a double", "int16", 1, QVariant(2.9), "0200");
    row("int16 from a negative double", "int16", 1, QVariant(-2.9), "feff");
    // 1e12 is beyond the 32-bit range, so the result stops at 2147483647, or 0x7fffffff; the
    // negative case stops at 0x80000000.
    row("int32 from a huge double saturates", "int32", 0, QVariant(1e12), "7fffffff");
    row("int32 from a huge negative double", "int32", 0, QVariant(-1e12), "80000000");
    row("int32 from not-a-number", "int32", 0, QVariant(std::numeric_limits<double>::quiet_NaN()), "00000000");
    // The double is first limited to 32 bits, 0x7fffffff, and only then cut to its low 16 bits,
    // 0xffff. Limiting straight to 16 bits would give 7fff instead.
    row("int16 from a huge double, low bits of the saturated value", "int16", 0, QVariant(1e12), "ffff");
}

void TestByteDevices::encode()
{
    QFETCH(QString, type);
    QFETCH(int, order);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, expected);

    ToByteArray device;
    device.setParam(QStringLiteral("output type"), type);
    device.setParam(QStringLiteral("bytes order"), orders.at(order));
    QVERIFY(device._initialise());
    QSignalSpy outputs(&device, &ToByteArray::output);
    // Integers and doubles have separate input overloads. Sending everything as a double would
    // leave the integer path untested.
    if (value.userType() == QMetaType::Int)
        device.input(value.toInt());
    else
        device.input(value.toDouble());
    QCOMPARE(outputs.count(), 1);
    // Comparing hex text makes a mismatch readable in the failure message.
    QCOMPARE(outputs.at(0).at(0).toByteArray().toHex(), expected.toHex());
}

void TestByteDevices::encodeDescription_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("order");
    QTest::addColumn<QString>("description");

    // An empty type and an order of -1 mean "leave the parameter unset", so this row pins the
    // defaults, int16 and DCBA.
    QTest::newRow("defaults") << QString() << -1 << "to [int16](DCBA)";
    QTest::newRow("float, mid-little") << "float" << 3 << "to [float](CDAB)";
    QTest::newRow("int32, big") << "int32" << 0 << "to [int32](ABCD)";
}

void TestByteDevices::encodeDescription()
{
    QFETCH(QString, type);
    QFETCH(int, order);
    QFETCH(QString, description);

    ToByteArray device;
    if (!type.isEmpty())
        device.setParam(QStringLiteral("output type"), type);
    if (order >= 0)
        device.setParam(QStringLiteral("bytes order"), orders.at(order));
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), description);
}

// Both overloads are tried, since each must drop its value while no output type has been read.
void TestByteDevices::encodeBeforeInitialisation()
{
    ToByteArray device;
    QSignalSpy outputs(&device, &ToByteArray::output);
    device.input(5);
    device.input(5.0);
    QCOMPARE(outputs.count(), 0);
}

void TestByteDevices::optionsDifferingInCase_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    // Each value differs from an accepted one only in letter case, so these rows pin that options
    // are matched case-sensitively.
    QTest::newRow("sample type") << "type" << "Float";
    QTest::newRow("output type") << "output type" << "INT32";
    QTest::newRow("byte order") << "bytes order" << "Big Endian (ABCD)";
}

void TestByteDevices::optionsDifferingInCase()
{
    QFETCH(QString, key);
    QFETCH(QString, value);

    // Each key belongs to one of the two devices; the other ignores it.
    ArrayToVector samples;
    ToByteArray bytes;
    // The cast gives both branches a common type; the two device classes could not otherwise meet
    // in one conditional expression.
    BaseDevice& device = key == QLatin1String("type") ? static_cast<BaseDevice&>(samples) : bytes;
    device.setParam(key, value);
    QVERIFY(!device._initialise());
    // The error has to quote the rejected value and name the parameter, so a user can find the
    // faulty setting.
    QVERIFY2(device.getError().contains(QLatin1Char('"') + value + QLatin1Char('"')), qPrintable(device.getError()));
    QVERIFY2(device.getError().contains(key), qPrintable(device.getError()));

    // A failed initialisation leaves nothing that converts, nor sends.
    QSignalSpy vectors(&samples, &ArrayToVector::output);
    // Both outputs are watched and the counts added, so the check is the same whichever device was
    // used. A failed ArrayToVector does not even send the empty vector that a never initialised
    // one does.
    QSignalSpy arrays(&bytes, &ToByteArray::output);
    if (&device == &samples)
        samples.input(QByteArray::fromHex("0000803f"));
    else
        bytes.input(1.0);
    QCOMPARE(vectors.count() + arrays.count(), 0);
}

QUARN_TEST_MAIN(TestByteDevices)
#include "tst_bytedevices.moc"
