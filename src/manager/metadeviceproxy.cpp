/*
 * Lets an instance made of several devices be used like a single one: lifecycle calls are spread
 * over its members, and state, policies and parameters are gathered from them, by way of a
 * MetaDevice record that can vanish before the proxy does. The methods therefore fetch it through
 * record() and give empty or default answers, or do nothing, once it is gone. Connection texts
 * take two ways: connectObject and disconnectObject ask the record for exported names directly,
 * while getProvider and getReceiver go through route, which also knows the members' own methods
 * and those of the proxy itself.
 */
#include "manager/metadeviceproxy.h"

#include "manager/devicemanager.h"

#include <QThread>

#include <algorithm>

namespace {

const QString qualifiedSeparator = QStringLiteral("::");

} // namespace

// The base class gets no device, so whatever is not overridden here finds none behind it. The
// record is held by plain address: a proxy built this way must not be used after the record is
// destroyed.
MetaDeviceProxy::MetaDeviceProxy(MetaDevice& device, DeviceManager* manager)
    : DeviceProxy(nullptr, manager)
    , m_record(&device)
{
    if (manager)
        QObject::connect(this, &MetaDeviceProxy::deviceStateChanged, manager, &DeviceManager::_deviceStateChanged,
                         Qt::AutoConnection);
}

MetaDeviceProxy::MetaDeviceProxy(const QSharedPointer<MetaDevice>& device, DeviceManager* manager)
    : MetaDeviceProxy(*device, manager)
{
    // The flag is needed beside the pointer, since a null m_sharedRecord alone could mean either a
    // dropped record or a proxy built from a plain reference. The delegated constructor has
    // already dereferenced device, so it must not be null.
    m_sharedRecord = device;
    m_shared = true;
}

MetaDeviceProxy::~MetaDeviceProxy() = default;

MetaDevice* MetaDeviceProxy::record() const
{
    // A proxy that someone still holds after the manager dropped the
    // instance must not reach the freed record.
    if (m_shared && m_sharedRecord.isNull())
        return nullptr;
    return m_record;
}

// Copies the shared pointers, so the members stay alive and the loop does not depend on the
// record's table while a member is being called. Null entries are left out, which lets callers use
// each element unchecked.
QList<QSharedPointer<DeviceProxy> > MetaDeviceProxy::members() const
{
    QList<QSharedPointer<DeviceProxy> > list;
    if (const MetaDevice* meta = record()) {
        for (const QSharedPointer<DeviceProxy>& member : meta->memberProxies) {
            if (member)
                list.append(member);
        }
    }
    return list;
}

QString MetaDeviceProxy::name() const
{
    const MetaDevice* meta = record();
    return meta ? meta->name : QString();
}

QString MetaDeviceProxy::type()
{
    const MetaDevice* meta = record();
    return meta ? meta->type : QString();
}

bool MetaDeviceProxy::isInitialised()
{
    const MetaDevice* meta = record();
    return meta && meta->isInitialised();
}

// The name is the exported one, matched with its letter case, because the record has already
// renamed the members' parameters. An unknown name gives an empty string, the same as a parameter
// with an empty value.
QString MetaDeviceProxy::getParam(QString name)
{
    const QList<Param> params = getParams();
    for (const Param& param : params) {
        if (param.name() == name)
            return param.raw();
    }
    return QString();
}

void MetaDeviceProxy::setParam(QString name, QString value, bool sync)
{
    if (MetaDevice* meta = record())
        meta->setParam(name, value, sync);
}

QList<Param> MetaDeviceProxy::getParams() const
{
    const MetaDevice* meta = record();
    return meta ? meta->params() : QList<Param>();
}

QString MetaDeviceProxy::getError() const
{
    const MetaDevice* meta = record();
    return meta ? meta->error() : QString();
}

QStringList MetaDeviceProxy::getSignals()
{
    // While the manager knows a proxy under this name, its device information answers. Otherwise
    // the proxy's own snapshot does, and that lists the exported signals alone.
    DeviceManager* owner = manager();
    if (owner && owner->getDeviceProxy(name()))
        return owner->getDeviceInfo(name()).signalList;
    return getDeviceInfo().signalList;
}

