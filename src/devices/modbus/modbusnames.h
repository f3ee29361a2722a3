#pragma once

#include "quarn_export.h"

#include <QString>

// The configuration vocabulary of the Modbus master device, in the order its
// parameters are declared.
namespace ModbusNames {
QUARN_EXPORT extern const QString address;
QUARN_EXPORT extern const QString command;
QUARN_EXPORT extern const QString registerKey;
QUARN_EXPORT extern const QString length;
QUARN_EXPORT extern const QString crcEnabled;
QUARN_EXPORT extern const QString protocol;
QUARN_EXPORT extern const QString protocolRtu;
QUARN_EXPORT extern const QString protocolTcp;
QUARN_EXPORT extern const QString protocolTcpNoLength;
QUARN_EXPORT extern const QString parseWriteResponse;
QUARN_EXPORT extern const QString waitLongResponse;
} // namespace ModbusNames
