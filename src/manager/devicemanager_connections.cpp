#include "manager/devicemanager.h"

#include "manager/addressset.h"
#include "manager/metadeviceproxy.h"
#include "model/baseconverter.h"
#include "model/basesystemdevice.h"
#include "model/methodcodes.h"
#include "model/valueconverters.h"
#include "config/yamlserialiser.h"

#include <QDebug>
#include <QRegularExpression>
#include <QStringView>

#include <iterator>
#include <vector>
#include <typeinfo>
#include <utility>

#include <algorithm>

namespace {

const QLatin1Char pairSeparator('<');

/// The text simplified, without a copy when it holds no white space: most
/// connection texts hold none, and every end of every text is looked at.
QString simplifiedText(const QString& text)
{
    const bool blank = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
    return blank ? text.simplified() : text;
}

void logCritical(const QString& text)
{
    qCritical().noquote() << text;
}

/// A placeholder stands for a configuration entry whose type is not
/// registered: its connections are recorded so the entry is saved back,
/// but it has nothing that could send or receive a value.
bool isPlaceholder(const QSharedPointer<DeviceProxy>& proxy)
{
    return proxy && proxy->isPlaceholder();
}

/// One end of a connection as written: the device, and its method when one
/// was named.
QString connectionEndText(const QString& device, const QString& method)
{
    return method.isEmpty() ? device : device + QLatin1Char('.') + method;
}

/// The text after the first "(", closing parenthesis included.
QString argumentPart(const QString& signature)
{
    return signature.mid(signature.indexOf(QLatin1Char('(')) + 1);
}

/// One converter per sending device, signal name and pair of types.
QString converterName(const QString& sender, const QString& signal, const TypePair& pair)
{
    static const QRegularExpression arguments(QStringLiteral("\\((.*)\\)"));
    return sender + QLatin1Char('_') + QString(signal).remove(arguments) + QLatin1Char('(') + pair.firstType
        + QStringLiteral("_to_") + pair.secondType + QLatin1Char(')');
}

/// Whether the device behind a proxy may reach the slots every device
/// inherits. A plain proxy answers from its device's class directly; other
/// proxies stand for something else and say so in their snapshot.
bool isSystemDevice(const QSharedPointer<DeviceProxy>& proxy)
{
    if (!proxy)
        return false;
    if (typeid(*proxy) == typeid(DeviceProxy))
        return dynamic_cast<const BaseSystemDevice*>(proxy->getDevice()) != nullptr;
    return proxy->getDeviceInfo().isSystemDevice;
}

bool isNameCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

/// Replaces "this" where it is the name an operand starts with: at the
/// start of the text or after "<", followed by the end, "<", a method, a
/// parameter list or a copy index. Longer names such as "thistle" stay.
QString replaceThis(const QString& text, const QString& name)
{
    static const QString word = QStringLiteral("this");
    int at = text.indexOf(word);
    if (at < 0)
        return text;
    QString result;
    result.reserve(text.size() + name.size());
    int copied = 0;
    for (; at >= 0; at = text.indexOf(word, at + word.size())) {
        int before = at - 1;
        while (before >= 0 && text.at(before) == QLatin1Char(' '))
            --before;
        int after = at + word.size();
        const bool glued = after < text.size() && isNameCharacter(text.at(after));
        while (after < text.size() && text.at(after) == QLatin1Char(' '))
            ++after;
        const bool startsOperand = before < 0 || text.at(before) == pairSeparator;
        const bool endsName = !glued
            && (after == text.size() || QStringLiteral("<.([").contains(text.at(after)));
        if (!startsOperand || !endsName)
            continue;
        result += text.midRef(copied, at - copied);
        result += name;
        copied = at + word.size();
    }
    result += text.midRef(copied);
    return result;
}

/// A method as a connection text gives it, its blanks dropped; of a
/// member-qualified method (member::output(double)) the member names before
/// the last "::" keep theirs, as a member's name may hold blanks.
QString methodText(const QString& text)
{
    const int paren = text.indexOf(QLatin1Char('('));
    const int qualified = text.lastIndexOf(QStringLiteral("::"), paren < 0 ? -1 : paren);
    if (qualified < 0)
        return QString(text).remove(QLatin1Char(' '));
    // A name has no blank at its ends, so the ones around a member's name
    // are the text's layout.
    QStringList members = text.left(qualified).split(QStringLiteral("::"));
    for (QString& member : members)
        member = member.trimmed();
    return members.join(QStringLiteral("::")) + QStringLiteral("::") + text.mid(qualified + 2).remove(QLatin1Char(' '));
}

/// Splits one part of a connection string into its operand and its method;
/// a "(" before the first "." keeps the method inside an inline operand.
/// Only the white space at the operand's ends is the text's layout: inside,
/// it belongs to the name and parameters of a device made on the spot, and
/// the name rule judges that name as written.
void splitPart(const QString& part, QString& operand, QString& method)
{
    const int dot = part.indexOf(QLatin1Char('.'));
    const int paren = part.indexOf(QLatin1Char('('));
    if (dot >= 0 && (paren < 0 || dot < paren)) {
        operand = part.left(dot);
        method = methodText(part.mid(dot + 1));
    } else {
        operand = part;
        method.clear();
    }
    operand = std::move(operand).trimmed();
}

/// A type name as an inline operand gives it; a type holds no white space,
/// so any there is layout.
QString typeText(const QString& text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return QString(text).remove(space);
}

/// Whether a device's incoming records hold this one exactly, letter case
/// included; records match without regard to it otherwise.
bool holdsRecordExactly(const QList<Connection>& records, const Connection& record)
{
    return std::any_of(records.cbegin(), records.cend(), [&record](const Connection& held) {
        return held.deviceName == record.deviceName && held.signalSignature == record.signalSignature
            && held.slotSignature == record.slotSignature;
    });
}

/// Where the name of a peer's device ends in one end of a connection text:
/// at the first "." after its "@", as a peer's name holds none while the
/// device's own name may. -1 when the end names no peer's device: an "@"
/// after a "(" belongs to an inline operand's parameters.
int peerDeviceNameEnd(const QString& part)
{
    const int at = part.indexOf(QLatin1Char('@'));
    if (at < 0)
        return -1;
    const int paren = part.indexOf(QLatin1Char('('));
    if (paren >= 0 && paren < at)
        return -1;
    const int dot = part.indexOf(QLatin1Char('.'), at);
    return dot < 0 ? part.size() : dot;
}


/// Whether each of a device's connection texts connects into the device
/// itself alone and makes no device on the spot, so that making them as
/// they are read makes them in the order of the device's entry.
bool connectsIntoItselfAlone(const QStringList& texts)
{
    // Read in one pass over each text: a load asks this of every entry.
    for (const QString& text : texts) {
        const QChar* const begin = text.constData();
        const QChar* const end = begin + text.size();
        const QChar* const separator = std::find(begin, end, pairSeparator);
        if (separator == end)
            continue;
        // One pair, into "this" or one of its slots; an "@" would make the
        // end another manager's device.
        const QChar* from = begin;
        while (from != separator && from->isSpace())
            ++from;
        const QChar* to = separator;
        while (to != from && (to - 1)->isSpace())
            --to;
        const QStringView receiver(from, to - from);
        const bool intoItself = receiver == QLatin1String("this") || receiver.startsWith(QLatin1String("this."));
        if (!intoItself || std::find(from, to, QLatin1Char('@')) != to
            || std::find(separator + 1, end, pairSeparator) != end)
            return false;
        // A device is made on the spot only from a "(" or "[" before the
        // sender's method.
        const QChar* const dot = std::find(separator + 1, end, QLatin1Char('.'));
        if (std::find_if(separator + 1, dot, [](QChar c) { return c == QLatin1Char('(') || c == QLatin1Char('['); })
            != dot)
            return false;
    }
    return true;
}

/// The device a value flows from or into: the object itself, or the device
/// that owns it when a device routes a connection to an inner object.
const QObject* valueNode(const QObject* object)
{
    for (const QObject* node = object; node; node = node->parent()) {
        if (qobject_cast<const BaseDevice*>(node))
            return node;
    }
    return object;
}

} // namespace

