#include "network/discovery/discoverymethod.h"

DiscoveryMethod::DiscoveryMethod(const QHostAddress& address, quint16 port, QObject* parent)
    : QObject(parent)
    , m_address(address)
    , m_port(port)
{
    // Peers are reported across threads and through queued calls by name.
    qRegisterMetaType<QHostAddress>();
}