QStringList MetaDeviceProxy::getSlots()
{
    DeviceManager* owner = manager();
    if (owner && owner->getDeviceProxy(name()))
        return owner->getDeviceInfo(name()).slotList;
    return getDeviceInfo().slotList;
}

void MetaDeviceProxy::addSignal(QString text)
{
    if (MetaDevice* meta = record())
        meta->connectionStrings.append(text);
}

DeviceTypeInfo::ThreadingPolicy MetaDeviceProxy::getThreadPolicy()
{
    // The strictest member decides: one member that must stay in the
    // manager's thread keeps the whole instance there.
    DeviceTypeInfo::ThreadingPolicy policy = DeviceTypeInfo::ThreadingPolicy(0);
    for (const QSharedPointer<DeviceProxy>& member : members())
        policy = std::max(policy, member->getThreadPolicy());
    return policy;
}

DeviceTypeInfo::ConnectionPolicy MetaDeviceProxy::getConnectionPolicy()
{
    DeviceTypeInfo::ConnectionPolicy policy = DeviceTypeInfo::ConnectionPolicy(0);
    for (const QSharedPointer<DeviceProxy>& member : members())
        policy = std::max(policy, member->getConnectionPolicy());
    return policy;
}

void MetaDeviceProxy::moveToThread(QThread* thread)
{
    for (const QSharedPointer<DeviceProxy>& member : members())
        member->moveToThread(thread);
}

QThread* MetaDeviceProxy::getThread()
{
    const QList<QSharedPointer<DeviceProxy> > list = members();
    return list.isEmpty() ? nullptr : list.first()->getThread();
}

BaseDevice::DeviceState MetaDeviceProxy::getDeviceState()
{
    // Failed outweighs NotInitialised, which outweighs Warning and Working.
    BaseDevice::DeviceState state = BaseDevice::DeviceState(0);
    // std::max compares the numeric values of the enumeration, so their order is what ranks the
    // states; reordering them would change the result here. Without members the starting value 0
    // is returned. The two policies above are combined the same way.
    for (const QSharedPointer<DeviceProxy>& member : members())
        state = std::max(state, member->getDeviceState());
    return state;
}

void MetaDeviceProxy::initialiseDevice(bool sync)
{
    for (const QSharedPointer<DeviceProxy>& member : members())
        member->initialiseDevice(sync);
}

void MetaDeviceProxy::deinitialiseDevice(bool sync)
{
    for (const QSharedPointer<DeviceProxy>& member : members())
        member->deinitialiseDevice(sync);
}

QStringList MetaDeviceProxy::grabMethods(QString& name, QMetaMethod::MethodType type, bool includeBase)
{
    QStringList result;
    if (const MetaDevice* meta = record())
        result = meta->grabMethods(name, type);

    // The methods a plain device and this proxy both have: they are what a
    // connection to the instance's own name can use.
    BaseDevice plain;
    const QStringList deviceMethods =
        type == QMetaMethod::Signal ? plain.getSignals(name, includeBase) : plain.getSlots(name, includeBase);
    QStringList ownMethods;
    const QMetaObject* meta = metaObject();
    // A full signature is found directly, a bare name goes to the scan below. The kind of method
    // is not checked here; the comparison with deviceMethods, which were fetched by kind, sorts
    // out a mismatch later.
    if (meta->indexOfMethod(name.toUtf8().constData()) > 0) {
        ownMethods.append(name);
    } else {
        // With includeBase the scan starts just behind QObject's own methods. Without it first
        // equals the method count, so the loop does not run and only an exact signature can add
        // something.
        const int first = includeBase ? QObject::staticMetaObject.methodCount() : meta->methodCount();
        for (int i = first; i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != type)
                continue;
            const QString signature = QString::fromLatin1(method.methodSignature());
            if (!name.isEmpty() && signature.left(signature.indexOf(QLatin1Char('('))) != name)
                continue;
            ownMethods.append(signature);
        }
    }
    for (const QString& method : deviceMethods) {
        if (ownMethods.contains(method) && !result.contains(method))
            result.append(method);
    }

    QString method;
    const MetaDevice* record = this->record();
    if (const QSharedPointer<DeviceProxy> memberProxy = record ? record->memberOf(name, &method) : nullptr) {
        // The member as the text names it, in the letter case written there.
        const QString head = name.left(name.size() - method.size());
        // method is the tail of name, so the head is what precedes it: sensor::output(double)
        // leaves "sensor::" and sensor.output(double) leaves "sensor.", both cut down to sensor.
        // This has to happen before the next call, which gets method by reference and may change
        // it. Results are written with "::" whichever separator came in.
        const QString member = head.chopped(head.endsWith(qualifiedSeparator) ? qualifiedSeparator.size() : 1);
        const QStringList found = memberProxy->grabMethods(method, type, includeBase);
        for (const QString& signature : found)
            result.append(member + qualifiedSeparator + signature);
    }
    return result;
}

