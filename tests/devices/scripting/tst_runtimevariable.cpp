// Runtime variables through real managers on worker threads: who receives
// what, in which type, across deinitialisation, destruction and two managers
// sending at once.

#include "configfixture.h"
#include "testenvironment.h"
#include "testfiles.h"

#include "devices/scripting/runtimevariable.h"
#include "devices/scripting/variableconnections.h"
#include "devices/scripting/variablestorage.h"
#include "manager/devicemanager.h"

#include <QAtomicInt>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <vector>

namespace {

/// Puts the device on the variable `name`, in the given direction.
void onVariable(RuntimeVariable& device, const QString& name, const char* direction)
{
    // Only the parameters are set here; the device joins the variable when the caller runs
    // _initialise(). The direction has to be in upper case, since "get" is refused there.
    device.setParam(QStringLiteral("name"), name);
    device.setParam(QStringLiteral("direction"), QString::fromLatin1(direction));
}

/// What one device gave out, as "type:value" texts, from whichever thread.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // Returns a copy made under the lock, so a test can compare it while another thread is still
    // adding entries.
    QStringList taken() const
    {
        QMutexLocker lock(&m_lock);
        return m_taken;
    }
    // Reads the size without copying the list, which suits the polling in twoManagersSendAtOnce()
    // where it grows to 400 entries.
    int count() const
    {
        QMutexLocker lock(&m_lock);
        return m_taken.size();
    }
    void clear()
    {
        QMutexLocker lock(&m_lock);
        m_taken.clear();
    }

    /// Connects every output of the device to this recorder.
    void listenTo(DeviceManager& manager, const QString& device)
    {
        // Pairs of signal and slot signatures as text, resolved by name at run time. A misspelt
        // one still compiles, so the type names have to match the declarations exactly.
        const char* const pairs[][2] = {
            {"output(double)", "takeDouble(double)"}, {"output(bool)", "takeBool(bool)"},
            {"output(QString)", "takeText(QString)"}, {"output(QVariant)", "takeVariant(QVariant)"},
            {"output(int)", "takeInt(int)"},          {"output()", "takeEvent()"},
        };
        for (const auto& pair : pairs)
            manager.connectObject(device, this, QLatin1String(pair[0]), QLatin1String(pair[1]), false);
    }

public slots:
    // QString::number() keeps up to six significant digits and drops trailing zeros, so 2.5 is
    // recorded as "double:2.5" and 1.0 as "double:1".
    void takeDouble(double value) { add(QStringLiteral("double:") + QString::number(value)); }
    void takeBool(bool value) { add(QStringLiteral("bool:") + (value ? QStringLiteral("true") : QStringLiteral("false"))); }
    void takeText(QString value) { add(QStringLiteral("QString:") + value); }
    // Only the content is recorded, not the type inside the variant: one holding the text x gives
    // "QVariant:x".
    void takeVariant(QVariant value) { add(QStringLiteral("QVariant:") + value.toString()); }
    void takeInt(int value) { add(QStringLiteral("int:") + QString::number(value)); }
    void takeEvent() { add(QStringLiteral("event")); }

private:
    // The slots all append through here, so the lock is taken in one place. QMutex is not
    // recursive: a caller that already held m_lock would block forever.
    void add(const QString& text)
    {
        QMutexLocker lock(&m_lock);
        m_taken.append(text);
    }

    // Mutable so that the const readers can lock it too.
    mutable QMutex m_lock;
    QStringList m_taken;
};

// A, B and C share "speed"; D and E use "Speed", a variable of its own.
const QByteArray roles = R"(A:
  type: runtime_variable
  params:
    name: speed
    direction: SET
B:
  type: runtime_variable
  params:
    name: speed
    direction: GET
C:
  type: runtime_variable
  params:
    name: speed
    direction: SET+GET
D:
  type: runtime_variable
  params:
    name: Speed
    direction: SET
E:
  type: runtime_variable
  params:
    name: Speed
    direction: GET
)";

// Has to list every device in the roles above. The tests walk this list to check the silent
// devices as well as the receivers.
const QStringList deviceNames{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
                              QStringLiteral("E")};

