#pragma once

#include "manager/deviceproxy.h"
#include "manager/metadevice.h"
#include "quarn_export.h"

#include <QSharedPointer>
#include <QWeakPointer>

/// The handle of a meta-device instance: answers from the instance's record
/// and its member proxies, combines the members' policies and states, and
/// lets a connection reach a member's own method by a member-qualified name
/// such as sensor::output(double).
class QUARN_EXPORT MetaDeviceProxy : public DeviceProxy
{
    Q_OBJECT
public:
    /// Works on a record that the caller keeps alive longer than the proxy.
    MetaDeviceProxy(MetaDevice& device, DeviceManager* manager);
    /// Works on a shared record; once the record is gone the proxy answers
    /// as an instance without members.
    MetaDeviceProxy(const QSharedPointer<MetaDevice>& device, DeviceManager* manager);
    ~MetaDeviceProxy() override;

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
    /// The worst state among the members; 0 without members.
    BaseDevice::DeviceState getDeviceState() override;
    void initialiseDevice(bool sync) override;
    void deinitialiseDevice(bool sync) override;
    QStringList grabMethods(QString& name, QMetaMethod::MethodType type, bool includeBase) override;
    void connectObject(QObject* object, QString signal, QString method, bool flag) override;
    void disconnectObject(QObject* object, QString signal, QString method, bool flag) override;
    DeviceInfo getDeviceInfo() override;
    QStringList getConnections() override;
    void addOutgoingConnection(QString peer, QString signal, QString slot) override;
    void removeOutgoingConnection(QString peer, QString signal, QString slot) override;
    void addIncomingConnection(QString peer, QString signal, QString slot) override;
    void removeIncomingConnection(QString peer, QString signal, QString slot) override;
    QList<Connection> getOutgoingConnections() const override;
    QList<Connection> getIncomingConnections() const override;
    bool hasOutgoingConnection(const Connection& record) const override;
    bool hasIncomingConnection(const Connection& record) const override;
    QObject* getProvider(QString& signal) override;
    QObject* getReceiver(QString& slot) override;

    /// Splits a member-qualified name at its first "." or, failing that,
    /// "::" that stands before the argument list.
    static bool splitMemberMethod(const QString& text, QString* member = nullptr, QString* method = nullptr);

signals:
    /// The combined state of the instance.
    void deviceStateChanged(BaseDevice::DeviceState state);

public slots:
    /// A member's state changed; the combined state is computed anew.
    void processDeviceStateChanged(BaseDevice::DeviceState state);

private:
    Q_DISABLE_COPY(MetaDeviceProxy)

    MetaDevice* record() const;
    QList<QSharedPointer<DeviceProxy> > members() const;
    QObject* route(QString& method, bool signal);

    MetaDevice* m_record = nullptr;
    QWeakPointer<MetaDevice> m_sharedRecord;
    bool m_shared = false;
};
