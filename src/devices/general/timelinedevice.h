#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QChar>
#include <QMap>
#include <QString>
#include <QVector>

/// Plays a table of values back by time: a file of rows "time value value
/// ..." read at initialisation; each update(time) emits every column's value
/// at that time, held from the row in force or interpolated.
class QUARN_EXPORT TimelineDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(TimelineDevice)
public:
    TimelineDevice();
    ~TimelineDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryFilesystem); }

signals:
    void output(int channel, double data);

public slots:
    void update(double time);

private:
    bool readTable(const QString& fileName);
    void emitRow(const QVector<double>& values);

    const QChar m_separator = QLatin1Char(' ');
    bool m_interpolate = false;
    QMap<double, QVector<double>> m_table;
    bool m_columnCountKnown = false;
    qint32 m_columnCount = 0;
    double m_firstTime = 0;
    double m_lastTime = 0;
};