// Loops of connections

bool DeviceManager::closesLoop(const QObject* from, const QObject* to) const
{
    if (from == to)
        return true;
    // Most connections feed a device that feeds nothing yet; that answer
    // needs no walk.
    const auto start = m_valueLinks.constFind(to);
    if (start == m_valueLinks.constEnd() || start->feedsNothing())
        return false;
    AddressSet seen;
    seen.insert(to);
    std::vector<const QObject*> open{to};
    while (!open.empty()) {
        const auto links = m_valueLinks.constFind(open.back());
        open.pop_back();
        if (links == m_valueLinks.constEnd())
            continue;
        const auto reaches = [&](const QObject* next) {
            if (next == from)
                return true;
            if (seen.insert(next))
                open.push_back(next);
            return false;
        };
        if (links->first && reaches(links->first))
            return true;
        for (auto it = links->more.cbegin(); it != links->more.cend(); ++it) {
            if (reaches(it.key()))
                return true;
        }
    }
    return false;
}

void DeviceManager::addValueLink(const QObject* from, const QObject* to)
{
    ValueTargets& targets = m_valueLinks[from];
    bool added = false;
    if (to && targets.first == to) {
        ++targets.firstCount;
    } else if (to && !targets.first && !targets.more.contains(to)) {
        targets.first = to;
        targets.firstCount = 1;
        added = true;
    } else {
        added = targets.more[to]++ == 0;
    }
    if (added)
        ++m_valueLinks[to].feeders;
}

void DeviceManager::removeValueLink(const QObject* from, const QObject* to)
{
    const auto links = m_valueLinks.find(from);
    if (links == m_valueLinks.end())
        return;
    bool dropped = false;
    if (to && links->first == to) {
        dropped = --links->firstCount <= 0;
        if (dropped)
            links->first = nullptr;
    } else {
        const auto link = links->more.find(to);
        if (link == links->more.end())
            return;
        dropped = --link.value() <= 0;
        if (dropped)
            links->more.erase(link);
    }
    if (links->isEmpty())
        m_valueLinks.erase(links);
    if (dropped)
        dropValueFeeder(to);
}

void DeviceManager::dropValueFeeder(const QObject* node)
{
    const auto entry = m_valueLinks.find(node);
    if (entry == m_valueLinks.end())
        return;
    --entry->feeders;
    if (entry->isEmpty())
        m_valueLinks.erase(entry);
}

void DeviceManager::dropValueLink(QObject* source, const QByteArray& signal, QObject* target, const QByteArray& slot)
{
    removeValueLink(valueNode(source), valueNode(target));
    for (int i = m_queuedLinks.size() - 1; i >= 0; --i) {
        const QueuedLink& link = m_queuedLinks.at(i);
        if (link.source == source && link.target == target && link.signal == signal && link.slot == slot)
            m_queuedLinks.removeAt(i);
    }
    releaseOpenedLoops();
}

void DeviceManager::forgetValueLinks(const QObject* node)
{
    const auto entry = m_valueLinks.find(node);
    if (entry != m_valueLinks.end()) {
        std::vector<const QObject*> targets;
        if (entry->first)
            targets.push_back(entry->first);
        for (auto it = entry->more.cbegin(); it != entry->more.cend(); ++it)
            targets.push_back(it.key());
        const bool feedsItself = std::find(targets.cbegin(), targets.cend(), node) != targets.cend();
        const bool fedByOthers = entry->feeders > (feedsItself ? 1 : 0);
        m_valueLinks.erase(entry);
        for (const QObject* target : targets) {
            if (target != node)
                dropValueFeeder(target);
        }
        // Only a node still fed by others is searched for in every entry.
        if (fedByOthers) {
            for (auto it = m_valueLinks.begin(); it != m_valueLinks.end();) {
                if (it->first == node)
                    it->first = nullptr;
                it->more.remove(node);
                it = it->isEmpty() ? m_valueLinks.erase(it) : std::next(it);
            }
        }
    }
    for (int i = m_queuedLinks.size() - 1; i >= 0; --i) {
        if (m_queuedLinks.at(i).from == node || m_queuedLinks.at(i).to == node)
            m_queuedLinks.removeAt(i);
    }
    releaseOpenedLoops();
}

void DeviceManager::releaseOpenedLoops()
{
    // A queued connection whose loop is gone delivers at once again, as
    // every connection outside a loop does.
    for (int i = m_queuedLinks.size() - 1; i >= 0; --i) {
        const QueuedLink link = m_queuedLinks.at(i);
        if (link.source && link.target && closesLoop(link.from, link.to))
            continue;
        m_queuedLinks.removeAt(i);
        if (!link.source || !link.target)
            continue;
        if (QObject::disconnect(link.source, link.signal.constData(), link.target, link.slot.constData()))
            QObject::connect(link.source, link.signal.constData(), link.target, link.slot.constData(),
                             Qt::AutoConnection);
    }
}

// Converter table

bool DeviceManager::canRegisterConverter(const TypePair& pair) const
{
    if (pair.firstType == pair.secondType) {
        qWarning().noquote()
            << QStringLiteral("DeviceManager can not register converter with same processed data types: \"%1\"")
                   .arg(pair.firstType);
        return false;
    }
    if (m_converterTable.contains(pair)) {
        qWarning().noquote()
            << QStringLiteral("DeviceManager can not register converter \"%1\", because it already exists")
                   .arg(pair.firstType + QStringLiteral("<>") + pair.secondType);
        return false;
    }
    return true;
}

void DeviceManager::registerBuiltInConverters()
{
    const QString bytes = QStringLiteral("QByteArray");
    const QString text = QStringLiteral("QString");
    const QString variant = QStringLiteral("QVariant");
    registerConverterType<BytesToStringConverter>(TypePair(bytes, text));
    registerConverterType<DoubleToIntConverter>(TypePair(QStringLiteral("double"), QStringLiteral("int")));
    registerConverterType<VariantToBoolConverter>(TypePair(variant, QStringLiteral("bool")));
    registerConverterType<VariantToBytesConverter>(TypePair(variant, bytes));
    registerConverterType<VariantToDoubleConverter>(TypePair(variant, QStringLiteral("double")));
    registerConverterType<VariantToDoubleVecConverter>(TypePair(variant, QStringLiteral("DoubleVec")));
    registerConverterType<VariantToIntConverter>(TypePair(variant, QStringLiteral("int")));
    registerConverterType<VariantToStringConverter>(TypePair(variant, text));
    registerConverterType<DoubleToBoolConverter>(TypePair(QStringLiteral("double"), QStringLiteral("bool")));
}

QList<TypePair> DeviceManager::getConverterTypes()
{
    return m_converterTable.keys();
}

void DeviceManager::renameConverters(const QString& oldName, const QString& newName)
{
    // A converter belongs to the renamed name when the object feeding it is,
    // or sits inside, the renamed device or a member of the renamed
    // instance; the name prefix alone would also match "a_b" for "a".
    auto fedBy = [this, &newName](const BaseConverter* converter) {
        for (QObject* object = converter->parent(); object; object = object->parent()) {
            auto* device = qobject_cast<BaseDevice*>(object);
            if (!device)
                continue;
            if (device->objectName().compare(newName, Qt::CaseInsensitive) == 0)
                return true;
            QString instance = m_metaMembers.value(device);
            for (int depth = 0; !instance.isEmpty() && depth < 64; ++depth) {
                if (instance.compare(newName, Qt::CaseInsensitive) == 0)
                    return true;
                const auto outer = m_enclosingMeta.find(instance);
                instance = outer == m_enclosingMeta.end() ? QString() : outer.value();
            }
            return false;
        }
        return false;
    };

    const QString prefix = oldName + QLatin1Char('_');
    const QStringList names = m_converters.keys();
    for (const QString& name : names) {
        if (!name.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        BaseConverter* converter = m_converters.find(name).value();
        if (!converter || !fedBy(converter))
            continue;
        const QString renamed = newName + name.mid(oldName.size());
        const int uses = m_converterUseCounts[name];
        m_converters.remove(name);
        m_converterUseCounts.remove(name);
        m_converters.insert(renamed, converter);
        m_converterUseCounts.insert(renamed, uses);
        converter->setObjectName(renamed);
    }
}

// Connections between devices

QSharedPointer<DeviceProxy> DeviceManager::connectionEnd(const QString& name)
{
    if (const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name))
        return proxy;
    const QString registered = registeredName(name);
    return registered == name ? QSharedPointer<DeviceProxy>() : getDeviceProxy(registered);
}

