#pragma once

#include "model/deviceinfo.h"
#include "manager/deviceproxy.h"
#include "config/yamlconfigwriter.h"
#include "quarn_export.h"

#include <QList>
#include <QPair>
#include <QPointer>

/// Stands in for a configuration entry whose type is not registered: keeps
/// the entry as read (name, type, raw parameters, connection strings),
/// records the connections made to it, never initialises, and hands the
/// entry back so that a save writes it unchanged.
///
/// A bare device registered under the entry's name holds the name in the
/// manager; the manager owns it.
class QUARN_EXPORT MissingDeviceProxy : public DeviceProxy
{
public:
    MissingDeviceProxy(DeviceInfo info, DeviceManager* manager);
    ~MissingDeviceProxy() override;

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
    /// Always 5: none of a device's own states.
    BaseDevice::DeviceState getDeviceState() override;
    void initialiseDevice(bool sync) override;
    void deinitialiseDevice(bool sync) override;
    void reinitialiseDevice(bool sync) override;
    QStringList grabMethods(QString& name, QMetaMethod::MethodType type, bool includeBase) override;
    void connectObject(QObject* object, QString signal, QString method, bool toDevice) override;
    void disconnectObject(QObject* object, QString signal, QString method, bool toDevice) override;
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
    bool isPlaceholder() const override { return true; }

    /// The entry's parameters in the order the entry gives them, which the
    /// save keeps.
    void keepWrittenParams(const QList<QPair<QString, QString> >& params);
    /// The entry as a save writes it: its parameters and connection texts as
    /// the entry gave them, in its order, then the connections made to the
    /// placeholder since, then `keptConnections` ("key<value" texts the
    /// manager kept) that are neither.
    YamlConfigWriter::Entry writtenEntry(bool enabled, const QStringList& keptConnections);

private:
    Q_DISABLE_COPY(MissingDeviceProxy)

    /// The text a connection record stands for, as a connection text of the
    /// entry written by hand reads when it was made into that record.
    static QString recordText(const Connection& record);
    /// A connection text of the entry in the form `recordText` gives.
    static QString normalText(const QString& written);

    DeviceInfo m_info;
    QList<QPair<QString, QString> > m_writtenParams;
    QPointer<BaseDevice> m_bareDevice;
};
