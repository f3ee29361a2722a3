/*
 * Tests a device that generates a vector from a function name, a size and two numbers A and B.
 * Table rows hold the settings as a map, which apply() writes into a new device before
 * _initialise(); a spy then catches the vector, and sameVector() compares it with the expected
 * one. Accepted settings emit once from postInitialisation() and again on update(). Refused
 * settings must give an exact error text and no output at all.
 */
#include "devices/maths/vectorconstant.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <cmath>

namespace {

using Settings = QMap<QString, QString>;

// Has to run before _initialise(), which is where the tests see bad values refused. The map hands
// out its entries in key order, not in the order a row lists them.
void apply(VectorConstant& device, const Settings& settings)
{
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device.setParam(it.key(), it.value());
}

// Compares with an absolute tolerance of 1e-12, because sines and cosines of multiples of pi miss
// their round values slightly: sin(pi) comes out near 1.2e-16, not 0. NaN matches NaN at the same
// index and nothing else.
bool sameVector(const DoubleVec& actual, const DoubleVec& expected)
{
    // The size check comes first because the loop indexes both vectors by the size of the first.
    if (actual.size() != expected.size())
        return false;
    for (int i = 0; i < actual.size(); ++i) {
        if (std::isnan(expected[i]) != std::isnan(actual[i]))
            return false;
        if (!std::isnan(expected[i]) && std::abs(actual[i] - expected[i]) > 1e-12)
            return false;
    }
    return true;
}

// Prints 17 significant digits, enough to tell any two doubles apart, so that a failure message
// never shows two different values as the same text.
QString show(const DoubleVec& vector)
{
    QStringList parts;
    for (const double value : vector)
        parts << QString::number(value, 'g', 17);
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestVectorConstant : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void declaration();
    void generators_data();
    void generators();
    void emitsOnEveryUpdate();
    void refusedSettingsStaySilent_data();
    void refusedSettingsStaySilent();
};

void TestVectorConstant::initTestCase()
{
    // QSignalSpy stores arguments as QVariant, so the type is registered before the first spy is
    // built.
    qRegisterMetaType<DoubleVec>();
}

void TestVectorConstant::declaration()
{
    VectorConstant device;
    QStringList params;
    // Folds name, default and options into one string per parameter, so a single comparison also
    // fixes their order. A parameter without options ends in a bare '|'.
    for (const Param* param : device.params())
        params << param->name() + '=' + param->raw() + '|' + param->options().join(',');
    QCOMPARE(params, (QStringList{
                         "function=const(A)|const(A),A + B*i + ... + B*N*i,Hann Window,Sin(2pi*A*i),Cos(2pi*A*i)",
                         "size=10|",
                         "A=1|",
                         "B=0|",
                     }));
    QCOMPARE(device.getSignals(), QStringList{"output(DoubleVec)"});
    QCOMPARE(device.getSlots(), QStringList{"update()"});
    QCOMPARE(VectorConstant::typeInfo().categories, QStringList{"array"});
}

void TestVectorConstant::generators_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QString>("description");
    QTest::addColumn<DoubleVec>("expected");

