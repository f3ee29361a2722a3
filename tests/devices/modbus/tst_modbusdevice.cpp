// The Modbus master on its own: the requests it builds, what it refuses at
// initialisation, and how it reads answers that arrive whole or in pieces.

#include "devices/modbus/modbusdevice.h"
#include "testenvironment.h"

#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {

/// "key=value" pairs separated by ';'.
void configure(ModbusDevice& device, const QString& params)
{
    for (const QString& pair : params.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int equals = pair.indexOf(QLatin1Char('='));
        device.setParam(pair.left(equals), pair.mid(equals + 1));
    }
}

// One entry per emission, taken from the first signal argument, so the list shows both the frames
// and how many were sent.
QStringList hexList(const QSignalSpy& spy)
{
    QStringList result;
    for (const QList<QVariant>& call : spy)
        result << QString::fromLatin1(call.at(0).toByteArray().toHex());
    return result;
}

/// What the device emitted, in order: "d:<hex>" for data (checked to be
/// followed at once by the same bytes with the first register), "w" for
/// writeOk(), "r" for readOk(), and its counters reported by a further
/// request.
struct Outcome
{
    QStringList journal;
    int crcFailures = 0;
    int parseFailures = 0;
    double ratio = 0;
};

// Drives one device through an exchange and records its signals as short journal entries. The
// lambdas capture this, so a Master has to stay where it was constructed. The expected register is
// fixed at 103, the device's default, which the answer tables therefore leave unchanged.
class Master
{
public:
    Master(const QString& params, const QByteArray& writeData) : m_writeData(writeData)
    {
        configure(device, params);
        // Keeps the bytes until outputWithRegister repeats them. A mismatch, or bytes still
        // pending when readOk() arrives, adds an entry that no table expects and so fails the row.
        QObject::connect(&device, &ModbusDevice::output, [this](const QByteArray& data) {
            journal << QStringLiteral("d:") + QString::fromLatin1(data.toHex());
            m_pendingRegister = data;
        });
        QObject::connect(&device, &ModbusDevice::outputWithRegister, [this](const QByteArray& data, ushort reg) {
            if (data != m_pendingRegister || reg != 103)
                journal << QStringLiteral("bad outputWithRegister");
            m_pendingRegister.clear();
        });
        QObject::connect(&device, &ModbusDevice::writeOk, [this] { journal << QStringLiteral("w"); });
        QObject::connect(&device, &ModbusDevice::readOk, [this] {
            if (!m_pendingRegister.isEmpty())
                journal << QStringLiteral("outputWithRegister missing");
            journal << QStringLiteral("r");
        });
    }
    bool initialise() { return device._initialise(); }
    void request()
    {
        // Empty write data selects a read request through update(); anything else is sent as a
        // write.
        if (m_writeData.isEmpty())
            device.update();
        else
            device.inputData(m_writeData);
    }
    // Sends a request, feeds the answer in pieces, and then sends a second request whose only
    // purpose is to make the device report its counters.
    Outcome run(const QList<QByteArray>& pieces)
    {
        journal.clear();
        request();
        for (const QByteArray& piece : pieces)
            device.read(piece);
        // Attached after the first exchange, so index 0 is the report of the second request.
        // Should a signal be missing, value() supplies a default and the figure reads 0.
        QSignalSpy crc(&device, &ModbusDevice::crcFailedCount);
        QSignalSpy parse(&device, &ModbusDevice::parseFailedCount);
        QSignalSpy ratio(&device, &ModbusDevice::responseRatio);
        request();
        Outcome outcome;
        outcome.journal = journal;
        outcome.crcFailures = crc.value(0).value(0).toInt();
        outcome.parseFailures = parse.value(0).value(0).toInt();
        outcome.ratio = ratio.value(0).value(0).toDouble();
        return outcome;
    }

    ModbusDevice device;
    QStringList journal;

private:
    QByteArray m_writeData;
    QByteArray m_pendingRegister;
};

QString describe(const Outcome& outcome)
{
    return QStringLiteral("[%1] crc %2 parse %3 ratio %4")
        .arg(outcome.journal.join(QLatin1Char(' ')))
        .arg(outcome.crcFailures)
        .arg(outcome.parseFailures)
        .arg(outcome.ratio);
}

} // namespace

