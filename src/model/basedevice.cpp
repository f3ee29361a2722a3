#include "model/basedevice.h"

#include "model/zoevents.h"
#include "model/threadcalls.h"

#include <QDateTime>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

namespace {

constexpr int maxDescriptionLength = 30;

void addUnique(QList<Connection>& list, const Connection& record)
{
    if (!list.contains(record))
        list.append(record);
}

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
    return m_incomingConnections;
}

QList<Connection> BaseDevice::getOutgoingConnections() const
{
    QMutexLocker lock(&m_recordsLock);
    return m_outgoingConnections;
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
    addUnique(m_incomingConnections, Connection(deviceName, signalSignature, slotSignature));
}

void BaseDevice::addOutgoingConnection(const QString& deviceName, const QString& signalSignature,
                                       const QString& slotSignature)
{
    QMutexLocker lock(&m_recordsLock);
    addUnique(m_outgoingConnections, Connection(deviceName, signalSignature, slotSignature));
}

void BaseDevice::removeIncomingConnection(const QString& deviceName, const QString& signalSignature,
                                          const QString& slotSignature)
{
    QMutexLocker lock(&m_recordsLock);
    m_incomingConnections.removeAll(Connection(deviceName, signalSignature, slotSignature));
}

void BaseDevice::removeOutgoingConnection(const QString& deviceName, const QString& signalSignature,
                                          const QString& slotSignature)
{
    QMutexLocker lock(&m_recordsLock);
    m_outgoingConnections.removeAll(Connection(deviceName, signalSignature, slotSignature));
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
    if (meta->indexOfMethod(name.toUtf8().constData()) > 0)
        return {name};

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
    const QString stored =
        text.size() > maxDescriptionLength ? text.left(maxDescriptionLength) + QStringLiteral("...") : text;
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
