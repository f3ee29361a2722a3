/*
 * Drives a device that turns vectors into differences, either between neighbouring elements of one
 * vector or between a vector and a stored reference of the same length, with angle differences
 * optionally folded through the sine. The table rows pair a series of inputs with a trace of the
 * answers, so an input that is silently kept as the reference is as visible as one that emits.
 * Initialisation gates the input, but the reference outlives a later re-initialisation.
 */
#include "devices/vectors/derivativedevice.h"
#include "devicetesthelpers.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <cmath>

namespace {

using Settings = QMap<QString, QString>;
using Inputs = QVector<DoubleVec>;
// One entry per input: what it emitted, or "-" for nothing.
using Trace = QStringList;

// Twelve significant digits hide rounding noise, so traces compare as text. An empty vector shows
// as "[]", which stays distinct from the "-" of no output.
QString show(const DoubleVec& vector)
{
    QStringList parts;
    for (const double value : vector)
        // Folding through the sine leaves rounding residue where 0 is meant.
        parts << QString::number(std::fabs(value) < 1e-9 ? 0.0 : value, 'g', 12);
    return '[' + parts.join(QLatin1Char(',')) + ']';
}

} // namespace

class TestDerivativeDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void differences_data();
    void differences();
    void inputBeforeInitialisation();
    void angleInputMustBeBoolean();
};

void TestDerivativeDevice::declaration()
{
    DerivativeDevice device;
    QStringList params;
    // Packs name, default value and choices into one string per parameter, so that a changed
    // default or reordered choice fails the comparison.
    for (const Param* param : device.params())
        params << param->name() + '=' + param->raw() + '|' + param->options().join(',');
    QCOMPARE(params, (QStringList{"process vectors=by vector|by vector,by element", "angle input=false|true,false"}));
    QCOMPARE(device.getSlots(), QStringList{"input(DoubleVec)"});
    QCOMPARE(device.getSignals(), QStringList{"output(DoubleVec)"});
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("dx/di"));
}

void TestDerivativeDevice::differences_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<Inputs>("inputs");
    QTest::addColumn<Trace>("expected");

    const Settings byElement{{"process vectors", "by element"}};
    const Settings byElementAngles{{"process vectors", "by element"}, {"angle input", "true"}};
    const Settings anglesByVector{{"angle input", "true"}};

    // The first element passes through unchanged and the others become steps: 1, 4 - 1 = 3, 9 - 4
    // = 5. The length stays the same.
    QTest::newRow("by element") << byElement << Inputs{{1, 4, 9}} << Trace{"[1,3,5]"};
    QTest::newRow("by element, one element") << byElement << Inputs{{7}} << Trace{"[7]"};
    QTest::newRow("by element, empty") << byElement << Inputs{{}} << Trace{"[]"};
    // 10 - 350 is -340, which is the same turn as 20 degrees.
    QTest::newRow("by element, angles across the wrap") << byElementAngles << Inputs{{350, 10}} << Trace{"[350,20]"};
    // Folding through the sine keeps results between -90 and 90. The steps are -1, -340, 170, -100
    // and 180, which become -1, 20, 10, -80 and 0, so half a turn counts as no change.
    QTest::newRow("by element, angle folding")
        << byElementAngles << Inputs{{0, 359, 19, 189, 89, 269}} << Trace{"[0,-1,20,10,-80,0]"};
    // The reference stays the first vector: {4, 4} - {1, 2} gives {3, 2}, where the previous input
    // would have given {1, -1}.
    QTest::newRow("by vector, against the first of a length")
        << Settings() << Inputs{{1, 2}, {3, 5}, {4, 4}} << Trace{"-", "[2,3]", "[3,2]"};
    // There is one reference, not one per length: {5} displaces {1, 2}, so {3, 3} starts afresh
    // and emits nothing.
    QTest::newRow("by vector, another length is a new reference")
        << Settings() << Inputs{{1, 2}, {5}, {7}, {3, 3}} << Trace{"-", "-", "[2]", "-"};
    QTest::newRow("by vector, empty right away") << Settings() << Inputs{{}} << Trace{"[]"};
    // 200 - 10 is 190, whose sine is that of -10.
    QTest::newRow("by vector, angles") << anglesByVector << Inputs{{10}, {200}} << Trace{"-", "[-10]"};
}

void TestDerivativeDevice::differences()
{
    QFETCH(Settings, settings);
    QFETCH(Inputs, inputs);
    QFETCH(Trace, expected);

    DerivativeDevice device;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device.setParam(it.key(), it.value());
    QVERIFY(device._initialise());
    QSignalSpy output(&device, &DerivativeDevice::output);
    Trace actual;
    for (const DoubleVec& input : inputs) {
        // Cleared per input, so the count and the trace entry belong to this input alone.
        output.clear();
        device.input(input);
        QVERIFY(output.count() <= 1);
        actual << (output.isEmpty() ? QStringLiteral("-") : show(output.at(0).at(0).value<DoubleVec>()));
    }
    QCOMPARE(actual, expected);
}

void TestDerivativeDevice::inputBeforeInitialisation()
{
    DerivativeDevice device;
    QSignalSpy output(&device, &DerivativeDevice::output);
    // Neither emitted nor kept as the reference.
    device.input(DoubleVec{1, 2});
    QVERIFY(device._initialise());
    device.input(DoubleVec{5, 5});
    // {5, 5} becomes the reference. Had {1, 2} been kept, this input would have emitted {4, 3}.
    QCOMPARE(output.count(), 0);
    // The reference survives a re-initialisation.
    device._deinitialise();
    QVERIFY(device._initialise());
    device.input(DoubleVec{6, 8});
    QCOMPARE(output.count(), 1);
    QCOMPARE(output.at(0).at(0).value<DoubleVec>(), (DoubleVec{1, 3}));
}

void TestDerivativeDevice::angleInputMustBeBoolean()
{
    DerivativeDevice device;
    device.setParam("angle input", "maybe");
    QVERIFY(!device._initialise());
    QVERIFY(device.getError().contains("angle input"));
}

QUARN_TEST_MAIN(TestDerivativeDevice)
#include "tst_derivativedevice.moc"
