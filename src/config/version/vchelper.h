#pragma once

#include "quarn_export.h"

#include <yaml-cpp/yaml.h>

#include <functional>
#include <string>
#include <vector>

/// Tree edits that the configuration upgrade applies to device entries.
///
/// All texts are compared exactly unless an operation says otherwise. The
/// edits never lose a value: a rename whose new name is already taken in
/// the same entry, or a connection edit that does not fit the sender's text,
/// leaves that item as it was and logs a warning naming the device.
namespace VCHelper {

/// Put before widget parameter names by the widget edits.
inline constexpr const char* widgetPrefix = "widget/";
/// The sender-id argument that the serial connection edits remove.
inline constexpr const char* rmValue = ",QString";

/// One device entry of a document: its name, for messages, and its map.
struct DeviceEntry
{
    std::string name;
    YAML::Node node;
};

using DeviceAction = std::function<void(DeviceEntry& device)>;
/// Edits one connection's key and value; false when the pair does not fit
/// the edit, in which case the caller keeps the pair as it was.
using SignalEdit = std::function<bool(std::string& key, std::string& value)>;

/// Runs `action` on every device entry whose type, lower-cased, equals `type`.
QUARN_EXPORT void ForEachYamlDeviceWithType(YAML::Node& document, const std::string& type,
                                            const DeviceAction& action);
QUARN_EXPORT void ForEachSignal(DeviceEntry& device, const SignalEdit& edit);

QUARN_EXPORT void renameParameter(DeviceEntry& device, const std::string& from, const std::string& to);
QUARN_EXPORT void renameParameterValue(DeviceEntry& device, const std::string& from, const std::string& to);
QUARN_EXPORT void addParameter(DeviceEntry& device, const std::string& name, const std::string& value);
/// Names are matched without regard to letter case; the prefix goes before
/// the name as it was written.
QUARN_EXPORT void addPrefixToParams(DeviceEntry& device, const std::vector<std::string>& names,
                                    const std::string& prefix);
QUARN_EXPORT void addWidgetPrefix(DeviceEntry& device);
QUARN_EXPORT void changeDeviceType(DeviceEntry& device, const std::string& type);
QUARN_EXPORT void removeConnection(DeviceEntry& device, const std::string& slot, const std::string& signal);
QUARN_EXPORT void connectModbusRegisterSignalSlotWithRegister(DeviceEntry& device);
QUARN_EXPORT void renameOldBinarySlots(DeviceEntry& device);

QUARN_EXPORT bool deleteSerialSenderId(std::string& key, std::string& value);
QUARN_EXPORT bool replaceQStringWithQByteArray(std::string& key, std::string& value);

} // namespace VCHelper
