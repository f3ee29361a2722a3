#include "manager/metadevice.h"

#include "manager/deviceproxy.h"
#include "manager/metadeviceproxy.h"

#include <QDebug>

namespace {

const QLatin1Char targetSeparator('.');
const QLatin1Char memberSeparator('-');

void addRecord(QList<Connection>& list, const Connection& record)
{
    if (!list.contains(record))
        list.append(record);
}

/// Each exported name once, in the letter case it is stored in; an entry
/// left behind under another letter case is no longer a name of the table.
template <typename T>
QStringList exportedNames(const CaseInsensetiveDictionary<T>& table)
{
    QStringList names;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (table.storedKey(it.key()) == it.key() && (names.isEmpty() || names.last() != it.key()))
            names.append(it.key());
    }
    return names;
}

} // namespace

void MetaDevice::addIncomingConnection(const QString& peer, const QString& signal, const QString& slot)
{
    addRecord(incomingConnections, Connection(peer, signal, slot));
}

void MetaDevice::addOutgoingConnection(const QString& peer, const QString& signal, const QString& slot)
{
    if (!MetaDeviceProxy::splitMemberMethod(signal))
        addRecord(outgoingConnections, Connection(peer, signal, slot));
    else if (!isInner(peer))
        addRecord(memberSignalConnections, Connection(peer, signal, slot));
}

void MetaDevice::removeIncomingConnection(const QString& peer, const QString& signal, const QString& slot)
{
    incomingConnections.removeAll(Connection(peer, signal, slot));
}

void MetaDevice::removeOutgoingConnection(const QString& peer, const QString& signal, const QString& slot)
{
    const Connection record(peer, signal, slot);
    outgoingConnections.removeAll(record);
    memberSignalConnections.removeAll(record);
}

bool MetaDevice::isInner(const QString& peer) const
{
    return peer.compare(name, Qt::CaseInsensitive) == 0 || peer.startsWith(name + memberSeparator, Qt::CaseInsensitive);
}

QSharedPointer<DeviceProxy> MetaDevice::resolve(const QString& target, QString* method, bool* wellFormed) const
{
    const QStringList parts = target.split(targetSeparator, Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (wellFormed)
        *wellFormed = parts.size() == 2;
    if (parts.size() != 2)
        return {};
    const auto member = memberProxies.find(name + memberSeparator + parts.at(0));
    if (member == memberProxies.cend() || !member.value())
        return {};
    if (method)
        *method = parts.at(1);
    return member.value();
}

QStringList MetaDevice::grabMethods(const QString& name, QMetaMethod::MethodType type) const
{
    const QStringList names = exportedNames(type == QMetaMethod::Signal ? exportedSignals : exportedSlots);
    if (name.isEmpty())
        return names;
    QStringList kept;
    for (const QString& exported : names) {
        if (exported == name || exported.left(exported.indexOf(QLatin1Char('('))) == name)
            kept.append(exported);
    }
    return kept;
}

QString MetaDevice::error() const
{
    QString text;
    for (const QSharedPointer<DeviceProxy>& member : memberProxies) {
        if (member)
            text += member->getError();
    }
    return text;
}

bool MetaDevice::isInitialised() const
{
    for (const QSharedPointer<DeviceProxy>& member : memberProxies) {
        if (member && !member->isInitialised())
            return false;
    }
    return true;
}

void MetaDevice::setParam(const QString& name, const QString& value, bool sync)
{
    const QString stored = exportedParams.storedKey(name);
    if (stored.isEmpty()) {
        // Said as a device says it: the value is not kept.
        qWarning() << this->name << ": Param key does not exist:" << name;
        return;
    }
    // One bad target must not keep the value from the members that the
    // other targets name.
    for (auto it = exportedParams.constFind(stored); it != exportedParams.cend() && it.key() == stored; ++it) {
        QString parameter;
        bool wellFormed = false;
        const QSharedPointer<DeviceProxy> member = resolve(it.value(), &parameter, &wellFormed);
        if (!wellFormed) {
            qWarning().noquote() << QStringLiteral("Exported parameter \"%1\" of \"%2\" has a malformed target \"%3\"; "
                                                   "expected member.parameter")
                                        .arg(stored, this->name, it.value());
            continue;
        }
        if (member)
            member->setParam(parameter, value, sync);
    }
}

QObject* MetaDevice::routeExported(const CaseInsensetiveDictionary<QString>& table, QString& method, bool signal)
{
    const auto target = table.find(method);
    if (target == table.cend())
        return nullptr;
    QString own;
    const QSharedPointer<DeviceProxy> member = resolve(target.value(), &own);
    if (!member)
        return nullptr;
    method = own;
    return signal ? member->getProvider(method) : member->getReceiver(method);
}

QObject* MetaDevice::getProvider(QString& signal)
{
    return routeExported(exportedSignals, signal, true);
}

QObject* MetaDevice::getReceiver(QString& slot)
{
    return routeExported(exportedSlots, slot, false);
}

QList<Param> MetaDevice::params() const
{
    QList<Param> result;
    for (const QString& exported : exportedNames(exportedParams)) {
        QString parameter;
        const QSharedPointer<DeviceProxy> member = resolve(exportedParams.find(exported).value(), &parameter);
        if (!member)
            continue;
        const QList<Param> memberParams = member->getParams();
        for (const Param& candidate : memberParams) {
            if (candidate.name() == parameter) {
                Param copy = candidate;
                copy.setName(exported);
                result.append(copy);
                break;
            }
        }
    }
    return result;
}

void MetaDevice::addExportedParam(const QString& name, const QString& target)
{
    const QString stored = exportedParams.storedKey(name);
    if (stored.isEmpty()) {
        exportedParams.insert(name, target);
        return;
    }
    // The value map keeps several targets under one key, the newest first;
    // lookups through the dictionary then answer the newest.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    exportedParams.CaseInsensetiveDictionary<QString>::Map::insertMulti(stored, target);
    QT_WARNING_POP
}
