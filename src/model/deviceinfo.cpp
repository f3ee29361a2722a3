#include "model/deviceinfo.h"

#include "model/basedevice.h"
#include "model/basesystemdevice.h"
#include "model/blockreader.h"
#include "model/blockwriter.h"

#include <QBuffer>
#include <QDebug>
#include <QThread>

namespace {

const QChar recordSeparator = QLatin1Char('/');

QStringList connectionTexts(const QList<Connection>& records)
{
    QStringList texts;
    texts.reserve(records.size());
    for (const Connection& record : records)
        texts.append(record.deviceName + recordSeparator + record.signalSignature + recordSeparator
                     + record.slotSignature);
    return texts;
}

/// Reads the items of a description in order and stops at the first one
/// that is missing or damaged: what was read before stays, every later item
/// keeps its default, and `ok()` turns false.
class ItemReader
{
public:
    explicit ItemReader(QDataStream& in) : m_in(&in) {}

    bool ok() const { return m_ok; }

    template <typename T>
    void read(T& item)
    {
        if (!m_ok)
            return;
        T value;
        *m_in >> value;
        if (m_in->status() != QDataStream::Ok) {
            m_ok = false;
            return;
        }
        item = value;
    }

    /// A list is taken whole or not at all. Its element count is checked
    /// against the bytes left, so a forged count cannot make the reader
    /// reserve memory it will never fill; every element takes at least its
    /// 4-byte length.
    template <typename T>
    void readList(QList<T>& list)
    {
        constexpr qint64 minElementSize = 4;
        if (!m_ok)
            return;
        quint32 count = 0;
        *m_in >> count;
        if (m_in->status() != QDataStream::Ok || count > m_in->device()->bytesAvailable() / minElementSize) {
            m_ok = false;
            return;
        }
        QList<T> items;
        items.reserve(int(count));
        for (quint32 i = 0; i < count; ++i) {
            T item;
            *m_in >> item;
            if (m_in->status() != QDataStream::Ok) {
                m_ok = false;
                return;
            }
            items.append(item);
        }
        list = items;
    }

private:
    QDataStream* m_in;
    bool m_ok = true;
};

/// Turns connection texts back into records. Fields after the third are
/// ignored; a text with fewer fields cannot come from a writer, so it is kept
/// with the missing fields empty and reported as damage.
bool toConnections(const QStringList& texts, QList<Connection>& records)
{
    bool wellFormed = true;
    for (const QString& text : texts) {
        const QStringList parts = text.split(recordSeparator, Qt::KeepEmptyParts);
        wellFormed = wellFormed && parts.size() >= 3;
        records.append(Connection(parts.value(0), parts.value(1), parts.value(2)));
    }
    return wellFormed;
}

/// The payload of a block cut short before its stated length: the bytes
/// after the length field, when the field is plausible. A block that is
/// malformed in itself has no payload worth reading.
QByteArray payloadOfCutBlock(const QByteArray& block)
{
    if (block.size() <= BlockReader::headerSize)
        return QByteArray();
    QDataStream header(block);
    header.setByteOrder(QDataStream::BigEndian);
    qint64 length = 0;
    header >> length;
    if (length <= block.size() || length > BlockReader::maxBlockSize)
        return QByteArray();
    return block.mid(int(BlockReader::headerSize));
}

/// Reads the payload's items into `info`; false when any was missing or
/// damaged.
bool readItems(QDataStream& in, DeviceInfo& info)
{
    ItemReader items(in);
    QList<QByteArray> paramBlocks;
    QStringList incomingTexts;
    QStringList outgoingTexts;
    items.read(info.name);
    items.read(info.type);
    items.read(info.initialised);
    items.read(info.description);
    items.read(info.error);
    items.readList(paramBlocks);
    items.readList(info.signalList);
    items.readList(info.slotList);
    items.readList(incomingTexts);
    items.readList(outgoingTexts);
    items.read(info.threadName);

    bool valid = items.ok();
    for (const QByteArray& paramBlock : qAsConst(paramBlocks)) {
        const Param param(paramBlock);
        valid = valid && param.isValidBlock();
        info.params.append(param);
    }
    valid = toConnections(incomingTexts, info.incomingConnections) && valid;
    valid = toConnections(outgoingTexts, info.outgoingConnections) && valid;
    return valid;
}

} // namespace

DeviceInfo::DeviceInfo(const BaseDevice& device) : DeviceInfo(device, true) {}

DeviceInfo::DeviceInfo(const BaseDevice& device, bool withParams)
    : initialised(device.isInitialised())
    , isSystemDevice(dynamic_cast<const BaseSystemDevice*>(&device) != nullptr)
    , name(device.objectName())
    , type(device.type())
    , description(device.description())
    , error(device.getError())
    , signalList(device.getSignals(QString(), false))
    , slotList(device.getSlots(QString(), false))
    , incomingConnections(device.getIncomingConnections())
    , outgoingConnections(device.getOutgoingConnections())
    , threadName(device.thread() ? device.thread()->objectName() : QString())
{
    if (!withParams)
        return;
    const QList<const Param*> deviceParams = device.params();
    params.reserve(deviceParams.size());
    for (const Param* param : deviceParams)
        params.append(*param);
}

DeviceInfo::DeviceInfo(const QByteArray& block)
{
    QByteArray bytes = block;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    BlockReader reader(&buffer);
    if (reader.isOk()) {
        m_validBlock = readItems(reader.stream(), *this);
        return;
    }
    // A block cut short in transit still yields the items it holds whole,
    // so a peer's description is not lost to a few missing bytes; the
    // record reports the damage all the same.
    m_validBlock = false;
    const QByteArray payload = payloadOfCutBlock(block);
    if (payload.isEmpty())
        return;
    QDataStream cut(payload);
    cut.setVersion(reader.stream().version());
    cut.setByteOrder(QDataStream::BigEndian);
    readItems(cut, *this);
}

QByteArray DeviceInfo::toByteArray() const
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        BlockWriter writer(&buffer);
        QList<QByteArray> paramBlocks;
        paramBlocks.reserve(params.size());
        for (const Param& param : params)
            paramBlocks.append(param.toByteArray());
        writer.stream() << name << type << initialised << description << error << paramBlocks << signalList
                        << slotList << connectionTexts(incomingConnections) << connectionTexts(outgoingConnections)
                        << threadName;
    }
    buffer.close();
    return buffer.data();
}

void DeviceInfo::printParams(const QString& prefix) const
{
    for (const Param& param : params)
        qDebug() << prefix << param.name() << "->" << param.raw();
}
