#include "manager/devicemanager.h"

#include "manager/metadeviceproxy.h"
#include "manager/missingdeviceproxy.h"
#include "manager/nearestnames.h"

#include <QDebug>
#include <QHash>
#include <QSet>

namespace {

const QLatin1Char memberSeparator('-');
const QLatin1Char pairSeparator('<');
const QLatin1Char methodSeparator('.');
const QString qualifiedSeparator = QStringLiteral("::");
const QString selfName = QStringLiteral("this");

void logUnknownType(const QString& type)
{
    qCritical().noquote() << QStringLiteral("Device type \"%1\" not recognised!").arg(type);
}

/// Rewrites a member's connection string so that it names the member and
/// its fellow members through the outermost instance: "this" and every
/// member of the template become "instance.member::method". The path holds
/// the member names of the enclosing instances, outermost first, so that a
/// member of a nested instance reads "outer.inner::member::method".
QString qualifyConnection(const QString& text, const QString& self, const QString& outermost, const QString& path,
                          const CaseInsensetiveDictionary<DeviceInfo>& members)
{
    QStringList parts = text.split(pairSeparator, Qt::KeepEmptyParts);
    for (QString& part : parts) {
        // A member's name may hold "." and blanks: the longest text before a
        // "." that is "this" or a member's name, matched whole, is the
        // operand, as a device's name is found at the top level.
        const int paren = part.indexOf(QLatin1Char('('));
        QString member;
        int dot = part.lastIndexOf(methodSeparator, paren < 0 ? -1 : paren);
        for (; dot > 0; dot = part.lastIndexOf(methodSeparator, dot - 1)) {
            const QString operand = part.left(dot).simplified();
            if (operand == selfName) {
                member = self;
                break;
            }
            if (members.contains(operand)) {
                member = members.storedKey(operand);
                break;
            }
        }
        if (member.isEmpty())
            continue;
        part = outermost + methodSeparator + path + member + qualifiedSeparator + part.mid(dot + 1).trimmed();
    }
    return parts.join(pairSeparator);
}

/// The parameter that a device writes at run time for the configuration to
/// carry to the next start, as the device names it; empty when it has
/// none. Of a member, only the parameters its instance exports are saved.
QString runTimeParameterOf(BaseDevice* device)
{
    const QMetaObject* type = device->metaObject();
    const int index = type->indexOfMethod("keptInParameter()");
    QString name;
    if (index >= 0)
        type->method(index).invoke(device, Qt::DirectConnection, Q_RETURN_ARG(QString, name));
    return name;
}

/// Whether an instance's member parameter, written "member.parameter",
/// reaches the saved file: exported by the instance and, for an instance
/// nested in another, by every instance around it in turn.
bool isSavedThroughExports(const CaseInsensetiveDictionary<QSharedPointer<MetaDevice> >& instances,
                           const CaseInsensetiveDictionary<QString>& enclosing, QString instance, QString target)
{
    for (int depth = 0; depth < 64; ++depth) {
        const auto record = instances.find(instance);
        if (record == instances.end() || !record.value())
            return false;
        const CaseInsensetiveDictionary<QString>& exported = record.value()->exportedParams;
        QString exportedName;
        for (auto it = exported.cbegin(); it != exported.cend() && exportedName.isEmpty(); ++it) {
            if (it.value().compare(target, Qt::CaseInsensitive) == 0)
                exportedName = it.key();
        }
        if (exportedName.isEmpty())
            return false;
        const auto outer = enclosing.find(instance);
        if (outer == enclosing.end())
            return true;
        target = instance.mid(outer.value().size() + 1) + methodSeparator + exportedName;
        instance = outer.value();
    }
    return false;
}

/// A member as an instance of a template makes it: the registered name of
/// the instance that holds it, which may be nested, and its own name there.
struct PlannedMember
{
    QString owner;
    QString member;
    QString templateName;

