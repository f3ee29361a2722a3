// The rules every registered device type follows, checked for each type the
// registry lists (built-in and from a plugin alike), in a single-threaded and
// in a multithreaded manager. A type that cannot follow a rule is named in
// excuses() with the reason; the checks themselves know no type.
//
// Built with QUARN_CONTRACT_NETWORK, the same rules are checked in network
// device managers linked to a peer, which must run in a private network
// namespace.

#include "configfixture.h"
#include "logcatcher.h"
#include "queuedcalls.h"
#include "testenvironment.h"
#include "testfiles.h"

#include "manager/devicemanager.h"
#ifdef QUARN_CONTRACT_NETWORK
#include "network/networkdevicemanager.h"
#include "privatenetwork.h"
#endif

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace {

/// How long a device may take to answer an initialisation, to finish a
/// deinitialisation or to return from one input.
constexpr int answerWaitMs = 15000;
/// How long a device may take to return from one hostile input. Some are a
/// million elements long, which takes an FFT a second of processor time, and
/// many times that on a loaded machine.
constexpr int hostileInputWaitMs = 120000;
/// Longer messages are cut: a device may log the 1 MiB values it is given.
constexpr int messageLimit = 400;

const QString deviceName = QStringLiteral("contract");
const QString renamedName = QStringLiteral("contractRenamed");

enum class Rule { Lifecycle, HostileInputs, RoundTrip, ConnectionsKept, SilentAfterFailure };

struct Excuse
{
    QString type;
    Rule rule;
    /// The slot signature excused from the hostile inputs, or the signal
    /// excused from the silence after a failed initialisation; empty for
    /// the whole rule.
    QString slot;
    QString reason;
};

/// The device types that cannot follow a rule of this test, each with why:
/// `{type, rule, slot, reason}`. A type excused from the lifecycle or the
/// hostile inputs has those rows skipped with the reason; one excused from
/// the round trip is left out of the configuration.
const QList<Excuse>& excuses()
{
    // The transports hand an answer back through a reference argument: a
    // direct call from the asking device, which no queued connection can make.
    const QString referenceAnswer = QStringLiteral(
        "answers through its reference argument, so only a direct call from the asking device reaches it");
    static const QList<Excuse> table = {
        {QStringLiteral("serial"), Rule::HostileInputs, QStringLiteral("read(QString&,int)"), referenceAnswer},
        {QStringLiteral("serial"), Rule::HostileInputs, QStringLiteral("read(QString&)"), referenceAnswer},
        {QStringLiteral("ModemDevice"), Rule::HostileInputs, QStringLiteral("read(QString&,int)"), referenceAnswer},
        {QStringLiteral("ModemDevice"), Rule::HostileInputs, QStringLiteral("read(QString&)"), referenceAnswer},
        {QStringLiteral("serial_native"), Rule::HostileInputs, QStringLiteral("read(QString&)"), referenceAnswer},
        {QStringLiteral("run_process"), Rule::HostileInputs, QStringLiteral("_finished(int,QProcess::ExitStatus)"),
         QStringLiteral("takes the end of the program it started, with a process status no connection carries")},
        {QStringLiteral("system"), Rule::HostileInputs, QStringLiteral("exit()"),
         QStringLiteral("shuts the whole graph down, the device under test included; its own test covers it")},
        {QStringLiteral("ModemDevice"), Rule::SilentAfterFailure, QStringLiteral("answer(ModemCMD,QString)"),
         QStringLiteral("answers every command, with the empty text while it is not initialised, so that its "
                        "sender does not wait for an answer that never comes")},
    };
    return table;
}

QString excuseFor(const QString& type, Rule rule, const QString& slot = QString())
{
    for (const Excuse& excuse : excuses()) {
        if (excuse.type == type && excuse.rule == rule && (excuse.slot.isEmpty() || excuse.slot == slot))
            return excuse.reason;
    }
    return QString();
}

QtMessageHandler previousHandler = nullptr;

QMutex threadFaultsLock;
QStringList threadFaults;

/// Qt's warnings that an object was used from a thread it does not live in:
/// each is a device part that did not follow its device between threads.
bool isThreadFault(const QString& text)
{
    return text.contains(QLatin1String("from another thread")) || text.contains(QLatin1String("different thread"));
}

/// Debug devices print every value that reaches them, so debug output is
/// dropped and every other message is cut short.
void shortMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    if (isThreadFault(text)) {
        QMutexLocker lock(&threadFaultsLock);
        threadFaults.append(text);
    }
    previousHandler(type, context, text.size() > messageLimit ? text.left(messageLimit) + QStringLiteral("...") : text);
}

/// The initialisation answers of a manager's devices, taken in order.
class Answers
{
public:
    explicit Answers(DeviceManager& manager)
        : m_spy(&manager, &DeviceManager::deviceInitialised)
    {
    }

    /// Waits for the named device's next answer; false when none comes in time.
    bool next(const QString& name, bool* success)
    {
        const QDeadlineTimer deadline(answerWaitMs);
        for (;;) {
            while (m_taken < m_spy.count()) {
                const QList<QVariant> answer = m_spy.at(m_taken++);
                if (answer.at(0).toString() == name) {
                    *success = answer.at(1).toBool();
                    return true;
                }
            }
            if (deadline.hasExpired())
                return false;
            m_spy.wait(int(qMax<qint64>(1, deadline.remainingTime())));
        }
    }

