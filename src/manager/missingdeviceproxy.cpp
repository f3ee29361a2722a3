#include "manager/missingdeviceproxy.h"

#include "manager/devicemanager.h"

namespace {

/// The bare device that holds a missing entry's name. Its initialisation
/// answers failure, without an error text, so that the manager's report
/// never counts an entry that could not be created as a working device.
class AbsentDevice : public BaseDevice
{
public:
    bool initialise() override { return false; }
};

/// Registers a bare device under the entry's name; null when the manager
/// refuses the name, which leaves whatever holds the name untouched.
BaseDevice* registerBareDevice(const QString& name, DeviceManager* manager)
{
    if (!manager)
        return nullptr;
    auto* device = new AbsentDevice();
    const bool taken = manager->deviceExists(name);
    manager->registerDevice(device, name);
    if (taken || !manager->deviceExists(name) || manager->getDevice(name) != device) {
        delete device;
        return nullptr;
    }
    return device;
}

void addRecord(QList<Connection>& list, const Connection& record)
{
    if (!list.contains(record))
        list.append(record);
}

} // namespace

MissingDeviceProxy::MissingDeviceProxy(DeviceInfo info, DeviceManager* manager)
    : DeviceProxy(registerBareDevice(info.name, manager), manager)
    , m_info(std::move(info))
{
    m_bareDevice = getDevice();
}

MissingDeviceProxy::~MissingDeviceProxy() = default;

QString MissingDeviceProxy::name() const
{
    // The bare device carries the name the manager knows the entry by, also
    // after a rename; the entry is saved under that name.
    return m_bareDevice ? m_bareDevice->objectName() : m_info.name;
}

QString MissingDeviceProxy::type()
{
    return QString();
}

bool MissingDeviceProxy::isInitialised()
{
    return false;
}

QString MissingDeviceProxy::getParam(QString)
{
    return QString();
}

void MissingDeviceProxy::setParam(QString, QString, bool) {}

QList<Param> MissingDeviceProxy::getParams() const
{
    return {};
}

QString MissingDeviceProxy::getError() const
{
    return QString();
}

QStringList MissingDeviceProxy::getSignals()
{
    return {};
}

QStringList MissingDeviceProxy::getSlots()
{
    return {};
}

void MissingDeviceProxy::addSignal(QString) {}

DeviceTypeInfo::ThreadingPolicy MissingDeviceProxy::getThreadPolicy()
{
    return DeviceTypeInfo::ThreadingPolicy(0);
}

DeviceTypeInfo::ConnectionPolicy MissingDeviceProxy::getConnectionPolicy()
{
    return DeviceTypeInfo::ConnectionPolicy(0);
}

void MissingDeviceProxy::moveToThread(QThread*) {}

QThread* MissingDeviceProxy::getThread()
{
    return nullptr;
}

BaseDevice::DeviceState MissingDeviceProxy::getDeviceState()
{
    return noDeviceState;
}

void MissingDeviceProxy::initialiseDevice(bool) {}

void MissingDeviceProxy::deinitialiseDevice(bool) {}

void MissingDeviceProxy::reinitialiseDevice(bool) {}

QStringList MissingDeviceProxy::grabMethods(QString&, QMetaMethod::MethodType, bool)
{
    return {};
}

void MissingDeviceProxy::connectObject(QObject*, QString, QString, bool) {}

void MissingDeviceProxy::disconnectObject(QObject*, QString, QString, bool) {}

DeviceInfo MissingDeviceProxy::getDeviceInfo()
{
    DeviceInfo info = m_info;
    info.name = name();
    return info;
}

QStringList MissingDeviceProxy::getConnections()
{
    return m_info.connectionStrings;
}

void MissingDeviceProxy::addOutgoingConnection(QString peer, QString signal, QString slot)
{
    addRecord(m_info.outgoingConnections, Connection(peer, signal, slot));
}

void MissingDeviceProxy::removeOutgoingConnection(QString peer, QString signal, QString slot)
{
    m_info.outgoingConnections.removeAll(Connection(peer, signal, slot));
}

void MissingDeviceProxy::addIncomingConnection(QString peer, QString signal, QString slot)
{
    addRecord(m_info.incomingConnections, Connection(peer, signal, slot));
}

void MissingDeviceProxy::removeIncomingConnection(QString peer, QString signal, QString slot)
{
    m_info.incomingConnections.removeAll(Connection(peer, signal, slot));
}

QList<Connection> MissingDeviceProxy::getOutgoingConnections() const
{
    return m_info.outgoingConnections;
}

QList<Connection> MissingDeviceProxy::getIncomingConnections() const
{
    return m_info.incomingConnections;
}

bool MissingDeviceProxy::hasOutgoingConnection(const Connection& record) const
{
    return getOutgoingConnections().contains(record);
}

bool MissingDeviceProxy::hasIncomingConnection(const Connection& record) const
{
    return getIncomingConnections().contains(record);
}

QObject* MissingDeviceProxy::getProvider(QString&)
{
    return getDevice();
}

QObject* MissingDeviceProxy::getReceiver(QString&)
{
    return getDevice();
}