/// Calls the device's input slot of the value's type in the device's thread.
void sendInput(BaseDevice* device, const QVariant& value)
{
    // The type held by the variant picks the overload: QVariant(7) calls input(int), QVariant(2.5)
    // calls input(double). Each call blocks until the slot has run in the device's thread, so it
    // would deadlock on a device living in the calling thread.
    switch (value.userType()) {
    case QMetaType::Double:
        QMetaObject::invokeMethod(device, "input", Qt::BlockingQueuedConnection, Q_ARG(double, value.toDouble()));
        break;
    case QMetaType::Bool:
        QMetaObject::invokeMethod(device, "input", Qt::BlockingQueuedConnection, Q_ARG(bool, value.toBool()));
        break;
    case QMetaType::QString:
        QMetaObject::invokeMethod(device, "input", Qt::BlockingQueuedConnection, Q_ARG(QString, value.toString()));
        break;
    case QMetaType::Int:
        QMetaObject::invokeMethod(device, "input", Qt::BlockingQueuedConnection, Q_ARG(int, value.toInt()));
        break;
    // A QVariant holding text would take the QString branch above, so the list is a wrapper that
    // asks for the QVariant overload instead. For an empty list, value(0) yields an invalid
    // variant.
    case QMetaType::QVariantList:
        // Stands for "a variant": the list's one element goes in as a QVariant.
        QMetaObject::invokeMethod(device, "input", Qt::BlockingQueuedConnection,
                                  Q_ARG(QVariant, value.toList().value(0)));
        break;
    default:
        // An invalid QVariant() ends here and becomes the input without a value. So does a value
        // of any type not listed above.
        QMetaObject::invokeMethod(device, "input", Qt::BlockingQueuedConnection);
        break;
    }
}

/// Lets the queued deliveries of everything sent so far reach the recorders:
/// a send emits in the sender's thread before the blocking call returns.
void deliver()
{
    // Handles only what is already posted to objects of this thread and does not wait, which is
    // why the sends before it have to be blocking ones.
    QCoreApplication::sendPostedEvents();
}

} // namespace

