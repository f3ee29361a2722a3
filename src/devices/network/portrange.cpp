/*
 * Checks a port in 64 bits, so that 65536 gives an error text instead of wrapping to 0.
 */
#include "devices/network/portrange.h"

#include <QCoreApplication>

#include <limits>

QString portRangeError(qint64 port)
{
    constexpr qint64 maxPort = std::numeric_limits<quint16>::max();
    if (port >= 0 && port <= maxPort)
        return QString();
    return QCoreApplication::translate("Network", "Port %1 is outside the range 0..%2").arg(port).arg(maxPort);
}