QList<Connection> DeviceManager::sentConnections(const QString& name, const QSharedPointer<DeviceProxy>& proxy)
{
    QList<Connection> records = proxy->getOutgoingConnections();
    const auto meta = m_metaInstances.find(name);
    if (meta != m_metaInstances.end() && meta.value())
        records += meta.value()->memberSignalConnections;
    return records;
}

void DeviceManager::remakeAliasedHops(const QString& sender, const QSharedPointer<DeviceProxy>& senderProxy,
                                      const QString& receiver, const QSharedPointer<DeviceProxy>& receiverProxy,
                                      QObject* emitter, const QByteArray& signal, QObject* target,
                                      const QByteArray& slot)
{
    // Only an instance's exports give a signal or a slot a second name; the
    // records of a plain sender, which may be many, are not walked.
    if (!isMeta(sender) && !isMeta(receiver))
        return;
    for (const Connection& record : sentConnections(sender, senderProxy)) {
        // A connection through a converter has a hop of its own.
        if (record.deviceName.compare(receiver, Qt::CaseInsensitive) != 0
            || m_converterTable.contains(TypePair::createFromSignatures(record.signalSignature, record.slotSignature)))
            continue;
        QString signalCopy = record.signalSignature;
        QString slotCopy = record.slotSignature;
        if (senderProxy->getProvider(signalCopy) != emitter || receiverProxy->getReceiver(slotCopy) != target
            || signalCode(signalCopy) != signal || slotCode(slotCopy) != slot)
            continue;
        const QObject* from = valueNode(emitter);
        const QObject* to = valueNode(target);
        const bool loop = closesLoop(from, to);
        if (QObject::connect(emitter, signal.constData(), target, slot.constData(),
                             loop ? Qt::QueuedConnection : Qt::AutoConnection)) {
            addValueLink(from, to);
            if (loop)
                m_queuedLinks.append({emitter, signal, target, slot, from, to});
        }
    }
}

void DeviceManager::announceConnectionChange(const QString& name, QObject* object)
{
    auto* device = qobject_cast<BaseDevice*>(object);
    if (device && m_metaMembers.contains(device) && !isMeta(name))
        return;
    onDeviceChanged(name);
}

void DeviceManager::connectDevices(QString sender, QString receiver, QString signal, QString slot)
{
    const QSharedPointer<DeviceProxy> senderProxy = connectionEnd(sender);
    const QSharedPointer<DeviceProxy> receiverProxy = connectionEnd(receiver);
    if (!senderProxy || !receiverProxy)
        return;
    // The records of both ends stand for one Qt connection; a second one
    // would deliver every value twice.
    if (senderProxy->hasOutgoingConnection(Connection(receiver, signal, slot)))
        return;

    // Between members of one instance a connection leaves no record that
    // tells it stands; Qt itself refuses a second copy, which a text of the
    // instance's entry that repeats one of its template's would make.
    const bool fromInstance = qobject_cast<MetaDeviceProxy*>(senderProxy.data()) != nullptr;
    bool unrecorded = false;
    if (fromInstance && MetaDeviceProxy::splitMemberMethod(signal)) {
        const auto instance = qAsConst(m_metaInstances).find(senderProxy->name());
        unrecorded = instance != m_metaInstances.cend() && instance.value() && instance.value()->isInner(receiver);
    }

    QObject* emitter = nullptr;
    QObject* target = nullptr;
    bool made = false;
    if (isPlaceholder(senderProxy) || isPlaceholder(receiverProxy)) {
        // Only recorded, so that the file keeps it: nothing stands behind
        // the placeholder to send or receive a value.
        const QSharedPointer<DeviceProxy>& missing = isPlaceholder(senderProxy) ? senderProxy : receiverProxy;
        logCritical(QStringLiteral("Connection %1 < %2 is not made: the type \"%3\" of the device \"%4\" is not "
                                   "recognised; the file keeps the connection")
                        .arg(connectionEndText(receiver, slot), connectionEndText(sender, signal),
                             missing->getDeviceInfo().type, missing->name()));
        made = true;
    } else {
        QString signalCopy = signal;
        QString slotCopy = slot;
        emitter = senderProxy->getProvider(signalCopy);
        target = receiverProxy->getReceiver(slotCopy);
        // Said in the system's own words rather than Qt's, which name
        // neither the connection nor what was meant.
        if (emitter && target && refuseUnknownMethods(sender, receiver, emitter, signalCopy, target, slotCopy))
            return;
        if (emitter && target) {
            const QObject* from = valueNode(emitter);
            const QObject* to = valueNode(target);
            // The connection that closes a loop hands its values on through
            // the event loop, so every round of the loop starts afresh
            // instead of nesting one call deeper. Between threads that is
            // what happens anyway.
            const bool loop = closesLoop(from, to);
            const Qt::ConnectionType type = Qt::ConnectionType((loop ? Qt::QueuedConnection : Qt::AutoConnection)
                                                               | (unrecorded ? Qt::UniqueConnection : 0));
            if (loop)
                qDebug().noquote() << QStringLiteral("Connection %1.%2 > %3.%4 closes a loop; its values are queued")
                                          .arg(sender, signal, receiver, slot);
            // The hop into the receiver: from the emitter itself, or from the
            // converter in between.
            QObject* source = emitter;
            const QByteArray emitterSignal = signalCode(signalCopy);
            QByteArray sourceSignal = emitterSignal;
            const QByteArray targetSlot = slotCode(slotCopy);
            const TypePair pair = TypePair::createFromSignatures(signal, slot);
            const auto factory = m_converterTable.constFind(pair);
            if (factory == m_converterTable.constEnd()) {
                made = static_cast<bool>(
                    QObject::connect(emitter, emitterSignal.constData(), target, targetSlot.constData(), type));
            } else {
                const QString name = converterName(sender, signal, pair);
                const QByteArray converterOutput = signalCode(QStringLiteral("output(%1)").arg(pair.secondType));
                const auto existing = m_converters.find(name);
                sourceSignal = converterOutput;
                if (existing != m_converters.end()) {
                    source = existing.value();
                    made = static_cast<bool>(QObject::connect(existing.value(), converterOutput.constData(), target,
                                                              targetSlot.constData(), type));
                    if (made)
                        ++m_converterUseCounts[name];
                } else {
                    // Both hops are made while the new converter still lives
                    // here, so a refused one can be deleted at once.
                    BaseConverter* converter = factory.value()();
                    source = converter;
                    made = QObject::connect(converter, converterOutput.constData(), target, targetSlot.constData(),
                                            type)
                        && QObject::connect(emitter, emitterSignal.constData(), converter,
                                            slotCode(QStringLiteral("input(%1)").arg(pair.firstType)).constData(),
                                            Qt::AutoConnection);
                    if (!made) {
                        delete converter;
                    } else {
                        converter->moveToThread(emitter->thread());
                        converter->setParent(emitter);
                        converter->setObjectName(name);
                        m_converters.insert(name, converter);
                        m_converterUseCounts.insert(name, 1);
                    }
                }
            }
            if (made) {
                addValueLink(from, to);
                if (loop)
                    m_queuedLinks.append({source, sourceSignal, target, targetSlot, from, to});
            }
            // One tracking connection per emitting signal, however many
            // receivers it feeds: each emission reports once per receiver.
            if (made && m_signalsTracking)
                QObject::connect(emitter, emitterSignal.constData(), this, "1processEmit()",
                                 Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection));
        }
    }
    if (!made)
        return;

    senderProxy->addOutgoingConnection(receiver, signal, slot);
    receiverProxy->addIncomingConnection(sender, signal, slot);
    // A connection between members of one instance belongs to its template
    // and leaves no record, by which autoConnect() counts the others.
    if (emitter && target && fromInstance && !senderProxy->hasOutgoingConnection(Connection(receiver, signal, slot)))
        ++m_connectionCount;
    announceConnectionChange(sender, emitter);
    announceConnectionChange(receiver, target);
}

