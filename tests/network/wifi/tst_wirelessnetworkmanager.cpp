/*
 * Exercises WirelessNetworkManager against a mocked NetworkManager service and fake command-line
 * programs, and compares return values, signals, stored profiles and recorded D-Bus calls with
 * what each case expects. main() moves the process onto its private bus, initTestCase() registers
 * the D-Bus types, subscribes the call recorder and writes the fakes, and init() and cleanup()
 * start and stop a mock process around each test, so devices and profiles do not carry over. Tests
 * shape the service through mock() and the helpers built on it. Signals reach the recorder through
 * the event loop, so syncCalls() has to run before recorded calls are compared.
 */
#include "network/wifi/wirelessnetworkmanager.h"
#include "testenvironment.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <cstring>
#include <vector>

// The network manager service here is python-dbusmock's template on a private
// bus that the test binary starts for itself (see main()); the programs the
// manager starts are fakes in a temporary folder that record their arguments.

namespace {

// Upper limit for the polling waits. They return as soon as their condition holds, so a large
// value costs time only when a test fails.
constexpr int waitLimitMs = 15000;
const QString nmService = QStringLiteral("org.freedesktop.NetworkManager");
const QString managerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString settingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString managerIface = QStringLiteral("org.freedesktop.NetworkManager");
const QString settingsIface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString profileIface = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString deviceIface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString wirelessIface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString apIface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString activeIface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString mockIface = QStringLiteral("org.freedesktop.DBus.Mock");
// Distinctive on purpose: the tests search the captured log for it, and a hit can then only come
// from the password.
const QString secret = QStringLiteral("Secr3t-Phrase-42");
// 0x188 is 0x100 for the pre-shared key plus 0x80 for group CCMP and 0x08 for pairwise CCMP.
constexpr uint wpaPsk = 0x188; // pairwise and group CCMP, pre-shared key

// One method of the mock's AddObject: name, in and out signatures, code.
struct MockMethod
{
    QString name, in, out, code;
};

// Writes the four strings as one structure, signature (ssss). The order here is the order on the
// wire and must match the reading operator below.
QDBusArgument& operator<<(QDBusArgument& argument, const MockMethod& method)
{
    argument.beginStructure();
    argument << method.name << method.in << method.out << method.code;
    argument.endStructure();
    return argument;
}

// The tests only send this type, but registering it with QtDBus needs both operators.
const QDBusArgument& operator>>(const QDBusArgument& argument, MockMethod& method)
{
    argument.beginStructure();
    argument >> method.name >> method.in >> method.out >> method.code;
    argument.endStructure();
    return argument;
}

// Filled by captureMessage() while a test has it installed, and emptied by init() before the next
// test.
QStringList capturedLog;
QtMessageHandler previousHandler = nullptr;

// Keeps a copy of the text and passes the message on, so a captured test still prints its log.
void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    capturedLog << text;
    if (previousHandler)
        previousHandler(type, context, text);
}

// main() points the system bus address at the private bus before the first use of this connection,
// so nothing here reaches the machine's real system bus.
QDBusConnection bus()
{
    return QDBusConnection::systemBus();
}

// Blocks until the service answers. A failure comes back as an error message, not as an exception,
// so callers that need the result check the reply type.
QDBusMessage callOn(const QString& path, const QString& iface, const QString& member, const QVariantList& args = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(nmService, path, iface, member);
    message.setArguments(args);
    return bus().call(message);
}

// Wraps a value so that it travels as a D-Bus variant. Passed bare, a uint would be sent as a
// plain uint32, while the mock's property methods take a variant.
QVariant dbusValue(const QVariant& value)
{
    return QVariant::fromValue(QDBusVariant(value));
}

// Reads a profile back from the service, so the tests compare what was really stored. The nested
// map arrives still marshalled and needs qdbus_cast; a failed call gives an empty profile.
NetworkConnection settingsOf(const QString& profilePath)
{
    const QDBusMessage reply = callOn(profilePath, profileIface, QStringLiteral("GetSettings"));
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return qdbus_cast<NetworkConnection>(reply.arguments().constFirst());
}

QStringList storedProfiles()
{
    const QDBusMessage reply = callOn(settingsPath, settingsIface, QStringLiteral("ListConnections"));
    QStringList paths;
    if (reply.type() != QDBusMessage::ReplyMessage)
        return paths;
    for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().constFirst()))
        paths << path.path();
    return paths;
}


} // namespace

// Has to stand at global scope, outside the unnamed namespace, because the macro specialises a Qt
// template.
Q_DECLARE_METATYPE(MockMethod)
using StateList = QList<uint>;

/// Records the mock's "MethodCalled" signals as "path member".
class CallRecorder : public QObject
{
    Q_OBJECT
public:
    // Entries are in order of arrival, for example "/org/freedesktop/NetworkManager/Settings
    // AddConnection".
    QStringList calls;
public slots:
    // Takes the whole message instead of its arguments because the object path is part of the
    // message; the first argument carries the name of the called method.
    void onCall(const QDBusMessage& message)
    {
        // The calls that change the service; the manager's reads are many.
        static const QStringList recorded{"AddConnection", "ActivateConnection", "Delete", "Disconnect", "Sync"};
        // value(0) gives an empty string for a signal without arguments, which is not in the list
        // and is passed over.
        if (recorded.contains(message.arguments().value(0).toString()))
            calls << message.path() + QLatin1Char(' ') + message.arguments().value(0).toString();
    }
};

