/*
 * Checks that DefaultValue sends one number out as double, char, uchar and int, in that order,
 * converting it for each. Emissions records the four overloads in one list and emitted() spells
 * out the expected quartet. fanOut() follows the start sequence: set the constant, initialise,
 * connect, feed inputs, post-initialise, feed again; post-initialisation itself sends the held
 * value.
 */
#include "devicetesthelpers.h"
#include "devices/general/defaultvalue.h"
#include "testenvironment.h"

#include <limits>

namespace {

// Every emission in order, as type:value.
class Emissions : public QObject
{
public:
    explicit Emissions(DefaultValue* device)
    {
        // 17 significant digits are enough to tell a double from its neighbours, so 300.7 reads
        // 300.69999999999999.
        connect(device, QOverload<double>::of(&DefaultValue::output), this,
                [this](double v) { list << "double:" + QString::number(v, 'g', 17); });
        // Whether plain char is signed depends on the platform; the cast makes -1 read as -1
        // everywhere.
        connect(device, QOverload<char>::of(&DefaultValue::output), this,
                [this](char v) { list << "char:" + QString::number(int(static_cast<signed char>(v))); });
        connect(device, QOverload<uchar>::of(&DefaultValue::output), this,
                [this](uchar v) { list << "uchar:" + QString::number(uint(v)); });
        connect(device, QOverload<int>::of(&DefaultValue::output), this,
                [this](int v) { list << "int:" + QString::number(v); });
    }
    QStringList list;
};

using Feed = void (*)(DefaultValue&);

// byte is the unsigned view, 0 to 255; the char line is derived from it, so 200 becomes 200 - 256
// = -56 and 44 stays 44.
QStringList emitted(const QString& number, int byte, int integer)
{
    const int signedByte = byte > 127 ? byte - 256 : byte;
    return {"double:" + number, "char:" + QString::number(signedByte), "uchar:" + QString::number(byte),
            "int:" + QString::number(integer)};
}

} // namespace

Q_DECLARE_METATYPE(Feed)

class TestDefaultValue : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void fanOut_data();
    void fanOut();
};

void TestDefaultValue::declaration()
{
    DefaultValue device;
    QCOMPARE(device.params().size(), 1);
    QCOMPARE(device.params().first()->name(), QStringLiteral("Constant"));
    QCOMPARE(device.params().first()->raw(), QStringLiteral("0"));
    QCOMPARE(device.getSlots(), (QStringList{"input(double)", "input(char)", "input(uchar)", "input(int)"}));
    QCOMPARE(device.getSignals(), (QStringList{"output(double)", "output(char)", "output(uchar)", "output(int)"}));
    QCOMPARE(DefaultValue::typeInfo().categories, QStringList{"maths"});
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("DEF(0.000)"));
}

void TestDefaultValue::fanOut_data()
{
    QTest::addColumn<Feed>("before"); // inputs before post-initialisation
    QTest::addColumn<Feed>("after");
    QTest::addColumn<QStringList>("expected");

    const Feed nothing = [](DefaultValue&) {};
    // 2.5 is truncated to 2 for the integer outputs.
    QTest::newRow("constant at post-initialisation") << nothing << nothing << emitted("2.5", 2, 2);
    QTest::newRow("char -1") << nothing << Feed([](DefaultValue& d) { d.input(char(-1)); })
                             << emitted("2.5", 2, 2) + emitted("-1", 255, -1);
    // 300.7 becomes 300 first, and the bytes take its low eight bits: 300 - 256 = 44.
    QTest::newRow("double 300.7") << nothing << Feed([](DefaultValue& d) { d.input(300.7); })
                                  << emitted("2.5", 2, 2) + emitted("300.69999999999999", 44, 300);
    QTest::newRow("uchar 200") << nothing << Feed([](DefaultValue& d) { d.input(uchar(200)); })
                               << emitted("2.5", 2, 2) + emitted("200", 200, 200);
    // The input goes out at once and also replaces the constant, so post-initialisation sends 7 a
    // second time instead of 2.5.
    QTest::newRow("input before post-initialisation wins")
        << Feed([](DefaultValue& d) { d.input(7); }) << nothing << emitted("7", 7, 7) + emitted("7", 7, 7);
    // The int stops at 2147483647, whose low byte is 255; the char is therefore -1.
    QTest::newRow("above the int range saturates")
        << nothing << Feed([](DefaultValue& d) { d.input(1e10); })
        << emitted("2.5", 2, 2) + emitted("10000000000", 255, std::numeric_limits<int>::max());
    // The smallest int, -2147483648, has a low byte of 0.
    QTest::newRow("below the int range saturates")
        << nothing << Feed([](DefaultValue& d) { d.input(-QuarnTest::infinity); })
        << emitted("2.5", 2, 2) + emitted("-inf", 0, std::numeric_limits<int>::min());
    QTest::newRow("NaN gives 0") << nothing << Feed([](DefaultValue& d) { d.input(QuarnTest::notANumber); })
                                 << emitted("2.5", 2, 2) + emitted("nan", 0, 0);
}

void TestDefaultValue::fanOut()
{
    QFETCH(Feed, before);
    QFETCH(Feed, after);
    QFETCH(QStringList, expected);

    DefaultValue device;
    device.setParam(QStringLiteral("Constant"), QStringLiteral("2.5"));
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("DEF(2.500)"));
    // Listening starts before post-initialisation, because the constant goes out there.
    Emissions emissions(&device);
    before(device);
    device.postInitialisation();
    after(device);
    QCOMPARE(emissions.list, expected);
}

QUARN_TEST_MAIN(TestDefaultValue)
#include "tst_defaultvalue.moc"
