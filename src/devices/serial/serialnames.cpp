/*
 * Defines the parameter keys and the tables that turn configuration words into port settings. Four
 * tables yield `QSerialPort` enumerators and the speed table yields terminal-interface constants.
 * The devices offer a table's names as choices and look the configured text up in the same table,
 * so a new row extends both at once.
 */
#include "devices/serial/serialnames.h"

#include <termios.h>

namespace SerialNames {
const QString dataBitsKey = QStringLiteral("databits");
const QString parityKey = QStringLiteral("parity");
const QString stopBitsKey = QStringLiteral("stopbits");
const QString flowControlKey = QStringLiteral("flowcontrol");
// Used by both devices: one reads the value as a number, the other looks it up as text in the
// speed table.
const QString baudrateKey = QStringLiteral("baudrate");
} // namespace SerialNames

// "9" is offered but is no setting of the serial library; the serial device
// refuses it when it sets up the port.
template <>
const std::vector<SerialDataBitsTable::Row> SerialDataBitsTable::arguments{
    {QStringLiteral("5"), QSerialPort::Data5},
    {QStringLiteral("6"), QSerialPort::Data6},
    {QStringLiteral("7"), QSerialPort::Data7},
    {QStringLiteral("8"), QSerialPort::Data8},
    {QStringLiteral("9"), static_cast<QSerialPort::DataBits>(9)},
};

// The device's default is the text "no", so that row has to stay, here and in the flow control
// table.
template <>
const std::vector<SerialParityTable::Row> SerialParityTable::arguments{
    {QStringLiteral("odd"), QSerialPort::OddParity},
    {QStringLiteral("even"), QSerialPort::EvenParity},
    {QStringLiteral("no"), QSerialPort::NoParity},
};

template <>
const std::vector<SerialStopBitsTable::Row> SerialStopBitsTable::arguments{
    {QStringLiteral("1"), QSerialPort::OneStop},
    {QStringLiteral("1.5"), QSerialPort::OneAndHalfStop},
    {QStringLiteral("2"), QSerialPort::TwoStop},
};

template <>
const std::vector<SerialFlowControlTable::Row> SerialFlowControlTable::arguments{
    {QStringLiteral("sw"), QSerialPort::SoftwareControl},
    {QStringLiteral("hw"), QSerialPort::HardwareControl},
    {QStringLiteral("no"), QSerialPort::NoFlowControl},
};

// The B constants are codes that need not equal the speed, as on Linux, so a configured number
// cannot be passed on directly. A speed without a row is refused at start.
template <>
const std::vector<SerialBaudrateTable::Row> SerialBaudrateTable::arguments{
    {QStringLiteral("4800"), B4800},
    {QStringLiteral("9600"), B9600},
    {QStringLiteral("19200"), B19200},
    {QStringLiteral("38400"), B38400},
    {QStringLiteral("115200"), B115200},
};
