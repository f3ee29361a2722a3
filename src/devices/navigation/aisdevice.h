#pragma once

#include "devices/navigation/nmeastreamreader.h"
#include "model/basedevice.h"
#include "quarn_export.h"

/// Receiver of AIS sentences (!AIVDM and the like): checks them and joins
/// the fragments of a message into one armoured payload.
class QUARN_EXPORT AISDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(AISDevice)
public:
    AISDevice();
    ~AISDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categorySensors); }

signals:
    void output(QString aisMsg, int fill_bits);
    void output(QString aisMsgfb);

public slots:
    void read(QByteArray data);

private:
    void processNmeaString(const QString& sentence);
    void emitMessage(const QString& payload, int fillBits);
    void abandonMessage();

    NmeaStreamReader m_reader;
    QString m_payload;
    bool m_inProgress = false;
    int m_expectedTotal = 1;
    int m_sequenceId = 0;
    int m_lastFragment = 1;
};