class TestModbusDevice : public QObject
{
    Q_OBJECT
private slots:
    void requests_data();
    void requests();
    void initialisation_data();
    void initialisation();
    void answers_data();
    void answers();
    void writeExchanges_data();
    void writeExchanges();
    void crcFailureLines();
    void statisticsBeforeEachRequest();
    void addressedRead();
    void failedReinitialisationSendsNothing();
};

void TestModbusDevice::requests_data()
{
    QTest::addColumn<QString>("params");
    // "u" for update(), else the hex bytes given to inputData().
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("expected");

    const QStringList update{QStringLiteral("u")};
    // The default read: slave 0x32 = 50, code 4, register 0x0067 = 103, count 1, then the CRC with
    // its low byte first.
    QTest::newRow("defaults") << "" << update << QStringList{"32040067000185d6"};
    // TCP framing puts six header bytes in front and drops the CRC. The last two header bytes are
    // the length, 6 for the bytes 32 04 00 67 00 01.
    QTest::newRow("modbus tcp") << "protocol=Modbus TCP" << update << QStringList{"000000000006320400670001"};
    // The request is the same as for Modbus TCP; the two protocols differ in the answers they
    // read.
    QTest::newRow("tcp no length") << "protocol=TCP no length" << update << QStringList{"000000000006320400670001"};
    QTest::newRow("rtu in lower case") << "protocol=rtu" << update << QStringList{"32040067000185d6"};
    QTest::newRow("without crc") << "crcEnabled=false" << update << QStringList{"320400670001"};
    // Numbers are read as hexadecimal only with 0x: 0x10 is address 16, sent as 10, while plain 10
    // in the next row is sent as 0a.
    QTest::newRow("hex address") << "address=0x10" << update << QStringList{"1004006700018354"};
    QTest::newRow("decimal address") << "address=10" << update << QStringList{"0a0400670001816e"};
    QTest::newRow("coils") << "command=1;length=10" << update << QStringList{"32010067000a0811"};
    QTest::newRow("discrete inputs") << "command=0x2;length=10" << update << QStringList{"32020067000a4c11"};
    QTest::newRow("holding register 10") << "command=3;register=0x000a" << update << QStringList{"3203000a0001a1cb"};
    // Code 6 carries the value where a read carries the count.
    QTest::newRow("code 6") << "command=6" << QStringList{"1234"} << QStringList{"32060067123430a1"};
    // Code 6 sends two bytes per request. Of 12 34 12 the last byte waits, and the ff of the next
    // call completes it to 12ff.
    QTest::newRow("code 6 odd bytes wait")
        << "command=6" << QStringList{"123412", "ff"} << QStringList{"32060067123430a1", "3206006712ff7136"};
    QTest::newRow("code 5") << "command=5" << QStringList{"ff00"} << QStringList{"32050067ff003826"};
    // After the count of 2 registers comes the byte count 04, then the data itself.
    QTest::newRow("code 16") << "command=16;length=2" << QStringList{"aabbccdd"}
                             << QStringList{"32100067000204aabbccdd8081"};
    // The header length 0x0b = 11 covers address, code, register, count, byte count and the four
    // data bytes.
    QTest::newRow("code 16 tcp") << "command=0x10;length=2;protocol=Modbus TCP" << QStringList{"aabbccdd"}
                                 << QStringList{"00000000000b32100067000204aabbccdd"};
    // Code 16 takes exactly two bytes per register, here 4; three or five bytes send nothing at
    // all.
    QTest::newRow("code 16 short data refused") << "command=16;length=2" << QStringList{"aabbcc"} << QStringList();
    QTest::newRow("code 16 long data refused") << "command=16;length=2" << QStringList{"aabbccddee"} << QStringList();
    // update() sends only for the reading codes and inputData() only for the writing ones; the
    // other combination is ignored.
    QTest::newRow("update in write mode") << "command=6" << update << QStringList();
    QTest::newRow("data in read mode") << "" << QStringList{"1234"} << QStringList();
}

void TestModbusDevice::requests()
{
    QFETCH(QString, params);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, expected);

    ModbusDevice device;
    configure(device, params);
    QSignalSpy written(&device, &ModbusDevice::write);
    // Requests before _initialise() are dropped, not queued: otherwise the 1234 given here would
    // appear as an extra frame in the rows for code 6.
    device.update();
    device.inputData(QByteArray::fromHex("1234"));
    QCOMPARE(written.count(), 0);

    QVERIFY2(device._initialise(), qPrintable(device.getError()));
    for (const QString& call : calls) {
        if (call == QLatin1String("u"))
            device.update();
        else
            device.inputData(QByteArray::fromHex(call.toLatin1()));
    }
    QCOMPARE(hexList(written), expected);
}

