/*
 * Stands in for one device of a peer: reads are answered from what the link's RemoteDeviceManager
 * has cached, and changes go to the peer as messages. Both paths start at live(), which yields the
 * manager once the peer is ready and null otherwise, so without a usable link reads return empty
 * values and requests do nothing. Reads look the device up by its qualified name, while queries
 * carry the plain name. Connections to local objects are made and broken through prepareBridge(),
 * which must derive the same names both times for the bridge to be found again.
 */
#include "network/remotedeviceproxy.h"

#include "manager/devicemanager.h"
#include "network/remotedeviceconnection.h"
#include "network/remotedevicemanager.h"
#include "network/remotemessages.h"

#include <QDebug>

namespace {

const QChar managerSeparator = QLatin1Char('@');

} // namespace

RemoteDeviceProxy::RemoteDeviceProxy(QString name, QPointer<RemoteDeviceManager> remoteDM, DeviceManager* manager,
                                     QString localManagerName)
    : DeviceProxy(nullptr, manager)
    , m_deviceName(name)
    , m_localManagerName(localManagerName)
    , m_remoteDM(remoteDM)
{
    // Without a manager the peer's name is the manager part of the device's
    // qualified name.
    m_remoteDMName = remoteDM ? remoteDM->remoteName() : name.section(managerSeparator, 1, 1);
    // An explicit name wins over the manager's object name; this name later completes the receiver
    // names built in prepareBridge().
    if (m_localManagerName.isEmpty() && manager)
        m_localManagerName = manager->objectName();
}

RemoteDeviceProxy::~RemoteDeviceProxy() = default;

// Later calls go through the new manager, while m_remoteDMName keeps the value the constructor
// gave it.
void RemoteDeviceProxy::updateRemoteDM(QPointer<RemoteDeviceManager> remoteDM)
{
    m_remoteDM = remoteDM;
}

// The manager, or null when it was destroyed (the QPointer clears itself) or the peer has not sent
// its ready status yet. Callers must test the result.
RemoteDeviceManager* RemoteDeviceProxy::live() const
{
    RemoteDeviceManager* remoteDM = m_remoteDM;
    return remoteDM && remoteDM->isInitialised() ? remoteDM : nullptr;
}

// Returned by value, so callers may change it without touching the cache; a default DeviceInfo
// when there is no live manager.
DeviceInfo RemoteDeviceProxy::cached() const
{
    RemoteDeviceManager* remoteDM = live();
    return remoteDM ? remoteDM->remoteDeviceInfo(m_deviceName) : DeviceInfo();
}

// The part before the first "@": "lamp@host" gives "lamp".
QString RemoteDeviceProxy::plainName() const
{
    return m_deviceName.section(managerSeparator, 0, 0);
}

QString RemoteDeviceProxy::name() const
{
    return m_deviceName;
}

QString RemoteDeviceProxy::type()
{
    return cached().type;
}

bool RemoteDeviceProxy::isInitialised()
{
    RemoteDeviceManager* remoteDM = live();
    return remoteDM && remoteDM->isDeviceInitialised(m_deviceName);
}

// The match is exact, including letter case, and the first one wins. An unknown parameter and a
// missing link both give a null string.
QString RemoteDeviceProxy::getParam(QString name)
{
    const DeviceInfo info = cached();
    for (const Param& param : info.params) {
        if (param.name() == name)
            return param.raw();
    }
    return QString();
}

// Sends a query and leaves the cached description alone, so getParam() does not show the new value
// until the peer reports it.
void RemoteDeviceProxy::setParam(QString name, QString value, bool)
{
    if (RemoteDeviceManager* remoteDM = live())
        remoteDM->setDeviceParameter(plainName(), name, value);
}

QList<Param> RemoteDeviceProxy::getParams() const
{
    return cached().params;
}

QString RemoteDeviceProxy::getError() const
{
    return cached().error;
}

QStringList RemoteDeviceProxy::getSignals()
{
    return cached().signalList;
}

QStringList RemoteDeviceProxy::getSlots()
{
    return cached().slotList;
}

void RemoteDeviceProxy::addSignal(QString) {}

DeviceTypeInfo::ThreadingPolicy RemoteDeviceProxy::getThreadPolicy()
{
    return DeviceTypeInfo::SharedThread;
}

DeviceTypeInfo::ConnectionPolicy RemoteDeviceProxy::getConnectionPolicy()
{
    return DeviceTypeInfo::Immediate;
}

void RemoteDeviceProxy::moveToThread(QThread*) {}

QThread* RemoteDeviceProxy::getThread()
{
    return nullptr;
}

BaseDevice::DeviceState RemoteDeviceProxy::getDeviceState()
{
    RemoteDeviceManager* remoteDM = live();
    return remoteDM ? remoteDM->getDeviceState(m_deviceName) : noDeviceState;
}

// Asks the peer and returns without waiting for the outcome; the flag has no effect here.
void RemoteDeviceProxy::initialiseDevice(bool)
{
    if (RemoteDeviceManager* remoteDM = live())
        remoteDM->initialiseDevice(plainName());
}

void RemoteDeviceProxy::deinitialiseDevice(bool)
{
    if (RemoteDeviceManager* remoteDM = live())
        remoteDM->deinitialiseDevice(plainName());
}

