#include "devicemanager.h"

// Operations whose full behaviour comes with the connection, converter,
// initialisation, thread, tracking, meta-device, plugin and configuration
// parts of the manager. Until then each does the least that keeps the
// manager consistent.

void DeviceManager::connectDevices(QString, QString, QString, QString) {}
void DeviceManager::disconnectDevices(QString, QString) {}
void DeviceManager::disconnectDevices(QString, QString, QString, QString) {}
bool DeviceManager::autoConnect(QString, QString, QString, QString) { return false; }

void DeviceManager::connectObject(QString device, QObject* object, QString signal, QString method, bool toDevice)
{
    if (const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(device))
        proxy->connectObject(object, signal, method, toDevice);
}

void DeviceManager::disconnectObject(QString device, QObject* object, QString signal, QString method, bool toDevice)
{
    if (const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(device))
        proxy->disconnectObject(object, signal, method, toDevice);
}

QStringList DeviceManager::grabMethods(QString name, QString& pattern, QMetaMethod::MethodType kind, bool withBase)
{
    const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name);
    return proxy ? proxy->grabMethods(pattern, kind, withBase) : QStringList();
}

bool DeviceManager::canConnectPair(const QString& sender, const QString& receiver) const
{
    return deviceExists(sender) && deviceExists(receiver);
}

int DeviceManager::findMatchingMethods(QString, QString, QString, QString, QStringList*, QStringList*) { return 0; }
void DeviceManager::deviceMethodsChanged() {}

QList<TypePair> DeviceManager::getConverterTypes() { return m_converterTable.keys(); }
void DeviceManager::registerBuiltInConverters() {}

bool DeviceManager::shortParse(QString&) { return false; }
void DeviceManager::connectDevice(QString) {}

void DeviceManager::initialise() {}
void DeviceManager::initialiseDevices(int) {}
void DeviceManager::completeDeviceInitialisation() {}
void DeviceManager::initialisationTimeout() {}
void DeviceManager::_deviceInitialised(bool) {}
void DeviceManager::_deviceDeinitialised() {}
void DeviceManager::_onExit() { deinitialise(true); }

void DeviceManager::deinitialise(bool)
{
    m_initialisationTimer.stop();
    m_threadsAssigned = false;
    qDeleteAll(m_devices);
    m_devices.clear();
    m_proxies.clear();
    m_devicesByType.clear();
    m_initialisedDevices.clear();
    m_pendingOutgoing.clear();
    m_pendingIncoming.clear();
    m_assignedDevices.clear();
    m_initialised = false;
    emit exit();
}

QPointer<QThread> DeviceManager::createThread() { return {}; }
void DeviceManager::assignThreads() {}
void DeviceManager::assignThreads(DeviceTypeInfo::ThreadingPolicy) {}
QThread* DeviceManager::findAssignedThread(QSharedPointer<DeviceProxy>, bool, bool, bool) { return nullptr; }
void DeviceManager::deinitThreads() {}
void DeviceManager::threadAlive() {}
void DeviceManager::checkThreads() {}
void DeviceManager::placeRegisteredDevice(const QSharedPointer<DeviceProxy>&) {}

void DeviceManager::setSignalsTracking(bool on) { m_signalsTracking = on; }
void DeviceManager::processEmit() {}

bool DeviceManager::parseYamlConfig(QString, int, bool) { return false; }
bool DeviceManager::parseMetaDevicesDir(QString) { return false; }
QStringList DeviceManager::pasteDevicesFromString(QString, int) { return {}; }
void DeviceManager::createMetaDevice(QString, QString) {}
void DeviceManager::parseMetaDevice(QString, QString) {}
void DeviceManager::parseYamlDoc(const YAML::Node&) {}
void DeviceManager::writeYamlConfig() {}

void DeviceManager::loadPlugins() {}
