#pragma once

#include "devices/serial/requestresponsetransport.h"
#include "quarn_export.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QSerialPort>

#include <memory>

/// The transport device of a serial line: runs the request-response
/// exchanges over a `QSerialPort` with its port settings, line-control pins,
/// an adaptive time-out ("auto"), reconnection of a port that failed to open
/// and a lock around each exchange.
class QUARN_EXPORT SerialDevice : public RequestResponseTransport
{
    Q_OBJECT
    Q_DISABLE_COPY(SerialDevice)
public:
    SerialDevice();
    ~SerialDevice() override;

    bool initialise() override;
    void deinitialise() override;

    /// Tells the line direction; a subclass may drive a direction pin here.
    virtual void switchRW(bool writing);

    static DeviceTypeInfo typeInfo()
    {
        DeviceTypeInfo info(categoryIO);
        info.threadingPolicy = DeviceTypeInfo::OwnThread;
        return info;
    }

    /// How often a port that failed to open is tried again (ms); tests may
    /// shorten it.
    static int reconnectInterval;

    // The text-free read slots are the transport's own.
    using RequestResponseTransport::read;

signals:
    void output(QByteArray bufferByteArray);
    void output(QString str);
    void isWriting(bool writing);

public slots:
    bool read(QString& receive, int remainingTime);
    bool read(QString& receive);
    void bytesWritten(qlonglong bytes);
    void setDataTerminalReady(bool set);
    void setRequestToSend(bool set);
    void setBreakEnabled(bool set);
    void setPinout(bool dtr, bool rts, bool be);
    void reconnect();

protected:
    bool lineOpen() const override;
    bool writeToLine(const QByteArray& data) override;
    bool waitLineWritten(int msecs) override;
    bool waitLineReadable(int msecs) override;
    QByteArray takeLineData() override;
    void gatherAnswer(QByteArray& answer, const QElapsedTimer& clock, int limit) override;
    void deliverToOutputs(const QByteArray& answer, QString* receive) override;
    void beginExchange() override;
    void endExchange() override;
    void adaptTimeout() override;
    void exchangeFinished(int queryTimeMs) override;

private:
    bool setUpPort(QString* failure);
    void closePort();
    void portError(QSerialPort::SerialPortError code);
    /// Why the open line is gone (hung up, failing its own I/O, its device
    /// node gone), or empty while it is healthy.
    QString lineGoneReason() const;
    void closeLostPort(const QString& reason);
    void startReconnecting();

    std::unique_ptr<QSerialPort> m_port;
    std::unique_ptr<ScheduledTimer> m_reconnectTimer;
    std::unique_ptr<QElapsedTimer> m_answerClock;
    QMutex m_writeLock;
    bool m_autoTimeout = false;
    bool m_autoReconnect = false;
    // The open port failed: no exchange runs on it until it is closed and
    // opened again.
    bool m_lost = false;
    // A lost port was closed; its next opening is a recovery.
    bool m_recovering = false;
    qint32 m_baudRate = 9600;
    QSerialPort::DataBits m_dataBits = QSerialPort::Data8;
    QSerialPort::Parity m_parity = QSerialPort::NoParity;
    QSerialPort::StopBits m_stopBits = QSerialPort::OneStop;
    QSerialPort::FlowControl m_flowControl = QSerialPort::NoFlowControl;
    // The adaptive time-out follows measured answer times: the last one and
    // whether the last blocking exchange went unanswered.
    int m_lastAnswerTime = -1;
    bool m_lastExchangeMissed = false;
};
