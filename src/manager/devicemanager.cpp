/*
 * Keeps the registry of named devices and meta-device instances: it creates, registers, renames,
 * removes and looks them up, and relays their signals to the host. Registering a device enters it
 * in the name table, the address set and the proxy list before its signals are wired. Each relay
 * notes its sender, then calls a slot that ends in one of the onDevice methods, which emit the
 * manager's own signals and ask for a save where the configuration changed. Tables match names in
 * any letter case while proxies need the exact one, so removal and renaming resolve the name
 * first.
 */
#include "manager/devicemanager.h"

#include "config/savescheduler.h"
#include "manager/addressset.h"
#include "model/basesystemdevice.h"
#include "manager/metadeviceproxy.h"
#include "manager/threadread.h"
#include "model/threadcalls.h"

#include <QDebug>
#include <QFileInfo>
#include <QMetaObject>

namespace {

// Joins an instance and its member into the member's full name: "Pump1" and "Valve" give
// "Pump1-Valve".
const QLatin1Char memberSeparator('-');
const QLatin1Char pathSeparator('/');

/// Removes the one entry equal to `value`, searched for from both ends at
/// once: hosts remove many devices in the order they were made or in the
/// reverse, and either then costs a step or two.
template <typename T>
void removeTheOne(QList<T>& list, const T& value)
{
    // In a list of 1000, the entries at index 1 and at index 998 are both found in the second
    // step. With an odd count the middle entry is compared twice, which does no harm. A value that
    // is not listed leaves the list as it is.
    for (int front = 0, back = list.size() - 1; front <= back; ++front, --back) {
        if (list.at(front) == value) {
            list.removeAt(front);
            return;
        }
        if (list.at(back) == value) {
            list.removeAt(back);
            return;
        }
    }
}
const QLatin1Char methodSeparator('.');

} // namespace

// The "-" of member names is allowed on purpose of the rule: renaming an instance sends names such
// as "Pump2-Valve" through this same check.
bool DeviceManager::checkDeviceName(const QString& name)
{
    // Names become keys of connection texts and configuration entries,
    // where "/" separates the parts of a record and "." a device from its
    // method: a name holding either could not be read back.
    if (name.isEmpty() || name.contains(pathSeparator)) {
        qCritical() << "Device name" << name << "is not valid: a name must not be empty or contain \"/\"";
        return false;
    }
    if (name.contains(methodSeparator)) {
        qCritical() << "Device name" << name
                    << "is not valid: a name must not contain \".\", which separates a device from its method in "
                       "connections";
        return false;
    }
    return true;
}

QString DeviceManager::pluginPath = QStringLiteral("devices");

DeviceManager::DeviceManager(bool multithreaded)
    : m_multithreaded(multithreaded)
    , m_registeredObjects(new AddressSet)
{
    // A child, so that it follows the manager into another thread; deleting
    // it first takes it out of the manager's children.
    m_saveScheduler = std::make_unique<SaveScheduler>([this] { writeWhenAllowed(); }, this);
    registerBuiltInTypes();
    registerBuiltInConverters();
    // A signal that carries this state to another thread is queued, and Qt can copy its argument
    // only when the type is registered at run time.
    qRegisterMetaType<BaseDevice::DeviceState>("BaseDevice::DeviceState");
    qDebug("Parsing devices configuration file ...\n");
    loadPlugins();
    QObject::connect(&m_threadWatchdog, &QTimer::timeout, this, &DeviceManager::checkThreads);
    m_initialisationTimer.setSingleShot(true);
    // Very coarse timers keep whole-second accuracy only, so nothing may depend on the exact
    // moment of this timeout.
    m_initialisationTimer.setTimerType(Qt::VeryCoarseTimer);
    QObject::connect(&m_initialisationTimer, &QTimer::timeout, this, &DeviceManager::initialisationTimeout);
}

DeviceManager::~DeviceManager()
{
    // The pending save goes first, before the shutdown touches the devices it has to describe.
    flushPendingSave();
    deinitialise(true);
}

// Makes a bare device that is listed under its type but has no name, proxy or connections yet. The
// caller must follow up with registerDevice, or with discardUnregisteredDevice to take it out of
// the type list again. On failure *device is left untouched.
bool DeviceManager::createDevice(QString type, BaseDevice** device, BaseDevice* model)
{
    const auto factory = m_factories.find(type);
    if (factory == m_factories.end() || !factory.value() || !device)
        return false;
    BaseDevice* created = factory.value()();
    if (model)
        created->copyDevice(*model);
    m_devicesByType[type].append(created);
    // Set after the copy, so that the device carries the requested type whatever copyDevice took
    // over from the model. The type lists are searched by it when the device is removed.
    created->_setType(type);
    *device = created;
    return true;
}

BaseDevice* DeviceManager::createDevice(const QString& type, const QString& name, bool initialise)
{
    BaseDevice* device = nullptr;
    if (!createDevice(type, &device, nullptr))
        return nullptr;
    registerDevice(device, name);
    // registerDevice returns no result, so success is read from the table. The pointer is compared
    // as well, because a refused name may be in the table already and belong to another device.
    const auto registered = m_devices.find(name);
    if (registered == m_devices.end() || registered.value() != device) {
        discardUnregisteredDevice(type, device);
        return nullptr;
    }
    // Before the manager is initialised the device is only registered and gets its turn through
    // the initDevices signal. Later that signal has passed, so the device is started here.
    if (m_initialised && initialise) {
        initialiseDevice(name);
        saveSoon();
    }
    return device;
}

