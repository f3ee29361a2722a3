/*
 * Builds the wording of warnings about device connections that cannot be made, and decides in two
 * cases that a connection is refused. The text methods lean on m_connectionSource, which holds the
 * connection as written, its owning entry and its index there. From these, connectionSourceText()
 * quotes the connection and adds its position in the configuration, which is parsed only when a
 * message first asks for it and cached afterwards. Parked connections carry their own copy of the
 * file or its places, so they can still be located after the manager's path is cleared. The refuse
 * methods log the warning themselves and return true.
 */
#include "manager/devicemanager.h"

#include "config/configdocument.h"
#include "config/configtree.h"
#include "config/yamlfilereader.h"
#include "manager/nearestnames.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>

namespace {

// Splits a connection text into receiver and sender: in "lamp.set<knob.turned" the left side takes
// the signal and the right side sends it. A second separator makes the text a chain, which the
// methods below do not rewrite.
const QLatin1Char pairSeparator('<');

/// The text after the first "(", closing parenthesis included.
QString argumentsOf(const QString& signature)
{
    // Without a parenthesis indexOf() gives -1, so mid(0) returns the whole text. For "set(int)"
    // the result is "int)", which is enough to compare the argument types of two signatures.
    return signature.mid(signature.indexOf(QLatin1Char('(')) + 1);
}

/// The argument types of a signature as a message shows them: "(double)".
QString typesOf(const QString& signature)
{
    return QLatin1Char('(') + argumentsOf(signature);
}

/// A connection text as its entry writes it: key, ": ", value.
QString asWritten(const QString& text)
{
    // Only the first separator becomes a colon, so the chain "a<b<c" reads "a: b<c".
    const int separator = text.indexOf(pairSeparator);
    return separator < 0 ? text : text.left(separator) + QStringLiteral(": ") + text.mid(separator + 1);
}

QString joinedOrNone(const QStringList& texts)
{
    return texts.isEmpty() ? QStringLiteral("none") : texts.join(QStringLiteral(", "));
}

} // namespace

// An empty result means that no written connection stands behind the message; callers test for
// that and fall back to wording without a source.
QString DeviceManager::connectionSourceText() const
{
    const ConnectionSource& source = m_connectionSource;
    if (source.written.isEmpty())
        return QString();
    QString text = QStringLiteral("\"%1\" of \"%2\"").arg(asWritten(source.written), source.owner);
    // A source with its own file is looked up there, since the manager's current file may be
    // another one or none.
    const QString place =
        source.file ? source.file->place(source.owner, source.index) : connectionPlace(source.owner, source.index);
    if (!place.isEmpty())
        text += QStringLiteral(" (") + place + QLatin1Char(')');
    return text;
}

