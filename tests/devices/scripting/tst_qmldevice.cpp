// The QML-scripted device through a manager, on a worker thread of its own:
// members found in documents from a file and from the parameter, values
// flowing through setters, slots and signals to devices on other threads,
// reloads, and the errors of documents that do not load.

#include "configfixture.h"
#include "testenvironment.h"
#include "testfiles.h"

#include "devices/scripting/qmldevice.h"
#include "devices/scripting/qmldeviceimpl.h"
#include "manager/devicemanager.h"

#include <QAtomicInt>
#include <QGuiApplication>
#include <QMutex>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace {

/// What reached it, as "type:value" texts, from whichever thread.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // Returns a copy made under the lock, so the test can compare it while another thread is still
    // appending.
    QStringList taken() const
    {
        QMutexLocker lock(&m_lock);
        return m_taken;
    }

signals:
    void poke();

public slots:
    // QString::number prints a whole double without decimals, so 7.0 is recorded as "double:7",
    // the text the tests compare with.
    void takeDouble(double value) { add(QStringLiteral("double:") + QString::number(value)); }
    void takeEvent() { add(QStringLiteral("event")); }

private:
    void add(const QString& text)
    {
        QMutexLocker lock(&m_lock);
        m_taken.append(text);
    }

    // Mutable, since taken() is const and still has to lock it.
    mutable QMutex m_lock;
    QStringList m_taken;
};

/// A QML document as the value of a YAML block, indented under "sourceCode".
QByteArray codeEntry(const QByteArray& document)
{
    QByteArray indented;
    // Six spaces put each line two deeper than the "sourceCode" key, empty lines included. YAML
    // strips that common indent again, so the document's own indentation survives: "    foo" is
    // written with ten spaces and read back with four. The block runs until a line with less
    // indent, so a caller can append "  connections:" right after it.
    for (const QByteArray& line : document.split('\n'))
        indented += "      " + line + '\n';
    return "    sourceType: parameter\n    sourceCode: |\n" + indented;
}

QByteArray itemDocument(const QByteArray& body)
{
    return "import QtQuick 2.0\nItem {\n" + body + "\n}";
}

/// A device moved to a thread of its own before it initialises, as the
/// manager places it; deleted in that thread.
class ThreadedDevice
{
public:
    ThreadedDevice()
    {
        m_thread.start();
        // Created without a parent, because an object with a parent cannot be moved to another
        // thread. The name is set before the move, while the object still belongs to the calling
        // thread.
        m_device = new QmlDevice();
        m_device->setObjectName(QStringLiteral("qml"));
        m_device->moveToThread(&m_thread);
    }
    ~ThreadedDevice()
    {
        // The order matters: the event loop must still be running to carry out the delete, so
        // quit() comes after it, and wait() makes sure the QThread member is not destroyed while
        // it runs. The device must live in m_thread at this point. If it lived in the calling
        // thread, the blocking call would wait for itself forever.
        QMetaObject::invokeMethod(m_device, [device = m_device] { delete device; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QmlDevice* operator->() const { return m_device; }
    QmlDevice* get() const { return m_device; }
    bool initialise()
    {
        bool ok = false;
        // Blocking keeps the local variable alive while the other thread writes to it, and makes
        // the result final before it is returned.
        QMetaObject::invokeMethod(m_device, [this, &ok] { ok = m_device->_initialise(); },
                                  Qt::BlockingQueuedConnection);
        return ok;
    }

private:
    QThread m_thread;
    QmlDevice* m_device = nullptr;
};

} // namespace

// Each test slot with a "_data" partner runs once per row of that partner. Q_OBJECT classes
// defined in a source file, as here and for Recorder, need the moc output included at the end of
// that file.
class TestQmlDevice : public QObject
{
    Q_OBJECT

private slots:
    void membersFromParameter_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("slotList");
        QTest::addColumn<QStringList>("signalList");

        // The expected lists are in alphabetical order, not in the order of declaration: reset is
        // declared before apply but listed after it. The property yields a setter only, and its
        // implicit speedChanged signal is not expected among the signals.
        QTest::newRow("property, signal and slots")
            << QByteArray("property double speed: 0\nsignal alarm(string text)\nfunction reset() {}\nfunction apply(v) {}")
            << QStringList{"apply(QVariant)", "reset()", "setSpeed(double)"} << QStringList{"alarm(QString)"};
        QTest::newRow("two parameters are not offered")
            << QByteArray("signal moved(double a, double b)\nfunction f(a, b) {}") << QStringList() << QStringList();
        // Only the int, string and bool properties get a setter. The color and var ones are left
        // out without making the load fail.
        QTest::newRow("setters by property type")
            << QByteArray("property int count: 0\nproperty string label: \"\"\nproperty bool on: false\n"
                          "property color tint: \"red\"\nproperty var list: [1]")
            << QStringList{"setCount(int)", "setLabel(QString)", "setOn(bool)"} << QStringList();
        // A var parameter is offered as QVariant and real as double. The signal with a color
        // parameter is missing from the expected list, while the others are still offered.
        QTest::newRow("signals of every type")
            << QByteArray("signal done()\nsignal level(int v)\nsignal flag(bool b)\nsignal any(var v)\n"
                          "signal ratio(real r)\nsignal tint(color c)")
            << QStringList() << QStringList{"any(QVariant)", "done()", "flag(bool)", "level(int)", "ratio(double)"};
    }

    void membersFromParameter()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, slotList);
        QFETCH(QStringList, signalList);

