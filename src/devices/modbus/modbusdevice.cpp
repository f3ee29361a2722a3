/*
 * Turns configuration and write data into Modbus request frames and sorts the answers into
 * signals. initialise() checks the parameters and builds the fixed front of the frames once;
 * update() for reads and inputData() for writes then go through sendMessage(), which adds payload,
 * length or CRC, tells m_reader the request and emits it. Received bytes pass through read() to
 * m_reader, whose answers handle() turns into data, success signals or failure counts. handle()
 * records the results and the next sendMessage() reports them. Until isInitialised() holds, the
 * slots do nothing.
 */
#include "devices/modbus/modbusdevice.h"

#include "devices/modbus/modbuscrc.h"
#include "devices/modbus/modbusnames.h"

#include <QDebug>

namespace {

constexpr int tcpHeaderSize = 6;
// Code 16 carries the data size in one byte: at most 127 registers of two.
constexpr int maxWriteRegisters = 127;

QString hexBytes(const QByteArray& bytes, const QString& separator)
{
    QString text;
    for (const char byte : bytes)
        text += QStringLiteral("%1").arg(static_cast<quint8>(byte), 2, 16, QLatin1Char('0')).toUpper() + separator;
    return text;
}

// Overwrites two bytes that must already exist at the offset, so callers append room first. 0x0103
// is stored as 01 03; bits above the low sixteen are dropped.
void putBigEndian16(QByteArray& bytes, int offset, int value)
{
    bytes[offset] = static_cast<char>((value >> 8) & 0xFF);
    bytes[offset + 1] = static_cast<char>(value & 0xFF);
}

} // namespace

ModbusDevice::ModbusDevice()
{
    using namespace ModbusNames;
    Param* param = addParam(address, QStringLiteral("50"), QStringList(), true);
    param->setDisplayName(tr("Address"));
    param->setDescription(tr("Modbus slave address of the physical device"));
    param->setIsHexNumber(true);

    param = addParam(command, QStringLiteral("4"), QStringList(), true);
    param->setDisplayName(tr("Command"));
    param->setDescription(tr("Modbus command number. \nSupported read commands are 0x1, 0x2, 0x3, 0x4. \nSupported "
                             "write commands are 0x5, 0x6 and 0x10."));
    param->setIsHexNumber(true);

    param = addParam(registerKey, QStringLiteral("103"), QStringList(), true);
    param->setDisplayName(tr("Register"));
    param->setDescription(tr("Address of the first Modbus register that will be read/written to"));
    param->setIsHexNumber(true);

    param = addParam(length, QStringLiteral("1"), QStringList(), true);
    param->setDisplayName(tr("Length"));
    param->setDescription(tr("Number of registers including the first one that need to be read/written to"));

    param = addParam(crcEnabled, QStringLiteral("true"), QStringList(), true);
    param->setDisplayName(tr("Use CRC"));
    param->setDescription(tr("Determines whether device needs to append CRC to requests and check CRC of received "
                             "answers. \nDoesn't affect TCP mode, since Modbus TCP does not use CRC at all."));

    param = addParam(parseWriteResponse, QStringLiteral("true"), QStringList(), true);
    param->setDisplayName(tr("Parse write response"));
    param->setDescription(tr("Determines whether device needs to parse responses to writing commands to determine "
                             "their success"));

    param = addParam(waitLongResponse, QStringLiteral("false"), QStringList(), true);
    param->setDisplayName(tr("Await long response"));
    param->setDescription(tr("Determines whether device needs to wait for long answers which length exceeds buffer "
                             "length or skip them"));

    param = addParam(protocol, protocolRtu, {protocolRtu, protocolTcp, protocolTcpNoLength}, true);
    param->setDisplayName(tr("Protocol"));
    param->setDescription(tr("Determines Modbus protocol in use. RTU is the default option which is used by some "
                             "devices even over TCP. \nModbus TCP messages contain addition header and do not use "
                             "CRC. \n\"%1\" option is used by certain devices relying on wrong version of Modbus TCP "
                             "protocol that skips length")
                              .arg(protocolTcpNoLength));
}