    QString key() const { return owner + memberSeparator + member; }
};

/// One member left out, with the member that holds its registered name.
struct CollidingMember
{
    PlannedMember refused;
    PlannedMember made;
};

/// The members an instance of a template makes, those of nested instances
/// included, in the order they are met. Two members may come to one
/// registered name, "x-y" beside a nested "x" whose template has a "y": the
/// one fewer templates deep is made, and of two at one depth the one met
/// first in the templates' member order, so the outcome follows the files.
/// `colliding` gets each member left out. A template already on the chain
/// of enclosing ones is not entered again: an instance of a template that
/// contains itself is refused when it is made.
QList<PlannedMember> planMembers(const CaseInsensetiveDictionary<MetaDevice>& templates,
                                 const QString& templateName, const QString& instanceName,
                                 QList<CollidingMember>* colliding = nullptr)
{
    struct Level
    {
        QString templateName;
        QString instance;
        QStringList chain;
    };
    QList<PlannedMember> made;
    QHash<QString, int> holders;
    // Breadth first: every member of one depth claims its name before any
    // member of the next.
    QList<Level> pending{{templateName, instanceName, {}}};
    for (int next = 0; next < pending.size(); ++next) {
        const Level level = pending.at(next);
        const auto found = templates.find(level.templateName);
        if (found == templates.end() || level.chain.contains(level.templateName, Qt::CaseInsensitive))
            continue;
        QStringList chain = level.chain;
        chain.append(templates.storedKey(level.templateName));
        const CaseInsensetiveDictionary<DeviceInfo>& members = found.value().members;
        for (auto it = members.cbegin(); it != members.cend(); ++it) {
            if (members.storedKey(it.key()) != it.key())
                continue;
            const PlannedMember planned{level.instance, it.key(), chain.last()};
            const QString key = planned.key();
            const auto holder = holders.constFind(key.toLower());
            if (holder != holders.cend()) {
                if (colliding)
                    colliding->append({planned, made.at(holder.value())});
                continue;
            }
            holders.insert(key.toLower(), made.size());
            made.append(planned);
            const QString memberType = it.value().type.section(QLatin1Char('/'), -1);
            if (templates.contains(memberType))
                pending.append({memberType, key, chain});
        }
    }
    return made;
}

} // namespace

void DeviceManager::createMetaDevice(QString templateName, QString instanceName)
{
    createMetaDevice(templateName, instanceName, {}, true);
}

void DeviceManager::createMetaDevice(const QString& templateName, const QString& instanceName,
                                     const QMap<QString, QString>& params, bool initialise)
{
    QStringList chain;
    if (!createMetaInstance(templateName, instanceName, chain))
        return;
    // The parameters come before the members are initialised: a member may
    // act on its parameters as it initialises, a constant by sending its
    // value, and must not act on the template's defaults first.
    for (auto param = params.cbegin(); param != params.cend(); ++param)
        setDeviceParameter(instanceName, param.key(), param.value());
    if (m_initialised) {
        connectDevice(instanceName);
        if (initialise)
            initialiseDevice(instanceName);
    }
    onDeviceRegistered(instanceName);
}

