#pragma once

#include "basedevice.h"
#include "caseinsensetivedictionary.h"
#include "connection.h"
#include "deviceinfo.h"
#include "deviceproxy.h"
#include "devicetypeinfo.h"
#include "metadevice.h"
#include "quarn_export.h"
#include "typepair.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QVector>

class BaseConverter;

namespace YAML {
class Node;
}

/// Owns every device of the process: the registry of device types and
/// converters, device creation by type name, the devices' names and proxies,
/// their connections, threads and lifecycle. The host creates one and talks
/// to it through its signals and slots.
class QUARN_EXPORT DeviceManager : public QObject
{
    Q_OBJECT
public:
    using DeviceFactory = BaseDevice* (*)();
    using ConverterFactory = BaseConverter* (*)();

    /// The first plugin directory searched.
    static QString pluginPath;

    explicit DeviceManager(bool multithreaded);
    ~DeviceManager() override;

    virtual bool renameDevice(const QString& oldName, const QString& newName);
    virtual void removeDevice(QString name);
    virtual void initialiseDevice(QString name);
    virtual void deinitialiseDevice(QString name);
    virtual void reinitialiseDevice(QString name);
    /// Makes a device, or a meta-device instance, under a free name formed
    /// from the type; a category path is accepted for the type. Returns the
    /// name, or an empty text when nothing was made.
    virtual QString createDevice(QString type, bool initialise);
    virtual void connectDevices(QString sender, QString receiver, QString signal, QString slot);
    virtual void disconnectDevices(QString sender, QString receiver);
    virtual void disconnectDevices(QString sender, QString receiver, QString signal, QString slot);
    virtual bool autoConnect(QString sender, QString receiver, QString signal, QString slot);
    virtual void connectObject(QString device, QObject* object, QString signal, QString method, bool toDevice);
    virtual void disconnectObject(QString device, QObject* object, QString signal, QString method, bool toDevice);
    /// The registered type names, or with `withCategories` the sorted
    /// category paths.
    virtual QStringList getDeviceTypes(bool withCategories);
    virtual DeviceInfo getDeviceInfo(QString name);
    virtual BaseDevice* getDevice(QString name);
    /// The proxy whose name equals `name` exactly, or null.
    virtual QSharedPointer<DeviceProxy> getDeviceProxy(QString name);
    virtual QStringList getDevices();
    virtual DeviceTypeInfo getDeviceTypeInfo(const QString& type);
    virtual BaseDevice::DeviceState getDeviceState(QString name);
    virtual void setDeviceParameter(QString name, QString parameter, QString value);
    virtual bool isDeviceInitialised(QString name);
    virtual QList<TypePair> getConverterTypes();

    /// Enters a device class under a type name with its factory and its
    /// class-level description; a name registered again is replaced.
    template <typename T>
    void registerDeviceType(const QString& name)
    {
        const DeviceTypeInfo info = T::typeInfo();
        for (const QString& category : info.categories)
            m_typePaths.append(category + QLatin1Char('/') + name);
        m_factories.insert(name, &DeviceManager::createTypedDevice<T>);
        m_typeInfos.insert(name, info);
    }

    template <typename T>
    static BaseDevice* createTypedDevice()
    {
        return new T();
    }

    template <typename T>
    void registerConverterType(const TypePair& pair);
    template <typename T>
    static BaseConverter* createTypedConverter();

    /// Makes an unregistered device of a type, taking over the model's
    /// parameters when one is given.
    bool createDevice(QString type, BaseDevice** device, BaseDevice* model);
    /// Makes and registers a device under a name; null when the type is not
    /// registered or the name is refused.
    BaseDevice* createDevice(const QString& type, const QString& name, bool initialise);
    bool metaTypeIsUsed(QString templateName);

    bool getMultithreaded() const { return m_multithreaded; }
    void setMultithreaded(bool multithreaded) { m_multithreaded = multithreaded; }
    static QString getPluginPath() { return pluginPath; }
    static void setPluginPath(const QString& path) { pluginPath = path; }

    /// Takes a created device into the manager under a name; the manager
    /// owns it from then on. A name in use, empty, or containing "/" is
    /// refused and the device stays with the caller.
    void registerDevice(BaseDevice* device, QString name);
    /// The base followed by the lowest number from 0 that no device has.
    QString autoName(const QString& base);
    QList<BaseDevice*> getDevices(QString type);
    QList<DeviceInfo> getDeviceInfos(QString type);

    bool canConnectPair(const QString& sender, const QString& receiver) const;
    int findMatchingMethods(QString sender, QString receiver, QString signalPattern, QString slotPattern,
                            QStringList* exactPairs, QStringList* candidates);

    bool shortParse(QString& operand);
    void connectDevice(QString name);

    bool isInitialised() const { return m_initialised; }
    void initialise();
    void initialiseDevices(int timeout);
    void deinitialise(bool stopThreads);
    /// Runs the device's `_deinitialise` to its end, in the device's thread.
    void waitDeviceDeinitialisation(BaseDevice* device);

    QPointer<QThread> createThread();
    void assignThreads();
    void assignThreads(DeviceTypeInfo::ThreadingPolicy policy);
    QThread* findAssignedThread(QSharedPointer<DeviceProxy> start, bool followIncoming, bool followOutgoing,
                                bool ownThreadOnly);
    void deinitThreads();

    void setSignalsTracking(bool on);

