// The stored variable: its load and save modes, its INI files, its value
// carried through a saved configuration, and stored texts that are broken
// or hostile.

#include "configfixture.h"
#include "testenvironment.h"
#include "testfiles.h"

#include "devices/scripting/storedvaluecodec.h"
#include "devices/scripting/storedvariable.h"
#include "manager/devicemanager.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QMutex>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

/// Everything a stored variable emits, as "type:value" texts.
class Outputs : public QObject
{
    Q_OBJECT
public:
    // Hands out a copy made under the lock, so comparing it does not hold up the slots.
    QStringList taken() const
    {
        QMutexLocker lock(&m_lock);
        return m_taken;
    }
    void clear()
    {
        QMutexLocker lock(&m_lock);
        m_taken.clear();
    }

    // For a device living in this thread. The connections are then direct, so taken() is complete
    // as soon as the call on the device returns.
    void listenTo(StoredVariable& device)
    {
        connect(&device, qOverload<double>(&StoredVariable::output), this, &Outputs::takeDouble);
        connect(&device, qOverload<QString>(&StoredVariable::output), this, &Outputs::takeText);
        connect(&device, qOverload<QVariant>(&StoredVariable::output), this, &Outputs::takeVariant);
        connect(&device, qOverload<DoubleVec>(&StoredVariable::output), this, &Outputs::takeVector);
    }
    // The same four outputs for a device known to the manager by name. When the device runs in
    // another thread, the test has to let the event loop turn before it looks.
    void listenTo(DeviceManager& manager, const QString& device)
    {
        manager.connectObject(device, this, QStringLiteral("output(double)"), QStringLiteral("takeDouble(double)"), false);
        manager.connectObject(device, this, QStringLiteral("output(QString)"), QStringLiteral("takeText(QString)"), false);
        manager.connectObject(device, this, QStringLiteral("output(QVariant)"), QStringLiteral("takeVariant(QVariant)"),
                              false);
        manager.connectObject(device, this, QStringLiteral("output(DoubleVec)"), QStringLiteral("takeVector(DoubleVec)"),
                              false);
    }

public slots:
    void takeDouble(double value) { add(QStringLiteral("double:") + QString::number(value)); }
    void takeText(QString value) { add(QStringLiteral("QString:") + value); }
    // Includes the type inside the variant, which tells a number from a text that looks like one:
    // "QVariant:double:2.5" against "QVariant:QString:2.5".
    void takeVariant(QVariant value)
    {
        add(QStringLiteral("QVariant:") + QLatin1String(value.typeName()) + QLatin1Char(':') + value.toString());
    }
    // DoubleVec{1, 2.5, 3} becomes "DoubleVec:1,2.5,3". An empty vector still leaves the entry
    // "DoubleVec:", which differs from no output at all.
    void takeVector(DoubleVec value)
    {
        QStringList numbers;
        for (double element : qAsConst(value))
            numbers.append(QString::number(element));
        add(QStringLiteral("DoubleVec:") + numbers.join(QLatin1Char(',')));
    }

private:
    void add(const QString& text)
    {
        QMutexLocker lock(&m_lock);
        m_taken.append(text);
    }

    mutable QMutex m_lock;
    QStringList m_taken;
};

using Settings = QMap<QString, QString>;

/// A device named "store" with the given parameters, initialised.
std::unique_ptr<StoredVariable> makeStore(const Settings& settings, bool initialise = true)
{
    auto device = std::make_unique<StoredVariable>();
    device->setObjectName(QStringLiteral("store"));
    // The map is walked in key order, so parameters are set alphabetically, whatever order the
    // test wrote them in.
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device->setParam(it.key(), it.value());
    // A failure is only logged and the device is returned all the same. Tests that expect a
    // failure pass false and call _initialise() themselves.
    if (initialise && !device->_initialise())
        qWarning() << "initialisation failed:" << device->getError();
    return device;
}

// The raw text of the parameter, which shows what has been saved there. An input that is not yet
// saved does not appear in it.
QString valueText(StoredVariable& device)
{
    return device.getParam(QStringLiteral("value"))->raw();
}

// Builds raw QDataStream bytes by hand, so a test can write layouts that streaming a real QVariant
// would not produce.
QByteArray streamed(const std::function<void(QDataStream&)>& write)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    write(stream);
    return bytes;
}

} // namespace

