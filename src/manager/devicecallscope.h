#pragma once

#include <QtGlobal>

#include <functional>

/// Marks a call of the manager into devices of this thread, such as the
/// initialisation, that may reach a host's slot synchronously. A shutdown
/// that the slot starts hands its devices on only once the outermost such
/// call has returned, since the device that fed the slot is still inside its
/// own call; this holds without an event loop, as in a host that loads
/// before it enters one.
class DeviceCallScope
{
public:
    DeviceCallScope();
    ~DeviceCallScope();
    Q_DISABLE_COPY(DeviceCallScope)

    /// Whether such a call is under way in this thread.
    static bool active();
    /// Runs `action` once the outermost call of this thread has returned.
    /// Only while `active()`. A call that the host made into a device
    /// directly may still be running further up then, so the action does
    /// not delete what a device's call may be inside.
    static void afterwards(std::function<void()> action);
};