    /// Waits until each of the named devices has answered once; answers the
    /// names still silent.
    QStringList waitForAll(QStringList names)
    {
        const QDeadlineTimer deadline(answerWaitMs);
        for (;;) {
            for (; m_taken < m_spy.count(); ++m_taken)
                names.removeAll(m_spy.at(m_taken).at(0).toString());
            if (names.isEmpty() || deadline.hasExpired())
                return names;
            m_spy.wait(int(qMax<qint64>(1, deadline.remainingTime())));
        }
    }

    /// Forgets the answers given so far.
    void skip() { m_taken = m_spy.count(); }

private:
    QSignalSpy m_spy;
    int m_taken = 0;
};

/// Set from the thread that deletes the object.
std::shared_ptr<std::atomic<bool> > watchDeletion(QObject* object)
{
    auto deleted = std::make_shared<std::atomic<bool> >(false);
    QObject::connect(
        object, &QObject::destroyed, object, [deleted] { deleted->store(true); }, Qt::DirectConnection);
    return deleted;
}

bool isOneOfTheStates(BaseDevice::DeviceState state)
{
    return state == BaseDevice::Working || state == BaseDevice::Warning || state == BaseDevice::NotInitialised
           || state == BaseDevice::Failed;
}

/// Checks what a device says after it answered an initialisation.
void checkAnswer(DeviceManager& manager, const QString& name, bool success)
{
    const QSharedPointer<DeviceProxy> proxy = manager.getDeviceProxy(name);
    QVERIFY(proxy);
    const BaseDevice::DeviceState state = proxy->getDeviceState();
    // The state may have moved on since the answer, as a device's link comes
    // and goes; it stays one of the four.
    QVERIFY2(isOneOfTheStates(state), qPrintable(QStringLiteral("state %1").arg(int(state))));
    if (!success)
        QVERIFY2(!proxy->getError().isEmpty(), "failed without an error text");
}

/// Loads an empty configuration from the folder, so that devices made now
/// are initialised and placed in threads as they are at run time.
void loadEmptyConfiguration(DeviceManager& manager, const QTemporaryDir& folder)
{
    QVERIFY(folder.isValid());
    QuarnTest::writeAndLoad(manager, folder.filePath(QStringLiteral("config.yml")));
}

/// As above, and the configuration is not written back: each change would
/// otherwise save it, and saving syncs to disk.
void loadEmptyReadOnlyConfiguration(DeviceManager& manager, const QTemporaryDir& folder)
{
    loadEmptyConfiguration(manager, folder);
    manager.setReadonly(true);
}

QString describe(const QList<QuarnTest::HostileValue>& call)
{
    QStringList labels;
    for (const QuarnTest::HostileValue& argument : call)
        labels.append(argument.label);
    return QLatin1Char('(') + labels.join(QStringLiteral(", ")) + QLatin1Char(')');
}

/// The slot that a connection to the signature reaches, and its object.
QMetaMethod connectedSlot(BaseDevice* device, const QString& signature, QObject** receiver)
{
    QString routed = signature;
    *receiver = device->getReceiver(signature, routed);
    if (!*receiver)
        return QMetaMethod();
    const QMetaObject* meta = (*receiver)->metaObject();
    const int index = meta->indexOfMethod(QMetaObject::normalizedSignature(routed.toLatin1().constData()));
    return index < 0 ? QMetaMethod() : meta->method(index);
}

/// Parameter values that devices get wrong most often, each with its label.
QList<QPair<QString, QString> > hostileParameterValues()
{
    // Texts and patterns that a format, a file name or an expression might
    // take up, repeated to 64 KiB.
    QString longText;
    while (longText.size() < 65536)
        longText += QStringLiteral("Ab9 %1;\"'\\/");
    longText.truncate(65536);
    return {{QStringLiteral("empty"), QString()},
            {QStringLiteral("negative"), QStringLiteral("-1")},
            {QStringLiteral("zero"), QStringLiteral("0")},
            {QStringLiteral("huge"), QStringLiteral("2147483647")},
            {QStringLiteral("huge double"), QStringLiteral("1e300")},
            {QStringLiteral("not a number"), QStringLiteral("nan")},
            {QStringLiteral("infinite"), QStringLiteral("inf")},
            {QStringLiteral("long text"), longText}};
}

/// The address space the process holds, in bytes: what a device reserves
/// shows here even before it touches a page of it.
qint64 reservedMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

/// More than this, reserved for one parameter's value, is the memory of a
/// window or buffer that the size limits should have refused.
constexpr qint64 maxReservedForOneValue = qint64(1) << 30;

/// Records one signal's emissions by its name.
class EmissionProbe : public QObject
{
    Q_OBJECT
public:
    EmissionProbe(const QString& name, QStringList* record, QObject* parent)
        : QObject(parent)
        , m_name(name)
        , m_record(record)
    {
    }

public slots:
    void hit() { m_record->append(m_name); }

private:
    QString m_name;
    QStringList* m_record;
};

/// Records what the listed signals of a device emit, while it watches.
class EmissionCounter : public QObject
{
    Q_OBJECT
public:
    /// Connects every listed signal of the device; false when one is missing.
    bool watch(BaseDevice* device, const QStringList& signatures)
    {
        for (const QString& signature : signatures) {
            QString routed = signature;
            QObject* provider = device->getProvider(signature, routed);
            if (!provider)
                return false;
            const int index = provider->metaObject()->indexOfSignal(
                QMetaObject::normalizedSignature(routed.toLatin1().constData()).constData());
            if (index < 0)
                return false;
            auto* probe = new EmissionProbe(signature, &m_emitted, this);
            const QMetaMethod hit = probe->metaObject()->method(probe->metaObject()->indexOfSlot("hit()"));
            m_connections.append(
                QObject::connect(provider, provider->metaObject()->method(index), probe, hit, Qt::DirectConnection));
        }
        return true;
    }

