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

QByteArray DeviceSnapshot::encoded() const
{
    std::call_once(m_encodedOnce, [this] { m_encoded = toByteArray(); });
    return m_encoded;
}

namespace {

// The sizes of what QDataStream writes: a length, then UTF-16 characters
// or bytes; a null text or array writes the length alone.
qint64 textSize(const QString& text)
{
    return 4 + 2 * qint64(text.size());
}

qint64 textsSize(const QStringList& texts)
{
    qint64 size = 4;
    for (const QString& text : texts)
        size += textSize(text);
    return size;
}

qint64 connectionsSize(const QList<Connection>& records)
{
    // Each record travels as one text: device "/" signal "/" slot.
    qint64 size = 4;
    for (const Connection& record : records)
        size += 4 + 2 * qint64(record.deviceName.size() + record.signalSignature.size() + record.slotSignature.size() + 2);
    return size;
}

// A parameter's own block inside the list of parameter blocks.
qint64 paramBlockSize(const Param& param)
{
    constexpr qint64 blockLength = 8;
    constexpr qint64 flag = 1;
    return 4 + blockLength + textSize(param.name()) + textSize(param.typeString()) + textSize(param.raw())
           + textsSize(param.options()) + flag + textSize(param.displayName()) + textSize(param.description())
           + flag + textSize(param.unit());
}

} // namespace

qint64 DeviceSnapshot::encodedSize() const
{
    constexpr qint64 blockLength = 8;
    constexpr qint64 flag = 1;
    qint64 params = 4;
    for (const Param& param : m_info.params)
        params += paramBlockSize(param);
    for (const Param& param : m_params)
        params += paramBlockSize(param);
    return blockLength + textSize(m_info.name) + textSize(m_info.type) + flag + textSize(m_info.description)
           + textSize(m_info.error) + params + textsSize(m_info.signalList) + textsSize(m_info.slotList)
           + connectionsSize(m_info.incomingConnections) + connectionsSize(m_info.outgoingConnections)
           + textSize(m_info.threadName);
}