// QtTest runs the private slots in the order they are declared and calls init() and cleanup()
// around each data row as well, so each row gets its own mock process. A slot with the suffix
// _data supplies the rows for the slot of the same name.
class TestWirelessNetworkManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void scanListsEachNetworkOnce();
    void openNetworks_data();
    void openNetworks();
    void profileTableFollowsTheService();
    void currentNetworkWithAddresses();
    void moduleState_data();
    void moduleState();
    void connectNewSecuredNetwork();
    void activationOutcome_data();
    void activationOutcome();
    void connectionRefused_data();
    void connectionRefused();
    void secondAttemptRefusedWhileWaiting();
    void disconnect_data();
    // Hides QObject::disconnect() inside this class; code here that wants to drop a signal
    // connection must write the QObject:: prefix.
    void disconnect();
    void radioSwitchAndInternetCheck();
    void missingProgramsAnswer();

private:
    QDBusMessage mock(const QString& path, const QString& member, const QVariantList& args);
    QString addWifiDevice(uint state = 100);
    QString addAccessPoint(const QString& device, const QString& name, const QString& ssid, uchar strength,
                           uint security);
    QString addProfile(const QString& ssid, const QString& type = QStringLiteral("802-11-wireless"));
    /// ActivateConnection answers with an active connection in this state.
    void activationStartsIn(uint state);
    QString lastActiveConnection();
    void emitState(const QString& activePath, uint state);
    /// Waits until every mock call made so far has been recorded.
    void syncCalls();
    QStringList fakeCalls(const QString& program);
    void setExitCode(const QString& program, int code);

    // Holds the fake programs, their .calls and .code files and the mock's output, and is deleted
    // together with the test object.
    QTemporaryDir m_dir;
    QProcess m_mock;
    CallRecorder m_recorder;
    QByteArray m_path;
    int m_syncCount = 0;
};

void TestWirelessNetworkManager::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // These types must be known to QtDBus before the first message that carries them, otherwise
    // their arguments cannot be marshalled.
    qDBusRegisterMetaType<NetworkConnection>();
    qDBusRegisterMetaType<MockMethod>();
    qDBusRegisterMetaType<QList<MockMethod>>();
    qDBusRegisterMetaType<QList<QVariantMap>>();
    QVERIFY(bus().isConnected());
    // The empty service and path match every sender and object. One subscription therefore
    // outlives the restarts of the mock and covers profile and device paths that do not exist yet.
    QVERIFY(bus().connect(QString(), QString(), mockIface, QStringLiteral("MethodCalled"), &m_recorder,
                          SLOT(onCall(QDBusMessage))));

    // The line goes out in one write: two calls running at once (two checks
    // of the internet access) must not interleave their arguments.
    const QByteArray fake = "#!/bin/sh\n"
                            "line=\n"
                            "for a in \"$@\"; do line=\"$line$a|\"; done\n"
                            "printf '%s\\n' \"$line\" >> \"$0.calls\"\n"
                            "code=0\n"
                            "[ -f \"$0.code\" ] && read code < \"$0.code\"\n"
                            "exit $code\n";
    // One script serves both names because it builds its file names from $0: run as nmcli it
    // appends to nmcli.calls and takes its exit code from nmcli.code, or exits with 0 if there is
    // no such file.
    for (const QString& name : {QStringLiteral("nmcli"), QStringLiteral("ping")}) {
        QFile file(m_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fake);
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    m_path = qgetenv("PATH");
    // The folder goes first so that the fakes hide the real nmcli and ping, while other programs
    // are still found through the old entries.
    qputenv("PATH", m_dir.path().toUtf8() + ':' + m_path);
}

// Clears the traces of the previous test and starts a new mock. The .code files are not touched,
// so a test that sets an exit code removes the file itself.
void TestWirelessNetworkManager::init()
{
    capturedLog.clear();
    m_recorder.calls.clear();
    QFile::remove(m_dir.filePath(QStringLiteral("nmcli.calls")));
    QFile::remove(m_dir.filePath(QStringLiteral("ping.calls")));
    m_mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Standard output goes to a file that is truncated at each start, so it holds the last mock's
    // output; errors still show up among the test messages.
    m_mock.setStandardOutputFile(m_dir.filePath(QStringLiteral("mock.log")));
    m_mock.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                  QStringLiteral("networkmanager"), QStringLiteral("--system")});
    // This only tells that the process runs. The service name is claimed later, and calls made
    // before that would fail, hence the second wait.
    QVERIFY(m_mock.waitForStarted(waitLimitMs));
    QTRY_VERIFY_WITH_TIMEOUT(bus().interface()->isServiceRegistered(nmService).value(), waitLimitMs);
    // A method that only marks a point in the call record.
    mock(managerPath, QStringLiteral("AddMethod"),
         {QString(), QStringLiteral("Sync"), QString(), QString(), QString()});
}

void TestWirelessNetworkManager::cleanup()
{
    // QtTest calls cleanup() after a failed check too, so the capture never stays installed beyond
    // the test that set it.
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
    m_mock.kill();
    m_mock.waitForFinished(waitLimitMs);
    // The bus drops the name a little after the process dies. Without this wait the next init()
    // could take the old registration for the new mock and send its calls to a dead process.
    QTRY_VERIFY_WITH_TIMEOUT(!bus().interface()->isServiceRegistered(nmService).value(), waitLimitMs);
}

