#include "network/remotedeviceconnection.h"

#include "network/remotedeviceconnectionblock.h"

#include <QBuffer>
#include <QDataStream>
#include <QDebug>
#include <QMutex>
#include <QThread>

#include <array>
#include <map>
#include <tuple>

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

/// Answers a meta-call of the two slots of a bridge's meta-object itself,
/// so that the catch-all slot receives the emission's raw argument array:
/// `invoke` gets the slot and the array. Returns the index left for a
/// subclass, as qt_metacall() does.
template <typename Invoke>
int callBridgeSlot(DataSender* receiver, QMetaObject::Call call, int id, void** arguments, Invoke invoke)
{
    id = receiver->DataSender::qt_metacall(call, id, arguments);
    if (id < 0)
        return id;
    if (call == QMetaObject::InvokeMetaMethod) {
        invoke(id, arguments);
        return id - BridgeSlotCount;
    }
    if (call == QMetaObject::RegisterMethodArgumentMetaType) {
        if (id < BridgeSlotCount)
            *reinterpret_cast<int*>(arguments[0]) = -1;
        return id - BridgeSlotCount;
    }
    return id;
}

} // namespace

/// Catches one signal of one object for the sending bridges on it in one
/// thread: packs each emission once and hands the block to each bridge.
class RemoteDeviceConnection::Tap : public RemoteDeviceConnectionSlots
{
public:
    using Place = std::list<RemoteDeviceConnection*>::iterator;

    /// This thread's tap on the signal, made when there is none yet.
    static Tap* of(QObject* object, int signalIndex, const QMetaMethod& signal);

    Place attach(RemoteDeviceConnection* bridge)
    {
        m_bridges.push_back(bridge);
        return std::prev(m_bridges.end());
    }
    /// Takes a bridge out; the last one to leave ends the tap.
    void detach(Place place);
    QByteArray pack(void** arguments) const;

    int qt_metacall(QMetaObject::Call call, int id, void** arguments) override;
    void input() override {}
    void processData(QByteArray) override {}

private:
    using Key = std::tuple<const QThread*, const QObject*, int>;

    Tap(QObject* object, int signalIndex, const QMetaMethod& signal, const Key& key);
    static QMutex& lock();
    static std::map<Key, Tap*>& taps();
    void deliver(void** arguments);
    void end();

    QPointer<QObject> m_object;
    int m_signalIndex = -1;
    Key m_key;
    // The meta-type of each argument of the signal, or UnknownType for one
    // that cannot be streamed and travels as an invalid value.
    QVector<int> m_valueTypes;
    std::list<RemoteDeviceConnection*> m_bridges;
    // While a block is handed out, a bridge that leaves is only blanked.
    bool m_delivering = false;
    bool m_blanked = false;
};

QMutex& RemoteDeviceConnection::Tap::lock()
{
    static QMutex mutex;
    return mutex;
}

std::map<RemoteDeviceConnection::Tap::Key, RemoteDeviceConnection::Tap*>& RemoteDeviceConnection::Tap::taps()
{
    static std::map<Key, Tap*> all;
    return all;
}

RemoteDeviceConnection::Tap* RemoteDeviceConnection::Tap::of(QObject* object, int signalIndex,
                                                             const QMetaMethod& signal)
{
    const Key key{QThread::currentThread(), object, signalIndex};
    {
        QMutexLocker locked(&lock());
        const auto known = taps().find(key);
        // A tap whose object is gone belongs to an earlier object at the
        // same address; it ends with its last bridge.
        if (known != taps().end() && known->second->m_object == object)
            return known->second;
    }
    auto* tap = new Tap(object, signalIndex, signal, key);
    QMutexLocker locked(&lock());
    taps()[key] = tap;
    return tap;
}