    void unwatch()
    {
        for (const QMetaObject::Connection& connection : qAsConst(m_connections))
            QObject::disconnect(connection);
        m_connections.clear();
        qDeleteAll(findChildren<EmissionProbe*>(QString(), Qt::FindDirectChildrenOnly));
    }

    /// The signals emitted while watched, in order.
    QStringList emitted() const { return m_emitted; }
    void clear() { m_emitted.clear(); }

private:
    QList<QMetaObject::Connection> m_connections;
    QStringList m_emitted;
};

void saveNow(DeviceManager& manager)
{
    manager.saveYamlConfig();
    manager.flushPendingSave();
}

/// Lets every device of the manager finish what was queued to it, so that
/// what it sent back has arrived too.
void settle(DeviceManager& manager)
{
    for (const QString& name : manager.getDevices()) {
        if (BaseDevice* device = manager.getDevice(name))
            QVERIFY2(QuarnTest::waitForQueuedCalls(device, answerWaitMs), qPrintable(name + " does not return"));
    }
}

/// Feeds and reads the device under test: a typed-ports device that also
/// sends and takes calls without a value and complex series.
class ContractProbe : public TypedPortsDevice
{
    Q_OBJECT
public slots:
    void take() {}
    void take(const ComplexVec&) {}

signals:
    void send();
    void send(const ComplexVec& value);
};

/// The type name of the probe.
const QString probeType = QStringLiteral("contractprobe");
/// The argument lists that the probe's `send` and `take` carry.
const QStringList probeArguments{QString(),
                                 QStringLiteral("double"),
                                 QStringLiteral("int"),
                                 QStringLiteral("bool"),
                                 QStringLiteral("QString"),
                                 QStringLiteral("QByteArray"),
                                 QStringLiteral("DoubleVec"),
                                 QStringLiteral("QVariant"),
                                 QStringLiteral("ComplexVec")};

QString argumentList(const QString& signature)
{
    const int open = signature.indexOf(QLatin1Char('('));
    return signature.mid(open + 1, signature.lastIndexOf(QLatin1Char(')')) - open - 1);
}

/// The first signature whose one argument the probe carries; empty when none does.
QString probeCompatible(const QStringList& signatures)
{
    for (const QString& signature : signatures) {
        if (probeArguments.contains(argumentList(signature)))
            return signature;
    }
    return QString();
}

/// Fails the running test unless each line stands in the file exactly once.
void checkWrittenOnce(const QString& path, const QStringList& lines, const char* when)
{
    const QByteArray content = QuarnTest::readFile(path);
    for (const QString& line : lines) {
        const QByteArray written = "    " + line.toUtf8() + '\n';
        QVERIFY2(content.count(written) == 1, qPrintable(QStringLiteral("%1: \"%2\" written %3 times in\n%4")
                                                             .arg(QLatin1String(when), line)
                                                             .arg(content.count(written))
                                                             .arg(QString::fromUtf8(content))));
    }
}

#ifdef QUARN_CONTRACT_NETWORK
/// How often a manager still alone announces itself again.
constexpr int discoveryIntervalMs = 300;
const QString peerName = QStringLiteral("peer");

/// Makes network device managers of one cell, each linked to a peer that
/// shows its devices as a host would.
class Managers
{
public:
    bool start()
    {
        NetworkDeviceManager::setDiscoveryInterval(discoveryIntervalMs);
        m_peer = construct(peerName);
        if (!m_peer)
            return false;
        // A manager adds the proxies of a peer's new devices once it runs a configuration.
        loadEmptyReadOnlyConfiguration(*m_peer, m_peerFolder);
        return !QTest::currentTestFailed();
    }

    void stop() { m_peer.reset(); }

    /// A manager of a name of its own, linked to the peer; null when it is not.
    std::unique_ptr<DeviceManager> make(bool multithreaded)
    {
        m_name = QStringLiteral("contract%1").arg(++m_made);
        std::unique_ptr<NetworkDeviceManager> manager = construct(m_name);
        if (!manager)
            return nullptr;
        const bool linked = QTest::qWaitFor(
            [&] { return m_peer->peers().contains(m_name) && manager->peers().contains(peerName); }, answerWaitMs);
        if (!linked) {
            qWarning("%s did not link to its peer", qUtf8Printable(m_name));
            return nullptr;
        }
        // It builds its base multithreaded; the single-threaded rows ask otherwise.
        manager->setMultithreaded(multithreaded);
        return manager;
    }

    /// Whether the peer comes to show the last manager's device with the
    /// signals and slots that it has here.
    bool peerShows(const QString& device, DeviceProxy& local) const
    {
        const QString remote = device + QLatin1Char('@') + m_name;
        return QTest::qWaitFor(
            [&] {
                const QSharedPointer<DeviceProxy> shown = m_peer->getDeviceProxy(remote);
                return shown && shown->getSignals() == local.getSignals() && shown->getSlots() == local.getSlots();
            },
            answerWaitMs);
    }

private:
    /// Each manager reads its "network.ini" from a folder of its own: the
    /// test's working folder must stay empty.
    static std::unique_ptr<NetworkDeviceManager> construct(const QString& name)
    {
        QTemporaryDir folder;
        QFile settings(folder.filePath(QStringLiteral("network.ini")));
        // Readable by the owner alone, as the manager asks of a file that may hold a key.
        if (!folder.isValid() || !settings.open(QIODevice::WriteOnly)
            || !settings.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
            || settings.write("cellName=contract\n") < 0)
            return nullptr;
        settings.close();

        const QString previous = QDir::currentPath();
        if (!QDir::setCurrent(folder.path()))
            return nullptr;
        auto manager = std::make_unique<NetworkDeviceManager>(name);
        QDir::setCurrent(previous);
        return manager;
    }