QString DeviceManager::createDevice(QString type, bool initialise)
{
    // A type may come with its category path: "Sensors/Lamp" is cut to "Lamp", and the new device
    // is then called "Lamp0" if that name is free.
    if (type.contains(pathSeparator))
        type = type.section(pathSeparator, -1);
    const QString name = autoName(type);
    if (m_metaTemplates.contains(type)) {
        createMetaDevice(type, name);
        // createMetaDevice is not asked for a result, so the instance table tells whether it
        // worked. An empty string means failure for both kinds of type.
        return m_metaInstances.contains(name) ? name : QString();
    }
    return createDevice(type, name, initialise) ? name : QString();
}

void DeviceManager::discardUnregisteredDevice(const QString& type, BaseDevice* device)
{
    // The type list must drop the pointer before the delete, or the next walk over the devices of
    // this type would read a dead object.
    const auto list = m_devicesByType.find(type);
    if (list != m_devicesByType.end())
        list.value().removeAll(device);
    delete device;
}

QStringList DeviceManager::getDeviceTypes(bool withCategories)
{
    if (!withCategories) {
        QStringList names;
        for (auto it = m_factories.cbegin(); it != m_factories.cend(); ++it) {
            // A key counts only in the spelling that storedKey answers with, so a type cannot be
            // listed in two letter cases.
            if (m_factories.storedKey(it.key()) == it.key())
                names.append(it.key());
        }
        for (auto it = m_metaTemplates.cbegin(); it != m_metaTemplates.cend(); ++it) {
            if (m_metaTemplates.storedKey(it.key()) == it.key())
                names.append(it.key());
        }
        return names;
    }

    for (auto it = m_metaTemplates.cbegin(); it != m_metaTemplates.cend(); ++it) {
        if (m_metaTemplates.storedKey(it.key()) == it.key())
            m_typePaths.append(QStringLiteral("MetaDevices/") + it.key());
    }
    // The template paths are appended to a list that is kept between calls. Dropping the
    // duplicates makes a repeated call with the same templates give the same list.
    m_typePaths.removeDuplicates();
    m_typePaths.sort(Qt::CaseInsensitive);
    return m_typePaths;
}

DeviceTypeInfo DeviceManager::getDeviceTypeInfo(const QString& type)
{
    const auto it = m_typeInfos.find(type);
    return it == m_typeInfos.end() ? DeviceTypeInfo() : it.value();
}

bool DeviceManager::metaTypeIsUsed(QString templateName)
{
    const auto instances = m_metaInstances;
    for (const QSharedPointer<MetaDevice>& instance : instances) {
        if (instance && instance->type == templateName)
            return true;
    }
    return false;
}

