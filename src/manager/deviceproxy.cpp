/*
 * Stands between callers and one BaseDevice that may live in another thread. Params, errors,
 * method lists and the full device info are read through readDevice, while simpler queries such as
 * type() or getThread() go straight to the device from the calling thread. Successful reads of
 * params and errors refresh m_lastKnown under m_lastKnownLock, and that copy answers when the
 * device's thread does not. The connect and disconnect functions work out which ends are proxies
 * and route the request to the manager, to the device or directly to Qt. A missing device is met
 * with an empty or default answer.
 */
#include "manager/deviceproxy.h"

#include "manager/devicemanager.h"
#include "manager/threadread.h"
#include "model/basesystemdevice.h"
#include "model/methodcodes.h"
#include "model/threadcalls.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>

namespace {

/// Runs a read of the device in the device's thread when that is another
/// running thread, waiting a bounded time; otherwise nothing else touches
/// the device and the read runs here. False when the device's thread did
/// not answer.
template <typename T, typename Read>
bool readDevice(BaseDevice* device, Read read, T& result)
{
    // A thread that waited for its own answer would only block itself, so a device living in the
    // calling thread has to be read directly.
    if (!livesInOtherRunningThread(device)) {
        result = read();
        return true;
    }
    return ThreadRead::value(device, read, result);
}

const char* const twoObjectsWarning = "DeviceProxy::connect is not meant to be used for connecting two QObjects!";

} // namespace

DeviceProxy::DeviceProxy(BaseDevice* device, DeviceManager* manager)
    : m_manager(manager)
    , m_device(device)
{
}

DeviceProxy::~DeviceProxy() = default;

// Overwriting a handle does not break the connection it stood for. A second call therefore leaves
// the earlier connections in place with nothing here that could still cut them.
void DeviceProxy::keepManagerConnections(QMetaObject::Connection initialise, QMetaObject::Connection postInitialise)
{
    m_initialiseConnection = std::move(initialise);
    m_postInitialiseConnection = std::move(postInitialise);
}

// Relies on the handles stored by keepManagerConnections. Qt ignores an empty or already
// disconnected handle, so calling this early or twice does nothing.
void DeviceProxy::cutFromManager()
{
    QObject::disconnect(m_initialiseConnection);
    QObject::disconnect(m_postInitialiseConnection);
}

QString DeviceProxy::name() const
{
    return m_device ? m_device->objectName() : QString();
}

QString DeviceProxy::type()
{
    return m_device ? m_device->type() : QString();
}

bool DeviceProxy::isInitialised()
{
    return m_device && m_device->isInitialised();
}

// A live read also updates the matching entry of the last known params, but never adds one. With
// "Speed" in the list, asking for "speed" refreshes it; with an empty list the value is returned
// and not kept, so a later unanswered read yields an empty string. The list itself is filled by
// getParams, moveToThread and remember.
QString DeviceProxy::getParam(QString name)
{
    BaseDevice* device = m_device;
    if (!device)
        return QString();
    QString value;
    if (readDevice(device, [device, name] { return device->getParam(name)->raw(); }, value)) {
        // Taken only after the read has finished, so other users of the last known values are not
        // held up while this call waits for the device's thread.
        QMutexLocker lock(&m_lastKnownLock);
        for (Param& param : m_lastKnown.params) {
            if (param.name().compare(name, Qt::CaseInsensitive) == 0)
                param.setValue(value);
        }
        return value;
    }
    QMutexLocker lock(&m_lastKnownLock);
    for (const Param& param : qAsConst(m_lastKnown.params)) {
        if (param.name().compare(name, Qt::CaseInsensitive) == 0)
            return param.raw();
    }
    return QString();
}

// The last known params are left alone here. If the last read gave 5, this call sets 7 and the
// thread then stops answering, getParam still returns 5.
void DeviceProxy::setParam(QString name, QString value, bool sync)
{
    BaseDevice* device = m_device;
    if (!device)
        return;
    // The method is found by its name at run time, so setParam must stay invokable with two
    // QString arguments; a rename or changed signature would compile and fail only when called.
    QMetaObject::invokeMethod(device, "setParam", callType(device, sync), Q_ARG(QString, name),
                              Q_ARG(QString, value));
}

QList<Param> DeviceProxy::getParams() const
{
    BaseDevice* device = m_device;
    if (!device)
        return {};
    QList<Param> copies;
    const bool live = readDevice(
        device,
        [device] {
            // The params are copied by value inside the read, so the caller never holds pointers
            // to objects that belong to the device's thread.
            QList<Param> params;
            for (const Param* param : device->params())
                params.append(*param);
            return params;
        },
        copies);
    QMutexLocker lock(&m_lastKnownLock);
    if (!live)
        return m_lastKnown.params;
    m_lastKnown.params = copies;
    return copies;
}

