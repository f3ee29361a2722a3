/*
 * Counts nested manager calls per thread and runs the actions queued during them, in order, once
 * the outermost scope ends.
 */
#include "manager/devicecallscope.h"

#include <QVector>

#include <utility>

namespace {

struct CallsUnderWay
{
    int depth = 0;
    QVector<std::function<void()> > actions;
};

thread_local CallsUnderWay callsUnderWay;

} // namespace

DeviceCallScope::DeviceCallScope()
{
    ++callsUnderWay.depth;
}

DeviceCallScope::~DeviceCallScope()
{
    // The decrement comes first, so active() is already false while the actions run.
    if (--callsUnderWay.depth != 0 || callsUnderWay.actions.isEmpty())
        return;
    // Taken out first: an action may start another call that adds more.
    const QVector<std::function<void()> > actions = std::move(callsUnderWay.actions);
    // A moved-from vector has no promised content, so it is emptied explicitly.
    callsUnderWay.actions.clear();
    for (const std::function<void()>& action : actions)
        action();
}

bool DeviceCallScope::active()
{
    return callsUnderWay.depth > 0;
}

void DeviceCallScope::afterwards(std::function<void()> action)
{
    Q_ASSERT(active());
    callsUnderWay.actions.append(std::move(action));
}
