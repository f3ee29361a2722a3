/*
 * Makes a group of member devices answer as one: exported names are looked up in tables, their
 * targets, such as sensor.output(double), are resolved to a member's proxy, and the call is passed
 * on with the member's own name. Both ways of finding a member end in matchMember, which reads the
 * keys of memberProxies, so that table must be filled under the instance's name and a hyphen
 * before a target reaches anything. Errors, readiness and parameters are asked of the members at
 * each call. Connections are only recorded here, not made, and parameter values that no member
 * took are kept beside them.
 */
#include "manager/metadevice.h"

#include "manager/deviceproxy.h"
#include "manager/metadeviceproxy.h"

#include <QDebug>

#include <algorithm>

namespace {

const QLatin1Char targetSeparator('.');
const QLatin1Char memberSeparator('-');
const QString qualifiedSeparator = QStringLiteral("::");

bool hasParam(DeviceProxy& member, const QString& parameter)
{
    const QList<Param> params = member.getParams();
    return std::any_of(params.cbegin(), params.cend(),
                       [&parameter](const Param& param) { return param.name() == parameter; });
}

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
        // Comparing with the last name is enough to drop repeats, since a key with several targets
        // comes up in consecutive steps.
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
    // On the instance pump1, output(double) has no member part and goes to the interface list.
    // sensor::output(double) has one: for the peer logger1 it is kept as a member signal, for
    // pump1-valve neither branch applies and nothing is recorded.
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
    // The hyphen is part of the prefix so that similar names stay apart: for pump1, both PUMP1 and
    // pump1-sensor are inner, but pump10 is not.
    return peer.compare(name, Qt::CaseInsensitive) == 0 || peer.startsWith(name + memberSeparator, Qt::CaseInsensitive);
}

// Tries all members and keeps the longest fit, because a shorter name can fit as well. With
// members a and a.b, the text a.b.set(int) fits a with the rest b.set(int), then a.b with the rest
// set(int), and the second wins in whatever order they come.
QSharedPointer<DeviceProxy> MetaDevice::matchMember(const QString& text, bool qualified, QString* method) const
{
    // Only the text before the argument list can hold the member's name.
    const int paren = text.indexOf(QLatin1Char('('));
    const QString head = paren < 0 ? text : text.left(paren);
    const QString prefix = name + memberSeparator;
    QSharedPointer<DeviceProxy> found;
    int foundSize = -1;
    int restAt = 0;
    for (auto it = memberProxies.cbegin(); it != memberProxies.cend(); ++it) {
        if (!it.value() || !it.key().startsWith(prefix, Qt::CaseInsensitive))
            continue;
        const QString member = it.key().mid(prefix.size());
        if (member.size() <= foundSize || !head.startsWith(member, Qt::CaseInsensitive))
            continue;
        // The name must end right at a separator: the member sensor does not fit sensor2.output,
        // where a 2 follows it.
        const QStringRef after = head.midRef(member.size());
        int separator = 0;
        if (after.startsWith(targetSeparator))
            separator = 1;
        else if (qualified && after.startsWith(qualifiedSeparator))
            separator = qualifiedSeparator.size();
        if (separator == 0)
            continue;
        found = it.value();
        foundSize = member.size();
        restAt = member.size() + separator;
    }
    // Written only on a match, so after a null result the caller's text is unchanged. Cutting from
    // the full text instead of head brings the argument list along.
    if (found && method)
        *method = text.mid(restAt);
    return found;
}

QSharedPointer<DeviceProxy> MetaDevice::memberOf(const QString& text, QString* method) const
{
    // Without an argument list the text names no method of a member.
    if (!text.contains(QLatin1Char('(')))
        return {};
    return matchMember(text, true, method);
}

QSharedPointer<DeviceProxy> MetaDevice::resolve(const QString& target, QString* method, bool* wellFormed) const
{
    // A member's name may hold "."; its own method or parameter names never do.
    const int paren = target.indexOf(QLatin1Char('('));
    // Searching backwards from the argument list keeps a dot among the argument types from being
    // taken for the separator.
    const int dot = target.lastIndexOf(targetSeparator, paren < 0 ? -1 : paren);
    // Both sides of the dot must hold something. sensor.output(double) passes, with the dot at 6
    // and the parenthesis at 13; .output(double) fails on the first test, "sensor." on the second,
    // and sensor.(int) on the third.
    if (wellFormed)
        *wellFormed = dot > 0 && dot + 1 < target.size() && dot + 1 != paren;
    // The lookup runs for a malformed target too: "sensor." still finds its member, with an empty
    // method, so wellFormed has to be tested before the member is used.
    return matchMember(target, false, method);
}

