#include "network/remotedeviceconnection.h"

#include "network/remotedeviceconnectionblock.h"

#include <QBuffer>
#include <QDataStream>
#include <QDebug>

#include <array>

namespace {

// The bridge's own slots, counted from its meta-object's method offset.
enum BridgeSlot { InputSlot = 0, ProcessDataSlot = 1, BridgeSlotCount = 2 };

/// True when QDataStream can write values of the type, tried on a default
/// value; Qt's own types can, a program's types only with stream operators.
bool isStreamable(int type)
{
    if (type == QMetaType::UnknownType)
        return false;
    void* value = QMetaType::create(type);
    if (!value)
        return false;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QDataStream stream(&sink);
    const bool saved = QMetaType::save(stream, type, value);
    QMetaType::destroy(type, value);
    return saved;
}

} // namespace

RemoteDeviceConnection::RemoteDeviceConnection(bool receiving, QObject* object, QString signature)
    : m_object(object)
    , m_receiving(receiving)
{
    if (!object) {
        qWarning() << "RemoteDeviceConnection: no object for" << signature;
        return;
    }
    const QByteArray normalised = QMetaObject::normalizedSignature(signature.toUtf8().constData());
    if (receiving)
        buildReceivingEnd(normalised);
    else
        buildSendingEnd(normalised);
}

RemoteDeviceConnection::~RemoteDeviceConnection() = default;

void RemoteDeviceConnection::buildSendingEnd(const QByteArray& signature)
{
    const QMetaObject* meta = m_object->metaObject();
    const int index = meta->indexOfSignal(signature.constData());
    if (index < 0) {
        qWarning() << "RemoteDeviceConnection:" << m_object->objectName() << "has no signal" << signature;
        return;
    }
    m_method = meta->method(index);
    for (int i = 0; i < m_method.parameterCount(); ++i) {
        int type = m_method.parameterType(i);
        if (!isStreamable(type)) {
            qWarning().noquote() << QStringLiteral("RemoteDeviceConnection: values of type %1 of %2 cannot cross to "
                                                   "another host; they travel as invalid values")
                                        .arg(QString::fromLatin1(m_method.parameterTypes().at(i)),
                                             QString::fromLatin1(signature));
            type = QMetaType::UnknownType;
        }
        m_valueTypes.append(type);
    }
    // Connected by index and without the receiver's generated meta-call, so
    // that every emission reaches qt_metacall() with its full argument array.
    const int input = metaObject()->methodOffset() + InputSlot;
    QMetaObject::connect(m_object, index, this, input, Qt::AutoConnection);
}

void RemoteDeviceConnection::buildReceivingEnd(const QByteArray& signature)
{
    const QMetaObject* meta = m_object->metaObject();
    const int index = meta->indexOfMethod(signature.constData());
    if (index < 0) {
        qWarning() << "RemoteDeviceConnection:" << m_object->objectName() << "has no slot" << signature;
        return;
    }
    m_method = meta->method(index);
}

int RemoteDeviceConnection::qt_metacall(QMetaObject::Call call, int id, void** arguments)
{
    id = DataSender::qt_metacall(call, id, arguments);
    if (id < 0)
        return id;
    if (call == QMetaObject::InvokeMetaMethod) {
        if (id == InputSlot)
            internalSignalHandler(arguments);
        else if (id == ProcessDataSlot)
            processData(*reinterpret_cast<QByteArray*>(arguments[1]));
        return id - BridgeSlotCount;
    }
    if (call == QMetaObject::RegisterMethodArgumentMetaType) {
        if (id < BridgeSlotCount)
            *reinterpret_cast<int*>(arguments[0]) = -1;
        return id - BridgeSlotCount;
    }
    return id;
}

void RemoteDeviceConnection::input()
{
    qWarning("RemoteDeviceConnection::input() called directly!");
}

void RemoteDeviceConnection::internalSignalHandler(void** arguments)
{
    QVariantList values;
    values.reserve(m_valueTypes.size());
    for (int i = 0; i < m_valueTypes.size(); ++i) {
        const int type = m_valueTypes.at(i);
        if (type == QMetaType::QVariant)
            values.append(*static_cast<const QVariant*>(arguments[i + 1]));
        else
            values.append(type == QMetaType::UnknownType ? QVariant() : QVariant(type, arguments[i + 1]));
    }
    emit dataToSend(RemoteDeviceConnectionBlock::pack(values));
}

void RemoteDeviceConnection::processData(QByteArray data)
{
    if (!m_receiving || !m_method.isValid())
        return;
    QVariantList values;
    QString error;
    if (!RemoteDeviceConnectionBlock::unpack(data, maxValues, values, error)) {
        qWarning().noquote() << "RemoteDeviceConnection: a block for" << m_method.methodSignature() << "is refused:"
                             << error;
        return;
    }
    output(values);
}

void RemoteDeviceConnection::output(const QVariantList& values)
{
    QObject* target = m_object;
    if (!target || !m_method.isValid())
        return;
    const QByteArray slot = m_method.methodSignature();
    const int parameterCount = m_method.parameterCount();
    if (values.size() < parameterCount || values.size() > maxValues) {
        qWarning().noquote() << "RemoteDeviceConnection:" << values.size() << "values do not fit" << slot;
        return;
    }
    std::array<QVariant, maxValues> converted;
    std::array<QGenericArgument, maxValues> arguments;
    for (int i = 0; i < parameterCount; ++i) {
        const int type = m_method.parameterType(i);
        converted[i] = values.at(i);
        const bool asVariant = type == QMetaType::QVariant;
        if (!asVariant && !converted[i].convert(type)) {
            qWarning().noquote() << "RemoteDeviceConnection: value" << i + 1 << "of type"
                                 << (values.at(i).isValid() ? values.at(i).typeName() : "invalid")
                                 << "does not convert for" << slot;
            return;
        }
        arguments[i] = QGenericArgument(QMetaType::typeName(type),
                                        asVariant ? static_cast<const void*>(&converted[i]) : converted[i].constData());
    }
    m_method.invoke(target, Qt::AutoConnection, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4],
                    arguments[5], arguments[6], arguments[7], arguments[8], arguments[9]);
}
