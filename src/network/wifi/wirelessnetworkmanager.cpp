/*
 * Lists, joins and leaves Wi-Fi networks through NetworkManager on the system bus, with nmcli to
 * switch the radio and ping to test the internet. A table from SSID to stored profile path is
 * filled at construction and then follows the service's signals; scans and connection attempts
 * look networks up in it. Connecting finds or makes a profile, activates it and waits in a nested
 * event loop until a state signal, the state read after subscribing, or a timer ends the wait. The
 * members describing that wait hold one attempt, so a second one begun meanwhile is turned away.
 */
#include "network/wifi/wirelessnetworkmanager.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDebug>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

namespace {

const QString service = QStringLiteral("org.freedesktop.NetworkManager");
const QString managerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString settingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString managerInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString settingsInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString profileInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString deviceInterface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString wirelessInterface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString accessPointInterface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString activeInterface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString ip4Interface = QStringLiteral("org.freedesktop.NetworkManager.IP4Config");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

const QString wirelessGroup = QStringLiteral("802-11-wireless");
const QString securityGroup = QStringLiteral("802-11-wireless-security");

constexpr uint wifiDeviceType = 2;
constexpr uint deviceUnavailable = 20;
constexpr uint apPrivacyFlag = 0x1;
// Bounds each wait in changeStateModule() separately: start, finish, and finish after a kill, so
// the caller is held for 90 s at most.
constexpr int radioSwitchWaitMs = 30000;

// The numbers are those the service sends, so they must not be renumbered. Unknown also stands for
// a wait that timed out and for a signal without a readable state.
enum ActivationState : uint { Unknown = 0, Activating = 1, Activated = 2, Deactivating = 3, Deactivated = 4 };

QDBusConnection bus()
{
    // Each call returns a handle to the same shared connection, so a signal hooked up in one
    // method can be unhooked in another.
    return QDBusConnection::systemBus();
}

// Blocks the calling thread until the service answers or the call fails. A failure comes back as
// an error message, so callers that need the result test it with isAnswer() first.
QDBusMessage call(const QString& path, const QString& interface, const QString& member,
                  const QVariantList& arguments = QVariantList())
{
    // A property that could not be read leaves an empty path; such a call
    // would only fail in the library with a warning.
    if (!path.startsWith(QLatin1Char('/')))
        return QDBusMessage::createError(QDBusError::InvalidObjectPath, QStringLiteral("No object path"));
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, member);
    message.setArguments(arguments);
    return bus().call(message);
}

// Callers read the first argument straight after this test, so a reply without arguments must
// count as no answer.
bool isAnswer(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

// A property through the standard properties interface; invalid when the
// object, the interface or the property is unknown.
QVariant readProperty(const QString& path, const QString& interface, const QString& name)
{
    const QDBusMessage reply = call(path, propertiesInterface, QStringLiteral("Get"), {interface, name});
    if (!isAnswer(reply))
        return QVariant();
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

// A value that is invalid or of another type gives an empty path, which call() turns into an
// error. Lookups can therefore be chained without a test after each step.
QString objectPath(const QVariant& value)
{
    return value.value<QDBusObjectPath>().path();
}

// Leaves the list untouched when it returns false. An empty array is a valid answer and returns
// true. The signature is compared before extraction because the stream operator does not report a
// mismatch to the caller.
bool pathList(const QDBusMessage& reply, QList<QDBusObjectPath>& paths)
{
    if (!isAnswer(reply) || reply.arguments().constFirst().userType() != qMetaTypeId<QDBusArgument>())
        return false;
    const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType || argument.currentSignature() != QLatin1String("ao"))
        return false;
    argument >> paths;
    return true;
}

QString addressOf(const QString& program)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        qWarning().noquote() << QStringLiteral("Wi-Fi manager: program \"%1\" not found on PATH").arg(program);
    return path;
}

} // namespace

const QString WirelessNetworkManager::defaultInternetCheckAddress = QStringLiteral("8.8.8.8");

