/*
 * Checks how a ConstantDevice turns its text parameter into a number, sends it as double, char,
 * uchar and int, and on which calls it does so. A recorder logs the four outputs in a single list,
 * so one comparison covers the values and their order. A table covers the narrowing to the smaller
 * types, and the other tests cover the emit options and the silence of a device that is not
 * initialised or has failed to initialise.
 */
#include "devices/maths/constantdevice.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <limits>

namespace {

// Every emission of the device as "type:value", in the order they came.
class Recorder
{
public:
    // The outputs are overloads of one name, so each connection has to select its own by type. The
    // lambdas write into this object, which must therefore stay in place as long as the device may
    // emit.
    explicit Recorder(ConstantDevice* device)
    {
        // arg() keeps six significant digits of a double, so 2147483647.5 is logged as
        // 2.14748e+09.
        QObject::connect(device, QOverload<double>::of(&ConstantDevice::output),
                         [this](double v) { lines << QStringLiteral("double:%1").arg(v); });
        // Without the cast, arg() would insert the char as a character and not as a number.
        QObject::connect(device, QOverload<char>::of(&ConstantDevice::output),
                         [this](char v) { lines << QStringLiteral("char:%1").arg(int(v)); });
        QObject::connect(device, QOverload<uchar>::of(&ConstantDevice::output),
                         [this](uchar v) { lines << QStringLiteral("uchar:%1").arg(uint(v)); });
        QObject::connect(device, QOverload<int>::of(&ConstantDevice::output),
                         [this](int v) { lines << QStringLiteral("int:%1").arg(v); });
    }
    QStringList lines;
};

} // namespace

class TestConstantDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void conversions_data();
    void conversions();
    void occasions();
    void silentWhileNotInitialised_data();
    void silentWhileNotInitialised();
};

void TestConstantDevice::declaration()
{
    ConstantDevice device;
    // The constant is expected last, after four parameters that are merely counted here.
    const Param* constant = device.params().last();
    QCOMPARE(device.params().size(), 5);
    QCOMPARE(constant->name(), QStringLiteral("Constant"));
    QCOMPARE(constant->raw(), QStringLiteral("0"));
    QCOMPARE(constant->displayName(), QStringLiteral("Constant"));
    QCOMPARE(constant->description(), QStringLiteral("Constant value to output"));
    QCOMPARE(device.getSignals(), (QStringList{"output(double)", "output(char)", "output(uchar)", "output(int)"}));
    QCOMPARE(device.getSlots(), (QStringList{"update()", "updateCondition(bool)"}));
    QCOMPARE(ConstantDevice::typeInfo().categories, QStringList{"maths"});
    QCOMPARE(ConstantDevice::typeInfo().threadingPolicy, DeviceTypeInfo::SharedThread);
    QCOMPARE(ConstantDevice::typeInfo().connectionPolicy, DeviceTypeInfo::Immediate);
}

// The int is the constant cut toward zero, and both byte outputs are the low 8 bits of that int,
// signed for char and unsigned for uchar. So 300.7 gives 300 = 256 + 44, and both bytes are 44.
void TestConstantDevice::conversions_data()
{
    QTest::addColumn<QString>("constant");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QStringList>("emitted");

    // Expected for constants that no int can hold, such as 3e9 and nan. Its low 8 bits are zero,
    // hence the 0 in both byte outputs.
    const QString lowest = QString::number(std::numeric_limits<int>::min());
    QTest::newRow("default zero") << "0" << "0.000" << QStringList{"double:0", "char:0", "uchar:0", "int:0"};
    QTest::newRow("fraction truncates") << "2.5" << "2.500" << QStringList{"double:2.5", "char:2", "uchar:2", "int:2"};
    // An int of -1 has all bits set, so the same low byte reads as -1 in char and as 255 in uchar.
    QTest::newRow("negative truncates toward zero")
        << "-1.9" << "-1.900" << QStringList{"double:-1.9", "char:-1", "uchar:255", "int:-1"};
    QTest::newRow("bytes keep the low 8 bits")
        << "300.7" << "300.700" << QStringList{"double:300.7", "char:44", "uchar:44", "int:300"};
    // -200 + 256 = 56, which is below 128 and so looks the same in both byte types.
    QTest::newRow("negative low byte") << "-200" << "-200.000"
                                       << QStringList{"double:-200", "char:56", "uchar:56", "int:-200"};
    QTest::newRow("highest int") << "2147483647.5" << "2147483647.500"
                                 << QStringList{"double:2.14748e+09", "char:-1", "uchar:255", "int:2147483647"};
    // In hexadecimal, -2147483647 is 80000001, so the low byte is 1.
    QTest::newRow("one above lowest int") << "-2147483647.9" << "-2147483647.900"
                                          << QStringList{"double:-2.14748e+09", "char:1", "uchar:1", "int:-2147483647"};
    QTest::newRow("beyond int range") << "3e9" << "3000000000.000"
                                      << QStringList{"double:3e+09", "char:0", "uchar:0", "int:" + lowest};
    QTest::newRow("not a number") << "nan" << "nan" << QStringList{"double:nan", "char:0", "uchar:0", "int:" + lowest};
}

