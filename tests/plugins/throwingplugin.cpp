// A device plugin whose registration throws after it registered one type.

#include "model/basedevice.h"
#include "manager/devicemanager.h"
#include "manager/deviceplugininterface.h"

#include <QObject>

#include <stdexcept>

class HalfRegisteredDevice : public BaseDevice
{
    Q_OBJECT
};

class ThrowingPlugin : public QObject, public DevicePluginInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID DevicePluginInterface_iid)
    Q_INTERFACES(DevicePluginInterface)
public:
    void registerTypes(DeviceManager* manager) override
    {
        // Registered before the throw, so that a test can check that a type from a failing plugin
        // can still be created.
        manager->registerDeviceType<HalfRegisteredDevice>(QStringLiteral("HalfRegisteredDevice"));
        // The exception leaves through the interface call; its text reappears at the end of the
        // loader's message.
        throw std::runtime_error("licence file missing");
    }
};

#include "throwingplugin.moc"
