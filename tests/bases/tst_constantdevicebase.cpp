/*
 * Checks on which occasions a device built on ConstantDeviceBase emits its constant: after
 * initialisation, on update and on either condition value, each with its own switch parameter. A
 * small derived device turns the parameter text into a number and emits it, and a signal spy
 * counts the emissions. Parameters are set before _initialise(), whose outcome decides whether the
 * device may emit at all. Failed and deinitialised devices, an unknown key and a missing
 * fireOutput() are covered as well.
 */
#include "bases/constantdevicebase.h"
#include "testenvironment.h"

#include <QSignalSpy>

namespace {

class NumberConstant : public ConstantDeviceBase
{
    Q_OBJECT
public:
    // The base's four switches are registered already when this body runs, so Constant comes last
    // in params().
    NumberConstant() { addParam(QStringLiteral("Constant"), QStringLiteral("0")); }

    bool initialise() override
    {
        ConstantDeviceBase::initialise();
        // The text is converted once here and kept: a later setParam() changes the output only
        // after another initialisation.
        m_value = *getParam(QStringLiteral("Constant"));
        // True here does not settle the outcome: with text that does not convert, such as "four",
        // _initialise() is still expected to fail.
        return true;
    }
    void fireOutput() override { emit output(m_value); }

signals:
    void output(double value);

private:
    double m_value = 0;
};

// Leaves fireOutput() to the base.
class Incomplete : public ConstantDeviceBase
{
    Q_OBJECT
};

using Settings = QMap<QString, QString>;

} // namespace

class TestConstantDeviceBase : public QObject
{
    Q_OBJECT
private slots:
    void parameters();
    void occasions_data();
    void occasions();
    void failedDeviceStaysSilent_data();
    void failedDeviceStaysSilent();
    void deinitialisedDeviceStaysSilent();
    void keySpeltWithSecondI();
    void baseFireOutput();
};

void TestConstantDeviceBase::parameters()
{
    NumberConstant device;
    QStringList keys;
    for (const Param* param : device.params())
        keys << param->name() + '=' + param->raw() + '|' + param->displayName() + '|' + param->description();
    // Order counts as well as content. Constant was added without display name and description,
    // which leaves both parts after its bars empty.
    QCOMPARE(keys, (QStringList{
                       "emitOnInitalization=true|Emit on initialization|"
                       "Emit constant value immediately after device initialization",
                       "emitOnUpdate=true|Emit on update|Emit constant value when update signal is received",
                       "emitOnConditionTrue=false|Emit on condition true|"
                       "Emit constant value when condition input becomes true",
                       "emitOnConditionFalse=false|Emit on condition false|"
                       "Emit constant value when condition input becomes false",
                       "Constant=0||",
                   }));
}

void TestConstantDeviceBase::occasions_data()
{
    QTest::addColumn<Settings>("settings");
    // Emissions at post-initialisation, update(), updateCondition(true),
    // updateCondition(false), in that order.
    QTest::addColumn<QList<bool>>("emits");

    QTest::newRow("defaults") << Settings{} << QList<bool>{true, true, false, false};
    QTest::newRow("condition true only")
        << Settings{{"emitOnInitalization", "false"}, {"emitOnUpdate", "false"}, {"emitOnConditionTrue", "true"}}
        << QList<bool>{false, false, true, false};
    // The switch for initialisation is not set and keeps its default true, hence the first
    // emission; "no" and "TRUE" show that words and upper case are accepted.
    QTest::newRow("condition false only") << Settings{{"emitOnUpdate", "no"}, {"emitOnConditionFalse", "TRUE"}}
                                          << QList<bool>{true, false, false, true};
    QTest::newRow("yes and yea count as true")
        << Settings{{"emitOnInitalization", "false"}, {"emitOnUpdate", "yes"}, {"emitOnConditionTrue", "Yea"}}
        << QList<bool>{false, true, true, false};
}