QSharedPointer<DeviceProxy> DeviceManager::createMetaInstance(const QString& templateName,
                                                              const QString& instanceName, QStringList& chain)
{
    const auto found = m_metaTemplates.find(templateName);
    if (found == m_metaTemplates.end())
        return {};
    const QString templateKey = m_metaTemplates.storedKey(templateName);
    if (chain.contains(templateKey, Qt::CaseInsensitive)) {
        qCritical().noquote() << QStringLiteral("Meta-device template \"%1\" contains itself; \"%2\" is not created")
                                     .arg(templateKey, instanceName);
        return {};
    }
    // An instance must not take over the name, and so the table entries,
    // of a device or instance that exists.
    if (!checkDeviceName(instanceName))
        return {};
    if (deviceExists(instanceName)) {
        qCritical() << "Device" << instanceName << "already exists";
        return {};
    }
    // A member registered under another device's name would be left out,
    // and a later rename of the instance would take that device along.
    if (chain.isEmpty()) {
        const QString taken = takenMemberKey(templateName, instanceName);
        if (!taken.isEmpty()) {
            qCritical().noquote() << QStringLiteral("Device \"%1\" already exists: the meta-device \"%2\" is not "
                                                    "created, whose member would take that name")
                                         .arg(taken, instanceName);
            return {};
        }
    }

    // A name that no device holds has no enclosing instance; an entry left
    // from a removed instance of that name would make this one look nested.
    if (chain.isEmpty())
        m_enclosingMeta.remove(instanceName);

    chain.append(templateKey);
    const QSharedPointer<MetaDevice> record = QSharedPointer<MetaDevice>::create(found.value());
    record->name = instanceName;
    // The template's own spelling, so that the instance counts as a use of
    // the template when the configuration lists its imports.
    record->type = templateKey;
    m_metaInstances.insert(instanceName, record);
    noteDottedName(instanceName);
    moveRefusedEntryFrom(instanceName);
    auto* metaProxy = new MetaDeviceProxy(record, this);
    const QSharedPointer<DeviceProxy> proxy(metaProxy);
    addProxy(proxy);

    // The connection strings of members name their peers through the
    // outermost instance and the chain of member names below it.
    QString outermost = instanceName;
    QString path;
    for (int depth = 0; depth < 64; ++depth) {
        const auto enclosing = m_enclosingMeta.find(outermost);
        if (enclosing == m_enclosingMeta.end())
            break;
        path = outermost.mid(enclosing.value().size() + 1) + qualifiedSeparator + path;
        outermost = enclosing.value();
    }

    // Which of two members that would take one name is made is decided
    // over the outermost instance's whole tree, and said once, there.
    QSet<QString> collidingHere;
    const auto outermostRecord = m_metaInstances.constFind(outermost);
    if (outermostRecord != m_metaInstances.cend() && outermostRecord.value()) {
        QList<CollidingMember> colliding;
        planMembers(m_metaTemplates, outermostRecord.value()->type, outermost, &colliding);
        for (const CollidingMember& collision : qAsConst(colliding)) {
            if (collision.refused.owner.compare(instanceName, Qt::CaseInsensitive) == 0)
                collidingHere.insert(collision.refused.member.toLower());
            if (outermost != instanceName)
                continue;
            qCritical().noquote()
                << QStringLiteral("Member \"%1\" of the template \"%2\" is not created in \"%3\": its device name "
                                  "\"%4\" is that of the member \"%5\" of the template \"%6\", which is made "
                                  "instead. Rename one of them to make both.")
                       .arg(collision.refused.member, collision.refused.templateName, collision.refused.owner,
                            collision.refused.key(), collision.made.member, collision.made.templateName);
        }
    }

    for (auto it = record->members.cbegin(); it != record->members.cend(); ++it) {
        if (record->members.storedKey(it.key()) != it.key() || collidingHere.contains(it.key().toLower()))
            continue;
        const QString memberName = it.key();
        const DeviceInfo& entry = it.value();
        const QString memberType = entry.type.section(QLatin1Char('/'), -1);
        const QString memberKey = instanceName + memberSeparator + memberName;

        if (deviceExists(memberKey)) {
            qCritical() << "Device" << memberKey << "already exists";
            continue;
        }

        QSharedPointer<DeviceProxy> memberProxy;
        BaseDevice* memberDevice = nullptr;
        if (m_metaTemplates.contains(memberType)) {
            m_enclosingMeta.insert(memberKey, instanceName);
            memberProxy = createMetaInstance(memberType, memberKey, chain);
            if (!memberProxy) {
                m_enclosingMeta.remove(memberKey);
                continue;
            }
            // A nested instance's combined state is part of this one's.
            if (auto* nested = qobject_cast<MetaDeviceProxy*>(memberProxy.data()))
                QObject::connect(nested, &MetaDeviceProxy::deviceStateChanged, metaProxy,
                                 &MetaDeviceProxy::processDeviceStateChanged, Qt::AutoConnection);
        } else {
            BaseDevice* device = nullptr;
            if (!createDevice(memberType, &device, nullptr)) {
                logUnknownType(entry.type);
                continue;
            }
            // Entered first, so that registration does not announce it.
            m_metaMembers.insert(device, instanceName);
            registerDevice(device, memberKey);
            const auto registered = m_devices.find(memberKey);
            if (registered == m_devices.end() || registered.value() != device) {
                m_metaMembers.remove(device);
                discardUnregisteredDevice(memberType, device);
                continue;
            }
            m_enclosingMeta.insert(memberKey, instanceName);
            QObject::connect(device, &BaseDevice::deviceStateChanged, metaProxy,
                             &MetaDeviceProxy::processDeviceStateChanged, Qt::AutoConnection);
            memberProxy = getDeviceProxy(memberKey);
            if (!memberProxy)
                continue;
            memberDevice = device;
        }
        removeProxy(memberProxy);
        record->memberProxies.insert(memberKey, memberProxy);

        for (auto param = entry.rawParams.cbegin(); param != entry.rawParams.cend(); ++param)
            memberProxy->setParam(param.key(), param.value(), false);
        // An instance saves its exported parameters only: what a member keeps
        // in another parameter is lost at every stop, silently but for this.
        const QString runTimeParameter = memberDevice ? runTimeParameterOf(memberDevice) : QString();
        if (!runTimeParameter.isEmpty()
            && !isSavedThroughExports(m_metaInstances, m_enclosingMeta, instanceName,
                                      memberName + methodSeparator + runTimeParameter)) {
            qWarning().noquote()
                << QStringLiteral("Member \"%1\" of the meta-device instance \"%2\" keeps its value in its "
                                  "parameter \"%3\", which no exported parameter carries into the saved "
                                  "configuration: the value is lost at every stop. Export \"%1.%3\" from the "
                                  "template \"%4\" to keep it.")
                       .arg(memberName, instanceName, runTimeParameter, templateKey);
        }
        for (const QString& text : entry.connectionStrings)
            memberProxy->addSignal(qualifyConnection(text, memberName, outermost, path, record->members));
    }
    record->reportUnreachableExports(templateKey);
    chain.removeLast();
    return proxy;
}

