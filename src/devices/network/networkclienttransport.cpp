#include "devices/network/networkclienttransport.h"

#include "devices/network/portrange.h"

namespace {

const QString addressKey = QStringLiteral("address");
const QString portKey = QStringLiteral("port");
const QString timeoutKey = QStringLiteral("timeout");
const QString forceDelayKey = QStringLiteral("forceDelay");
const QString blockingKey = QStringLiteral("blocking");

} // namespace

NetworkClientTransport::NetworkClientTransport() = default;

NetworkClientTransport::~NetworkClientTransport() = default;

void NetworkClientTransport::addServerParams(const QString& addressDescription, const QString& portDescription)
{
    Param* param = addParam(addressKey, QStringList());
    param->setDisplayName(tr("Address"));
    param->setDescription(addressDescription);

    param = addParam(portKey, QStringList());
    param->setDisplayName(tr("Port"));
    param->setDescription(portDescription);

    param = addParam(timeoutKey, QStringLiteral("50"));
    param->setDisplayName(tr("Timeout"));
    param->setDescription(tr("Maximum response waiting time in milliseconds"));
    param->setUnit(tr("ms"));
}

void NetworkClientTransport::addForceDelayParam()
{
    Param* param = addParam(forceDelayKey, QStringLiteral("0"));
    param->setDisplayName(tr("Force delay"));
    param->setDescription(tr("Delay in milliseconds to be kept between reading data and writing new data"));
    param->setUnit(tr("ms"));
}

void NetworkClientTransport::addBlockingParam(const QString& description)
{
    Param* param = addParam(blockingKey, QStringLiteral("false"), blockingOptions(), true);
    param->setDisplayName(tr("Blocking"));
    param->setDescription(description);
}

bool NetworkClientTransport::readServerParams()
{
    m_address = static_cast<QString>(*getParam(addressKey));
    m_port = *getParam(portKey);
    m_timeout = *getParam(timeoutKey);
    m_forceDelay = *getParam(forceDelayKey);
    m_blocking = blockingModeFromText(*getParam(blockingKey));
    if (!paramsOk())
        return false;
    const QString portError = portRangeError(m_port);
    if (!portError.isEmpty())
        return error(portError);
    setDescription(QStringLiteral("%1:%2").arg(m_address).arg(m_port));
    return true;
}

void NetworkClientTransport::update()
{
    readAnswer(-1, nullptr);
}

void NetworkClientTransport::deliverToOutputs(const QByteArray& answer, QString* receive)
{
    emit output(answer);
    emit output(answer, QString());
    const int zero = answer.indexOf('\0');
    const QString text = QString::fromUtf8(zero < 0 ? answer : answer.left(zero));
    if (receive)
        *receive = text;
    emit output(text);
    for (const NamedValue& value : m_variables.read(text))
        emit outputVariable(value.first, value.second);
}
