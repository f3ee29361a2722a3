/*
 * Works in both directions on one channel name, which initialise() reads from the parameters.
 * Inputs that carry a name are compared with it, case included, and emitted without the name when
 * equal. Inputs without a name are emitted together with it, so two devices set to the same name
 * can form the two ends of a channel.
 */
#include "devices/routing/namedchanneldevice.h"

#include <cmath>

namespace {

const QString channelNameKey = QStringLiteral("channelName");

} // namespace

NamedChannelDevice::NamedChannelDevice()
{
    Param* param = addParam(channelNameKey, QStringLiteral("channel1"), QStringList(), true);
    param->setDisplayName(tr("Channel name"));
    param->setDescription(tr("Name of the channel to filter input data"));
}

NamedChannelDevice::~NamedChannelDevice() = default;

bool NamedChannelDevice::initialise()
{
    m_channelName = static_cast<QString>(*getParam(channelNameKey));
    setDescription(m_channelName);
    return true;
}

void NamedChannelDevice::input(QString channel, double value)
{
    if (channel != m_channelName)
        return;
    // A NaN goes out as nan(1) in place of output(double), so receivers of that signal need not
    // test for it.
    if (std::isnan(value))
        emit nan(1);
    else
        emit output(value);
}

void NamedChannelDevice::input(QString channel, int value)
{
    if (channel == m_channelName)
        emit output(value);
}

void NamedChannelDevice::input(QString channel, QString value)
{
    if (channel == m_channelName)
        emit output(value);
}

void NamedChannelDevice::input(QString channel, QByteArray value)
{
    if (channel == m_channelName)
        emit output(value);
}

void NamedChannelDevice::input(QString channel, bool value)
{
    if (channel == m_channelName)
        emit output(value);
}

// A bare trigger carries no value, so it is sent as true.
void NamedChannelDevice::input()
{
    emit output(m_channelName, true);
}

void NamedChannelDevice::input(bool value)
{
    emit output(m_channelName, value);
}

void NamedChannelDevice::input(double value)
{
    emit output(m_channelName, value);
}
