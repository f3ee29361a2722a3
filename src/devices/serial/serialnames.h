/*
 * Declares the keys and word tables with which the serial devices read their settings. Each table
 * is an `ArgumentsList` told apart by its value type and a tag, with its rows held in a static
 * `arguments`.
 */
#pragma once

#include "devices/serial/argumentslist.h"
#include "quarn_export.h"

#include <QSerialPort>
#include <QString>

// The configuration vocabulary of the serial port devices.

struct SerialDataBits;
// The tags need no definition; they only make each table a distinct type with rows of its own.
struct SerialParity;
struct SerialStopBits;
struct SerialFlowcontrol;
struct SerialBaudrateN;

namespace SerialNames {
QUARN_EXPORT extern const QString dataBitsKey;
QUARN_EXPORT extern const QString parityKey;
QUARN_EXPORT extern const QString stopBitsKey;
QUARN_EXPORT extern const QString flowControlKey;
QUARN_EXPORT extern const QString baudrateKey;
} // namespace SerialNames

using SerialDataBitsTable = ArgumentsList<QSerialPort::DataBits, SerialDataBits>;
using SerialParityTable = ArgumentsList<QSerialPort::Parity, SerialParity>;
using SerialStopBitsTable = ArgumentsList<QSerialPort::StopBits, SerialStopBits>;
using SerialFlowControlTable = ArgumentsList<QSerialPort::FlowControl, SerialFlowcontrol>;
/// Speeds of the native serial device, as terminal-interface constants.
using SerialBaudrateTable = ArgumentsList<long, SerialBaudrateN>;

// A specialisation must be declared before its first use in every source file that uses it;
// otherwise the general template could be instantiated there instead of the rows defined in
// serialnames.cpp.
template <>
QUARN_EXPORT const std::vector<SerialDataBitsTable::Row> SerialDataBitsTable::arguments;
template <>
QUARN_EXPORT const std::vector<SerialParityTable::Row> SerialParityTable::arguments;
template <>
QUARN_EXPORT const std::vector<SerialStopBitsTable::Row> SerialStopBitsTable::arguments;
template <>
QUARN_EXPORT const std::vector<SerialFlowControlTable::Row> SerialFlowControlTable::arguments;
template <>
QUARN_EXPORT const std::vector<SerialBaudrateTable::Row> SerialBaudrateTable::arguments;