void DeviceManager::disconnectDevices(QString sender, QString receiver, QString signal, QString slot)
{
    const QSharedPointer<DeviceProxy> senderProxy = connectionEnd(sender);
    const QSharedPointer<DeviceProxy> receiverProxy = connectionEnd(receiver);
    if (!senderProxy || !receiverProxy)
        return;
    senderProxy->removeOutgoingConnection(receiver, signal, slot);
    receiverProxy->removeIncomingConnection(sender, signal, slot);

    QObject* emitter = nullptr;
    QObject* target = nullptr;
    if (!isPlaceholder(senderProxy) && !isPlaceholder(receiverProxy)) {
        QString signalCopy = signal;
        QString slotCopy = slot;
        emitter = senderProxy->getProvider(signalCopy);
        target = receiverProxy->getReceiver(slotCopy);
        if (emitter && target) {
            const TypePair pair = TypePair::createFromSignatures(signal, slot);
            const QString name = converterName(sender, signal, pair);
            const auto existing = m_converters.find(name);
            if (existing == m_converters.end()) {
                const QByteArray emitterSignal = signalCode(signalCopy);
                const QByteArray targetSlot = slotCode(slotCopy);
                if (QObject::disconnect(emitter, emitterSignal.constData(), target, targetSlot.constData())) {
                    dropValueLink(emitter, emitterSignal, target, targetSlot);
                    remakeAliasedHops(sender, senderProxy, receiver, receiverProxy, emitter, emitterSignal, target,
                                      targetSlot);
                }
            } else {
                BaseConverter* converter = existing.value();
                const QByteArray converterOutput = signalCode(QStringLiteral("output(%1)").arg(pair.secondType));
                const bool cut = QObject::disconnect(converter, converterOutput.constData(), target,
                                                     slotCode(slotCopy).constData());
                if (cut)
                    dropValueLink(converter, converterOutput, target, slotCode(slotCopy));
                const int uses = m_converterUseCounts[name] - (cut ? 1 : 0);
                if (uses <= 0) {
                    m_converters.remove(name);
                    m_converterUseCounts.remove(name);
                    // Deleting it also ends its connection from the emitter.
                    converter->deleteLater();
                } else {
                    m_converterUseCounts[name] = uses;
                }
            }
        }
    }
    announceConnectionChange(sender, emitter);
    announceConnectionChange(receiver, target);
}

void DeviceManager::disconnectDevices(QString sender, QString receiver)
{
    const QSharedPointer<DeviceProxy> proxy = connectionEnd(sender);
    if (!proxy)
        return;
    const QList<Connection> records = sentConnections(sender, proxy);
    for (const Connection& record : records) {
        if (record.deviceName.compare(receiver, Qt::CaseInsensitive) == 0)
            disconnectDevices(sender, receiver, record.signalSignature, record.slotSignature);
    }
}

bool DeviceManager::autoConnect(QString sender, QString receiver, QString signal, QString slot)
{
    if (!canConnectPair(sender, receiver))
        return false;

    QStringList exact;
    QStringList candidates;
    const int verdict = findMatchingMethods(sender, receiver, signal, slot, &exact, &candidates);
    if (verdict == 0) {
        if (isPlaceholder(getDeviceProxy(sender)) || isPlaceholder(getDeviceProxy(receiver))) {
            connectDevices(sender, receiver, signal, slot);
            return true;
        }
        QString reasons = missingMethodText(receiver, slot, QMetaMethod::Slot)
            + missingMethodText(sender, signal, QMetaMethod::Signal);
        if (reasons.isEmpty())
            reasons = unfitTypesText(sender, receiver, signal, slot);
        const QString source = connectionSourceText();
        qWarning().noquote() << QStringLiteral("No compatible interface in connection: ")
                                    + connectionEndText(receiver, slot) + QStringLiteral(" < ")
                                    + connectionEndText(sender, signal) + reasons
                                    + (source.isEmpty() ? QString()
                                                        : QStringLiteral(". The connection ") + source
                                                            + QStringLiteral(" is not made"));
        return false;
    }
    if (verdict == 1) {
        qWarning().noquote() << ambiguityText(sender, receiver, candidates);
        return false;
    }

    // Only a connection that now stands, and did not before, counts as made.
    auto stands = [this, &sender, &receiver](const QString& signalSignature, const QString& slotSignature) {
        const QSharedPointer<DeviceProxy> proxy = connectionEnd(sender);
        return proxy && proxy->hasOutgoingConnection(Connection(receiver, signalSignature, slotSignature));
    };
    bool allStand = true;
    for (const auto& pair : chosenPairs(verdict, exact, candidates)) {
        const QString& slotSignature = pair.first;
        const QString& signalSignature = pair.second;
        const bool before = stands(signalSignature, slotSignature);
        connectDevices(sender, receiver, signalSignature, slotSignature);
        const bool after = stands(signalSignature, slotSignature);
        if (after && !before)
            ++m_connectionCount;
        allStand = allStand && after;
    }
    return allStand;
}

QVector<QPair<QString, QString> > DeviceManager::chosenPairs(int verdict, const QStringList& exact,
                                                             const QStringList& candidates)
{
    QVector<QPair<QString, QString> > pairs;
    if (verdict < 2)
        return pairs;
    const QStringList& chosen = verdict == 2 ? candidates : exact;
    const int count = verdict == 2 ? 1 : exact.size();
    pairs.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString& pairText = chosen.at(i);
        // A pair is written "slot<signal": the first two parts between "<".
        const int separator = pairText.indexOf(pairSeparator);
        const int end = separator < 0 ? -1 : pairText.indexOf(pairSeparator, separator + 1);
        pairs.append({separator < 0 ? pairText : pairText.left(separator),
                      separator < 0 ? QString() : pairText.mid(separator + 1, end < 0 ? -1 : end - separator - 1)});
    }
    return pairs;
}

QString DeviceManager::missingMethodText(const QString& name, const QString& pattern, QMetaMethod::MethodType kind)
{
    if (pattern.isEmpty())
        return QString();
    const QString noun = kind == QMetaMethod::Signal ? QStringLiteral("signal") : QStringLiteral("slot");
    QString wanted = pattern;
    const QStringList found = grabMethods(name, wanted, kind, true);
    if (!found.isEmpty()) {
        // A whole signature is found among every kind of method.
        QString any;
        if (found.size() == 1 && found.first() == pattern && !grabMethods(name, any, kind, true).contains(pattern)) {
            const QString other = kind == QMetaMethod::Signal ? QStringLiteral("slot") : QStringLiteral("signal");
            return QStringLiteral("; ") + pattern + QStringLiteral(" is a ") + other + QStringLiteral(" of ") + name
                + QStringLiteral(", not a ") + noun;
        }
        return QString();
    }

    QString any;
    QStringList offered = grabMethods(name, any, kind, false);
    QString offeredKind = noun + QStringLiteral("s");
    if (pattern.contains(QLatin1Char('('))) {
        // A mistyped name usually keeps its argument types, so the methods
        // taking the same ones are the likely meant ones.
        const QString arguments = argumentPart(pattern);
        offered.erase(std::remove_if(offered.begin(), offered.end(),
                                     [&arguments](const QString& method) { return argumentPart(method) != arguments; }),
                      offered.end());
        offeredKind += QStringLiteral(" taking (") + arguments;
    }
    const QString text = QStringLiteral("; ") + name + QStringLiteral(" has no ") + noun + QLatin1Char(' ') + pattern;
    if (offered.isEmpty())
        return text + QStringLiteral(", and no ") + offeredKind;
    return text + QStringLiteral("; its ") + offeredKind + QStringLiteral(": ") + offered.join(QStringLiteral(", "));
}