    QTemporaryDir m_peerFolder;
    std::unique_ptr<NetworkDeviceManager> m_peer;
    QString m_name;
    int m_made = 0;
};
#else
/// Makes plain device managers.
class Managers
{
public:
    bool start() { return true; }
    void stop() {}
    std::unique_ptr<DeviceManager> make(bool multithreaded) { return std::make_unique<DeviceManager>(multithreaded); }
    /// A plain manager has no peer to show its devices.
    bool peerShows(const QString&, DeviceProxy&) const { return true; }
};
#endif

/// One device of a type, made not initialised in a fresh single-threaded
/// manager that runs an empty read-only configuration, for the tests that
/// initialise it again and again with other parameters. While it lives the
/// working folder is one of its own: a parameter value may name a file,
/// which is written there.
class LoneDevice
{
public:
    /// Skips the running test when the type is excused from the lifecycle,
    /// and fails it when the device cannot be made; made() is false after
    /// either.
    LoneDevice(Managers& managers, const QString& type)
    {
        const QString excuse = excuseFor(type, Rule::Lifecycle);
        if (!excuse.isEmpty())
            QSKIP(qPrintable(excuse));

        QVERIFY(m_rowFolder.isValid());
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_rowFolder.path()));
        m_previousFolder = previous;

        m_manager = managers.make(false);
        QVERIFY(m_manager);
        loadEmptyReadOnlyConfiguration(*m_manager, m_folder);
        if (QTest::currentTestFailed())
            return;
        m_answers.emplace(*m_manager);
        m_device = m_manager->createDevice(type, deviceName, false);
        QVERIFY(m_device);
        m_proxy = m_manager->getDeviceProxy(deviceName);
        QVERIFY(m_proxy);
    }

    /// The manager ends before the working folder is given back: what its
    /// devices write as they end lands in the device's folder too.
    ~LoneDevice()
    {
        m_proxy.reset();
        m_answers.reset();
        m_manager.reset();
        if (!m_previousFolder.isEmpty())
            QDir::setCurrent(m_previousFolder);
    }

    /// False when the test was skipped or failed while the device was made.
    bool made() const { return !m_proxy.isNull(); }

    /// Initialises the device and waits for its answer; false when none
    /// comes in time.
    bool initialise(bool* success)
    {
        m_answers->skip();
        m_manager->initialiseDevice(deviceName);
        return m_answers->next(deviceName, success);
    }

    /// Deinitialises the device; false when that does not return in time.
    bool deinitialise()
    {
        m_manager->deinitialiseDevice(deviceName);
        return QuarnTest::waitForQueuedCalls(m_device, answerWaitMs);
    }

    BaseDevice* device() const { return m_device; }
    QSharedPointer<DeviceProxy> proxy() const { return m_proxy; }

private:
    QTemporaryDir m_folder;
    QTemporaryDir m_rowFolder;
    QString m_previousFolder;
    std::unique_ptr<DeviceManager> m_manager;
    std::optional<Answers> m_answers;
    BaseDevice* m_device = nullptr;
    QSharedPointer<DeviceProxy> m_proxy;
};

} // namespace

class TestDeviceContract : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_pluginFolder;
    QTemporaryDir m_workingFolder;
    QString m_savedWorkingFolder;
    QString m_savedPluginPath;
    QStringList m_types;
    Managers m_managers;

    /// One row per type for each value of a flag column, labelled `on` or
    /// `off` after the type.
    void addTypeRows(const char* flag = "multithreaded", const char* on = "multithreaded",
                     const char* off = "single-threaded");

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void lifecycle_data() { addTypeRows(); }
    void lifecycle();
    void hostileInputs_data() { addTypeRows(); }
    void hostileInputs();
    void configurationRoundTrip_data();
    void configurationRoundTrip();
    void hostileParameters_data();
    void hostileParameters();
    void integerParametersTakeWholeNumbersWrittenAsDoubles_data();
    void integerParametersTakeWholeNumbersWrittenAsDoubles();
    void connectionsSurviveSaveAndLoad_data();
    void connectionsSurviveSaveAndLoad();
    void optionsInOtherLetterCaseAreWarnedAtLoad_data();
    void optionsInOtherLetterCaseAreWarnedAtLoad();
    void flagsAreReadAsFlags_data();
    void flagsAreReadAsFlags();
};

void TestDeviceContract::initTestCase()
{
#ifdef QUARN_CONTRACT_NETWORK
    QUARN_REQUIRE_PRIVATE_NETWORK();
#endif
    previousHandler = qInstallMessageHandler(shortMessages);

    // The test plugin is copied into a folder of this test alone: the loader
    // refuses folders that others may write to.
    QVERIFY(m_pluginFolder.isValid());
    const QString plugin = m_pluginFolder.filePath(QStringLiteral("contractplugin.so"));
    QVERIFY(QFile::copy(QStringLiteral(QUARN_CONTRACT_PLUGIN), plugin));
    QVERIFY(QFile::setPermissions(plugin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    m_savedPluginPath = DeviceManager::getPluginPath();
    DeviceManager::setPluginPath(m_pluginFolder.path());

    const QStringList builtIn = [] {
        const QString saved = DeviceManager::getPluginPath();
        DeviceManager::setPluginPath(QStringLiteral("/nonexistent"));
        const QStringList types = DeviceManager(false).getDeviceTypes(false);
        DeviceManager::setPluginPath(saved);
        return types;
    }();
    m_types = DeviceManager(false).getDeviceTypes(false);
    QVERIFY2(m_types.size() > builtIn.size(), "the test plugin's types did not join the registry");
    QVERIFY(m_managers.start());

    // A device that writes to a relative path at its defaults writes here,
    // where cleanupTestCase() finds it.
    QVERIFY(m_workingFolder.isValid());
    m_savedWorkingFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_workingFolder.path()));
}