QString DeviceProxy::getError() const
{
    BaseDevice* device = m_device;
    if (!device)
        return QString();
    QString text;
    const bool live = readDevice(device, [device] { return device->getError(); }, text);
    QMutexLocker lock(&m_lastKnownLock);
    if (!live)
        return m_lastKnown.error;
    m_lastKnown.error = text;
    return text;
}

QStringList DeviceProxy::getSignals()
{
    // grabMethods takes its pattern by non-const reference and so needs a named variable; it
    // leaves the string unchanged.
    QString all;
    return DeviceProxy::grabMethods(all, QMetaMethod::Signal, false);
}

QStringList DeviceProxy::getSlots()
{
    QString all;
    return DeviceProxy::grabMethods(all, QMetaMethod::Slot, false);
}

void DeviceProxy::addSignal(QString text)
{
    if (m_device)
        m_device->addSignal(text);
}

// The policy belongs to the device type, not to the single device, and is looked up with the
// manager by type name. Without a device or a manager the default of DeviceTypeInfo applies.
DeviceTypeInfo::ThreadingPolicy DeviceProxy::getThreadPolicy()
{
    if (!m_device || !m_manager)
        return DeviceTypeInfo().threadingPolicy;
    return m_manager->getDeviceTypeInfo(m_device->type()).threadingPolicy;
}

DeviceTypeInfo::ConnectionPolicy DeviceProxy::getConnectionPolicy()
{
    if (!m_device || !m_manager)
        return DeviceTypeInfo().connectionPolicy;
    return m_manager->getDeviceTypeInfo(m_device->type()).connectionPolicy;
}

void DeviceProxy::moveToThread(QThread* thread)
{
    BaseDevice* device = m_device;
    if (!device)
        return;
    // Still in this thread: what the device holds now is what a save falls
    // back on should its new thread ever stop answering.
    if (device->thread() == QThread::currentThread()) {
        // Has to happen before the move: afterwards the params belong to the other thread and
        // could no longer be read directly from here.
        QList<Param> params;
        for (const Param* param : device->params())
            params.append(*param);
        QMutexLocker lock(&m_lastKnownLock);
        m_lastKnown.params = params;
        m_lastKnown.error = device->getError();
    }
    device->moveToThread(thread);
}

QThread* DeviceProxy::getThread()
{
    return m_device ? m_device->thread() : nullptr;
}

BaseDevice::DeviceState DeviceProxy::getDeviceState()
{
    return m_device ? m_device->getState() : noDeviceState;
}

void DeviceProxy::initialiseDevice(bool sync)
{
    if (m_device)
        m_device->initialise(sync);
}

// Invoked by name through the meta-object, with callType choosing the kind of call from the
// device's thread and the sync flag. initialiseDevice instead calls the device directly and passes
// the flag on.
void DeviceProxy::deinitialiseDevice(bool sync)
{
    BaseDevice* device = m_device;
    if (device)
        QMetaObject::invokeMethod(device, "_deinitialise", callType(device, sync));
}

void DeviceProxy::reinitialiseDevice(bool sync)
{
    deinitialiseDevice(sync);
    initialiseDevice(sync);
}

QStringList DeviceProxy::grabMethods(QString& name, QMetaMethod::MethodType type, bool includeBase)
{
    BaseDevice* device = m_device;
    if (!device)
        return {};
    // The read gets its own copy of the pattern, not a reference to the caller's string.
    const QString pattern = name;
    QStringList methods;
    if (readDevice(
            device,
            [device, pattern, type, includeBase] {
                // Any type other than Signal is answered with the slots.
                return type == QMetaMethod::Signal ? device->getSignals(pattern, includeBase)
                                                   : device->getSlots(pattern, includeBase);
            },
            methods))
        return methods;
    // The class's own methods are fixed data and safe to list from here;
    // only methods a device adds at run time are missing from this answer.
    return device->BaseDevice::grabMethods(pattern, type, includeBase);
}