bool ModbusDevice::initialise()
{
    using namespace ModbusNames;
    const int newAddress = getParam(address)->operator HexInt();
    const int newCommand = getParam(command)->operator HexInt();
    const int newRegister = getParam(registerKey)->operator HexInt();
    const int newCount = *getParam(length);
    const bool newCrc = *getParam(crcEnabled);
    const bool newWaitLong = *getParam(waitLongResponse);
    const bool newParseWrite = *getParam(parseWriteResponse);
    const QString protocolText = *getParam(protocol);

    setDescription(QStringLiteral("%1 %2 %3 %4").arg(newAddress).arg(newCommand).arg(newRegister).arg(newCount));
    if (!paramsOk())
        return false;
    if (!ModbusAnswerReader::isReadCommand(newCommand) && !ModbusAnswerReader::isWriteCommand(newCommand))
        return error(tr("Modbus command isn't supported"));
    // A value cut to its field would address another slave or register.
    if (newAddress < 0 || newAddress > 0xFF)
        return error(tr("Modbus address %1 is out of the range 0 to 255").arg(newAddress));
    if (newRegister < 0 || newRegister > 0xFFFF)
        return error(tr("Modbus register %1 is out of the range 0 to 65535").arg(newRegister));
    // Counted in bytes, 128 registers would be 256, which inputData() would cut to 0 when it
    // stores the size in one byte.
    const int maxCount = newCommand == 16 ? maxWriteRegisters : 0xFFFF;
    if (newCount < 0 || newCount > maxCount)
        return error(tr("Modbus register count %1 is out of the range 0 to %2").arg(newCount).arg(maxCount));

    // Past the last check: a refused configuration returns earlier and leaves these fields, the
    // template, the reader and the counters as they were.
    m_address = static_cast<quint8>(newAddress);
    m_command = static_cast<quint8>(newCommand);
    m_startRegister = static_cast<quint16>(newRegister);
    m_registerCount = static_cast<quint16>(newCount);
    m_crcEnabled = newCrc;
    m_parseWriteResponse = newParseWrite;
    if (protocolText.compare(protocolRtu, Qt::CaseInsensitive) == 0)
        m_framing = ModbusAnswerReader::Rtu;
    else if (protocolText.compare(protocolTcp, Qt::CaseInsensitive) == 0)
        m_framing = ModbusAnswerReader::ModbusTcp;
    else
        m_framing = ModbusAnswerReader::TcpNoLength;

    // The template is the part that stays the same in each request. Address 0x50, command 4,
    // register 0x103 and count 1 give 50 04 01 03 00 01 in RTU; the TCP framings put 00 00 00 00
    // 00 06 in front.
    m_requestTemplate.clear();
    if (m_framing != ModbusAnswerReader::Rtu)
        m_requestTemplate.fill('\0', tcpHeaderSize);
    m_requestTemplate.append(static_cast<char>(m_address));
    m_requestTemplate.append(static_cast<char>(m_command));
    m_requestTemplate.append(QByteArray(2, '\0'));
    putBigEndian16(m_requestTemplate, m_requestTemplate.size() - 2, m_startRegister);
    // Commands 5 and 6 write a single item, so no count follows its address; the two value bytes
    // come later as the payload.
    if (m_command != 5 && m_command != 6) {
        m_requestTemplate.append(QByteArray(2, '\0'));
        putBigEndian16(m_requestTemplate, m_requestTemplate.size() - 2, m_registerCount);
    }
    if (m_framing != ModbusAnswerReader::Rtu)
        putBigEndian16(m_requestTemplate, 4, m_requestTemplate.size() - tcpHeaderSize);

    ModbusAnswerReader::Setup setup;
    setup.address = m_address;
    setup.command = m_command;
    setup.framing = m_framing;
    setup.crcEnabled = m_crcEnabled;
    setup.waitLongResponse = newWaitLong;
    m_reader.reset(setup);
    // A byte left over from the earlier configuration must not become half of a value for the new
    // register.
    m_pendingWriteBytes.clear();
    m_crcFailures = 0;
    m_parseFailures = 0;
    m_requestsSent = 0;
    m_answersAccepted = 0;
    return true;
}

void ModbusDevice::update()
{
    if (!isInitialised())
        return;
    // Write requests need data, which only inputData() supplies, so a poll can't form one.
    if (ModbusAnswerReader::isWriteCommand(m_command)) {
        qDebug() << "Modbus: warning! ignoring update signal in write-mode";
        return;
    }
    sendMessage(QByteArray());
}

