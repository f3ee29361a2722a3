#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QCanBusDevice>
#include <QPointer>

/// The one device that touches a CAN bus: it opens an interface through Qt
/// SerialBus, emits every received frame as a frame array and writes the
/// frame arrays it is given; it also puts SYNC and TIME on the bus.
class QUARN_EXPORT CanInterface : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(CanInterface)
public:
    CanInterface();
    ~CanInterface() override;

    bool initialise() override;
    void deinitialise() override;
    /// Hides the internal reception slot.
    QStringList grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const override;

    static DeviceTypeInfo typeInfo()
    {
        return DeviceTypeInfo(QString(), QString(), QStringList{categoryIO}, DeviceTypeInfo::OwnThread,
                              defaultCategory, DeviceTypeInfo::Immediate);
    }

    /// The Qt SerialBus plugin every interface device of the process opens
    /// ("socketcan" unless a host or a test chooses another). Set from code
    /// only, so that it never becomes part of a saved configuration.
    static void setBusPlugin(const QString& plugin);
    static QString busPlugin();

signals:
    void outputStandartFrame(QByteArray frame);
    void outputExtendedFrame(QByteArray frame);

public slots:
    void writeStandartFrame(QByteArray frame);
    void writeExtendedFrame(QByteArray frame);
    void sendSYNCFrame();
    void sendTimestampFrame();
    void remapFrames();

private:
    void writeFrame(const QByteArray& frame, int identifierBits);
    void onBusError(QCanBusDevice::CanBusError busError);
    void onBusStateChanged(QCanBusDevice::CanBusDeviceState busState);
    void reportBusProblem(const QString& text);
    void clearBusProblem();

    QPointer<QCanBusDevice> m_bus;
    qint32 m_syncCounterMax = 0;
    qint32 m_syncCounter = 0;
    QString m_busProblem;
    quint64 m_busErrors = 0;
};