    QTest::newRow("defaults") << Settings{} << "const(A)(10)" << DoubleVec(10, 1.0);
    QTest::newRow("constant") << Settings{{"size", "3"}, {"A", "-2.5"}, {"B", "9"}} << "const(A)(3)"
                              << DoubleVec{-2.5, -2.5, -2.5};
    // The window divides by size - 1: with 0.5 * (1 - cos(2pi * i / 4)) the five values are 0,
    // 0.5, 1, 0.5, 0. A is 7 here to show that it does not scale the window.
    QTest::newRow("hann window of five") << Settings{{"function", "Hann Window"}, {"size", "5"}, {"A", "7"}}
                                         << "Hann Window(5)" << DoubleVec{0, 0.5, 1, 0.5, 0};
    // Both elements are end points of the window, so both are 0.
    QTest::newRow("hann window of two") << Settings{{"function", "Hann Window"}, {"size", "2"}} << "Hann Window(2)"
                                        << DoubleVec{0, 0};
    // With one element size - 1 is 0 and the formula would divide 0 by 0; the expected result is 1
    // instead of NaN.
    QTest::newRow("hann window of one is its peak")
        << Settings{{"function", "Hann Window"}, {"size", "1"}} << "Hann Window(1)" << DoubleVec{1.0};
    // A is the frequency in cycles per element: 0.25 moves a quarter turn per step, giving 0, 1,
    // 0, -1.
    QTest::newRow("sine quarter cycle") << Settings{{"function", "Sin(2pi*A*i)"}, {"size", "4"}, {"A", "0.25"}}
                                        << "Sin(2pi*A*i)(4)" << DoubleVec{0, 1, 0, -1};
    QTest::newRow("sine of zero frequency") << Settings{{"function", "Sin(2pi*A*i)"}, {"size", "3"}, {"A", "0"}}
                                            << "Sin(2pi*A*i)(3)" << DoubleVec{0, 0, 0};
    QTest::newRow("cosine quarter cycle") << Settings{{"function", "Cos(2pi*A*i)"}, {"size", "4"}, {"A", "0.25"}}
                                          << "Cos(2pi*A*i)(4)" << DoubleVec{1, 0, -1, 0};
    QTest::newRow("cosine of zero frequency") << Settings{{"function", "Cos(2pi*A*i)"}, {"size", "3"}, {"A", "0"}}
                                              << "Cos(2pi*A*i)(3)" << DoubleVec{1, 1, 1};
    // Element i is A + B * i. A keeps its default 1, so B = 0.5 gives 1, 1.5, 2, 2.5.
    QTest::newRow("sequence") << Settings{{"function", "A + B*i + ... + B*N*i"}, {"size", "4"}, {"B", "0.5"}}
                              << "A + B*i + ... + B*N*i(4)" << DoubleVec{1, 1.5, 2, 2.5};
    QTest::newRow("sequence without step")
        << Settings{{"function", "A + B*i + ... + B*N*i"}, {"size", "3"}, {"A", "4"}} << "A + B*i + ... + B*N*i(3)"
        << DoubleVec{4, 4, 4};
    // Size 0 is a valid setting: the device still emits once, with an empty vector.
    QTest::newRow("size zero gives an empty vector") << Settings{{"size", "0"}} << "const(A)(0)" << DoubleVec();
    // Initialisation accepts the name in any letter case, but the generator is chosen by exact
    // spelling, so this row yields the constant A = 2 while the description keeps the text as
    // typed.
    QTest::newRow("name in other letter case falls back to the constant")
        << Settings{{"function", "hann window"}, {"size", "3"}, {"A", "2"}} << "hann window(3)" << DoubleVec{2, 2, 2};
}

void TestVectorConstant::generators()
{
    QFETCH(Settings, settings);
    QFETCH(QString, description);
    QFETCH(DoubleVec, expected);

    VectorConstant device;
    apply(device, settings);
    // The spy is attached before _initialise() to show that initialising emits nothing; the first
    // vector comes from postInitialisation().
    QSignalSpy spy(&device, &VectorConstant::output);
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), description);
    QCOMPARE(spy.count(), 0);

    device.postInitialisation();
    QCOMPARE(spy.count(), 1);
    const auto actual = spy.at(0).at(0).value<DoubleVec>();
    QVERIFY2(sameVector(actual, expected), qPrintable(show(actual) + " instead of " + show(expected)));
}

void TestVectorConstant::emitsOnEveryUpdate()
{
    VectorConstant device;
    device.setParam(QStringLiteral("size"), QStringLiteral("2"));
    QVERIFY(device._initialise());
    QSignalSpy spy(&device, &VectorConstant::output);
    // postInitialisation() is left out on purpose of this sequence, so both emissions belong to
    // update().
    device.update();
    device.update();
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).value<DoubleVec>(), (DoubleVec{1, 1}));

    // After _deinitialise() an update is ignored and the count stays at 2.
    device._deinitialise();
    device.update();
    QCOMPARE(spy.count(), 2);
}

void TestVectorConstant::refusedSettingsStaySilent_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QString>("error");

    // The accepted range includes both ends; the next row is one past the upper limit.
    QTest::newRow("negative size") << Settings{{"size", "-1"}}
                                   << "Parameter \"size\" must be between 0 and 16777216, not -1";
    QTest::newRow("absurd size") << Settings{{"size", "16777217"}}
                                 << "Parameter \"size\" must be between 0 and 16777216, not 16777217";
    QTest::newRow("size is no number") << Settings{{"size", "ten"}}
                                       << "Parameter \"size\" cannot be parsed as integer! It takes a whole number: decimal, or hexadecimal with 0x.";
    // Unlike "hann window" above, this name matches no option in any letter case, so
    // initialisation itself refuses it.
    QTest::newRow("unknown generator")
        << Settings{{"function", "Triangle"}}
        << "Parameter \"function\" doesn't match any available option: "
           "\"const(A)\", \"A + B*i + ... + B*N*i\", \"Hann Window\", \"Sin(2pi*A*i)\", \"Cos(2pi*A*i)\".";
}

void TestVectorConstant::refusedSettingsStaySilent()
{
    QFETCH(Settings, settings);
    QFETCH(QString, error);

    VectorConstant device;
    apply(device, settings);
    QSignalSpy spy(&device, &VectorConstant::output);
    // Updates are tried before initialisation and after it has failed; neither may emit.
    device.update();
    QVERIFY(!device._initialise());
    QCOMPARE(device.getError(), error);
    device.postInitialisation();
    device.update();
    QCOMPARE(spy.count(), 0);
}

QUARN_TEST_MAIN(TestVectorConstant)
#include "tst_vectorconstant.moc"
