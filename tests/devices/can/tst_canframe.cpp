/*
 * Tests the functions that split CAN frames into CANopen fields and build them again, without any
 * device or bus. Each table holds the bytes next to the expected fields, and each test function
 * passes one row through the matching call. Identifiers are stored low byte first, and the low 11
 * bits split into a function code and a seven-bit node id. Input that cannot be used is reported
 * through the return value: false or 0 when parsing, an empty array when building.
 */
#include "devices/can/canframe.h"
#include "testenvironment.h"
#include "timeframes.h"

namespace {

QByteArray bytes(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// Fills all the fields from one argument list, so that a table row can be turned into a frame in a
// single call and no field is left unset.
can::CanFrame frameOf(qint32 functionCode, quint32 nodeId, quint8 command, quint32 fullObjectIndex,
                      const QByteArray& data)
{
    can::CanFrame frame;
    frame.functionCode = functionCode;
    frame.nodeId = nodeId;
    frame.command = command;
    frame.fullObjectIndex = fullObjectIndex;
    frame.data = data;
    return frame;
}

} // namespace

// Makes the enumeration usable as a data column, whose values are stored by meta type. The macro
// has to stand outside any namespace and ahead of the first use.
Q_DECLARE_METATYPE(can::CanIdentifierSize)

class TestCanFrame : public QObject
{
    Q_OBJECT
private slots:
    void helpers();
    void parse_data();
    void parse();
    void parseIdentifier_data();
    void parseIdentifier();
    void build_data();
    void build();
    void sync_data();
    void sync();
    void time_data();
    void time();
};

void TestCanFrame::helpers()
{
    // Rounds up to whole bytes: 11 bits need 2 and 29 bits need 4, the two identifier lengths used
    // in the frames.
    QCOMPARE(can::bitsCountToBytes(11), 2LL);
    QCOMPARE(can::bitsCountToBytes(29), 4LL);
    QCOMPARE(can::bitsCountToBytes(0), 0LL);
    QVERIFY(can::isSDOIdentifier(0x580) && can::isSDOIdentifier(0x600));
    // The function takes a code without node bits. 0x581 is an SDO identifier of node 1 on the
    // wire but not a function code, so it gives false.
    QVERIFY(!can::isSDOIdentifier(0x581) && !can::isSDOIdentifier(0x180));
    QVERIFY(!can::isCorrectNodeId(0) && can::isCorrectNodeId(1) && can::isCorrectNodeId(127));
    // Converted to unsigned, -1 becomes the largest value, so a negative id falls outside the
    // upper limit of 127.
    QVERIFY(!can::isCorrectNodeId(128) && !can::isCorrectNodeId(unsigned(-1)));
}

void TestCanFrame::parse_data()
{
    QTest::addColumn<QByteArray>("array");
    QTest::addColumn<can::CanIdentifierSize>("size");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("functionCode");
    QTest::addColumn<uint>("nodeId");
    QTest::addColumn<uint>("command");
    QTest::addColumn<uint>("fullObjectIndex");
    QTest::addColumn<QByteArray>("data");

    const auto std = can::StandardIdentifier;
    const auto ext = can::ExtendedIdentifier;
    QTest::newRow("empty standard") << QByteArray() << std << false << 0 << 0u << 0u << 0u << QByteArray();
    QTest::newRow("one byte standard") << bytes("81") << std << false << 0 << 0u << 0u << 0u << QByteArray();
    QTest::newRow("three byte extended") << bytes("810500") << ext << false << 0 << 0u << 0u << 0u << QByteArray();
    // Two bytes are a complete standard frame; the data may be empty for codes other than SDO.
    QTest::newRow("identifier only") << bytes("8101") << std << true << 0x180 << 1u << 0u << 0u << QByteArray();
    // Identifier 0x581 gives code 0x580 and node 1. After command 43 come index 00 10, read as
    // 0x1000, and subindex 01, joined to 0x100001; the last four bytes are the data.
    QTest::newRow("SDO answer") << bytes("81054300100192010200") << std << true << 0x580 << 1u << 0x43u << 0x100001u
                                << bytes("92010200");
    // Three bytes after the identifier leave no room for the subindex, so the frame is refused.
    // One more byte, as in the next row, makes the header complete, with empty data.
    QTest::newRow("SDO of five bytes") << bytes("8105601710") << std << false << 0 << 0u << 0u << 0u << QByteArray();
    QTest::newRow("SDO of six bytes") << bytes("810560171000") << std << true << 0x580 << 1u << 0x60u << 0x101700u
                                      << QByteArray();
    // A subindex byte of 0x85 would turn negative if taken as a signed char and would spoil the
    // index above it; the result has to be 0x100385.
    QTest::newRow("subindex above 0x7F") << bytes("81054303108500000000") << std << true << 0x580 << 1u << 0x43u
                                         << 0x100385u << bytes("00000000");
    // The parser does not limit the data to the four bytes of an SDO; the fifth one is kept.
    QTest::newRow("SDO request keeps a surplus") << bytes("0F06400010000102030405") << std << true << 0x600 << 15u
                                                 << 0x40u << 0x100000u << bytes("0102030405");
    // Of 0xFFFF the low 11 bits count, 0x7FF, which split into code 0x780 and node 0x7F.
    QTest::newRow("upper bits of a standard id") << bytes("FFFF01") << std << true << 0x780 << 0x7Fu << 0u << 0u
                                                 << bytes("01");
    // Identifier 0x18FF0001 is valid here and yields code 0 and node 1. The upper bits are lost in
    // the result, so callers have to read the whole identifier if they need to tell such frames
    // apart.
    QTest::newRow("extended reads the low 11 bits") << bytes("0100FF18AA") << ext << true << 0 << 1u << 0u << 0u
                                                    << bytes("AA");
    QTest::newRow("extended SDO answer") << bytes("85050000601710002233") << ext << true << 0x580 << 5u << 0x60u
                                         << 0x101700u << bytes("2233");
}

void TestCanFrame::parse()
{
    QFETCH(QByteArray, array);
    QFETCH(can::CanIdentifierSize, size);
    QFETCH(bool, valid);

    // Recognisable values that a failed parse must leave alone, so a caller's frame is not half
    // overwritten.
    can::CanFrame untouched = frameOf(0x123, 9, 9, 9, "keep");
    can::CanFrame result = untouched;
    QCOMPARE(can::parseCanFrame(array, size, nullptr), valid);
    QCOMPARE(can::parseCanFrame(array, size, &result), valid);
    if (!valid) {
        QCOMPARE(result.functionCode, untouched.functionCode);
        QCOMPARE(result.data, untouched.data);
        return;
    }
    // QTEST compares with the stored column and needs exactly its type, hence the casts to int and
    // uint.
    QTEST(int(result.functionCode), "functionCode");
    QTEST(uint(result.nodeId), "nodeId");
    QTEST(uint(result.command), "command");
    QTEST(uint(result.fullObjectIndex), "fullObjectIndex");
    QTEST(result.data, "data");
}

void TestCanFrame::parseIdentifier_data()
{
    QTest::addColumn<QByteArray>("array");
    QTest::addColumn<can::CanIdentifierSize>("size");
    QTest::addColumn<int>("count");
    QTest::addColumn<uint>("identifier");

    QTest::newRow("standard") << bytes("8105AA") << can::StandardIdentifier << 2 << 0x581u;
    // The number returned is the count of bytes taken up by the identifier. Unlike the frame
    // parser, this function gives all 29 bits: 01 00 FF 18 is 0x18FF0001.
    QTest::newRow("extended") << bytes("0100FF18") << can::ExtendedIdentifier << 4 << 0x18FF0001u;
    QTest::newRow("short standard") << bytes("81") << can::StandardIdentifier << 0 << 0xDEADu;
    QTest::newRow("short extended") << bytes("010203") << can::ExtendedIdentifier << 0 << 0xDEADu;
}

void TestCanFrame::parseIdentifier()
{
    QFETCH(QByteArray, array);
    QFETCH(can::CanIdentifierSize, size);
    // A marker value; the rows for short arrays expect it back, which shows that the output is not
    // written when 0 is returned. A null pointer is accepted and gives the same count.
    unsigned int identifier = 0xDEAD;
    QTEST(can::parseCanIdentifierFromFrame(array, size, &identifier), "count");
    QTEST(uint(identifier), "identifier");
    QTEST(can::parseCanIdentifierFromFrame(array, size, nullptr), "count");
}

void TestCanFrame::build_data()
{
    QTest::addColumn<QString>("builder");
    QTest::addColumn<int>("functionCode");
    QTest::addColumn<uint>("nodeId");
    QTest::addColumn<uint>("command");
    QTest::addColumn<uint>("fullObjectIndex");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");

    // The code, object and data are filled in to show that they are ignored: the frame is
    // identifier 0, command 81 and node 05.
    QTest::newRow("NMT reset node 5") << "NMT" << 0x600 << 5u << 0x81u << 0x1234u << bytes("0102") << bytes("00008105");
    QTest::newRow("NMT to node 0") << "NMT" << 0 << 0u << 0x01u << 0u << QByteArray() << QByteArray();
    QTest::newRow("NMT to node 128") << "NMT" << 0 << 128u << 0x01u << 0u << QByteArray() << QByteArray();
    QTest::newRow("PDO") << "PDO" << 0x180 << 0x10u << 0u << 0u << bytes("0102") << bytes("90010102");
    // 0x18F is cut down to 0x180 before node 0x10 is added, which gives 0x190, stored as 90 01.
    // Without the cut the node bits of both values would mix.
    QTest::newRow("PDO node bits of the code dropped") << "PDO" << 0x18F << 0x10u << 0u << 0u << QByteArray()
                                                       << bytes("9001");
    QTest::newRow("PDO of 8 bytes") << "PDO" << 0x200 << 1u << 0u << 0u << bytes("0102030405060708")
                                    << bytes("01020102030405060708");
    QTest::newRow("PDO of 9 bytes") << "PDO" << 0x180 << 0x10u << 0u << 0u << bytes("010203040506070809")
                                    << QByteArray();
    QTest::newRow("PDO to node 0") << "PDO" << 0x180 << 0u << 0u << 0u << QByteArray() << QByteArray();
    // Identifier 0x60F, command 2B, index 0x1017 as 17 10 and subindex 00. The value 1000 is E8
    // 03, low byte first, and is filled up with zeros to four bytes.
    QTest::newRow("SDO download") << "SDO" << 0x600 << 0x0Fu << 0x2Bu << 0x101700u << bytes("E803")
                                  << bytes("0F062B171000E8030000");
    QTest::newRow("SDO upload of 0x1003") << "SDO" << 0x600 << 0x0Fu << 0x40u << 0x100300u << QByteArray()
                                          << bytes("0F064003100000000000");
    // An SDO frame has four data bytes after its header, so a longer value is refused rather than
    // cut off.
    QTest::newRow("SDO of 5 data bytes") << "SDO" << 0x600 << 0x0Fu << 0x23u << 0x101700u << bytes("0102030405")
                                         << QByteArray();
    QTest::newRow("SDO to node 128") << "SDO" << 0x600 << 128u << 0x23u << 0x101700u << QByteArray() << QByteArray();
}

// Any builder name other than NMT and PDO leads to the SDO builder. The results are compared as
// hex text so that a failure can be read.
void TestCanFrame::build()
{
    QFETCH(QString, builder);
    QFETCH(int, functionCode);
    QFETCH(uint, nodeId);
    QFETCH(uint, command);
    QFETCH(uint, fullObjectIndex);
    QFETCH(QByteArray, data);
    const can::CanFrame frame = frameOf(functionCode, nodeId, quint8(command), fullObjectIndex, data);
    QByteArray built;
    if (builder == QLatin1String("NMT"))
        built = can::buildNMTCanFrame(frame);
    else if (builder == QLatin1String("PDO"))
        built = can::buildPDOCanFrame(frame);
    else
        built = can::buildSDOCanFrame(frame);
    QFETCH(QByteArray, expected);
    QCOMPARE(built.toHex(), expected.toHex());
}

void TestCanFrame::sync_data()
{
    QTest::addColumn<int>("counter");
    QTest::addColumn<QByteArray>("expected");
    // Identifier 0x080 on its own. The counter byte is added for positive values only, so 0 and
    // negative numbers both give the two-byte frame, while 7 appends 07.
    QTest::newRow("0") << 0 << bytes("8000");
    QTest::newRow("negative") << -3 << bytes("8000");
    QTest::newRow("7") << 7 << bytes("800007");
    QTest::newRow("240") << 240 << bytes("8000F0");
}

void TestCanFrame::sync()
{
    QFETCH(int, counter);
    QTEST(can::buildSYNCCanFrame(counter), "expected");
}

void TestCanFrame::time_data()
{
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<QByteArray>("expected");
    // The rows come from a table in a shared header. The cast makes the stored value match the
    // column type, which the test framework checks.
    for (const TimeFrameCase& row : timeFrameCases)
        QTest::newRow(row.name) << qint64(row.msecsSinceEpoch) << QByteArray::fromHex(row.hex);
}

void TestCanFrame::time()
{
    QFETCH(qint64, msecs);
    QTEST(can::buildTimeCanFrame(msecs), "expected");
}

QUARN_TEST_MAIN(TestCanFrame)
#include "tst_canframe.moc"
