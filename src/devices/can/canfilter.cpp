/*
 * Picks CANopen frames out of a stream of frame arrays by comparing their decoded fields with
 * three configured numbers. initialise() reads and range-checks those numbers, and nothing passes
 * until it has succeeded. Both input slots end in filter() and differ just in the identifier width
 * they hand over, which decides whether the payload starts after 2 or 4 bytes. A matching frame
 * leaves as bare payload, so receivers do not learn which node sent it.
 */
#include "devices/can/canfilter.h"

#include "devices/can/canframe.h"

namespace {

const QString functionCodeKey = QStringLiteral("functionCode");
const QString commandKey = QStringLiteral("command");
const QString fullObjectIndexKey = QStringLiteral("fullObjectIndex");

} // namespace

CanFilter::CanFilter()
{
    Param* param = addParam(functionCodeKey, QStringLiteral("0x580"), QStringList(), true);
    param->setDisplayName(tr("Function Code"));
    param->setDescription(tr("Function code [4 usable bits + 7 bits that are reserved for node id] of CANopen "
                             "frame.\nNode id doesn't respect in message filtering process."));
    param = addParam(commandKey, QStringLiteral("0x40"), QStringList(), true);
    param->setDisplayName(tr("Command"));
    param->setDescription(tr("Command code [4 byte] of CANopen frame.\nUsed only for SDO transmission frames."));
    param = addParam(fullObjectIndexKey, QStringLiteral("0x601000"), QStringList(), true);
    param->setDisplayName(tr("Full Object Index"));
    param->setDescription(tr("Full object index [2 bytes of object index + 1 byte of subindex] of CANopen "
                             "frame\nUsed only for SDO transmission frames."));
}

bool CanFilter::initialise()
{
    // The mask keeps bits 7 to 10, so a code given with a node id still works: 0x58F becomes
    // 0x580.
    m_functionCode = HexInt(*getParam(functionCodeKey)) & 0x780;
    m_command = HexInt(*getParam(commandKey));
    m_fullObjectIndex = HexInt(*getParam(fullObjectIndexKey));
    if (!paramsOk())
        return false;
    if (m_functionCode > 0x700)
        return error(tr("Invalid value for function code."));
    // The unsigned cast turns a negative number into a huge one, so one comparison guards both
    // ends of the range.
    if (quint32(m_command) > 255)
        return error(tr("Command value must occupy only 1 byte."));
    if (quint32(m_fullObjectIndex) > 0xFFFFFF)
        return error(tr("Full object id must occupy only 3 byte."));
    return true;
}

void CanFilter::inputStandartFrame(QByteArray frame)
{
    filter(frame, can::StandardIdentifier);
}

void CanFilter::inputExtendedFrame(QByteArray frame)
{
    filter(frame, can::ExtendedIdentifier);
}

void CanFilter::filter(const QByteArray& frame, int identifierBits)
{
    if (!isInitialised())
        return;
    const auto size = can::CanIdentifierSize(identifierBits);
    can::CanFrame parsed;
    if (!can::parseCanFrame(frame, size, &parsed)) {
        qWarning("%s", qUtf8Printable(tr("Corrupted CAN frame!")));
        return;
    }
    // A 29-bit identifier is no CANopen frame, whatever its low 11 bits say.
    if (!can::hasCanOpenIdentifier(frame, size))
        return;
    if (parsed.functionCode != m_functionCode)
        return;
    // Command and object count for 0x580 and 0x600 alone. For other codes the parser leaves both
    // at 0, so comparing them would drop wanted frames.
    if (can::isSDOIdentifier(unsigned(m_functionCode)) &&
        (parsed.command != m_command || parsed.fullObjectIndex != quint32(m_fullObjectIndex)))
        return;
    emit output(parsed.data);
}