void MetaDeviceProxy::connectObject(QObject* object, QString signal, QString method, bool flag)
{
    MetaDevice* meta = record();
    if (!meta)
        return;
    // Once the codes are stripped, this flag is the only trace of whether the receiving method is
    // a signal. getReceiver or getProvider then rewrites the exported name in place to the
    // member's own signature, which is the one connectMethods has to be given.
    const bool methodIsSignal = takeMethodCodes(signal, method);

    QObject* emitter = object;
    QObject* receiver = object;
    if (flag)
        receiver = meta->getReceiver(method);
    else
        emitter = meta->getProvider(signal);
    // Qt itself reports a refused connection, a missing end included.
    connectMethods(emitter, signal, receiver, method, methodIsSignal);
}

void MetaDeviceProxy::disconnectObject(QObject* object, QString signal, QString method, bool flag)
{
    MetaDevice* meta = record();
    if (!meta)
        return;
    // A connection made through an exported name is undone through it;
    // the members are asked for any other.
    QString signalCopy = signal;
    // The lookup rewrites its argument, so it works on copies; if it fails, the members below must
    // get the texts as the caller wrote them.
    QString methodCopy = method;
    QObject* emitter = object;
    QObject* receiver = object;
    if (flag)
        receiver = meta->getReceiver(methodCopy);
    else
        emitter = meta->getProvider(signalCopy);
    if (emitter && receiver) {
        disconnectMethods(emitter, signalCopy, receiver, methodCopy);
        return;
    }
    for (const QSharedPointer<DeviceProxy>& member : members())
        member->disconnectObject(object, signal, method, flag);
}

DeviceInfo MetaDeviceProxy::getDeviceInfo()
{
    DeviceInfo info;
    const MetaDevice* meta = record();
    if (!meta)
        return info;
    info.name = meta->name;
    info.type = meta->type;
    info.incomingConnections = meta->getIncomingConnections();
    info.outgoingConnections = meta->getOutgoingConnections();
    info.signalList = meta->grabMethods(QString(), QMetaMethod::Signal);
    info.slotList = meta->grabMethods(QString(), QMetaMethod::Slot);
    info.error = meta->error();
    info.initialised = meta->isInitialised();
    info.params = meta->params();
    if (QThread* thread = getThread())
        info.threadName = thread->objectName();
    return info;
}

QStringList MetaDeviceProxy::getConnections()
{
    const MetaDevice* meta = record();
    if (!meta)
        return {};
    QStringList texts = meta->connectionStrings;
    for (const QSharedPointer<DeviceProxy>& member : members())
        texts += member->getConnections();
    return texts;
}

void MetaDeviceProxy::addOutgoingConnection(QString peer, QString signal, QString slot)
{
    if (MetaDevice* meta = record())
        meta->addOutgoingConnection(peer, signal, slot);
}

void MetaDeviceProxy::removeOutgoingConnection(QString peer, QString signal, QString slot)
{
    if (MetaDevice* meta = record())
        meta->removeOutgoingConnection(peer, signal, slot);
}

