#pragma once

#include <QtGlobal>

class QObject;

/// Marks a call of the manager into devices of this thread, such as the
/// initialisation, that may reach a host's slot synchronously. A shutdown
/// that the slot starts lets its devices go only once the outermost such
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
    /// Takes the object and deletes it once the outermost call of this
    /// thread has returned. Only while `active()`.
    static void deleteAfterwards(QObject* object);
};
