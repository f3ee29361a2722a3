/*
 * Decodes raw answer bytes and filters answers by receiver name, so that several line devices can
 * share one transport.
 */
#include "devices/lineprotocols/lineanswer.h"

#include "model/basedevice.h"

namespace LineAnswer {

QString text(const QByteArray& data)
{
    const int zero = data.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? data : data.left(zero));
}

bool isFor(const BaseDevice& device, const QString& receiver)
{
    return device.isInitialised() && (receiver.isEmpty() || receiver == device.objectName());
}

} // namespace LineAnswer