QStringList DeviceManager::templateMemberKeys(const QString& templateName, const QString& instanceName) const
{
    QStringList keys;
    for (const PlannedMember& planned : planMembers(m_metaTemplates, templateName, instanceName))
        keys.append(planned.key());
    return keys;
}

QString DeviceManager::takenMemberKey(const QString& templateName, const QString& instanceName) const
{
    for (const QString& key : templateMemberKeys(templateName, instanceName)) {
        if (DeviceManager::deviceExists(key))
            return key;
    }
    return QString();
}

QStringList DeviceManager::memberKeysOf(const QString& instance) const
{
    QStringList keys;
    QStringList pending{instance};
    while (!pending.isEmpty()) {
        const auto record = m_metaInstances.find(pending.takeFirst());
        if (record == m_metaInstances.end() || !record.value())
            continue;
        for (auto it = record.value()->memberProxies.cbegin(); it != record.value()->memberProxies.cend(); ++it) {
            keys.append(it.key());
            pending.append(it.key());
        }
    }
    return keys;
}

void DeviceManager::registerPlaceholder(const DeviceInfo& info, const QString& place)
{
    auto* placeholder = new MissingDeviceProxy(info, this);
    BaseDevice* bare = placeholder->getDevice();
    if (bare) {
        if (const QSharedPointer<DeviceProxy> registered = getDeviceProxy(info.name))
            removeProxy(registered);
        addProxy(QSharedPointer<DeviceProxy>(placeholder));
    } else {
        // The name is taken or not valid; registration has said why, and
        // whatever holds the name stays.
        delete placeholder;
    }
    m_saveAfterInitialisation = true;
    QStringList types = m_factories.keys();
    types += m_metaTemplates.keys();
    const QStringList nearest = NearestNames::of(info.type, types);
    qCritical().noquote() << QStringLiteral("Device type \"%1\" not recognised! The entry \"%2\"%3 is kept in the "
                                            "file as written; no device of it runs. %4The reference of device "
                                            "types, device-types.md (in docs/ of the sources, in share/doc/quarn "
                                            "where installed), lists every built-in type")
                                 .arg(info.type, info.name,
                                      place.isEmpty() ? QString() : QStringLiteral(" at ") + place,
                                      nearest.isEmpty() ? QString()
                                                        : QStringLiteral("The nearest %1: %2. ")
                                                              .arg(nearest.size() == 1 ? QStringLiteral("type")
                                                                                       : QStringLiteral("types"),
                                                                   NearestNames::quoted(nearest)));
}