bool DeviceManager::canConnectPair(const QString& sender, const QString& receiver) const
{
    const bool senderExists = deviceExists(sender);
    const bool receiverExists = deviceExists(receiver);
    // A name is looked up without regard to letter case, but a connection
    // names its ends exactly; one that differs only in case reaches nothing.
    const QString senderRegistered = senderExists ? registeredName(sender) : sender;
    const QString receiverRegistered = receiverExists ? registeredName(receiver) : receiver;
    if (senderExists && receiverExists && senderRegistered == sender && receiverRegistered == receiver)
        return true;
    QString text = QStringLiteral("Error while connecting ") + sender + QStringLiteral(" to ") + receiver
        + QStringLiteral(": ");
    QString hints;
    auto describe = [this, &text, &hints](const QString& name, bool exists, const QString& registered,
                                          const QString& end) {
        if (!exists) {
            text += QStringLiteral("device ") + name + QStringLiteral(" does not exist!") + end;
            const QString hint = missingDeviceHint(name);
            if (!hint.isEmpty())
                hints += hint;
        }
        else if (registered != name)
            text += QStringLiteral("no device is named ") + name + QStringLiteral(" (names are case-sensitive); ")
                + registered + QStringLiteral(" differs only in letter case!") + end;
    };
    describe(sender, senderExists, senderRegistered, QStringLiteral(" "));
    describe(receiver, receiverExists, receiverRegistered, QString());
    const QString source = connectionSourceText();
    if (!source.isEmpty())
        text = text.trimmed() + QStringLiteral(" The connection ") + source + QStringLiteral(" is not made") + hints;
    else if (!hints.isEmpty())
        text = text.trimmed() + QLatin1Char(' ') + hints.at(2).toUpper() + hints.mid(3);
    logCritical(text);
    return false;
}

int DeviceManager::findMatchingMethods(QString sender, QString receiver, QString signalPattern,
                                       QString slotPattern, QStringList* exactPairs, QStringList* candidates)
{
    QStringList localExact;
    QStringList localCandidates;
    QStringList& exact = exactPairs ? *exactPairs : localExact;
    QStringList& candidateList = candidates ? *candidates : localCandidates;

    // A system device may reach the slots every device inherits.
    const bool fromSystemDevice = isSystemDevice(getDeviceProxy(sender));
    const QStringList signalList = grabMethods(sender, signalPattern, QMetaMethod::Signal, false);
    const QStringList slotList = grabMethods(receiver, slotPattern, QMetaMethod::Slot, fromSystemDevice);

    QStringList slotArguments;
    slotArguments.reserve(slotList.size());
    for (const QString& slot : slotList)
        slotArguments.append(argumentPart(slot));

    int exactCount = 0;
    int candidateCount = 0;
    QStringList convertible;
    for (const QString& signal : signalList) {
        const QString signalArguments = argumentPart(signal);
        for (int i = 0; i < slotList.size(); ++i) {
            const QString& slot = slotList.at(i);
            const QString pairText = slot + pairSeparator + signal;
            if (signalArguments == slotArguments.at(i)) {
                if (QString(signal).replace(QStringLiteral("output"), QStringLiteral("input")) == slot) {
                    exact.append(pairText);
                    ++exactCount;
                } else {
                    candidateList.append(pairText);
                    ++candidateCount;
                }
            } else if (m_converterTable.contains(TypePair::createFromSignatures(signal, slot))) {
                convertible.append(pairText);
            }
        }
    }
    candidateList.append(convertible);

    if (exactCount > 0)
        return candidateCount == 1 ? 4 : 3;
    if (candidateCount == 1)
        return 2;
    if (candidateCount > 1)
        return 1;
    if (convertible.size() == 1)
        return 2;
    return convertible.size() > 1 ? 1 : 0;
}

QStringList DeviceManager::grabMethods(QString name, QString& pattern, QMetaMethod::MethodType kind, bool withBase)
{
    const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name);
    return proxy ? proxy->grabMethods(pattern, kind, withBase) : QStringList();
}

void DeviceManager::connectObject(QString device, QObject* object, QString signal, QString method, bool toDevice)
{
    if (const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(device))
        proxy->connectObject(object, signal, method, toDevice);
}

void DeviceManager::disconnectObject(QString device, QObject* object, QString signal, QString method, bool toDevice)
{
    if (const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(device))
        proxy->disconnectObject(object, signal, method, toDevice);
}

void DeviceManager::deviceMethodsChanged()
{
    auto* device = qobject_cast<BaseDevice*>(deviceSender());
    if (!device)
        return;
    const auto member = m_metaMembers.constFind(device);
    if (member != m_metaMembers.constEnd()) {
        onDeviceChanged(member.value());
        return;
    }

    const QString name = device->objectName();
    // The base class's own methods stay valid whatever the device does with
    // its dynamic ones, so connections to them (a system device feeding
    // setParam(QString,QString), for one) are kept.
    QString anyMethod;
    const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name);
    const QStringList slotList =
        proxy ? proxy->grabMethods(anyMethod, QMetaMethod::Slot, true) : device->getSlots(QString(), true);
    const QStringList signalList =
        proxy ? proxy->grabMethods(anyMethod, QMetaMethod::Signal, true) : device->getSignals(QString(), true);

    const QList<Connection> incoming = device->getIncomingConnections();
    for (const Connection& record : incoming) {
        if (!slotList.contains(record.slotSignature))
            disconnectDevices(record.deviceName, name, record.signalSignature, record.slotSignature);
    }
    const QList<Connection> outgoing = device->getOutgoingConnections();
    for (const Connection& record : outgoing) {
        if (!signalList.contains(record.signalSignature))
            disconnectDevices(name, record.deviceName, record.signalSignature, record.slotSignature);
    }
    onDeviceChanged(name);
}

// Connection strings

/// What the connection texts of devices ask for, read before any of it is
/// made: a load makes it in the order of the file a save writes.
struct DeviceManager::ConnectionPlan
{
    /// One text, with what becomes of it once its connections are tried.
    struct Text
    {
        /// The device whose entry holds the text.
        QString owner;
        QString written;
        /// The text as a save keeps it when a connection of it is not made:
        /// a device it made inline is named rather than made again.
        QString kept;
        /// Its place among its entry's own texts; -1 for one of a template.
        int index = -1;
        /// A text of an instance's template, which its file keeps.
        bool ofTemplate = false;
        bool unmade = false;
    };
    /// One connection a text asks for: made when both ends have come, or
    /// parked until a device that connects only once initialised has.
    struct Step
    {
        QString sender;
        QString receiver;
        QString signal;
        QString slot;
        int text = 0;
        bool parked = false;
    };
    QVector<Text> texts;
    std::vector<Step> steps;
};

void DeviceManager::connectDevice(QString name)
{
    const QSharedPointer<DeviceProxy> owner = getDeviceProxy(name);
    if (!owner) {
        qCritical() << "Device" << name << "does not exist";
        return;
    }
    ConnectionPlan plan;
    readConnections(owner, plan);
    makeConnections(plan);
    keepUnmadeTexts(plan);
}

void DeviceManager::connectLoadedDevices(const QList<QSharedPointer<DeviceProxy> >& devices, bool registeredAsSaved)
{
    const MethodLookups::Batch lookups(m_methodLookups);
    std::vector<bool> written;
    bool inOrder = false;
    SavedPlaces places;
    if (registeredAsSaved) {
        // Every device stands where the save writes its entry, those
        // without an entry after them: only the texts need a look.
        inOrder = !m_dottedNames
            && std::all_of(devices.cbegin(), devices.cend(), [](const QSharedPointer<DeviceProxy>& device) {
                   return connectsIntoItselfAlone(device->getConnections());
               });
        if (inOrder) {
            written.reserve(size_t(devices.size()));
            for (const QSharedPointer<DeviceProxy>& device : devices)
                written.push_back(!isPlaceholder(device));
        }
    } else {
        places = savedPlaces();
        inOrder = isInSavedOrder(devices, places, written);
    }
    if (inOrder) {
        // Each entry's connections are made right after its texts are read,
        // while what they name is still in the caches. A file the system
        // wrote comes this way, unless it keeps a text that connects into
        // another device than its own.
        // One plan serves every entry in turn, keeping what it allocated.
        ConnectionPlan plan;
        for (int i = 0; i < devices.size(); ++i) {
            plan.texts.clear();
            plan.steps.clear();
            readConnections(devices.at(i), plan);
            expandNamedPairs(plan);
            if (written[size_t(i)])
                orderWithinEntry(plan, 0, plan.steps.size());
            makeConnections(plan);
            keepUnmadeTexts(plan);
        }
        return;
    }
    const int registered = m_proxies.size();
    ConnectionPlan plan;
    for (const QSharedPointer<DeviceProxy>& device : devices)
        readConnections(device, plan);
    // A device made on the spot by a text has a place of its own.
    orderAsSaved(plan, m_proxies.size() == registered && !places.names.empty() ? places : savedPlaces());
    makeConnections(plan);
    keepUnmadeTexts(plan);
}