// Calls the mock's control interface, which changes the service from outside instead of using it
// as a client would. A failure is logged and returned but does not stop the test.
QDBusMessage TestWirelessNetworkManager::mock(const QString& path, const QString& member, const QVariantList& args)
{
    QDBusMessage message = QDBusMessage::createMethodCall(nmService, path, mockIface, member);
    message.setArguments(args);
    const QDBusMessage reply = bus().call(message);
    if (reply.type() != QDBusMessage::ReplyMessage)
        qWarning() << "mock call failed:" << member << reply.errorMessage();
    return reply;
}

// Returns the object path of the new device, which the access point and property calls need. The
// cast sends the state as a signed integer.
QString TestWirelessNetworkManager::addWifiDevice(uint state)
{
    return mock(managerPath, QStringLiteral("AddWiFiDevice"),
                {QStringLiteral("wlan0"), QStringLiteral("wlan0"), int(state)})
        .arguments()
        .value(0)
        .toString();
}

// Hardware address, mode, frequency and rate are the same for each access point; only the
// arguments vary. The strength needs QVariant::fromValue to stay a D-Bus byte, since a plain uchar
// would be promoted to int.
QString TestWirelessNetworkManager::addAccessPoint(const QString& device, const QString& name, const QString& ssid,
                                                   uchar strength, uint security)
{
    return mock(managerPath, QStringLiteral("AddAccessPoint"),
                {device, name, ssid, QStringLiteral("00:11:22:33:44:55"), uint(2), uint(2437), uint(54000),
                 QVariant::fromValue(strength), security})
        .arguments()
        .value(0)
        .toString();
}

// Goes through the service's own AddConnection, as another client would, so a running manager can
// learn of the profile. The recorder sees this call as well, which matters to a test that compares
// the complete record.
QString TestWirelessNetworkManager::addProfile(const QString& ssid, const QString& type)
{
    NetworkConnection profile;
    profile[QStringLiteral("connection")][QStringLiteral("id")] = ssid.isEmpty() ? QStringLiteral("wired") : ssid;
    profile[QStringLiteral("connection")][QStringLiteral("type")] = type;
    profile[QStringLiteral("connection")][QStringLiteral("uuid")] = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // An SSID is a byte array on the bus, so the name is sent as UTF-8. Other profile types get no
    // SSID at all.
    if (type == QLatin1String("802-11-wireless"))
        profile[type][QStringLiteral("ssid")] = ssid.toUtf8();
    profile[QStringLiteral("ipv4")][QStringLiteral("method")] = QStringLiteral("auto");
    const QDBusMessage reply = callOn(settingsPath, settingsIface, QStringLiteral("AddConnection"),
                                      {QVariant::fromValue(profile)});
    return reply.arguments().value(0).value<QDBusObjectPath>().path();
}

// Replaces the mock's ActivateConnection with code that runs the template's own version and then
// overwrites the state before the reply goes out. The new state is written straight into the
// property table, so no signal announces it. With 1 the manager has to wait for StateChanged; with
// 4 the activation has already failed when the manager looks.
void TestWirelessNetworkManager::activationStartsIn(uint state)
{
    const QString code = QStringLiteral("ret = self.activate_connection(self, args[0], args[1], args[2])\n"
                                        "objects[ret].props['%1']['State'] = dbus.UInt32(%2)")
                             .arg(activeIface)
                             .arg(state);
    mock(managerPath, QStringLiteral("AddMethod"),
         {managerIface, QStringLiteral("ActivateConnection"), QStringLiteral("ooo"), QStringLiteral("o"), code});
}

// The property arrives as a variant around a marshalled list, so it is unwrapped first and cast
// second. With no active connection the result is an empty string.
QString TestWirelessNetworkManager::lastActiveConnection()
{
    const QDBusMessage reply = callOn(managerPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                      QStringLiteral("Get"), {managerIface, QStringLiteral("ActiveConnections")});
    const QVariant value = reply.arguments().value(0).value<QDBusVariant>().variant();
    const QList<QDBusObjectPath> paths = qdbus_cast<QList<QDBusObjectPath>>(value);
    return paths.isEmpty() ? QString() : paths.constLast().path();
}

// Sends only the signal; the State property of the object keeps its value. The second number in
// the signal is the reason, always 0 here.
void TestWirelessNetworkManager::emitState(const QString& activePath, uint state)
{
    mock(activePath, QStringLiteral("EmitSignal"),
         {activeIface, QStringLiteral("StateChanged"), QStringLiteral("uu"), QVariantList{state, uint(0)}});
}

// Signals from one sender arrive in order, so once the marker shows up, the calls made before it
// are in the record too. The count is compared with its old value plus one, so that an older
// marker cannot end the wait, and the markers are then removed to keep them out of the
// comparisons.
void TestWirelessNetworkManager::syncCalls()
{
    const QString marker = managerPath + QStringLiteral(" Sync");
    const int expected = m_recorder.calls.count(marker) + 1;
    callOn(managerPath, managerIface, QStringLiteral("Sync"));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.calls.count(marker), expected, waitLimitMs);
    m_recorder.calls.removeAll(marker);
}

