/*
 * Keeps the latest value of each named variable with its arrival time and turns the unexpired ones
 * into text for a server to send. inputVariable() fills the store, and takeVariableText() prunes
 * and formats it. readSettings() supplies the expiry and precision used there as well as the bind
 * address, port and peer list for the derived server, so it has to succeed before the server
 * binds.
 */
#include "devices/network/variableserverbase.h"

#include "devices/network/portrange.h"
#include "devices/network/variabletext.h"

#include <QDateTime>
#include <QDebug>

namespace {

const QString addressKey = QStringLiteral("address");
const QString portKey = QStringLiteral("port");
const QString expireTimeKey = QStringLiteral("expireTime");
const QString precisionKey = QStringLiteral("variablePrecision");
const QString allowedPeersKey = QStringLiteral("allowedPeers");

// Wall-clock time in seconds with a millisecond fraction, the unit that the stamps and the expiry
// share.
double now()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

VariableServerBase::VariableServerBase(const QString& protocol)
{
    Param* param = addParam(addressKey, QStringLiteral("127.0.0.1"));
    param->setDisplayName(tr("Address"));
    param->setDescription(tr("IP address to bind the %1 server to").arg(protocol));

    param = addParam(portKey, QStringLiteral("5000"));
    param->setDisplayName(tr("Port"));
    param->setDescription(tr("%1 port number to listen on").arg(protocol));

    param = addParam(expireTimeKey, QStringLiteral("1000"));
    param->setDisplayName(tr("Expire time"));
    param->setDescription(tr("Time in milliseconds after which variable values expire if not updated"));
    param->setUnit(tr("ms"));

    param = addParam(precisionKey, QStringLiteral("6"));
    param->setDisplayName(tr("Variable precision"));
    param->setDescription(tr("Number of decimal places for variable values in output"));

    // Peers that are let in: anyone who reaches the port would otherwise
    // read every value and feed the graph.
    param = addParam(allowedPeersKey, QStringLiteral("127.0.0.1"));
    param->setDisplayName(tr("Allowed peers"));
    param->setDescription(tr("IP addresses, each optionally with \":port\", separated by commas, that may connect "
                             "or send; \"*\" lets in any peer"));
}

VariableServerBase::~VariableServerBase() = default;

void VariableServerBase::inputVariable(QString name, double value)
{
    // A repeated name replaces the old value and restarts its age.
    m_variables.insert(name, Variable{value, now()});
}

bool VariableServerBase::readSettings()
{
    const QString address = *getParam(addressKey);
    const qint32 port = *getParam(portKey);
    const int expireTime = *getParam(expireTimeKey);
    m_precision = *getParam(precisionKey);
    const QString allowedPeers = *getParam(allowedPeersKey);
    if (!paramsOk())
        return false;
    // Dividing by 1000.0 keeps the fraction: 1500 ms becomes 1.5 s, where integer division would
    // give 1.
    m_expiry = expireTime / 1000.0;
    // Checked while still 32 bits wide, because the cast below would turn 65537 into 1.
    const QString portError = portRangeError(port);
    if (!portError.isEmpty())
        return error(portError);
    m_port = static_cast<quint16>(port);
    // A host name would turn into a null address, which listens everywhere.
    if (!m_address.setAddress(address))
        return error(tr("Address \"%1\" is not an IP address").arg(address));
    QString peersError;
    if (!m_allowedPeers.parse(allowedPeers, &peersError))
        return error(peersError);
    if (m_allowedPeers.allowsAny())
        qWarning().noquote() << objectName() << ": lets in any peer that reaches" << address << port;
    setDescription(QStringLiteral("%1:%2").arg(address).arg(port));
    return true;
}

QByteArray VariableServerBase::takeVariableText()
{
    const double stamp = now();
    QString text;
    for (auto it = m_variables.begin(); it != m_variables.end();) {
        // An age equal to the expiry counts as expired. With an expiry of 1.0 s, a value 0.4 s old
        // is written and stays for the next call, while one 1.0 s old is erased.
        if (stamp - it->stamp < m_expiry) {
            appendVariable(text, it.key(), it->value, m_precision);
            ++it;
        } else {
            it = m_variables.erase(it);
        }
    }
    // Latin-1 has one byte per character; characters outside it do not survive the conversion.
    return text.toLatin1();
}