WirelessNetworkManager::WirelessNetworkManager()
    : m_internetCheckAddress(defaultInternetCheckAddress)
{
    qRegisterMetaType<NetworkConnection>("NetworkConnection");
    qRegisterMetaType<WirelessNetworksInfo>("WirelessNetworksInfo");
    qRegisterMetaType<NetworkInformation>("NetworkInformation");
    qRegisterMetaType<WirelessNetworkManager::NetworkStatus>("WirelessNetworkManager::NetworkStatus");

    // Looked up once: a program that appears on PATH later is not used.
    m_nmcliProgram = addressOf(QStringLiteral("nmcli"));
    m_pingProgram = addressOf(QStringLiteral("ping"));

    updateConnectionsList();
    const bool added = bus().connect(service, settingsPath, settingsInterface, QStringLiteral("NewConnection"),
                                     this, SLOT(newNetworkConfig(QDBusObjectPath)));
    const bool removed = bus().connect(service, settingsPath, settingsInterface, QStringLiteral("ConnectionRemoved"),
                                       this, SLOT(removedNetworkConfig(QDBusObjectPath)));
    // A failure is only logged: the manager goes on with the table filled above, which then misses
    // the changes whose signal could not be hooked up.
    if (!added || !removed)
        qWarning() << "Wi-Fi manager: cannot follow the stored profiles:" << bus().lastError().message();
}

WirelessNetworkManager::~WirelessNetworkManager()
{
    bus().disconnect(service, settingsPath, settingsInterface, QStringLiteral("NewConnection"),
                     this, SLOT(newNetworkConfig(QDBusObjectPath)));
    bus().disconnect(service, settingsPath, settingsInterface, QStringLiteral("ConnectionRemoved"),
                     this, SLOT(removedNetworkConfig(QDBusObjectPath)));
}

void WirelessNetworkManager::setActivationTimeout(int milliseconds)
{
    // A negative time becomes 0, so -5 lets the guard in activateNetwork() fire as soon as the
    // wait loop runs, unless the attempt has ended by then.
    m_activationTimeoutMs = qMax(0, milliseconds);
}

void WirelessNetworkManager::setInternetCheckAddress(const QString& address)
{
    m_internetCheckAddress = address;
}

// --- profile table ---------------------------------------------------------

void WirelessNetworkManager::updateConnectionsList()
{
    // Emptied before the service is asked, so profiles that are gone do not linger. If the list
    // cannot be had, the table stays empty and no network looks saved.
    savedConnections.clear();
    QList<QDBusObjectPath> profiles;
    if (!pathList(call(settingsPath, settingsInterface, QStringLiteral("ListConnections")), profiles))
        return;
    for (const QDBusObjectPath& profile : qAsConst(profiles)) {
        QString ssid;
        if (readProfileSsid(profile.path(), ssid))
            savedConnections.insert(ssid, profile.path());
    }
}

bool WirelessNetworkManager::readProfileSsid(const QString& path, QString& ssid) const
{
    const QDBusMessage reply = call(path, profileInterface, QStringLiteral("GetSettings"));
    if (!isAnswer(reply) || reply.arguments().constFirst().userType() != qMetaTypeId<QDBusArgument>())
        return false;
    const NetworkConnection settings = qdbus_cast<NetworkConnection>(reply.arguments().constFirst());
    // Wired, VPN and other profiles lack this group and are left out of the table.
    const auto group = settings.constFind(wirelessGroup);
    if (group == settings.constEnd())
        return false;
    // The service sends an SSID as bytes. Decoding it here exactly as fillNetworkInformation()
    // does makes both strings equal, which the lookup in savedConnections depends on;
    // createConnection() writes the same encoding.
    ssid = QString::fromUtf8(group->value(QStringLiteral("ssid")).toByteArray());
    // Profiles of other kinds have no SSID; one entry under the empty name
    // would make every record of no network look saved.
    return !ssid.isEmpty();
}

QString WirelessNetworkManager::getSSIDFromConfig(const QString& path) const
{
    QString ssid;
    // The result can be ignored: the SSID starts out empty and is still empty after any failure.
    readProfileSsid(path, ssid);
    return ssid;
}

void WirelessNetworkManager::newNetworkConfig(QDBusObjectPath path)
{
    QString ssid;
    if (readProfileSsid(path.path(), ssid))
        savedConnections.insert(ssid, path.path());
}

void WirelessNetworkManager::removedNetworkConfig(QDBusObjectPath path)
{
    // The signal carries only the path, and the settings of a removed profile can no longer be
    // read, so the entry is searched by value instead of by SSID. The loop must end after erase(),
    // which makes the iterator invalid.
    for (auto entry = savedConnections.begin(); entry != savedConnections.end(); ++entry) {
        if (entry.value() == path.path()) {
            savedConnections.erase(entry);
            return;
        }
    }
}

// --- device, scan, current network, radio, internet check -------------------

