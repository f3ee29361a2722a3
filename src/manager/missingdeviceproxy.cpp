/*
 * Keeps a configuration entry that has no working device, letting it take part in naming,
 * connecting and saving while device operations do nothing. The constructor claims the entry's
 * name with a bare device, and the connection calls then edit the records in m_info. A save goes
 * through writtenEntry, which merges the entry's own texts, the records and the manager's kept
 * texts. As one connection may be spelled in several ways, these are matched through the common
 * form that recordText and normalText produce.
 */
#include "manager/missingdeviceproxy.h"

#include "manager/devicemanager.h"

#include "config/yamlserialiser.h"

#include <QMetaObject>
#include <QSet>

#include <algorithm>

namespace {

/// The bare device that holds a missing entry's name. Its initialisation
/// answers failure, without an error text, so that the manager's report
/// never counts an entry that could not be created as a working device.
class AbsentDevice : public BaseDevice
{
public:
    bool initialise() override { return false; }
};

/// Registers a bare device under the entry's name; null when the manager
/// refuses the name, which leaves whatever holds the name untouched.
BaseDevice* registerBareDevice(const QString& name, DeviceManager* manager)
{
    if (!manager)
        return nullptr;
    auto* device = new AbsentDevice();
    // Asked before registering, since afterwards the name exists in either case.
    const bool taken = manager->deviceExists(name);
    manager->registerDevice(device, name);
    // The device stays only if the name was free and now leads to this very object; otherwise it
    // is deleted here and the proxy works without one.
    if (taken || !manager->deviceExists(name) || manager->getDevice(name) != device) {
        delete device;
        return nullptr;
    }
    return device;
}

void addRecord(QList<Connection>& list, const Connection& record)
{
    // Making the same connection twice leaves one record, so one removal undoes it.
    if (!list.contains(record))
        list.append(record);
}

} // namespace

// The base class is built before m_info, so info.name is read before info is moved from.
MissingDeviceProxy::MissingDeviceProxy(DeviceInfo info, DeviceManager* manager)
    : DeviceProxy(registerBareDevice(info.name, manager), manager)
    , m_info(std::move(info))
{
    // A guarded pointer, because the manager owns the device: once that is deleted the pointer
    // turns null and name() falls back to the name as read.
    m_bareDevice = getDevice();
}

MissingDeviceProxy::~MissingDeviceProxy() = default;

QString MissingDeviceProxy::name() const
{
    // The bare device carries the name the manager knows the entry by, also
    // after a rename; the entry is saved under that name.
    return m_bareDevice ? m_bareDevice->objectName() : m_info.name;
}

QString MissingDeviceProxy::type()
{
    // Empty although the entry names a type; that text stays in m_info and leaves through
    // getDeviceInfo() and writtenEntry().
    return QString();
}

bool MissingDeviceProxy::isInitialised()
{
    return false;
}

QString MissingDeviceProxy::getParam(QString)
{
    return QString();
}

// The value is dropped, so a save still writes the parameters the entry came with.
void MissingDeviceProxy::setParam(QString, QString, bool) {}

QList<Param> MissingDeviceProxy::getParams() const
{
    return {};
}

QString MissingDeviceProxy::getError() const
{
    return QString();
}

QStringList MissingDeviceProxy::getSignals()
{
    return {};
}

QStringList MissingDeviceProxy::getSlots()
{
    return {};
}

void MissingDeviceProxy::addSignal(QString) {}

DeviceTypeInfo::ThreadingPolicy MissingDeviceProxy::getThreadPolicy()
{
    return DeviceTypeInfo::ThreadingPolicy(0);
}

DeviceTypeInfo::ConnectionPolicy MissingDeviceProxy::getConnectionPolicy()
{
    return DeviceTypeInfo::ConnectionPolicy(0);
}

void MissingDeviceProxy::moveToThread(QThread*) {}

QThread* MissingDeviceProxy::getThread()
{
    return nullptr;
}

BaseDevice::DeviceState MissingDeviceProxy::getDeviceState()
{
    return noDeviceState;
}

void MissingDeviceProxy::initialiseDevice(bool) {}

void MissingDeviceProxy::deinitialiseDevice(bool) {}

void MissingDeviceProxy::reinitialiseDevice(bool) {}

QStringList MissingDeviceProxy::grabMethods(QString&, QMetaMethod::MethodType, bool)
{
    return {};
}

// No Qt connection is made; what is kept of a connection comes in through the add and remove calls
// below.
void MissingDeviceProxy::connectObject(QObject*, QString, QString, bool) {}

void MissingDeviceProxy::disconnectObject(QObject*, QString, QString, bool) {}

DeviceInfo MissingDeviceProxy::getDeviceInfo()
{
    DeviceInfo info = m_info;
    // The stored name may be out of date after a rename, so the copy gets the current one.
    info.name = name();
    return info;
}

QStringList MissingDeviceProxy::getConnections()
{
    return m_info.connectionStrings;
}

void MissingDeviceProxy::addOutgoingConnection(QString peer, QString signal, QString slot)
{
    addRecord(m_info.outgoingConnections, Connection(peer, signal, slot));
}

void MissingDeviceProxy::removeOutgoingConnection(QString peer, QString signal, QString slot)
{
    // The entry's own texts describe connections in which it is the receiver, so removing an
    // outgoing one leaves them alone.
    m_info.outgoingConnections.removeAll(Connection(peer, signal, slot));
}

void MissingDeviceProxy::addIncomingConnection(QString peer, QString signal, QString slot)
{
    addRecord(m_info.incomingConnections, Connection(peer, signal, slot));
}

