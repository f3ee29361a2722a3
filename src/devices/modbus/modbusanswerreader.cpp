#include "devices/modbus/modbusanswerreader.h"

#include "devices/modbus/modbuscrc.h"

#include <QDebug>

namespace {

constexpr quint8 exceptionFlag = 0x80;
constexpr int tcpHeaderSize = 6;
// The unit identifier and at most 253 bytes of protocol data unit.
constexpr int maxTcpLength = 254;
// Address, function code, exception code and CRC.
constexpr int exceptionFrameSize = 5;
// Address, function code, register, value or count; the CRC follows when
// the line uses one.
constexpr int writeHeadSize = 6;
constexpr int crcSize = 2;

quint8 byteAt(const QByteArray& bytes, int index)
{
    return static_cast<quint8>(bytes.at(index));
}

ModbusAnswer givenUp()
{
    ModbusAnswer answer;
    answer.outcome = ModbusAnswer::GivenUp;
    return answer;
}

ModbusAnswer exception(quint8 code)
{
    ModbusAnswer answer;
    answer.outcome = ModbusAnswer::Exception;
    answer.exceptionCode = code;
    return answer;
}

ModbusAnswer accepted(const QByteArray& data)
{
    ModbusAnswer answer;
    answer.data = data;
    answer.hasData = true;
    return answer;
}

} // namespace

void ModbusAnswerReader::reset(const Setup& setup)
{
    m_setup = setup;
    m_buffer.clear();
    // A request of another slave, function or framing confirms nothing.
    m_request.clear();
    m_requestPdu.clear();
}

void ModbusAnswerReader::setRequest(const QByteArray& request)
{
    m_request = request;
    if (m_setup.framing == Rtu)
        m_requestPdu = m_setup.crcEnabled ? request.chopped(2) : request;
    else
        m_requestPdu = request.mid(tcpHeaderSize);
}

QList<ModbusAnswer> ModbusAnswerReader::read(const QByteArray& data)
{
    QList<ModbusAnswer> answers;
    append(data);
    if (m_setup.framing == Rtu)
        readRtu(answers);
    else
        readTcp(answers);
    return answers;
}

void ModbusAnswerReader::append(const QByteArray& data)
{
    m_buffer.append(data);
    const int excess = m_buffer.size() - maxBufferedBytes;
    if (excess > 0) {
        qDebug().noquote() << QStringLiteral("Modbus: receive buffer full, %1 oldest bytes dropped").arg(excess);
        m_buffer.remove(0, excess);
    }
}

int ModbusAnswerReader::frameStart(int from) const
{
    const char address = static_cast<char>(m_setup.address);
    const char command = static_cast<char>(m_setup.command);
    const char refused = static_cast<char>(m_setup.command | exceptionFlag);
    for (int i = m_buffer.indexOf(address, from); i >= 0 && i + 1 < m_buffer.size();
         i = m_buffer.indexOf(address, i + 1)) {
        const char code = m_buffer.at(i + 1);
        if (code == command || code == refused)
            return i;
    }
    return -1;
}

void ModbusAnswerReader::dropToNextFrame()
{
    const int next = frameStart(1);
    if (next > 0)
        m_buffer.remove(0, next);
    else
        keepTrailingAddress();
}

void ModbusAnswerReader::keepTrailingAddress()
{
    // A frame start split between two pieces shows only its address.
    const bool keep = !m_buffer.isEmpty() && byteAt(m_buffer, m_buffer.size() - 1) == m_setup.address;
    m_buffer = keep ? m_buffer.right(1) : QByteArray();
}

void ModbusAnswerReader::readRtu(QList<ModbusAnswer>& answers)
{
    forever {
        const int start = frameStart(0);
        if (start < 0) {
            keepTrailingAddress();
            return;
        }
        m_buffer.remove(0, start);
        switch (judgeRtu(answers)) {
        case Step::Consumed:
            break;
        case Step::Failed:
            dropToNextFrame();
            break;
        case Step::WaitForEcho:
            return;
        case Step::Wait: {
            // An answer that has not completed: a later frame start means it
            // never will, unless long answers may hold frame starts.
            const int next = frameStart(1);
            if (next <= 0 || m_setup.waitLongResponse)
                return;
            answers.append(givenUp());
            m_buffer.remove(0, next);
            break;
        }
        }
    }
}

