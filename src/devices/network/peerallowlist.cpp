/*
 * Turns a configured list into address and port pairs and tests peers against them. parse()
 * replaces the earlier rules, so an empty text leaves a list that admits nobody, while "*" sets a
 * flag that allows() tests before it looks at the entries.
 */
#include "devices/network/peerallowlist.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

constexpr int maxPort = 65535;

/// "address", "address:port" or "[address]:port"; a bare address with more
/// than one colon is an IPv6 address without a port.
bool parseEntry(const QString& text, QHostAddress* address, int* port)
{
    QString host = text;
    QString portText;
    bool hasPort = false;
    // For "[::1]:502" the bracket closes at index 4, so the host is "::1" and the rest, ":502",
    // gives port 502.
    if (text.startsWith(QLatin1Char('['))) {
        const int close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return false;
            portText = rest.mid(1);
            hasPort = true;
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        const int colon = text.indexOf(QLatin1Char(':'));
        host = text.left(colon);
        portText = text.mid(colon + 1);
        hasPort = true;
    }
    // Only literal addresses pass; a host name is not looked up.
    if (!address->setAddress(host))
        return false;
    *port = -1;
    if (!hasPort)
        return true;
    bool ok = false;
    *port = portText.toInt(&ok);
    return ok && *port >= 0 && *port <= maxPort;
}

} // namespace

bool PeerAllowList::parse(const QString& text, QString* error)
{
    m_entries.clear();
    m_any = false;
    const QStringList items = text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    for (const QString& item : items) {
        if (item == QLatin1String("*")) {
            m_any = true;
            // The items after "*" are still parsed, so a malformed one makes the whole list fail.
            continue;
        }
        Entry entry;
        if (!parseEntry(item, &entry.address, &entry.port)) {
            *error = QCoreApplication::translate("Network", "Allowed peer \"%1\" is not an IP address with an optional port")
                         .arg(item);
            return false;
        }
        m_entries.append(entry);
    }
    return true;
}

bool PeerAllowList::allows(const QHostAddress& address, quint16 port) const
{
    if (m_any)
        return true;
    for (const Entry& entry : m_entries) {
        if ((entry.port < 0 || entry.port == port) && entry.address.isEqual(address, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}
