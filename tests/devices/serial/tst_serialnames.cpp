/*
 * Pins the words that serial, modem and Modbus settings use and the values behind them. The table
 * tests compare names in order and then look names up with valueOr, including what comes back for
 * an unknown name. The later tests check the modem and Modbus words and the option lists that a
 * SerialDevice offers for its parameters. No test initialises a device, so no serial port is
 * needed.
 */
#include "devices/modbus/modbusnames.h"
#include "devices/serial/modemnames.h"
#include "devices/serial/serialdevice.h"
#include "devices/serial/serialnames.h"

#include <QTest>

#include <termios.h>

// The option vocabularies and their lookups.
class TestSerialNames : public QObject
{
    Q_OBJECT
private slots:
    void optionLists_data();
    void optionLists();
    void lookups_data();
    void lookups();
    void modemWords();
    void modbusNames();
    void serialParameters();
};

void TestSerialNames::optionLists_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("databits") << SerialDataBitsTable::names() << QStringList{"5", "6", "7", "8", "9"};
    QTest::newRow("parity") << SerialParityTable::names() << QStringList{"odd", "even", "no"};
    QTest::newRow("stopbits") << SerialStopBitsTable::names() << QStringList{"1", "1.5", "2"};
    QTest::newRow("flowcontrol") << SerialFlowControlTable::names() << QStringList{"sw", "hw", "no"};
    QTest::newRow("native baudrate") << SerialBaudrateTable::names()
                                     << QStringList{"4800", "9600", "19200", "38400", "115200"};
}

void TestSerialNames::optionLists()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, expected);
    QCOMPARE(names, expected);
}

// The value column is long so that enum values, plain numbers and termios speed constants fit one
// column. The found flag tells a real match from the fallback.
void TestSerialNames::lookups_data()
{
    QTest::addColumn<int>("table");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::addColumn<long>("value");
    QTest::newRow("no parity") << 1 << "no" << true << long(QSerialPort::NoParity);
    QTest::newRow("NO is no parity") << 1 << "NO" << true << long(QSerialPort::NoParity);
    // "odd" is the first name of the table, so a caller that ignores the flag gets odd parity for
    // a mistyped name.
    QTest::newRow("unknown parity takes the first row") << 1 << "none" << false << long(QSerialPort::OddParity);
    QTest::newRow("stop bits 1.5") << 2 << "1.5" << true << long(QSerialPort::OneAndHalfStop);
    QTest::newRow("stop bits 2") << 2 << "2" << true << long(QSerialPort::TwoStop);
    QTest::newRow("HW flow control") << 3 << "HW" << true << long(QSerialPort::HardwareControl);
    QTest::newRow("nine data bits") << 0 << "9" << true << 9L;
    QTest::newRow("115200") << 4 << "115200" << true << long(B115200);
    // Falls back to 4800, the first speed listed.
    QTest::newRow("1200 is no native speed") << 4 << "1200" << false << long(B4800);
}

void TestSerialNames::lookups()
{
    QFETCH(int, table);
    QFETCH(QString, name);
    QFETCH(bool, found);
    QFETCH(long, value);
    bool hit = false;
    long got = 0;
    // The tables are separate types, so the row's number picks one at run time: 0 data bits, 1
    // parity, 2 stop bits, 3 flow control, and 4 reaches the default, the speeds.
    switch (table) {
    case 0: got = SerialDataBitsTable::valueOr(name, &hit); break;
    case 1: got = SerialParityTable::valueOr(name, &hit); break;
    case 2: got = SerialStopBitsTable::valueOr(name, &hit); break;
    case 3: got = SerialFlowControlTable::valueOr(name, &hit); break;
    default: got = SerialBaudrateTable::valueOr(name, &hit); break;
    }
    QCOMPARE(hit, found);
    QCOMPARE(got, value);
}

void TestSerialNames::modemWords()
{
    // The position in this list is the numeric value of the command, from 0 for "SER" to 4 for
    // "RX", so reordering the enum breaks the test.
    const QStringList words{"SER", "SREV", "BAUD", "PRT", "RX"};
    for (int i = 0; i < words.size(); ++i)
        QCOMPARE(ModemNames::commandWord(static_cast<ModemCMD>(i)), words.at(i));
    // Starts as true, so the check below proves that the lookup cleared it.
    bool known = true;
    QCOMPARE(ModemNames::commandWord(static_cast<ModemCMD>(7), &known), QString());
    QVERIFY(!known);
}

void TestSerialNames::modbusNames()
{
    const QStringList names{ModbusNames::address, ModbusNames::command, ModbusNames::registerKey,
                            ModbusNames::length, ModbusNames::crcEnabled, ModbusNames::protocol,
                            ModbusNames::protocolRtu, ModbusNames::protocolTcp, ModbusNames::protocolTcpNoLength,
                            ModbusNames::parseWriteResponse, ModbusNames::waitLongResponse};
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    QCOMPARE(names, (QStringList{"address", "command", "register", "length", "crcEnabled", "protocol", "RTU",
                                 "Modbus TCP", "TCP no length", "parse write response", "wait long response"}));
}

void TestSerialNames::serialParameters()
{
    SerialDevice device;
    QCOMPARE(device.getParam(QStringLiteral("parity"))->options(), (QStringList{"odd", "even", "no"}));
    QCOMPARE(device.getParam(QStringLiteral("flowcontrol"))->options(), (QStringList{"sw", "hw", "no"}));
    // Parity is bound to its list. The baud rate is not marked strict, so its options do not limit
    // it in the same way.
    QVERIFY(device.getParam(QStringLiteral("parity"))->getStrictOptions());
    QVERIFY(!device.getParam(QStringLiteral("baudrate"))->getStrictOptions());
}

QTEST_GUILESS_MAIN(TestSerialNames)
#include "tst_serialnames.moc"