bool WirelessNetworkManager::getWirelessDevice(QString& devicePath) const
{
    // An absent bus or service ends the search before any device is asked for. Callers see the
    // same false as on a machine without a Wi-Fi device.
    if (!bus().isConnected() || !bus().interface()
        || !bus().interface()->isServiceRegistered(service).value())
        return false;
    QList<QDBusObjectPath> devices;
    if (!pathList(call(managerPath, managerInterface, QStringLiteral("GetDevices")), devices))
        return false;
    for (const QDBusObjectPath& device : qAsConst(devices)) {
        // A type that cannot be read converts to 0 and so never matches. The first Wi-Fi device in
        // the service's order is used, and any further one is ignored.
        if (readProperty(device.path(), deviceInterface, QStringLiteral("DeviceType")).toUInt() == wifiDeviceType) {
            devicePath = device.path();
            return true;
        }
    }
    return false;
}

WirelessNetworksInfo WirelessNetworkManager::scanNetwork()
{
    WirelessNetworksInfo networks;
    QString device;
    if (!getWirelessDevice(device))
        return networks;

    call(device, wirelessInterface, QStringLiteral("RequestScan"), {QVariant::fromValue(QVariantMap())});
    // The list the service holds now; the requested scan updates it later.
    QList<QDBusObjectPath> accessPoints;
    pathList(call(device, wirelessInterface, QStringLiteral("GetAllAccessPoints")), accessPoints);
    for (const QDBusObjectPath& accessPoint : qAsConst(accessPoints)) {
        const NetworkInformation network = fillNetworkInformation(accessPoint.path());
        // Records compare by SSID alone, so a network served by several access points is listed
        // once, with the strength and flags of the first one met. Access points without a readable
        // SSID are left out.
        if (!network.ssid.isEmpty() && !networks.contains(network))
            networks.append(network);
    }
    // Sent for an empty list as well, but not when there is no Wi-Fi device, as the method has
    // returned by then.
    emit scanComplete(networks);
    return networks;
}

NetworkInformation WirelessNetworkManager::fillNetworkInformation(const QString& accessPointPath) const
{
    NetworkInformation network;
    network.ssid = QString::fromUtf8(readProperty(accessPointPath, accessPointInterface, QStringLiteral("Ssid")).toByteArray());
    // WEP shows only in the privacy flag and WPA1 only in its own flags, so
    // all three must be clear for a network that needs no key.
    const uint privacy = readProperty(accessPointPath, accessPointInterface, QStringLiteral("Flags")).toUInt() & apPrivacyFlag;
    const uint wpa = readProperty(accessPointPath, accessPointInterface, QStringLiteral("WpaFlags")).toUInt();
    const uint rsn = readProperty(accessPointPath, accessPointInterface, QStringLiteral("RsnFlags")).toUInt();
    network.isOpen = privacy == 0 && wpa == 0 && rsn == 0;
    // This depends on the profile table, so the answer is as fresh as the last profile signal that
    // was handled.
    network.isSaved = savedConnections.contains(network.ssid);
    network.strength = readProperty(accessPointPath, accessPointInterface, QStringLiteral("Strength")).toInt();
    return network;
}

NetworkInformation WirelessNetworkManager::currentNetwork()
{
    QString device;
    if (!getWirelessDevice(device))
        return NetworkInformation();

    const QString accessPoint = objectPath(readProperty(device, wirelessInterface, QStringLiteral("ActiveAccessPoint")));
    NetworkInformation network = fillNetworkInformation(accessPoint);
    const QVariant ip4Config = readProperty(device, deviceInterface, QStringLiteral("Ip4Config"));
    // Without a configuration object the record keeps empty addresses. Each of the two reads may
    // also fail alone and leaves only its own field empty.
    if (ip4Config.isValid()) {
        const QString configPath = objectPath(ip4Config);
        network.ipAddress = parseAddress(call(configPath, propertiesInterface, QStringLiteral("Get"),
                                              {ip4Interface, QStringLiteral("AddressData")}));
        network.dnsAddress = parseAddress(call(configPath, propertiesInterface, QStringLiteral("Get"),
                                               {ip4Interface, QStringLiteral("NameserverData")}));
    }
    emit currentNetwork(network);
    return network;
}

