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

/// Reads an element count and checks it against the bytes left, so that a
/// forged count cannot make the reader reserve memory it will never fill.
/// Every element of the lists read here takes at least its 4-byte length.
bool readCount(QDataStream& in, quint32& count)
{
    constexpr qint64 minElementSize = 4;
    in >> count;
    return in.status() == QDataStream::Ok && count <= in.device()->bytesAvailable() / minElementSize;
}

template <typename T>
bool readList(QDataStream& in, QList<T>& list)
{
    quint32 count = 0;
    if (!readCount(in, count))
        return false;
    list.clear();
    list.reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        T item;
        in >> item;
        if (in.status() != QDataStream::Ok)
            return false;
        list.append(item);
    }
    return true;
}

bool readConnections(QDataStream& in, QList<Connection>& records)
{
    QStringList texts;
    if (!readList(in, texts))
        return false;
    for (const QString& text : texts) {
        const QStringList parts = text.split(recordSeparator, Qt::KeepEmptyParts);
        if (parts.size() != 3)
            return false;
        records.append(Connection(parts.at(0), parts.at(1), parts.at(2)));
    }
    return true;
}

} // namespace

DeviceInfo::DeviceInfo(const BaseDevice& device)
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
    QDataStream& in = reader.stream();

    DeviceInfo read;
    QList<QByteArray> paramBlocks;
    bool ok = reader.isOk();
    if (ok) {
        in >> read.name >> read.type >> read.initialised >> read.description >> read.error;
        ok = in.status() == QDataStream::Ok && readList(in, paramBlocks) && readList(in, read.signalList)
            && readList(in, read.slotList) && readConnections(in, read.incomingConnections)
            && readConnections(in, read.outgoingConnections);
    }
    if (ok) {
        in >> read.threadName;
        ok = in.status() == QDataStream::Ok;
    }
    for (int i = 0; ok && i < paramBlocks.size(); ++i) {
        const Param param(paramBlocks.at(i));
        ok = param.isValidBlock();
        read.params.append(param);
    }

    if (!ok) {
        m_validBlock = false;
        return;
    }
    *this = read;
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