// toDevice tells which end the device is: true makes it the receiver and object the emitter, false
// the reverse. The device may name another object as the real end and rewrite the signature to
// match, which is why the lookup gets a copy of the text along with the variable itself.
void DeviceProxy::connectObject(QObject* object, QString signal, QString method, bool toDevice)
{
    if (!m_device)
        return;
    // The codes go before the lookup, so that getReceiver and getProvider are given bare
    // signatures; connectMethods puts the right ones back for Qt.
    const bool methodIsSignal = takeMethodCodes(signal, method);

    QObject* emitter = object;
    QObject* receiver = object;
    if (toDevice)
        receiver = m_device->getReceiver(QString(method), method);
    else
        emitter = m_device->getProvider(QString(signal), signal);
    if (!emitter || !receiver)
        return;
    connectMethods(emitter, signal, receiver, method, methodIsSignal);
}

void DeviceProxy::disconnectObject(QObject* object, QString signal, QString method, bool toDevice)
{
    if (!m_device)
        return;
    QObject* emitter = object;
    QObject* receiver = object;
    if (toDevice)
        receiver = m_device->getReceiver(QString(method), method);
    else
        emitter = m_device->getProvider(QString(signal), signal);
    if (!emitter || !receiver)
        return;
    disconnectMethods(emitter, signal, receiver, method);
}

namespace {

bool takeMethodCode(QString& text, QChar code)
{
    if (!text.startsWith(code))
        return false;
    text.remove(0, 1);
    return true;
}

} // namespace

// Strips Qt's leading method codes and tells whether the method is itself a signal. "1go()"
// becomes "go()" and gives false, "2done()" becomes "done()" and gives true, and a bare "go()"
// stays as it is and counts as a slot. A '1' ends the test early, so at most one character is
// removed.
bool DeviceProxy::takeMethodCodes(QString& signal, QString& method)
{
    takeMethodCode(signal, QLatin1Char('2'));
    return !takeMethodCode(method, QLatin1Char('1')) && takeMethodCode(method, QLatin1Char('2'));
}

// Qt accepts a signal as the receiving end, which forwards the emission, but only if the text
// carries the signal code; methodIsSignal makes that choice.
void DeviceProxy::connectMethods(QObject* emitter, const QString& signal, QObject* receiver, const QString& method,
                                 bool methodIsSignal)
{
    QObject::connect(emitter, signalCode(signal).constData(), receiver,
                     (methodIsSignal ? signalCode(method) : slotCode(method)).constData(), Qt::AutoConnection);
}

void DeviceProxy::disconnectMethods(QObject* emitter, const QString& signal, QObject* receiver,
                                    const QString& method)
{
    QObject::disconnect(emitter, signalCode(signal).constData(), receiver, slotCode(method).constData());
}

DeviceInfo DeviceProxy::getDeviceInfo()
{
    BaseDevice* device = m_device;
    if (!device)
        return DeviceInfo();
    DeviceInfo info;
    if (readDevice(device, [device] { return DeviceInfo(*device); }, info)) {
        remember(info);
        return info;
    }
    return lastKnownDeviceInfo();
}

// Only params and error are kept, since directInfo can supply the remaining fields without the
// device's thread.
void DeviceProxy::remember(const DeviceInfo& info)
{
    QMutexLocker lock(&m_lastKnownLock);
    m_lastKnown.params = info.params;
    m_lastKnown.error = info.error;
}

// Combines what can be read from here with the params and error of the last successful read. These
// two stay empty if nothing has been read yet.
DeviceInfo DeviceProxy::lastKnownDeviceInfo() const
{
    DeviceInfo info = directInfo(m_device);
    QMutexLocker lock(&m_lastKnownLock);
    info.params = m_lastKnown.params;
    info.error = m_lastKnown.error;
    return info;
}

// Leaves params and error unset for the caller to fill in, because reading them needs the device's
// thread.
DeviceInfo DeviceProxy::directInfo(BaseDevice* device)
{
    DeviceInfo info;
    if (!device)
        return info;
    info.initialised = device->isInitialised();
    info.isSystemDevice = dynamic_cast<const BaseSystemDevice*>(device) != nullptr;
    info.name = device->objectName();
    info.type = device->type();
    info.description = device->description();
    // The class's own methods are fixed data; only methods a device adds at
    // run time need its thread.
    info.signalList = device->BaseDevice::grabMethods(QString(), QMetaMethod::Signal, false);
    info.slotList = device->BaseDevice::grabMethods(QString(), QMetaMethod::Slot, false);
    info.incomingConnections = device->getIncomingConnections();
    info.outgoingConnections = device->getOutgoingConnections();
    info.threadName = device->thread() ? device->thread()->objectName() : QString();
    return info;
}

QStringList DeviceProxy::getConnections()
{
    return m_device ? m_device->getConnections() : QStringList();
}