// Takes the reply to a property read whose value is a list of maps, as AddressData and
// NameserverData are, and returns the "address" entry of the first map. With two name servers
// listed, only the first is returned. An error, another signature, an empty list or a missing key
// all give an empty string.
QString WirelessNetworkManager::parseAddress(const QDBusMessage& reply)
{
    if (!isAnswer(reply))
        return QString();
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    if (value.isNull() || value.userType() != qMetaTypeId<QDBusArgument>())
        return QString();
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("aa{sv}"))
        return QString();
    QList<QVariantMap> entries;
    argument >> entries;
    return entries.isEmpty() ? QString() : entries.constFirst().value(QStringLiteral("address")).toString();
}

WirelessNetworkManager::ModuleStatus WirelessNetworkManager::checkWiFiModule()
{
    QString device;
    if (!getWirelessDevice(device))
        return ModuleMissing;
    // Only the unavailable state counts as off; a device that is merely not connected to a network
    // is still on.
    return readProperty(device, deviceInterface, QStringLiteral("State")).toUInt() == deviceUnavailable ? ModuleOff
                                                                                                     : ModuleOn;
}

void WirelessNetworkManager::changeStateModule(bool status)
{
    if (m_nmcliProgram.isEmpty()) {
        qWarning() << "Wi-Fi manager: cannot switch the radio, nmcli is missing";
        return;
    }
    QProcess tool;
    tool.start(m_nmcliProgram, {QStringLiteral("radio"), QStringLiteral("wifi"),
                                status ? QStringLiteral("on") : QStringLiteral("off")});
    if (!tool.waitForStarted(radioSwitchWaitMs))
        return;
    // A tool that hangs is killed and then waited for, so that the process has ended before the
    // local QProcess is destroyed. All of this blocks the calling thread, and no signal tells the
    // outcome.
    if (!tool.waitForFinished(radioSwitchWaitMs)) {
        tool.kill();
        tool.waitForFinished(radioSwitchWaitMs);
    }
}

void WirelessNetworkManager::checkInternetAccess()
{
    if (m_pingProgram.isEmpty()) {
        // Answered from the event loop, as a started check would be.
        QTimer::singleShot(0, this, [this] { emit internetAccess(false); });
        return;
    }
    // The object has to outlive this call and has no parent, so whichever handler gives the answer
    // also releases it.
    auto* ping = new QProcess();
    connect(ping, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            this, &WirelessNetworkManager::internetAccessChecked);
    connect(ping, &QProcess::errorOccurred, this, [this, ping](QProcess::ProcessError processError) {
        // A ping that crashes raises this signal too, but finished follows and gives the answer
        // there; replying here as well would emit internetAccess twice.
        if (processError != QProcess::FailedToStart)
            return;
        // A ping that never started never finishes: answer and release here.
        disconnect(ping, nullptr, this, nullptr);
        ping->deleteLater();
        emit internetAccess(false);
    });
    ping->start(m_pingProgram, {QStringLiteral("-c"), QStringLiteral("1"), m_internetCheckAddress});
}

void WirelessNetworkManager::internetAccessChecked(int status)
{
    auto* ping = qobject_cast<QProcess*>(sender());
    if (!ping)
        return;
    // The slot receives only the exit code, so how the process ended is asked from the object
    // itself. A crashed ping must not pass for a reached host whatever its code. With -c 1, ping
    // returns 0 when the one reply came.
    const bool reached = status == 0 && ping->exitStatus() == QProcess::NormalExit;
    disconnect(ping, nullptr, this, nullptr);
    // The object is still emitting finished at this point, so it is released later from the event
    // loop and not deleted directly.
    ping->deleteLater();
    emit internetAccess(reached);
}

// --- connecting and disconnecting -------------------------------------------

WirelessNetworkManager::NetworkStatus WirelessNetworkManager::connectNetwork(NetworkInformation information)
{
    if (m_waiting) {
        // The members and the end signals belong to the attempt under way.
        qDebug() << "Wi-Fi manager: a connection attempt is already under way";
        emit connectComplete(ActivationError);
        return ActivationError;
    }

    QString profile;
    bool deleteFlag = false;
    // The caller's record decides, not the table. A record marked saved whose profile has since
    // been removed finds an empty path below and ends as NoProfile.
    if (!information.isSaved) {
        if (!information.isOpen && information.password.isEmpty()) {
            emit connectComplete(PasswordRequired);
            return PasswordRequired;
        }
        profile = createConnection(information.ssid, information.password);
        // Marks the profile as made for this attempt, so that a failure removes it again. A
        // profile that was stored before is kept even when its activation fails.
        deleteFlag = true;
    } else {
        profile = savedConnections.value(information.ssid);
    }
    // The caller's record is a copy; drop the key from it at once.
    information.password.clear();

    // Reached both when no stored profile has this SSID and when the service did not accept the
    // new one.
    if (profile.isEmpty()) {
        emit connectComplete(NoProfile);
        return NoProfile;
    }
    const NetworkStatus status = activateNetwork(profile, information.ssid, deleteFlag);
    // activateNetwork() has cleared m_waiting by now, so a slot on this signal may start the next
    // attempt at once.
    emit connectComplete(status);
    return status;
}

