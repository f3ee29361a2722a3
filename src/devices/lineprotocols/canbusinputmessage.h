#pragma once

#include "devices/lineprotocols/asciicanline.h"

#include <QByteArray>

/// Cuts the bytes of an ASCII CAN adapter into lines and emits the data of
/// those that carry the configured identifier and length.
class QUARN_EXPORT CanbusInputMessage : public AsciiCanLine
{
    Q_OBJECT
    Q_DISABLE_COPY(CanbusInputMessage)
public:
    CanbusInputMessage();
    ~CanbusInputMessage() override;

signals:
    void output(QByteArray readData);

public slots:
    void read(QByteArray data);

private:
    /// One line between its "t" and its carriage return.
    void handleLine(const QByteArray& line);

    QByteArray m_lineBuffer;
};
