#include "model/basedevice.h"

#include "model/devicedescriptiontext.h"
#include "model/zoevents.h"
#include "model/threadcalls.h"

#include <QDateTime>
#include <QHash>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPair>
#include <QThread>

#include <memory>
#include <vector>

namespace {

/// A list of this many records or more gets an index; a shorter one is
/// searched. Most devices hold one to three records.
constexpr int indexedFrom = 9;

/// Hashes the text as the records compare it, with letter case folded.
/// Surrogates count for nothing: letters outside the basic plane fold
/// among themselves, so equal texts still hash alike.
uint foldedHash(const QString& text, uint hash)
{
    hash = hash * 31u + uint(text.size());
    for (const QChar c : text) {
        const ushort unit = c.unicode();
        if (unit < 0x80)
            hash = hash * 31u + ((unit >= 'A' && unit <= 'Z') ? unit + ('a' - 'A') : unit);
        else if (!c.isSurrogate())
            hash = hash * 31u + c.toCaseFolded().unicode();
    }
    return hash;
}

uint recordHash(const Connection& record)
{
    uint hash = foldedHash(record.slotSignature,
                           foldedHash(record.signalSignature, foldedHash(record.deviceName, uint(qGlobalQHashSeed()))));
    // The multiplications leave the low bits, which pick the slot, poorly
    // mixed; this spreads the high ones into them.
    hash ^= hash >> 16;
    hash *= 0x45d9f3bu;
    return hash ^ (hash >> 16);
}

/// Where each record of one long list stands: an open table of places in
/// the list, half empty at least, so a record costs a few bytes here and
/// the list keeps the only copy. A removed record leaves a hole in the
/// list, so the places of the others stay right and a removal moves
/// nothing; the holes go when the list is next read, or when they make up
/// half of it.
class RecordIndex
{
public:
    explicit RecordIndex(const QList<Connection>& list) { rebuild(list); }

    bool contains(const QList<Connection>& list, const Connection& record) const
    {
        return slotOf(list, record, recordHash(record)) != notFound;
    }

    /// Takes in the record just appended to the list.
    void appended(const QList<Connection>& list)
    {
        m_removed.push_back(false);
        if (std::size_t(list.size()) * 2 > m_slots.size())
            fill(list);
        else
            insert(recordHash(list.last()), list.size() - 1);
    }

    /// False when the record was not there.
    bool remove(const QList<Connection>& list, const Connection& record)
    {
        const std::size_t slot = slotOf(list, record, recordHash(record));
        if (slot == notFound)
            return false;
        m_removed[std::size_t(m_slots[slot].place)] = true;
        m_slots[slot].place = removedPlace;
        ++m_holes;
        return true;
    }

    int holes() const { return m_holes; }

    /// Takes the holes out, the other records keeping their order.
    void compact(QList<Connection>& list)
    {
        QList<Connection> kept;
        kept.reserve(list.size() - m_holes);
        for (int i = 0; i < list.size(); ++i) {
            if (!m_removed[std::size_t(i)])
                kept.append(list.at(i));
        }
        list.swap(kept);
        rebuild(list);
    }

private:
    static constexpr int emptyPlace = -1;
    static constexpr int removedPlace = -2;
    static constexpr std::size_t notFound = std::size_t(-1);

    struct Slot
    {
        uint hash;
        int place;
    };

    std::size_t slotOf(const QList<Connection>& list, const Connection& record, uint hash) const
    {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.place == emptyPlace)
                return notFound;
            if (slot.place >= 0 && slot.hash == hash && list.at(slot.place) == record)
                return i;
        }
    }

    void insert(uint hash, int place)
    {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = hash & mask;
        while (m_slots[i].place >= 0)
            i = (i + 1) & mask;
        m_slots[i] = Slot{hash, place};
    }

    void rebuild(const QList<Connection>& list)
    {
        m_removed.assign(std::size_t(list.size()), false);
        m_holes = 0;
        fill(list);
    }

    /// Sizes the table to at least twice the list and enters every record
    /// that is not a hole; slots of removed records start empty again. The
    /// size doubles at least each time, so refilling costs a constant share
    /// of each record appended.
    void fill(const QList<Connection>& list)
    {
        std::size_t size = 16;
        while (size < std::size_t(list.size()) * 2)
            size *= 2;
        m_slots.assign(size, Slot{0, emptyPlace});
        for (int i = 0; i < list.size(); ++i) {
            if (!m_removed[std::size_t(i)])
                insert(recordHash(list.at(i)), i);
        }
    }

    std::vector<Slot> m_slots;
    std::vector<bool> m_removed;
    int m_holes = 0;
};

