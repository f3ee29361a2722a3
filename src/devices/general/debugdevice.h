#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"
#include "model/vectortype.h"

#include <QByteArray>
#include <QString>

/// A sink for watching values: turns whatever arrives into one line of text,
/// logs it at debug level under a prefix naming the source, shows it as the
/// description and passes the text on.
class QUARN_EXPORT DebugDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(DebugDevice)
public:
    DebugDevice();
    ~DebugDevice() override;

    bool initialise() override;

    /// The logging category of the value lines, so that a host can show
    /// them apart from the framework's own messages.
    static constexpr const char* valueLogCategory = "quarn.debugdevice";

    static DeviceTypeInfo typeInfo()
    {
        return DeviceTypeInfo(QStringList{categoryGeneral, categorySystem, categoryDebug});
    }

signals:
    void output(QString text);
    // Never emitted; configurations may name them.
    void output(double value);
    void output(QByteArray data);
    void output(QByteArray data, QString receiver);

public slots:
    void input(QString text);
    void input(uchar value);
    void input(int value);
    void input(double value);
    void input(double x, double y, double z);
    void input(QByteArray data);
    void input(QByteArray data, QString receiver);
    void input(bool value);
    void input();
    void input(DoubleVec vector);

private:
    QString messagePrefix() const;

    QString m_prefix;
};
