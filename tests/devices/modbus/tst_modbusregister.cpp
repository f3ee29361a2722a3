/*
 * Checks how a ModbusRegister turns bytes into numbers, how it describes its address, and that it
 * stays silent after a failed initialisation. The first three tests are table driven: a _data slot
 * fills rows and Qt Test calls the matching slot once per row, each time with a new device. Each
 * run sets parameters, calls _initialise() and then feeds bytes through inputRawData() or
 * inputWithRegister(). Decoded values are read from the output signal through a QSignalSpy, so no
 * event loop has to run.
 */
#include "devices/modbus/modbusregister.h"

#include <QSignalSpy>
#include <QTest>

// Decoding through the device's slots, with its parameters as a
// configuration would set them.
class TestModbusRegister : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with its table by the _data suffix, so renaming one without the other
    // leaves the test without rows to fetch.
    void decodes_data();
    void decodes();
    void builderPayloads_data();
    void builderPayloads();
    void descriptions_data();
    void descriptions();
    void ignoresInputWhileNotInitialised();

private:
    // Every value goes in as text, numbers included, and nothing is initialised here. The caller
    // has to call _initialise() afterwards, and descriptions() adds registerName in between.
    static void configure(ModbusRegister& device, const QString& addressBy, const QString& type,
                          const QString& endian, const QString& startByte, const QString& reg)
    {
        device.setParam(QStringLiteral("addressBy"), addressBy);
        device.setParam(QStringLiteral("type"), type);
        device.setParam(QStringLiteral("endian"), endian);
        device.setParam(QStringLiteral("startbyte"), startByte);
        device.setParam(QStringLiteral("register"), reg);
    }
};

namespace {
// The letters give the order in which the bytes arrive, A being the most significant. The value
// 0x12345678 comes as 12345678 in ABCD, 78563412 in DCBA, 34127856 in BADC and 56781234 in CDAB.
const QString abcd = QStringLiteral("big endian (ABCD)");
const QString dcba = QStringLiteral("little endian (DCBA)");
const QString badc = QStringLiteral("mid big endian (BADC)");
const QString cdab = QStringLiteral("mid little endian (CDAB)");
// ignoreMessage() compares plain text exactly, so these two must equal the device's warnings to
// the last character.
const char* invalidLength = "It is not possible to convert the given sequence of bytes. Invalid length.";
const char* cannotSwap = "It is not possible to swap bytes for the selected parameters.";
} // namespace