/// The indexes of the devices with a long list, kept outside the devices so
/// a device keeps its size (device plugins are built against it) and the
/// many with short lists pay nothing. A list has an index exactly while it
/// holds `indexedFrom` places or more, holes included, so a device looks
/// here only then; each device's entry is used under its own records lock.
class RecordIndexes
{
public:
    static RecordIndexes& instance()
    {
        // Never destroyed: a device may still be deleted while the
        // program's statics are.
        static auto* indexes = new RecordIndexes;
        return *indexes;
    }

    RecordIndex* find(const BaseDevice* device, bool outgoing)
    {
        QMutexLocker lock(&m_lock);
        const auto entry = m_entries.constFind(device);
        if (entry == m_entries.constEnd())
            return nullptr;
        return (outgoing ? entry->outgoing : entry->incoming).get();
    }

    RecordIndex* create(const BaseDevice* device, bool outgoing, const QList<Connection>& list)
    {
        auto index = std::make_unique<RecordIndex>(list);
        RecordIndex* created = index.get();
        QMutexLocker lock(&m_lock);
        Entry& entry = m_entries[device];
        (outgoing ? entry.outgoing : entry.incoming) = std::move(index);
        return created;
    }

    void drop(const BaseDevice* device, bool outgoing)
    {
        QMutexLocker lock(&m_lock);
        const auto entry = m_entries.find(device);
        if (entry == m_entries.end())
            return;
        (outgoing ? entry->outgoing : entry->incoming).reset();
        if (!entry->incoming && !entry->outgoing)
            m_entries.erase(entry);
    }

    void dropAll(const BaseDevice* device)
    {
        QMutexLocker lock(&m_lock);
        m_entries.remove(device);
    }

private:
    struct Entry
    {
        std::shared_ptr<RecordIndex> incoming;
        std::shared_ptr<RecordIndex> outgoing;
    };

    QMutex m_lock;
    QHash<const BaseDevice*, Entry> m_entries;
};

/// One record list of a device with its index when it has one; used under
/// the device's records lock.
class Records
{
public:
    Records(const BaseDevice* device, bool outgoing, QList<Connection>& list)
        : m_device(device), m_outgoing(outgoing), m_list(list)
    {
        if (m_list.size() >= indexedFrom)
            m_index = RecordIndexes::instance().find(m_device, m_outgoing);
    }

    bool contains(const Connection& record) const
    {
        return m_index ? m_index->contains(m_list, record) : m_list.contains(record);
    }

    void add(const Connection& record)
    {
        if (contains(record))
            return;
        m_list.append(record);
        if (m_index)
            m_index->appended(m_list);
        else if (m_list.size() >= indexedFrom)
            m_index = RecordIndexes::instance().create(m_device, m_outgoing, m_list);
    }

    void remove(const Connection& record)
    {
        if (!m_index) {
            m_list.removeAll(record);
            return;
        }
        if (m_index->remove(m_list, record) && m_index->holes() * 2 > m_list.size())
            compact();
    }

    /// The list as it reads: without holes.
    const QList<Connection>& list()
    {
        if (m_index && m_index->holes() > 0)
            compact();
        return m_list;
    }

private:
    void compact()
    {
        m_index->compact(m_list);
        if (m_list.size() < indexedFrom) {
            RecordIndexes::instance().drop(m_device, m_outgoing);
            m_index = nullptr;
        }
    }

    const BaseDevice* m_device;
    bool m_outgoing;
    QList<Connection>& m_list;
    RecordIndex* m_index = nullptr;
};