// Any type other than Signal selects the slots. The prefix is compared with regard to letter case,
// is left unchanged, and when empty matches all methods.
QStringList RemoteDeviceProxy::grabMethods(QString& prefix, QMetaMethod::MethodType type, bool)
{
    const DeviceInfo info = cached();
    const QStringList& methods = type == QMetaMethod::Signal ? info.signalList : info.slotList;
    QStringList matching;
    for (const QString& method : methods) {
        if (method.startsWith(prefix))
            matching << method;
    }
    return matching;
}

// Shared by connecting and disconnecting, since a bridge is found by its four names. On success it
// returns the manager, with `receiver` filled in; null means the caller has nothing to do.
RemoteDeviceManager* RemoteDeviceProxy::prepareBridge(bool connecting, QObject* object, bool toDevice,
                                                      QString& signal, QString& slot, QString& receiver) const
{
    if (toDevice || !object) {
        qWarning().noquote() << QStringLiteral("%1 %2 %3 remote \"%4\" is not supported")
                                    .arg(connecting ? QStringLiteral("Connecting") : QStringLiteral("Disconnecting"),
                                         object ? QStringLiteral("an object's signal") : QStringLiteral("a null object"),
                                         connecting ? QStringLiteral("to") : QStringLiteral("from"), m_deviceName);
        return nullptr;
    }
    RemoteDeviceManager* remoteDM = live();
    if (!remoteDM)
        return nullptr;
    takeMethodCodes(signal, slot);
    // An unnamed object is identified by its address in hexadecimal. Renaming the object between
    // connecting and disconnecting changes this label, and the bridge is then not found.
    QString label = object->objectName();
    if (label.isEmpty())
        label = QStringLiteral("0x%1").arg(quintptr(object), 0, 16);
    // With the local manager "desk", an object "plot" becomes "plot@desk"; a name that already
    // contains "@" stays as it is.
    receiver = label.contains(managerSeparator) ? label : label + managerSeparator + m_localManagerName;
    if (connecting)
        qDebug() << "Connecting local object" << label << "to remote" << m_deviceName;
    else
        qDebug() << "Disconnecting local object" << label << "from remote" << m_deviceName;
    return remoteDM;
}

// The bridge is created after prepareBridge() succeeds, so nothing is allocated for a refused
// request. The manager takes it over and deletes it even when it rejects the connection.
void RemoteDeviceProxy::connectObject(QObject* object, QString signal, QString slot, bool toDevice)
{
    QString receiver;
    if (RemoteDeviceManager* remoteDM = prepareBridge(true, object, toDevice, signal, slot, receiver))
        remoteDM->createRemoteConnection(m_deviceName, receiver, signal, slot,
                                         new RemoteDeviceConnection(true, object, slot));
}

void RemoteDeviceProxy::disconnectObject(QObject* object, QString signal, QString slot, bool toDevice)
{
    QString receiver;
    if (RemoteDeviceManager* remoteDM = prepareBridge(false, object, toDevice, signal, slot, receiver))
        remoteDM->removeRemoteConnection(m_deviceName, receiver, signal, slot);
}

DeviceInfo RemoteDeviceProxy::getDeviceInfo()
{
    return cached();
}

QStringList RemoteDeviceProxy::getConnections()
{
    return QStringList();
}

// Edits a copy of the cached description and sends the whole of it to the peer as a changed
// device. Adding a record already present leaves a single entry, removing takes out all equal
// ones, and the description is sent in either case.
void RemoteDeviceProxy::sendAmendedRecords(bool outgoing, const Connection& record, bool add)
{
    RemoteDeviceManager* remoteDM = live();
    if (!remoteDM)
        return;
    DeviceInfo amended = remoteDM->remoteDeviceInfo(m_deviceName);
    // A reference into `amended`, so that the edit ends up in what is serialised below.
    QList<Connection>& records = outgoing ? amended.outgoingConnections : amended.incomingConnections;
    if (!add)
        records.removeAll(record);
    else if (!records.contains(record))
        records.append(record);
    remoteDM->sendData(amended.toByteArray(), QLatin1String(RemoteResponse::deviceChangedKey), false);
}

void RemoteDeviceProxy::addOutgoingConnection(QString device, QString signal, QString slot)
{
    sendAmendedRecords(true, Connection(device, signal, slot), true);
}

void RemoteDeviceProxy::removeOutgoingConnection(QString device, QString signal, QString slot)
{
    sendAmendedRecords(true, Connection(device, signal, slot), false);
}

void RemoteDeviceProxy::addIncomingConnection(QString device, QString signal, QString slot)
{
    sendAmendedRecords(false, Connection(device, signal, slot), true);
}

void RemoteDeviceProxy::removeIncomingConnection(QString device, QString signal, QString slot)
{
    sendAmendedRecords(false, Connection(device, signal, slot), false);
}

QList<Connection> RemoteDeviceProxy::getOutgoingConnections() const
{
    return cached().outgoingConnections;
}

QList<Connection> RemoteDeviceProxy::getIncomingConnections() const
{
    return cached().incomingConnections;
}

bool RemoteDeviceProxy::hasOutgoingConnection(const Connection& record) const
{
    return getOutgoingConnections().contains(record);
}

bool RemoteDeviceProxy::hasIncomingConnection(const Connection& record) const
{
    return getIncomingConnections().contains(record);
}

// A remote device has no local object to hand out, so the result is always null; connections to
// local objects go through connectObject() instead.
QObject* RemoteDeviceProxy::getProvider(QString&)
{
    qCritical("Can't get pointer to remote device!");
    return nullptr;
}

QObject* RemoteDeviceProxy::getReceiver(QString&)
{
    qCritical("Can't get pointer to remote device!");
    return nullptr;
}