void TestModbusRegister::decodes_data()
{
    // The names must match the QFETCH lines in decodes(), and each row must stream its values in
    // this order and with these types, since Qt Test checks both at run time.
    QTest::addColumn<QString>("addressBy");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("endian");
    QTest::addColumn<QString>("startByte");
    QTest::addColumn<QString>("reg");
    QTest::addColumn<bool>("withRegister");
    QTest::addColumn<int>("startRegister");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QVariantList>("expected");
    QTest::addColumn<QString>("warning");

    const QVariantList none;
    // Builds a row that goes through inputRawData() in byte mode, with register and start register
    // fixed at 0. The start byte is the last argument, so a row that sets it must pass a warning
    // first, even a blank one.
    auto raw = [&](const char* name, const QString& type, const QString& endian, const char* hex, QVariantList out,
                   const char* warn = "", const QString& startByte = QStringLiteral("0")) {
        QTest::newRow(name) << QStringLiteral("byte") << type << endian << startByte << QStringLiteral("0") << false
                            << 0 << QByteArray::fromHex(hex) << out << QString::fromLatin1(warn);
    };
    // The same two bytes are read both ways: 34 12 is 0x1234 = 4660 with the low byte first, and
    // 0x3412 = 13330 in the next row with the high byte first.
    raw("int16 DCBA", "int16", dcba, "3412", {4660.0});
    raw("int16 ABCD", "int16", abcd, "3412", {13330.0});
    raw("int16 negative", "int16", abcd, "fffe", {-2.0});
    raw("uint16", "uint16", abcd, "fffe", {65534.0});
    raw("uint32 CDAB", "uint32", cdab, "56781234", {305419896.0});
    raw("uint32 BADC", "uint32", badc, "34127856", {305419896.0});
    raw("uint32 ABCD", "uint32", abcd, "12345678", {305419896.0});
    raw("float ABCD", "float", abcd, "3f800000", {1.0});
    raw("float DCBA", "float", dcba, "0000803f", {1.0});
    // Four bytes are needed for an int32, so three give a warning and no output.
    raw("int32 three bytes", "int32", abcd, "010203", none, invalidLength);
    // The swapped orders work on a group of four bytes even for a 16-bit type, so two bytes are
    // refused with the other message. Given 12 34 56 78, the next two rows expect a result from
    // the first two bytes: 0x1234 = 4660 for BADC and 0x3412 = 13330 for CDAB.
    raw("int16 BADC two bytes", "int16", badc, "1234", none, cannotSwap);
    raw("int16 BADC four bytes", "int16", badc, "12345678", {4660.0});
    raw("int16 CDAB four bytes", "int16", cdab, "12345678", {13330.0});
    raw("int8 negative", "int8", dcba, "80", {-128.0});
    raw("uint8", "uint8", abcd, "80", {128.0});
    // A single byte has no order to swap: every order reads the byte itself.
    raw("uint8 BADC four bytes", "uint8", badc, "fe000000", {254.0});
    raw("int8 CDAB four bytes", "int8", cdab, "fe000000", {-2.0});
    // Start byte 2 passes over ff ff and leaves 01 02, which is 0x0102 = 258.
    raw("start byte skips", "uint16", abcd, "ffff0102", {258.0}, "", QStringLiteral("2"));
    raw("start byte beyond data", "uint16", abcd, "0102", none, invalidLength, QStringLiteral("9"));
    raw("empty data", "uint16", abcd, "", none, invalidLength);
    // Option texts are matched without regard to letter case, as the
    // parameter check matches them.
    raw("type in capitals", "UINT16", QStringLiteral("BIG ENDIAN (ABCD)"), "0102", {258.0});

    // Registers are two bytes wide and counted from the start register: register 3 with data
    // starting at 1 is offset 2, or byte 4, where 00 0c gives 12. The 0x prefix in the parameter
    // is accepted.
    QTest::newRow("register offset") << QStringLiteral("register") << QStringLiteral("uint16") << abcd
                                     << QStringLiteral("0") << QStringLiteral("0x0003") << true << 1
                                     << QByteArray::fromHex("000a000b000c") << QVariantList{12.0} << QString();
    // Register 0 lies one before the start of the data, and this is reported as an invalid length.
    QTest::newRow("register below start") << QStringLiteral("register") << QStringLiteral("uint16") << abcd
                                          << QStringLiteral("0") << QStringLiteral("0x0000") << true << 1
                                          << QByteArray::fromHex("000a000b000c") << none
                                          << QString::fromLatin1(invalidLength);
    // Without a start register the bytes can't be placed in register mode, so no value is
    // expected.
    QTest::newRow("raw data in register mode") << QStringLiteral("register") << QStringLiteral("uint16") << abcd
                                               << QStringLiteral("0") << QStringLiteral("0") << false << 0
                                               << QByteArray::fromHex("0102") << none << QString();
    // In byte mode the start register 7 has no effect on decoding; start byte 2 alone selects 01
    // 02, giving 258.
    QTest::newRow("byte mode with register") << QStringLiteral("byte") << QStringLiteral("uint16") << abcd
                                             << QStringLiteral("2") << QStringLiteral("0") << true << 7
                                             << QByteArray::fromHex("00000102") << QVariantList{258.0} << QString();
}