void TestDeviceContract::cleanupTestCase()
{
    m_managers.stop();
    QDir::setCurrent(m_savedWorkingFolder);
    DeviceManager::setPluginPath(m_savedPluginPath);
    const QStringList written =
        QDir(m_workingFolder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QVERIFY2(written.isEmpty(),
             qPrintable(QStringLiteral("written to the working folder: ") + written.join(QStringLiteral(", "))));
    qInstallMessageHandler(previousHandler);
}

void TestDeviceContract::cleanup()
{
    QMutexLocker lock(&threadFaultsLock);
    const QStringList faults = std::exchange(threadFaults, QStringList());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TestDeviceContract::addTypeRows(const char* flag, const char* on, const char* off)
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>(flag);
    for (const bool value : {false, true}) {
        for (const QString& type : qAsConst(m_types))
            QTest::addRow("%s, %s", qPrintable(type), value ? on : off) << type << value;
    }
}

void TestDeviceContract::lifecycle()
{
    QFETCH(QString, type);
    QFETCH(bool, multithreaded);
    const QString excuse = excuseFor(type, Rule::Lifecycle);
    if (!excuse.isEmpty())
        QSKIP(qPrintable(excuse));

    QTemporaryDir folder;
    auto manager = m_managers.make(multithreaded);
    QVERIFY(manager);
    loadEmptyReadOnlyConfiguration(*manager, folder);
    if (QTest::currentTestFailed())
        return;
    Answers answers(*manager);

    BaseDevice* device = manager->createDevice(type, deviceName, false);
    QVERIFY(device);
    const auto removed = watchDeletion(device);
    const QSharedPointer<DeviceProxy> proxy = manager->getDeviceProxy(deviceName);
    QVERIFY(proxy);
    QVERIFY2(m_managers.peerShows(deviceName, *proxy), "a peer does not show the device as it is");

    // Everything listed can be connected to.
    for (const QString& signature : proxy->getSlots()) {
        QObject* receiver = nullptr;
        QVERIFY2(connectedSlot(device, signature, &receiver).isValid(), qPrintable("no slot " + signature));
    }
    for (const QString& signature : proxy->getSignals()) {
        QString routed = signature;
        QObject* provider = device->getProvider(signature, routed);
        QVERIFY2(provider && provider->metaObject()->indexOfSignal(routed.toLatin1().constData()) >= 0,
                 qPrintable("no signal " + signature));
    }
    QSet<QString> parameterNames;
    for (const Param& param : proxy->getParams()) {
        QVERIFY2(!param.name().isEmpty(), "a parameter without a name");
        QVERIFY2(!parameterNames.contains(param.name()), qPrintable("parameter listed twice: " + param.name()));
        parameterNames.insert(param.name());
    }

    bool success = false;
    manager->initialiseDevice(deviceName);
    QVERIFY2(answers.next(deviceName, &success), "no answer to the initialisation");
    checkAnswer(*manager, deviceName, success);

    manager->deinitialiseDevice(deviceName);
    QVERIFY2(QuarnTest::waitForQueuedCalls(device, answerWaitMs), "the deinitialisation does not return");
    QVERIFY(!manager->isDeviceInitialised(deviceName));
    QCOMPARE(proxy->getDeviceState(), BaseDevice::NotInitialised);
    answers.skip();

    manager->initialiseDevice(deviceName);
    QVERIFY2(answers.next(deviceName, &success), "no answer to the second initialisation");
    checkAnswer(*manager, deviceName, success);

    QVERIFY(manager->renameDevice(deviceName, renamedName));
    QVERIFY(!manager->deviceExists(deviceName));
    QCOMPARE(manager->getDevice(renamedName), device);
    QVERIFY(isOneOfTheStates(manager->getDeviceState(renamedName)));

    manager->removeDevice(renamedName);
    QVERIFY(!manager->deviceExists(renamedName));
    QTRY_VERIFY_WITH_TIMEOUT(removed->load(), answerWaitMs);

    // The manager's shutdown deletes a device it still holds, initialised.
    device = manager->createDevice(type, deviceName, true);
    QVERIFY(device);
    const auto destroyed = watchDeletion(device);
    QVERIFY2(answers.next(deviceName, &success), "no answer to the initialisation of a new device");
    manager.reset();
    QVERIFY(destroyed->load());
}

void TestDeviceContract::hostileInputs()
{
    QFETCH(QString, type);
    QFETCH(bool, multithreaded);
    const QString excuse = excuseFor(type, Rule::HostileInputs);
    if (!excuse.isEmpty())
        QSKIP(qPrintable(excuse));

    QTemporaryDir folder;
    const auto owner = m_managers.make(multithreaded);
    QVERIFY(owner);
    DeviceManager& manager = *owner;
    loadEmptyReadOnlyConfiguration(manager, folder);
    if (QTest::currentTestFailed())
        return;
    Answers answers(manager);
    BaseDevice* device = manager.createDevice(type, deviceName, true);
    QVERIFY(device);
    bool success = false;
    QVERIFY2(answers.next(deviceName, &success), "no answer to the initialisation");

    for (const QString& signature : manager.getDeviceProxy(deviceName)->getSlots()) {
        if (!excuseFor(type, Rule::HostileInputs, signature).isEmpty())
            continue;
        QObject* receiver = nullptr;
        const QMetaMethod slot = connectedSlot(device, signature, &receiver);
        QVERIFY2(slot.isValid(), qPrintable("no slot " + signature));
        for (const QList<QuarnTest::HostileValue>& call : QuarnTest::hostileCalls(slot)) {
            const QString what = signature + QLatin1Char(' ') + describe(call);
            QVERIFY2(QuarnTest::queueCall(receiver, slot, call), qPrintable("cannot queue " + what));
            QVERIFY2(QuarnTest::waitForQueuedCalls(receiver, hostileInputWaitMs),
                     qPrintable("no return from " + what));
        }
    }
    QVERIFY(isOneOfTheStates(manager.getDeviceState(deviceName)));
}

void TestDeviceContract::configurationRoundTrip_data()
{
    QTest::addColumn<bool>("multithreaded");
    QTest::newRow("single-threaded") << false;
    QTest::newRow("multithreaded") << true;
}

void TestDeviceContract::configurationRoundTrip()
{
    QFETCH(bool, multithreaded);

    QTemporaryDir firstFolder;
    QTemporaryDir secondFolder;
    QVERIFY(secondFolder.isValid());
    QStringList names;
    QByteArray saved;
    {
        const auto owner = m_managers.make(multithreaded);
        QVERIFY(owner);
        DeviceManager& manager = *owner;
        loadEmptyConfiguration(manager, firstFolder);
        if (QTest::currentTestFailed())
            return;
        Answers answers(manager);
        for (const QString& type : qAsConst(m_types)) {
            if (!excuseFor(type, Rule::RoundTrip).isEmpty())
                continue;
            const QString name = manager.createDevice(type, true);
            QVERIFY2(!name.isEmpty(), qPrintable("cannot create " + type));
            names.append(name);
        }
        const QStringList silent = answers.waitForAll(names);
        QVERIFY2(silent.isEmpty(), qPrintable("no answer from " + silent.join(QStringLiteral(", "))));
        settle(manager);
        saveNow(manager);
        saved = QuarnTest::readFile(firstFolder.filePath(QStringLiteral("config.yml")));
    }

    const QString secondPath = secondFolder.filePath(QStringLiteral("config.yml"));
    QuarnTest::writeFile(secondPath, saved);
    const auto owner = m_managers.make(multithreaded);
    QVERIFY(owner);
    DeviceManager& manager = *owner;
    QVERIFY(QuarnTest::loadAndWait(manager, secondPath));
    for (const QString& name : qAsConst(names)) {
        const QSharedPointer<DeviceProxy> proxy = manager.getDeviceProxy(name);
        QVERIFY2(proxy && !proxy->isPlaceholder(), qPrintable(name + " did not load as a device"));
    }
    settle(manager);
    saveNow(manager);
    const QByteArray savedAgain = QuarnTest::readFile(secondPath);
    QCOMPARE(QString::fromUtf8(savedAgain).split(QLatin1Char('\n')), QString::fromUtf8(saved).split(QLatin1Char('\n')));
    QCOMPARE(savedAgain, saved);
}

void TestDeviceContract::hostileParameters_data()
{
    QTest::addColumn<QString>("type");
    for (const QString& type : qAsConst(m_types))
        QTest::newRow(qPrintable(type)) << type;
}

/// Each parameter in turn takes each hostile value while the others keep
/// their defaults: the initialisation answers, with a message when it fails,
/// and a device that failed sends nothing whatever reaches its slots.
void TestDeviceContract::hostileParameters()
{
    QFETCH(QString, type);
    LoneDevice lone(m_managers, type);
    if (!lone.made())
        return;
    BaseDevice* device = lone.device();
    const QSharedPointer<DeviceProxy> proxy = lone.proxy();

    // The inputs fed to a device that failed: every small hostile value of
    // every slot.
    QList<QPair<QString, QPair<QObject*, QMetaMethod> > > inputs;
    for (const QString& signature : proxy->getSlots()) {
        if (!excuseFor(type, Rule::HostileInputs, signature).isEmpty())
            continue;
        QObject* receiver = nullptr;
        const QMetaMethod slot = connectedSlot(device, signature, &receiver);
        QVERIFY2(slot.isValid(), qPrintable("no slot " + signature));
        inputs.append({signature, {receiver, slot}});
    }
    QStringList watched;
    for (const QString& signature : proxy->getSignals()) {
        if (excuseFor(type, Rule::SilentAfterFailure, signature).isEmpty())
            watched.append(signature);
    }
    EmissionCounter counter;
    QStringList faults;

    const QList<QPair<QString, QString> > values = hostileParameterValues();
    for (const Param& param : proxy->getParams()) {
        for (const QPair<QString, QString>& hostile : values) {
            const QString what = QStringLiteral("\"%1\" %2").arg(param.name(), hostile.first);
            proxy->setParam(param.name(), hostile.second, true);
            bool success = false;
            const qint64 reservedBefore = reservedMemory();
            QVERIFY2(lone.initialise(&success), qPrintable("no answer to the initialisation with " + what));
            const qint64 reserved = reservedMemory() - reservedBefore;
            if (reserved > maxReservedForOneValue)
                faults.append(QStringLiteral("reserved %1 MiB with %2").arg(reserved >> 20).arg(what));
            if (!success) {
                QVERIFY2(!proxy->getError().isEmpty(), qPrintable("failed without an error text with " + what));
                counter.clear();
                QVERIFY2(counter.watch(device, watched), "a listed signal is missing");
                for (const auto& input : qAsConst(inputs)) {
                    QObject* receiver = input.second.first;
                    const QMetaMethod& slot = input.second.second;
                    for (const QList<QuarnTest::HostileValue>& call : QuarnTest::hostileCalls(slot)) {
                        const bool large = std::any_of(call.begin(), call.end(),
                                                       [](const QuarnTest::HostileValue& value) { return value.large; });
                        if (large)
                            continue;
                        QVERIFY2(QuarnTest::queueCall(receiver, slot, call), qPrintable("cannot queue " + input.first));
                        QVERIFY2(QuarnTest::waitForQueuedCalls(receiver, answerWaitMs),
                                 qPrintable("no return from " + input.first));
                    }
                }
                counter.unwatch();
                if (!counter.emitted().isEmpty()) {
                    faults.append(QStringLiteral("failed with %1, then sent %2")
                                      .arg(what, counter.emitted().mid(0, 3).join(QStringLiteral(", "))));
                }
            }
            QVERIFY2(lone.deinitialise(), "the deinitialisation does not return");
            proxy->setParam(param.name(), param.raw(), true);
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

void TestDeviceContract::integerParametersTakeWholeNumbersWrittenAsDoubles_data()
{
    hostileParameters_data();
}

/// Every parameter that a device reads as an integer takes the same value
/// written as a number that travelled as a double ("250.0000000000", as a
/// "set_param" device fed a double writes it): the initialisation ends as
/// with the integer text, and the parameter reads without a failure.
void TestDeviceContract::integerParametersTakeWholeNumbersWrittenAsDoubles()
{
    QFETCH(QString, type);
    LoneDevice lone(m_managers, type);
    if (!lone.made())
        return;
    const QSharedPointer<DeviceProxy> proxy = lone.proxy();

    // The initialisation records the type each parameter was read as.
    bool withIntegers = false;
    QVERIFY2(lone.initialise(&withIntegers), "no answer to the initialisation");
    const QString integerError = proxy->getError();
    QList<Param> integers;
    for (const Param& param : proxy->getParams()) {
        if (param.type() == Parameter::Int || param.type() == Parameter::HexInt)
            integers.append(param);
    }
    QVERIFY2(lone.deinitialise(), "the deinitialisation does not return");

    QStringList faults;
    for (const Param& param : qAsConst(integers)) {
        Param reading = param;
        const int value = param.type() == Parameter::HexInt ? int(HexInt(reading)) : int(reading);
        if (!reading.isOk())
            continue;
        const QString asDouble = QString::number(value) + QStringLiteral(".0000000000");
        proxy->setParam(param.name(), asDouble, true);
        bool success = false;
        QVERIFY2(lone.initialise(&success), qPrintable("no answer to the initialisation with " + param.name()));
        const QString error = proxy->getError();
        for (const Param& now : proxy->getParams()) {
            if (now.name() == param.name() && !now.isOk())
                faults.append(QStringLiteral("\"%1\" %2: %3").arg(param.name(), asDouble, now.error()));
        }
        if (success != withIntegers)
            faults.append(QStringLiteral("\"%1\" %2 %3 the initialisation: %4")
                              .arg(param.name(), asDouble, QLatin1String(success ? "passes" : "fails"),
                                   success ? integerError : error));
        QVERIFY2(lone.deinitialise(), "the deinitialisation does not return");
        proxy->setParam(param.name(), param.raw(), true);
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

void TestDeviceContract::optionsInOtherLetterCaseAreWarnedAtLoad_data()
{
    hostileParameters_data();
}

namespace {

/// A text in double quotes for a YAML file.
QByteArray yamlQuoted(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return '"' + escaped.toUtf8() + '"';
}

/// Whether every option is a word of a flag, which is read in any letter
/// case; true for no options.
bool flagChoice(const QStringList& options)
{
    const QStringList flagWords{QStringLiteral("true"), QStringLiteral("false")};
    return std::all_of(options.cbegin(), options.cend(),
                       [&flagWords](const QString& option) { return flagWords.contains(option, Qt::CaseInsensitive); });
}

} // namespace

/// Every parameter whose fixed choice of options holds letters takes a value
/// that matches an option only in another letter case, and the load warns of
/// it with the key as the file writes it and where it stands: many devices
/// read such a value as another choice.
void TestDeviceContract::optionsInOtherLetterCaseAreWarnedAtLoad()
{
    QFETCH(QString, type);
    const QString excuse = excuseFor(type, Rule::Lifecycle);
    if (!excuse.isEmpty())
        QSKIP(qPrintable(excuse));

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString previousFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    const auto back = qScopeGuard([&previousFolder] { QDir::setCurrent(previousFolder); });

    // The options as the registry's device declares them.
    QList<QPair<QString, QString> > variants;
    QStringList options;
    {
        auto manager = m_managers.make(false);
        QVERIFY(manager);
        BaseDevice* device = manager->createDevice(type, deviceName, false);
        QVERIFY(device);
        for (const Param* param : device->params()) {
            const QStringList declared = param->options();
            if (!param->getStrictOptions() || flagChoice(declared))
                continue;
            for (const QString& option : declared) {
                QString other = option.toUpper();
                if (other == option)
                    other = option.toLower();
                if (other == option || declared.contains(other))
                    continue;
                variants.append({param->name().toUpper(), other});
                options.append(option);
                break;
            }
        }
    }
    if (variants.isEmpty())
        return;

    // Two lines of header, the entry's key, its type and "params:".
    QByteArray entry = deviceName.toUtf8() + ":\n  type: " + type.toUtf8() + "\n  params:\n";
    for (const auto& variant : qAsConst(variants))
        entry += "    " + yamlQuoted(variant.first) + ": " + yamlQuoted(variant.second) + '\n';
    LogCatcher log;
    auto manager = m_managers.make(false);
    QVERIFY(manager);
    QuarnTest::writeAndLoad(*manager, folder.filePath(QStringLiteral("config.yml")), entry);
    QStringList missing;
    for (int i = 0; i < variants.size(); ++i) {
        const QString warning = QStringLiteral("Device \"%1\": \"%2\" (line %3, column 5) is \"%4\", which matches "
                                               "the option \"%5\" only in another letter case")
                                    .arg(deviceName, variants.at(i).first)
                                    .arg(6 + i)
                                    .arg(variants.at(i).second, options.at(i));
        if (!log.contains(warning))
            missing.append(warning);
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
}

void TestDeviceContract::flagsAreReadAsFlags_data()
{
    hostileParameters_data();
}

/// A parameter whose default is "true" or "false", with no other option, is
/// a flag, and the reference lists the spellings flags take for it: so each
/// such parameter that the initialisation reads is read as a flag, and every
/// flag read has such a default.
void TestDeviceContract::flagsAreReadAsFlags()
{
    QFETCH(QString, type);
    LoneDevice lone(m_managers, type);
    if (!lone.made())
        return;
    bool success = false;
    QVERIFY2(lone.initialise(&success), "no answer to the initialisation");
    QStringList faults;
    for (const Param& param : lone.proxy()->getParams()) {
        const bool flagDefault = flagChoice({param.raw()}) && flagChoice(param.options());
        if (param.type() == Parameter::Bool && !flagDefault)
            faults.append(QStringLiteral("\"%1\" is read as a flag but its default is \"%2\"")
                              .arg(param.name(), param.raw()));
        if (flagDefault && param.type() != Parameter::Bool && param.type() != Parameter::Unknown)
            faults.append(QStringLiteral("\"%1\" has the default \"%2\" but is read as %3")
                              .arg(param.name(), param.raw(), param.typeString()));
    }
    QVERIFY2(lone.deinitialise(), "the deinitialisation does not return");
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

void TestDeviceContract::connectionsSurviveSaveAndLoad_data()
{
    addTypeRows("initialised", "initialised", "not initialised");
}

void TestDeviceContract::connectionsSurviveSaveAndLoad()
{
    QFETCH(QString, type);
    QFETCH(bool, initialised);
    const QString excuse = excuseFor(type, Rule::ConnectionsKept);
    if (!excuse.isEmpty())
        QSKIP(qPrintable(excuse));

    // A hand-written file names the methods a device has before it is
    // initialised; those the probe can reach are taken.
    QString slot;
    QString signal;
    {
        DeviceManager scratch(false);
        QVERIFY(scratch.createDevice(type, deviceName, false));
        const QSharedPointer<DeviceProxy> proxy = scratch.getDeviceProxy(deviceName);
        QVERIFY(proxy);
        slot = probeCompatible(proxy->getSlots());
        signal = probeCompatible(proxy->getSignals());
    }
    // A device that makes its methods at initialisation lists none before;
    // the connections the file names then wait, or are refused, and are
    // kept all the same.
    if (slot.isEmpty())
        slot = QStringLiteral("input(double)");
    if (signal.isEmpty())
        signal = QStringLiteral("output(double)");

    QStringList lines;
    QString entries = QStringLiteral("probe:\n  type: ") + probeType + QLatin1Char('\n');
    lines.append(QStringLiteral("this.take(%1): %2.%3").arg(argumentList(signal), deviceName, signal));
    entries += QStringLiteral("  connections:\n    ") + lines.last() + QLatin1Char('\n');
    // A device that is not enabled is never initialised.
    entries += deviceName + QStringLiteral(":\n  type: ") + type + QStringLiteral("\n  enabled: ")
        + QLatin1String(initialised ? "true" : "false") + QLatin1Char('\n');
    lines.append(QStringLiteral("this.%1: probe.send(%2)").arg(slot, argumentList(slot)));
    entries += QStringLiteral("  connections:\n    ") + lines.last() + QLatin1Char('\n');

    // Written by hand, so the load rewrites it; then saved while running,
    // and the saved file loaded and saved again.
    QTemporaryDir firstFolder;
    QTemporaryDir secondFolder;
    QVERIFY(firstFolder.isValid() && secondFolder.isValid());
    const QString firstPath = firstFolder.filePath(QStringLiteral("config.yml"));
    const QString secondPath = secondFolder.filePath(QStringLiteral("config.yml"));
    QuarnTest::writeFile(firstPath, "configVersion: 15\n" + entries.toUtf8());
    for (const QString& path : {firstPath, secondPath}) {
        const auto owner = m_managers.make(false);
        QVERIFY(owner);
        DeviceManager& manager = *owner;
        manager.registerDeviceType<ContractProbe>(probeType);
        QVERIFY(manager.parseYamlConfig(path, answerWaitMs / 2));
        if (path == firstPath)
            checkWrittenOnce(path, lines, "rewritten at load");
        QTRY_VERIFY_WITH_TIMEOUT(manager.isInitialised(), answerWaitMs);
        settle(manager);
        saveNow(manager);
        checkWrittenOnce(path, lines, path == firstPath ? "saved while running" : "saved after loading the saved file");
        if (QTest::currentTestFailed())
            return;
        if (path == firstPath)
            QVERIFY(QFile::copy(firstPath, secondPath));
    }
}

QUARN_TEST_MAIN(TestDeviceContract)
#include "tst_devicecontract.moc"