QStringList MetaDevice::grabMethods(const QString& name, QMetaMethod::MethodType type) const
{
    const QStringList names = exportedNames(type == QMetaMethod::Signal ? exportedSignals : exportedSlots);
    if (name.isEmpty())
        return names;
    QStringList kept;
    for (const QString& exported : names) {
        // The bare name output keeps both output(double) and output(int), while output(int) keeps
        // just itself. An export without a parenthesis is compared whole, as left(-1) returns the
        // full string.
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
    // From here on the stored spelling is used, so the walk finds the targets and heldParams is
    // keyed like the exports, whatever letter case the caller wrote.
    const QString stored = exportedParams.storedKey(name);
    if (stored.isEmpty()) {
        // Said as a device says it: the value is not kept.
        qWarning() << this->name << ": Param key does not exist:" << name;
        return;
    }
    // One bad target must not keep the value from the members that the
    // other targets name.
    bool taken = false;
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
        if (member) {
            member->setParam(parameter, value, sync);
            // setParam returns nothing, so having the parameter counts as taking it; this does not
            // tell whether the value was accepted. After the first success the other targets are
            // still set, but their parameter lists are no longer fetched.
            taken = taken || hasParam(*member, parameter);
        }
    }
    // The instance's creation has said why no member takes it.
    if (taken)
        heldParams.remove(stored);
    else
        heldParams.insert(stored, value);
}

// The table is searched with the full text, argument list included. If level(double) is exported
// as sensor.output(double), method becomes output(double) and the proxy of sensor is asked, which
// may rewrite it again. On the two early null returns method is left as it was.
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

// An export whose newest target yields no parameter and for which no value is held gets no entry,
// so the list can be shorter than the table.
QList<Param> MetaDevice::params() const
{
    QList<Param> result;
    for (const QString& exported : exportedNames(exportedParams)) {
        QString parameter;
        const QSharedPointer<DeviceProxy> member = resolve(exportedParams.find(exported).value(), &parameter);
        bool found = false;
        const QList<Param> memberParams = member ? member->getParams() : QList<Param>();
        for (const Param& candidate : memberParams) {
            if (candidate.name() == parameter) {
                Param copy = candidate;
                copy.setName(exported);
                result.append(copy);
                found = true;
                break;
            }
        }
        const auto held = heldParams.find(exported);
        if (!found && held != heldParams.end()) {
            Param kept(exported);
            kept.setValue(held.value());
            result.append(kept);
        }
    }
    return result;
}

void MetaDevice::addExportedParam(const QString& name, const QString& target)
{
    // With Speed bound to a.rate, adding speed for b.rate puts both targets under Speed, b.rate
    // first. A separate key for speed would split them, and setParam walks a single key.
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

void MetaDevice::reportUnreachableExports(const QString& templateName) const
{
    struct Table
    {
        const CaseInsensetiveDictionary<QString>* exports;
        const char* noun;
        QMetaMethod::MethodType kind;
    };
    const Table tables[] = {{&exportedSignals, "signal", QMetaMethod::Signal},
                            {&exportedSlots, "slot", QMetaMethod::Slot},
                            {&exportedParams, "parameter", QMetaMethod::Method}};
    for (const Table& table : tables) {
        const QString noun = QLatin1String(table.noun);
        const bool isParam = table.kind == QMetaMethod::Method;
        for (auto it = table.exports->cbegin(); it != table.exports->cend(); ++it) {
            QString own;
            bool wellFormed = false;
            const QSharedPointer<DeviceProxy> member = resolve(it.value(), &own, &wellFormed);
            QString problem;
            if (!wellFormed) {
                // A malformed parameter target is said when a value is set.
                if (isParam)
                    continue;
                problem = QStringLiteral("expected member.%1").arg(noun);
            } else if (!member) {
                problem = QStringLiteral("the template \"%1\" has no such member").arg(templateName);
            } else if (isParam ? !hasParam(*member, own)
                               : member->grabMethods(own.remove(QLatin1Char(' ')), table.kind, true).isEmpty()) {
                // For a method, own has lost its blanks in the test above, which looks it up in
                // the form Qt gives signatures: set(int, int) is searched and printed as
                // set(int,int).
                problem = QStringLiteral("\"%1\" has no %2 \"%3\"").arg(member->name(), noun, own);
            } else {
                continue;
            }
            QString text = QStringLiteral("Exported %1 \"%2\" of \"%3\" has the target \"%4\", which reaches "
                                          "nothing: %5")
                               .arg(noun, it.key(), name, it.value(), problem);
            if (isParam)
                text += QStringLiteral("; a value given to it is kept for the configuration only");
            qWarning().noquote() << text;
        }
    }
}