void TestModbusRegister::decodes()
{
    QFETCH(QString, addressBy);
    QFETCH(QString, type);
    QFETCH(QString, endian);
    QFETCH(QString, startByte);
    QFETCH(QString, reg);
    QFETCH(bool, withRegister);
    QFETCH(int, startRegister);
    QFETCH(QByteArray, data);
    QFETCH(QVariantList, expected);
    QFETCH(QString, warning);

    ModbusRegister device;
    configure(device, addressBy, type, endian, startByte, reg);
    QVERIFY2(device._initialise(), qPrintable(device.getError()));
    // Attached after _initialise(), so only signals caused by the input below are counted.
    QSignalSpy spy(&device, &ModbusRegister::output);
    // Must come before the input. It also makes the warning mandatory, because Qt Test fails a
    // test whose ignored message never appears.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    if (withRegister)
        device.inputWithRegister(data, static_cast<ushort>(startRegister));
    else
        device.inputRawData(data);
    // A failed QCOMPARE returns from the slot, so the loop below can't index past the recorded
    // signals.
    QCOMPARE(spy.count(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(spy.at(i).at(0).toDouble(), expected.at(i).toDouble());
}

void TestModbusRegister::builderPayloads_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("endian");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<double>("expected");
    // Made by make_register_payloads.py with pymodbus's payload builder.
    auto row = [](const char* type, const char* endian, const char* hex, double value) {
        QTest::addRow("%s %s %s", type, endian, hex)
            << QString::fromLatin1(type) << QString::fromLatin1(endian) << QByteArray::fromHex(hex) << value;
    };
    row("int32", "big endian (ABCD)", "f8a432eb", -123456789);
    row("int32", "big endian (ABCD)", "7fffffff", 2147483647);
    row("int32", "big endian (ABCD)", "80000000", -2147483648.0);
    row("int32", "big endian (ABCD)", "00000001", 1);
    row("int32", "little endian (DCBA)", "eb32a4f8", -123456789);
    row("int32", "little endian (DCBA)", "ffffff7f", 2147483647);
    row("int32", "little endian (DCBA)", "00000080", -2147483648.0);
    row("int32", "little endian (DCBA)", "01000000", 1);
    row("int32", "mid big endian (BADC)", "a4f8eb32", -123456789);
    row("int32", "mid big endian (BADC)", "ff7fffff", 2147483647);
    row("int32", "mid big endian (BADC)", "00800000", -2147483648.0);
    row("int32", "mid big endian (BADC)", "00000100", 1);
    row("int32", "mid little endian (CDAB)", "32ebf8a4", -123456789);
    row("int32", "mid little endian (CDAB)", "ffff7fff", 2147483647);
    row("int32", "mid little endian (CDAB)", "00008000", -2147483648.0);
    row("int32", "mid little endian (CDAB)", "00010000", 1);
    row("uint32", "big endian (ABCD)", "12345678", 305419896);
    row("uint32", "big endian (ABCD)", "ffffffff", 4294967295.0);
    row("uint32", "big endian (ABCD)", "00000000", 0);
    row("uint32", "big endian (ABCD)", "00010000", 65536);
    row("uint32", "little endian (DCBA)", "78563412", 305419896);
    row("uint32", "little endian (DCBA)", "ffffffff", 4294967295.0);
    row("uint32", "little endian (DCBA)", "00000000", 0);
    row("uint32", "little endian (DCBA)", "00000100", 65536);
    row("uint32", "mid big endian (BADC)", "34127856", 305419896);
    row("uint32", "mid big endian (BADC)", "ffffffff", 4294967295.0);
    row("uint32", "mid big endian (BADC)", "00000000", 0);
    row("uint32", "mid big endian (BADC)", "01000000", 65536);
    row("uint32", "mid little endian (CDAB)", "56781234", 305419896);
    row("uint32", "mid little endian (CDAB)", "ffffffff", 4294967295.0);
    row("uint32", "mid little endian (CDAB)", "00000000", 0);
    row("uint32", "mid little endian (CDAB)", "00000001", 65536);
    row("float", "big endian (ABCD)", "3f800000", 1.0);
    row("float", "big endian (ABCD)", "c0200000", -2.5);
    // The expected number is the 32-bit float widened to double, not pi itself. QCOMPARE allows
    // doubles a relative difference of only about 1e-12, so a more exact pi would fail.
    row("float", "big endian (ABCD)", "40490fdb", 3.1415927410125732);
    row("float", "big endian (ABCD)", "2edbe6ff", 1.000000013351432e-10);
    row("float", "little endian (DCBA)", "0000803f", 1.0);
    row("float", "little endian (DCBA)", "000020c0", -2.5);
    row("float", "little endian (DCBA)", "db0f4940", 3.1415927410125732);
    row("float", "little endian (DCBA)", "ffe6db2e", 1.000000013351432e-10);
    row("float", "mid big endian (BADC)", "803f0000", 1.0);
    row("float", "mid big endian (BADC)", "20c00000", -2.5);
    row("float", "mid big endian (BADC)", "4940db0f", 3.1415927410125732);
    row("float", "mid big endian (BADC)", "db2effe6", 1.000000013351432e-10);
    row("float", "mid little endian (CDAB)", "00003f80", 1.0);
    row("float", "mid little endian (CDAB)", "0000c020", -2.5);
    row("float", "mid little endian (CDAB)", "0fdb4049", 3.1415927410125732);
    row("float", "mid little endian (CDAB)", "e6ff2edb", 1.000000013351432e-10);
}

void TestModbusRegister::builderPayloads()
{
    QFETCH(QString, type);
    QFETCH(QString, endian);
    QFETCH(QByteArray, data);
    QFETCH(double, expected);
    ModbusRegister device;
    configure(device, QStringLiteral("byte"), type, endian, QStringLiteral("0"), QStringLiteral("0"));
    QVERIFY(device._initialise());
    QSignalSpy spy(&device, &ModbusRegister::output);
    device.inputRawData(data);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toDouble(), expected);
}

