#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QAtomicPointer>

class QmlDeviceImpl;

/// A device whose inputs and outputs are written in QML, read from a file
/// or from a parameter. Once initialised, connections reach the document's
/// setters, slots and signals by their signatures as if they were the
/// device's own.
class QUARN_EXPORT QmlDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(QmlDevice)
public:
    QmlDevice();
    ~QmlDevice() override;

    QObject* getProvider(const QString& method, QString& methodOut) override;
    QObject* getReceiver(const QString& method, QString& methodOut) override;
    bool initialise() override;
    void deinitialise() override;
    QStringList grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const override;

    static DeviceTypeInfo typeInfo()
    {
        return DeviceTypeInfo(QStringLiteral("QML Device"), QStringLiteral("basic QML scripting device"),
                              QStringList{categoryLogic, categoryAlgorithms}, DeviceTypeInfo::OwnThread,
                              defaultCategory, DeviceTypeInfo::Deferred);
    }

protected:
    bool event(QEvent* event) override;

private:
    void releaseHost();

    // Made in the device's thread at the first initialisation; read by the
    // manager's lookups from its own thread.
    QAtomicPointer<QmlDeviceImpl> m_host;
};
