// The Modbus filter: every type against Python's struct (the rows come from
// make_filter_rows.py beside this file), byte ranges and refused settings.

#include "devices/modbus/modbusfilterdevice.h"
#include "testenvironment.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Bytes each type takes, passed to the device as its "length", which has to match the type or
// _initialise() refuses it. The keys are lower case, so a name in capitals must be lowered before
// the lookup; QMap::value() gives 0 for a name that is not here.
const QMap<QString, int> typeSizes{{"int", 2},      {"uint", 2},      {"uint_be", 2},   {"int32", 4},   {"int32_be", 4},
                                   {"int32_cdab", 4}, {"uint32", 4},  {"uint32_be", 4}, {"double", 8},  {"float", 4},
                                   {"float_be", 4}, {"char", 1},      {"uchar", 1}};

// Takes the first argument of each recorded emission, in order. Comparing the whole list checks
// the number of outputs as well as their values: silence gives an empty list, a doubled output two
// entries.
QVariantList outputs(const QSignalSpy& spy)
{
    QVariantList values;
    for (const QList<QVariant>& call : spy)
        values << call.at(0);
    return values;
}

} // namespace

// Each test runs once per row of its _data partner, with a new device every time. decodes() fixes
// the byte order and sign of each type with data of exactly the right size, byteRanges() moves the
// window inside longer or shorter data, and initialisation() checks which settings are refused and
// how the range is described.
class TestModbusFilterDevice : public QObject
{
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
    void byteRanges_data();
    void byteRanges();
    void initialisation_data();
    void initialisation();
};

