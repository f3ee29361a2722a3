#pragma once

#include <QString>

/// A device's description as a device keeps it: a text longer than
/// `maxLength` characters is cut there and followed by "...".
namespace DeviceDescriptionText {

constexpr int maxLength = 30;

inline QString kept(const QString& text)
{
    return text.size() > maxLength ? text.left(maxLength) + QStringLiteral("...") : text;
}

} // namespace DeviceDescriptionText
