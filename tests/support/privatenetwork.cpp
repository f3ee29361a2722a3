/*
 * Tells from the list of network interfaces whether a test may send multicast or broadcast, and
 * supplies the skip message.
 */
#include "privatenetwork.h"

#include <QNetworkInterface>

namespace QuarnTest {

bool inPrivateNetwork()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    // Without this check an empty list would pass the loop and count as private.
    if (interfaces.isEmpty())
        return false;
    for (const QNetworkInterface& interface : interfaces) {
        if (!interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            return false;
    }
    return true;
}

QString privateNetworkRequired()
{
    return QStringLiteral("needs a private network namespace: run it through tests/network/netns-run.sh "
                          "(as CTest does), never on the machine's network");
}

} // namespace QuarnTest