// The tests that use A to E share one manager and its recorders, so they clear the recorders
// first. The others build their own devices or managers, under variable names of their own,
// because receivers are listed by name for the whole process.
class TestRuntimeVariable : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<DeviceManager> m_manager;
    // Keyed by device name. The recorders are children of the test object, so they outlive the
    // manager that feeds them.
    QMap<QString, Recorder*> m_recorders;

    // Delivers before clearing, otherwise a delivery still queued from an earlier test would land
    // in the emptied list and count for the next one.
    void clearAll()
    {
        deliver();
        for (Recorder* recorder : qAsConst(m_recorders))
            recorder->clear();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_manager = std::make_unique<DeviceManager>(true);
        QuarnTest::writeAndLoad(*m_manager, m_dir.filePath(QStringLiteral("roles.yml")), roles);
        for (const QString& name : deviceNames) {
            QCOMPARE(m_manager->getDeviceState(name), BaseDevice::Working);
            auto* recorder = new Recorder();
            recorder->setParent(this);
            recorder->listenTo(*m_manager, name);
            m_recorders.insert(name, recorder);
        }
        // Devices of one variable name share a thread, away from this one.
        BaseDevice* a = m_manager->getDevice(QStringLiteral("A"));
        // Guards the whole test: sendInput() blocks on the device's thread and would hang if that
        // were this one.
        QVERIFY(a->thread() != QThread::currentThread());
        QCOMPARE(m_manager->getDevice(QStringLiteral("B"))->thread(), a->thread());
        QCOMPARE(m_manager->getDevice(QStringLiteral("C"))->thread(), a->thread());
    }

    void cleanupTestCase()
    {
        m_manager->deinitialise(true);
        m_manager.reset();
    }

    void reachesOthersOfItsName_data()
    {
        // The sender gets the value once; each device in receivers then has to hold exactly the
        // expected text, and the others nothing.
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QStringList>("receivers");
        QTest::addColumn<QString>("expected");

        const QStringList bc{QStringLiteral("B"), QStringLiteral("C")};
        QTest::newRow("SET reaches GET and SET+GET") << "A" << QVariant(2.5) << bc << "double:2.5";
        QTest::newRow("SET+GET reaches GET, not itself") << "C" << QVariant(2.5) << QStringList{"B"} << "double:2.5";
        // The expected text is not used in this row: with no receivers, an empty list is wanted
        // from all devices.
        QTest::newRow("GET sends nothing") << "B" << QVariant(2.5) << QStringList() << "";
        QTest::newRow("text stays text") << "A" << QVariant(QStringLiteral("7")) << bc << "QString:7";
        QTest::newRow("int stays int") << "A" << QVariant(7) << bc << "int:7";
        QTest::newRow("bool stays bool") << "A" << QVariant(true) << bc << "bool:true";
        QTest::newRow("variant stays variant") << "A" << QVariant(QVariantList{QStringLiteral("x")}) << bc
                                               << "QVariant:x";
        // The invalid variant falls to the default branch of sendInput(), which calls input() with
        // no argument.
        QTest::newRow("event") << "A" << QVariant() << bc << "event";
        QTest::newRow("other letter case is another variable") << "D" << QVariant(1.0) << QStringList{"E"}
                                                               << "double:1";
    }

    void reachesOthersOfItsName()
    {
        QFETCH(QString, sender);
        QFETCH(QVariant, value);
        QFETCH(QStringList, receivers);
        QFETCH(QString, expected);

        clearAll();
        sendInput(m_manager->getDevice(sender), value);
        deliver();
        // Checks all five devices, so a stray or a doubled delivery fails too. With C sending 2.5,
        // B has to hold one "double:2.5" while A, C, D and E hold nothing.
        for (const QString& name : deviceNames) {
            const QStringList want = receivers.contains(name) ? QStringList{expected} : QStringList();
            QCOMPARE(m_recorders.value(name)->taken(), want);
        }
    }

    void deinitialisedDeviceNeitherSendsNorReceives()
    {
        clearAll();
        m_manager->deinitialiseDevice(QStringLiteral("C"));
        // Waits until the device reports the change, so that the sends below certainly meet a
        // deinitialised C.
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->isDeviceInitialised(QStringLiteral("C")), false, QuarnTest::configWaitMs);

        sendInput(m_manager->getDevice(QStringLiteral("A")), 1.5);
        // C still accepts the call, but 3.5 goes nowhere: B ends up with only the 1.5 from A.
        sendInput(m_manager->getDevice(QStringLiteral("C")), 3.5);
        deliver();
        QCOMPARE(m_recorders.value(QStringLiteral("B"))->taken(), QStringList{"double:1.5"});
        QCOMPARE(m_recorders.value(QStringLiteral("C"))->taken(), QStringList());

        m_manager->initialiseDevice(QStringLiteral("C"));
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->isDeviceInitialised(QStringLiteral("C")), QuarnTest::configWaitMs);
        // The 1.5 from the first half is still in B's recorder and would spoil the lists compared
        // below.
        clearAll();
        sendInput(m_manager->getDevice(QStringLiteral("C")), 4.5);
        sendInput(m_manager->getDevice(QStringLiteral("A")), 5.5);
        deliver();
        // The order is certain because each send blocks until it is done. C does not hear its own
        // 4.5, only the 5.5 from A.
        QCOMPARE(m_recorders.value(QStringLiteral("B"))->taken(), (QStringList{"double:4.5", "double:5.5"}));
        QCOMPARE(m_recorders.value(QStringLiteral("C"))->taken(), QStringList{"double:5.5"});
    }

    void directionInAnotherLetterCaseFails()
    {
        // A bare device without a manager, living in this thread, so initialisation can be called
        // directly. The error has to quote the text as given and name an accepted direction.
        RuntimeVariable device;
        device.setObjectName(QStringLiteral("lower"));
        device.setParam(QStringLiteral("direction"), QStringLiteral("get"));
        QVERIFY(!device._initialise());
        QVERIFY2(device.getError().contains(QLatin1String("\"get\"")), qPrintable(device.getError()));
        QVERIFY2(device.getError().contains(QLatin1String("SET+GET")), qPrintable(device.getError()));

        // With a valid direction, the empty name is the only reason left to fail.
        device.setParam(QStringLiteral("direction"), QStringLiteral("GET"));
        device.setParam(QStringLiteral("name"), QString());
        QVERIFY(!device._initialise());
        QCOMPARE(device.getError(), QStringLiteral("Variable name cannot be empty!"));
    }

    void destroyedDeviceIsNeverCalled()
    {
        // Destroyed while registered, without a deinitialisation first.
        const QString name = QStringLiteral("destroyedReceiver");
        RuntimeVariable sender;
        onVariable(sender, name, "SET");
        QVERIFY(sender._initialise());

        // On the heap because the test decides the moment of its destruction; the sender has to
        // outlive it.
        auto* receiver = new RuntimeVariable();
        onVariable(*receiver, name, "GET");
        QVERIFY(receiver->_initialise());
        QSignalSpy received(receiver, qOverload<double>(&MultiTypesDevice::output));
        sender.input(1.0);
        QCOMPARE(received.count(), 1);
        // The count covers receivers only: the sender is initialised on the same name but is not
        // included.
        QCOMPARE(VariableStorage::getConnection(name)->count(), 1);

        delete receiver;
        // The destructor alone has taken the receiver off the list. Were it still listed, the send
        // below would call into a deleted object.
        QCOMPARE(VariableStorage::getConnection(name)->count(), 0);
        sender.input(2.0);
    }

    void receiverDeinitialisedDuringSendIsStillCalled()
    {
        const QString name = QStringLiteral("midSend");
        RuntimeVariable sender;
        onVariable(sender, name, "SET");
        RuntimeVariable first;
        RuntimeVariable second;
        for (RuntimeVariable* device : {&first, &second}) {
            onVariable(*device, name, "GET");
        }
        // The order matters: receivers are called in the order they were initialised, so the first
        // one runs while the second is still waiting for its turn.
        QVERIFY(sender._initialise() && first._initialise() && second._initialise());
        // The first receiver takes the second off the list while the send runs.
        connect(&first, qOverload<double>(&MultiTypesDevice::output), &second, [&second] { second._deinitialise(); });
        QSignalSpy secondReceived(&second, qOverload<double>(&MultiTypesDevice::output));
        sender.input(1.0);
        // A send calls everyone who was listed when it began, so the second receiver still gets
        // 1.0 although it has left by then. The next send passes it by and its count stays at 1.
        QCOMPARE(secondReceived.count(), 1);
        sender.input(2.0);
        QCOMPARE(secondReceived.count(), 1);
    }

    void receiversKeepTheirOrderAsOthersLeave()
    {
        // Enough receivers leave for the list to pack its gaps on the way.
        const QString name = QStringLiteral("order");
        RuntimeVariable sender;
        onVariable(sender, name, "SET");
        QVERIFY(sender._initialise());
        QStringList heard;
        // Held by pointer so that a single receiver can be destroyed while the others keep their
        // index, which is also the number each one writes into heard.
        std::vector<std::unique_ptr<RuntimeVariable> > receivers;
        for (int i = 0; i < 8; ++i) {
            receivers.push_back(std::make_unique<RuntimeVariable>());
            RuntimeVariable* receiver = receivers.back().get();
            onVariable(*receiver, name, "GET");
            QVERIFY(receiver->_initialise());
            connect(receiver, qOverload<double>(&MultiTypesDevice::output), this,
                    [&heard, i] { heard.append(QString::number(i)); });
        }
        // Sends one value and returns the indexes in the order they were called, for example "0 3
        // 5 6 7". The calls run directly in this thread, so heard is complete when input()
        // returns.
        const auto send = [&] {
            heard.clear();
            sender.input(1.0);
            return heard.join(QLatin1Char(' '));
        };
        // Kept for the whole test, so the count can still be read after the last receiver is gone.
        const auto list = VariableStorage::getConnection(name);
        QCOMPARE(send(), QStringLiteral("0 1 2 3 4 5 6 7"));

        for (const int i : {1, 2, 4})
            receivers.at(i)->_deinitialise();
        QCOMPARE(send(), QStringLiteral("0 3 5 6 7"));
        for (const int i : {0, 3})
            receivers.at(i)->_deinitialise();
        QCOMPARE(send(), QStringLiteral("5 6 7"));
        // Eight receivers less the five that left: the count covers live entries, not the gaps.
        QCOMPARE(list->count(), 3);

        // Back at the end; initialised twice without a stop, twice on it.
        QVERIFY(receivers.at(1)->_initialise());
        // A second initialisation without a stop adds a second entry: receiver 5 keeps its old
        // place and also stands at the end, so one send calls it twice.
        QVERIFY(receivers.at(5)->initialise());
        QCOMPARE(send(), QStringLiteral("5 6 7 1 5"));
        receivers.at(6).reset();
        QCOMPARE(send(), QStringLiteral("5 7 1 5"));
        // One deinitialisation removes both entries of receiver 5, turning "5 7 1 5" into "7 1".
        receivers.at(5)->_deinitialise();
        QCOMPARE(send(), QStringLiteral("7 1"));
        QCOMPARE(list->count(), 2);

        // Receiver 5 has no entry left, so stopping it again only logs this. QTest fails the test
        // if the message does not come.
        QTest::ignoreMessage(QtDebugMsg, "VariableConnections::removeConnection: connection is not found");
        receivers.at(5)->deinitialise();
        receivers.clear();
        QCOMPARE(list->count(), 0);
        QCOMPARE(send(), QString());
    }

    void twoManagersSendAtOnce()
    {
        // Each manager places its devices of the name in a worker thread of
        // its own, so the two senders and the registrations race for real.
        const QByteArray entries = R"(sender:
  type: runtime_variable
  params:
    name: crowd
    direction: SET
listener:
  type: runtime_variable
  params:
    name: crowd
    direction: GET
)";
        // A race may not show in a single run, so the whole start, send and stop sequence is
        // repeated.
        constexpr int rounds = 20;
        constexpr int valuesPerSender = 200;
        for (int round = 0; round < rounds; ++round) {
            QTemporaryDir dir;
            DeviceManager first(true);
            DeviceManager second(true);
            QuarnTest::writeAndLoad(first, dir.filePath(QStringLiteral("first.yml")), entries);
            QuarnTest::writeAndLoad(second, dir.filePath(QStringLiteral("second.yml")), entries);
            Recorder firstHeard;
            Recorder secondHeard;
            firstHeard.listenTo(first, QStringLiteral("listener"));
            secondHeard.listenTo(second, QStringLiteral("listener"));

            BaseDevice* senders[] = {first.getDevice(QStringLiteral("sender")),
                                     second.getDevice(QStringLiteral("sender"))};
            QVERIFY(senders[0]->thread() != senders[1]->thread());
            // Queued calls return at once, so both threads work through their values at the same
            // time.
            for (int i = 0; i < valuesPerSender; ++i) {
                for (BaseDevice* sender : senders)
                    QMetaObject::invokeMethod(sender, "input", Qt::QueuedConnection, Q_ARG(int, i));
            }
            // The variable is shared across managers, so each listener hears both senders: 2 * 200
            // = 400 values.
            constexpr int expected = 2 * valuesPerSender;
            QTRY_COMPARE_WITH_TIMEOUT(firstHeard.count(), expected, QuarnTest::configWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(secondHeard.count(), expected, QuarnTest::configWaitMs);

            // One manager shuts down while the other keeps sending into the
            // list the first one's listener is leaving.
            for (int i = 0; i < valuesPerSender; ++i)
                QMetaObject::invokeMethod(senders[0], "input", Qt::QueuedConnection, Q_ARG(int, i));
            second.deinitialise(true);
            first.deinitialise(true);
            // Both listeners have left the list, so the next round starts with an empty one.
            QCOMPARE(VariableStorage::getConnection(QStringLiteral("crowd"))->count(), 0);
        }
    }
};

// The moc include after this is needed because classes with Q_OBJECT are defined in this source
// file.
QUARN_TEST_MAIN(TestRuntimeVariable)
#include "tst_runtimevariable.moc"
