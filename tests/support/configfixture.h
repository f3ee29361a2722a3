#pragma once

#include "manager/devicemanager.h"
#include "testdevices.h"

#include <QByteArray>
#include <QLatin1String>
#include <QString>

#include <memory>

// Managers for tests that load configuration files from a temporary folder.
namespace QuarnTest {

/// How long a test waits for a configuration to load and for the manager to
/// report itself initialised.
constexpr int configWaitMs = 5000;

/// A single-threaded manager with each of `Types` registered under the name
/// given at the same place, e.g. `makeManager<TestDevice>("test")`.
template <typename... Types, typename... Names>
std::unique_ptr<DeviceManager> makeManager(const Names&... names)
{
    static_assert(sizeof...(Types) == sizeof...(Names), "one type name for each device type");
    auto manager = std::make_unique<DeviceManager>(false);
    (manager->template registerDeviceType<Types>(QLatin1String(names)), ...);
    return manager;
}

/// A configuration of the current version, marked auto-generated, holding
/// the given entries.
QByteArray currentConfig(const QByteArray& entries = QByteArray());

/// Loads the configuration file and waits until the manager is initialised;
/// false when the load fails or the manager is not initialised in time.
bool loadAndWait(DeviceManager& manager, const QString& path);

/// Writes a current configuration holding the given entries and loads it;
/// the running test fails when either does not succeed.
void writeAndLoad(DeviceManager& manager, const QString& path, const QByteArray& entries = QByteArray());

/// The manager's device of that name as a TestDevice; null when there is
/// none or it is of another class.
TestDevice* testDevice(DeviceManager& manager, const QString& name);

} // namespace QuarnTest
