#pragma once

#include <QByteArray>
#include <QList>
#include <QVariant>

class QMetaMethod;
class QObject;

// Calling slots the way a queued connection does, with values a device must
// survive, and waiting for the object's thread to get through them.
namespace QuarnTest {

/// One argument value with a short label for failure messages.
struct HostileValue
{
    QString label;
    QVariant value;
    /// A 1 MiB or 1,000,000-element value, costly to pass.
    bool large = false;
};

/// Values that devices get wrong most often for an argument of the given
/// meta type: zero, not-a-number, the infinities and limits of numbers, empty
/// and 1 MiB texts and byte arrays, empty and 1,000,000-element vectors. A
/// type without its own list gets its default value only. The large values
/// share their data, so copies are cheap.
QList<HostileValue> hostileValues(int typeId);

/// The argument lists for a slot: each argument in turn takes each of its
/// small hostile values while the others hold their defaults; then the
/// large values go together, every argument that has one taking it in the
/// same call, so the costly values come once per slot rather than once per
/// combination.
QList<QList<HostileValue> > hostileCalls(const QMetaMethod& slot);

/// Queues a call of the slot with the arguments, as a connection across
/// threads does: the values are copied and the slot runs in the receiver's
/// thread. False when Qt cannot queue an argument type.
bool queueCall(QObject* receiver, const QMetaMethod& slot, const QList<HostileValue>& arguments);

/// Waits until the object's thread has run every call queued to it before,
/// letting this thread's events run meanwhile, and has delivered here what
/// those calls sent back; false when that takes longer than `timeoutMs` or
/// the object is deleted first.
bool waitForQueuedCalls(QObject* object, int timeoutMs);

} // namespace QuarnTest