// Refuses a taken or invalid name and a null device with a message and no return value, so callers
// that need the outcome must look in the table. A member device has to be in m_metaMembers before
// this call, since that entry decides at the end whether the device is announced on its own.
void DeviceManager::registerDevice(BaseDevice* device, QString name)
{
    if (deviceExists(name)) {
        qCritical() << "Device" << name << "already exists";
        return;
    }
    if (!checkDeviceName(name))
        return;
    if (!device) {
        qCritical() << "Device" << name << "is null";
        return;
    }

    m_devices.insert(name, device);
    // The relays below drop whatever comes from an address outside this set, so the device is
    // entered before they are connected.
    m_registeredObjects->insert(device);
    // Named first: the proxy is indexed under its device's name.
    device->setObjectName(name);
    const QSharedPointer<DeviceProxy> proxy(new DeviceProxy(device, this));
    addProxy(proxy);

    // The device is the receiver, so for one that lives in another thread both calls are queued
    // and run there.
    QObject::connect(this, &DeviceManager::initDevices, device, &BaseDevice::_initialise);
    QObject::connect(this, &DeviceManager::initialised, device, &BaseDevice::postInitialisation);
    // Each relay names its device; a queued relay that arrives after the
    // device was removed or is gone names none and is dropped.
    const QPointer<BaseDevice> source(device);
    // Used as a key only and never dereferenced. If a new device is later made at the same freed
    // address, the set contains it again, but source is null by then and the old relay is still
    // dropped.
    const QObject* const address = device;
    const auto relay = [this, source, address](auto slot) {
        return [this, source, address, slot](auto... arguments) {
            if (!m_registeredObjects->contains(address))
                return;
            // A slot may set off another relay before it returns, so the outer sender is kept and
            // put back rather than cleared.
            QObject* const previous = m_relayedSender;
            m_relayedSender = source.data();
            const QPointer<DeviceManager> alive(this);
            if (m_relayedSender)
                (this->*slot)(arguments...);
            // A host's slot reached from there may have deleted the manager.
            if (alive)
                m_relayedSender = previous;
        };
    };
    // A failure answer from another thread takes the device's error text
    // with it, read in the device's thread as it answers: read later, it
    // would cost a call into that thread for every answer, which dominates
    // the shutdown of a large multithreaded graph.
    const auto answer = [](DeviceManager* manager, const QPointer<BaseDevice>& source, const QObject* address,
                           bool success, const QString* error) {
        if (!manager->m_registeredObjects->contains(address))
            return;
        QObject* const previousSender = manager->m_relayedSender;
        const QString* const previousError = manager->m_relayedError;
        manager->m_relayedSender = source.data();
        // The text is lent for the length of this call: it lives in the queued lambda, so the
        // pointer must not be kept. Null means that no text came along.
        manager->m_relayedError = error;
        const QPointer<DeviceManager> alive(manager);
        if (manager->m_relayedSender)
            manager->_deviceInitialised(success);
        // A host's slot reached from there may have deleted the manager.
        if (!alive)
            return;
        manager->m_relayedSender = previousSender;
        manager->m_relayedError = previousError;
    };
    QObject::connect(
        device, &BaseDevice::deviceInitialised, this,
        [this, source, address, answer](bool success) {
            // The connection is direct, so this runs in whichever thread emits. In the manager's
            // own thread the answer is handled at once, before the emit returns.
            if (QThread::currentThread() == thread()) {
                answer(this, source, address, success, nullptr);
                return;
            }
            BaseDevice* const emitter = source.data();
            // The error text may be read directly only in the device's own thread. An answer
            // emitted from any other worker thread is passed on with a null error pointer instead.
            const bool inDeviceThread = emitter && emitter->thread() == QThread::currentThread();
            const QString error = !success && inDeviceThread ? emitter->getError() : QString();
            // Posted to the manager as receiver, so the answer runs in the manager's thread, and
            // Qt discards it if the manager is destroyed first.
            QMetaObject::invokeMethod(
                this,
                [this, source, address, success, error, inDeviceThread, answer] {
                    answer(this, source, address, success, inDeviceThread ? &error : nullptr);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    // These connections have the manager as their context, so signals from worker threads are
    // queued and the relays touch m_relayedSender in the manager's thread only.
    QObject::connect(device, &BaseDevice::deviceDeinitialised, this, relay(&DeviceManager::_deviceDeinitialised));
    QObject::connect(device, &BaseDevice::descriptionChanged, this,
                     relay(&DeviceManager::_deviceDescriptionChanged));
    QObject::connect(device, &BaseDevice::paramChanged, this, relay(&DeviceManager::deviceParameterChanged));
    QObject::connect(device, &BaseDevice::deviceStateChanged, this, relay(&DeviceManager::_deviceStateChanged));
    QObject::connect(device, &BaseDevice::methodsChanged, this, relay(&DeviceManager::deviceMethodsChanged));

    if (auto* systemDevice = dynamic_cast<BaseSystemDevice*>(device))
        systemDevice->setDeviceManager(this);
    if (m_threadsAssigned)
        placeRegisteredDevice(proxy);
    // A member stays unannounced, as the host deals with its meta-device instead.
    if (!m_metaMembers.contains(device))
        onDeviceRegistered(name);
}

// Gives the spelling a name was registered with: for a device registered as "Lamp1", "LAMP1"
// yields "Lamp1". An unknown name comes back unchanged, so the result alone does not prove that
// the device exists.
QString DeviceManager::registeredName(const QString& name) const
{
    const QString instance = m_metaInstances.storedKey(name);
    if (!instance.isEmpty())
        return instance;
    const QString device = m_devices.storedKey(name);
    return device.isEmpty() ? name : device;
}

// Finds the instance that a device or nested instance belongs to, in its registered spelling. An
// empty string means that the name stands on its own or is unknown.
QString DeviceManager::enclosingInstance(const QString& name) const
{
    const auto device = m_devices.find(name);
    if (device != m_devices.end() && device.value()) {
        const auto member = m_metaMembers.constFind(device.value());
        return member != m_metaMembers.constEnd() ? member.value() : QString();
    }
    // A nested instance belongs to its enclosing one only while that one
    // still holds it; an entry may outlive a removed instance.
    const auto enclosing = m_enclosingMeta.find(name);
    if (enclosing == m_enclosingMeta.end() || !m_metaInstances.contains(name))
        return QString();
    const auto outer = m_metaInstances.find(enclosing.value());
    if (outer == m_metaInstances.end() || !outer.value() || !outer.value()->memberProxies.contains(name))
        return QString();
    return m_metaInstances.storedKey(enclosing.value());
}

// Returns true when the change is refused, after logging why. The action is a participle such as
// "removed" that is set into the message.
bool DeviceManager::refuseMemberChange(const QString& name, const char* action) const
{
    // While an instance is being removed or renamed, its members have to change with it, so the
    // recursive calls must pass here.
    if (m_changingMembers > 0)
        return false;
    const QString instance = enclosingInstance(name);
    if (instance.isEmpty())
        return false;
    qCritical().noquote() << QStringLiteral("Device \"%1\" is a member of the meta-device \"%2\" and is not %3 "
                                            "on its own; it goes with its meta-device")
                                 .arg(name, instance, QLatin1String(action));
    return true;
}

void DeviceManager::removeDevice(QString name)
{
    if (!deviceExists(name)) {
        qCritical() << "Device" << name << "does not exist";
        return;
    }
    // The proxies answer to the exact registered name only; resolving it
    // first keeps a name in another letter case from leaving a proxy behind.
    name = registeredName(name);
    if (refuseMemberChange(name, "removed"))
        return;

    if (isMeta(name)) {
        const auto instance = m_metaInstances.find(name);
        // A copy, because disconnecting and removing members alter the very lists walked below. An
        // entry without an instance gives an empty copy, and the name is still cleaned out.
        const MetaDevice meta = instance.value() ? *instance.value() : MetaDevice();
        // In an incoming record the named peer is the sender, in an outgoing one the receiver,
        // hence the swapped arguments.
        for (const Connection& record : meta.getIncomingConnections())
            disconnectDevices(record.deviceName, name, record.signalSignature, record.slotSignature);
        for (const Connection& record : meta.getOutgoingConnections())
            disconnectDevices(name, record.deviceName, record.signalSignature, record.slotSignature);
        // A counter rather than a flag: a nested instance raises it again, and its end must not
        // bar the remaining members of the outer one.
        ++m_changingMembers;
        for (auto it = meta.memberProxies.cbegin(); it != meta.memberProxies.cend(); ++it)
            removeDevice(it.key());
        --m_changingMembers;
        if (const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name))
            removeProxy(proxy);
        // Goes only after the members, since removing a member device finds its proxy through this
        // entry.
        m_metaInstances.remove(name);
        forgetMarks(name);
        onDeviceRemoved(name);
        return;
    }

    BaseDevice* device = getDevice(name);
    if (!device)
        return;
    const bool isMember = m_metaMembers.contains(device);
    QSharedPointer<DeviceProxy> proxy;
    if (!isMember) {
        proxy = getDeviceProxy(name);
    } else {
        // A member's proxy is looked up in its instance, which holds it under the member's full
        // name.
        const auto instance = m_metaInstances.find(m_metaMembers.value(device));
        if (instance != m_metaInstances.end() && instance.value()) {
            const auto member = instance.value()->memberProxies.find(device->objectName());
            if (member != instance.value()->memberProxies.end())
                proxy = member.value();
        }
    }

    // Shutdown comes before anything is taken apart, so signals relayed directly while it runs
    // still pass the address check and find the device under its name.
    waitDeviceDeinitialisation(device);

    // A device is listed once under its type.
    const auto typeList = m_devicesByType.find(device->type());
    if (typeList != m_devicesByType.end())
        removeTheOne(typeList.value(), device);

    if (proxy) {
        for (const Connection& record : proxy->getIncomingConnections())
            disconnectDevices(record.deviceName, proxy->name(), record.signalSignature, record.slotSignature);
        for (const Connection& record : proxy->getOutgoingConnections())
            disconnectDevices(proxy->name(), record.deviceName, record.signalSignature, record.slotSignature);
    }

    m_devices.remove(name);
    // From here on, relays still queued for this device are dropped, although the object itself
    // lives a little longer.
    m_registeredObjects->remove(device);
    if (const QSharedPointer<DeviceProxy> listed = getDeviceProxy(name))
        removeProxy(listed);

    // The removal of a member is not announced; the instance announces its own once all members
    // are gone.
    if (isMember)
        m_metaMembers.remove(device);
    else
        onDeviceRemoved(name);

    forgetValueLinks(device);
    // The event loop of the device's thread deletes it later, so a call of the device that is
    // still running further up the stack returns into a live object.
    device->deleteLater();
    m_initialisedDevices.remove(name);
    m_assignedDevices.remove(name);
    forgetMarks(name);
}

// Renames a device or a whole instance, along with everything kept under the old name: pending
// connections, marks, peers' records and converters. Members are renamed by recursion.
bool DeviceManager::renameDevice(const QString& oldNameGiven, const QString& newName)
{
    if (!deviceExists(oldNameGiven)) {
        qCritical() << "Device" << oldNameGiven << "does not exist!";
        return false;
    }
    // The tables ignore letter case, so a new name that differs from the old one in case only, as
    // "lamp1" for "Lamp1", counts as taken and is refused.
    if (deviceExists(newName)) {
        qCritical() << "Device" << newName << "already exists!";
        return false;
    }
    if (!checkDeviceName(newName))
        return false;
    const QString oldName = registeredName(oldNameGiven);
    if (refuseMemberChange(oldName, "renamed"))
        return false;

    // The refusals all lie above this line, so a refused rename has changed nothing.
    renamePending(m_pendingOutgoing, oldName, newName);
    renamePending(m_pendingIncoming, oldName, newName);
    renameMarks(oldName, newName);

    if (!isMeta(oldName)) {
        if (m_initialisedDevices.remove(oldName))
            m_initialisedDevices.insert(newName);
        if (m_assignedDevices.remove(oldName))
            m_assignedDevices.insert(newName);

        const auto entry = m_devices.find(oldName);
        if (entry == m_devices.end())
            return false;
        BaseDevice* moved = entry.value();
        m_devices.remove(oldName);
        m_devices.insert(newName, moved);

        BaseDevice* device = getDevice(newName);
        if (!device)
            return false;
        // Has to precede proxyRenamed, which moves the index entry only if the proxy already
        // answers to the new name.
        device->setObjectName(newName);
        proxyRenamed(oldName, newName);
        renameConverters(oldName, newName);
        // A placeholder keeps its records in its snapshot, not on its bare
        // device, so they are read through the proxy where there is one.
        const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(newName);
        renameInPeerRecords(oldName, newName, device,
                            proxy ? proxy->getIncomingConnections() : device->getIncomingConnections(),
                            proxy ? proxy->getOutgoingConnections() : device->getOutgoingConnections());
        if (!m_metaMembers.contains(device))
            onDeviceRenamed(oldName, newName);
        return true;
    }

    proxyNamesChanged();
    const QSharedPointer<MetaDevice> meta = m_metaInstances.find(oldName).value();
    if (meta) {
        // Done while the instance is still in the table under its old name, so that a connection
        // of the instance to itself finds its record there.
        renameInPeerRecords(oldName, newName, nullptr, meta->getIncomingConnections(),
                            meta->getOutgoingConnections());
        const QStringList memberNames = meta->members.keys();
        ++m_changingMembers;
        for (const QString& member : memberNames) {
            // Renaming "Pump1" to "Pump2" takes its member "Valve" from "Pump1-Valve" to
            // "Pump2-Valve". If the member is itself an instance, the recursive call carries its
            // own members along.
            const QString oldKey = oldName + memberSeparator + member;
            const QString newKey = newName + memberSeparator + member;
            renameDevice(oldKey, newKey);
            // The recursive call does not touch this table, which is keyed by full names, so the
            // proxy is moved to its new key here.
            const auto entry = meta->memberProxies.find(oldKey);
            if (entry != meta->memberProxies.end()) {
                const QSharedPointer<DeviceProxy> memberProxy = entry.value();
                meta->memberProxies.remove(oldKey);
                meta->memberProxies.insert(newKey, memberProxy);
            }
        }
        --m_changingMembers;
        meta->name = newName;
        // Needed a second time: lookups during the member renames may have rebuilt the index while
        // the instance still had its old name.
        proxyNamesChanged();
    }
    m_metaInstances.remove(oldName);
    m_metaInstances.insert(newName, meta);

    // m_enclosingMeta leads from a nested instance to the one around it, so the old name can occur
    // in it twice over: as a key when this instance is nested, and as a value when it holds nested
    // ones, which the loop below handles.
    const auto enclosing = m_enclosingMeta.find(oldName);
    if (enclosing != m_enclosingMeta.end()) {
        const QString outer = enclosing.value();
        m_enclosingMeta.remove(oldName);
        m_enclosingMeta.insert(newName, outer);
    }
    for (auto it = m_enclosingMeta.begin(); it != m_enclosingMeta.end(); ++it) {
        if (it.value().compare(oldName, Qt::CaseInsensitive) == 0)
            it.value() = newName;
    }
    // Member devices find their instance through these values, both when they are removed and when
    // a parameter change is reported, so a stale name would cut them off.
    for (auto it = m_metaMembers.begin(); it != m_metaMembers.end(); ++it) {
        if (it.value().compare(oldName, Qt::CaseInsensitive) == 0)
            it.value() = newName;
    }
    renameConverters(oldName, newName);
    onDeviceRenamed(oldName, newName);
    return true;
}

// The marks kept by name (configured as not enabled, left out of or failed
// in the current initialisation) follow the device, so that a new device
// under an old name starts clean.
void DeviceManager::renameMarks(const QString& oldName, const QString& newName)
{
    // The old name is marked enabled again, so that only the new one carries the disabled mark.
    if (!isDeviceEnabled(oldName)) {
        setDeviceEnabled(oldName, true);
        setDeviceEnabled(newName, false);
    }
    if (m_notEnabledDevices.remove(oldName))
        m_notEnabledDevices.insert(newName);
    if (m_failedDevices.remove(oldName))
        m_failedDevices.insert(newName);
    const auto unmade = m_unmadeConnections.find(oldName);
    if (unmade != m_unmadeConnections.end()) {
        const QStringList texts = unmade.value();
        m_unmadeConnections.remove(oldName);
        m_unmadeConnections.insert(newName, texts);
    }
}

// Clears what is remembered by name alone, so that a later device of the same name is not taken
// for a disabled or failed one. Setting it enabled removes its mark.
void DeviceManager::forgetMarks(const QString& name)
{
    setDeviceEnabled(name, true);
    m_notEnabledDevices.remove(name);
    m_failedDevices.remove(name);
    m_unmadeConnections.remove(name);
    forgetParkedConnections(name);
}

void DeviceManager::renamePending(CaseInsensetiveDictionary<QList<Connection> >& table, const QString& oldName,
                                  const QString& newName)
{
    // The table is keyed by one end of a connection and its records name the other, so both are
    // renamed. From "Lamp1" to "Lamp9", the list kept under "Lamp1" joins whatever already waits
    // under "Lamp9", and then the records that name "Lamp1" as their peer are changed.
    const auto entry = table.find(oldName);
    if (entry != table.end()) {
        const QList<Connection> records = entry.value();
        table.remove(oldName);
        table[newName].append(records);
    }
    for (auto it = table.begin(); it != table.end(); ++it) {
        for (Connection& record : it.value()) {
            if (record.deviceName.compare(oldName, Qt::CaseInsensitive) == 0)
                record.deviceName = newName;
        }
    }
}

// Each end of a connection keeps its own record naming the other end. This corrects the copies the
// peers hold, by taking out the record with the old name and adding one with the new.
void DeviceManager::renameInPeerRecords(const QString& oldName, const QString& newName, BaseDevice* device,
                                        const QList<Connection>& incoming, const QList<Connection>& outgoing)
{
    // The peer of a record is another device, a meta-device instance, or,
    // for a connection of the renamed object to itself, the object itself.
    auto rewrite = [&](const Connection& record, bool peerSends) {
        const bool self = record.deviceName.compare(oldName, Qt::CaseInsensitive) == 0;
        if (isMeta(record.deviceName)) {
            const QSharedPointer<MetaDevice> meta = m_metaInstances.find(record.deviceName).value();
            if (!meta)
                return;
            if (peerSends) {
                meta->removeOutgoingConnection(oldName, record.signalSignature, record.slotSignature);
                meta->addOutgoingConnection(newName, record.signalSignature, record.slotSignature);
            } else {
                meta->removeIncomingConnection(oldName, record.signalSignature, record.slotSignature);
                meta->addIncomingConnection(newName, record.signalSignature, record.slotSignature);
            }
            return;
        }
        // The table already knows a renamed device by its new name only, so for a connection to
        // itself a lookup by the recorded old name would find nothing, and the pointer passed in
        // is used.
        BaseDevice* peer = self && device ? device : getDevice(record.deviceName);
        if (!peer)
            return;
        if (peerSends) {
            peer->removeOutgoingConnection(oldName, record.signalSignature, record.slotSignature);
            peer->addOutgoingConnection(newName, record.signalSignature, record.slotSignature);
        } else {
            peer->removeIncomingConnection(oldName, record.signalSignature, record.slotSignature);
            peer->addIncomingConnection(newName, record.signalSignature, record.slotSignature);
        }
    };
    // For an incoming record the peer sends, so the peer's copy is among its outgoing ones, and
    // the reverse for the second loop.
    for (const Connection& record : incoming)
        rewrite(record, true);
    for (const Connection& record : outgoing)
        rewrite(record, false);
}

// Gives null for an unknown name, with a message, and for a meta-device instance, without one, as
// an instance has no device of its own. Callers must check for null.
BaseDevice* DeviceManager::getDevice(QString name)
{
    if (!deviceExists(name)) {
        qCritical() << "Device" << name << "does not exist";
        return nullptr;
    }
    if (isMeta(name))
        return nullptr;
    const auto it = m_devices.find(name);
    return it == m_devices.end() ? nullptr : it.value();
}

// Read from the proxies, so instances appear beside plain devices. Members do not, since their
// proxies are held by the instance and not by this list.
QStringList DeviceManager::getDevices()
{
    QStringList names;
    names.reserve(m_proxies.size());
    for (const QSharedPointer<DeviceProxy>& proxy : qAsConst(m_proxies))
        names.append(proxy->name());
    return names;
}

QList<BaseDevice*> DeviceManager::getDevices(QString type)
{
    // The map puts the devices in order of their names.
    QMap<QString, BaseDevice*> byName;
    for (BaseDevice* device : qAsConst(m_devicesByType[type]))
        byName.insert(device->objectName(), device);
    return byName.values();
}

// Looks the name up in an index that is built when first needed. The hit is compared with the
// proxy's present name, so a stale entry costs one rebuild and cannot hand out a proxy of another
// name.
QSharedPointer<DeviceProxy> DeviceManager::getDeviceProxy(QString name)
{
    if (!m_proxyIndexValid)
        rebuildProxyIndex();
    QSharedPointer<DeviceProxy> proxy = m_proxyIndex.value(name);
    if (proxy && proxy->name() != name) {
        // A name changed behind the index's back; look again from scratch.
        rebuildProxyIndex();
        proxy = m_proxyIndex.value(name);
    }
    return proxy && proxy->name() == name ? proxy : QSharedPointer<DeviceProxy>();
}

void DeviceManager::rebuildProxyIndex()
{
    m_proxyIndex.clear();
    m_proxyIndex.reserve(m_proxies.size());
    m_proxyNamesRepeat = false;
    // The first proxy of a name wins, as a scan of the list would find it.
    for (const QSharedPointer<DeviceProxy>& proxy : qAsConst(m_proxies))
        indexProxy(proxy);
    m_proxyIndexValid = true;
}

// When two proxies share a name, the index shows the first only, and taking that one out would
// have to uncover the second. The flag tells removal and renaming to drop the whole index in that
// case instead of touching one entry.
void DeviceManager::indexProxy(const QSharedPointer<DeviceProxy>& proxy)
{
    const QString name = proxy->name();
    if (!m_proxyIndex.contains(name))
        m_proxyIndex.insert(name, proxy);
    else
        m_proxyNamesRepeat = true;
}

void DeviceManager::proxyRenamed(const QString& oldName, const QString& newName)
{
    // The renamed proxy's entry moves, so that renaming many devices does
    // not rebuild the index once for each. A name no listed proxy had
    // (a member's) leaves the index as it is.
    if (m_proxyIndexValid && !m_proxyNamesRepeat) {
        const auto entry = m_proxyIndex.find(oldName);
        if (entry == m_proxyIndex.end())
            return;
        const QSharedPointer<DeviceProxy> proxy = entry.value();
        // If the proxy does not answer to the new name, or that name is already indexed, a single
        // move would leave a wrong entry, so the index is dropped below and built afresh by the
        // next lookup.
        if (proxy->name() == newName && !m_proxyIndex.contains(newName)) {
            m_proxyIndex.erase(entry);
            m_proxyIndex.insert(newName, proxy);
            return;
        }
    }
    proxyNamesChanged();
}

void DeviceManager::addProxy(const QSharedPointer<DeviceProxy>& proxy)
{
    m_proxies.append(proxy);
    // An invalid index is left alone, since the next lookup builds it from the whole list.
    if (m_proxyIndexValid)
        indexProxy(proxy);
}

// The caller must hold its own shared pointer, not a reference into m_proxies: the proxy's name is
// still read after its list entry has gone.
void DeviceManager::removeProxy(const QSharedPointer<DeviceProxy>& proxy)
{
    // A proxy is listed once.
    removeTheOne(m_proxies, proxy);
    // Only the removed proxy's own entry goes, so that removing many devices
    // does not rebuild the index once for each.
    if (m_proxyIndexValid && !m_proxyNamesRepeat) {
        const auto entry = m_proxyIndex.find(proxy->name());
        if (entry != m_proxyIndex.end() && entry.value() == proxy) {
            m_proxyIndex.erase(entry);
            return;
        }
    }
    m_proxyIndexValid = false;
    m_proxyIndex.clear();
}

void DeviceManager::clearProxies()
{
    // The index goes first, so that the proxies are freed in the order of
    // the list, near the order they were made in, and not the hash's.
    m_proxyIndexValid = false;
    m_proxyIndex.clear();
    m_proxies.clear();
}

DeviceInfo DeviceManager::getDeviceInfo(QString name)
{
    const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name);
    return proxy ? proxy->getDeviceInfo() : DeviceInfo();
}

QList<DeviceInfo> DeviceManager::getDeviceInfos(QString type)
{
    return getDeviceInfos(type, [](const BaseDevice& device) { return DeviceInfo(device); });
}

// Returns the devices in the order of the type list, whichever thread each was read in, followed
// by the meta-device instances of that type. The snapshot function is a plain pointer without
// state, so several threads can run it.
QList<DeviceInfo> DeviceManager::getDeviceInfos(const QString& type, DeviceInfo (*snapshotOf)(const BaseDevice&))
{
    const auto typeEntry = m_devicesByType.find(type);
    const QList<BaseDevice*> devices = typeEntry == m_devicesByType.end() ? QList<BaseDevice*>() : typeEntry.value();

    // A device is read in its own thread. One blocking call per worker
    // thread reads all of that thread's devices: a call per device would
    // cost a thread switch each, which dominates saving a large graph.
    QVector<DeviceInfo> snapshots(devices.size());
    // Holds positions in the list, not devices. With devices 1 and 3 of four in one worker thread,
    // 0 and 2 are read at once, that thread's entry is {1, 3}, and its answers 0 and 1 go to
    // places 1 and 3.
    QHash<QThread*, QVector<int> > byThread;
    for (int i = 0; i < devices.size(); ++i) {
        BaseDevice* device = devices.at(i);
        if (device && livesInOtherRunningThread(device))
            byThread[device->thread()].append(i);
        else if (device)
            snapshots[i] = snapshotOf(*device);
    }
    for (auto it = byThread.cbegin(); it != byThread.cend(); ++it) {
        const QVector<int>& indexes = it.value();
        // The read may run after the wait gave up, so it owns what it uses;
        // a device deleted in the meantime is passed over.
        QList<QPointer<BaseDevice> > group;
        for (int i : indexes)
            group.append(devices.at(i));
        QList<DeviceInfo> read;
        // The first device only leads to the thread; the function it runs there reads the whole
        // group.
        const bool answered = ThreadRead::value(
            devices.at(indexes.first()),
            [group, snapshotOf] {
                QList<DeviceInfo> infos;
                // A deleted device still adds an empty info, because the k-th answer must match
                // the k-th position.
                for (const QPointer<BaseDevice>& device : group)
                    infos.append(device ? snapshotOf(*device) : DeviceInfo());
                return infos;
            },
            read);
        // A thread that does not answer costs one wait, and the save writes
        // the last values known of its devices rather than hang or drop them.
        for (int k = 0; k < indexes.size(); ++k) {
            BaseDevice* device = devices.at(indexes.at(k));
            const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(device->objectName());
            if (answered) {
                snapshots[indexes.at(k)] = read.value(k);
                // Kept so that a later read this thread fails to answer has recent values to fall
                // back on.
                if (proxy)
                    proxy->remember(read.value(k));
            } else {
                snapshots[indexes.at(k)] = proxy ? proxy->lastKnownDeviceInfo() : DeviceProxy::directInfo(device);
            }
        }
    }
    QList<DeviceInfo> infos = snapshots.toList();
    if (m_metaTemplates.contains(type)) {
        for (const QSharedPointer<MetaDevice>& instance : qAsConst(m_metaInstances)) {
            // Nested instances are left out here, as they belong to the instance around them.
            if (instance && instance->type == type && !m_enclosingMeta.contains(instance->name))
                infos.append(getDeviceInfo(instance->name));
        }
    }
    return infos;
}

// Devices and instances share one set of names, so a name used by either kind is taken.
bool DeviceManager::deviceExists(QString name) const
{
    return m_devices.contains(name) || m_metaInstances.contains(name);
}

// Takes the lowest free number: with "Lamp0" and "Lamp1" in use the result is "Lamp2", and once
// "Lamp0" is removed that name is given out again.
QString DeviceManager::autoName(const QString& base)
{
    for (int counter = 0;; ++counter) {
        const QString candidate = base + QString::number(counter);
        if (!deviceExists(candidate))
            return candidate;
    }
}

BaseDevice::DeviceState DeviceManager::getDeviceState(QString name)
{
    const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name);
    return proxy ? proxy->getDeviceState() : DeviceProxy::noDeviceState;
}

void DeviceManager::setDeviceParameter(QString name, QString parameter, QString value)
{
    if (const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name))
        proxy->setParam(parameter, value, false);
}

