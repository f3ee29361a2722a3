#include "devices/system/systemdevice.h"

#include "manager/devicemanager.h"

#include <QDebug>

SystemDevice::SystemDevice() = default;

SystemDevice::~SystemDevice() = default;

bool SystemDevice::initialise()
{
    m_exitRequested = false;
    // One connection however often the device initialises, or every later
    // end of the graph's initialisation would be announced several times.
    if (m_deviceManager)
        connect(m_deviceManager, &DeviceManager::initialised, this, &SystemDevice::dmDevicesInitialised,
                Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection));
    return true;
}

void SystemDevice::dmDevicesInitialised()
{
    emit devicesInitialised();
}

void SystemDevice::exit()
{
    if (m_exitRequested || !m_deviceManager)
        return;
    // The manager deletes this device while it shuts down, so the request
    // must run after this slot has returned.
    if (!QMetaObject::invokeMethod(m_deviceManager, "_onExit", Qt::QueuedConnection)) {
        qWarning().noquote() << objectName() + QStringLiteral(": the manager could not be asked to shut down");
        return;
    }
    m_exitRequested = true;
}