void TestModbusDevice::initialisation_data()
{
    QTest::addColumn<QString>("params");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("description");

    const QString unsupported = QStringLiteral("Modbus command isn't supported");
    // The description lists address, code, register and count in decimal, also when they were set
    // in hexadecimal.
    QTest::newRow("defaults") << "" << "" << "50 4 103 1";
    QTest::newRow("hex values") << "address=0x20;register=0x10;command=0x10;length=127" << "" << "32 16 16 127";
    QTest::newRow("code 0") << "command=0" << unsupported << "50 0 103 1";
    QTest::newRow("code 7") << "command=7" << unsupported << "50 7 103 1";
    QTest::newRow("code 17") << "command=17" << unsupported << "50 17 103 1";
    // 260 is 0x104. Checked after being cut to one byte it would pass as code 4, so the full value
    // has to be tested.
    QTest::newRow("code 260, low byte 4") << "command=260" << unsupported << "50 260 103 1";
    QTest::newRow("address 300") << "address=300" << "Modbus address 300 is out of the range 0 to 255"
                                 << "300 4 103 1";
    QTest::newRow("negative address") << "address=-1" << "Modbus address -1 is out of the range 0 to 255"
                                      << "-1 4 103 1";
    QTest::newRow("register 65536") << "register=0x10000" << "Modbus register 65536 is out of the range 0 to 65535"
                                    << "50 4 65536 1";
    QTest::newRow("count 65536") << "length=65536" << "Modbus register count 65536 is out of the range 0 to 65535"
                                 << "50 4 103 65536";
    // Code 16 states its data length in one byte: 127 registers are 254 bytes and fit, 128 would
    // be 256 and do not.
    QTest::newRow("code 16 count 128") << "command=16;length=128"
                                       << "Modbus register count 128 is out of the range 0 to 127"
                                       << "50 16 103 128";
    // Text that cannot be parsed leaves the address at 0 in the description.
    QTest::newRow("address not a number") << "address=abc" << "Parameter \"address\" (\"Address\") cannot be parsed as integer! It takes a whole number: decimal, or hexadecimal with 0x."
                                          << "0 4 103 1";
    QTest::newRow("unknown protocol") << "protocol=ASCII" << "doesn't match any available option" << "50 4 103 1";
}

void TestModbusDevice::initialisation()
{
    QFETCH(QString, params);
    QFETCH(QString, error);
    QFETCH(QString, description);

    ModbusDevice device;
    configure(device, params);
    // An empty error column means that initialisation must succeed.
    QCOMPARE(device._initialise(), error.isEmpty());
    // The column may hold just a part of the message. An empty one is contained in every string,
    // so this line decides nothing for the successful rows.
    QVERIFY2(device.getError().contains(error), qPrintable(device.getError()));
    QCOMPARE(device.description(), description);
}