void registerDeviceTypes()
{
    qRegisterMetaType<BaseDevice::DeviceState>("BaseDevice::DeviceState");
    qRegisterMetaType<Connection>("Connection");
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(registerDeviceTypes)

BaseDevice::BaseDevice() = default;

BaseDevice::~BaseDevice()
{
    blockSignals(true);
    if (m_incomingConnections.size() >= indexedFrom || m_outgoingConnections.size() >= indexedFrom)
        RecordIndexes::instance().dropAll(this);
}

QObject* BaseDevice::getProvider(const QString&, QString&)
{
    return this;
}

QObject* BaseDevice::getReceiver(const QString&, QString&)
{
    return this;
}

QList<Connection> BaseDevice::getIncomingConnections() const
{
    QMutexLocker lock(&m_recordsLock);
    return Records(this, false, m_incomingConnections).list();
}

QList<Connection> BaseDevice::getOutgoingConnections() const
{
    QMutexLocker lock(&m_recordsLock);
    return Records(this, true, m_outgoingConnections).list();
}

bool BaseDevice::hasIncomingConnection(const Connection& record) const
{
    QMutexLocker lock(&m_recordsLock);
    return Records(this, false, m_incomingConnections).contains(record);
}

bool BaseDevice::hasOutgoingConnection(const Connection& record) const
{
    QMutexLocker lock(&m_recordsLock);
    return Records(this, true, m_outgoingConnections).contains(record);
}

void BaseDevice::addSignal(const QString& text)
{
    QMutexLocker lock(&m_recordsLock);
    m_connectionStrings.append(text);
}

QStringList BaseDevice::getConnections() const
{
    QMutexLocker lock(&m_recordsLock);
    return m_connectionStrings;
}

void BaseDevice::addIncomingConnection(const QString& deviceName, const QString& signalSignature,
                                       const QString& slotSignature)
{
    QMutexLocker lock(&m_recordsLock);
    Records(this, false, m_incomingConnections).add(Connection(deviceName, signalSignature, slotSignature));
}

void BaseDevice::addOutgoingConnection(const QString& deviceName, const QString& signalSignature,
                                       const QString& slotSignature)
{
    QMutexLocker lock(&m_recordsLock);
    Records(this, true, m_outgoingConnections).add(Connection(deviceName, signalSignature, slotSignature));
}

void BaseDevice::removeIncomingConnection(const QString& deviceName, const QString& signalSignature,
                                          const QString& slotSignature)
{
    QMutexLocker lock(&m_recordsLock);
    Records(this, false, m_incomingConnections).remove(Connection(deviceName, signalSignature, slotSignature));
}

void BaseDevice::removeOutgoingConnection(const QString& deviceName, const QString& signalSignature,
                                          const QString& slotSignature)
{
    QMutexLocker lock(&m_recordsLock);
    Records(this, true, m_outgoingConnections).remove(Connection(deviceName, signalSignature, slotSignature));
}

QString BaseDevice::getObjectName() const
{
    return objectName();
}

void BaseDevice::setParam(QString paramName, QString paramValue)
{
    ParametersEntity::setParam(paramName, paramValue);
}

bool BaseDevice::initialise()
{
    return true;
}

void BaseDevice::deinitialise()
{
}

bool BaseDevice::error(QString text)
{
    ZoEvents::sendEvent(objectName(), text, ZoEvent::Error, QDateTime::currentDateTime(), false);
    return ParametersEntity::error(text);
}

bool BaseDevice::alert(QString text)
{
    ZoEvents::sendEvent(objectName(), text, ZoEvent::Alert, QDateTime::currentDateTime(), false);
    return ParametersEntity::alert(text);
}

void BaseDevice::sendParamChanged()
{
    emit paramChanged();
}

QStringList BaseDevice::grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const
{
    const QMetaObject* meta = metaObject();
    if (name.isEmpty())
        return methodsOf(meta, type, includeBase);
    if (meta->indexOfMethod(name.toUtf8().constData()) > 0)
        return {name};
    return listMethods(meta, name, type, includeBase);
}

QStringList BaseDevice::methodsOf(const QMetaObject* meta, QMetaMethod::MethodType type, bool includeBase)
{
    // A class's methods never change, and a device's description lists them
    // every time: in a large graph, for every device as it answers. Each
    // thread keeps the lists it made, by class; the class's name and method
    // count guard against another class taking the place of an unloaded one.
    struct Listed
    {
        const char* className;
        int methodCount;
        QStringList methods;
    };
    thread_local QHash<QPair<const QMetaObject*, int>, Listed> listed;
    const QPair<const QMetaObject*, int> key(meta, int(type) * 2 + (includeBase ? 1 : 0));
    const auto found = listed.constFind(key);
    if (found != listed.constEnd() && found->className == meta->className()
        && found->methodCount == meta->methodCount())
        return found->methods;
    const QStringList methods = listMethods(meta, QString(), type, includeBase);
    listed.insert(key, {meta->className(), meta->methodCount(), methods});
    return methods;
}

QStringList BaseDevice::listMethods(const QMetaObject* meta, const QString& name, QMetaMethod::MethodType type,
                                    bool includeBase)
{
    QStringList result;
    const int first = includeBase ? QObject::staticMetaObject.methodCount() : BaseDevice::staticMetaObject.methodCount();
    for (int i = first; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != type)
            continue;
        if (!name.isEmpty() && QString::fromLatin1(method.name()) != name)
            continue;
        const QString signature = QString::fromLatin1(method.methodSignature());
        if (!result.contains(signature))
            result.append(signature);
    }
    return result;
}

