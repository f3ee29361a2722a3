#include "manager/devicemanager.h"

#include "model/methodcodes.h"

#include <QMetaMethod>

namespace {

const char* const trackingSlot = "1processEmit()";

/// How far a member's instance is looked up through enclosing instances.
constexpr int maxNesting = 64;

} // namespace

void DeviceManager::setSignalsTracking(bool on)
{
    m_signalsTracking = on;

    if (!on) {
        // Every tracking connection of a device goes, also those whose
        // connection was broken since and that no record names any more.
        for (BaseDevice* device : qAsConst(m_devices)) {
            if (device)
                QObject::disconnect(device, nullptr, this, trackingSlot);
        }
    }

    // The tracking connection sits on the object and signature that really
    // emit, as the connection itself does: for an exported signal of a
    // meta-device instance that is the member's own signal.
    const QList<QSharedPointer<DeviceProxy> > proxies = m_proxies;
    for (const QSharedPointer<DeviceProxy>& proxy : proxies) {
        if (!proxy || proxy->isPlaceholder())
            continue;
        const QList<Connection> records = proxy->getOutgoingConnections();
        for (const Connection& record : records) {
            QString signature = record.signalSignature;
            QObject* emitter = proxy->getProvider(signature);
            if (!emitter)
                continue;
            if (on) {
                // One tracking connection per signal, however many records
                // and switches name it: each emission is then reported once
                // for each receiver.
                QObject::connect(emitter, signalCode(signature).constData(), this, trackingSlot,
                                 Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection));
            } else {
                QObject::disconnect(emitter, signalCode(signature).constData(), this, trackingSlot);
            }
        }
    }
}

void DeviceManager::processEmit()
{
    // Qt answers no sender once the emitting object is gone, also for a
    // queued call that arrives after its deletion.
    QObject* emitter = sender();
    const int signalIndex = senderSignalIndex();
    auto* device = qobject_cast<BaseDevice*>(emitter);
    if (!device || signalIndex < 0)
        return;

    QSharedPointer<DeviceProxy> proxy;
    const auto member = m_metaMembers.constFind(device);
    if (member == m_metaMembers.constEnd()) {
        proxy = getDeviceProxy(device->objectName());
    } else {
        // A member reports under its instance; the instance of a nested one
        // is reached through the instances that enclose it.
        QString name = member.value();
        proxy = getDeviceProxy(name);
        for (int depth = 0; !proxy && depth < maxNesting; ++depth) {
            const auto enclosing = m_enclosingMeta.find(name);
            if (enclosing == m_enclosingMeta.end())
                break;
            name = enclosing.value();
            proxy = getDeviceProxy(name);
        }
    }
    if (!proxy)
        return;

    const QByteArray fired = emitter->metaObject()->method(signalIndex).methodSignature();
    const QString provider = proxy->name();
    const QList<Connection> records = proxy->getOutgoingConnections();
    for (const Connection& record : records) {
        QString signature = record.signalSignature;
        if (proxy->getProvider(signature) != emitter)
            continue;
        if (QMetaObject::normalizedSignature(signature.toUtf8().constData()) == fired)
            emit onEmit(provider, record.deviceName);
    }
}