void TestModbusFilterDevice::decodes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<double>("value");
    auto row = [](const char* type, const char* hex, double value) {
        // The name joins type and bytes, as in "int 000a", so a failing row shows its input.
        // fromHex() turns the text into raw bytes in the order written, here 0x00 then 0x0a.
        QTest::addRow("%s %s", type, hex) << QString::fromLatin1(type) << QByteArray::fromHex(hex) << value;
    };
    // Signed, high byte first: 00 0a is 10, and ff fe is 0xfffe, which is -2 in two's complement.
    row("int", "000a", 10.0);
    row("int", "fffe", -2.0);
    row("int", "8000", -32768.0);
    row("int", "7fff", 32767.0);
    row("int", "0a00", 2560.0);
    // Low byte first, unlike "int": 00 0a is read as 0x0a00, that is 2560.
    row("uint", "000a", 2560.0);
    row("uint", "fffe", 65279.0);
    row("uint", "8000", 128.0);
    row("uint", "7fff", 65407.0);
    row("uint", "0a00", 10.0);
    row("uint_be", "000a", 10.0);
    row("uint_be", "fffe", 65534.0);
    row("uint_be", "8000", 32768.0);
    row("uint_be", "7fff", 32767.0);
    row("uint_be", "0a00", 2560.0);
    // High byte first throughout: 00 01 00 02 is 0x00010002, or 65538.
    row("int32", "00010002", 65538.0);
    row("int32", "80000001", -2147483647.0);
    row("int32", "00018000", 98304.0);
    row("int32", "00008000", 32768.0);
    row("int32", "01000000", 16777216.0);
    row("int32", "ffffffff", -1.0);
    row("int32", "3f800000", 1065353216.0);
    row("int32", "0000803f", 32831.0);
    // The two 16-bit words change places while the bytes inside each keep their order: 00 01 00 02
    // becomes 0x00020001, or 131073. The "int32_cdab" rows expect the same results.
    row("int32_be", "00010002", 131073.0);
    row("int32_be", "80000001", 98304.0);
    row("int32_be", "00018000", -2147483647.0);
    row("int32_be", "00008000", -2147483648.0);
    row("int32_be", "01000000", 256.0);
    row("int32_be", "ffffffff", -1.0);
    row("int32_be", "3f800000", 16256.0);
    row("int32_be", "0000803f", -2143354880.0);
    row("int32_cdab", "00010002", 131073.0);
    row("int32_cdab", "80000001", 98304.0);
    row("int32_cdab", "00018000", -2147483647.0);
    row("int32_cdab", "00008000", -2147483648.0);
    row("int32_cdab", "01000000", 256.0);
    row("int32_cdab", "ffffffff", -1.0);
    row("int32_cdab", "3f800000", 16256.0);
    row("int32_cdab", "0000803f", -2143354880.0);
    row("uint32", "00010002", 65538.0);
    row("uint32", "80000001", 2147483649.0);
    row("uint32", "00018000", 98304.0);
    row("uint32", "00008000", 32768.0);
    row("uint32", "01000000", 16777216.0);
    row("uint32", "ffffffff", 4294967295.0);
    row("uint32", "3f800000", 1065353216.0);
    row("uint32", "0000803f", 32831.0);
    // All four bytes are reversed here, not just the words: 00 01 00 02 becomes 0x02000100, or
    // 33554688. The suffix therefore means something else than in "int32_be" and "uint_be".
    row("uint32_be", "00010002", 33554688.0);
    row("uint32_be", "80000001", 16777344.0);
    row("uint32_be", "00018000", 8388864.0);
    row("uint32_be", "00008000", 8388608.0);
    row("uint32_be", "01000000", 1.0);
    row("uint32_be", "ffffffff", 4294967295.0);
    row("uint32_be", "3f800000", 32831.0);
    row("uint32_be", "0000803f", 1065353216.0);
    // Low byte first: 1.0 is 0x3ff0000000000000, so its bytes arrive as 00 00 00 00 00 00 f0 3f.
    row("double", "000000000000f03f", 1.0);
    row("double", "182d4454fb210940", 3.141592653589793);
    // Low byte first, so 00 00 80 3f is 0x3f800000, or 1.0. Several rows give subnormal numbers,
    // which must come through without being flushed to zero.
    row("float", "00010002", 9.404241792503794e-38);
    row("float", "80000001", 2.3510245748852617e-38);
    row("float", "00018000", 1.1755302240629742e-38);
    row("float", "00008000", 1.1754943508222875e-38);
    row("float", "01000000", 1.401298464324817e-45);
    row("float", "3f800000", 4.600602988224807e-41);
    row("float", "0000803f", 1.0);
    // High byte first: here 3f 80 00 00 is 1.0, and 80 00 00 01 is the smallest negative
    // subnormal.
    row("float_be", "00010002", 9.183829875491986e-41);
    row("float_be", "80000001", -1.401298464324817e-45);
    row("float_be", "00018000", 1.3775324423698682e-40);
    row("float_be", "00008000", 4.591774807899561e-41);
    row("float_be", "01000000", 2.350988701644575e-38);
    row("float_be", "3f800000", 1.0);
    row("float_be", "0000803f", 4.600602988224807e-41);
    row("char", "00", 0.0);
    row("char", "7f", 127.0);
    row("char", "80", -128.0);
    row("char", "ff", -1.0);
    row("uchar", "00", 0.0);
    row("uchar", "7f", 127.0);
    row("uchar", "80", 128.0);
    row("uchar", "ff", 255.0);
}

void TestModbusFilterDevice::decodes()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, data);
    QFETCH(double, value);

    ModbusFilterDevice device;
    device.setParam(QStringLiteral("type"), type);
    device.setParam(QStringLiteral("length"), QString::number(typeSizes.value(type)));
    QVERIFY2(device._initialise(), qPrintable(device.getError()));
    // The spy starts after initialisation, so the list holds just what this one input() emits.
    QSignalSpy spy(&device, &ModbusFilterDevice::output);
    device.input(data);
    QCOMPARE(outputs(spy), QVariantList{value});
}

