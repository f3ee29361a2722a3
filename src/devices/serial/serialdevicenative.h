#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QElapsedTimer>
#include <QMutex>

#include <memory>

/// A serial transport through the terminal interface directly: a raw line of
/// 8 data bits, no parity, one stop bit at one of five speeds. It never waits
/// for an answer; it reads what the port holds when `read` is invoked and at
/// the start of every `write`.
class QUARN_EXPORT SerialDeviceNative : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(SerialDeviceNative)
public:
    SerialDeviceNative();
    ~SerialDeviceNative() override;

    bool initialise() override;
    void deinitialise() override;

    /// Tells the line direction; a subclass may switch its line here.
    virtual void switchRW(bool writing);

    static DeviceTypeInfo typeInfo()
    {
        DeviceTypeInfo info(categoryIO);
        info.threadingPolicy = DeviceTypeInfo::OwnThread;
        return info;
    }

    /// The most bytes one read takes off the port.
    static constexpr int readChunk = 256;

signals:
    void output(QByteArray bufferByteArray);
    void output(QString str);
    void isWriting(bool writing);
    void queryTime(int value);
    void responseRatio(double value);
    void writesNumber(int value);
    void readsNumber(int value);
    void writeTime(int value);
    void readTime(int value);
    void timeoutsNumber(int value);

public slots:
    void write(QByteArray bufferByteArray);
    bool read(QString& receive);
    bool read();

private:
    bool fail(const QString& text);
    void closePort();
    /// Opens and sets up the port; the reason in `failure` when it cannot.
    bool openPort(QString* failure);
    /// Whether the open port hung up or failed for good.
    bool portHungUp() const;
    void closeLostPort(int systemError);
    /// A port lost earlier is opened again when the device next uses it.
    bool portReady();

    QMutex m_writeLock;
    int m_fd = -1;
    QString m_path;
    unsigned int m_speed = 0;
    // The port was lost while initialised and is tried again at each use.
    bool m_lost = false;
    qint32 m_timeout = 0;
    bool m_autoTimeout = false;
    std::unique_ptr<QElapsedTimer> m_elapsed;
    qint64 m_writes = 0;
    qint64 m_reads = 0;
    qint64 m_timeouts = 0;
    qint32 m_forceDelay = 0;
};