bool DeviceManager::isDeviceInitialised(QString name)
{
    // Asked first because getDevice logs a critical message for an unknown name, while here that
    // is an ordinary "no".
    if (!deviceExists(name))
        return false;
    // A meta-device instance has no device of its own; its proxy combines
    // the members.
    if (isMeta(name)) {
        // Proxies answer to the exact spelling only, so the name is resolved before the lookup.
        const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(registeredName(name));
        return proxy && proxy->isInitialised();
    }
    BaseDevice* device = getDevice(name);
    return device && device->isInitialised();
}

bool DeviceManager::isMeta(QString deviceName)
{
    return m_metaInstances.contains(deviceName);
}

void DeviceManager::initialiseDevice(QString name)
{
    if (const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name))
        proxy->initialiseDevice(false);
}

void DeviceManager::deinitialiseDevice(QString name)
{
    if (const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name))
        proxy->deinitialiseDevice(false);
}

void DeviceManager::reinitialiseDevice(QString name)
{
    deinitialiseDevice(name);
    initialiseDevice(name);
}

void DeviceManager::waitDeviceDeinitialisation(BaseDevice* device)
{
    if (!device)
        return;
    // The method is found by its name at run time: if _deinitialise were renamed, this line would
    // still compile but no longer reach it.
    QMetaObject::invokeMethod(device, "_deinitialise", callType(device, true));
}