void DeviceManager::readConnections(const QSharedPointer<DeviceProxy>& owner, ConnectionPlan& plan)
{
    const QString name = owner->name();

    // Resolves an operand that names no device; a device made on the spot
    // replaces the operand's text in the string, so later pairs of a chain
    // see its name, and in the text kept for a connection not made: the
    // device is saved as an entry of its own, which the next load makes,
    // so the kept text names it rather than making it a second time.
    auto resolve = [this](QString& operand, QString& method, QString& text, QStringList& parts, QString& kept) {
        if (deviceExists(operand))
            return;
        const int dot = lastDotOutsideParentheses(operand);
        if (dot > 0) {
            method = operand.mid(dot + 1);
            operand = operand.left(dot);
        }
        const QString written = operand;
        if (!shortParse(operand))
            return;
        const int at = text.indexOf(written);
        if (at >= 0) {
            text.replace(at, written.size(), operand);
            parts = text.split(pairSeparator, Qt::KeepEmptyParts);
        }
        const int keptAt = kept.indexOf(written);
        if (keptAt >= 0)
            kept.replace(keptAt, written.size(), operand);
    };

    // A meta-device instance also lists its members' texts, which belong to
    // its template rather than to the instance's own entry.
    QStringList ownStrings;
    const bool ofInstance = isMeta(name);
    if (ofInstance) {
        const auto instance = m_metaInstances.find(name);
        if (instance != m_metaInstances.end() && instance.value())
            ownStrings = instance.value()->connectionStrings;
    }

    const QStringList strings = owner->getConnections();
    // A device made on the spot may connect texts of its own meanwhile.
    const ConnectionSource outer = m_connectionSource;
    for (int stringIndex = 0; stringIndex < strings.size(); ++stringIndex) {
        const QString& written = strings.at(stringIndex);
        ConnectionPlan::Text record;
        record.owner = name;
        record.written = written;
        record.kept = written;
        record.ofTemplate = ofInstance && !ownStrings.contains(written);
        if (!record.ofTemplate)
            record.index = ofInstance ? ownStrings.indexOf(written) : stringIndex;
        m_connectionSource = {name, written, record.index, nullptr};
        const int textIndex = plan.texts.size();
        QString text = replaceThis(written, name);
        QStringList parts = text.split(pairSeparator, Qt::KeepEmptyParts);
        bool emptyEnd = false;
        for (int i = 0; i + 1 < parts.size(); ++i) {
            QString receiver;
            QString slot;
            QString sender;
            QString signal;
            // An end that names a device is that device; only the others
            // are read by the grammar of inline devices.
            const bool receiverNamed = splitAtDeviceName(parts.at(i), receiver, slot);
            const bool senderNamed = splitAtDeviceName(parts.at(i + 1), sender, signal);
            if (!receiverNamed)
                splitPart(parts.at(i), receiver, slot);
            if (!senderNamed)
                splitPart(parts.at(i + 1), sender, signal);
            // An end without a device name names nothing: one that was meant
            // for a device whose name holds "<" is cut there.
            if (receiver.isEmpty() || sender.isEmpty()) {
                emptyEnd = true;
                record.unmade = true;
                continue;
            }
            // A method written without its device would be read as a device
            // of a type that does not exist.
            if ((!receiverNamed && refuseMethodAsDevice(name, receiver, true))
                || (!senderNamed && refuseMethodAsDevice(name, sender, false))) {
                record.unmade = true;
                continue;
            }
            if (!receiverNamed)
                resolve(receiver, slot, text, parts, record.kept);
            if (!senderNamed)
                resolve(sender, signal, text, parts, record.kept);

            // Parked connections are filed under the names as registered,
            // which is how the ends look them up when they initialise.
            const QString senderName = registeredName(sender);
            const QString receiverName = registeredName(receiver);
            const QSharedPointer<DeviceProxy> senderProxy = getDeviceProxy(senderName);
            const QSharedPointer<DeviceProxy> receiverProxy = getDeviceProxy(receiverName);
            if ((senderProxy && senderProxy->getConnectionPolicy() == DeviceTypeInfo::Deferred)
                || (receiverProxy && receiverProxy->getConnectionPolicy() == DeviceTypeInfo::Deferred))
                plan.steps.push_back({senderName, receiverName, signal, slot, textIndex, true});
            else
                plan.steps.push_back({sender, receiver, signal, slot, textIndex, false});
        }
        if (emptyEnd) {
            const int separator = written.indexOf(pairSeparator);
            const QString asWritten =
                separator < 0 ? written : written.left(separator) + QStringLiteral(": ") + written.mid(separator + 1);
            logCritical(QStringLiteral("Connection \"") + asWritten + QStringLiteral("\" of ") + name
                        + QStringLiteral(" has an end without a device name; \"<\" separates the ends of a "
                                         "connection, so no device name holds one: the pair with that end is not made"));
        }
        plan.texts.append(record);
    }
    m_connectionSource = outer;
}

void DeviceManager::makeConnections(ConnectionPlan& plan)
{
    const ConnectionSource outer = m_connectionSource;
    for (const ConnectionPlan::Step& step : plan.steps) {
        ConnectionPlan::Text& text = plan.texts[step.text];
        m_connectionSource = {text.owner, text.written, text.index, nullptr};
        if (step.parked) {
            // A later load reads the texts of the devices already there
            // again: one parked already waits once, with its first place.
            const QString key = parkedKey(step.sender, step.receiver, step.signal, step.slot);
            if (m_parkedSources.contains(key)
                && m_pendingOutgoing.value(step.sender).contains(Connection(step.receiver, step.signal, step.slot)))
                continue;
            m_pendingOutgoing[step.sender].append(Connection(step.receiver, step.signal, step.slot));
            m_pendingIncoming[step.receiver].append(Connection(step.sender, step.signal, step.slot));
            if (text.ofTemplate)
                m_parkedTemplateConnections[step.receiver].append(Connection(step.sender, step.signal, step.slot));
            ConnectionSource source = m_connectionSource;
            if (!m_connectionFile.isEmpty()) {
                if (!m_parkingFile)
                    m_parkingFile = std::make_shared<PlacesOfFile>();
                source.file = m_parkingFile;
            }
            m_parkedSources.insert(key, source);
        } else if (!autoConnect(step.sender, step.receiver, step.signal, step.slot)) {
            // A connection parked on its receiver (one whose sender's host
            // is not linked yet) is saved by that record. A sender of this
            // manager parks nothing, and a record that differs in letter
            // case is another connection, one that stands: the text is kept
            // as written either way.
            const QSharedPointer<DeviceProxy> parkedOn = DeviceManager::deviceExists(step.sender)
                ? QSharedPointer<DeviceProxy>()
                : getDeviceProxy(registeredName(step.receiver));
            if (!parkedOn
                || !holdsRecordExactly(parkedOn->getIncomingConnections(),
                                       Connection(step.sender, step.signal, step.slot)))
                text.unmade = true;
        }
    }
    m_connectionSource = outer;
}

void DeviceManager::keepUnmadeTexts(const ConnectionPlan& plan)
{
    for (const ConnectionPlan::Text& text : qAsConst(plan.texts)) {
        if (!text.unmade || text.ofTemplate)
            continue;
        QStringList& texts = m_unmadeConnections[text.owner];
        if (!texts.contains(text.kept))
            texts.append(text.kept);
        // A file that holds the text as written would make the device again
        // at every load, beside the entry a save writes for it.
        if (text.kept != text.written)
            m_saveAfterInitialisation = true;
    }
}

