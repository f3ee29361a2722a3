#pragma once

#include "model/connection.h"
#include "model/devicecategories.h"
#include "model/devicetypeinfo.h"
#include "model/editconnections.h"
#include "model/parametersentity.h"
#include "quarn_export.h"

#include <QMetaMethod>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <atomic>

class ParamValidator;

/// The base of every device: an object whose slots are its inputs and whose
/// signals are its outputs, with named text parameters, a lifecycle and a
/// state. The base owns the lifecycle; a device fills in `initialise()` and
/// friends.
class QUARN_EXPORT BaseDevice : public QObject, public ParametersEntity, public EditConnections
{
    Q_OBJECT
public:
    enum DeviceState { Working = 1, Warning = 2, NotInitialised = 3, Failed = 4 };
    Q_ENUM(DeviceState)

    BaseDevice();
    ~BaseDevice() override;

    // The virtual functions below keep their declared order: it is the
    // layout that device plugins built separately were compiled against.

    /// Routes a connection to the object that really emits `method`;
    /// `methodOut` may be rewritten to the signature valid on that object.
    virtual QObject* getProvider(const QString& method, QString& methodOut);
    virtual QObject* getReceiver(const QString& method, QString& methodOut);

    QList<Connection> getIncomingConnections() const override;
    void addSignal(const QString& text) override;
    QString getObjectName() const override;

public slots:
    void setParam(QString paramName, QString paramValue) override;
    virtual void postInitialisation() {}
    virtual void preShutdown() {}

public:
    virtual bool initialise();
    virtual void deinitialise();
    bool error(QString text) override;
    bool alert(QString text) override;
    void sendParamChanged() override;

    /// Lists the device's signals or slots (see `getSignals`).
    virtual QStringList grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const;
    QStringList getSignals(const QString& name = QString(), bool includeBase = false) const;
    QStringList getSlots(const QString& name = QString(), bool includeBase = false) const;

    QStringList getConnections() const;
    QList<Connection> getOutgoingConnections() const;
    void addIncomingConnection(const QString& deviceName, const QString& signalSignature, const QString& slotSignature);
    void addOutgoingConnection(const QString& deviceName, const QString& signalSignature, const QString& slotSignature);
    void removeIncomingConnection(const QString& deviceName, const QString& signalSignature, const QString& slotSignature);
    void removeOutgoingConnection(const QString& deviceName, const QString& signalSignature, const QString& slotSignature);
    /// Whether the record is there, without copying the list; a long list
    /// answers from an index instead of walking it.
    bool hasIncomingConnection(const Connection& record) const;
    bool hasOutgoingConnection(const Connection& record) const;

    /// Starts an initialisation in the device's thread; with `sync` from
    /// another thread the call waits until it has run.
    void initialise(bool sync);
    bool isInitialised() const { return m_initialised.load(); }
    DeviceState getState() const { return m_state.load(); }

    /// Stores the text, cut to 30 characters and "..." when longer.
    void setDescription(const QString& text);
    QString description() const;

    const QString& type() const { return m_typeName; }
    /// The first type name given wins.
    void _setType(const QString& name);

    /// Takes over another device's parameters, whole.
    void copyDevice(const BaseDevice& other);

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(); }

public slots:
    bool _initialise();
    void _deinitialise();

signals:
    void deviceInitialised(bool success);
    void deviceStateChanged(BaseDevice::DeviceState state);
    void deviceDeinitialised();
    void paramChanged();
    void descriptionChanged(QString description);
    void methodsChanged();

protected:
    /// Changes the state at run time and tells the manager.
    void setState(DeviceState state);
    /// A device that lost its line or peer and has it back: clears the error
    /// text, returns to Working and records "Working normally".
    void workingAgain();
    void setInitialised(bool initialised) { m_initialised.store(initialised); }

private:
    friend class ParamValidator;

    /// All the signals or slots of a class, as `grabMethods` lists them.
    static QStringList methodsOf(const QMetaObject* meta, QMetaMethod::MethodType type, bool includeBase);
    /// A class's signals or slots called `name`, or all of them for an
    /// empty name.
    static QStringList listMethods(const QMetaObject* meta, const QString& name, QMetaMethod::MethodType type,
                                   bool includeBase);

    // The manager's thread reads and edits the connection records and the
    // description while the device runs in its own thread.
    mutable QMutex m_recordsLock;
    QStringList m_connectionStrings;
    // A long list may hold the places of removed records until it is next
    // read, which is why a read may change it.
    mutable QList<Connection> m_incomingConnections;
    mutable QList<Connection> m_outgoingConnections;
    QString m_typeName;
    QString m_deviceDescription;
    // Written in the device's thread, read by the manager and the host in
    // theirs.
    std::atomic<bool> m_initialised{false};
    std::atomic<DeviceState> m_state{NotInitialised};
};

Q_DECLARE_METATYPE(BaseDevice::DeviceState)
