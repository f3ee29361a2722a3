// The TPDO settings of a CanDevice: parsing the two PDO strings and the SDO
// sequences queued from them, and the node-id and bit-rate changes.

#include "devices/can/candevice.h"

#include <QSet>

namespace {

constexpr qint32 firstPdo = 1;
// Only TPDOs 1 to 4 have COB-IDs of their own; 0x180 + (n - 1) × 0x100 + N
// would give SDO answer, NMT error-control and wider identifiers beyond.
constexpr qint32 lastPdo = 4;
// Bit 31 of a PDO's COB-ID switches the PDO off. It is ORed into the identifier: 0x285 becomes
// 0x80000285, and writing plain 0x285 switches the PDO on again.
constexpr quint32 pdoDisabled = 0x80000000u;

const QString pdoPrefix = QStringLiteral("PDO");

// Empty parts are dropped, so an empty string makes both parsers succeed without adding anything,
// and a trailing semicolon is accepted. Spaces are kept: an entry that starts with one fails the
// prefix check.
QStringList entriesOf(const QString& text)
{
    return text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

// The PDO number after the "PDO" prefix; 0 when it is not a number.
qint32 pdoNumberOf(const QString& field)
{
    return field.mid(pdoPrefix.size()).toInt();
}

// PDO 2 of node 5 yields 0x180 + 0x100 + 5 = 0x285. The number must already lie between firstPdo
// and lastPdo, which both parsers check.
quint32 cobIdOf(qint32 pdoNumber, qint32 nodeId)
{
    return quint32(0x180 + (pdoNumber - 1) * 0x100 + nodeId);
}

} // namespace

// Reads entries of five fields such as "PDO1,SYNC10,0,100,0". Parsing stops at the first bad
// entry, when earlier profiles are already in the output list, so the list is complete only if the
// result is true.
bool CanDevice::parseCommunicationProfiles(const QString& text, QList<PDOCommunication>& profiles,
                                           QString& errorText) const
{
    QSet<qint32> declared;
    for (const QString& entry : entriesOf(text)) {
        auto fail = [&](const QString& message) {
            errorText = message.arg(entry);
            return false;
        };
        const QStringList fields = entry.split(QLatin1Char(','));
        if (fields.size() != 5 || !fields.at(0).startsWith(pdoPrefix, Qt::CaseInsensitive))
            return fail(tr("Invalid communication profile: \"%1\"."));
        PDOCommunication profile;
        profile.pdoNumber = pdoNumberOf(fields.at(0));
        if (profile.pdoNumber < firstPdo || profile.pdoNumber > lastPdo)
            return fail(tr("Invalid PDO number for communication profile \"%1\"."));
        if (declared.contains(profile.pdoNumber))
            return fail(tr("Redeclaration of communication profile for PDO that was already setup: \"%1\"."));

        // Each number has its own flag because toInt() gives 0 for unreadable text, and 0 is a
        // valid value in all three fields.
        bool inhibitOk = false;
        bool eventOk = false;
        bool syncStartOk = false;
        const int inhibit = fields.at(2).toInt(&inhibitOk);
        const int eventTimer = fields.at(3).toInt(&eventOk);
        const int syncStart = fields.at(4).toInt(&syncStartOk);

        const QString transmission = fields.at(1);
        // -1 stands for "not recognised": an unknown word leaves it, and so does a SYNC count
        // outside 1 to 240. SYNC10 gives type 10, while SYNC without digits counts as 0 and is
        // rejected.
        int type = -1;
        if (transmission.compare(QLatin1String("EVENT"), Qt::CaseInsensitive) == 0 ||
            transmission.compare(QLatin1String("EVENT1"), Qt::CaseInsensitive) == 0) {
            type = 254;
        } else if (transmission.compare(QLatin1String("EVENT2"), Qt::CaseInsensitive) == 0) {
            type = 255;
        } else if (transmission.startsWith(QLatin1String("SYNC"), Qt::CaseInsensitive)) {
            const int every = transmission.mid(4).toInt();
            if (every >= 1 && every <= 240)
                type = every;
        }
        if (type < 0)
            return fail(tr("Invalid transmission type for communication profile \"%1\"."));
        if (!inhibitOk || inhibit < 0 || inhibit > 65535)
            return fail(tr("Invalid inhibit time for communication profile \"%1\"."));
        // Text that is no number would silently configure 0.
        if (!eventOk || eventTimer < 0 || eventTimer > 65535)
            return fail(tr("Invalid event timer for communication profile \"%1\"."));
        if (!syncStartOk || syncStart < 0 || syncStart > 255)
            return fail(tr("Invalid sync start frame number for communication profile \"%1\"."));

        profile.transmissionType = quint8(type);
        profile.inhibitTime = quint16(inhibit);
        profile.eventTimer = quint16(eventTimer);
        profile.syncStartValue = quint8(syncStart);
        declared.insert(profile.pdoNumber);
        profiles << profile;
    }
    return true;
}

// Reads a PDO number followed by pairs of hexadecimal object and decimal bit size, such as
// "PDO1,606400,32,604100,16". As a PDO may be declared just once, its mappings lie next to each
// other in the list, which enqueuePDOMappingFrames() relies on. After a failure the list may hold
// the first pairs of the bad entry.
bool CanDevice::parseMappings(const QString& text, QList<PDOMapping>& mappings, QString& errorText) const
{
    QSet<qint32> declared;
    for (const QString& entry : entriesOf(text)) {
        auto fail = [&](const QString& message) {
            errorText = message.arg(entry);
            return false;
        };
        const QStringList fields = entry.split(QLatin1Char(','));
        // The PDO field plus whole pairs makes an odd count of at least 3, so an even count means
        // an object without its size.
        if (fields.size() < 3 || fields.size() % 2 == 0 || !fields.at(0).startsWith(pdoPrefix, Qt::CaseInsensitive))
            return fail(tr("Invalid mapping: \"%1\"."));
        const qint32 pdoNumber = pdoNumberOf(fields.at(0));
        if (pdoNumber < firstPdo || pdoNumber > lastPdo)
            return fail(tr("Invalid PDO number for mapping \"%1\"."));
        if (declared.contains(pdoNumber))
            return fail(tr("Redeclaration of mapping for PDO that was already setup: \"%1\"."));
        for (int i = 1; i + 1 < fields.size(); i += 2) {
            // Three bytes hold index and subindex, hence the upper limit. No flag is needed, since
            // unreadable text gives 0, which the lower limit rejects.
            const int object = fields.at(i).toInt(nullptr, 16);
            if (object < 1 || object > 0xFFFFFF)
                return fail(tr("Invalid full object index for mapping \"%1\"."));
            const int size = fields.at(i + 1).toInt();
            if (size != 8 && size != 16 && size != 24 && size != 32)
                return fail(tr("Invalid entry size for mapping \"%1\"."));
            mappings << PDOMapping{pdoNumber, quint32(object), quint8(size)};
        }
        declared.insert(pdoNumber);
    }
    return true;
}

// Queues six writes for each profile, all to one communication object, 0x1801 for PDO 2. The
// command byte has to fit the value size passed last: 0x2F goes with 1 byte, 0x2B with 2.
void CanDevice::enqueuePDOCommunicationProfiles(const QList<PDOCommunication>& profiles)
{
    const auto node = quint8(m_nodeId);
    for (const PDOCommunication& profile : profiles) {
        const quint32 object = quint32(0x1800 + profile.pdoNumber - 1);
        const quint32 cobId = cobIdOf(profile.pdoNumber, m_nodeId);
        // A PDO is disabled while its parameters change.
        appendSettingToQueue(new SetCobID(node, profile.pdoNumber, cobId | pdoDisabled));
        appendSettingToQueue(
            new SendSDOCommand(can::sdoRequest(m_nodeId, object, 2, 0x2F, profile.transmissionType, 1), false));
        appendSettingToQueue(
            new SendSDOCommand(can::sdoRequest(m_nodeId, object, 3, 0x2B, profile.inhibitTime, 2), false));
        appendSettingToQueue(
            new SendSDOCommand(can::sdoRequest(m_nodeId, object, 5, 0x2B, profile.eventTimer, 2), false));
        appendSettingToQueue(
            new SendSDOCommand(can::sdoRequest(m_nodeId, object, 6, 0x2F, profile.syncStartValue, 1), false));
        // Queued last, so that the PDO is switched on again after its new parameters.
        appendSettingToQueue(new SetCobID(node, profile.pdoNumber, cobId));
    }
}

void CanDevice::enqueuePDOMappingFrames(const QList<PDOMapping>& mappings)
{
    const auto node = quint8(m_nodeId);
    int first = 0;
    while (first < mappings.size()) {
        const qint32 pdoNumber = mappings.at(first).pdoNumber;
        // Finds the run of mappings that belong to one PDO. Two objects for PDO 1 and one for PDO
        // 3 give the runs 0 to 2 and 2 to 3, end excluded.
        int end = first;
        while (end < mappings.size() && mappings.at(end).pdoNumber == pdoNumber)
            ++end;
        const quint32 object = quint32(0x1A00 + pdoNumber - 1);
        const quint32 cobId = cobIdOf(pdoNumber, m_nodeId);
        appendSettingToQueue(new SetCobID(node, pdoNumber, cobId | pdoDisabled));
        // CANopen requires the object count in subindex 0 to be zero while the mapping entries are
        // rewritten; the real count follows after them.
        appendSettingToQueue(new SendSDOCommand(can::sdoRequest(m_nodeId, object, 0, 0x2F, 0, 1), false));
        for (int j = first; j < end; ++j) {
            // The CANopen mapping value: index, subindex, size in bits.
            const quint32 value = (mappings.at(j).fullObjectIndex << 8) | mappings.at(j).size;
            // Subindexes start again at 1 for each PDO: with first = 2, the object at j = 2 goes
            // to subindex 1. Object 0x606400 with 32 bits is sent as 0x60640020.
            appendSettingToQueue(
                new SendSDOCommand(can::sdoRequest(m_nodeId, object, quint32(j - first + 1), 0x23, value, 4), false));
        }
        appendSettingToQueue(
            new SendSDOCommand(can::sdoRequest(m_nodeId, object, 0, 0x2F, quint32(end - first), 1), false));
        appendSettingToQueue(new SetCobID(node, pdoNumber, cobId));
        first = end;
    }
}

// Queues the change as two writes and a reset, which names the present id because the node boots
// up under it again. While other settings are pending the call has no effect, so the reset cannot
// land in the middle of another sequence.
void CanDevice::setBaudRate(int newBaudRate)
{
    if (!isInitialised() || !m_settingsQueue.empty())
        return;
    int code = 0;
    switch (newBaudRate) {
    case 125: code = 1; break;
    case 250: code = 2; break;
    case 500: code = 4; break;
    case 1000: code = 8; break;
    default:
        qWarning("%s", "Invalid baud rate was passed in CanDevice::setBaudRate");
        return;
    }
    appendSettingToQueue(new SendSDOCommand(can::sdoRequest(m_nodeId, 0x2001, 0, 0x2F, quint32(code), 1), true));
    appendSettingToQueue(new SendSDOCommand(can::sdoRequest(m_nodeId, 0x1010, 1, 0x23, 0x65766173, 4), false));
    appendSettingToQueue(new SendNMTFrame(can::ResetNode, quint8(m_nodeId)));
}

void CanDevice::setNodeId(int newNodeId)
{
    if (!isInitialised() || !m_settingsQueue.empty())
        return;
    if (!can::isCorrectNodeId(unsigned(newNodeId))) {
        qWarning("%s", "Invalid node id was passed in CanDevice::setNodeId");
        return;
    }
    if (newNodeId == m_nodeId)
        return;
    // The reset goes to the old id; the node boots up under the new one,
    // which the device then takes over.
    m_expectedNodeId = quint8(newNodeId);
    // Both writes still address the present id, since the node answers to it until the reset. Only
    // the reset entry names the new id, whose boot-up confirms it.
    appendSettingToQueue(new SendSDOCommand(can::sdoRequest(m_nodeId, 0x2000, 0, 0x2F, quint32(newNodeId), 1), true));
    appendSettingToQueue(new SendSDOCommand(can::sdoRequest(m_nodeId, 0x1010, 1, 0x23, 0x65766173, 4), false));
    appendSettingToQueue(new SendNMTFrame(can::ResetNode, quint8(newNodeId), true));
}
