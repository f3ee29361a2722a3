#pragma once

#include "devices/lineprotocols/asciicanline.h"

#include <QByteArray>

/// Cuts the bytes it is given into chunks of the configured length and emits
/// each as one ASCII CAN line for the adapter.
class QUARN_EXPORT CanbusOutputMessage : public AsciiCanLine
{
    Q_OBJECT
    Q_DISABLE_COPY(CanbusOutputMessage)
public:
    CanbusOutputMessage();
    ~CanbusOutputMessage() override;

    /// Refuses a length that is no CAN frame and an identifier that does not
    /// fit its three digits.
    bool initialise() override;

signals:
    /// One complete line.
    void output(QByteArray readData);

public slots:
    /// Bytes to send; a rest shorter than a chunk waits for more.
    void read(QByteArray data);

private:
    QByteArray m_dataBuffer;
};
