#pragma once

#include "quarn_export.h"

#include <QByteArray>
#include <QList>

/// One answer, or one thing given up, found in the bytes a Modbus slave sent.
struct ModbusAnswer
{
    enum Outcome : qint32 {
        /// A well-formed answer to the own request.
        Accepted,
        /// A frame whose CRC does not match; `frame` holds it.
        CrcFailed,
        /// The slave refused the request; `exceptionCode` says why.
        Exception,
        /// An answer that never completed, or one too malformed to read.
        GivenUp
    };

    Outcome outcome = Accepted;
    /// Accepted: the data to emit, when `hasData`.
    QByteArray data;
    bool hasData = false;
    /// Accepted answer to a write request that confirms it.
    bool confirmed = false;
    QByteArray frame;
    quint8 exceptionCode = 0;
};

/// Gathers the answers of one Modbus slave from pieces of any size, in RTU
/// or one of the two TCP framings, and judges them against the last request.
/// It keeps no more than `maxBufferedBytes` between two pieces.
class QUARN_EXPORT ModbusAnswerReader
{
public:
    enum Framing : qint32 { Rtu = 0, ModbusTcp = 1, TcpNoLength = 2 };

    /// Bytes kept while an answer is gathered; the oldest go first.
    static constexpr int maxBufferedBytes = 1024;

    struct Setup
    {
        quint8 address = 0;
        quint8 command = 0;
        Framing framing = Rtu;
        bool crcEnabled = true;
        bool waitLongResponse = false;
    };

    /// Starts afresh for a new slave, function or framing, forgetting the
    /// last request.
    void reset(const Setup& setup);
    /// The request just sent, complete with header or CRC.
    void setRequest(const QByteArray& request);
    QList<ModbusAnswer> read(const QByteArray& data);

    static bool isWriteCommand(int command) { return command == 5 || command == 6 || command == 16; }
    static bool isReadCommand(int command) { return command >= 1 && command <= 4; }

private:
    enum class Step { Consumed, Wait, WaitForEcho, Failed };

    void append(const QByteArray& data);
    void readRtu(QList<ModbusAnswer>& answers);
    Step judgeRtu(QList<ModbusAnswer>& answers);
    bool checkCrc(const QByteArray& frame, QList<ModbusAnswer>& answers) const;
    void readTcp(QList<ModbusAnswer>& answers);
    void judgeTcp(const QByteArray& body, QList<ModbusAnswer>& answers) const;
    /// Address, function code and four bytes of a write answer.
    ModbusAnswer judgeWrite(const QByteArray& head) const;
    int frameStart(int from) const;
    /// Drops everything up to the next frame start, keeping a last byte that
    /// may begin one.
    void dropToNextFrame();
    /// Drops everything but a last byte that may begin a frame.
    void keepTrailingAddress();

    Setup m_setup;
    QByteArray m_buffer;
    QByteArray m_request;
    // The request without TCP header and CRC: address, function, register,
    // register count or value, payload.
    QByteArray m_requestPdu;
};