void TestConstantDevice::conversions()
{
    QFETCH(QString, constant);
    QFETCH(QString, description);
    QFETCH(QStringList, emitted);

    ConstantDevice device;
    device.setParam(QStringLiteral("Constant"), constant);
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), description);

    // Attached after the initialisation, so the log holds just what update() sends.
    Recorder recorder(&device);
    device.update();
    QCOMPARE(recorder.lines, emitted);
}

// Of the calls made here, postInitialisation() and a true condition stay silent under these
// options, while a false condition emits. update() does not depend on them, so the log holds the
// set of four twice.
void TestConstantDevice::occasions()
{
    ConstantDevice device;
    device.setParam(QStringLiteral("Constant"), QStringLiteral("7"));
    device.setParam(QStringLiteral("emitOnInitalization"), QStringLiteral("false"));
    device.setParam(QStringLiteral("emitOnConditionFalse"), QStringLiteral("true"));
    QVERIFY(device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Working);

    Recorder recorder(&device);
    device.postInitialisation();
    device.updateCondition(true);
    QVERIFY(recorder.lines.isEmpty());
    device.updateCondition(false);
    device.update();
    const QStringList once{"double:7", "char:7", "uchar:7", "int:7"};
    QCOMPARE(recorder.lines, once + once);
}

void TestConstantDevice::silentWhileNotInitialised_data()
{
    QTest::addColumn<QString>("constant");
    QTest::addColumn<bool>("initialise");
    QTest::addColumn<BaseDevice::DeviceState>("state");

    QTest::newRow("never initialised") << "1" << false << BaseDevice::NotInitialised;
    QTest::newRow("letters for the constant") << "four" << true << BaseDevice::Failed;
}

// Tries all the ways of emitting that the other tests use, on a device that was never initialised
// and on one whose constant is not a number.
void TestConstantDevice::silentWhileNotInitialised()
{
    QFETCH(QString, constant);
    QFETCH(bool, initialise);
    QFETCH(BaseDevice::DeviceState, state);

    ConstantDevice device;
    device.setParam(QStringLiteral("Constant"), constant);
    // Switched on so that a disabled option cannot be the reason why updateCondition(true) stays
    // silent.
    device.setParam(QStringLiteral("emitOnConditionTrue"), QStringLiteral("true"));
    if (initialise) {
        // A bad constant is reported by the initialisation, which leaves the device in the Failed
        // state.
        QVERIFY(!device._initialise());
        QCOMPARE(device.getError(), QStringLiteral("Parameter \"Constant\" cannot be parsed as double! It takes a number, such as 2.5 or 1e3."));
    }
    QCOMPARE(device.getState(), state);

    Recorder recorder(&device);
    device.postInitialisation();
    device.update();
    device.updateCondition(true);
    QCOMPARE(recorder.lines, QStringList());
}

QUARN_TEST_MAIN(TestConstantDevice)
#include "tst_constantdevice.moc"