DeviceManager::SavedPlaces DeviceManager::savedPlaces()
{
    SavedPlaces places;
    forEachSavedGroup(
        [](const BaseDevice& device) {
            DeviceInfo info;
            info.name = device.objectName();
            return info;
        },
        [this, &places](const QString& type, const QVector<DeviceInfo>&, const SavedOrder& order) {
            // The snapshots stand in the order of the type's devices.
            const auto typeEntry = m_devicesByType.find(type);
            const QList<BaseDevice*> devices =
                typeEntry == m_devicesByType.end() ? QList<BaseDevice*>() : typeEntry.value();
            for (const auto& place : order) {
                places.devices.push_back(place.second < devices.size() ? devices.at(place.second) : nullptr);
                places.names.push_back(place.first);
            }
        });
    return places;
}

bool DeviceManager::isInSavedOrder(const QList<QSharedPointer<DeviceProxy> >& devices, const SavedPlaces& places,
                                   std::vector<bool>& written)
{
    // The receiver of a text is the text's own device only when the name
    // that "this" becomes is read back whole: the name rule keeps "<", "@"
    // and white space runs out of it, and without names holding "." the end
    // is read up to its first ".". A text that may make a device on the spot
    // is read before any connection is made, as a text read later may name
    // that device.
    if (m_dottedNames)
        return false;
    written.assign(size_t(devices.size()), false);
    // The saved order is walked once beside the file's; a device not found
    // ahead in it either has no entry, and so comes after all that have, or
    // stands out of that order.
    size_t next = 0;
    bool pastEntries = false;
    QSet<const BaseDevice*> withEntries;
    QSet<QString> namesWithEntries;
    for (int i = 0; i < devices.size(); ++i) {
        const QSharedPointer<DeviceProxy>& proxy = devices.at(i);
        const QStringList texts = proxy->getConnections();
        if (texts.isEmpty())
            continue;
        if (!connectsIntoItselfAlone(texts))
            return false;
        // An instance of a template has an entry but no device: it is found
        // by its name.
        const BaseDevice* device = proxy->getDevice();
        const QString instance = device ? QString() : proxy->name().toLower();
        const auto standsAt = [&places, device, &instance](size_t place) {
            return device ? places.devices[place] == device : places.names[place] == instance;
        };
        if (!pastEntries) {
            while (next < places.devices.size() && !standsAt(next))
                ++next;
            if (next < places.devices.size()) {
                written[size_t(i)] = true;
                ++next;
                continue;
            }
        }
        if (device) {
            if (withEntries.isEmpty()) {
                for (const BaseDevice* placed : places.devices)
                    withEntries.insert(placed);
            }
            if (withEntries.contains(device))
                return false;
        } else {
            if (namesWithEntries.isEmpty()) {
                for (const QString& placed : places.names)
                    namesWithEntries.insert(placed);
            }
            if (namesWithEntries.contains(instance))
                return false;
        }
        pastEntries = true;
    }
    return true;
}

void DeviceManager::expandNamedPairs(ConnectionPlan& plan)
{
    // A connection asked for by its methods' names alone takes the
    // signatures it is made with, by which the save orders it: the steps of
    // such a text become one step for each pair it makes.
    const auto named = [](const ConnectionPlan::Step& step) {
        return step.parked || (step.signal.contains(QLatin1Char('(')) && step.slot.contains(QLatin1Char('(')));
    };
    // Texts that name both methods in full, as a save writes them, leave
    // the steps as they are.
    if (std::all_of(plan.steps.cbegin(), plan.steps.cend(), named))
        return;
    std::vector<ConnectionPlan::Step> expanded;
    expanded.reserve(plan.steps.size());
    for (ConnectionPlan::Step& step : plan.steps) {
        const QVector<QPair<QString, QString> > pairs =
            named(step) ? QVector<QPair<QString, QString> >() : plannedPairs(step.sender, step.receiver,
                                                                             step.signal, step.slot);
        if (pairs.isEmpty()) {
            expanded.push_back(std::move(step));
            continue;
        }
        for (const auto& pair : pairs) {
            ConnectionPlan::Step made = step;
            made.slot = pair.first;
            made.signal = pair.second;
            expanded.push_back(std::move(made));
        }
    }
    plan.steps.swap(expanded);
}

void DeviceManager::orderWithinEntry(ConnectionPlan& plan, size_t first, size_t last)
{
    // The save writes one entry's connections in the order of their slot,
    // sender and signal.
    if (last - first < 2)
        return;
    std::vector<ConnectionPlan::Step>& steps = plan.steps;
    QList<Connection> records;
    records.reserve(int(last - first));
    for (size_t k = first; k < last; ++k)
        records.append(Connection(steps[k].sender, steps[k].signal, steps[k].slot));
    const std::vector<int> written = YamlSerialiser::connectionOrder(records);
    std::vector<ConnectionPlan::Step> group;
    group.reserve(last - first);
    for (int index : written)
        group.push_back(std::move(steps[first + size_t(index)]));
    std::move(group.begin(), group.end(), steps.begin() + std::ptrdiff_t(first));
}

void DeviceManager::orderAsSaved(ConnectionPlan& plan, const SavedPlaces& places)
{
    expandNamedPairs(plan);
    if (plan.steps.size() < 2)
        return;
    // By the receivers' entries; the ends that have no entry (another
    // manager's devices) come last, in the order they were read.
    QHash<QString, int> placeOf;
    placeOf.reserve(int(places.names.size()));
    for (size_t i = 0; i < places.names.size(); ++i)
        placeOf.insert(places.names[i], int(i));
    const int end = int(places.names.size());
    std::vector<ConnectionPlan::Step>& steps = plan.steps;
    std::vector<int> receiverPlace(steps.size());
    for (size_t i = 0; i < steps.size(); ++i)
        receiverPlace[i] = placeOf.value(steps[i].receiver.toLower(), end);
    std::vector<size_t> order(steps.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&receiverPlace](size_t a, size_t b) { return receiverPlace[a] < receiverPlace[b]; });
    std::vector<ConnectionPlan::Step> sorted;
    sorted.reserve(steps.size());
    for (size_t index : order)
        sorted.push_back(std::move(steps[index]));
    steps.swap(sorted);
    for (size_t first = 0; first < order.size();) {
        const int place = receiverPlace[order[first]];
        size_t last = first + 1;
        while (last < order.size() && receiverPlace[order[last]] == place)
            ++last;
        if (place < end)
            orderWithinEntry(plan, first, last);
        first = last;
    }
}

QVector<QPair<QString, QString> > DeviceManager::plannedPairs(const QString& sender, const QString& receiver,
                                                            const QString& signal, const QString& slot)
{
    // Only between devices of this manager whose names are written as
    // registered: any other end is left to the connection itself, which
    // says what is wrong with it.
    const QSharedPointer<DeviceProxy> senderProxy = DeviceManager::getDeviceProxy(sender);
    const QSharedPointer<DeviceProxy> receiverProxy = DeviceManager::getDeviceProxy(receiver);
    if (!senderProxy || !receiverProxy || isPlaceholder(senderProxy) || isPlaceholder(receiverProxy))
        return {};
    QStringList exact;
    QStringList candidates;
    const int verdict = findMatchingMethods(sender, receiver, signal, slot, &exact, &candidates);
    return chosenPairs(verdict, exact, candidates);
}

