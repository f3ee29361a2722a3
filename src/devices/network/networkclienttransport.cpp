/*
 * Polls for unrequested data and spreads each answer over the output signals, raw bytes first and
 * named numbers last.
 */
#include "devices/network/networkclienttransport.h"

NetworkClientTransport::NetworkClientTransport() = default;

NetworkClientTransport::~NetworkClientTransport() = default;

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
    // May be null, since update() polls without a place for the text.
    if (receive)
        *receive = text;
    emit output(text);
    for (const NamedValue& value : m_variables.read(text))
        emit outputVariable(value.first, value.second);
}