QStringList BaseDevice::getSignals(const QString& name, bool includeBase) const
{
    return grabMethods(name, QMetaMethod::Signal, includeBase);
}

QStringList BaseDevice::getSlots(const QString& name, bool includeBase) const
{
    return grabMethods(name, QMetaMethod::Slot, includeBase);
}

void BaseDevice::initialise(bool sync)
{
    {
        QMutexLocker lock(&m_recordsLock);
        m_deviceDescription = objectName();
    }
    QMetaObject::invokeMethod(this, "_initialise", callType(this, sync));
}

bool BaseDevice::_initialise()
{
    if (m_initialised)
        return true;

    clearErrorText();
    m_initialised = initialise();
    const bool paramsValid = paramsOk();
    const bool hasError = !getError().isEmpty();

    bool success = false;
    if (m_initialised && paramsValid) {
        success = true;
        if (hasError) {
            m_state = Warning;
        } else {
            m_state = Working;
            if (ZoEvents::hadError(objectName()))
                ZoEvents::sendEvent(objectName(), QStringLiteral("Working normally"), ZoEvent::Normal,
                                    QDateTime::currentDateTime(), false);
        }
    } else {
        m_initialised = false;
        m_state = hasError ? Failed : NotInitialised;
    }
    emit deviceInitialised(success);
    emit deviceStateChanged(m_state.load());
    return m_initialised;
}

void BaseDevice::_deinitialise()
{
    deinitialise();
    clearErrorText();
    emit deviceInitialised(false);
    m_initialised = false;
    emit deviceDeinitialised();
    m_state = NotInitialised;
    emit deviceStateChanged(NotInitialised);
}

void BaseDevice::setDescription(const QString& text)
{
    const QString stored = DeviceDescriptionText::kept(text);
    {
        QMutexLocker lock(&m_recordsLock);
        m_deviceDescription = stored;
    }
    emit descriptionChanged(stored);
}

QString BaseDevice::description() const
{
    QMutexLocker lock(&m_recordsLock);
    return m_deviceDescription;
}

void BaseDevice::_setType(const QString& name)
{
    if (m_typeName.isEmpty())
        m_typeName = name;
}

void BaseDevice::copyDevice(const BaseDevice& other)
{
    copyParameters(other);
}

void BaseDevice::setState(DeviceState state)
{
    m_state = state;
    emit deviceStateChanged(state);
}

void BaseDevice::workingAgain()
{
    clearErrorText();
    setState(Working);
    ZoEvents::sendEvent(objectName(), tr("Working normally"), ZoEvent::Normal, QDateTime::currentDateTime(), false);
}
