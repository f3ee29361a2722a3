/*
 * Holds the fields of one CANopen frame as parameters and turns each trigger into a finished frame
 * array. initialise() reads and checks the fields, so the slots can cast them to narrower types
 * without loss. input() serves function code 0 alone, while inputPayload() picks the builder by
 * function code and adds the incoming bytes where the frame has room for them. The arrays have a
 * standard two-byte identifier and go out through output().
 */
#include "devices/can/canmessage.h"

#include "devices/can/canframe.h"

namespace {

const QString functionCodeKey = QStringLiteral("functionCode");
const QString nodeIdKey = QStringLiteral("nodeId");
const QString commandKey = QStringLiteral("command");
const QString fullObjectIndexKey = QStringLiteral("fullObjectIndex");

} // namespace

CanMessage::CanMessage()
{
    Param* param = addParam(functionCodeKey, QStringLiteral("0x600"), QStringList(), true);
    param->setDisplayName(tr("Function Code"));
    param->setDescription(tr("Function code [4 usable bits + 7 bits that are reserved for node id] of CANopen frame"));
    param = addParam(nodeIdKey, QStringLiteral("0xF"), QStringList(), true);
    param->setDisplayName(tr("Node ID"));
    param->setDescription(tr("Node id [7 bits] of physical device that associated with this logic device."));
    param = addParam(commandKey, QStringLiteral("0x40"), QStringList(), true);
    param->setDisplayName(tr("Command"));
    param->setDescription(tr("Command code [4 byte] of CANopen frame."));
    param = addParam(fullObjectIndexKey, QStringLiteral("0x601000"), QStringList(), true);
    param->setDisplayName(tr("Full Object Index"));
    param->setDescription(tr("Full object index [2 bytes of object index + 1 byte of subindex] of CANopen frame."));
}

bool CanMessage::initialise()
{
    // Node id bits are masked off, as the node has its own parameter: 0x60F becomes 0x600.
    m_functionCode = HexInt(*getParam(functionCodeKey)) & 0x780;
    m_nodeId = HexInt(*getParam(nodeIdKey));
    m_command = HexInt(*getParam(commandKey));
    m_fullObjectIndex = HexInt(*getParam(fullObjectIndexKey));
    if (!paramsOk())
        return false;
    // The mask leaves 0x780 as the one value that can fail here.
    if (m_functionCode > 0x700)
        return error(tr("Invalid value for function code."));
    // Accepts 1 to 127. Node 0 is refused, and a negative number becomes a huge unsigned one and
    // fails too.
    if (!can::isCorrectNodeId(unsigned(m_nodeId)))
        return error(tr("Invalid value for \"Node Id\"."));
    if (quint32(m_command) > 255)
        return error(tr("Command value must occupy only 1 byte."));
    if (quint32(m_fullObjectIndex) > 0xFFFFFF)
        return error(tr("Full object id must occupy only 3 byte."));
    return true;
}

void CanMessage::input()
{
    // Without a payload there is only enough for an NMT command, which consists of the command and
    // the node id.
    if (!isInitialised() || m_functionCode != 0)
        return;
    can::CanFrame frame;
    frame.nodeId = quint32(m_nodeId);
    frame.fullObjectIndex = quint32(m_fullObjectIndex);
    frame.command = quint8(m_command);
    m_lastMessage = can::buildNMTCanFrame(frame);
    emit output(m_lastMessage);
}

void CanMessage::inputPayload(QByteArray payload)
{
    if (!isInitialised())
        return;
    can::CanFrame frame;
    frame.functionCode = m_functionCode;
    frame.nodeId = quint32(m_nodeId);
    frame.fullObjectIndex = quint32(m_fullObjectIndex);
    frame.command = quint8(m_command);
    frame.data = payload;
    // The order goes from the special layouts to the general one. With the default parameters and
    // an empty payload the SDO builder gives 0F 06 40 10 60 00 00 00 00 00. For function code 0
    // the payload serves as a trigger and its bytes are ignored.
    if (can::isSDOIdentifier(unsigned(m_functionCode)))
        m_lastMessage = can::buildSDOCanFrame(frame);
    else if (m_functionCode == 0)
        m_lastMessage = can::buildNMTCanFrame(frame);
    else
        m_lastMessage = can::buildPDOCanFrame(frame);
    // Empty means that the payload was too long: more than 4 bytes for an SDO frame, more than 8
    // for a PDO-like one. The frame is skipped whole, never cut short.
    if (m_lastMessage.isEmpty()) {
        qWarning("%s", qUtf8Printable(tr("Invalid payload. Skip frame")));
        return;
    }
    emit output(m_lastMessage);
}