QString WirelessNetworkManager::createConnection(const QString& ssid, const QString& password)
{
    // QtDBus can send the nested map only after its type is registered, so this must come before
    // the AddConnection call.
    qDBusRegisterMetaType<NetworkConnection>();

    NetworkConnection profile;
    profile[QStringLiteral("connection")][QStringLiteral("id")] = ssid;
    profile[QStringLiteral("connection")][QStringLiteral("type")] = wirelessGroup;
    // The service expects the bare form of the identifier, without the braces Qt adds by default.
    profile[QStringLiteral("connection")][QStringLiteral("uuid")] = QUuid::createUuid().toString(QUuid::WithoutBraces);
    profile[wirelessGroup][QStringLiteral("mode")] = QStringLiteral("infrastructure");
    profile[wirelessGroup][QStringLiteral("ssid")] = ssid.toUtf8();
    // Without a password the security group is left out altogether, which describes an open
    // network.
    if (!password.isEmpty()) {
        profile[securityGroup][QStringLiteral("auth-alg")] = QStringLiteral("open");
        profile[securityGroup][QStringLiteral("key-mgmt")] = QStringLiteral("wpa-psk");
        profile[securityGroup][QStringLiteral("psk")] = password;
    }
    profile[QStringLiteral("ipv4")][QStringLiteral("method")] = QStringLiteral("auto");
    profile[QStringLiteral("ipv6")][QStringLiteral("method")] = QStringLiteral("ignore");

    const QDBusMessage reply = call(settingsPath, settingsInterface, QStringLiteral("AddConnection"),
                                    {QVariant::fromValue(profile)});
    // Only the service keeps the key.
    profile.clear();
    if (reply.type() == QDBusMessage::ErrorMessage || !isAnswer(reply)) {
        qDebug().noquote() << QStringLiteral("Error adding connection: %1 %2").arg(reply.errorName(), reply.errorMessage());
        return QString();
    }
    const QString path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    qDebug().noquote() << QStringLiteral("Added: %1").arg(path);
    return path;
}

// Returns once the attempt has ended, but runs the event loop meanwhile, so other slots, and even
// another connectNetwork(), can run inside this call. The two root paths sent along with the
// profile leave the choice of device and access point to the service.
WirelessNetworkManager::NetworkStatus WirelessNetworkManager::activateNetwork(const QString& profilePath,
                                                                              const QString& ssid,
                                                                              bool deleteFlag)
{
    Q_UNUSED(ssid)
    const QDBusMessage reply = call(managerPath, managerInterface, QStringLiteral("ActivateConnection"),
                                    {QVariant::fromValue(QDBusObjectPath(profilePath)),
                                     QVariant::fromValue(QDBusObjectPath(QStringLiteral("/"))),
                                     QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))});
    if (reply.type() == QDBusMessage::ErrorMessage || !isAnswer(reply)) {
        qDebug().noquote() << QStringLiteral("Error adding connection: %1 %2").arg(reply.errorName(), reply.errorMessage());
        // A profile made for this attempt would later look saved, with a
        // key nobody confirmed.
        if (deleteFlag)
            deleteConnection(profilePath);
        return ActivationError;
    }
    const QString activePath = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    qDebug().noquote() << QStringLiteral("Added: %1").arg(activePath);

    // These members must be set before the subscription and the state read below:
    // checkConnectionStatus() drops signals unless m_waiting is set and the path matches, and
    // handleActivationState() does nothing while m_waitEnded is still true from an earlier
    // attempt.
    deleteOnFailure = deleteFlag;
    pendingConnection = profilePath;
    m_pendingActiveConnection = activePath;
    m_waiting = true;
    m_waitEnded = false;

    QEventLoop loop;
    connect(this, &WirelessNetworkManager::connectionSuccess, &loop, &QEventLoop::quit);
    connect(this, &WirelessNetworkManager::connectionFailed, &loop, &QEventLoop::quit);
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, this, [this] {
        // The attempt may have ended while the loop was still on its way out; a late timeout must
        // not be logged as a failure.
        if (m_waitEnded)
            return;
        qDebug().noquote() << QStringLiteral("Wi-Fi manager: activation of %1 did not end within %2 ms")
                                  .arg(m_pendingActiveConnection)
                                  .arg(m_activationTimeoutMs);
        // A timeout takes the path of a failed activation, so a profile made for this attempt is
        // deleted and connectionFailed ends the loop.
        handleActivationState(Unknown);
    });

    bus().connect(service, activePath, activeInterface, QStringLiteral("StateChanged"),
                  this, SLOT(checkConnectionStatus(QDBusMessage)));
    // The activation may have ended before the subscription, and then no
    // signal will come; its state tells.
    const QVariant state = readProperty(activePath, activeInterface, QStringLiteral("State"));
    // An unreadable state is passed over, since converting it would give 0, which counts as a
    // failure. Activating (1) changes nothing and the wait goes on.
    if (state.isValid())
        handleActivationState(state.toUInt());
    // If the state read above already ended the attempt, its signal reached a loop that was not
    // yet running, where quit() has no effect. Entering the loop then would wait for an end that
    // has passed.
    if (!m_waitEnded) {
        guard.start(m_activationTimeoutMs);
        loop.exec();
    }
    bus().disconnect(service, activePath, activeInterface, QStringLiteral("StateChanged"),
                     this, SLOT(checkConnectionStatus(QDBusMessage)));
    m_waiting = false;
    m_pendingActiveConnection.clear();
    return connectStatus;
}

