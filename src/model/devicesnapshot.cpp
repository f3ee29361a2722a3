#include "model/devicesnapshot.h"

#include "model/basedevice.h"

DeviceSnapshot::DeviceSnapshot(const BaseDevice& device) : m_info(device, false)
{
    const QList<const Param*> deviceParams = device.params();
    m_params.reserve(std::size_t(deviceParams.size()));
    for (const Param* param : deviceParams)
        m_params.push_back(*param);
}

DeviceSnapshot::DeviceSnapshot(DeviceInfo info) : m_info(std::move(info)) {}

DeviceInfo DeviceSnapshot::toDeviceInfo() const
{
    DeviceInfo info = m_info;
    info.params.reserve(info.params.size() + int(m_params.size()));
    for (const Param& param : m_params)
        info.params.append(param);
    return info;
}

QByteArray DeviceSnapshot::toByteArray() const
{
    // Made into a record where it is sent, so the list's allocations are
    // made and freed by one thread.
    return toDeviceInfo().toByteArray();
}