void DeviceProxy::addOutgoingConnection(QString device, QString signal, QString slot)
{
    if (m_device)
        m_device->addOutgoingConnection(device, signal, slot);
}

void DeviceProxy::removeOutgoingConnection(QString device, QString signal, QString slot)
{
    if (m_device)
        m_device->removeOutgoingConnection(device, signal, slot);
}

void DeviceProxy::addIncomingConnection(QString device, QString signal, QString slot)
{
    if (m_device)
        m_device->addIncomingConnection(device, signal, slot);
}

void DeviceProxy::removeIncomingConnection(QString device, QString signal, QString slot)
{
    if (m_device)
        m_device->removeIncomingConnection(device, signal, slot);
}

QList<Connection> DeviceProxy::getOutgoingConnections() const
{
    return m_device ? m_device->getOutgoingConnections() : QList<Connection>();
}

QList<Connection> DeviceProxy::getIncomingConnections() const
{
    return m_device ? m_device->getIncomingConnections() : QList<Connection>();
}

bool DeviceProxy::hasOutgoingConnection(const Connection& record) const
{
    return m_device && m_device->hasOutgoingConnection(record);
}

bool DeviceProxy::hasIncomingConnection(const Connection& record) const
{
    return m_device && m_device->hasIncomingConnection(record);
}

// The signal is in and out: on return it may hold the signature under which the returned object
// really emits, so use the two together.
QObject* DeviceProxy::getProvider(QString& signal)
{
    return m_device ? m_device->getProvider(QString(signal), signal) : nullptr;
}

QObject* DeviceProxy::getReceiver(QString& slot)
{
    return m_device ? m_device->getReceiver(QString(slot), slot) : nullptr;
}

BaseDevice* DeviceProxy::getDevice()
{
    return m_device;
}

// Two proxies are connected by the manager under their device names, while a single proxy connects
// its device to the plain object itself. In these cases nothing happens if the proxy concerned has
// no manager. A null pointer fails both casts and counts as a plain object.
void DeviceProxy::connect(QObject* sender, QString signal, QObject* receiver, QString slot)
{
    auto* senderProxy = dynamic_cast<DeviceProxy*>(sender);
    auto* receiverProxy = dynamic_cast<DeviceProxy*>(receiver);
    if (senderProxy && receiverProxy) {
        if (senderProxy->m_manager)
            senderProxy->m_manager->connectDevices(senderProxy->name(), receiverProxy->name(), signal, slot);
    } else if (senderProxy) {
        if (senderProxy->m_manager)
            senderProxy->connectObject(receiver, signal, slot, false);
    } else if (receiverProxy) {
        // The plain object sends and the proxied device receives, as the
        // argument roles say.
        if (receiverProxy->m_manager)
            receiverProxy->connectObject(sender, signal, slot, true);
    } else {
        qWarning("%s", twoObjectsWarning);
        // The strings reach Qt unchanged, so here they must already carry the codes that SIGNAL
        // and SLOT add.
        QObject::connect(sender, signal.toUtf8().constData(), receiver, slot.toUtf8().constData(),
                         Qt::AutoConnection);
    }
}

// Sorts the ends as connect does, but a single proxy also goes through the manager, under its
// device name.
void DeviceProxy::disconnect(QObject* sender, QString signal, QObject* receiver, QString slot)
{
    auto* senderProxy = dynamic_cast<DeviceProxy*>(sender);
    auto* receiverProxy = dynamic_cast<DeviceProxy*>(receiver);
    if (senderProxy && receiverProxy) {
        if (senderProxy->m_manager)
            senderProxy->m_manager->disconnectDevices(senderProxy->name(), receiverProxy->name(), signal, slot);
    } else if (senderProxy) {
        if (senderProxy->m_manager)
            senderProxy->m_manager->disconnectObject(senderProxy->name(), receiver, signal, slot, false);
    } else if (receiverProxy) {
        if (receiverProxy->m_manager)
            receiverProxy->m_manager->disconnectObject(receiverProxy->name(), sender, signal, slot, true);
    } else {
        qWarning("%s", twoObjectsWarning);
        QObject::disconnect(sender, signal.toUtf8().constData(), receiver, slot.toUtf8().constData());
    }
}

// Works on a bare device and so has no last known values to fall back on: if the thread does not
// answer, the result is a default DeviceInfo, the same as for a null device.
DeviceInfo DeviceProxy::snapshot(BaseDevice* device)
{
    if (!device)
        return DeviceInfo();
    DeviceInfo info;
    return readDevice(device, [device] { return DeviceInfo(*device); }, info) ? info : DeviceInfo();
}