// Takes the whole message because the path it came from is needed to tell which active connection
// it speaks of.
void WirelessNetworkManager::checkConnectionStatus(QDBusMessage msg)
{
    // Late signals of an earlier attempt, or of another active connection,
    // must not end this wait.
    if (!m_waiting || msg.path() != m_pendingActiveConnection)
        return;
    bool ok = false;
    const uint state = msg.arguments().isEmpty() ? 0 : msg.arguments().constFirst().toUInt(&ok);
    // A signal without a usable number is handled as Unknown and ends the attempt as failed.
    handleActivationState(ok ? state : 0);
}

// The one place where an attempt is decided, reached from the signal, the first state read and the
// timer. Whichever comes first wins: after state 2 has set Connected, a later 4 is ignored and
// cannot delete the profile.
void WirelessNetworkManager::handleActivationState(uint state)
{
    if (m_waitEnded)
        return;
    switch (state) {
    case Unknown:
    case Deactivating:
    case Deactivated:
        // Set before the delete call and the signal, so that nothing they set off can decide the
        // attempt a second time.
        m_waitEnded = true;
        if (deleteOnFailure)
            deleteConnection(pendingConnection);
        connectStatus = ActivationFailed;
        emit connectionFailed();
        break;
    case Activated:
        m_waitEnded = true;
        // Stored before the signal, because activateNetwork() returns this member once the loop
        // has quit.
        connectStatus = Connected;
        emit connectionSuccess();
        break;
    default:
        break;
    }
}

void WirelessNetworkManager::deleteConnection(const QString& profilePath)
{
    // An empty path is no object path; the call would fail anyway.
    if (profilePath.isEmpty())
        return;
    call(profilePath, profileInterface, QStringLiteral("Delete"));
}

// Goes from the device to its active connection and from there to the stored profile behind it.
// The result is empty when any step has nothing to give, and deleteConnection() then does nothing.
QString WirelessNetworkManager::currentConnectionConfig() const
{
    QString device;
    if (!getWirelessDevice(device))
        return QString();
    const QString active = objectPath(readProperty(device, deviceInterface, QStringLiteral("ActiveConnection")));
    if (active.isEmpty())
        return QString();
    return objectPath(readProperty(active, activeInterface, QStringLiteral("Connection")));
}

void WirelessNetworkManager::disconnectNetwork(bool removeConfig)
{
    // The profile has to be looked up before the device is disconnected, since it is found through
    // the active connection. It is deleted whether or not this manager created it.
    if (removeConfig)
        deleteConnection(currentConnectionConfig());
    QString device;
    if (getWirelessDevice(device))
        call(device, deviceInterface, QStringLiteral("Disconnect"));
}

void WirelessNetworkManager::disconnectNetwork()
{
    disconnectNetwork(false);
}
