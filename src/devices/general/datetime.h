#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QDateTime>
#include <QString>

/// Emits the host's local date and time as numbers and texts on request, and
/// sets the host's clock one field at a time.
class QUARN_EXPORT DateTime : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(DateTime)
public:
    DateTime();
    ~DateTime() override;

    /// Change the system clock; a refusal is logged and raised as an alert.
    virtual void setSystemTime(int hour, int minute, int second);
    virtual void setSystemDate(int day, int month, int year);

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categorySystem); }

signals:
    void hour(double h);
    void minutes(double m);
    void seconds(double s);
    void timeStr(QString time);
    void day(double d);
    void month(double m);
    void year(double y);
    void dateStr(QString date);
    void dateTimeStr(QString datetime);
    void customString(QString datetime);

public slots:
    void updateTime();
    void updateDate();
    void setHours(double h);
    void setMinutes(double m);
    void setSeconds(double s);
    void setDay(double d);
    void setMonth(double m);
    void setYear(double y);

protected:
    /// The moment every slot works with; one reading per call.
    virtual QDateTime currentDateTime() const;

private:
    // The argument of a setter as a whole number, or false when it is not
    // finite or does not fit 32 bits.
    bool acceptField(double value, int& field);
    void emitCommon(const QDateTime& now);

    QString m_customFormat;
};