void TestModbusRegister::descriptions_data()
{
    QTest::addColumn<QString>("addressBy");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("startByte");
    QTest::addColumn<QString>("reg");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("afterInitialise");
    QTest::addColumn<QString>("afterInput");

    // In register mode the text is the same before and after input. The address is shown in
    // hexadecimal with capital digits, followed by the name, or by the type in the row without
    // one.
    QTest::newRow("register, default name") << "register" << "uint8" << "0" << "0" << "" << "0x0: uint8" << "0x0: uint8";
    QTest::newRow("register, named") << "register" << "int16" << "0" << "0x1a" << "level" << "0x1A: level"
                                     << "0x1A: level";
    // Before input only byte positions are known, so bytes 4 to 7 are shown. Data starting at
    // register 0x10 puts byte 4 at 0x10 + 4 / 2 = 0x12, and four bytes reach 0x13.
    QTest::newRow("byte, even start, four bytes") << "byte" << "float" << "4" << "0" << "" << "[4-7: float]"
                                                  << "0x12-0x13: float";
    // Byte 5 falls in the middle of a register, so the byte range stays even once the start
    // register is known.
    QTest::newRow("byte, odd start") << "byte" << "float" << "5" << "0" << "" << "[5-8: float]" << "[5-8: float]";
    // Two bytes from byte 2 fill exactly one register, 0x10 + 1 = 0x11, so no range is shown.
    QTest::newRow("byte, two bytes") << "byte" << "int16" << "2" << "0" << "x" << "[2-3: x]" << "0x11: x";
}

void TestModbusRegister::descriptions()
{
    QFETCH(QString, addressBy);
    QFETCH(QString, type);
    QFETCH(QString, startByte);
    QFETCH(QString, reg);
    QFETCH(QString, name);
    QFETCH(QString, afterInitialise);
    QFETCH(QString, afterInput);
    ModbusRegister device;
    configure(device, addressBy, type, abcd, startByte, reg);
    device.setParam(QStringLiteral("registerName"), name);
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), afterInitialise);
    // Sixteen bytes cover registers 0x10 to 0x17, enough for the byte rows, while the two register
    // rows address registers outside them. The content doesn't matter, as only the description is
    // compared.
    device.inputWithRegister(QByteArray(16, '\0'), 0x10);
    QCOMPARE(device.description(), afterInput);
}

void TestModbusRegister::ignoresInputWhileNotInitialised()
{
    ModbusRegister device;
    // This type makes _initialise() fail and leave an error text. Both input slots are then called
    // with four bytes, and neither may emit output.
    device.setParam(QStringLiteral("type"), QStringLiteral("double"));
    QVERIFY(!device._initialise());
    QVERIFY(!device.getError().isEmpty());
    QSignalSpy spy(&device, &ModbusRegister::output);
    device.inputRawData(QByteArray::fromHex("01020304"));
    device.inputWithRegister(QByteArray::fromHex("01020304"), 0);
    QCOMPARE(spy.count(), 0);
}

// Supplies a main() with a QCoreApplication, so no display is needed. The moc include after it is
// required because a class with Q_OBJECT is defined in a .cpp file, and it has to follow that
// class.
QTEST_GUILESS_MAIN(TestModbusRegister)
#include "tst_modbusregister.moc"