// Most tests drive a bare device in this thread and call its steps directly. Managers come in
// where a configuration file, a template or the shutdown of several devices matters.
class TestStoredVariable : public QObject
{
    Q_OBJECT

private slots:
    void loadModes_data()
    {
        // The lists hold what is emitted after postInitialisation(), then after load(), then after
        // update(), each on its own because the outputs are cleared in between.
        QTest::addColumn<QString>("loadOn");
        QTest::addColumn<QStringList>("atStart");
        QTest::addColumn<QStringList>("onLoad");
        QTest::addColumn<QStringList>("onUpdate");

        // One stored number goes out on three outputs. The variant holds a double because the text
        // 2.5 in the parameter is read as a number.
        const QStringList twoAndAHalf{"double:2.5", "QString:2.5", "QVariant:double:2.5"};
        QTest::newRow("initialization") << "initialization" << twoAndAHalf << QStringList() << twoAndAHalf;
        // load() emits nothing here but does fetch the value: the update() after it gives out 2.5,
        // while in mode "none" it has nothing to give.
        QTest::newRow("external signal") << "external signal" << QStringList() << QStringList() << twoAndAHalf;
        QTest::newRow("none") << "none" << QStringList() << QStringList() << QStringList();
    }

    void loadModes()
    {
        QFETCH(QString, loadOn);
        QFETCH(QStringList, atStart);
        QFETCH(QStringList, onLoad);
        QFETCH(QStringList, onUpdate);

        // The device is initialised before anything listens, so only what postInitialisation() and
        // the later calls emit is recorded.
        auto device = makeStore({{"load on", loadOn}, {"value", "2.5"}});
        QVERIFY(device->isInitialised());
        Outputs outputs;
        outputs.listenTo(*device);
        device->postInitialisation();
        QCOMPARE(outputs.taken(), atStart);
        outputs.clear();
        device->load();
        QCOMPARE(outputs.taken(), onLoad);
        outputs.clear();
        device->update();
        QCOMPARE(outputs.taken(), onUpdate);
    }

    void saveModes_data()
    {
        // The columns hold the text of the parameter "value" after each of three steps on the same
        // device; an empty text means nothing has been saved so far.
        QTest::addColumn<QString>("saveOn");
        QTest::addColumn<QString>("afterInput");
        QTest::addColumn<QString>("afterSave");
        QTest::addColumn<QString>("atExit");

        QTest::newRow("input change") << "input change" << "4" << "4" << "4";
        QTest::newRow("external signal") << "external signal" << "" << "4" << "4";
        // Neither the input nor the save() call stores the value in this mode; 4 first appears
        // after preShutdown().
        QTest::newRow("program exit") << "program exit" << "" << "" << "4";
        QTest::newRow("none") << "none" << "" << "" << "";
    }

    void saveModes()
    {
        QFETCH(QString, saveOn);
        QFETCH(QString, afterInput);
        QFETCH(QString, afterSave);
        QFETCH(QString, atExit);

        auto device = makeStore({{"save on", saveOn}});
        // The number 4.0 is stored as the text "4", without a decimal part.
        device->input(4.0);
        QCOMPARE(valueText(*device), afterInput);
        device->save();
        QCOMPARE(valueText(*device), afterSave);
        device->preShutdown();
        QCOMPARE(valueText(*device), atExit);
    }