void DeviceManager::saveYamlConfig()
{
    // A file that cannot be written is not passed over here: the write says
    // why, once, so that changes are not lost without a word.
    if (!m_initialised || m_configPath.isEmpty() || getReadonly())
        return;
    writeYamlConfig();
}

void DeviceManager::requestLoadNewConfig(QString filename)
{
    emit loadNewConfig(filename);
}

// Serves devices and the proxies of instances alike. Unlike the description slot it does not
// filter out members, so their states are reported under their full names.
void DeviceManager::_deviceStateChanged(BaseDevice::DeviceState state)
{
    QObject* source = deviceSender();
    if (auto* device = qobject_cast<BaseDevice*>(source)) {
        // A placeholder's state is fixed; its bare device's would mislead.
        // Only a device made without a type can be such a bare device, so
        // the others skip the lookup, which a large shutdown feels.
        if (device->type().isEmpty()) {
            const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(device->objectName());
            if (proxy && proxy->isPlaceholder())
                return;
        }
        onDeviceStateChanged(device->objectName(), state);
    }
    else if (auto* instance = qobject_cast<MetaDeviceProxy*>(source))
        onDeviceStateChanged(instance->name(), state);
}

void DeviceManager::_deviceDescriptionChanged(QString description)
{
    auto* device = qobject_cast<BaseDevice*>(deviceSender());
    // The description of a member is kept from the host.
    if (device && !m_metaMembers.contains(device))
        onDeviceDescriptionChanged(device->objectName(), description);
}