    bool getReadonly() const { return m_readonly; }
    void setReadonly(bool readonly) { m_readonly = readonly; }
    void createMetaDevice(QString templateName, QString instanceName);
    void parseMetaDevice(QString path, QString alias);
    void parseYamlDoc(const YAML::Node& document);

signals:
    void initDevices();
    void initialised();
    void failed();
    void deviceRegistered(QString name);
    void deviceChanged(QString name);
    void deviceRemoved(QString name);
    void deviceRenamed(QString oldName, QString newName);
    void deviceInitialised(QString name, bool success);
    void deviceStateChanged(QString name, BaseDevice::DeviceState state);
    void deviceDescriptionChanged(QString name, QString description);
    void exit();
    void loadNewConfig(QString filename);
    void needUpdateTypes();
    void onEmit(QString provider, QString receiver);

public slots:
    bool parseYamlConfig(QString path, int timeout, bool hardTimeout);
    bool parseYamlConfig(QString path, int timeout) { return parseYamlConfig(path, timeout, false); }
    bool parseYamlConfig(QString path) { return parseYamlConfig(path, 5000, false); }
    bool parseMetaDevicesDir(QString path);
    /// Writes the configuration back, only when the manager is initialised,
    /// has a writable configuration file and is not read-only.
    void saveYamlConfig();
    void loadPlugins();
    /// Asks the host, through `loadNewConfig`, to load another configuration.
    void requestLoadNewConfig(QString filename);
    QStringList pasteDevicesFromString(QString content, int timeoutPerDevice);
    QStringList pasteDevicesFromString(QString content) { return pasteDevicesFromString(content, 5000); }
    void completeDeviceInitialisation();
    void initialisationTimeout();
    void deviceParameterChanged();
    void _deviceStateChanged(BaseDevice::DeviceState state);
    void deviceMethodsChanged();
    void processEmit();
    virtual void _deviceInitialised(bool success);
    void _deviceDeinitialised();
    void _deviceDescriptionChanged(QString description);
    void _onExit();
    void threadAlive();
    void checkThreads();
    bool isMeta(QString deviceName);

protected:
    virtual void onDeviceRegistered(QString name);
    virtual void onDeviceChanged(QString name);
    virtual void onDeviceRemoved(QString name);
    virtual void onDeviceRenamed(QString oldName, QString newName);
    virtual void onDeviceInitialised(QString name, bool success);
    virtual void onDeviceStateChanged(QString name, BaseDevice::DeviceState state);
    virtual void onDeviceDescriptionChanged(QString name, QString description);

public:
    virtual bool deviceExists(QString name) const;
    /// The device's method signatures matching a pattern, through its proxy.
    virtual QStringList grabMethods(QString name, QString& pattern, QMetaMethod::MethodType kind, bool withBase);

protected:
    CaseInsensetiveDictionary<BaseDevice*> m_devices;
    CaseInsensetiveDictionary<QList<BaseDevice*> > m_devicesByType;
    QPointer<QThread> m_defaultThread;
    QVector<QPointer<QThread> > m_threads;
    QSet<QString> m_assignedDevices;
    QSet<QString> m_initialisedDevices;
    QList<QString> m_initialisationFailures;
    QList<QString> m_pendingDevices;
    int m_failedCount = 0;
    int m_connectionCount = 0;
    bool m_initialised = false;
    bool m_multithreaded = false;
    bool m_threadsAssigned = false;
    QString m_configPath;
    QStringList m_typePaths;
    QMap<QThread*, uint> m_threadHeartbeats;
    bool m_readonly = false;
    bool m_hardTimeout = false;
    bool m_shutdown = false;
    bool m_saveAfterInitialisation = false;
    bool m_signalsTracking = false;
    CaseInsensetiveDictionary<MetaDevice> m_metaTemplates;
    CaseInsensetiveDictionary<QSharedPointer<MetaDevice> > m_metaInstances;
    QHash<BaseDevice*, QString> m_metaMembers;
    CaseInsensetiveDictionary<QString> m_enclosingMeta;
    QTimer m_threadWatchdog;
    QList<QSharedPointer<DeviceProxy> > m_proxies;
    CaseInsensetiveDictionary<DeviceFactory> m_factories;
    CaseInsensetiveDictionary<DeviceTypeInfo> m_typeInfos;
    QMap<QString, QString> m_exportedSignals;
    QMap<QString, QString> m_exportedSlots;
    QMap<QString, QString> m_exportedParameters;
    CaseInsensetiveDictionary<QList<Connection> > m_pendingOutgoing;
    CaseInsensetiveDictionary<QList<Connection> > m_pendingIncoming;
    CaseInsensetiveDictionary<BaseConverter*> m_converters;
    CaseInsensetiveDictionary<int> m_converterUseCounts;
    QMap<TypePair, ConverterFactory> m_converterTable;
    QTimer m_initialisationTimer;

private:
    Q_DISABLE_COPY(DeviceManager)

    /// The table of built-in device types, one registration per line.
    void registerBuiltInTypes();
    void registerBuiltInConverters();
    /// Places a device registered after threads were assigned; a type that
    /// asks for a thread of its own gets one, as at load.
    void placeRegisteredDevice(const QSharedPointer<DeviceProxy>& proxy);
    /// Writes the configuration file; called once the save is allowed.
    void writeYamlConfig();
    /// Takes a device that was made but could not be registered out of the
    /// per-type list and deletes it.
    void discardUnregisteredDevice(const QString& type, BaseDevice* device);
    /// The name as registered, for a device or a meta-device instance.
    QString registeredName(const QString& name) const;
    void renamePending(CaseInsensetiveDictionary<QList<Connection> >& table, const QString& oldName,
                       const QString& newName);
    void renameInPeerRecords(const QString& oldName, const QString& newName, BaseDevice* device,
                             const QList<Connection>& incoming, const QList<Connection>& outgoing);
};
