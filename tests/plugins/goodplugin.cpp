// A device plugin that registers one device type and one converter.

#include "model/baseconverter.h"
#include "model/basedevice.h"
#include "manager/devicemanager.h"
#include "manager/deviceplugininterface.h"

#include <QObject>

class PluginDevice : public BaseDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(QStringLiteral("Plugin devices")); }
};

class PluginConverter : public BaseConverter
{
    Q_OBJECT
};

class GoodPlugin : public QObject, public DevicePluginInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID DevicePluginInterface_iid)
    Q_INTERFACES(DevicePluginInterface)
public:
    void registerTypes(DeviceManager* manager) override
    {
        // Tests create the device by this name and then read its class from the meta object, which
        // reports "PluginDevice" because the class carries Q_OBJECT.
        manager->registerDeviceType<PluginDevice>(QStringLiteral("PluginDevice"));
        // A second call with the same manager is refused this pair as taken, whereas the device
        // type above is accepted again.
        manager->registerConverterType<PluginConverter>(TypePair(QStringLiteral("QPoint"), QStringLiteral("QSize")));
    }
};

#include "goodplugin.moc"