// Gives one entry for each run, every argument closed by a bar, such as "radio|wifi|on|". No file
// means the program was not run, which gives an empty list.
QStringList TestWirelessNetworkManager::fakeCalls(const QString& program)
{
    QFile file(m_dir.filePath(program + QStringLiteral(".calls")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The fake reads this file at each run, so the code holds for every later run until the file is
// rewritten or removed.
void TestWirelessNetworkManager::setExitCode(const QString& program, int code)
{
    QFile file(m_dir.filePath(program + QStringLiteral(".code")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(code) + '\n');
}

// Four access points give two networks: the two named "Cafe" become one entry, the one without a
// name is left out, and the non-ASCII name has to come through unchanged.
void TestWirelessNetworkManager::scanListsEachNetworkOnce()
{
    const QString device = addWifiDevice();
    addAccessPoint(device, QStringLiteral("ap1"), QStringLiteral("Cafe"), 40, wpaPsk);
    addAccessPoint(device, QStringLiteral("ap2"), QStringLiteral("Cafe"), 90, wpaPsk);
    addAccessPoint(device, QStringLiteral("ap3"), QString(), 70, 0);
    addAccessPoint(device, QStringLiteral("ap4"), QStringLiteral("Käse-Netz"), 55, 0);

    WirelessNetworkManager manager;
    QSignalSpy spy(&manager, &WirelessNetworkManager::scanComplete);
    const WirelessNetworksInfo networks = manager.scanNetwork();
    QCOMPARE(networks.size(), 2);
    QCOMPARE(networks[0].ssid, QStringLiteral("Cafe"));
    // The first access point found supplies the entry, so the strength is 40 and not the 90 of the
    // second one.
    QCOMPARE(networks[0].strength, 40);
    QVERIFY(!networks[0].isOpen);
    QCOMPARE(networks[1].ssid, QStringLiteral("Käse-Netz"));
    QVERIFY(networks[1].isOpen);
    for (const NetworkInformation& network : networks)
        QVERIFY(network.password.isEmpty() && network.ipAddress.isEmpty() && !network.isSaved);
    // The list is returned and also sent by signal, once for each scan.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<WirelessNetworksInfo>().size(), 2);
}

// A network counts as open when the privacy bit (1) is clear and both security words are zero. WEP
// sets only the privacy bit and is secured; the last row sets a different bit (2) and stays open.
void TestWirelessNetworkManager::openNetworks_data()
{
    QTest::addColumn<uint>("privacy");
    QTest::addColumn<uint>("wpa");
    QTest::addColumn<uint>("rsn");
    QTest::addColumn<bool>("open");
    QTest::newRow("no security flags") << 0u << 0u << 0u << true;
    QTest::newRow("WPA2 only") << 1u << 0u << wpaPsk << false;
    QTest::newRow("WPA1 only") << 1u << wpaPsk << 0u << false;
    QTest::newRow("WEP: privacy flag only") << 1u << 0u << 0u << false;
    QTest::newRow("other access point flags") << 2u << 0u << 0u << true;
}

void TestWirelessNetworkManager::openNetworks()
{
    QFETCH(uint, privacy);
    QFETCH(uint, wpa);
    QFETCH(uint, rsn);
    QFETCH(bool, open);
    const QString device = addWifiDevice();
    const QString ap = addAccessPoint(device, QStringLiteral("ap1"), QStringLiteral("Net"), 50, 0);
    // SetProperty is called on the manager object and takes the target path as its first argument.
    // The three flag words are set one by one, so each row controls them independently.
    mock(managerPath, QStringLiteral("SetProperty"), {ap, apIface, QStringLiteral("Flags"), dbusValue(privacy)});
    mock(managerPath, QStringLiteral("SetProperty"), {ap, apIface, QStringLiteral("WpaFlags"), dbusValue(wpa)});
    mock(managerPath, QStringLiteral("SetProperty"), {ap, apIface, QStringLiteral("RsnFlags"), dbusValue(rsn)});

    WirelessNetworkManager manager;
    const WirelessNetworksInfo networks = manager.scanNetwork();
    QCOMPARE(networks.size(), 1);
    QCOMPARE(networks[0].isOpen, open);

    // A secured network without key or profile is refused before any call.
    NetworkInformation record = networks[0];
    const WirelessNetworkManager::NetworkStatus expected =
        open ? WirelessNetworkManager::Connected : WirelessNetworkManager::PasswordRequired;
    QCOMPARE(manager.connectNetwork(record), expected);
}

// One manager lives through the whole test, so its table of saved profiles has to follow the
// additions and removals it hears of after it was created.
void TestWirelessNetworkManager::profileTableFollowsTheService()
{
    const QString device = addWifiDevice(30);
    addAccessPoint(device, QStringLiteral("ap1"), QStringLiteral("Home"), 60, wpaPsk);
    addAccessPoint(device, QStringLiteral("ap2"), QStringLiteral("Cafe"), 50, wpaPsk);
    const QString home = addProfile(QStringLiteral("Home"));
    // A wired profile has no SSID. It must not be matched with the empty SSID of the record that
    // stands for no network.
    QVERIFY(!addProfile(QString(), QStringLiteral("802-3-ethernet")).isEmpty());

    WirelessNetworkManager manager;
    // Scans again on every call, so the polling checks below see the manager's present table.
    auto saved = [&manager] {
        QStringList names;
        for (const NetworkInformation& network : manager.scanNetwork())
            if (network.isSaved)
                names << network.ssid;
        return names;
    };
    QCOMPARE(saved(), QStringList{"Home"});
    const NetworkInformation none = manager.currentNetwork();
    QVERIFY(none.ssid.isEmpty());
    QVERIFY(none.isOpen);
    QCOMPARE(none.strength, 0);
    QVERIFY2(!none.isSaved, "a wired profile does not make 'no network' look saved");

    const QString cafe = addProfile(QStringLiteral("Cafe"));
    // The names come in scan order, ap1 before ap2. The manager learns of the new profile by
    // signal, hence the polling.
    QTRY_COMPARE_WITH_TIMEOUT(saved(), (QStringList{"Home", "Cafe"}), waitLimitMs);

    // An unknown path removes nothing; the removal after it shows it was seen.
    mock(settingsPath, QStringLiteral("EmitSignal"),
         {settingsIface, QStringLiteral("ConnectionRemoved"), QStringLiteral("o"),
          QVariantList{QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/NetworkManager/Settings/99")))}});
    callOn(cafe, profileIface, QStringLiteral("Delete"));
    // "Home" must still be listed here, which shows that the unknown path did not remove it.
    QTRY_COMPARE_WITH_TIMEOUT(saved(), QStringList{"Home"}, waitLimitMs);
    QVERIFY(!home.isEmpty());
}

void TestWirelessNetworkManager::currentNetworkWithAddresses()
{
    const QString device = addWifiDevice();
    const QString ap = addAccessPoint(device, QStringLiteral("ap1"), QStringLiteral("Home"), 77, wpaPsk);
    const QString ip4 = QStringLiteral("/org/freedesktop/NetworkManager/IP4Config/1");
    const QList<QVariantMap> addresses{{{QStringLiteral("address"), QStringLiteral("192.168.7.23")},
                                        {QStringLiteral("prefix"), uint(24)}},
                                       {{QStringLiteral("address"), QStringLiteral("10.0.0.5")},
                                        {QStringLiteral("prefix"), uint(8)}}};
    const QList<QVariantMap> servers{{{QStringLiteral("address"), QStringLiteral("192.168.7.1")}}};
    // The method list is empty but still needs its exact type, because the D-Bus signature of an
    // empty array comes from the element type.
    mock(managerPath, QStringLiteral("AddObject"),
         {ip4, QStringLiteral("org.freedesktop.NetworkManager.IP4Config"),
          QVariantMap{{QStringLiteral("AddressData"), QVariant::fromValue(addresses)},
                      {QStringLiteral("NameserverData"), QVariant::fromValue(servers)}},
          QVariant::fromValue(QList<MockMethod>())});
    // The path is wrapped as an object path first and as a variant second; a plain string would
    // arrive with a different D-Bus type.
    mock(device, QStringLiteral("AddProperty"),
         {deviceIface, QStringLiteral("Ip4Config"), dbusValue(QVariant::fromValue(QDBusObjectPath(ip4)))});
    mock(device, QStringLiteral("AddProperty"),
         {wirelessIface, QStringLiteral("ActiveAccessPoint"), dbusValue(QVariant::fromValue(QDBusObjectPath(ap)))});

    WirelessNetworkManager manager;
    // The getter and the signal share one name, so QOverload selects the signal by its parameter.
    QSignalSpy spy(&manager, QOverload<NetworkInformation>::of(&WirelessNetworkManager::currentNetwork));
    const NetworkInformation network = manager.currentNetwork();
    QCOMPARE(network.ssid, QStringLiteral("Home"));
    QCOMPARE(network.strength, 77);
    QCOMPARE(network.ipAddress, QStringLiteral("192.168.7.23"));
    QCOMPARE(network.dnsAddress, QStringLiteral("192.168.7.1"));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<NetworkInformation>().ipAddress, network.ipAddress);
}

void TestWirelessNetworkManager::moduleState_data()
{
    QTest::addColumn<int>("deviceState");
    QTest::addColumn<int>("expected");
    QTest::newRow("radio on") << 30 << int(WirelessNetworkManager::ModuleOn);
    QTest::newRow("radio off: unavailable") << 20 << int(WirelessNetworkManager::ModuleOff);
    // -1 is no device state but tells the test to add no Wi-Fi device.
    QTest::newRow("no Wi-Fi device") << -1 << int(WirelessNetworkManager::ModuleMissing);
}

void TestWirelessNetworkManager::moduleState()
{
    QFETCH(int, deviceState);
    QFETCH(int, expected);
    // The missing case adds an Ethernet device, so the manager meets a device list that is not
    // empty and has to judge by the type of device.
    if (deviceState >= 0)
        addWifiDevice(uint(deviceState));
    else
        mock(managerPath, QStringLiteral("AddEthernetDevice"), {QStringLiteral("eth0"), QStringLiteral("eth0"), 100});
    WirelessNetworkManager manager;
    QCOMPARE(int(manager.checkWiFiModule()), expected);
    if (deviceState < 0) {
        QSignalSpy scans(&manager, &WirelessNetworkManager::scanComplete);
        QVERIFY(manager.scanNetwork().isEmpty());
        // Without a Wi-Fi device the scan returns an empty list and sends no scanComplete, unlike
        // a scan that took place.
        QCOMPARE(scans.count(), 0);
    }
}

void TestWirelessNetworkManager::connectNewSecuredNetwork()
{
    const QString device = addWifiDevice();
    addAccessPoint(device, QStringLiteral("ap1"), QStringLiteral("Home"), 60, wpaPsk);
    addAccessPoint(device, QStringLiteral("ap2"), QStringLiteral("Open Café"), 60, 0);
    // Installed before the manager is created, so whatever its constructor logs is searched for
    // the password as well.
    previousHandler = qInstallMessageHandler(captureMessage);

    WirelessNetworkManager manager;
    QStringList order;
    connect(&manager, &WirelessNetworkManager::connectionSuccess, [&order] { order << "success"; });
    connect(&manager, &WirelessNetworkManager::connectComplete,
            [&order](WirelessNetworkManager::NetworkStatus status) { order << "complete " + QString::number(status); });

    const WirelessNetworksInfo networks = manager.scanNetwork();
    QCOMPARE(networks.size(), 2);
    NetworkInformation home = networks[0];
    home.password = secret;
    // Puts a record with its password set through the debug operator; the last checks expect the
    // name in the log but not the password.
    qDebug() << home;
    // The mock's activation is complete before the manager subscribes.
    QCOMPARE(manager.connectNetwork(home), WirelessNetworkManager::Connected);
    // Compared before the second attempt, which adds its own entries. The 0 is the numeric value
    // of Connected.
    QCOMPARE(order, (QStringList{"success", "complete 0"}));
    QCOMPARE(manager.connectNetwork(networks[1]), WirelessNetworkManager::Connected);

    const QStringList profiles = storedProfiles();
    // Checked before profiles[0] and profiles[1] are read below.
    QCOMPARE(profiles.size(), 2);
    const NetworkConnection secured = settingsOf(profiles[0]);
    // The list is exact, so a section too many fails as well as one too few.
    QCOMPARE(secured.keys(), (QStringList{"802-11-wireless", "802-11-wireless-security", "connection", "ipv4", "ipv6"}));
    QCOMPARE(secured["802-11-wireless"]["ssid"].toByteArray(), QByteArray("Home"));
    QCOMPARE(secured["802-11-wireless"]["mode"].toString(), QStringLiteral("infrastructure"));
    QCOMPARE(secured["802-11-wireless-security"]["key-mgmt"].toString(), QStringLiteral("wpa-psk"));
    QCOMPARE(secured["802-11-wireless-security"]["auth-alg"].toString(), QStringLiteral("open"));
    QCOMPARE(secured["802-11-wireless-security"]["psk"].toString(), secret);
    QCOMPARE(secured["connection"]["id"].toString(), QStringLiteral("Home"));
    QCOMPARE(secured["connection"]["type"].toString(), QStringLiteral("802-11-wireless"));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                .match(secured["connection"]["uuid"].toString())
                .hasMatch());
    QCOMPARE(secured["ipv4"]["method"].toString(), QStringLiteral("auto"));
    QCOMPARE(secured["ipv6"]["method"].toString(), QStringLiteral("ignore"));

    const NetworkConnection open = settingsOf(profiles[1]);
    // An open network is stored without any security section, not with an empty one.
    QCOMPARE(open.keys(), (QStringList{"802-11-wireless", "connection", "ipv4", "ipv6"}));
    QCOMPARE(open["802-11-wireless"]["ssid"].toByteArray(), QStringLiteral("Open Café").toUtf8());
    QCOMPARE(open["connection"]["id"].toString(), QStringLiteral("Open Café"));

    QVERIFY(capturedLog.filter(QStringLiteral("Added: /org/freedesktop/NetworkManager/Settings/")).size() == 2);
    // Shows that the capture really received the record; without this, the missing password in the
    // next check would prove nothing.
    QVERIFY(!capturedLog.filter(QStringLiteral("Home")).isEmpty());
    QVERIFY2(capturedLog.filter(secret).isEmpty(), qPrintable(capturedLog.filter(secret).join('\n')));
}

// initialState is what the activation reply leaves behind, and reported lists the signals sent
// afterwards. State 1 keeps the manager waiting, 2 means success, and 0, 3 and 4 end in failure.
// With no signals, a start in state 1 ends by timeout and a start in state 4 fails without one. A
// profile created for the attempt is removed on failure, while one that was stored before is kept.
void TestWirelessNetworkManager::activationOutcome_data()
{
    QTest::addColumn<bool>("saved");
    QTest::addColumn<uint>("initialState");
    QTest::addColumn<StateList>("reported");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("profileKept");

    const int connected = WirelessNetworkManager::Connected;
    const int failed = WirelessNetworkManager::ActivationFailed;
    QTest::newRow("new profile, activated") << false << 1u << StateList{2} << connected << true;
    QTest::newRow("new profile, activating then activated") << false << 1u << StateList{1, 2} << connected << true;
    QTest::newRow("new profile, deactivated") << false << 1u << StateList{4} << failed << false;
    QTest::newRow("new profile, undetermined") << false << 1u << StateList{0} << failed << false;
    QTest::newRow("new profile, failed before subscription") << false << 4u << StateList{} << failed << false;
    QTest::newRow("new profile, never reports") << false << 1u << StateList{} << failed << false;
    QTest::newRow("stored profile, deactivating") << true << 1u << StateList{3} << failed << true;
    QTest::newRow("stored profile, never reports") << true << 1u << StateList{} << failed << true;
}

void TestWirelessNetworkManager::activationOutcome()
{
    QFETCH(bool, saved);
    QFETCH(uint, initialState);
    QFETCH(StateList, reported);
    QFETCH(int, expected);
    QFETCH(bool, profileKept);

    const QString device = addWifiDevice();
    addAccessPoint(device, QStringLiteral("ap1"), QStringLiteral("Home"), 60, wpaPsk);
    if (saved)
        addProfile(QStringLiteral("Home"));
    activationStartsIn(initialState);

    WirelessNetworkManager manager;
    // A short limit, so the rows that never report a state finish quickly.
    manager.setActivationTimeout(300);
    QStringList order;
    connect(&manager, &WirelessNetworkManager::connectionSuccess, [&order] { order << "success"; });
    connect(&manager, &WirelessNetworkManager::connectionFailed, [&order] { order << "failed"; });
    connect(&manager, &WirelessNetworkManager::connectComplete,
            [&order](WirelessNetworkManager::NetworkStatus status) { order << "complete " + QString::number(status); });

    NetworkInformation home = manager.scanNetwork().value(0);
    QCOMPARE(home.isSaved, saved);
    // A stored profile is activated without a key; a new one for this secured network needs it.
    home.password = saved ? QString() : secret;
    // Runs inside the manager's wait, once it has subscribed.
    QTimer::singleShot(0, this, [&] {
        // Looked up only here because the active connection does not exist until connectNetwork()
        // has asked for the activation.
        const QString active = lastActiveConnection();
        for (uint state : reported)
            emitState(active, state);
    });
    // Blocks, but has to keep the event loop running meanwhile, or the timer above and the state
    // signals would never be handled.
    QCOMPARE(int(manager.connectNetwork(home)), expected);
    // Exactly two entries: the success or failure signal first, then connectComplete with the
    // status.
    QCOMPARE(order, (QStringList{expected == WirelessNetworkManager::Connected ? "success" : "failed",
                                 "complete " + QString::number(expected)}));
    syncCalls();
    // For a new profile that fails this means no profile left and one Delete; for a stored one,
    // one profile left and no Delete.
    QCOMPARE(storedProfiles().size(), profileKept ? 1 : 0);
    QCOMPARE(m_recorder.calls.filter(QStringLiteral(" Delete")).size(), profileKept ? 0 : 1);
}

// The calls column is the complete record of changing calls. The first two rows are refused before
// the service is asked to change anything. In the third the profile is added, its activation
// refused, and the profile deleted again; its path ends in 0 because it is the first one in a
// fresh mock.
void TestWirelessNetworkManager::connectionRefused_data()
{
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("refuseActivation");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("secured, no key, no profile")
        << "Home" << false << QString() << false << int(WirelessNetworkManager::PasswordRequired) << QStringList();
    QTest::newRow("saved, but no such profile")
        << "Elsewhere" << true << QString() << false << int(WirelessNetworkManager::NoProfile) << QStringList();
    QTest::newRow("activation refused")
        << "Home" << false << secret << true << int(WirelessNetworkManager::ActivationError)
        << QStringList{settingsPath + " AddConnection", managerPath + " ActivateConnection",
                       settingsPath + "/0 Delete"};
}

void TestWirelessNetworkManager::connectionRefused()
{
    QFETCH(QString, ssid);
    QFETCH(bool, saved);
    QFETCH(QString, password);
    QFETCH(bool, refuseActivation);
    QFETCH(int, expected);
    QFETCH(QStringList, calls);

    const QString device = addWifiDevice();
    addAccessPoint(device, QStringLiteral("ap1"), QStringLiteral("Home"), 60, wpaPsk);
    // The replacement method raises an error, so the activation call itself fails, unlike an
    // activation that starts and breaks off later.
    if (refuseActivation) {
        mock(managerPath, QStringLiteral("AddMethod"),
             {managerIface, QStringLiteral("ActivateConnection"), QStringLiteral("ooo"), QStringLiteral("o"),
              QStringLiteral("raise dbus.exceptions.DBusException('no way', "
                             "name='org.freedesktop.NetworkManager.UnknownConnection')")});
    }
    previousHandler = qInstallMessageHandler(captureMessage);
    WirelessNetworkManager manager;
    QSignalSpy complete(&manager, &WirelessNetworkManager::connectComplete);
    // Filled in by hand because a scan could not deliver a contradiction such as a network marked
    // as saved without any profile.
    NetworkInformation record;
    record.ssid = ssid;
    record.isSaved = saved;
    record.password = password;
    QCOMPARE(int(manager.connectNetwork(record)), expected);
    // A refused attempt also has to send connectComplete, and only once.
    QCOMPARE(complete.count(), 1);
    QCOMPARE(complete.at(0).at(0).toInt(), expected);
    // Needed for the rows that expect no calls too, since a late one would otherwise go unnoticed.
    syncCalls();
    QCOMPARE(m_recorder.calls, calls);
    QVERIFY(storedProfiles().isEmpty());
    if (refuseActivation)
        QVERIFY(!capturedLog.filter(QStringLiteral("Error adding connection: org.freedesktop.NetworkManager.UnknownConnection no way")).isEmpty());
    QVERIFY(capturedLog.filter(secret).isEmpty());
}

// State 1 keeps the first attempt waiting. The timer fires inside that wait and starts a second
// attempt, which must return ActivationError; only then does state 2 let the first one finish. The
// single stored profile shows that the second attempt added nothing.
void TestWirelessNetworkManager::secondAttemptRefusedWhileWaiting()
{
    const QString device = addWifiDevice();
    addAccessPoint(device, QStringLiteral("ap1"), QStringLiteral("Home"), 60, 0);
    activationStartsIn(1);
    WirelessNetworkManager manager;
    const NetworkInformation home = manager.scanNetwork().value(0);
    int second = -1;
    QTimer::singleShot(0, this, [&] {
        second = manager.connectNetwork(home);
        emitState(lastActiveConnection(), 2);
    });
    QCOMPARE(manager.connectNetwork(home), WirelessNetworkManager::Connected);
    QCOMPARE(second, int(WirelessNetworkManager::ActivationError));
    QCOMPARE(storedProfiles().size(), 1);
}

// The profile is deleted only when removal is asked for and there is a connection. Without one,
// the request to remove finds no profile to delete.
void TestWirelessNetworkManager::disconnect_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("removeConfig");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("connected, remove profile") << true << true << true;
    QTest::newRow("connected, keep profile") << true << false << false;
    QTest::newRow("disconnected, remove profile") << false << true << false;
}

void TestWirelessNetworkManager::disconnect()
{
    QFETCH(bool, connected);
    QFETCH(bool, removeConfig);
    QFETCH(bool, deleted);

    const QString device = addWifiDevice(30);
    addAccessPoint(device, QStringLiteral("ap1"), QStringLiteral("Home"), 60, 0);
    // Gives the device a Disconnect method with an empty body, so the call is answered and
    // recorded but changes nothing in the mock.
    mock(device, QStringLiteral("AddMethod"), {deviceIface, QStringLiteral("Disconnect"), QString(), QString(), QString()});
    WirelessNetworkManager manager;
    if (connected) {
        QCOMPARE(manager.connectNetwork(manager.scanNetwork().value(0)), WirelessNetworkManager::Connected);
        // Ties the new active connection to the device.
        mock(managerPath, QStringLiteral("SetDeviceActive"), {device, lastActiveConnection()});
    }
    // The setup has made calls of its own. They must have arrived before the record is cleared, or
    // they would turn up among the calls checked below.
    syncCalls();
    m_recorder.calls.clear();

    // The call without an argument covers the default, which must keep the profile.
    if (removeConfig)
        manager.disconnectNetwork(true);
    else
        manager.disconnectNetwork();
    syncCalls();
    // The order counts: the profile is deleted before the device is disconnected, and Disconnect
    // is sent in all three rows.
    QStringList expected;
    if (deleted)
        expected << settingsPath + QStringLiteral("/0 Delete");
    expected << device + QStringLiteral(" Disconnect");
    QCOMPARE(m_recorder.calls, expected);
    // Reads as (connected && !deleted) ? 1 : 0, so the rows expect 0, 1 and 0 profiles.
    QCOMPARE(storedProfiles().size(), connected && !deleted ? 1 : 0);
}

void TestWirelessNetworkManager::radioSwitchAndInternetCheck()
{
    WirelessNetworkManager manager;
    manager.setInternetCheckAddress(QStringLiteral("127.0.0.1"));
    manager.changeStateModule(true);
    manager.changeStateModule(false);
    // Read without any waiting, so changeStateModule() must not return before the program has run.
    QCOMPARE(fakeCalls(QStringLiteral("nmcli")), (QStringList{"radio|wifi|on|", "radio|wifi|off|"}));

    QSignalSpy answers(&manager, &WirelessNetworkManager::internetAccess);
    setExitCode(QStringLiteral("ping"), 0);
    manager.checkInternetAccess();
    // wait() counts only signals sent after it starts, so the answer has to come through the event
    // loop and not from within checkInternetAccess().
    QVERIFY(answers.wait(waitLimitMs));
    QCOMPARE(answers.at(0).at(0).toBool(), true);

    setExitCode(QStringLiteral("ping"), 1);
    // Two checks overlap here and each must give its own answer, which makes three with the
    // earlier one.
    manager.checkInternetAccess();
    manager.checkInternetAccess();
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 3, waitLimitMs);
    QCOMPARE(answers.at(1).at(0).toBool(), false);
    QCOMPARE(answers.at(2).at(0).toBool(), false);
    QCOMPARE(fakeCalls(QStringLiteral("ping")), (QStringList{"-c|1|127.0.0.1|", "-c|1|127.0.0.1|", "-c|1|127.0.0.1|"}));
    // init() leaves this file alone, so a later ping would still exit with 1.
    QFile::remove(m_dir.filePath(QStringLiteral("ping.code")));
}

void TestWirelessNetworkManager::missingProgramsAnswer()
{
    const QByteArray path = qgetenv("PATH");
    QTemporaryDir empty;
    qputenv("PATH", empty.path().toUtf8());
    WirelessNetworkManager manager;
    // PATH is restored right after construction. If the manager looked for its programs only when
    // using them, it would find the fakes again and the nmcli check at the end would fail.
    qputenv("PATH", path);

    QSignalSpy answers(&manager, &WirelessNetworkManager::internetAccess);
    manager.checkInternetAccess();
    // A missing ping counts as no access, and the answer still arrives by signal through the event
    // loop.
    QVERIFY(answers.wait(waitLimitMs));
    QCOMPARE(answers.at(0).at(0).toBool(), false);
    manager.changeStateModule(true); // reported in the log, no crash
    QVERIFY(fakeCalls(QStringLiteral("nmcli")).isEmpty());
}

// Runs the tests inside a private bus of their own, which stands in for the
// system bus too.
int main(int argc, char* argv[])
{
    // The variable marks the second run. The first run sets it and replaces itself, and without
    // the mark the program would start itself again without end.
    if (qEnvironmentVariableIsEmpty("QUARN_PRIVATE_BUS")) {
        qputenv("QUARN_PRIVATE_BUS", "1");
        // A call such as "test -v2" becomes "dbus-run-session -- test -v2"; the "--" keeps the
        // test's own options from being read by dbus-run-session. The casts are needed because
        // execvp takes non-const pointers, though it does not change the strings.
        std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        // execvp finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        // Returns only if the program could not be started, so the lines after it are the error
        // path.
        execvp("dbus-run-session", args.data());
        std::perror("dbus-run-session");
        return 1;
    }
    // Must come before anything opens the system bus, as the address is read when the connection
    // is made. The mock process inherits the variable and so joins the same bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    QuarnTest::prepareEnvironment();
    QCoreApplication app(argc, argv);
    TestWirelessNetworkManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wirelessnetworkmanager.moc"