RemoteDeviceConnection::Tap::Tap(QObject* object, int signalIndex, const QMetaMethod& signal, const Key& key)
    : m_object(object)
    , m_signalIndex(signalIndex)
    , m_key(key)
{
    for (int i = 0; i < signal.parameterCount(); ++i) {
        int type = signal.parameterType(i);
        if (!isStreamable(type)) {
            qWarning().noquote() << QStringLiteral("RemoteDeviceConnection: values of type %1 of %2 cannot cross to "
                                                   "another host; they travel as invalid values")
                                        .arg(QString::fromLatin1(signal.parameterTypes().at(i)),
                                             QString::fromLatin1(signal.methodSignature()));
            type = QMetaType::UnknownType;
        }
        m_valueTypes.append(type);
    }
    // Connected by index and without the receiver's generated meta-call, so
    // that every emission reaches qt_metacall() with its full argument array.
    QMetaObject::connect(object, signalIndex, this, metaObject()->methodOffset() + InputSlot, Qt::AutoConnection);
}

void RemoteDeviceConnection::Tap::detach(Place place)
{
    if (m_delivering) {
        *place = nullptr;
        m_blanked = true;
        return;
    }
    m_bridges.erase(place);
    if (m_bridges.empty())
        end();
}

void RemoteDeviceConnection::Tap::end()
{
    {
        QMutexLocker locked(&lock());
        const auto known = taps().find(m_key);
        if (known != taps().end() && known->second == this)
            taps().erase(known);
    }
    if (m_object)
        QMetaObject::disconnect(m_object, m_signalIndex, this, metaObject()->methodOffset() + InputSlot);
    // Emissions still on their way are handed to nobody. Deleted at once,
    // the tap would search the thread's whole event queue for them; once
    // they are delivered, it is deleted without that search. Where no event
    // loop runs any more, nothing would delete it later.
    if (QThread::currentThread() == thread() && thread()->loopLevel() > 0)
        deleteLater();
    else
        delete this;
}

QByteArray RemoteDeviceConnection::Tap::pack(void** arguments) const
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
    return RemoteDeviceConnectionBlock::pack(values);
}

void RemoteDeviceConnection::Tap::deliver(void** arguments)
{
    if (m_bridges.empty())
        return;
    const QByteArray block = pack(arguments);
    m_delivering = true;
    for (RemoteDeviceConnection* bridge : m_bridges) {
        if (bridge)
            emit bridge->dataToSend(block);
    }
    m_delivering = false;
    if (!m_blanked)
        return;
    m_blanked = false;
    m_bridges.remove(nullptr);
    if (m_bridges.empty())
        end();
}

int RemoteDeviceConnection::Tap::qt_metacall(QMetaObject::Call call, int id, void** arguments)
{
    return callBridgeSlot(this, call, id, arguments, [this](int slot, void** received) {
        if (slot == InputSlot)
            deliver(received);
    });
}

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

RemoteDeviceConnection::~RemoteDeviceConnection()
{
    if (m_tap)
        m_tap->detach(m_tapPlace);
}

void RemoteDeviceConnection::buildSendingEnd(const QByteArray& signature)
{
    const QMetaObject* meta = m_object->metaObject();
    const int index = meta->indexOfSignal(signature.constData());
    if (index < 0) {
        qWarning() << "RemoteDeviceConnection:" << m_object->objectName() << "has no signal" << signature;
        return;
    }
    m_method = meta->method(index);
    m_tap = Tap::of(m_object, index, m_method);
    m_tapPlace = m_tap->attach(this);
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
    return callBridgeSlot(this, call, id, arguments, [this](int slot, void** received) {
        if (slot == InputSlot)
            internalSignalHandler(received);
        else if (slot == ProcessDataSlot)
            processData(*reinterpret_cast<QByteArray*>(received[1]));
    });
}

void RemoteDeviceConnection::input()
{
    qWarning("RemoteDeviceConnection::input() called directly!");
}

void RemoteDeviceConnection::internalSignalHandler(void** arguments)
{
    emit dataToSend(m_tap ? m_tap->pack(arguments) : RemoteDeviceConnectionBlock::pack({}));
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
