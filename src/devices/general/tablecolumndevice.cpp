/*
 * Adds the configured channel number to plain values and, the other way round, strips it from
 * numbered values that carry the same one. The number is read at initialisation; a failed device
 * emits nothing.
 */
#include "devices/general/tablecolumndevice.h"

namespace {

const QString channelKey = QStringLiteral("Channel");

} // namespace

TableColumnDevice::TableColumnDevice()
{
    Param* param = addParam(channelKey, QStringLiteral("0"), QStringList(), true);
    param->setDisplayName(tr("Channel"));
    param->setDescription(tr("Column number (channel) in the table"));
}

TableColumnDevice::~TableColumnDevice() = default;

bool TableColumnDevice::initialise()
{
    m_channel = *getParam(channelKey);
    setDescription(QLatin1Char('#') + QString::number(m_channel));
    return true;
}

void TableColumnDevice::input(double data)
{
    if (getState() == Failed)
        return;
    emit output(m_channel, data);
}

void TableColumnDevice::input(QString data)
{
    if (getState() == Failed)
        return;
    emit output(m_channel, data);
}

void TableColumnDevice::input(int channel, double data)
{
    if (getState() == Failed)
        return;
    // Values for other channels are dropped silently: with channel 2, input(2, 7.5) emits 7.5 and
    // input(3, 7.5) nothing.
    if (channel == m_channel)
        emit output(data);
}