ModbusAnswerReader::Step ModbusAnswerReader::judgeRtu(QList<ModbusAnswer>& answers)
{
    const quint8 code = byteAt(m_buffer, 1);
    if (code & exceptionFlag) {
        if (m_buffer.size() < exceptionFrameSize)
            return Step::Wait;
        const QByteArray frame = m_buffer.left(exceptionFrameSize);
        if (!checkCrc(frame, answers))
            return Step::Failed;
        answers.append(exception(byteAt(frame, 2)));
        m_buffer.remove(0, exceptionFrameSize);
        return Step::Consumed;
    }

    // On half-duplex lines the request comes back first. Answers to codes 5
    // and 6 equal their requests, so only the others can be told apart.
    const bool echoPossible = !m_request.isEmpty() && m_setup.command != 5 && m_setup.command != 6;
    if (echoPossible && m_buffer.startsWith(m_request)) {
        m_buffer.remove(0, m_request.size());
        return Step::Consumed;
    }
    const bool partialEcho = echoPossible && m_request.startsWith(m_buffer);

    const bool write = isWriteCommand(m_setup.command);
    // A slave that is sent no CRC appends none to its write answers; waiting
    // for two more bytes would take them from the next answer.
    const int writeAnswerSize = writeHeadSize + (m_setup.crcEnabled ? crcSize : 0);
    const int size = write ? writeAnswerSize : (m_buffer.size() < 3 ? 0 : byteAt(m_buffer, 2) + 5);
    if (size == 0 || m_buffer.size() < size)
        return partialEcho ? Step::WaitForEcho : Step::Wait;
    const QByteArray frame = m_buffer.left(size);
    if (partialEcho && (!m_setup.crcEnabled || modbusCrc16(frame) != 0))
        return Step::WaitForEcho;
    if (!checkCrc(frame, answers))
        return Step::Failed;
    if (!write)
        answers.append(accepted(frame.mid(3, size - 5)));
    else if (m_setup.command == 5 && !m_setup.crcEnabled)
        answers.append(ModbusAnswer()); // consumed whole; a coil's answer confirms its write only with its CRC
    else
        answers.append(judgeWrite(frame.left(writeHeadSize)));
    m_buffer.remove(0, size);
    return Step::Consumed;
}

bool ModbusAnswerReader::checkCrc(const QByteArray& frame, QList<ModbusAnswer>& answers) const
{
    if (!m_setup.crcEnabled || modbusCrc16(frame) == 0)
        return true;
    ModbusAnswer failure;
    failure.outcome = ModbusAnswer::CrcFailed;
    failure.frame = frame;
    answers.append(failure);
    return false;
}

ModbusAnswer ModbusAnswerReader::judgeWrite(const QByteArray& head) const
{
    ModbusAnswer answer;
    if (m_requestPdu.size() < writeHeadSize)
        return answer;
    switch (m_setup.command) {
    case 5:
        // The slave answers with the coil's register and its new state.
        if (head.mid(2, 2) == m_requestPdu.mid(2, 2)) {
            answer.data = head.mid(4, 2);
            answer.hasData = true;
            answer.confirmed = true;
        }
        break;
    case 6:
        answer.confirmed = head == m_requestPdu.left(writeHeadSize);
        break;
    default:
        answer.confirmed = head.mid(4, 2) == m_requestPdu.mid(4, 2);
        break;
    }
    return answer;
}

void ModbusAnswerReader::readTcp(QList<ModbusAnswer>& answers)
{
    while (m_buffer.size() >= tcpHeaderSize) {
        const int length = byteAt(m_buffer, 4) * 256 + byteAt(m_buffer, 5);
        if (length < 2 || length > maxTcpLength) {
            qDebug().noquote() << QStringLiteral("Modbus: malformed TCP header, length %1; %2 bytes dropped")
                                      .arg(length)
                                      .arg(m_buffer.size());
            answers.append(givenUp());
            m_buffer.clear();
            return;
        }
        if (m_buffer.size() < tcpHeaderSize + length)
            return;
        const QByteArray body = m_buffer.mid(tcpHeaderSize, length);
        m_buffer.remove(0, tcpHeaderSize + length);
        judgeTcp(body, answers);
    }
}

void ModbusAnswerReader::judgeTcp(const QByteArray& body, QList<ModbusAnswer>& answers) const
{
    // Answers of other units and functions are not for this master.
    const quint8 code = byteAt(body, 1);
    if (byteAt(body, 0) != m_setup.address || (code & ~exceptionFlag) != m_setup.command)
        return;
    if (code & exceptionFlag) {
        answers.append(exception(body.size() > 2 ? byteAt(body, 2) : 0));
        return;
    }
    if (isWriteCommand(m_setup.command)) {
        answers.append(body.size() < writeHeadSize ? givenUp() : judgeWrite(body.left(writeHeadSize)));
        return;
    }
    const int dataStart = m_setup.framing == ModbusTcp ? 3 : 2;
    answers.append(body.size() < dataStart ? givenUp() : accepted(body.mid(dataStart)));
}
