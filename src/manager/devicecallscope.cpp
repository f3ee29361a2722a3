#include "manager/devicecallscope.h"

#include <QObject>
#include <QPointer>
#include <QVector>

namespace {

struct CallsUnderWay
{
    int depth = 0;
    QVector<QPointer<QObject> > released;
};

thread_local CallsUnderWay callsUnderWay;

} // namespace

DeviceCallScope::DeviceCallScope()
{
    ++callsUnderWay.depth;
}

DeviceCallScope::~DeviceCallScope()
{
    if (--callsUnderWay.depth != 0 || callsUnderWay.released.isEmpty())
        return;
    // Taken out first: deleting one may start another call that releases more.
    const QVector<QPointer<QObject> > released = std::move(callsUnderWay.released);
    callsUnderWay.released.clear();
    for (const QPointer<QObject>& object : released)
        delete object.data();
}

bool DeviceCallScope::active()
{
    return callsUnderWay.depth > 0;
}

void DeviceCallScope::deleteAfterwards(QObject* object)
{
    Q_ASSERT(active());
    callsUnderWay.released.append(object);
}
