#pragma once

#include "model/basedevice.h"
#include "model/devicecategories.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QString>

/// Polls one channel of an I-7065 module with its two queries in turn and
/// emits the decimal value of the module's "!AA..." answers.
class QUARN_EXPORT i7065device : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(i7065device)
public:
    i7065device();
    ~i7065device() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryIO); }

signals:
    void write(QByteArray data);
    void output(int channel, double value);

public slots:
    /// Sends the next of the two queries.
    void update();
    void read(QByteArray data, QString receiver);
    void read(QByteArray data);

private:
    void handleLine(const QString& line);

    int m_channel = 1;
    // Survives re-initialisation, so that the alternation goes on.
    bool m_secondQueryNext = false;
    int m_address = 1;
    QString m_textBuffer;
    QByteArray m_firstQuery;
    QByteArray m_secondQuery;
};
