#include "manager/devicemanager.h"

#include "config/configdocument.h"
#include "config/yamlserialiser.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMap>
#include <QSet>
#include <QTimer>

#include <exception>

namespace {

const QLatin1Char pairSeparator('<');
const QLatin1Char methodSeparator('.');
const QLatin1Char peerSeparator('@');
const QString selfName = QStringLiteral("this");
// How long one turn of the event loop may wait for a device created on a
// peer before its existence is checked again.
const int existencePollMs = 5;

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

/// Clears a flag when the scope ends, however it ends.
class FlagGuard
{
public:
    explicit FlagGuard(bool& flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    ~FlagGuard() { m_flag = false; }

private:
    Q_DISABLE_COPY(FlagGuard)
    bool& m_flag;
};

} // namespace

QStringList DeviceManager::pasteDevicesFromString(QString content, int timeoutPerDevice)
{
    if (refusedWhileStopping("pasteDevicesFromString"))
        return {};
    // The wait for created devices runs the event loop, through which the
    // host could start another paste or a load into a half-made graph.
    if (m_pasting) {
        qCritical("A paste is already running; the devices are not pasted");
        return {};
    }

    QList<ConfigDocument::Entry> entries;
    bool notNewer = true;
    try {
        entries = ConfigDocument::readFragment(YamlSerialiser::loadFragment(content, &notNewer));
    } catch (const std::exception& exception) {
        qCritical().noquote() << QStringLiteral("Device configuration corrupted! Exception was received: ")
                                     + quoted(QString::fromUtf8(exception.what()));
        return {};
    }
    if (!notNewer) {
        qCritical("Trying to paste configuration whose version exceeds the current one. Aborting");
        return {};
    }

    const FlagGuard pasting(m_pasting);
    // Only the host's own flag is borrowed; the protection of a newer file
    // stays as the last load left it.
    const bool wasReadonly = m_readonly;
    m_readonly = true;
    m_threadsAssigned = false;

    QList<DeviceInfo> records;
    records.reserve(entries.size());
    for (const ConfigDocument::Entry& entry : qAsConst(entries))
        records.append(entry.info);

    // The parameters a pasted device has: an instance's are those its
    // template exports.
    const auto declaredParams = [this](const QString& name, const QString& type) {
        QStringList declared;
        if (m_metaTemplates.contains(type)) {
            declared = m_metaTemplates.find(type).value().exportedParams.keys();
            declared.removeDuplicates();
        } else if (const QSharedPointer<DeviceProxy> proxy = getDeviceProxy(name)) {
            for (const Param& param : proxy->getParams())
                declared.append(param.name());
        }
        return declared;
    };

    QMap<QString, QString> createdNames;
    for (const ConfigDocument::Entry& entry : qAsConst(entries)) {
        const DeviceInfo& record = entry.info;
        const QString type = record.type;
        // Refused before anything is made: a device that could not take its
        // name would stay behind under a name of the manager's choosing. A
        // name holding "@" names a device of another manager, which no
        // pasted device takes, here or there.
        if (!checkDeviceName(record.name)) {
            qCritical().noquote() << QStringLiteral("Device ") + quoted(record.name)
                                         + QStringLiteral(" is not pasted");
            continue;
        }

        const QString created = createDevice(type, false);
        bool exists = !created.isEmpty() && deviceExists(created);
        if (!created.isEmpty() && !exists) {
            QElapsedTimer waited;
            waited.start();
            while (!exists && waited.elapsed() < timeoutPerDevice) {
                QEventLoop loop;
                QTimer::singleShot(int(qMin<qint64>(existencePollMs, timeoutPerDevice - waited.elapsed())), &loop,
                                   &QEventLoop::quit);
                loop.exec();
                exists = deviceExists(created);
            }
        }
        if (!exists) {
            qCritical().noquote() << QStringLiteral("DM not responding! Can`t create device with name=")
                                         + quoted(record.name) + QStringLiteral(" and type=") + quoted(type);
            continue;
        }

        QString name = created;
        if (created != record.name && renameDevice(created, record.name)) {
            name = record.name;
        } else if (created != record.name && !created.contains(peerSeparator) && !deviceExists(record.name)) {
            // Made here, under a name it cannot take here (one that names a
            // device of another manager): the rename said why, and a device
            // under a name of the manager's choosing is not what was pasted.
            removeDevice(created);
            qCritical().noquote() << QStringLiteral("Device ") + quoted(record.name)
                                         + QStringLiteral(" is not pasted");
            continue;
        }
        createdNames.insert(record.name, name);
        // What the device does not take is kept for the saves, as a load
        // keeps it; a device of a peer says itself what it does not take.
        QSet<QString> unknownNames;
        if (!name.contains(peerSeparator)) {
            const QStringList declared = declaredParams(name, type);
            const auto placeOf = [&entry](int index) {
                const QString place = ConfigDocument::paramPlace(YAML::Node(), entry, index);
                return place.isEmpty() ? place : place + QStringLiteral(" of the pasted text");
            };
            QList<QPair<QString, QString> > unknown;
            splitUnknownParams(name, type, entry.params, declared, placeOf, unknown);
            for (const auto& param : qAsConst(unknown))
                unknownNames.insert(param.first);
            if (!unknown.isEmpty())
                m_unknownParams.insert(name, unknown);
            QStringList keyPlaces;
            for (const QString& place : entry.otherKeyPlaces)
                keyPlaces.append(place + QStringLiteral(" of the pasted text"));
            keepUnknownKeys(name, type, entry.otherKeys, keyPlaces, declared);
        }
        for (auto param = record.rawParams.cbegin(); param != record.rawParams.cend(); ++param) {
            if (!unknownNames.contains(param.key()))
                setDeviceParameter(name, param.key(), param.value());
        }
    }

    // A device name may hold "." itself: the longest text before a "." that
    // names a pasted or existing device is the device, the rest its method.
    // A peer's device is named up to the "." after the peer's name.
    const auto splitEnd = [this, &createdNames](const QString& end, QString& device, QString& method) {
        const int at = end.indexOf(peerSeparator);
        if (at >= 0) {
            const int dot = end.indexOf(methodSeparator, at);
            device = end.left(dot);
            method = dot < 0 ? QString() : end.mid(dot + 1);
            return;
        }
        for (int dot = end.lastIndexOf(methodSeparator); dot > 0; dot = end.lastIndexOf(methodSeparator, dot - 1)) {
            const QString name = end.left(dot);
            if (createdNames.contains(name) || deviceExists(name)) {
                device = name;
                method = end.mid(dot + 1);
                return;
            }
        }
        const QStringList parts = end.split(methodSeparator);
        device = parts.at(0);
        method = parts.value(1);
    };

    for (const DeviceInfo& record : qAsConst(records)) {
        for (const QString& text : record.connectionStrings) {
            const QStringList sides = text.split(pairSeparator);
            if (sides.size() != 2)
                continue;
            QString receiver;
            QString slot;
            QString sender;
            QString signal;
            splitEnd(sides.at(0), receiver, slot);
            splitEnd(sides.at(1), sender, signal);

            // Names of pasted devices stand for the names they were created
            // under; only whole operands are replaced, never parts of them.
            sender = createdNames.value(sender, sender);
            if (receiver == selfName)
                receiver = createdNames.value(record.name);
            else
                receiver = createdNames.value(receiver, receiver);

            if (sender.isEmpty() || receiver.isEmpty() || slot.isEmpty() || signal.isEmpty()
                || !canConnectPair(sender, receiver)) {
                qCritical().noquote() << QStringLiteral("Incorrect connection: ")
                                             + quoted(receiver + methodSeparator + slot + pairSeparator + sender
                                                      + methodSeparator + signal);
                continue;
            }
            // A peer's device is connected as a load connects it: one of a
            // peer not linked yet is parked, and kept in the file.
            if (sender.contains(peerSeparator) || receiver.contains(peerSeparator))
                autoConnect(sender, receiver, signal, slot);
            else
                connectDevices(sender, receiver, signal, slot);
        }
    }

    // A single-threaded manager keeps every device in its own thread.
    if (m_multithreaded)
        assignThreads();

    for (const DeviceInfo& record : qAsConst(records)) {
        const auto created = createdNames.constFind(record.name);
        if (created != createdNames.constEnd())
            reinitialiseDevice(created.value());
    }

    m_readonly = wasReadonly;
    saveYamlConfig();
    return createdNames.values();
}