    void modeInAnotherLetterCaseFails_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // Differs from the accepted "initialization" only in its first letter: modes are compared
        // with regard to case.
        QTest::newRow("load on") << "load on" << "Initialization";
        QTest::newRow("save on") << "save on" << "Program Exit";
    }

    void modeInAnotherLetterCaseFails()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        // Passing false leaves the initialisation to the test, which checks the failure and the
        // error text that quotes the refused value.
        auto device = makeStore({{key, value}}, false);
        QVERIFY(!device->_initialise());
        QVERIFY2(device->getError().contains(QLatin1Char('"') + value + QLatin1Char('"')),
                 qPrintable(device->getError()));
    }

    void configFileNeedsVariableName()
    {
        QTemporaryDir dir;
        // The file path is set but no variable name, so there is no key to store the value under
        // and the initialisation is refused.
        auto device = makeStore({{"configFile", dir.filePath("store.ini")}}, false);
        QVERIFY(!device->_initialise());
        QCOMPARE(device->getError(), QStringLiteral("Variable name cannot be empty when using config file"));
    }

    void iniRoundTrip_data()
    {
        // The variable name is the key in the INI file, file holds its exact bytes, and loaded is
        // what a device emits when it reads them.
        QTest::addColumn<QString>("variableName");
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("loaded");

        // An INI file keeps no type: 2.5 comes back as text, so the variant holds a QString while
        // the double output still gives the number.
        QTest::newRow("number") << "speed" << QVariant(2.5) << QByteArray("[General]\nspeed=2.5\n")
                                << QStringList{"double:2.5", "QString:2.5", "QVariant:QString:2.5"};
        // Text that is not a number goes out as 0 on the double output.
        QTest::newRow("text") << "label" << QVariant(QStringLiteral("pump on")) << QByteArray("[General]\nlabel=pump on\n")
                              << QStringList{"double:0", "QString:pump on", "QVariant:QString:pump on"};
        // The vector is written as a list separated by commas and comes back on the vector output
        // alone, not on the other three.
        QTest::newRow("vector") << "levels" << QVariant::fromValue(DoubleVec{1, 2.5, 3})
                                << QByteArray("[General]\nlevels=1, 2.5, 3\n") << QStringList{"DoubleVec:1,2.5,3"};
        // QSettings takes the part before the slash as the group, so "pump/speed" lands under
        // [pump] as speed.
        QTest::newRow("group path") << "pump/speed" << QVariant(7.0) << QByteArray("[pump]\nspeed=7\n")
                                    << QStringList{"double:7", "QString:7", "QVariant:QString:7"};
        // QSettings' own form of an empty list reads back as no value.
        QTest::newRow("empty vector") << "levels" << QVariant::fromValue(DoubleVec{})
                                      << QByteArray("[General]\nlevels=@Variant(\\0\\0\\0\\t\\0\\0\\0\\x1\\0\\0\\0\\0\\xff\\xff\\xff\\xff)\n")
                                      << QStringList{"DoubleVec:"};
    }

    void iniRoundTrip()
    {
        QFETCH(QString, variableName);
        QFETCH(QVariant, input);
        QFETCH(QByteArray, file);
        QFETCH(QStringList, loaded);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("store.ini"));
        const Settings settings{{"configFile", path}, {"variableName", variableName}, {"save on", "input change"}};
        {
            // The block ends the writer before the file is compared, so the reader below is the
            // only device left from this row.
            auto writer = makeStore(settings);
            // A vector has an overload of its own. Numbers and texts go in as a QVariant, so this
            // also covers that input.
            if (input.userType() == qMetaTypeId<DoubleVec>())
                writer->input(input.value<DoubleVec>());
            else
                writer->input(input);
        }
        QCOMPARE(QuarnTest::readFile(path), file);

        // Read from a hand-written file as a later run would: this process
        // keeps what it wrote to the first file in its settings cache.
        const QString handWritten = dir.filePath(QStringLiteral("hand.ini"));
        QuarnTest::writeFile(handWritten, file);
        Settings readerSettings = settings;
        readerSettings.insert(QStringLiteral("configFile"), handWritten);
        // With this mode the reader leaves the file alone until preShutdown(), which the last step
        // of the test relies on.
        readerSettings.insert(QStringLiteral("save on"), QStringLiteral("program exit"));
        auto reader = makeStore(readerSettings);
        Outputs outputs;
        outputs.listenTo(*reader);
        reader->postInitialisation();
        QCOMPARE(outputs.taken(), loaded);
        // What the later run read, it writes back as it was.
        QuarnTest::writeFile(handWritten, QByteArray());
        // The file was emptied just before, so the bytes compared below can only come from what
        // the reader held. As the only variable of its file it writes during this call, without
        // waiting for the event loop.
        reader->preShutdown();
        QCOMPARE(QuarnTest::readFile(handWritten), file);
    }

    void iniLoadFallbacks()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("store.ini"));
        const Settings settings{{"configFile", path}, {"variableName", "missing"}, {"default value", "idle"}};

        // No file: nothing loaded, the default not used, nothing emitted.
        auto device = makeStore(settings);
        Outputs outputs;
        outputs.listenTo(*device);
        // QTest fails the test if this message does not come, so the attempt to open the missing
        // file is checked as well.
        QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("StoredVariable: can't open file ") + path));
        device->postInitialisation();
        QCOMPARE(outputs.taken(), QStringList());

        // A file without the key: the default value, a text.
        QuarnTest::writeFile(path, "[General]\nother=1\n");
        // Calling this again on the same device loads anew, now from a file that exists but lacks
        // the key.
        device->postInitialisation();
        // The default is taken as text: "idle" gives 0 on the double output and a QString in the
        // variant.
        QCOMPARE(outputs.taken(), (QStringList{"double:0", "QString:idle", "QVariant:QString:idle"}));
        QCOMPARE(device->description(), QStringLiteral("missing"));
    }

    void unwritableIniRaisesAlert_data()
    {
        QTest::addColumn<QString>("saveOn");
        QTest::newRow("input change") << "input change";
        // Both devices save into one file here, and the failed write has to be reported on each of
        // them, not just on the one that triggered it.
        QTest::newRow("program exit, the file shared") << "program exit";
    }

    void unwritableIniRaisesAlert()
    {
        QFETCH(QString, saveOn);
        QTemporaryDir dir;
        // A folder where the file should be: the write cannot succeed.
        const QString path = dir.filePath(QStringLiteral("taken"));
        // With a folder of that name in place, a file cannot be created or replaced there,
        // whatever rights the user running the test has.
        QVERIFY(QDir().mkpath(path));
        std::vector<std::unique_ptr<StoredVariable> > devices;
        for (const char* name : {"speed", "level"})
            devices.push_back(makeStore({{"configFile", path}, {"variableName", name}, {"save on", saveOn}}));
        // The errors are read in a second loop because the exit save of the first device may wait
        // for the second one; only after both preShutdown() calls has every write been tried.
        for (const auto& device : devices) {
            device->input(1.0);
            device->preShutdown();
        }
        // Each device whose value the file could not take says so.
        for (const auto& device : devices)
            QVERIFY2(device->getError().contains(path), qPrintable(device->getError()));
    }

    void exitSavesOfOneFileWriteItOnce()
    {
        // Every variable of the plant keeps its value in one file, and each
        // saves at program exit: the file is written as often for five of
        // them as for one, and holds every value.
        const auto shutDown = [](int count, QByteArray* written) {
            QTemporaryDir dir;
            const QString values = dir.filePath(QStringLiteral("values.ini"));
            QByteArray entries;
            // For i = 0 this adds the device s0 with the variable v0. No save mode is given, so
            // the default one applies.
            for (int i = 0; i < count; ++i)
                entries += "s" + QByteArray::number(i) + ":\n  type: stored_variable\n  params:\n    configFile: "
                           + values.toUtf8() + "\n    variableName: v" + QByteArray::number(i) + "\n";
            // There already, so that each write replaces it, which the watch sees.
            QuarnTest::writeFile(values, "[General]\n");
            DeviceManager manager(false);
            QuarnTest::writeAndLoad(manager, dir.filePath(QStringLiteral("plant.yml")), entries);
            // Device s0 gets 0.5, s1 gets 1.5 and so on, so a value stored under the wrong name
            // would show in the file.
            for (int i = 0; i < count; ++i)
                QMetaObject::invokeMethod(manager.getDevice(QStringLiteral("s%1").arg(i)), "input",
                                          Q_ARG(double, i + 0.5));
            // Started after the load and the inputs, so only the writes made during the shutdown
            // are counted.
            QuarnTest::FileRewrites rewrites(values);
            manager.deinitialise(true);
            *written = QuarnTest::readFile(values);
            return rewrites.isComplete() ? rewrites.count() : -1;
        };
        QByteArray written;
        const int forOne = shutDown(1, &written);
        // Rules out both 0 and -1. Two runs that wrote nothing, or whose watch failed, would
        // otherwise compare as equal below.
        QVERIFY(forOne > 0);
        QCOMPARE(shutDown(5, &written), forOne);
        QCOMPARE(written, QByteArray("[General]\nv0=0.5\nv1=1.5\nv2=2.5\nv3=3.5\nv4=4.5\n"));
    }

    void lateExitSaveWaitsForTheEventLoop()
    {
        // One of several variables of a file saves at exit while the others
        // run on: its value reaches the file once the event loop turns.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("values.ini"));
        // Both variables have to exist before the first one saves: the one still running is what
        // makes the early save wait.
        auto early = makeStore({{"configFile", path}, {"variableName", "early"}});
        auto running = makeStore({{"configFile", path}, {"variableName", "running"}});
        early->input(2.0);
        early->preShutdown();
        // The waiting macro turns the event loop, which lets the delayed save reach the file. The
        // running variable has no line yet because it has not saved.
        QTRY_COMPARE_WITH_TIMEOUT(QuarnTest::readFile(path), QByteArray("[General]\nearly=2\n"),
                                  QuarnTest::configWaitMs);
        running->input(3.0);
        running->preShutdown();
        // Compared at once, without waiting: the last variable of the file to save writes it
        // during its own preShutdown(), and the earlier value is kept.
        QCOMPARE(QuarnTest::readFile(path), QByteArray("[General]\nearly=2\nrunning=3\n"));
    }

    void exitSaveOutlivesItsSaver()
    {
        // The value a variable saves at exit waits for the event loop of its
        // thread, while the others of its file run on; a variable deleted
        // before the loop turns takes nothing with it, and the next one's
        // save still reaches the file once the loop turns.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("values.ini"));
        auto early = makeStore({{"configFile", path}, {"variableName", "early"}});
        auto later = makeStore({{"configFile", path}, {"variableName", "later"}});
        auto running = makeStore({{"configFile", path}, {"variableName", "running"}});
        early->input(2.0);
        early->preShutdown();
        // Deleted before the event loop has turned, so its value is still only waiting to be
        // written. The check below shows that it reaches the file all the same.
        early.reset();
        QTRY_COMPARE_WITH_TIMEOUT(QuarnTest::readFile(path), QByteArray("[General]\nearly=2\n"),
                                  QuarnTest::configWaitMs);
        // A second delayed save after the deletion. If the first one had left the file marked as
        // waiting, this value would not be written until the last variable saved.
        later->input(3.0);
        later->preShutdown();
        QTRY_COMPARE_WITH_TIMEOUT(QuarnTest::readFile(path), QByteArray("[General]\nearly=2\nlater=3\n"),
                                  QuarnTest::configWaitMs);
        running->input(4.0);
        running->preShutdown();
        // The last variable writes without the event loop, and the file still holds the value of
        // the deleted one.
        QCOMPARE(QuarnTest::readFile(path), QByteArray("[General]\nearly=2\nlater=3\nrunning=4\n"));
    }

    void valueTravelsInConfiguration_data()
    {
        // The input is given in a first run, and atNextStart is what a second run emits from the
        // saved configuration alone.
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<QStringList>("atNextStart");

        // Unlike in an INI file, the number keeps its type here: the variant holds a double at the
        // next start.
        QTest::newRow("number") << QVariant(2.5)
                                << QStringList{"double:2.5", "QString:2.5", "QVariant:double:2.5"};
        QTest::newRow("text") << QVariant(QStringLiteral("pump on"))
                              << QStringList{"double:0", "QString:pump on", "QVariant:QString:pump on"};
        // The text 7 must not turn into a number on the way: the double output gives 7, but the
        // variant still holds a QString.
        QTest::newRow("text that is a number") << QVariant(QStringLiteral("7"))
                                               << QStringList{"double:7", "QString:7", "QVariant:QString:7"};
        QTest::newRow("vector") << QVariant::fromValue(DoubleVec{1, 2, 3}) << QStringList{"DoubleVec:1,2,3"};
    }

    void valueTravelsInConfiguration()
    {
        QFETCH(QVariant, input);
        QFETCH(QStringList, atNextStart);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("store.yml"));
        // The entry has no parameters, so a value found at the next start can only have come from
        // the save in the first run.
        const QByteArray entry = "store:\n  type: stored_variable\n";
        {
            // The block ends the first manager before the second one reads the same file.
            DeviceManager manager(true);
            QuarnTest::writeAndLoad(manager, path, entry);
            BaseDevice* device = manager.getDevice(QStringLiteral("store"));
            QVERIFY(device);
            // Each input type needs its own slot signature. The calls block because the manager
            // runs the device in another thread, and the value has to be in place before the exit
            // step.
            if (input.userType() == qMetaTypeId<DoubleVec>())
                QMetaObject::invokeMethod(device, "input", Qt::BlockingQueuedConnection,
                                          Q_ARG(DoubleVec, input.value<DoubleVec>()));
            else if (input.userType() == QMetaType::QString)
                QMetaObject::invokeMethod(device, "input", Qt::BlockingQueuedConnection,
                                          Q_ARG(QString, input.toString()));
            else
                QMetaObject::invokeMethod(device, "input", Qt::BlockingQueuedConnection,
                                          Q_ARG(double, input.toDouble()));
            // What the manager runs at exit, then a save of the configuration
            // as any later change would make it.
            QMetaObject::invokeMethod(device, "preShutdown", Qt::BlockingQueuedConnection);
            // Has to come after preShutdown(), which puts the value into the parameter; a
            // configuration saved earlier would carry the old one.
            manager.saveYamlConfig();
            manager.deinitialise(true);
        }
        // An empty "value" in the file would mean the value was lost before the second run, so the
        // failure shows here along with the whole file.
        QVERIFY2(!QuarnTest::readFile(path).contains("\n    value: \"\""), QuarnTest::readFile(path).constData());

        DeviceManager manager(true);
        QVERIFY(manager.parseYamlConfig(path, QuarnTest::configWaitMs));
        // Listening before the initialisation is answered, which comes through
        // this thread's event loop.
        Outputs outputs;
        outputs.listenTo(manager, QStringLiteral("store"));
        QTRY_VERIFY_WITH_TIMEOUT(manager.isInitialised(), QuarnTest::configWaitMs);
        // The outputs come from the device's thread, so they are awaited.
        QTRY_COMPARE_WITH_TIMEOUT(outputs.taken(), atNextStart, QuarnTest::configWaitMs);
        manager.deinitialise(true);
        // Compared again once the manager has stopped, which catches a value emitted a second time
        // after the first match.
        QCOMPARE(outputs.taken(), atNextStart);
    }

    void codecRoundTrip_data()
    {
        QTest::addColumn<QVariant>("value");
        // Plain marks values whose encoded text can be read as a number; the others need a form
        // that also carries their type.
        QTest::addColumn<bool>("plain");

        QTest::newRow("double") << QVariant(2.5) << true;
        // An int is written as a plain number and comes back as a double, so -3 returns as -3.0.
        QTest::newRow("int") << QVariant(-3) << true;
        QTest::newRow("bool") << QVariant(true) << false;
        QTest::newRow("text") << QVariant(QStringLiteral("héllo")) << false;
        // An empty text has to come back as a QString and not as a missing value.
        QTest::newRow("empty text") << QVariant(QStringLiteral("")) << false;
        // The length is given because the bytes begin with a zero, at which a plain C string would
        // end.
        QTest::newRow("byte array") << QVariant(QByteArray("\x00\x01\xff", 3)) << false;
        QTest::newRow("text list") << QVariant(QStringList{"a", "b"}) << false;
        QTest::newRow("nested list") << QVariant(QVariantList{1.5, QVariantList{QStringLiteral("x")}, true}) << false;
        QTest::newRow("map") << QVariant(QVariantMap{{"a", 1.0}, {"b", QStringLiteral("two")}}) << false;
    }

    void codecRoundTrip()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, plain);

        const QString text = StoredValueCodec::encode(value);
        bool isNumber = false;
        // Only the success flag is of interest: it tells whether the text alone reads as a number.
        text.toDouble(&isNumber);
        QCOMPARE(isNumber, plain);
        const QVariant back = StoredValueCodec::decode(text);
        if (plain) {
            QCOMPARE(back.userType(), int(QMetaType::Double));
            QCOMPARE(back.toDouble(), value.toDouble());
        } else {
            // The type is checked on its own, since comparing two variants may convert between
            // types and call them equal.
            QCOMPARE(back.userType(), value.userType());
            QCOMPARE(back, value);
        }
    }

    void brokenStoredValueIsText_data()
    {
        QTest::addColumn<QString>("value");

        QTest::newRow("typed by hand") << "pump on";
        // Decodes as valid base64, but into three bytes, fewer than the type number and null flag
        // that start a streamed variant.
        QTest::newRow("base64 letters only") << "abcd";
        const auto base64 = [](const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); };
        // The layout QDataStream uses for a user type: type number, null flag, type name, then the
        // content.
        QTest::newRow("user type") << base64(streamed([](QDataStream& s) {
            s << quint32(QMetaType::User) << qint8(0) << QByteArray("DoubleVec") << quint32(1) << 1.0;
        }));
        // Complete bytes of a QPoint; only the type is a reason to refuse them.
        QTest::newRow("built-in type not allowed") << base64(streamed([](QDataStream& s) {
            s << quint32(QMetaType::QPoint) << qint8(0) << qint32(1) << qint32(2);
        }));
        // Announces 2147483647 elements with none following, so the count cannot be taken as a
        // size to reserve.
        QTest::newRow("huge list count") << base64(streamed([](QDataStream& s) {
            s << quint32(QMetaType::QVariantList) << qint8(0) << quint32(0x7FFFFFFF);
        }));
        // The count is 4294967280, which would turn negative in a signed 32-bit integer.
        QTest::newRow("huge map count") << base64(streamed([](QDataStream& s) {
            s << quint32(QMetaType::QVariantMap) << qint8(0) << quint32(0xFFFFFFF0);
        }));
        // Announces 1000 bytes of text but only one character, two bytes, follows.
        QTest::newRow("text longer than its bytes") << base64(streamed([](QDataStream& s) {
            s << quint32(QMetaType::QString) << qint8(0) << quint32(1000) << quint16('a');
        }));
        // All three announced bytes are there, 1 + 2, so only the odd length is wrong: a QString
        // is streamed as two bytes per character.
        QTest::newRow("odd text length") << base64(streamed([](QDataStream& s) {
            s << quint32(QMetaType::QString) << qint8(0) << quint32(3) << quint8(0) << quint16('a');
        }));
        // The value itself is whole; the single byte left over makes the text invalid.
        QTest::newRow("bytes after the value") << base64(streamed([](QDataStream& s) {
            s << QVariant(QStringLiteral("x")) << quint8(0);
        }));
        // The header announces a double, but its eight bytes are missing.
        QTest::newRow("cut short") << base64(streamed([](QDataStream& s) { s << quint32(QMetaType::Double) << qint8(0); }));
        QTest::newRow("nested too deep") << base64(streamed([](QDataStream& s) {
            // Each round opens one more list with a single element, so the bytes stay few while
            // the depth reaches 100. The line after the loop ends the innermost list with a null
            // value.
            for (int i = 0; i < 100; ++i)
                s << quint32(QMetaType::QVariantList) << qint8(0) << quint32(1);
            s << quint32(QMetaType::UnknownType) << qint8(1);
        }));
    }

    void brokenStoredValueIsText()
    {
        QFETCH(QString, value);
        auto device = makeStore({{"value", value}});
        Outputs outputs;
        outputs.listenTo(*device);
        device->postInitialisation();
        const QStringList taken = outputs.taken();
        // Broken text is still given out, once on each of three outputs. The first is the double,
        // which is left unchecked; the other two have to carry the text unchanged.
        QCOMPARE(taken.size(), 3);
        QCOMPARE(taken.at(1), QStringLiteral("QString:") + value);
        QCOMPARE(taken.at(2), QStringLiteral("QVariant:QString:") + value);
    }

    // An instance of a template saves only the parameters its template
    // exports: a member that keeps its value in its own "value" loses it at
    // every stop unless that parameter is exported, all the way out of
    // nested instances. The load says so, naming the instance and the
    // member, exactly when the value is lost.
    void memberOfATemplateKeepsItsValueOnlyWhenExported_data()
    {
        // The first three columns are pieces of YAML for the templates. Warned says whether the
        // load has to complain, and kept whether the parameter "value" survives a save and a new
        // load.
        QTest::addColumn<QByteArray>("storeParams");
        QTest::addColumn<QByteArray>("pumpExport");
        QTest::addColumn<QByteArray>("stationExport");
        QTest::addColumn<bool>("nested");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<bool>("kept");

        const QByteArray onInput = "    save on: input change\n";
        // Gives the parameter "value" of the member store to the outside as level, which is what
        // lets an instance save it.
        const QByteArray exportValue = "export:\n  parameters:\n    level: store.value\n";
        const QByteArray exportOther = "export:\n  parameters:\n    start: store.default value\n";
        QTest::newRow("value exported") << onInput << exportValue << QByteArray() << false << false << true;
        QTest::newRow("nothing exported") << onInput << QByteArray() << QByteArray() << false << true << false;
        QTest::newRow("another parameter exported")
            << onInput << exportOther << QByteArray() << false << true << false;
        // No save mode is given. The value is then saved at exit, and without an export the
        // instance cannot keep it, so the load warns.
        QTest::newRow("saved at exit, not exported") << QByteArray("    update on input: true\n") << QByteArray() << QByteArray() << false << true
                                                     << false;
        // Nothing is lost here, so there is no warning. Kept is false because the column looks
        // only at the parameter, while the value goes into the file.
        QTest::newRow("kept in a file of its own")
            << onInput + "    configFile: store.ini\n    variableName: level\n" << QByteArray() << QByteArray()
            << false << false << false;
        // A value that is not saved cannot be lost, so this row gets no warning either.
        QTest::newRow("never saved") << QByteArray("    save on: none\n") << QByteArray() << QByteArray() << false << false
                                     << false;
        QTest::newRow("nested, exported by the inner template only")
            << onInput << exportValue << QByteArray() << true << true << false;
        // The outer template exports p.level, the name under which the inner one gave out the
        // value. Both steps are needed for it to reach the saved entry.
        QTest::newRow("nested, exported all the way")
            << onInput << exportValue << QByteArray("export:\n  parameters:\n    level: p.level\n") << true << false
            << true;
    }

    void memberOfATemplateKeepsItsValueOnlyWhenExported()
    {
        QFETCH(QByteArray, storeParams);
        QFETCH(QByteArray, pumpExport);
        QFETCH(QByteArray, stationExport);
        QFETCH(bool, nested);
        QFETCH(bool, warned);
        QFETCH(bool, kept);

        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("metadevices")));
        // A file of its own, if any, is written in the test's folder.
        const QString previousFolder = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        // Restores the folder also when a check leaves the test early. Declared after dir, it runs
        // before the temporary folder is removed.
        const auto restoreFolder = qScopeGuard([&] { QDir::setCurrent(previousFolder); });
        QuarnTest::writeFile(dir.filePath(QStringLiteral("metadevices/pump.yml")),
                             "configVersion: 15\nstore:\n  type: stored_variable\n  params:\n" + storeParams
                                 + pumpExport);
        QuarnTest::writeFile(dir.filePath(QStringLiteral("metadevices/station.yml")),
                             "configVersion: 15\np:\n  type: pump\n" + stationExport);
        // Names are joined with a dash from the outside in: the nested case gives "site-p" and
        // "site-p-store", the other "tank" and "tank-store".
        const QString instance = nested ? QStringLiteral("site-p") : QStringLiteral("tank");
        const QString member = instance + QStringLiteral("-store");
        const QString path = dir.filePath(QStringLiteral("plant.yml"));
        const QByteArray entries = nested ? "site:\n  type: station\n" : "tank:\n  type: pump\n";

        {
            DeviceManager manager(false);
            // Has to exist before the load, which is when the warning is given.
            CapturedMessages messages;
            QuarnTest::writeAndLoad(manager, path, entries);
            const QStringList warnings = messages.matching(QStringLiteral("keeps its value in its parameter"));
            QCOMPARE(warnings.size(), warned ? 1 : 0);
            if (warned) {
                // In the nested case the warning names the inner instance "site-p", the one that
                // directly holds the member, and not "site".
                QVERIFY2(warnings.first().startsWith(QStringLiteral("warning: Member \"store\" of the meta-device "
                                                                    "instance \"")
                                                     + instance + QStringLiteral("\" keeps its value in its "
                                                                                 "parameter \"value\"")),
                         qPrintable(warnings.first()));
            }
            auto* store = qobject_cast<StoredVariable*>(manager.getDevice(member));
            QVERIFY(store);
            store->input(4.5);
            // What the manager runs at exit, for the variable that saves then.
            store->preShutdown();
            manager.saveYamlConfig();
            // The second manager below reads the file, so a save that is still pending has to be
            // written out first.
            manager.flushPendingSave();
            manager.deinitialise(true);
        }

        DeviceManager manager(false);
        QVERIFY(QuarnTest::loadAndWait(manager, path));
        auto* store = qobject_cast<StoredVariable*>(manager.getDevice(member));
        QVERIFY(store);
        // Compared in both directions: a value that survives although the row says it is lost
        // fails as well.
        QCOMPARE(store->getParam(QStringLiteral("value"))->raw() == QLatin1String("4.5"), kept);
        manager.deinitialise(true);
    }

    void outputWiredToItsOwnInput()
    {
        QTemporaryDir dir;
        DeviceManager manager(false);
        QuarnTest::writeAndLoad(manager, dir.filePath(QStringLiteral("loop.yml")),
                                "loop:\n  type: stored_variable\n  connections:\n"
                                "    this.input(double): this.output(double)\n");
        auto* device = qobject_cast<StoredVariable*>(manager.getDevice(QStringLiteral("loop")));
        QVERIFY(device);
        // Shows that the connection really was made; without it the check of the outputs below
        // would prove nothing.
        QCOMPARE(device->getIncomingConnections().size(), 1);
        Outputs outputs;
        outputs.listenTo(*device);
        // The output leads straight back into the input of the same device. If each pass emitted
        // again, this call would recurse without end; the check below wants each output exactly
        // once.
        device->input(1.0);
        QCOMPARE(outputs.taken(), (QStringList{"double:1", "QString:1", "QVariant:double:1"}));
        manager.deinitialise(true);
    }
};

// The moc include after this is needed because Outputs and the test class are defined in this
// source file.
QUARN_TEST_MAIN(TestStoredVariable)
#include "tst_storedvariable.moc"