void TestModbusFilterDevice::byteRanges_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("startByte");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QVariantList>("expected");

    // Bytes 2 and 3 are 00 0a, which gives 10; the 00 01 before them must not count.
    QTest::newRow("start byte 2") << "int" << "2" << QByteArray::fromHex("0001000a") << QVariantList{10.0};
    QTest::newRow("longer data") << "uint_be" << "1" << QByteArray::fromHex("00000aff") << QVariantList{10.0};
    // Start 2 and length 2 need four bytes. With three the device has to stay silent rather than
    // decode a partial value.
    QTest::newRow("data too short") << "int" << "2" << QByteArray::fromHex("000100") << QVariantList();
    QTest::newRow("one byte") << "int" << "0" << QByteArray::fromHex("0a") << QVariantList();
    QTest::newRow("empty") << "uchar" << "0" << QByteArray() << QVariantList();
    QTest::newRow("type in capitals") << "INT32_CDAB" << "0" << QByteArray::fromHex("00010002")
                                      << QVariantList{131073.0};
}

void TestModbusFilterDevice::byteRanges()
{
    QFETCH(QString, type);
    QFETCH(QString, startByte);
    QFETCH(QByteArray, data);
    QFETCH(QVariantList, expected);

    ModbusFilterDevice device;
    device.setParam(QStringLiteral("type"), type);
    device.setParam(QStringLiteral("startbyte"), startByte);
    device.setParam(QStringLiteral("length"), QString::number(typeSizes.value(type.toLower())));
    QSignalSpy spy(&device, &ModbusFilterDevice::output);
    // The same data is sent twice. Before _initialise() it must produce nothing, so the outputs
    // compared at the end come from the second call alone.
    device.input(data);
    QVERIFY(spy.isEmpty());
    QVERIFY2(device._initialise(), qPrintable(device.getError()));
    device.input(data);
    QCOMPARE(outputs(spy), expected);
}

void TestModbusFilterDevice::initialisation_data()
{
    QTest::addColumn<QString>("startByte");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("description");

    QTest::newRow("defaults") << "0" << "2" << "int" << "" << "bytes: 0-1";
    QTest::newRow("one byte") << "0" << "1" << "char" << "" << "byte: 0";
    // The last byte is start + length - 1, so 3 + 4 - 1 gives "3-6". A length of one is described
    // as a single "byte".
    QTest::newRow("four bytes from 3") << "3" << "4" << "float" << "" << "bytes: 3-6";
    QTest::newRow("negative start") << "-1" << "2" << "int" << "Startbyte can't be below zero" << "";
    QTest::newRow("negative length") << "0" << "-2" << "int" << "Length can't be below zero" << "";
    // The range itself is valid and still described, although the length makes initialisation
    // fail; the negative settings above leave the description empty.
    QTest::newRow("length not the type's") << "0" << "4" << "int" << "Length 4 doesn't fit the type int of 2 bytes"
                                           << "bytes: 0-3";
    QTest::newRow("double in four bytes") << "0" << "4" << "double"
                                          << "Length 4 doesn't fit the type double of 8 bytes" << "bytes: 0-3";
    QTest::newRow("unknown type") << "0" << "2" << "int64" << "doesn't match any available option" << "bytes: 0-1";
}

void TestModbusFilterDevice::initialisation()
{
    QFETCH(QString, startByte);
    QFETCH(QString, length);
    QFETCH(QString, type);
    QFETCH(QString, error);
    QFETCH(QString, description);

    ModbusFilterDevice device;
    device.setParam(QStringLiteral("startbyte"), startByte);
    device.setParam(QStringLiteral("length"), length);
    device.setParam(QStringLiteral("type"), type);
    // An empty error in the row means that initialisation has to succeed, any other text that it
    // has to fail.
    QCOMPARE(device._initialise(), error.isEmpty());
    // Looks for a part of the message, so a row can give just the telling words, as the unknown
    // type does.
    QVERIFY2(device.getError().contains(error), qPrintable(device.getError()));
    QCOMPARE(device.description(), description);
}

QUARN_TEST_MAIN(TestModbusFilterDevice)
#include "tst_modbusfilterdevice.moc"