void TestConstantDeviceBase::occasions()
{
    QFETCH(Settings, settings);
    QFETCH(QList<bool>, emits);

    NumberConstant device;
    device.setParam(QStringLiteral("Constant"), QStringLiteral("4.5"));
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device.setParam(it.key(), it.value());
    QVERIFY(device._initialise());

    QSignalSpy spy(&device, &NumberConstant::output);
    QList<bool> seen;
    auto step = [&](auto action) {
        const int before = spy.count();
        action();
        seen.append(spy.count() > before);
    };
    step([&] { device.postInitialisation(); });
    step([&] { device.update(); });
    // The call by name works only while updateCondition is known to the meta-object; if the lookup
    // failed, the expected emission would be missing.
    step([&] { QMetaObject::invokeMethod(&device, "updateCondition", Q_ARG(bool, true)); });
    step([&] { QMetaObject::invokeMethod(&device, "updateCondition", Q_ARG(bool, false)); });
    QCOMPARE(seen, emits);
    for (const QList<QVariant>& arguments : spy)
        QCOMPARE(arguments.at(0).toDouble(), 4.5);
}

void TestConstantDeviceBase::failedDeviceStaysSilent_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("own parameter does not convert") << "Constant" << "four";
    QTest::newRow("switch is no bool text") << "emitOnConditionFalse" << "off";
}

void TestConstantDeviceBase::failedDeviceStaysSilent()
{
    QFETCH(QString, key);
    QFETCH(QString, value);

    NumberConstant device;
    // With this switch on and the defaults for initialisation and update, three of the four calls
    // below would emit if the device had not failed.
    device.setParam(QStringLiteral("emitOnConditionTrue"), QStringLiteral("true"));
    device.setParam(key, value);
    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);

    QSignalSpy spy(&device, &NumberConstant::output);
    device.postInitialisation();
    device.update();
    device.updateCondition(true);
    device.updateCondition(false);
    QCOMPARE(spy.count(), 0);
}

void TestConstantDeviceBase::deinitialisedDeviceStaysSilent()
{
    NumberConstant device;
    device.setParam(QStringLiteral("emitOnConditionTrue"), QStringLiteral("true"));
    QVERIFY(device._initialise());
    QSignalSpy spy(&device, &NumberConstant::output);
    // Proves that the device does emit before it is deinitialised; otherwise the unchanged count
    // below would mean nothing.
    device.update();
    QCOMPARE(spy.count(), 1);

    device._deinitialise();
    device.update();
    device.updateCondition(true);
    QCOMPARE(spy.count(), 1);
}

void TestConstantDeviceBase::keySpeltWithSecondI()
{
    NumberConstant device;
    device.setParam(QStringLiteral("emitOnInitalization"), QStringLiteral("false"));
    // Must precede the call that warns. The test also fails if the message never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Param key does not exist")));
    device.setParam(QStringLiteral("emitOnInitialization"), QStringLiteral("true"));
    QCOMPARE(device.getParam(QStringLiteral("emitOnInitalization"))->raw(), QStringLiteral("false"));

    QVERIFY(device._initialise());
    QSignalSpy spy(&device, &NumberConstant::output);
    device.postInitialisation();
    // Silence shows that the existing switch kept its false: had the other spelling reached it,
    // post-initialisation would emit.
    QCOMPARE(spy.count(), 0);
}

void TestConstantDeviceBase::baseFireOutput()
{
    Incomplete device;
    device.setObjectName(QStringLiteral("pressure"));
    QVERIFY(device._initialise());
    QTest::ignoreMessage(QtCriticalMsg, "pressure: you should define fireOutput() in derived class");
    // emitOnUpdate is true by default, so update() reaches the base's fireOutput(), which reports
    // the object name and the omission.
    device.update();
}

QUARN_TEST_MAIN(TestConstantDeviceBase)
#include "tst_constantdevicebase.moc"
