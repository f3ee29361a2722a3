#pragma once

#include "model/basedevice.h"
#include "model/caseinsensetivedictionary.h"
#include "model/connection.h"
#include "model/deviceinfo.h"
#include "model/devicesnapshot.h"
#include "manager/deviceproxy.h"
#include "model/devicetypeinfo.h"
#include "manager/metadevice.h"
#include "manager/methodlookups.h"
#include "quarn_export.h"
#include "model/typepair.h"

#include <QDateTime>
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

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class AddressSet;
class BaseConverter;
class BaseSystemDevice;
class SaveScheduler;
class EntryText;
class RefusedEntries;
class ConfigNode;
class YamlFileReader;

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
    /// class-level description; a name registered again is replaced, with a
    /// warning unless the same class comes again under the same spelling.
    template <typename T>
    void registerDeviceType(const QString& name)
    {
        const DeviceTypeInfo info = T::typeInfo();
        const auto existing = m_factories.find(name);
        if (existing != m_factories.end()
            && (existing.key() != name || existing.value() != &DeviceManager::createTypedDevice<T>)) {
            qWarning("Device type \"%s\" replaces the registered type \"%s\"", qUtf8Printable(name),
                     qUtf8Printable(existing.key()));
        }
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

    /// Enters a converter class under a pair of types; a pair whose types
    /// are equal, or that is already there in either order, is refused
    /// with a warning.
    template <typename T>
    void registerConverterType(const TypePair& pair)
    {
        if (canRegisterConverter(pair))
            m_converterTable.insert(pair, &DeviceManager::createTypedConverter<T>);
    }
    template <typename T>
    static BaseConverter* createTypedConverter()
    {
        return new T();
    }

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
    /// owns it from then on. A name in use, or one that a configuration file
    /// and its connection texts could not carry back, is refused and the
    /// device stays with the caller.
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

    /// The period of the worker threads' heartbeats, the period of the
    /// watchdog's check, the silence after which it reports a thread, and
    /// each of the two waits for a thread to stop at shutdown.
    struct WatchdogTimings
    {
        int heartbeatMs = 1000;
        int checkMs = 5000;
        int stuckMs = 5000;
        int stopWaitMs = 2000;
    };
    /// Applies to threads made and assignments done afterwards.
    void setWatchdogTimings(const WatchdogTimings& timings) { m_watchdogTimings = timings; }
    /// Records that the configuration marks a registered device not enabled,
    /// so that initialisation does not wait for it. The loader also removes
    /// its `initDevices()` connection and counts it as answered.
    void setDeviceNotEnabled(const QString& name);

    void setSignalsTracking(bool on);

    /// True while the host has asked for it or the last load read a file
    /// newer than this version writes.
    bool getReadonly() const { return m_readonly || m_newerFileReadonly; }
    /// Sets the host's flag; clearing it also lifts the protection of a
    /// newer file.
    void setReadonly(bool readonly)
    {
        m_readonly = readonly;
        if (!readonly)
            m_newerFileReadonly = false;
    }
    /// The configured "enabled" flag of a device, placeholder or meta-device
    /// instance (names compared without regard to letter case): set by the
    /// load from the file and changed only through `setDeviceEnabled`, never
    /// by the device's state. Every name is enabled until set otherwise.
    bool isDeviceEnabled(const QString& name) const;
    void setDeviceEnabled(const QString& name, bool enabled);
    /// Writes at once a save that was requested and is still waiting, for
    /// the event loop or for the second since the last write to end;
    /// nothing when none waits or the manager is no longer initialised.
    /// Called before the devices go away.
    void flushPendingSave();
    void createMetaDevice(QString templateName, QString instanceName);
    void parseMetaDevice(QString path, QString alias);
    void parseYamlDoc(const YAML::Node& document);
    void parseYamlDoc(const ConfigNode& document);

signals:
    void initDevices();
    void initialised();
    /// Reaches each registered device's `postInitialisation()` right after
    /// `initialised`: a signal of the manager's own, so that a shutdown cuts
    /// every device off from it at once.
    void postInitDevices();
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
    QStringList pasteDevicesFromString(QString content) { return pasteDevicesFromString(content, 500); }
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
    /// Rewrites the connection texts kept for the configuration (those that
    /// could not be made) that name a renamed device.
    void renameInKeptTexts(const QString& oldName, const QString& newName);
    virtual void onDeviceRegistered(QString name);
    virtual void onDeviceChanged(QString name);
    virtual void onDeviceRemoved(QString name);
    virtual void onDeviceRenamed(QString oldName, QString newName);
    virtual void onDeviceInitialised(QString name, bool success);
    virtual void onDeviceStateChanged(QString name, BaseDevice::DeviceState state);
    virtual void onDeviceDescriptionChanged(QString name, QString description);
    /// Called when a shutdown has released every device and cleared the
    /// manager's tables, before `exit` is emitted.
    virtual void onGraphReleased() {}

public:
    virtual bool deviceExists(QString name) const;
    /// The device's method signatures matching a pattern, through its proxy.
    virtual QStringList grabMethods(QString name, QString& pattern, QMetaMethod::MethodType kind, bool withBase);

protected:
    /// Whether a device or instance may be named so; logs why not.
    static bool checkDeviceName(const QString& name);
    /// Takes a configuration entry whose type is not registered into the
    /// manager as a `MissingDeviceProxy`, so that the entry is kept and
    /// saved back, and says so, naming where the entry stands (`place`, as
    /// "line L, column C", when known); the configuration is then saved
    /// after initialisation.
    void registerPlaceholder(const DeviceInfo& info, const QString& place);
    /// Whether a shutdown is under way, which no call may start or add
    /// devices during; a refused `call` (about `subject`, when given) is
    /// reported.
    bool refusedWhileStopping(const char* call, const QString& subject = QString()) const;

    CaseInsensetiveDictionary<BaseDevice*> m_devices;
    CaseInsensetiveDictionary<QList<BaseDevice*> > m_devicesByType;
    QPointer<QThread> m_defaultThread;
    QVector<QPointer<QThread> > m_threads;
    QSet<QString> m_assignedDevices;
    /// The devices whose last answer was a success, by address: a shutdown
    /// or a load of many thousands of devices asks about each of them, and
    /// a set of names would read the name and miss the caches on each look.
    /// Held by pointer, as `m_registeredObjects`.
    std::unique_ptr<AddressSet> m_initialisedDevices;
    QList<QString> m_initialisationFailures;
    QSet<QString> m_pendingDevices;
    int m_failedCount = 0;
    int m_connectionCount = 0;
    bool m_initialised = false;
    bool m_multithreaded = false;
    bool m_threadsAssigned = false;
    QString m_configPath;
    QStringList m_typePaths;
    /// Last heartbeat per worker thread, in milliseconds of a monotonic clock.
    QMap<QThread*, qint64> m_threadHeartbeats;
    WatchdogTimings m_watchdogTimings;
    QSet<QString> m_notEnabledDevices;
    /// Devices whose last answer was a failure, by address; shutdown
    /// deinitialises them.
    std::unique_ptr<AddressSet> m_failedDevices;
    /// Set when a load ended in `failed()`; that load does not complete.
    bool m_initialisationFailed = false;
    /// Per device, its connection texts of which a connection could not be
    /// made; the save writes them back so the configuration loses none.
    CaseInsensetiveDictionary<QStringList> m_unmadeConnections;
    /// The file whose connections a load is making, for their messages;
    /// empty otherwise. Until the file is rewritten it stands as read.
    QString m_connectionFile;
    /// Where each connection line of the entries of `m_connectionFile`
    /// stands, by device and in the entry's order, as 0-based line and
    /// column. Read from the file at the first message that needs them, so
    /// that a load without a faulty connection never reads them.
    mutable QHash<QString, QVector<QPair<int, int> > > m_connectionPlaces;
    mutable bool m_connectionPlacesRead = false;
    /// The connection text whose connections are being read or made, for
    /// their messages: its device, the text as its entry writes it, and its
    /// place among the entry's own texts (-1 for one of a template).
    /// Empty between texts.
    /// Where the connection lines of one loaded file stand, read from the
    /// file's text as that load read it, at the first message that needs
    /// them.
    struct PlacesOfFile
    {
        QByteArray text;
        bool read = false;
        QHash<QString, QVector<QPair<int, int> > > places;
        /// The place of the `index`th connection line of `owner`'s entry.
        QString place(const QString& owner, int index);
    };
    struct ConnectionSource
    {
        QString owner;
        QString written;
        int index = -1;
        /// Set for a parked connection: the text of the file it was read
        /// from, which neither a rename nor a later load changes.
        std::shared_ptr<PlacesOfFile> file;
    };
    ConnectionSource m_connectionSource;
    /// Which methods the classes of connected devices have, kept for a load.
    MethodLookups m_methodLookups;
    /// Per device, the parameters its entry gives that it does not have (a
    /// misspelt name), as written; the save writes them back after its own.
    CaseInsensetiveDictionary<QList<QPair<QString, QString> > > m_unknownParams;
    /// Per device, the keys its entry gives that no entry has, as written;
    /// the save writes them back after the entry's own.
    CaseInsensetiveDictionary<QList<QPair<QString, QString> > > m_unknownKeys;
    bool m_readonly = false;
    /// Set by a load of a file of a newer version, cleared by the next load
    /// of a file of this version or older.
    bool m_newerFileReadonly = false;
    bool m_hardTimeout = false;
    bool m_shutdown = false;
    /// Counts the initialisations begun, so that an answer can tell whether
    /// a host's slot that it reached began another.
    int m_initialisationRound = 0;
    bool m_saveAfterInitialisation = false;
    /// Set while a paste runs; a second paste or a load is refused then.
    bool m_pasting = false;
    /// Lower-cased names of the entries configured as not enabled.
    QSet<QString> m_disabledDevices;
    /// Decides when the configuration is written: changes at most once a
    /// second, explicit saves at once.
    std::unique_ptr<SaveScheduler> m_saveScheduler;
    /// Why the last save failed, as reported; empty while saving works.
    QString m_saveFailure;
    bool m_missingFileLogged = false;
    /// The parameters ("device\nparameter") whose texts the last save wrote
    /// otherwise than the devices hold them; each was warned about once.
    QSet<QString> m_alteredTexts;
    bool m_signalsTracking = false;
    CaseInsensetiveDictionary<MetaDevice> m_metaTemplates;
    CaseInsensetiveDictionary<QSharedPointer<MetaDevice> > m_metaInstances;
    QHash<BaseDevice*, QString> m_metaMembers;
    CaseInsensetiveDictionary<QString> m_enclosingMeta;
    /// Set while an instance renames or removes its own members, which a
    /// host may not do to one member alone.
    int m_changingMembers = 0;
    QTimer m_threadWatchdog;
    QList<QSharedPointer<DeviceProxy> > m_proxies;

    /// The list of proxies changes only through these, which keep the name
    /// index of `getDeviceProxy` current.
    void addProxy(const QSharedPointer<DeviceProxy>& proxy);
    void removeProxy(const QSharedPointer<DeviceProxy>& proxy);
    void clearProxies();
    /// Proxy names changed (a rename): the name index is rebuilt on demand.
    void proxyNamesChanged() { m_proxyIndexValid = false; }
    /// A device was renamed: its proxy's entry follows where it can.
    void proxyRenamed(const QString& oldName, const QString& newName);

    /// The device whose relayed signal is being handled, or, for a slot
    /// reached otherwise, Qt's sender. Registration relays a device's
    /// signals with the device attached, because QObject::sender() walks
    /// every connection into the manager, which a large graph makes slow.
    QObject* deviceSender() const { return m_relayedSender ? m_relayedSender : sender(); }
    /// Answers to an initialisation from a device's own thread bring the
    /// device's description as it was when it answered, for a manager that
    /// passes every description on: read afterwards, each would cost a call
    /// into a thread that is busy with the next device.
    void setDescribingAnswers(bool on) { m_describeAnswers.store(on, std::memory_order_relaxed); }
    /// The description the answer being handled brought, or null.
    const std::shared_ptr<const DeviceSnapshot>& relayedDescription() const { return m_relayedDescription; }
    CaseInsensetiveDictionary<DeviceFactory> m_factories;
    CaseInsensetiveDictionary<DeviceTypeInfo> m_typeInfos;
    QMap<QString, QString> m_exportedSignals;
    QMap<QString, QString> m_exportedSlots;
    QMap<QString, QString> m_exportedParameters;
    CaseInsensetiveDictionary<QList<Connection> > m_pendingOutgoing;
    CaseInsensetiveDictionary<QList<Connection> > m_pendingIncoming;
    /// Those of the parked connections, filed by receiver as in
    /// `m_pendingIncoming`, that a template makes between the members of an
    /// instance: they belong to the template's file, never to an entry.
    CaseInsensetiveDictionary<QList<Connection> > m_parkedTemplateConnections;
    /// The text each parked connection comes from, by `parkedKey`, so that
    /// its messages name it as they would have when it was read.
    QHash<QString, ConnectionSource> m_parkedSources;
    /// The file the running load reads, shared by the connections it parks:
    /// a hand-written file is rewritten before they are made, and their
    /// messages give places in the text as written.
    std::shared_ptr<PlacesOfFile> m_parkingFile;
    /// While the graph initialises, the parked connections are made in one
    /// order whatever order the threads answer in: the devices they wait
    /// for, in registration order, are passed one after the other, each
    /// once it and all before it have answered.
    bool m_holdingLateConnections = false;
    QStringList m_lateOrder;
    QSet<QString> m_lateAwaited;
    int m_lateNext = 0;
    /// The devices of `m_lateOrder` passed so far that had initialised; a
    /// connection between two of them is made when the later is passed.
    QSet<QString> m_lateReleased;
    CaseInsensetiveDictionary<BaseConverter*> m_converters;
    CaseInsensetiveDictionary<int> m_converterUseCounts;
    QMap<TypePair, ConverterFactory> m_converterTable;
    QTimer m_initialisationTimer;

private:
    Q_DISABLE_COPY(DeviceManager)

    QObject* m_relayedSender = nullptr;
    /// The error text a relayed failure answer brought from its device's
    /// thread, or null when it came without one.
    const QString* m_relayedError = nullptr;
    /// The description a relayed answer brought from its device's thread,
    /// or null when it came without one.
    std::shared_ptr<const DeviceSnapshot> m_relayedDescription;
    std::atomic<bool> m_describeAnswers{false};
    bool m_dottedNames = false;
    /// The registered devices by address. A relayed answer is matched here
    /// before anything of its device is read: a removed device may be in the
    /// middle of its deletion in its own thread when the answer arrives.
    /// Held by pointer, so that the manager keeps its size for hosts built
    /// against an earlier header.
    std::unique_ptr<AddressSet> m_registeredObjects;
    QHash<QString, QSharedPointer<DeviceProxy> > m_proxyIndex;
    bool m_proxyIndexValid = false;
    /// Set when the index found two proxies of one name: removing the
    /// first then lets the other come first, which only a rebuild sees.
    bool m_proxyNamesRepeat = false;
    void rebuildProxyIndex();
    void indexProxy(const QSharedPointer<DeviceProxy>& proxy);
    /// Calls `visit` with the name of each neighbour of a device, as the
    /// thread placement walks them: the peers of its connection records and
    /// parked connections, and the variables sharing its name.
    void forEachNeighbour(const QSharedPointer<DeviceProxy>& proxy, bool followIncoming, bool followOutgoing,
                          const std::function<void(const QString&)>& visit);
    /// The connection records (and parked connections) that lead from a
    /// device to its neighbours, as the thread placement walks them; only
    /// the peer's name is filled in.
    QList<Connection> neighbourRecords(const QSharedPointer<DeviceProxy>& proxy, bool followIncoming,
                                       bool followOutgoing);
    /// Each device's threading policy, in the order of the list.
    static QVector<DeviceTypeInfo::ThreadingPolicy> threadPolicies(const QList<QSharedPointer<DeviceProxy> >& proxies);
    /// One round of the thread placement over the devices of the list, with
    /// their policies read beforehand.
    void assignThreads(DeviceTypeInfo::ThreadingPolicy policy, const QList<QSharedPointer<DeviceProxy> >& proxies,
                       const QVector<DeviceTypeInfo::ThreadingPolicy>& policies);
    /// The shared-thread round over devices of distinct names, with what the
    /// walks ask of each device read once; false, placing nothing, when two
    /// devices share a name.
    bool placeSharedDevices(const QList<QSharedPointer<DeviceProxy> >& proxies, const QVector<QString>& names,
                            const QVector<DeviceTypeInfo::ThreadingPolicy>& policies);
    /// For each device of the list (named as in `names`), one number
    /// standing for all the devices connected to it, directly or not, in
    /// either direction.
    QVector<int> connectedGroups(const QList<QSharedPointer<DeviceProxy> >& proxies, const QVector<QString>& names);

    /// The table of built-in device types, one registration per line.
    void registerBuiltInTypes();
    void registerBuiltInConverters();
    /// Logs why a converter pair cannot be entered, or answers true.
    bool canRegisterConverter(const TypePair& pair) const;
    /// Renames the converters that a renamed sender feeds, so that they are
    /// found again under the sender's new name.
    void renameConverters(const QString& oldName, const QString& newName);
    /// Takes a device made inline by a connection string into the registry;
    /// answers the name the operand then stands for, empty when refused.
    QString registerInlineDevice(BaseDevice* device, const QString& name, const QString& parameters);
    /// Tells the host that a connection of the named end changed, unless the
    /// end is a member of a meta-device instance addressed by its own name.
    void announceConnectionChange(const QString& name, QObject* object);
    /// The proxy of a device named in any letter case.
    QSharedPointer<DeviceProxy> connectionEnd(const QString& name);
    /// The registered names of an instance's members, those of nested
    /// instances included; none for a device that is no instance.
    QStringList memberKeysOf(const QString& instance) const;
    /// The registered names an instance of a template would give its
    /// members, those of nested instances included.
    QStringList templateMemberKeys(const QString& templateName, const QString& instanceName) const;
    /// The first of those names that a device holds; empty when all are free.
    QString takenMemberKey(const QString& templateName, const QString& instanceName) const;
    /// The records of the connections a device sends on, those of a
    /// meta-device instance's members' own signals included.
    QList<Connection> sentConnections(const QString& name, const QSharedPointer<DeviceProxy>& proxy);
    /// Makes again the hops of the other connections between two ends that
    /// reach the same signal and slot under other names (an exported one and
    /// the member's own): undoing one hop in Qt undoes them all.
    void remakeAliasedHops(const QString& sender, const QSharedPointer<DeviceProxy>& senderProxy,
                           const QString& receiver, const QSharedPointer<DeviceProxy>& receiverProxy,
                           QObject* emitter, const QByteArray& signal, QObject* target, const QByteArray& slot);
    /// Places a device registered after threads were assigned; a type that
    /// asks for a thread of its own gets one, as at load.
    void placeRegisteredDevice(const QSharedPointer<DeviceProxy>& proxy);
    /// Moves a device to a thread, none leaving it where it is, and records
    /// it as placed.
    void placeDevice(const QSharedPointer<DeviceProxy>& proxy, QThread* thread);
    /// The live worker thread named after the device, made when missing.
    QThread* ownThreadFor(const QString& deviceName);
    /// Makes the parked connections of a device that has initialised, as
    /// sender or as receiver, whose other end is ready.
    void makeParkedConnections(const QString& name, bool asSender);
    /// At the start of an initialisation of the graph: holds the parked
    /// connections for `releaseLateConnections`.
    void holdLateConnections();
    /// Makes the parked connections of the devices whose turn has come;
    /// `all` passes every device (the initialisation is complete) and ends
    /// the hold.
    void releaseLateConnections(bool all);
    void endLateConnectionHold();
    /// Whether a deferred device counts as ready for a parked connection.
    bool isReadyForParked(const QSharedPointer<DeviceProxy>& device) const;
    static QString parkedKey(const QString& sender, const QString& receiver, const QString& signal,
                             const QString& slot);
    /// After a load has read its connection texts: keeps what the messages
    /// of the parked ones need, forgets the rest.
    void keepPlacesOfParkedConnections();
    /// Once no connection is parked, forgets where their texts stood.
    void forgetPlacesOfParkedConnections();
    /// Keeps a parked connection that could not be made with the receiver's
    /// entry, so the configuration still holds it.
    void keepRefusedConnection(const QString& sender, const QString& receiver, const QString& signal,
                               const QString& slot);
    /// Whether a parked connection, as its receiver files it, is one that a
    /// template makes.
    bool isParkedTemplateConnection(const QString& receiver, const Connection& incoming) const;
    /// Takes a parked connection out of those that a template makes; true
    /// when it was one.
    bool takeParkedTemplateConnection(const QString& sender, const QString& receiver, const QString& signal,
                                      const QString& slot);
    /// Drops the parked connections that name the device at either end.
    void forgetParkedConnections(const QString& name);
    /// Makes the connections the texts of the loaded devices ask for, in the
    /// order of the file a save writes, not of the file read: one signal
    /// reaches its slots in the order its connections were made, which must
    /// not change when a hand-written file is rewritten.
    /// `registeredAsSaved` tells that the devices were all registered by
    /// this load, and so in the order of the saved file.
    void connectLoadedDevices(const QList<QSharedPointer<DeviceProxy> >& devices, bool registeredAsSaved);
    /// Gives the devices that the connection texts of a load made, which
    /// were registered from `made` on, the places in the registration order
    /// that their entries take in the saved file; the load's devices were
    /// registered from `loadStart` on.
    void registerInSavedOrder(int loadStart, int made);
    struct ConnectionPlan;
    /// The devices a save writes entries for, in the order it writes them,
    /// with their names lower-cased.
    struct SavedPlaces
    {
        std::vector<const BaseDevice*> devices;
        std::vector<QString> names;
    };
    SavedPlaces savedPlaces();
    /// Whether making each device's connections after reading its texts, in
    /// the order of `devices`, is making them in the order of the saved file:
    /// the devices that hold texts come in their saved order, and each text
    /// connects into its own device alone and makes no device on the spot.
    /// `written` tells, when it is, which of `devices` have entries.
    bool isInSavedOrder(const QList<QSharedPointer<DeviceProxy> >& devices, const SavedPlaces& places,
                        std::vector<bool>& written);
    /// Reads the connection texts of one device into `plan`, making the
    /// devices they create inline, but no connection yet.
    void readConnections(const QSharedPointer<DeviceProxy>& owner, ConnectionPlan& plan);
    /// Makes or parks the connections of `plan` in its order.
    void makeConnections(ConnectionPlan& plan);
    /// Keeps the texts of `plan` whose connections were not all made, for
    /// the save.
    void keepUnmadeTexts(const ConnectionPlan& plan);
    /// Puts `plan` in the order in which a load of the saved file would
    /// make it: by the receivers' entries as the save writes them, then, in
    /// one entry, as the save writes its connections.
    void orderAsSaved(ConnectionPlan& plan, const SavedPlaces& places);
    /// Replaces each step that names its methods by name alone with a step
    /// for each signature pair it would connect.
    void expandNamedPairs(ConnectionPlan& plan);
    /// Orders the steps of one receiver's entry, [first, last), as the save
    /// writes its connections.
    static void orderWithinEntry(ConnectionPlan& plan, size_t first, size_t last);
    /// The (slot, signal) signature pairs that `autoConnect` would connect
    /// for these patterns between two devices of this manager; empty when
    /// it would connect none, or the ends are not both such devices.
    QVector<QPair<QString, QString> > plannedPairs(const QString& sender, const QString& receiver,
                                                   const QString& signal, const QString& slot);
    /// The (slot, signal) pairs `autoConnect` connects for a verdict of
    /// `findMatchingMethods` and the pairs that it found.
    static QVector<QPair<QString, QString> > chosenPairs(int verdict, const QStringList& exact,
                                                         const QStringList& candidates);
    /// `parseYamlDoc` for either kind of tree; defined where it is used.
    /// `reader`, when given, holds `document`'s tree and the text it was
    /// read from, which entries that are not loaded are kept as; the tree is
    /// let go before the devices are made.
    template <typename Node>
    void parseDocument(const Node& document, YamlFileReader* reader = nullptr);
    /// Of an entry's parameters, those that `declared` (the device's own)
    /// holds, letter case ignored; the others go to `unknown`, each
    /// reported with where `placeOf` (given its place among `params`) says
    /// it stands.
    static QList<QPair<QString, QString> > splitUnknownParams(const QString& name, const QString& type,
                                                              const QList<QPair<QString, QString> >& params,
                                                              const QStringList& declared,
                                                              const std::function<QString(int)>& placeOf,
                                                              QList<QPair<QString, QString> >& unknown);
    /// Keeps, for the saves, the keys a device's entry gives that no entry
    /// has (`places` says where each stands), each reported; `declared` are
    /// the device's parameters, which such a key may have been meant as.
    void keepUnknownKeys(const QString& name, const QString& type, const QList<QPair<QString, QString> >& keys,
                         const QStringList& places, const QStringList& declared);
    /// Brings the devices back from their threads, stops the threads when
    /// asked, and deletes converters and devices where that is safe.
    void releaseDevices(bool stopThreads, const QSet<QThread*>& unresponsive);
    /// Lets go of a device that was removed.
    void releaseRemovedDevice(BaseDevice* device);
    /// Cuts a system device that the manager lets go off from it.
    void forgetManager(BaseSystemDevice* device);
    /// What a save needs of the configuration file as the manager last read
    /// or wrote it: its import entries, with the size and modification time
    /// the file had then. A save reads the file again only when these
    /// changed, that is when someone else wrote it.
    struct FileImports
    {
        QString path;
        qint64 size = -1;
        QDateTime modified;
        QStringList imports;
        bool known = false;
    };
    FileImports m_fileImports;
    /// The imports the save being built writes, kept once it is committed.
    QStringList m_importsBeingWritten;
    /// The path with the file's size and time now, its imports not yet known.
    static FileImports fileStamp(const QString& path);
    /// Keeps the import entries of a document just read from the file the
    /// stamp was taken of before the read.
    void rememberImports(FileImports stamp, const ConfigNode& document);
    /// The import entries of the configuration file, read again only when
    /// the file changed since the manager last read or wrote it.
    QStringList currentImportsOnDisk();
    /// Writes the configuration file; called once the save is allowed.
    void writeYamlConfig();
    /// Saves after a change: at once when nothing was written for a second,
    /// otherwise together with the changes that follow, when that second
    /// ends. Nothing when the manager may not save.
    void saveSoon();
    /// The scheduler's write: the configuration file, when saving is still
    /// allowed.
    void writeWhenAllowed();
    /// The canonical text of the whole configuration.
    QByteArray buildYamlConfig();
    /// A group's entries in the order a save writes them: each one's name,
    /// lower-cased, and its place among the group's snapshots.
    using SavedOrder = std::vector<std::pair<QString, int> >;
    /// Calls `take` for each group of device entries a save writes, in the
    /// order it writes them (by type, letter case ignored), with the group's
    /// type, its snapshots taken by `snapshotOf` and their written order.
    /// Members of instances, written in their templates, are left out.
    void forEachSavedGroup(
        DeviceInfo (*snapshotOf)(const BaseDevice&),
        const std::function<void(const QString& type, const QVector<DeviceInfo>& infos, const SavedOrder& order)>&
            take);
    /// As `getDeviceInfos`, each device's snapshot taken by `snapshotOf` in
    /// the device's thread; it must fill the parameters and the error text,
    /// which are kept as the device's last known values. Held in place: a
    /// list would hold each record in a block of its own.
    QVector<DeviceInfo> getDeviceInfos(const QString& type, DeviceInfo (*snapshotOf)(const BaseDevice&));
    /// Writes the configuration file now, through a save-then-commit file.
    void writeConfigFile();
    /// Says when saving starts to fail, once per cause, and when it works
    /// again; an empty cause is a save that worked.
    void reportSaveOutcome(const QString& failure);
    /// Makes an instance of a template with its members; `chain` holds the
    /// templates being instantiated around it, so a template that contains
    /// itself is refused. Null when nothing was made.
    QSharedPointer<DeviceProxy> createMetaInstance(const QString& templateName, const QString& instanceName,
                                                   QStringList& chain);
    /// Makes an instance of a template, gives it the parameters and, while
    /// the manager runs, connects its members and, when asked, initialises
    /// them; the host then hears of it.
    void createMetaDevice(const QString& templateName, const QString& instanceName,
                          const QMap<QString, QString>& params, bool initialise);
    /// Takes a device that was made but could not be registered out of the
    /// per-type list and deletes it.
    void discardUnregisteredDevice(const QString& type, BaseDevice* device);
    /// The name as registered, for a device or a meta-device instance.
    QString registeredName(const QString& name) const;
    /// The instance that a registered name is a member of (a device or a
    /// nested instance); empty for a name that stands on its own.
    QString enclosingInstance(const QString& name) const;
    /// Logs why a member cannot be renamed or removed on its own; false
    /// when the name stands on its own or its instance is changing it.
    bool refuseMemberChange(const QString& name, const char* action) const;
    void renameMarks(const QString& oldName, const QString& newName);
    /// For a connection warning: when the device has no method of this kind
    /// matching the pattern, says so and lists the methods it does have
    /// with the pattern's argument types; empty when the method exists.
    QString missingMethodText(const QString& name, const QString& pattern, QMetaMethod::MethodType kind);
    /// For a connection warning whose signal and slot both exist: which
    /// argument types meet, and which slots of the receiver the signals, and
    /// which signals of the sender the slots, would fit.
    QString unfitTypesText(const QString& sender, const QString& receiver, const QString& signal,
                           const QString& slot);
    /// The connection text being made, as its entry writes it, with its
    /// device and where it stands, for a message: " (written ... )"; empty
    /// for a connection no text asks for.
    QString connectionSourceText() const;
    /// The "." that separates the method from an inline operand such as
    /// t1(timer, 0.5).output(double): the last one outside every parenthesis,
    /// so neither a decimal point nor the method's own argument list counts.
    static int lastDotOutsideParentheses(const QString& operand);
    /// The message on a connection that fits several pairs of a signal and
    /// a slot: the candidates, and the texts that would choose each.
    QString ambiguityText(const QString& sender, const QString& receiver, const QStringList& candidates) const;
    /// Where a connection text of an entry of the file being loaded stands,
    /// "line L, column C"; empty when not known.
    QString connectionPlace(const QString& owner, int index) const;
    /// The connection text being made with its two sides swapped, as a
    /// message offers it; empty for a connection no text asks for.
    QString swappedSourceText() const;
    /// For the message on a device a connection would make of a type that
    /// does not exist: the connection and the nearest type names.
    QString inlineTypeHint(const QString& type) const;
    /// For a message on a device name that names nothing: the registered
    /// names nearest to it, and what a name holding "@" needs.
    QString missingDeviceHint(const QString& name) const;
    /// Says why a text's end written NAME(TYPE) cannot be made when NAME is
    /// a method of a device and TYPE no device type: a method written
    /// without its device. True when it said so; the pair is then not made.
    bool refuseMethodAsDevice(const QString& owner, const QString& operand, bool receiving);
    /// Says why Qt would refuse to connect `signal` of `emitter` to `slot` of
    /// `target`: a method of the other kind, or none of that name. True when
    /// it said so; the connection is then not made.
    bool refuseUnknownMethods(const QString& sender, const QString& receiver, const QObject* emitter,
                              const QString& signal, const QObject* target, const QString& slot);
    void forgetMarks(const QString& name);
    /// The rule every device name follows, as the refusal quotes it.
    static QString deviceNameRule();
    /// Splits one end of a connection text at the device it names: the
    /// whole text, or the longest text before a "." that names a device, a
    /// name being free to hold "." itself. `nameEnd` receives where the name
    /// ends in `part`. A peer's device ("name@peer") is taken as written, up
    /// to the "." after the peer's name. False, leaving the outputs alone,
    /// when no device is named so.
    bool splitAtDeviceName(const QString& part, QString& operand, QString& method, int* nameEnd = nullptr) const;
    /// Remembers that a registered name holds a "." until every device is
    /// released: until then, only the text before an end's first "." can
    /// name a device, which spares a lookup for every end of every text.
    void noteDottedName(const QString& name) { m_dottedNames = m_dottedNames || name.contains(QLatin1Char('.')); }
    /// Keeps a configuration entry that could not be loaded, so that every
    /// save writes its text back, and says where it is kept and what to do
    /// (`advice`, such as "rename it") to load it. `fileKeys` says which
    /// keys the file it comes from holds for other entries, which its key
    /// must not repeat.
    void keepRefusedEntry(const QString& name, const EntryText& text, const QString& advice,
                          const std::function<bool(const QString&)>& fileKeys);
    /// Moves the entry kept under the key `name`, if any, to a key of its
    /// own, as a device now takes that name, and says so.
    void moveRefusedEntryFrom(const QString& name);
    /// One side of a connection text with every end that names `oldName`
    /// naming `newName`, found as a load would find them.
    QString renamedConnectionText(const QString& text, const QString& oldName, const QString& newName) const;
    /// The entries kept so; null while there are none.
    RefusedEntries* refusedEntries(bool create = false);
    /// The part of the initialisation report about entries not loaded;
    /// empty when every entry was loaded.
    QString refusedEntriesReport();
    /// Drops the entries kept so, with the rest of the configuration.
    void forgetRefusedEntries();
    /// Re-files the places of the parked connections under a new name.
    void renameParkedSources(const QString& oldName, const QString& newName);
    /// Follows a rename in what an initialisation of the graph awaits.
    void renameInInitialisation(const QString& oldName, const QString& newName);
    void renamePending(CaseInsensetiveDictionary<QList<Connection> >& table, const QString& oldName,
                       const QString& newName);
    void renameInPeerRecords(const QString& oldName, const QString& newName, BaseDevice* device,
                             const QList<Connection>& incoming, const QList<Connection>& outgoing);

    /// The links along which connected values flow, from the device that
    /// emits to the device that receives, counted per pair. A connection
    /// that closes a loop of links is queued: a device fed, directly or
    /// through others, by its own output in one thread would otherwise call
    /// itself until the stack overflows.
    struct ValueTargets
    {
        /// The first receiver sits in place: most devices feed one other,
        /// and a table of their own cost each of them three more blocks.
        const QObject* first = nullptr;
        int firstCount = 0;
        /// How many nodes feed this one. The entry stays while any does, so
        /// that forgetting a node that nothing feeds needs no search.
        int feeders = 0;
        QHash<const QObject*, int> more;
        bool feedsNothing() const { return !first && more.isEmpty(); }
        bool isEmpty() const { return feedsNothing() && feeders == 0; }
    };
    QHash<const QObject*, ValueTargets> m_valueLinks;
    /// A queued hop into a receiver, kept until its loop is gone.
    struct QueuedLink
    {
        QPointer<QObject> source;
        QByteArray signal;
        QPointer<QObject> target;
        QByteArray slot;
        const QObject* from;
        const QObject* to;
    };
    QList<QueuedLink> m_queuedLinks;
    /// True when values could flow from `to` back to `from` already.
    bool closesLoop(const QObject* from, const QObject* to) const;
    void addValueLink(const QObject* from, const QObject* to);
    /// One node less feeds `node`.
    void dropValueFeeder(const QObject* node);
    void removeValueLink(const QObject* from, const QObject* to);
    /// Forgets the link of a hop that was just disconnected.
    void dropValueLink(QObject* source, const QByteArray& signal, QObject* target, const QByteArray& slot);
    void forgetValueLinks(const QObject* node);
    /// Makes queued hops direct again once they close no loop.
    void releaseOpenedLoops();
};
