#pragma once

#include "devices/modbus/modbusanswerreader.h"
#include "model/basedevice.h"
#include "quarn_export.h"

#include <QByteArray>

/// A Modbus master for one slave and one register range: builds read and
/// write requests in RTU or one of two TCP framings for a transport device,
/// gathers the answers and emits their data with failure counters.
class QUARN_EXPORT ModbusDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(ModbusDevice)
public:
    ModbusDevice();

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryBus); }

signals:
    void write(QByteArray writeData);
    void output(QByteArray readData);
    void outputWithRegister(QByteArray readData, ushort startRegister);
    void crcFailedCount(int count);
    void parseFailedCount(int count);
    void responseRatio(double ratio);
    void writeOk();
    void readOk();

public slots:
    void update();
    void inputData(QByteArray inputData);
    void read(QByteArray data);
    void read(QByteArray data, QString receiver);
    void input(QByteArray data);
    void input(QByteArray data, QString receiver);

private:
    void sendMessage(const QByteArray& payload);
    void handle(const ModbusAnswer& answer);
    void emitData(const QByteArray& data);
    void logCrcFailure(const QByteArray& frame) const;

    quint8 m_address = 0;
    // Zero until the first initialisation: no function, so nothing is sent.
    quint8 m_command = 0;
    quint16 m_startRegister = 0;
    quint16 m_registerCount = 0;
    QByteArray m_requestTemplate;
    QByteArray m_pendingWriteBytes;
    bool m_crcEnabled = true;
    bool m_parseWriteResponse = true;
    ModbusAnswerReader::Framing m_framing = ModbusAnswerReader::Rtu;
    qint32 m_crcFailures = 0;
    qint32 m_parseFailures = 0;
    qint32 m_requestsSent = 0;
    qint32 m_answersAccepted = 0;
    ModbusAnswerReader m_reader;
};
