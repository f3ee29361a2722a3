#include "devices/instruments/rotaxdevice.h"

namespace {

const QString addressKey = QStringLiteral("address");

constexpr char markerBit = char(0x80);
constexpr int maxGroups = 4;
constexpr int groupBits = 7;

/// The index of the first byte from `from` on with every bit of the mask set,
/// or -1.
int indexOf(const QByteArray& bytes, char mask, int from)
{
    for (int i = from; i < bytes.size(); ++i) {
        if ((bytes.at(i) & mask) == mask)
            return i;
    }
    return -1;
}

} // namespace

RotaxDevice::RotaxDevice()
{
    addParam(addressKey, QStringLiteral("1"));
}

RotaxDevice::~RotaxDevice() = default;

bool RotaxDevice::initialise()
{
    m_address = *getParam(addressKey);
    return true;
}

void RotaxDevice::update()
{
    // The address of a failed initialisation is not to be trusted.
    if (getState() == Failed)
        return;
    emit write(QByteArray(1, static_cast<char>((m_address & 0xff) | 0x80)));
}

void RotaxDevice::read(QByteArray data)
{
    if (getState() == Failed)
        return;
    for (double value : parse(data))
        emit output(value);
}

QVector<double> RotaxDevice::parse(const QByteArray& data)
{
    m_receiveBuffer.append(data);
    QVector<double> values;
    int start = 0;
    for (int marker = indexOf(m_receiveBuffer, markerBit, 0); marker >= 0;
         marker = indexOf(m_receiveBuffer, markerBit, start)) {
        // A marker with no data in front of it (the echo of the poll byte)
        // and frames of more groups than the value holds give nothing.
        const int groups = marker - start;
        if (groups > 0 && groups <= maxGroups) {
            quint32 value = 0;
            for (int i = 0; i < groups; ++i)
                value |= quint32(m_receiveBuffer.at(start + i) & 0x7f) << (groupBits * i);
            values.append(value);
        }
        start = marker + 1;
    }
    m_receiveBuffer.remove(0, start);
    // Five unmarked bytes already make an overlong frame; more add nothing.
    if (m_receiveBuffer.size() > maxGroups + 1)
        m_receiveBuffer.remove(0, m_receiveBuffer.size() - maxGroups - 1);
    return values;
}