namespace {

using Places = QHash<QString, QVector<QPair<int, int> > >;

/// Where each entry's connection lines stand in a configuration's text.
Places connectionPlacesIn(const QByteArray& text)
{
    // The inner vector is indexed by the connection's position within its entry and holds line and
    // column. Empty text, which is also what an unreadable file yields, gives no places, so a
    // message merely lacks its position.
    Places places;
    ConfigTree tree;
    try {
        if (!text.isEmpty()) {
            tree.parse(text.constData(), size_t(text.size()));
            const ConfigNode root = tree.root();
            const ConfigDocument document = ConfigDocument::read(root);
            // The first entry of a name is the one loaded.
            for (const ConfigDocument::Entry& entry : document.entries) {
                if (entry.describesDevice() && !places.contains(entry.info.name))
                    places.insert(entry.info.name, ConfigDocument::connectionPlaces(root, entry));
            }
        }
    } catch (const YAML::Exception&) {
        // The load read this file; one changed meanwhile is not placed.
        places.clear();
    }
    return places;
}

// Gives an empty text for an unknown owner, an index outside 0 to size - 1, or a negative line.
// With two places stored, index 2 is already out of range.
QString placeIn(const Places& places, const QString& owner, int index)
{
    const auto found = places.constFind(owner);
    if (found == places.constEnd() || index < 0 || index >= found->size() || found->at(index).first < 0)
        return QString();
    YAML::Mark mark;
    mark.line = found->at(index).first;
    mark.column = found->at(index).second;
    return YamlFileReader::position(mark);
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Parses the kept text on the first request and answers from the places after that. If
// keepPlacesOfParkedConnections() has already filled in the places, the text is not looked at.
QString DeviceManager::PlacesOfFile::place(const QString& owner, int index)
{
    if (index < 0)
        return QString();
    if (!read) {
        // Set before parsing, so text that cannot be parsed is tried once and then simply has no
        // places.
        read = true;
        places = connectionPlacesIn(text);
        // The places are all that later calls need, so the file's bytes are released.
        text = QByteArray();
    }
    return placeIn(places, owner, index);
}

QString DeviceManager::connectionPlace(const QString& owner, int index) const
{
    // An empty path ends the lookup only while nothing is cached; places read earlier still answer
    // after the path has been cleared.
    if (index < 0 || (!m_connectionPlacesRead && m_connectionFile.isEmpty()))
        return QString();
    if (!m_connectionPlacesRead) {
        // One read serves all later messages until the flag is reset, even when that read found
        // nothing.
        m_connectionPlacesRead = true;
        m_connectionPlaces = connectionPlacesIn(contentsOf(m_connectionFile));
    }
    return placeIn(m_connectionPlaces, owner, index);
}

// Each candidate must have the form "slot<signal". The answer lists the candidates first and then
// a full text for each choice, so that one of them can be picked.
QString DeviceManager::ambiguityText(const QString& sender, const QString& receiver,
                                     const QStringList& candidates) const
{
    // The ends as the text writes them, so that a choice can be pasted in
    // its place; a chain has no single pair to rewrite.
    const QString& written = m_connectionSource.written;
    const int separator = written.indexOf(pairSeparator);
    const bool onePair = separator >= 0 && written.indexOf(pairSeparator, separator + 1) < 0;
    // Reduces one side to its device: "lamp.set" gives "lamp". A text that is itself a device name
    // stays whole, so a device called "hall.lamp" is not cut at its dot.
    const auto operandOf = [this](const QString& part) {
        const QString text = part.trimmed();
        if (text == QLatin1String("this") || deviceExists(text))
            return text;
        const int cut = lastDotOutsideParentheses(text);
        return cut > 0 ? text.left(cut).trimmed() : text;
    };
    const QString receiverWritten = onePair ? operandOf(written.left(separator)) : receiver;
    const QString senderWritten = onePair ? operandOf(written.mid(separator + 1)) : sender;

    QStringList pairs;
    QStringList choices;
    for (const QString& candidate : candidates) {
        const int at = candidate.indexOf(pairSeparator);
        const QString slot = candidate.left(at);
        const QString signal = candidate.mid(at + 1);
        // Differing argument types are what mark a converter: "set(double)" and "turned(int)"
        // compare "double)" with "int)", while two "(int)" signatures are joined directly.
        pairs.append(QStringLiteral("the slot %1 fed by the signal %2%3")
                         .arg(slot, signal,
                              argumentsOf(slot) == argumentsOf(signal) ? QString()
                                                                       : QStringLiteral(" through a converter")));
        // For "lamp.set<knob.turned" a choice reads "lamp.set(int): knob.turned(int)", the form of
        // an entry. Without a single pair the "<" form is used, with the device names passed in.
        choices.append(QLatin1Char('"')
                       + (onePair ? QStringLiteral("%1.%2: %3.%4")
                                  : QStringLiteral("%1.%2 < %3.%4"))
                             .arg(receiverWritten, slot, senderWritten, signal)
                       + QLatin1Char('"'));
    }
    const QString source = connectionSourceText();
    return QStringLiteral("Ambiguous connection: %1<%2. Candidates are: %3. ")
               .arg(receiver, sender, pairs.join(QStringLiteral("; ")))
        + (source.isEmpty() ? QStringLiteral("Nothing is connected")
                            : QStringLiteral("The connection ") + source + QStringLiteral(" is not made"))
        + QStringLiteral("; name the slot and the signal in full to choose one: ")
        + choices.join(QStringLiteral(" or "));
}

QString DeviceManager::parkedKey(const QString& sender, const QString& receiver, const QString& signal,
                                 const QString& slot)
{
    // Parked records name their ends without regard to letter case.
    const QChar separator(QLatin1Char('\n'));
    // Signal and slot keep their case because Qt method names are case-sensitive. The separator
    // keeps neighbouring parts apart: "ab" with "c" and "a" with "bc" give different keys.
    return sender.toLower() + separator + receiver.toLower() + separator + signal + separator + slot;
}

void DeviceManager::keepPlacesOfParkedConnections()
{
    // Only the connections this load parked share its file; each keeps it
    // as read now, before a rewrite, whatever is renamed or loaded later.
    if (m_parkingFile && m_parkingFile.use_count() > 1) {
        if (m_connectionPlacesRead) {
            m_parkingFile->places = m_connectionPlaces;
            m_parkingFile->read = true;
        } else {
            // Only the bytes are fetched here; parsing waits until place() is called, and is
            // skipped if no message needs it.
            m_parkingFile->text = contentsOf(m_connectionFile);
        }
    }
    // Gives up the manager's share after the contents are filled in; from here on the records
    // holding the file keep it alive.
    m_parkingFile.reset();
    if (m_parkedSources.isEmpty())
        forgetPlacesOfParkedConnections();
    m_connectionFile.clear();
}

void DeviceManager::forgetPlacesOfParkedConnections()
{
    // Pending connections may still need their sources, and a set path means that places can still
    // be asked for.
    if (!m_pendingOutgoing.isEmpty() || !m_pendingIncoming.isEmpty() || !m_connectionFile.isEmpty())
        return;
    m_parkedSources.clear();
    m_connectionPlaces.clear();
    // Without this reset connectionPlace() would keep answering from the emptied cache instead of
    // reading the next file.
    m_connectionPlacesRead = false;
}

// Turns "knob.turned<lamp.set" into "lamp.set: knob.turned". The result is empty when there is no
// separator or more than one, as a chain has no single opposite.
QString DeviceManager::swappedSourceText() const
{
    const QString& written = m_connectionSource.written;
    const int separator = written.indexOf(pairSeparator);
    if (separator < 0 || written.indexOf(pairSeparator, separator + 1) >= 0)
        return QString();
    return written.mid(separator + 1).trimmed() + QStringLiteral(": ") + written.left(separator).trimmed();
}

// The hint starts with "; " so that it can be appended to a sentence, and is empty when no known
// name is near.
QString DeviceManager::missingDeviceHint(const QString& name) const
{
    // Only a manager that sees other managers reaches their devices.
    if (name.contains(QLatin1Char('@')) && !inherits("NetworkDeviceManager"))
        return QStringLiteral("; a name holding \"@\" names a device of another manager, which only a network "
                              "device manager reaches (quarn-run --network NAME)");
    QStringList known = m_devices.keys();
    known += m_metaInstances.keys();
    const QStringList nearest = NearestNames::of(name, known);
    if (nearest.isEmpty())
        return QString();
    return QStringLiteral("; the nearest device %1 to %2: %3")
        .arg(nearest.size() == 1 ? QStringLiteral("name") : QStringLiteral("names"), name,
             NearestNames::quoted(nearest));
}

// Joins two optional parts, the connection not made and the nearest types. The second starts with
// " The" when it stands alone and with "; the" when it follows the first.
QString DeviceManager::inlineTypeHint(const QString& type) const
{
    QString hint;
    const QString source = connectionSourceText();
    if (!source.isEmpty())
        hint += QStringLiteral(" The connection ") + source + QStringLiteral(" is not made");
    QStringList types = m_factories.keys();
    types += m_metaTemplates.keys();
    const QStringList nearest = NearestNames::of(type, types);
    if (!nearest.isEmpty()) {
        hint += (hint.isEmpty() ? QStringLiteral(" The") : QStringLiteral("; the"))
            + QStringLiteral(" nearest %1: %2")
                  .arg(nearest.size() == 1 ? QStringLiteral("type") : QStringLiteral("types"),
                       NearestNames::quoted(nearest));
    }
    return hint;
}

// The text states that no converter fits without comparing the two lists with each other, so call
// this only after a search for a matching pair has failed.
QString DeviceManager::unfitTypesText(const QString& sender, const QString& receiver, const QString& signal,
                                      const QString& slot)
{
    // Only where both ends name their methods: a bare end takes any.
    if (signal.isEmpty() || slot.isEmpty())
        return QString();
    // Copies are handed to grabMethods(), so the caller's texts stay as given.
    QString signalPattern = signal;
    QString slotPattern = slot;
    const QStringList signalList = grabMethods(sender, signalPattern, QMetaMethod::Signal, false);
    const QStringList slotList = grabMethods(receiver, slotPattern, QMetaMethod::Slot, false);
    if (signalList.isEmpty() || slotList.isEmpty())
        return QString();
    // What autoConnect() joins: equal argument types, or a pair a converter
    // turns into each other.
    const auto fits = [this](const QString& signalSignature, const QString& slotSignature) {
        return argumentsOf(signalSignature) == argumentsOf(slotSignature)
            || m_converterTable.contains(TypePair::createFromSignatures(signalSignature, slotSignature));
    };
    QStringList sent;
    for (const QString& method : signalList)
        sent.append(method + QStringLiteral(" sends ") + typesOf(method));
    QStringList taken;
    for (const QString& method : slotList)
        taken.append(method + QStringLiteral(" takes ") + typesOf(method));

    // Looks for alternatives from both ends: slots of the receiver that a named signal could feed,
    // then signals of the sender that a named slot could take. The contains() tests list a method
    // once even if several partners fit it.
    QString any;
    QStringList fittingSlots;
    for (const QString& candidate : grabMethods(receiver, any, QMetaMethod::Slot, false)) {
        for (const QString& method : signalList) {
            if (fits(method, candidate) && !fittingSlots.contains(candidate))
                fittingSlots.append(candidate);
        }
    }
    QStringList fittingSignals;
    for (const QString& candidate : grabMethods(sender, any, QMetaMethod::Signal, false)) {
        for (const QString& method : slotList) {
            if (fits(candidate, method) && !fittingSignals.contains(candidate))
                fittingSignals.append(candidate);
        }
    }
    return QStringLiteral("; %1, and %2: no converter turns one into the other; slots of %3 that %4 would feed: "
                          "%5; signals of %6 that would feed %7: %8")
        .arg(sent.join(QStringLiteral(", ")), taken.join(QStringLiteral(", ")), receiver,
             signalList.join(QStringLiteral(", ")), joinedOrNone(fittingSlots), sender,
             slotList.join(QStringLiteral(", ")), joinedOrNone(fittingSignals));
}

// Returns true after warning that the end is a method lacking its device. False means that this
// check has no objection, and the caller may go on treating the operand as a device.
bool DeviceManager::refuseMethodAsDevice(const QString& owner, const QString& operand, bool receiving)
{
    // Only an end that could make no device: NAME(TYPE, ...) with neither
    // NAME nor TYPE a type, nor a copy or the last device of a type.
    const int open = operand.indexOf(QLatin1Char('('));
    const int close = operand.indexOf(QLatin1Char(')'));
    if (open <= 0 || close < open || !operand.endsWith(QLatin1Char(')')) || operand.contains(QLatin1Char('[')))
        return false;
    const QString head = operand.left(open).trimmed();
    if (head == QLatin1String("last") || m_factories.contains(head))
        return false;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    // Takes the first argument without white space: "level( double , 3)" gives "double". Empty
    // parentheses give no type, so "pressed()" is not refused here.
    const QString type = operand.mid(open + 1, close - open - 1).section(QLatin1Char(','), 0, 0).remove(space);
    if (type.isEmpty() || m_factories.contains(type) || m_metaTemplates.contains(type))
        return false;

    // The device the method most likely belongs to: the text's own, else
    // those that have a method of that name.
    const QMetaMethod::MethodType kind = receiving ? QMetaMethod::Slot : QMetaMethod::Signal;
    const QString method = QString(operand).remove(QLatin1Char(' '));
    QStringList meant;
    QString pattern = head;
    // The entry's own device takes precedence; others are searched only if it has no such method.
    // At most three are suggested, and the pattern is set anew for each device so that all are
    // asked for the same name.
    if (!grabMethods(owner, pattern, kind, false).isEmpty()) {
        meant.append(QStringLiteral("this.") + method);
    } else {
        const QStringList names = m_devices.keys();
        for (const QString& name : names) {
            pattern = head;
            if (meant.size() < 3 && !m_metaMembers.contains(m_devices.value(name))
                && !grabMethods(name, pattern, kind, false).isEmpty())
                meant.append(name + QLatin1Char('.') + method);
        }
    }
    if (meant.isEmpty())
        return false;

    const QString noun = receiving ? QStringLiteral("slot") : QStringLiteral("signal");
    QString fixes;
    const QString& written = m_connectionSource.written;
    const int separator = written.indexOf(pairSeparator);
    // With one pair the whole corrected line can be offered: for the receiving end of
    // "level(double)<knob.turned" it is "this.level(double): knob.turned". Otherwise only the
    // corrected ends are listed.
    if (!written.isEmpty() && separator >= 0 && written.indexOf(pairSeparator, separator + 1) < 0) {
        QStringList texts;
        for (const QString& end : qAsConst(meant)) {
            texts.append(QLatin1Char('"')
                         + (receiving ? end + QStringLiteral(": ") + written.mid(separator + 1).trimmed()
                                      : written.left(separator).trimmed() + QStringLiteral(": ") + end)
                         + QLatin1Char('"'));
        }
        fixes = texts.join(QStringLiteral(" or "));
    } else {
        fixes = NearestNames::quoted(meant);
    }
    const QString source = connectionSourceText();
    qWarning().noquote() << QStringLiteral("The connection %1 is not made: \"%2\" names no device; read as a device "
                                           "made by the connection, it would be a device \"%3\" of the type \"%4\", "
                                           "which does not exist. A %5 is written after its device's name and a dot "
                                           "(\"this\" for the entry's own device): did you mean %6?")
                                .arg(source.isEmpty() ? QStringLiteral("to ") + operand : source, operand, head, type,
                                     noun, fixes);
    return true;
}

// Returns false when both methods exist, and otherwise logs one warning covering both ends and
// returns true. Both object pointers are dereferenced at once and must not be null.
bool DeviceManager::refuseUnknownMethods(const QString& sender, const QString& receiver, const QObject* emitter,
                                         const QString& signal, const QObject* target, const QString& slot)
{
    const bool signalKnown = m_methodLookups.has(emitter->metaObject(), signal, QMetaMethod::Signal);
    const bool slotKnown = m_methodLookups.has(target->metaObject(), slot, QMetaMethod::Slot);
    if (signalKnown && slotKnown)
        return false;

    // A method missing in its expected role is looked up in the opposite one, which tells a
    // reversed connection from a misspelt name.
    const bool signalIsSlot = !signalKnown && m_methodLookups.has(emitter->metaObject(), signal, QMetaMethod::Slot);
    const bool slotIsSignal = !slotKnown && m_methodLookups.has(target->metaObject(), slot, QMetaMethod::Signal);
    QStringList reasons;
    if (signalIsSlot)
        reasons.append(QStringLiteral("%1 is a slot of %2, not a signal").arg(signal, sender));
    else if (!signalKnown)
        reasons.append(QStringLiteral("%1 has no signal %2").arg(sender, signal));
    if (slotIsSignal)
        reasons.append(QStringLiteral("%1 is a signal of %2, not a slot").arg(slot, receiver));
    else if (!slotKnown)
        reasons.append(QStringLiteral("%1 has no slot %2").arg(receiver, slot));

    const QString source = connectionSourceText();
    QString text = source.isEmpty()
        ? QStringLiteral("Connection %1.%2 < %3.%4 is not made").arg(receiver, slot, sender, signal)
        : QStringLiteral("The connection ") + source + QStringLiteral(" is not made");
    text += QStringLiteral(": ") + reasons.join(QStringLiteral(", and "));
    if (signalIsSlot || slotIsSignal) {
        text += QStringLiteral("; a connection names the slot on the left and the signal on the right");
        const QString swapped = swappedSourceText();
        // The swap is offered only when both ends are reversed; with one wrong end, swapping would
        // move the correct one to the wrong side.
        if (signalIsSlot && slotIsSignal && !swapped.isEmpty())
            text += QStringLiteral("; write it \"") + swapped + QLatin1Char('"');
    }
    qWarning().noquote() << text;
    return true;
}
