#pragma once

#include "manager/deviceproxy.h"
#include "quarn_export.h"

#include <QPointer>
#include <QString>

class RemoteDeviceManager;

/// The handle of a device of a peer manager, so that the host, the
/// connection code and the configuration treat it like a local device. It
/// holds no device: reads come from the description the peer's remote device
/// manager keeps, parameter setting and (de)initialisation become queries,
/// connection records are sent to the peer as an amended description, and
/// local objects are connected to the device's signals through bridges.
///
/// The proxy outlives the link: while its remote device manager is gone or
/// not ready, reads give empty answers and actions do nothing, until
/// `updateRemoteDM` points it at the manager of the peer's next link.
class QUARN_EXPORT RemoteDeviceProxy : public DeviceProxy
{
    Q_OBJECT
public:
    /// `name` is the device's qualified name, device "@" peer.
    /// `localManagerName` is the own manager's name, which qualifies local
    /// objects towards the peer; by default the object name of `manager`.
    RemoteDeviceProxy(QString name, QPointer<RemoteDeviceManager> remoteDM, DeviceManager* manager,
                      QString localManagerName = QString());
    ~RemoteDeviceProxy() override;

    void updateRemoteDM(QPointer<RemoteDeviceManager> remoteDM);
    /// The peer's name as it was at construction.
    QString getRemoteDMName() const { return m_remoteDMName; }

    QString name() const override;
    QString type() override;
    bool isInitialised() override;
    QString getParam(QString name) override;
    void setParam(QString name, QString value, bool sync) override;
    QList<Param> getParams() const override;
    QString getError() const override;
    QStringList getSignals() override;
    QStringList getSlots() override;
    void addSignal(QString text) override;
    DeviceTypeInfo::ThreadingPolicy getThreadPolicy() override;
    DeviceTypeInfo::ConnectionPolicy getConnectionPolicy() override;
    void moveToThread(QThread* thread) override;
    QThread* getThread() override;
    BaseDevice::DeviceState getDeviceState() override;
    void initialiseDevice(bool sync) override;
    void deinitialiseDevice(bool sync) override;
    QStringList grabMethods(QString& prefix, QMetaMethod::MethodType type, bool includeBase) override;
    /// Bridges the device's signal to the object's slot; the other direction
    /// (`toDevice` true) is refused with a warning.
    void connectObject(QObject* object, QString signal, QString slot, bool toDevice) override;
    /// Undoes exactly what `connectObject` with the same texts made.
    void disconnectObject(QObject* object, QString signal, QString slot, bool toDevice) override;
    DeviceInfo getDeviceInfo() override;
    QStringList getConnections() override;
    void addOutgoingConnection(QString device, QString signal, QString slot) override;
    void removeOutgoingConnection(QString device, QString signal, QString slot) override;
    void addIncomingConnection(QString device, QString signal, QString slot) override;
    void removeIncomingConnection(QString device, QString signal, QString slot) override;
    QList<Connection> getOutgoingConnections() const override;
    QList<Connection> getIncomingConnections() const override;
    bool hasOutgoingConnection(const Connection& record) const override;
    bool hasIncomingConnection(const Connection& record) const override;
    /// A remote device has no local object: null, with a critical message.
    QObject* getProvider(QString& signal) override;
    QObject* getReceiver(QString& slot) override;

private:
    Q_DISABLE_COPY(RemoteDeviceProxy)

    /// The remote device manager while it exists and is ready; null else.
    RemoteDeviceManager* live() const;
    /// The cached description; empty without a live remote manager.
    DeviceInfo cached() const;
    /// The device's name on the peer.
    QString plainName() const;
    /// For a request to bridge the device's signal to the object's slot:
    /// the live remote manager, the signatures without method codes and the
    /// name the peer knows the object by. Null, after a warning for a request
    /// of the other direction or without an object, when nothing is to be done.
    RemoteDeviceManager* prepareBridge(bool connecting, QObject* object, bool toDevice, QString& signal, QString& slot,
                                       QString& receiver) const;
    /// Sends the cached description with one record added or removed.
    void sendAmendedRecords(bool outgoing, const Connection& record, bool add);

    QString m_deviceName;
    QString m_remoteDMName;
    QString m_localManagerName;
    QPointer<RemoteDeviceManager> m_remoteDM;
};