void MetaDeviceProxy::addIncomingConnection(QString peer, QString signal, QString slot)
{
    // A connection between members belongs to the template; one from a
    // device outside into a member's own slot is written in the instance's
    // entry, and the instance keeps its record so that it is saved there.
    MetaDevice* meta = record();
    // For pump1, a connection from pump1-sensor into valve::set(double) is skipped, while the same
    // slot fed by logger1 is recorded. A slot without a member part, such as start(), is recorded
    // whoever the peer is.
    if (meta && (!splitMemberMethod(slot) || !meta->isInner(peer)))
        meta->addIncomingConnection(peer, signal, slot);
}

void MetaDeviceProxy::removeIncomingConnection(QString peer, QString signal, QString slot)
{
    if (MetaDevice* meta = record())
        meta->removeIncomingConnection(peer, signal, slot);
}

QList<Connection> MetaDeviceProxy::getOutgoingConnections() const
{
    const MetaDevice* meta = record();
    return meta ? meta->getOutgoingConnections() : QList<Connection>();
}

QList<Connection> MetaDeviceProxy::getIncomingConnections() const
{
    const MetaDevice* meta = record();
    return meta ? meta->getIncomingConnections() : QList<Connection>();
}

bool MetaDeviceProxy::hasOutgoingConnection(const Connection& record) const
{
    // A connection out of a member's own signal is made through the
    // instance, though it is no part of its interface.
    const MetaDevice* meta = this->record();
    return meta && (meta->outgoingConnections.contains(record) || meta->memberSignalConnections.contains(record));
}

bool MetaDeviceProxy::hasIncomingConnection(const Connection& record) const
{
    return getIncomingConnections().contains(record);
}

// The order decides: a member's own method first, then an exported name, then the proxy.
// sensor::output(double) becomes output(double) and is passed to the proxy of sensor. The result
// is null, not this object, when an exported name matches but its member does not exist, so a
// broken export is not mistaken for a method of the proxy.
QObject* MetaDeviceProxy::route(QString& method, bool signal)
{
    MetaDevice* meta = record();
    if (!meta)
        return this;
    QString own;
    if (const QSharedPointer<DeviceProxy> memberProxy = meta->memberOf(method, &own)) {
        method = own;
        return signal ? memberProxy->getProvider(method) : memberProxy->getReceiver(method);
    }
    const QMetaMethod::MethodType type = signal ? QMetaMethod::Signal : QMetaMethod::Slot;
    if (meta->grabMethods(QString(), type).contains(method))
        return signal ? meta->getProvider(method) : meta->getReceiver(method);
    // Neither a member's method nor an exported one: the proxy's own signal
    // and slots stay connectable under the instance's name.
    return this;
}

QObject* MetaDeviceProxy::getProvider(QString& signal)
{
    return route(signal, true);
}

QObject* MetaDeviceProxy::getReceiver(QString& slot)
{
    return route(slot, false);
}

// Splits by text alone, without asking whether such a member exists, and leaves the outputs
// untouched on false. A separator behind the parenthesis does not count, so
// changed(BaseDevice::DeviceState) has no member part. The dot is tried first and its first
// occurrence taken: a.b::set(int) gives a and b::set(int). Where member names hold dots, memberOf
// is the one that finds the real member.
bool MetaDeviceProxy::splitMemberMethod(const QString& text, QString* member, QString* method)
{
    const int paren = text.indexOf(QLatin1Char('('));
    if (paren < 0)
        return false;
    for (const QString& delimiter : {QStringLiteral("."), qualifiedSeparator}) {
        const int at = text.indexOf(delimiter);
        if (at < 0 || at > paren)
            continue;
        if (member)
            *member = text.left(at);
        if (method)
            *method = text.mid(at + delimiter.size());
        return true;
    }
    return false;
}

void MetaDeviceProxy::processDeviceStateChanged(BaseDevice::DeviceState)
{
    // The reported state is ignored, as it belongs to one device only: when one member recovers
    // while another is still failed, the instance goes on announcing the failure. The signal is
    // sent on each call, even if the combined state has not changed.
    emit deviceStateChanged(getDeviceState());
}