void MissingDeviceProxy::removeIncomingConnection(QString peer, QString signal, QString slot)
{
    const Connection record(peer, signal, slot);
    // Both the record and the text have to go: writtenEntry writes from either, so one left behind
    // would bring the connection back on the next save.
    m_info.incomingConnections.removeAll(record);
    // A connection cut since the load is cut from the entry's own texts too.
    const QString text = recordText(record);
    m_info.connectionStrings.erase(std::remove_if(m_info.connectionStrings.begin(), m_info.connectionStrings.end(),
                                                  [&text](const QString& written) {
                                                      return normalText(written) == text;
                                                  }),
                                   m_info.connectionStrings.end());
}

void MissingDeviceProxy::keepWrittenParams(const QList<QPair<QString, QString> >& params)
{
    m_writtenParams = params;
}

QString MissingDeviceProxy::recordText(const Connection& record)
{
    // Peer "sensor", signal "out(double)" and slot "set(int)" give
    // "this.set(int)<sensor.out(double)".
    return QStringLiteral("this.") + record.slotSignature + QLatin1Char('<') + record.deviceName + QLatin1Char('.')
           + record.signalSignature;
}

QString MissingDeviceProxy::normalText(const QString& written)
{
    // The receiver is the entry's own device whatever the key names; the
    // method follows the first "."; the sender's name ends at the last "."
    // before its method's "(", or at the last "." when none.
    const int separator = written.indexOf(QLatin1Char('<'));
    if (separator < 0)
        return written;
    // For "ctrl.set( int )<sensor.out( double )" the key yields slot "set( int )" and the value
    // yields sender "sensor" and signal "out( double )"; the result is
    // "this.set(int)<sensor.out(double)".
    const QString key = written.left(separator);
    const QString value = written.mid(separator + 1);
    const int keyDot = key.indexOf(QLatin1Char('.'));
    const QString slot = keyDot < 0 ? QString() : key.mid(keyDot + 1);
    const int open = value.indexOf(QLatin1Char('('));
    // The search starts before the "(", so dots among the arguments don't count and a sender "a.b"
    // stays whole. A "(" at position 0 needs its own case, since a start of -1 would make
    // lastIndexOf search from the end of the text.
    const int valueDot = open < 0 ? value.lastIndexOf(QLatin1Char('.'))
                                  : (open == 0 ? -1 : value.lastIndexOf(QLatin1Char('.'), open - 1));
    const QString sender = valueDot < 0 ? value : value.left(valueDot);
    const QString signal = valueDot < 0 ? QString() : value.mid(valueDot + 1);
    const auto normal = [](const QString& method) {
        return method.isEmpty() ? method
                                : QString::fromLatin1(QMetaObject::normalizedSignature(method.toLatin1().constData()));
    };
    return recordText(Connection(sender, normal(signal), normal(slot)));
}

YamlConfigWriter::Entry MissingDeviceProxy::writtenEntry(bool enabled, const QStringList& keptConnections)
{
    YamlConfigWriter::Entry entry;
    entry.name = name().toUtf8();
    entry.type = m_info.type.toUtf8();
    entry.enabled = enabled;
    // The ordered list wins whenever it has content; the raw parameters serve only when no list
    // was kept.
    if (!m_writtenParams.isEmpty()) {
        for (const auto& param : qAsConst(m_writtenParams))
            entry.params.emplace_back(param.first.toUtf8(), param.second.toUtf8());
    } else {
        for (auto it = m_info.rawParams.cbegin(); it != m_info.rawParams.cend(); ++it)
            entry.params.emplace_back(it.key().toUtf8(), it.value().toUtf8());
    }

    // Two sets with different tests: `written` holds texts exactly as spelled and stops literal
    // repeats, `standing` holds the normal forms of the entry's own texts and stops the same
    // connection from returning in another spelling.
    QSet<QString> written;
    QSet<QString> standing;
    const auto add = [&entry, &written](const QString& text) {
        if (written.contains(text))
            return;
        written.insert(text);
        const int separator = text.indexOf(QLatin1Char('<'));
        // A text without "<" has no key and value to write, so it is left out of the result.
        if (separator < 0)
            return;
        entry.connections.emplace_back(text.left(separator).toUtf8(), text.mid(separator + 1).toUtf8());
    };
    // These go first and are compared only as spelled, so two spellings of one connection in the
    // entry both survive. The loops below rely on `standing` being complete by then.
    for (const QString& text : qAsConst(m_info.connectionStrings)) {
        add(text);
        standing.insert(normalText(text));
    }
    for (int place : YamlSerialiser::connectionOrder(m_info.incomingConnections)) {
        const QString text = recordText(m_info.incomingConnections.at(place));
        // A record that stems from the entry's own text is already written in the entry's
        // spelling; only connections made since pass.
        if (!standing.contains(text))
            add(text);
    }
    for (const QString& text : keptConnections) {
        // Kept texts come in any spelling, hence the normal form for the test, while the text
        // itself is written as kept.
        if (!standing.contains(normalText(text)))
            add(text);
    }
    return entry;
}

QList<Connection> MissingDeviceProxy::getOutgoingConnections() const
{
    return m_info.outgoingConnections;
}

QList<Connection> MissingDeviceProxy::getIncomingConnections() const
{
    return m_info.incomingConnections;
}

bool MissingDeviceProxy::hasOutgoingConnection(const Connection& record) const
{
    return getOutgoingConnections().contains(record);
}

bool MissingDeviceProxy::hasIncomingConnection(const Connection& record) const
{
    return getIncomingConnections().contains(record);
}

QObject* MissingDeviceProxy::getProvider(QString&)
{
    // The bare device stands for any method asked for, and the name passed in is left unchanged.
    return getDevice();
}

QObject* MissingDeviceProxy::getReceiver(QString&)
{
    return getDevice();
}
