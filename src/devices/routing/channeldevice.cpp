/*
 * Filters numbered input down to one configured channel: initialise() reads the number, and both
 * input() overloads emit a value only when its channel matches and the device has not failed.
 */
#include "devices/routing/channeldevice.h"

namespace {

const QString channelKey = QStringLiteral("channel");

} // namespace

ChannelDevice::ChannelDevice()
{
    Param* param = addParam(channelKey, QStringLiteral("0"), QStringList(), true);
    param->setDisplayName(tr("Channel"));
    param->setDescription(tr("Channel number to filter input data"));
}

ChannelDevice::~ChannelDevice() = default;

// Returns true even when the number cannot be read; m_channel and m_hasChannel are then left as
// they were.
bool ChannelDevice::initialise()
{
    Param* param = getParam(channelKey);
    const int value = *param;
    // A text that is no number fails through the parameter model; it must not
    // select channel 0 meanwhile.
    if (param->isOk()) {
        m_channel = value;
        m_hasChannel = true;
    }
    setDescription(QStringLiteral("Channel #") + QString::number(value));
    return true;
}

void ChannelDevice::input(int channel, double value)
{
    if (getState() == Failed)
        return;
    if (m_hasChannel && channel == m_channel)
        emit output(value);
}

void ChannelDevice::input(int channel, bool value)
{
    if (getState() == Failed)
        return;
    if (m_hasChannel && channel == m_channel)
        emit output(value);
}