void TestModbusDevice::answers_data()
{
    QTest::addColumn<QString>("params");
    QTest::addColumn<QByteArray>("writeData");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("crcFailures");
    QTest::addColumn<int>("parseFailures");
    QTest::addColumn<double>("ratio");

    // Empty write data, which makes Master send a read request.
    const QByteArray read;
    // fromHex() skips characters that are no hex digits, so the streams can have blanks between
    // frames. The ratio is answers accepted per request sent.
    auto row = [&](const char* name, const QString& params, const QByteArray& writeData, const char* stream,
                   const char* expected, int crc, int parse, double ratio) {
        QTest::newRow(name) << params << writeData << QByteArray::fromHex(stream) << QString::fromLatin1(expected)
                            << crc << parse << ratio;
    };
    const QString waitLong = QStringLiteral("wait long response=true");
    // Slave 0x32, code 4, two data bytes 00 0a, CRC 3d 33.
    row("answer", "", read, "320402000a3d33", "d:000a r", 0, 0, 1);
    // The device's own request may come back on the line. It must be skipped without counting as
    // an answer or as a failure.
    row("echo then answer", "", read, "32040067000185d6 320402000a3d33", "d:000a r", 0, 0, 1);
    row("echo alone", "", read, "32040067000185d6", "", 0, 0, 0);
    // Two answers to one request are both delivered, which gives a ratio of 2.
    row("two answers", "", read, "320402000a3d33 320402000a3d33", "d:000a r d:000a r", 0, 0, 2);
    row("bad crc", "", read, "320402000a3d34", "", 1, 0, 0);
    // After a failed CRC the search goes on behind the bad frame, so the good one that follows is
    // still found.
    row("bad crc then answer", "", read, "320402000a3d34 320402000a3d33", "d:000a r", 1, 0, 1);
    row("bad crc ignored without crc", "crcEnabled=false", read, "320402000a3d34", "d:000a r", 0, 0, 1);
    // The last junk byte equals the slave address, directly before the real one. The search must
    // step one byte on after the false start instead of dropping both.
    row("junk before answer", "", read, "ff0032 320402000a3d33", "d:000a r", 0, 0, 1);
    // An intact frame from slave 0x33 is passed over without touching either failure counter.
    row("other slave first", "", read, "330402000bc133 320402000a3d33", "d:000a r", 0, 0, 1);
    // Cut short, the answer's claimed length reaches into the next one.
    row("truncated answer then answer", waitLong, read, "32040200 320402000a3d33", "d:000a r", 1, 0, 1);
    // The third byte claims 10 data bytes where a count of 1 allows 2. Without the option to wait
    // for long answers this is a parse failure at once, and the valid answer behind it is still
    // read.
    row("long answer given up", "", read, "32040a0001 320402000a3d33", "d:000a r", 0, 1, 1);
    // An exception answer sets the top bit of the code, 04 becoming 84. It counts as a parse
    // failure and not as an answer.
    row("exception", "", read, "32840232ce", "", 0, 1, 0);
    row("exception then answer", "", read, "32840232ce 320402000a3d33", "d:000a r", 0, 1, 1);
    // The data bytes 32 03 00 01 look like the beginning of a frame; the byte count 04 has to keep
    // the reader from starting over inside them.
    row("data holding a frame start", "command=3;length=2;" + waitLong, read, "32030432030001c648",
        "d:32030001 r", 0, 0, 1);
    // Bytes with the top bit set come through unchanged, with no sign extension.
    row("negative value", "", read, "320402fffe7d44", "d:fffe r", 0, 0, 1);
    // Writes: the answer to code 6 repeats the request.
    const QByteArray value = QByteArray::fromHex("1234");
    // The answer repeats the value sent, so writeOk() is emitted before readOk().
    row("code 6 confirmed", "command=6", value, "32060067123430a1", "w r", 0, 0, 1);
    // The answer is well formed but names another value, 12ff. It counts as an answer, while
    // writeOk() is withheld.
    row("code 6 other value", "command=6", value, "3206006712ff7136", "r", 0, 0, 1);
    row("code 6 exception", "command=6", value, "32860233ae", "", 0, 1, 0);
    row("code 6 bad crc", "command=6", value, "32060067123430a2", "", 1, 0, 0);
    // With parsing of write answers turned off the bytes are ignored and none of the counters
    // moves.
    row("code 6 ignored", "command=6;parse write response=false", value, "32060067123430a1", "", 0, 0, 0);
    // Code 5 also delivers the repeated value as data, unlike code 6.
    row("code 5 confirmed", "command=5", QByteArray::fromHex("ff00"), "32050067ff003826", "d:ff00 w r", 0, 0, 1);
    row("code 5 bad crc", "command=5", QByteArray::fromHex("ff00"), "32050067ff003827", "", 1, 0, 0);
    const QByteArray registers = QByteArray::fromHex("aabbccdd");
    // This answer holds just the register and the count of registers written, not the data.
    row("code 16 confirmed", "command=16;length=2", registers, "321000670002f5d4", "w r", 0, 0, 1);
    // The echo of the request is longer than the answer and starts with the same six bytes, so the
    // two have to be told apart before the answer is accepted.
    row("code 16 echo then answer", "command=16;length=2", registers,
        "32100067000204aabbccdd8081 321000670002f5d4", "w r", 0, 0, 1);
    // TCP framings.
    const QString tcp = QStringLiteral("protocol=Modbus TCP");
    // The header length 5 covers 32 04 02 00 0a; there is no CRC to check.
    row("tcp answer", tcp, read, "000000000005 320402000a", "d:000a r", 0, 0, 1);
    // The second header starts with 0001 instead of 0000 and its answer is still accepted.
    row("tcp two answers", tcp, read, "000000000005320402000a 000100000005320402000b", "d:000a r d:000b r", 0, 0, 2);
    // A frame for unit 0x33 is skipped and not counted.
    row("tcp other unit", tcp, read, "000000000005 330402000a", "", 0, 0, 0);
    row("tcp exception", tcp, read, "000000000003 328402", "", 0, 1, 0);
    // The header claims 0x0100 = 256 bytes, which must be refused as a parse failure and not
    // waited for.
    row("tcp malformed length", tcp, read, "000000000100 320402000a", "", 0, 1, 0);
    // In this framing the byte count is left out: the data 00 0a follow the code directly.
    row("tcp no length", "protocol=TCP no length", read, "000000000004 3204000a", "d:000a r", 0, 0, 1);
    row("tcp code 6 confirmed", tcp + ";command=6", value, "000000000006 320600671234", "w r", 0, 0, 1);
    row("tcp code 16 confirmed", tcp + ";command=16;length=2", registers, "000000000006 321000670002", "w r", 0, 0,
        1);
}

