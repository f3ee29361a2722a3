/*
 * Holds the parameter keys and protocol option texts in one place, because the device declares its
 * parameters with them and later looks them up, and picks the framing, by the very same strings.
 */
#include "devices/modbus/modbusnames.h"

namespace ModbusNames {
const QString address = QStringLiteral("address");
const QString command = QStringLiteral("command");
const QString registerKey = QStringLiteral("register");
const QString length = QStringLiteral("length");
const QString crcEnabled = QStringLiteral("crcEnabled");
const QString protocol = QStringLiteral("protocol");
const QString protocolRtu = QStringLiteral("RTU");
const QString protocolTcp = QStringLiteral("Modbus TCP");
const QString protocolTcpNoLength = QStringLiteral("TCP no length");
const QString parseWriteResponse = QStringLiteral("parse write response");
const QString waitLongResponse = QStringLiteral("wait long response");
} // namespace ModbusNames
