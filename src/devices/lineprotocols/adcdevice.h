#pragma once

#include "model/basedevice.h"
#include "model/devicecategories.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QString>

/// Polls a DCON analog input module for all its channels and emits one value
/// per channel, from answers in signed decimal fields or in four hexadecimal
/// digits per channel.
class QUARN_EXPORT AdcDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(AdcDevice)
public:
    AdcDevice();
    ~AdcDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categorySensors); }

signals:
    void write(QByteArray data);
    /// Channels are numbered from 0 in the order of the answer.
    void output(int channel, double value);

public slots:
    void update();
    void read(QByteArray input, QString receiver);
    void read(QByteArray input);

private:
    void handleAnswer(const QString& answer);
    /// False when a group does not read: the answer is then decimal.
    bool emitHexadecimal(const QString& answer);
    void emitDecimal(const QString& answer);

    int m_address = 1;
    QString m_textBuffer;
    QByteArray m_request;
};
