#pragma once

#include <QByteArray>
#include <QString>

class BaseDevice;

// What the ASCII line devices share when they take an answer from a
// transport.
namespace LineAnswer {

/// The answer's bytes up to the first zero byte, decoded as UTF-8.
QString text(const QByteArray& data);

/// Whether an answer passed with `receiver` is for the device: only while it
/// is initialised, and only when the receiver is empty (every listener) or
/// exactly the device's name.
bool isFor(const BaseDevice& device, const QString& receiver);

} // namespace LineAnswer