void TestModbusDevice::answers()
{
    QFETCH(QString, params);
    QFETCH(QByteArray, writeData);
    QFETCH(QByteArray, stream);
    QFETCH(QString, expected);
    QFETCH(int, crcFailures);
    QFETCH(int, parseFailures);
    QFETCH(double, ratio);

    // Whole, cut once at every byte, and byte by byte: the same every time.
    QList<QList<QByteArray>> cuts{{stream}};
    // Adds one two-piece cut for each inner position. With the whole stream and the single bytes,
    // a 7-byte answer is run 1 + 6 + 1 = 8 times.
    for (int at = 1; at < stream.size(); ++at)
        cuts.append({stream.left(at), stream.mid(at)});
    QList<QByteArray> bytes;
    for (const char byte : stream)
        bytes.append(QByteArray(1, byte));
    cuts.append(bytes);

    // The debug lines of failures would repeat once for every cut.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    // QVERIFY2 returns from the function on failure, so the filter is restored by a scope guard
    // and not by a last statement.
    const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    for (const QList<QByteArray>& pieces : cuts) {
        // A new Master for each cut keeps buffered bytes and counters of one run out of the next.
        Master master(params, writeData);
        QVERIFY(master.initialise());
        const Outcome outcome = master.run(pieces);
        const QString where = QStringLiteral("in %1 pieces, the first of %2 bytes: ")
                                  .arg(pieces.size())
                                  .arg(pieces.first().size());
        QVERIFY2(outcome.journal.join(QLatin1Char(' ')) == expected, qPrintable(where + describe(outcome)));
        QVERIFY2(outcome.crcFailures == crcFailures, qPrintable(where + describe(outcome)));
        QVERIFY2(outcome.parseFailures == parseFailures, qPrintable(where + describe(outcome)));
        QVERIFY2(outcome.ratio == ratio, qPrintable(where + describe(outcome)));
    }
}

void TestModbusDevice::writeExchanges_data()
{
    QTest::addColumn<QString>("params");
    // "<data to write>:<answer>" in hex, one exchange each.
    QTest::addColumn<QStringList>("exchanges");
    QTest::addColumn<QString>("expected");

    QTest::newRow("coil writes without crc")
        << "command=5;crcEnabled=false" << QStringList{"ff00:32050067ff00", "0000:320500670000", "ff00:32050067ff00"}
        << "r r r";
    // With the CRC on, each code 5 answer delivers its value and confirms the write before it is
    // counted.
    QTest::newRow("coil writes with crc")
        << "command=5" << QStringList{"ff00:32050067ff003826", "0000:32050067000079d6", "ff00:32050067ff003826"}
        << "d:ff00 w r d:0000 w r d:ff00 w r";
    QTest::newRow("register writes without crc")
        << "command=6;crcEnabled=false" << QStringList{"1234:320600671234", "0000:320600670000", "1234:320600671234"}
        << "w r w r w r";
    // The first answer carries 12ff instead of 1234 and is not confirmed; the refusal must not
    // spoil the second exchange, which is.
    QTest::newRow("register write refused without crc")
        << "command=6;crcEnabled=false" << QStringList{"1234:3206006712ff", "0000:320600670000"} << "r w r";
}

// Each answer confirms its own request, never the one after it.
void TestModbusDevice::writeExchanges()
{
    QFETCH(QString, params);
    QFETCH(QStringList, exchanges);
    QFETCH(QString, expected);

    // The write data stay empty because request() is not used here: each exchange calls the device
    // directly with its own bytes.
    Master master(params, QByteArray());
    QVERIFY(master.initialise());
    for (const QString& exchange : exchanges) {
        // The part before the colon is written, and the rest is fed in as the answer before the
        // next write starts.
        master.device.inputData(QByteArray::fromHex(exchange.section(QLatin1Char(':'), 0, 0).toLatin1()));
        master.device.read(QByteArray::fromHex(exchange.section(QLatin1Char(':'), 1).toLatin1()));
    }
    QCOMPARE(master.journal.join(QLatin1Char(' ')), expected);
}