        // Declared before the manager, so the directory is removed only after the manager is gone.
        QTemporaryDir dir;
        DeviceManager manager(true);
        QuarnTest::writeAndLoad(manager, dir.filePath(QStringLiteral("qml.yml")),
                                "q:\n  type: QmlDevice\n  params:\n" + codeEntry(itemDocument(body)));
        QCOMPARE(manager.getDeviceState(QStringLiteral("q")), BaseDevice::Working);
        BaseDevice* device = manager.getDevice(QStringLiteral("q"));
        // The manager must have moved the device off the test's thread and named the new thread
        // after the device, here "q" giving "q_thread".
        QVERIFY(device->thread() != QThread::currentThread());
        QCOMPARE(device->thread()->objectName(), QStringLiteral("q_thread"));
        QCOMPARE(device->getSlots(), slotList);
        QCOMPARE(device->getSignals(), signalList);
        QCOMPARE(device->description(), QStringLiteral("Script from parameter"));
        manager.deinitialise(true);
    }

    void documentFromFile()
    {
        QTemporaryDir dir;
        const QString document = dir.filePath(QStringLiteral("pump.qml"));
        QuarnTest::writeFile(document, itemDocument("property double speed: 0\nsignal alarm(string text)"));
        DeviceManager manager(true);
        // No sourceType is given, so this also checks that a document is taken from a file by
        // default.
        QuarnTest::writeAndLoad(manager, dir.filePath(QStringLiteral("qml.yml")),
                                "q:\n  type: QmlDevice\n  params:\n    sourceData: " + document.toUtf8() + '\n');
        BaseDevice* device = manager.getDevice(QStringLiteral("q"));
        QCOMPARE(manager.getDeviceState(QStringLiteral("q")), BaseDevice::Working);
        QCOMPARE(device->getSlots(), QStringList{"setSpeed(double)"});
        QCOMPARE(device->getSignals(), QStringList{"alarm(QString)"});
        // A path is cut to its first 30 characters plus three dots when it is longer: 42
        // characters become 33, while exactly 30 stay as they are.
        QCOMPARE(device->description(), document.size() > 30 ? document.left(30) + QStringLiteral("...") : document);
        manager.deinitialise(true);
    }

    void valuesFlowAcrossThreads()
    {
        QTemporaryDir dir;
        // The change handler runs only when level gets a different value, so a repeated 7 is
        // silent, while finish() reports the level whether it changed or not. The echo counts
        // further down depend on this difference.
        const QByteArray members = "property int level: 0\n"
                                   "signal levelSeen(var value)\n"
                                   "signal done()\n"
                                   "onLevelChanged: levelSeen(level)\n"
                                   "function finish() { levelSeen(level); done() }";
        // A second scripted device, on a thread of its own as well, passes
        // what reaches its slot on to this thread.
        const QByteArray relay = itemDocument("signal echoed(double value)\nfunction take(v) { echoed(v) }");
        // The constant emits when asked to, not on its own at start.
        const QByteArray config = "level:\n  type: constant\n  params:\n    Constant: 7\n"
                                  "    emitOnInitalization: false\n"
                                  "q:\n  type: QmlDevice\n  params:\n"
            + codeEntry(itemDocument(members))
            + "  connections:\n    this.setLevel(int): level.output(int)\n"
              "    this.setMissing(double): level.output(double)\n"
              "echo:\n  type: QmlDevice\n  params:\n"
            + codeEntry(relay) + "  connections:\n    this.take(QVariant): q.levelSeen(QVariant)\n";
        DeviceManager manager(true);
        QuarnTest::writeAndLoad(manager, dir.filePath(QStringLiteral("qml.yml")), config);

        BaseDevice* device = manager.getDevice(QStringLiteral("q"));
        // If both devices shared a thread, the values below would not cross between workers at
        // all.
        QVERIFY(device->thread() != manager.getDevice(QStringLiteral("echo"))->thread());
        // A member the document does not declare is not connected.
        QCOMPARE(device->getIncomingConnections().size(), 1);
        QCOMPARE(device->getIncomingConnections().constFirst().slotSignature, QStringLiteral("setLevel(int)"));

        Recorder echoed;
        // The recorder sees what the relay sends. The relay's untyped parameter arrives as a
        // QVariant and leaves as a double, which is why an int of 7 ends up as "double:7".
        manager.connectObject(QStringLiteral("echo"), &echoed, QStringLiteral("echoed(double)"),
                              QStringLiteral("takeDouble(double)"), false);
        Recorder tester;
        // The signal comes first and the slot second in both directions. The last argument tells
        // who emits: true for the passed object, false for the device.
        manager.connectObject(QStringLiteral("q"), &tester, QStringLiteral("poke()"), QStringLiteral("finish()"), true);
        manager.connectObject(QStringLiteral("q"), &tester, QStringLiteral("done()"), QStringLiteral("takeEvent()"),
                              false);

        BaseDevice* level = manager.getDevice(QStringLiteral("level"));
        // Queued, so the constant emits in its own thread. The slot is looked up by name at run
        // time, so renaming it would still compile but nothing would be emitted here.
        const auto emitLevel = [level] { QMetaObject::invokeMethod(level, "update", Qt::QueuedConnection); };

        // The setter takes the constant, and the change goes out through a
        // signal that crosses to the relay's thread and back here.
        emitLevel();
        QTRY_COMPARE_WITH_TIMEOUT(echoed.taken(), QStringList{"double:7"}, QuarnTest::configWaitMs);
        // A slot called from here.
        emit tester.poke();
        // The level is still 7, so this second entry comes from finish() and not from the change
        // handler.
        QTRY_COMPARE_WITH_TIMEOUT(echoed.taken(), (QStringList{"double:7", "double:7"}), QuarnTest::configWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(tester.taken(), QStringList{"event"}, QuarnTest::configWaitMs);

        // Counted in the thread that emits, with no event loop in between. That lets the checks
        // after a load read the number at once, provided the device emits before the manager's
        // answer is seen. The counter is atomic because two threads use it.
        QAtomicInt methodsChanged;
        connect(device, &BaseDevice::methodsChanged, device, [&methodsChanged] { methodsChanged.ref(); },
                Qt::DirectConnection);
        QSignalSpy initialised(&manager, &DeviceManager::deviceInitialised);
        // The manager's answer for q with that outcome, not one of another
        // device or one still on its way from an earlier step.
        const auto answered = [&initialised](bool success) {
            for (const QList<QVariant>& answer : qAsConst(initialised)) {
                if (answer.at(0).toString() == QLatin1String("q") && answer.at(1).toBool() == success)
                    return true;
            }
            return false;
        };
        // Old answers are cleared before the request goes out, so an earlier success cannot end
        // the wait. A new item starts at level 0, so the 7 sent at the end is a change and gives
        // exactly one echo, if the document has that property.
        const auto load = [&](const QByteArray& body) {
            manager.setDeviceParameter(QStringLiteral("q"), QStringLiteral("sourceCode"),
                                       QString::fromUtf8(itemDocument(body)));
            initialised.clear();
            manager.initialiseDevice(QStringLiteral("q"));
            QTRY_VERIFY_WITH_TIMEOUT(answered(true), QuarnTest::configWaitMs);
            // The constant gives the new item its level.
            emitLevel();
        };
        // The manager reports a device that was taken down through the same signal as a started
        // one, with false as the outcome.
        const auto unload = [&] {
            initialised.clear();
            manager.deinitialiseDevice(QStringLiteral("q"));
            QTRY_VERIFY_WITH_TIMEOUT(answered(false), QuarnTest::configWaitMs);
        };

        // Deinitialised: no members, and an input does nothing.
        unload();
        // The lists are empty now, yet the device must not announce this as a change: the counter
        // is still 0 after the next load.
        QCOMPARE(device->getSlots(), QStringList());
        QCOMPARE(device->getSignals(), QStringList());
        emit tester.poke();

        // The same document again: no change of members, and the connections
        // made before reach the new item.
        load(members);
        QCOMPARE(methodsChanged.loadAcquire(), 0);
        // Two echoes came before the reload, and the new item going from 0 to 7 adds the third. A
        // poke held back while there was no item would add a further echo and event. The next poke
        // adds the fourth echo and the second event.
        QTRY_COMPARE_WITH_TIMEOUT(echoed.taken().size(), 3, QuarnTest::configWaitMs);
        emit tester.poke();
        QTRY_COMPARE_WITH_TIMEOUT(tester.taken(), (QStringList{"event", "event"}), QuarnTest::configWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(echoed.taken().size(), 4, QuarnTest::configWaitMs);

        // One more signal changes the members.
        unload();
        load(members + "\nsignal extra()");
        // The first count, although the device was loaded three times: only a list that differs
        // from the one of the previous load is announced.
        QCOMPARE(methodsChanged.loadAcquire(), 1);
        QCOMPARE(device->getSignals(), (QStringList{"done()", "extra()", "levelSeen(QVariant)"}));
        // Waits for this load's echo, so that it is not still under way when the item is taken
        // down.
        QTRY_COMPARE_WITH_TIMEOUT(echoed.taken().size(), 5, QuarnTest::configWaitMs);

        // Without the property its setter goes, and the manager drops the
        // connection to it; the outgoing one stays.
        unload();
        load("signal levelSeen(var value)\nsignal done()");
        QCOMPARE(methodsChanged.loadAcquire(), 2);
        // The manager may drop the connection after it has answered the load, so this is waited
        // for. The one outgoing connection left is levelSeen to the relay; the one made to the
        // recorder through connectObject is not counted.
        QTRY_COMPARE_WITH_TIMEOUT(device->getIncomingConnections().size(), 0, QuarnTest::configWaitMs);
        QCOMPARE(device->getOutgoingConnections().size(), 1);

        manager.deinitialise(true);
    }

    void itemReleasedInItsOwnThread_data()
    {
        QTest::addColumn<bool>("movedAway");
        QTest::newRow("device destroyed") << false;
        QTest::newRow("device moved to another thread") << true;
    }

    void itemReleasedInItsOwnThread()
    {
        QFETCH(bool, movedAway);

        // Held by pointer so that one of the rows can destroy the device in the middle of the test
        // and then look at the result.
        auto device = std::make_unique<ThreadedDevice>();
        QmlDevice* qml = device->get();
        qml->setParam(QStringLiteral("sourceType"), QStringLiteral("parameter"));
        qml->setParam(QStringLiteral("sourceCode"), QString::fromUtf8(itemDocument("signal gone()")));
        QVERIFY(device->initialise());
        QThread* own = qml->thread();

        QString signature = QStringLiteral("gone()");
        QObject* wrapper = qml->getProvider(signature, signature);
        // While a document is loaded, a member is provided by an object of its own. Without one,
        // the lookup falls back to the device itself, as checked after the move below.
        QVERIFY(wrapper && wrapper != qml);
        QAtomicPointer<QThread> releasedIn;
        // Direct, so the lambda runs in the thread that destroys the wrapper. An automatic
        // connection would queue it to the test's thread and record that one instead.
        connect(wrapper, &QObject::destroyed, this, [&releasedIn] { releasedIn.storeRelease(QThread::currentThread()); },
                Qt::DirectConnection);

        if (movedAway) {
            // As the manager takes its devices back before it deletes them.
            QThread* here = QThread::currentThread();
            // An object can only be moved away from within the thread it lives in. The call
            // blocks, so the wrapper must already be gone, released in the old thread, when the
            // next line checks.
            QMetaObject::invokeMethod(qml, [qml, here] { qml->moveToThread(here); }, Qt::BlockingQueuedConnection);
            QCOMPARE(releasedIn.loadAcquire(), own);
            QCOMPARE(qml->getSignals(), QStringList());
            signature = QStringLiteral("gone()");
            QCOMPARE(qml->getProvider(signature, signature), qml);
            // Back, for the fixture to delete it in its thread.
            qml->moveToThread(own);
        } else {
            // The fixture's destructor blocks until the delete is done, so the recorded thread can
            // be read right away.
            device.reset();
            QCOMPARE(releasedIn.loadAcquire(), own);
        }
    }

    void documentsThatDoNotLoad_data()
    {
        QTest::addColumn<QString>("sourceType");
        QTest::addColumn<QByteArray>("fileText");
        QTest::addColumn<QString>("sourceCode");
        QTest::addColumn<QString>("error");

        // "@" stands for the path of the document file.
        QTest::newRow("fresh device") << "file" << QByteArray() << "" << "Source data/file not set";
        QTest::newRow("compile error in file") << "file" << QByteArray("import QtQuick 2.0\nItem {\n    foo bar\n}\n")
                                               << "" << "@: 3:9: Expected token `:'\n";
        // The same mistake one line further down. With no file to name, the message starts with
        // "Source" instead of a path.
        QTest::newRow("compile error in parameter")
            << "parameter" << QByteArray() << "import QtQuick 2.0\nItem {\n  property int a: 1\n    foo bar\n}"
            << "Source: 4:9: Expected token `:'\n";
        // The empty text means that no file is written, though its path is still set. There is no
        // position to report, hence -1:-1.
        QTest::newRow("missing file") << "file" << QByteArray() << "" << "@: -1:-1: No such file or directory\n";
        // This document compiles, so the failure comes from the check of the root object's type.
        QTest::newRow("root is not an item") << "parameter" << QByteArray() << "import QtQml 2.0\nQtObject {}"
                                             << "Source: the root object is not an Item\n";
        QTest::newRow("source type in another letter case")
            << "Parameter" << QByteArray() << "import QtQuick 2.0\nItem {}"
            << "Unknown source type \"Parameter\": use \"file\" or \"parameter\"\n";
    }

    void documentsThatDoNotLoad()
    {
        QFETCH(QString, sourceType);
        QFETCH(QByteArray, fileText);
        QFETCH(QString, sourceCode);
        QFETCH(QString, error);

        QTemporaryDir dir;
        const QString document = dir.filePath(QStringLiteral("broken.qml"));
        if (!fileText.isEmpty())
            QuarnTest::writeFile(document, fileText);
        ThreadedDevice device;
        device->setParam(QStringLiteral("sourceType"), sourceType);
        device->setParam(QStringLiteral("sourceCode"), sourceCode);
        // Every row but "fresh device" gets a path, even those that read the parameter. The tag is
        // wrapped in a QByteArray to compare its text and not the pointers.
        if (!QTest::currentDataTag() || QByteArray(QTest::currentDataTag()) != "fresh device")
            device->setParam(QStringLiteral("sourceData"), document);
        QVERIFY(!device.initialise());
        QCOMPARE(device->getError(), QString(error).replace(QLatin1Char('@'), document));
        QCOMPARE(device->getSlots(), QStringList());
        QCOMPARE(device->getState(), BaseDevice::Failed);
    }

    void changedFlagOnReload_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("changed");

        const QByteArray plain = "property double speed: 0\nsignal alarm(string text)\nfunction reset() {}";
        QTest::newRow("same members") << plain << plain << false;
        QTest::newRow("one more signal") << plain << plain + "\nsignal extra()" << true;
        QTest::newRow("one setter less") << plain << QByteArray("signal alarm(string text)\nfunction reset() {}")
                                         << true;
        // A member that cannot be offered makes each load count as changed, even when the document
        // is the same as before.
        QTest::newRow("unsupported member, every load") << plain + "\nsignal tint(color c)"
                                                        << plain + "\nsignal tint(color c)" << true;
    }

    void changedFlagOnReload()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, changed);

        // Only lends its name: "pump" becomes "pump_alarm" for the wrapper and "pump_QML" for the
        // item. The host is used directly here, without a manager or a second thread.
        QObject owner;
        owner.setObjectName(QStringLiteral("pump"));
        QmlDeviceImpl host;
        bool flag = false;
        // An empty text means success. The flag starts as false, so the true checked next is set
        // by init: a first load always counts as changed.
        QCOMPARE(host.init(&owner, QString(), QString::fromUtf8(itemDocument(first)), QStringLiteral("parameter"), flag),
                 QString());
        QVERIFY(flag);
        QString signature = QStringLiteral("alarm(QString)");
        // The lookup replaces the member's signature with that of the wrapper's own signal,
        // "alarm(QString)" becoming "output(QString)". The variable therefore has to be set again
        // before each further lookup.
        QObject* wrapper = host.getSignalWrapper(signature, signature);
        QVERIFY(wrapper);
        QCOMPARE(signature, QStringLiteral("output(QString)"));
        QCOMPARE(wrapper->objectName(), QStringLiteral("pump_alarm"));

        host.deinit();
        // After deinit no members are listed, but the wrappers can still be found. This is what
        // lets connections made earlier outlive a reload.
        QCOMPARE(host.grabMethods(QString(), QMetaMethod::Slot, false), QStringList());
        signature = QStringLiteral("reset()");
        QVERIFY(host.getSlotWrapper(signature, signature));
        QCOMPARE(signature, QStringLiteral("input()"));

        QCOMPARE(host.init(&owner, QString(), QString::fromUtf8(itemDocument(second)), QStringLiteral("parameter"), flag),
                 QString());
        // The flag was still true from the first load, so the row with the same members also shows
        // that init resets it to false.
        QCOMPARE(flag, changed);
        QCOMPARE(host.getItem()->objectName(), QStringLiteral("pump_QML"));
        // The kept wrapper is the same object, now aimed at the new item.
        signature = QStringLiteral("alarm(QString)");
        QCOMPARE(host.getSignalWrapper(signature, signature), wrapper);
        // An unknown member gives null and leaves the signature as it was.
        signature = QStringLiteral("nothing(int)");
        QVERIFY(!host.getSlotWrapper(signature, signature));
        QCOMPARE(signature, QStringLiteral("nothing(int)"));
    }
};

int main(int argc, char* argv[])
{
    QuarnTest::prepareEnvironment();
    // A GUI application and not a core one, because the documents create Qt Quick items.
    QGuiApplication app(argc, argv);
    TestQmlDevice test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qmldevice.moc"
