#pragma once

#include "model/basedevice.h"
#include "model/connection.h"
#include "model/deviceinfo.h"
#include "model/devicetypeinfo.h"
#include "model/param.h"
#include "quarn_export.h"

#include <QList>
#include <QMetaMethod>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QStringList>

class DeviceManager;
class QThread;

/// The uniform handle of one device for the manager, the host, QML and the
/// remote layer. Subclasses stand in for things that are not one local
/// device, so the virtual operations below are a fixed interface.
///
/// Parameter setting and the lifecycle cross into the device's thread by
/// invoked calls. Reads of what the device's own thread changes (parameters,
/// error text, method lists, snapshots) run in the device's thread when that
/// thread is another one and is running, so they never race with the device;
/// everything else is read directly. Those reads wait a bounded time (see
/// `ThreadRead`): when the device's thread is busy or stuck, the last values
/// read from the device answer instead.
class QUARN_EXPORT DeviceProxy : public QObject
{
    Q_OBJECT
public:
    /// What `getDeviceState()` answers when there is no device behind a name.
    static constexpr BaseDevice::DeviceState noDeviceState = BaseDevice::DeviceState(5);

    DeviceProxy(BaseDevice* device, DeviceManager* manager);
    ~DeviceProxy() override;

    Q_INVOKABLE virtual QString name() const;
    Q_INVOKABLE virtual QString type();
    Q_INVOKABLE virtual bool isInitialised();
    Q_INVOKABLE virtual QString getParam(QString name);
public slots:
    virtual void setParam(QString name, QString value, bool sync);
public:
    virtual QList<Param> getParams() const;
    Q_INVOKABLE virtual QString getError() const;
    Q_INVOKABLE virtual QStringList getSignals();
    Q_INVOKABLE virtual QStringList getSlots();
    virtual void addSignal(QString text);
    virtual DeviceTypeInfo::ThreadingPolicy getThreadPolicy();
    virtual DeviceTypeInfo::ConnectionPolicy getConnectionPolicy();
    /// Moves the device, not the proxy.
    virtual void moveToThread(QThread* thread);
    virtual QThread* getThread();
    virtual BaseDevice::DeviceState getDeviceState();
    Q_INVOKABLE virtual void initialiseDevice(bool sync);
    Q_INVOKABLE void initialiseDevice() { initialiseDevice(false); }
    Q_INVOKABLE virtual void deinitialiseDevice(bool sync);
    Q_INVOKABLE void deinitialiseDevice() { deinitialiseDevice(false); }
    Q_INVOKABLE virtual void reinitialiseDevice(bool sync);
    Q_INVOKABLE void reinitialiseDevice() { reinitialiseDevice(false); }
    virtual QStringList grabMethods(QString& name, QMetaMethod::MethodType type, bool includeBase);
    /// Connects an outside object to the device: with `toDevice` the object
    /// sends and the device receives, otherwise the other way round.
    virtual void connectObject(QObject* object, QString signal, QString method, bool toDevice);
    virtual void disconnectObject(QObject* object, QString signal, QString method, bool toDevice);
    virtual DeviceInfo getDeviceInfo();
    virtual QStringList getConnections();
    virtual void addOutgoingConnection(QString device, QString signal, QString slot);
    virtual void removeOutgoingConnection(QString device, QString signal, QString slot);
    virtual void addIncomingConnection(QString device, QString signal, QString slot);
    virtual void removeIncomingConnection(QString device, QString signal, QString slot);
    virtual QList<Connection> getOutgoingConnections() const;
    virtual QList<Connection> getIncomingConnections() const;
    /// Whether the record is there, without copying the records; a proxy
    /// that keeps its own records answers from them.
    virtual bool hasOutgoingConnection(const Connection& record) const;
    virtual bool hasIncomingConnection(const Connection& record) const;
    /// The object that really emits `signal`; the text may be rewritten to
    /// the signature valid on that object.
    virtual QObject* getProvider(QString& signal);
    virtual QObject* getReceiver(QString& slot);
    Q_INVOKABLE virtual BaseDevice* getDevice();
    /// True for the stand-in of a configuration entry whose type is not
    /// registered: it records connections but can neither send nor receive.
    virtual bool isPlaceholder() const { return false; }

    /// Connects a device's signal to a slot where either end may be a
    /// proxy; two proxies make a recorded connection through the manager.
    static void connect(QObject* sender, QString signal, QObject* receiver, QString slot);
    static void disconnect(QObject* sender, QString signal, QObject* receiver, QString slot);

    /// The snapshot of a device, read in the device's thread when that is
    /// another running thread; empty when that thread does not answer.
    static DeviceInfo snapshot(BaseDevice* device);

    /// Keeps what a snapshot read in the device's thread says about the
    /// parameters and the error text, for when that thread stops answering.
    void remember(const DeviceInfo& info);
    /// A snapshot without a call into the device's thread: parameters and
    /// error text as last read, everything else read now.
    DeviceInfo lastKnownDeviceInfo() const;
    /// What a snapshot holds that is safe to read from any thread: all but
    /// the parameters and the error text.
    static DeviceInfo directInfo(BaseDevice* device);

    /// Keeps the connections of the manager's lifecycle signals to the
    /// device, so that a device let go alone is cut off from them at once:
    /// a disconnection by receiver walks a list as long as the graph.
    void keepManagerConnections(QMetaObject::Connection initialise, QMetaObject::Connection postInitialise);
    /// Undoes them: the device hears nothing more from the manager, not even
    /// a later load's initialisation.
    void cutFromManager();

public slots:
    void setParam(QString name, QString value) { setParam(name, value, false); }
    void _initialise() { initialiseDevice(false); }
    void _deinitialise() { deinitialiseDevice(false); }

protected:
    DeviceManager* manager() const { return m_manager; }

    /// Takes Qt's method codes off a signal ("2") and a method ("1" for a
    /// slot, "2" for a signal); true when the method is a signal.
    static bool takeMethodCodes(QString& signal, QString& method);
    /// Connects, or disconnects, by signatures without method codes.
    static void connectMethods(QObject* emitter, const QString& signal, QObject* receiver, const QString& method,
                               bool methodIsSignal);
    static void disconnectMethods(QObject* emitter, const QString& signal, QObject* receiver, const QString& method);

private:
    Q_DISABLE_COPY(DeviceProxy)

    DeviceManager* m_manager = nullptr;
    // The manager owns the device; the pointer clears itself when the device
    // is deleted, so a proxy someone still holds answers with defaults.
    QPointer<BaseDevice> m_device;
    QMetaObject::Connection m_initialiseConnection;
    QMetaObject::Connection m_postInitialiseConnection;

    struct LastKnown
    {
        QList<Param> params;
        QString error;
    };
    mutable QMutex m_lastKnownLock;
    mutable LastKnown m_lastKnown;
};