void ModbusDevice::inputData(QByteArray inputData)
{
    if (!isInitialised())
        return;
    switch (m_command) {
    case 5:
    case 6:
        // Data may come in pieces of any size: each two bytes make one request, and an odd byte
        // waits for the next call. Three bytes and then one send a request in each call.
        m_pendingWriteBytes.append(inputData);
        while (m_pendingWriteBytes.size() >= 2) {
            sendMessage(m_pendingWriteBytes.left(2));
            m_pendingWriteBytes.remove(0, 2);
        }
        break;
    case 16: {
        // The byte count must describe the registers the request names.
        const int expected = 2 * m_registerCount;
        if (inputData.size() != expected) {
            qDebug().noquote() << QStringLiteral("ModbusDevice: Warning: %1 bytes given for writing, %2 expected")
                                      .arg(inputData.size())
                                      .arg(expected);
            return;
        }
        // The byte count goes ahead of the data: two registers give 04 and then four bytes.
        // Nothing is gathered between calls, so one call must bring the whole block.
        sendMessage(QByteArray(1, static_cast<char>(expected)) + inputData);
        break;
    }
    default:
        qDebug().noquote() << QStringLiteral("ModbusDevice: Warning: strange command for writing: %1").arg(m_command);
        break;
    }
}

void ModbusDevice::sendMessage(const QByteArray& payload)
{
    QByteArray request = m_requestTemplate + payload;
    // The CRC is taken after the payload is joined, since it must cover it. The TCP framings get
    // none even when m_crcEnabled is set.
    if (m_framing == ModbusAnswerReader::Rtu) {
        if (m_crcEnabled) {
            const quint16 crc = modbusCrc16(request);
            request.append(static_cast<char>(crc & 0xFF));
            request.append(static_cast<char>(crc >> 8));
        }
    } else {
        // The payload has lengthened the frame, so the template's length no longer holds: command
        // 16 with two registers has 6 + 1 + 4 = 11 bytes after the header.
        putBigEndian16(request, 4, request.size() - tcpHeaderSize);
    }
    // The reader must know the request before it is emitted, because a directly connected
    // transport can deliver the answer while the emit is still running.
    m_reader.setRequest(request);
    emit write(request);
    // Reported before this request counts: NaN until one was sent.
    emit responseRatio(static_cast<double>(m_answersAccepted) / static_cast<double>(m_requestsSent));
    emit crcFailedCount(m_crcFailures);
    emit parseFailedCount(m_parseFailures);
    ++m_requestsSent;
}

void ModbusDevice::read(QByteArray data)
{
    if (!isInitialised())
        return;
    // With response parsing off, answers to writes are dropped before the reader sees them, so
    // they bring neither writeOk nor a failure count.
    if (ModbusAnswerReader::isWriteCommand(m_command) && !m_parseWriteResponse)
        return;
    for (const ModbusAnswer& answer : m_reader.read(data))
        handle(answer);
}

void ModbusDevice::read(QByteArray data, QString receiver)
{
    if (!isInitialised())
        return;
    // An empty receiver name lets the data through; otherwise it must equal this device's object
    // name, letter case included.
    if (receiver.isEmpty() || receiver == objectName())
        read(data);
}

void ModbusDevice::input(QByteArray data)
{
    read(data);
}

void ModbusDevice::input(QByteArray data, QString receiver)
{
    read(data, receiver);
}

void ModbusDevice::handle(const ModbusAnswer& answer)
{
    switch (answer.outcome) {
    case ModbusAnswer::Accepted:
        ++m_answersAccepted;
        if (answer.hasData)
            emitData(answer.data);
        // readOk follows the acceptance of writes as well, while writeOk needs a confirmed answer.
        // Data goes out ahead of both.
        if (answer.confirmed)
            emit writeOk();
        emit readOk();
        break;
    // Failures are just counted here; listeners get the new numbers with the next request.
    case ModbusAnswer::CrcFailed:
        logCrcFailure(answer.frame);
        ++m_crcFailures;
        break;
    case ModbusAnswer::Exception:
        qDebug().noquote() << objectName() + QStringLiteral(": exception answer, code %1").arg(answer.exceptionCode);
        ++m_parseFailures;
        break;
    case ModbusAnswer::GivenUp:
        ++m_parseFailures;
        break;
    }
}

void ModbusDevice::emitData(const QByteArray& data)
{
    emit output(data);
    emit outputWithRegister(data, m_startRegister);
}

void ModbusDevice::logCrcFailure(const QByteArray& frame) const
{
    // The frame must hold at least two bytes, since its last two are taken as the received CRC and
    // chopped() may not remove more than there is.
    const QString calculated = QStringLiteral("%1").arg(modbusCrc16(frame.chopped(2)), 4, 16, QLatin1Char('0')).toUpper();
    qDebug().noquote() << objectName() + QStringLiteral(": CRC check failed! Received CRC: ") +
                              hexBytes(frame.right(2), QString()) + QStringLiteral("; calculated CRC: ") + calculated;
    qDebug().noquote() << QStringLiteral("Message: ") + hexBytes(frame, QStringLiteral(" "));
}