void DeviceManager::deviceParameterChanged()
{
    auto* device = qobject_cast<BaseDevice*>(deviceSender());
    if (!device)
        return;
    const auto member = m_metaMembers.constFind(device);
    // A member's change is reported as a change of its instance: a new parameter in "Pump1-Valve"
    // is announced for "Pump1".
    onDeviceChanged(member == m_metaMembers.constEnd() ? device->objectName() : member.value());
}

void DeviceManager::onDeviceRegistered(QString name)
{
    // Registrations before the manager is initialised raise neither a signal nor a save.
    if (!m_initialised)
        return;
    emit deviceRegistered(name);
    saveSoon();
}

void DeviceManager::onDeviceChanged(QString name)
{
    // A name that is no longer registered is not announced, but the save is still asked for.
    if (deviceExists(name))
        emit deviceChanged(name);
    saveSoon();
}

// Unlike a registration, a removal is announced whether or not the manager is initialised.
void DeviceManager::onDeviceRemoved(QString name)
{
    emit deviceRemoved(name);
    saveSoon();
}

void DeviceManager::onDeviceRenamed(QString oldName, QString newName)
{
    emit deviceRenamed(oldName, newName);
    saveSoon();
}

// Results and states are not part of what is saved on a change, so this method and the next two
// only emit.
void DeviceManager::onDeviceInitialised(QString name, bool success)
{
    emit deviceInitialised(name, success);
}

void DeviceManager::onDeviceStateChanged(QString name, BaseDevice::DeviceState state)
{
    emit deviceStateChanged(name, state);
}

void DeviceManager::onDeviceDescriptionChanged(QString name, QString description)
{
    if (m_initialised)
        emit deviceDescriptionChanged(name, description);
}