void TestModbusDevice::crcFailureLines()
{
    ModbusDevice device;
    // The %s in the name must appear unchanged in the log, so the name may not be used as a format
    // string.
    device.setObjectName(QStringLiteral("meter %s"));
    QVERIFY(device._initialise());
    device.update();
    // Expected messages are announced before the call that logs them, and the test fails if one
    // does not appear. The received CRC is shown in the order of arrival, 3D 34, the calculated
    // one as a number: 0x333D, sent as 3D 33.
    QTest::ignoreMessage(QtDebugMsg, "meter %s: CRC check failed! Received CRC: 3D34; calculated CRC: 333D");
    QTest::ignoreMessage(QtDebugMsg, "Message: 32 04 02 00 0A 3D 34 ");
    device.read(QByteArray::fromHex("320402000a3d34"));
}

void TestModbusDevice::statisticsBeforeEachRequest()
{
    ModbusDevice device;
    QVERIFY(device._initialise());
    QStringList order;
    QObject::connect(&device, &ModbusDevice::write, [&] { order << QStringLiteral("write"); });
    QObject::connect(&device, &ModbusDevice::responseRatio,
                     [&](double ratio) { order << QStringLiteral("ratio %1").arg(ratio); });
    QObject::connect(&device, &ModbusDevice::crcFailedCount,
                     [&](int count) { order << QStringLiteral("crc %1").arg(count); });
    QObject::connect(&device, &ModbusDevice::parseFailedCount,
                     [&](int count) { order << QStringLiteral("parse %1").arg(count); });
    device.update();
    device.read(QByteArray::fromHex("320402000a3d33"));
    device.update();
    device.update();
    // Each update() emits write first and the statistics after it, but the figures do not yet
    // include the request just sent: 0/0 is nan at first, then 1 answer to 1 request, then 1
    // answer to 2 requests.
    QCOMPARE(order, (QStringList{"write", "ratio nan", "crc 0", "parse 0", "write", "ratio 1", "crc 0", "parse 0",
                                 "write", "ratio 0.5", "crc 0", "parse 0"}));

    // A second initialisation counts afresh.
    device._deinitialise();
    QVERIFY(device._initialise());
    order.clear();
    device.update();
    // Index 0 is the write; nan shows that requests and answers are counted from zero again.
    QCOMPARE(order.at(1), QStringLiteral("ratio nan"));
}

void TestModbusDevice::addressedRead()
{
    ModbusDevice device;
    device.setObjectName(QStringLiteral("meter"));
    QSignalSpy outputs(&device, &ModbusDevice::output);
    const QByteArray answer = QByteArray::fromHex("320402000a3d33");
    // Bytes that arrive before _initialise() are ignored and must not surface later.
    device.read(answer, QString());
    QVERIFY(device._initialise());
    device.update();
    // A name that differs from the object name, even in letter case alone, means that the data are
    // for another device.
    device.read(answer, QStringLiteral("Meter"));
    device.input(answer, QStringLiteral("other"));
    QCOMPARE(outputs.count(), 0);
    // The exact name, an empty name and the overload without a name are all accepted, through
    // read() and input() alike, which makes three outputs.
    device.read(answer, QStringLiteral("meter"));
    device.input(answer, QString());
    device.input(answer);
    QCOMPARE(outputs.count(), 3);
}

void TestModbusDevice::failedReinitialisationSendsNothing()
{
    ModbusDevice device;
    device.setParam(QStringLiteral("command"), QStringLiteral("6"));
    // The first initialisation succeeds with code 6, so the device has held valid settings; after
    // the failed second one they must not be used to send anything.
    QVERIFY(device._initialise());
    device._deinitialise();
    device.setParam(QStringLiteral("address"), QStringLiteral("300"));
    QVERIFY(!device._initialise());
    QSignalSpy written(&device, &ModbusDevice::write);
    device.inputData(QByteArray::fromHex("1234"));
    QCOMPARE(written.count(), 0);
}

QUARN_TEST_MAIN(TestModbusDevice)
#include "tst_modbusdevice.moc"