bool DeviceManager::splitAtDeviceName(const QString& part, QString& operand, QString& method, int* nameEnd) const
{
    // Method signatures never hold a ".", while a device name may: the
    // longest text before a "." that names a device is the device. A name
    // holding no "." splits where the grammar splits a plain end. Only this
    // manager's own registry counts: a manager that takes any name of a
    // peer not linked yet for an existing device would swallow the method.
    // A peer's device is named up to the end of the peer's name instead.
    // `named` takes the text up to `end` for the device when it names one,
    // or, for a peer's device, when it names anything.
    const auto named = [&](int end, bool ofPeer = false) {
        const QString candidate = simplifiedText(end < part.size() ? part.left(end) : part);
        if (candidate.isEmpty() || (!ofPeer && !DeviceManager::deviceExists(candidate)))
            return false;
        operand = candidate;
        method = end < part.size() ? methodText(part.mid(end + 1)) : QString();
        if (nameEnd)
            *nameEnd = end;
        return true;
    };
    // A peer's device is never in this registry: the end is read where its
    // name ends, so that a "." in the device's name is not taken for the
    // method's.
    const int peerEnd = peerDeviceNameEnd(part);
    if (peerEnd >= 0)
        return named(peerEnd, true);
    if (!m_dottedNames) {
        const int dot = part.indexOf(QLatin1Char('.'));
        return named(dot < 0 ? part.size() : dot);
    }
    if (named(part.size()))
        return true;
    for (int dot = part.lastIndexOf(QLatin1Char('.')); dot > 0; dot = part.lastIndexOf(QLatin1Char('.'), dot - 1)) {
        if (named(dot))
            return true;
    }
    return false;
}

void DeviceManager::keepRefusedConnection(const QString& sender, const QString& receiver, const QString& signal,
                                          const QString& slot)
{
    QString text = QStringLiteral("this");
    if (!slot.isEmpty())
        text += QLatin1Char('.') + slot;
    text += pairSeparator + sender;
    if (!signal.isEmpty())
        text += QLatin1Char('.') + signal;
    QStringList& kept = m_unmadeConnections[registeredName(receiver)];
    if (!kept.contains(text))
        kept.append(text);
}

bool DeviceManager::isParkedTemplateConnection(const QString& receiver, const Connection& incoming) const
{
    const auto parked = m_parkedTemplateConnections.find(receiver);
    return parked != m_parkedTemplateConnections.cend() && parked.value().contains(incoming);
}

bool DeviceManager::takeParkedTemplateConnection(const QString& sender, const QString& receiver,
                                                 const QString& signal, const QString& slot)
{
    const auto parked = m_parkedTemplateConnections.find(receiver);
    if (parked == m_parkedTemplateConnections.end() || !parked.value().removeOne(Connection(sender, signal, slot)))
        return false;
    if (parked.value().isEmpty())
        m_parkedTemplateConnections.remove(receiver);
    return true;
}

void DeviceManager::forgetParkedConnections(const QString& name)
{
    using Table = CaseInsensetiveDictionary<QList<Connection> >;
    const auto namesDevice = [&name](const QString& other) { return other.compare(name, Qt::CaseInsensitive) == 0; };
    for (Table* table : {&m_pendingOutgoing, &m_pendingIncoming, &m_parkedTemplateConnections}) {
        QStringList emptied;
        for (auto it = table->begin(); it != table->end(); ++it) {
            QList<Connection>& records = it.value();
            records.erase(std::remove_if(records.begin(), records.end(),
                                         [&namesDevice](const Connection& record) {
                                             return namesDevice(record.deviceName);
                                         }),
                          records.end());
            if (namesDevice(it.key()) || records.isEmpty())
                emptied.append(it.key());
        }
        // Keys parked under another letter case than the index holds are
        // reached through the map itself.
        for (const QString& key : qAsConst(emptied)) {
            if (table->storedKey(key) == key)
                table->remove(key);
            else
                table->Table::Map::remove(key);
        }
    }
}

QString DeviceManager::registerInlineDevice(BaseDevice* device, const QString& name, const QString& parameters)
{
    registerDevice(device, name);
    const auto registered = m_devices.find(name);
    if (registered != m_devices.end() && registered.value() == device) {
        if (!parameters.isEmpty())
            YamlSerialiser(device).deserialise(parameters);
        // The device has no entry of its own yet: its parameters stand where
        // the text that makes it does.
        const QString place = connectionPlace(m_connectionSource.owner, m_connectionSource.index);
        if (!place.isEmpty()) {
            QList<QPair<QString, QString> > settings;
            for (const Param* param : device->params())
                settings.append({param->name(), param->raw()});
            device->noteFileSettings(settings, QString(), [&place](int) { return place; });
        }
        return name;
    }
    discardUnregisteredDevice(device->type(), device);
    // The same inline text met again names the device it made the first
    // time; that device keeps its parameters.
    if (deviceExists(name))
        return registeredName(name);
    logCritical(QStringLiteral("Device \"%1\" could not be registered! Its connection is not made.").arg(name));
    return QString();
}

int DeviceManager::lastDotOutsideParentheses(const QString& operand)
{
    int depth = 0;
    int found = -1;
    for (int i = 0; i < operand.size(); ++i) {
        const QChar c = operand.at(i);
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')') && depth > 0)
            --depth;
        else if (c == QLatin1Char('.') && depth == 0)
            found = i;
    }
    return found;
}

bool DeviceManager::shortParse(QString& operand)
{
    const QLatin1Char open('(');
    const QLatin1Char close(')');

    if (operand.contains(QLatin1Char('[')) && operand.contains(QLatin1Char(']'))) {
        const QString prototype = operand.left(operand.indexOf(QLatin1Char('[')));
        QString newName = operand;
        QString parameters;
        if (operand.contains(open) && operand.endsWith(close)) {
            newName = operand.left(operand.indexOf(open));
            parameters = operand.mid(operand.indexOf(open) + 1).remove(close);
        }
        operand = newName;
        if (!deviceExists(prototype)) {
            logCritical(QStringLiteral("Prototype device \"") + prototype
                        + QStringLiteral("\" does not exist! Try: deviceName[copyIndex](parameters)"));
            return false;
        }
        // The copy gets the type the prototype was made as; a meta-device
        // instance has no device to copy.
        BaseDevice* model = isMeta(prototype) ? nullptr : getDevice(prototype);
        QString type;
        if (model) {
            type = model->type();
        } else {
            const auto instance = m_metaInstances.find(prototype);
            if (instance != m_metaInstances.end() && instance.value())
                type = instance.value()->type;
        }
        BaseDevice* copy = nullptr;
        if (!model || !createDevice(type, &copy, model)) {
            logCritical(QStringLiteral("Prototype device type \"") + type
                        + QStringLiteral("\" not recognised! Try: deviceName[copyIndex](parameters)"));
            return false;
        }
        const QString standing = registerInlineDevice(copy, newName, parameters);
        if (standing.isEmpty())
            return false;
        operand = standing;
        return true;
    }

    if (!operand.contains(open) || !operand.contains(close))
        return false;
    const int openAt = operand.indexOf(open);
    const QString head = operand.left(openAt);
    const QString inner = operand.mid(openAt + 1, operand.indexOf(close) - (openAt + 1));

    if (head == QLatin1String("last")) {
        const QString type = typeText(inner);
        const auto created = m_devicesByType.find(type);
        if (created != m_devicesByType.end() && !created.value().isEmpty()) {
            operand = created.value().last()->objectName();
            return true;
        }
        logCritical(QStringLiteral("No created device of type \"") + type + QStringLiteral("\" found!"));
        return false;
    }

    if (m_factories.contains(head)) {
        const QString name = autoName(head);
        BaseDevice* device = nullptr;
        if (createDevice(head, &device, nullptr)) {
            const QString standing = registerInlineDevice(device, name, inner);
            if (standing.isEmpty())
                return false;
            operand = standing;
            return true;
        }
    }

    const QString type = typeText(inner.section(QLatin1Char(','), 0, 0));
    if (type.isEmpty()) {
        logCritical(QStringLiteral("Type for device \"") + head
                    + QStringLiteral("\" not specified! Try: deviceName(typeName, parameters)"));
        return false;
    }
    BaseDevice* device = nullptr;
    if (!createDevice(type, &device, nullptr)) {
        logCritical(QStringLiteral("Device type \"") + type + QStringLiteral("\" not recognised!")
                    + inlineTypeHint(type));
        return false;
    }
    const int comma = inner.indexOf(QLatin1Char(','));
    const QString parameters = comma >= 0 ? inner.mid(comma + 1) : QString();
    const QString standing = registerInlineDevice(device, head, parameters);
    if (standing.isEmpty())
        return false;
    operand = standing;
    return true;
}
