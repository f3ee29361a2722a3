/*
 * Checks the device that turns a real series into complex samples and the one that splits complex
 * samples into four real series. Devices are driven by calling their input slot directly, and what
 * they emit is read back through signal spies or connected lambdas. The split is first held
 * against reference rows, then the two devices are chained so that the output of one feeds the
 * other and the original series must come back.
 */
#include "devices/frequency/complexcompose.h"
#include "devices/frequency/complexdecompose.h"
#include "frequencyreference.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <cmath>
#include <complex>

using Complex = std::complex<double>;

class TestComplexDevices : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void compose_data();
    void compose();
    void decomposeAgainstNumpy();
    void emissionOrder();
    void composeThenDecompose();
};

void TestComplexDevices::declaration()
{
    ComplexCompose compose;
    ComplexDecompose decompose;
    QVERIFY(compose.params().isEmpty());
    QVERIFY(decompose.params().isEmpty());
    QCOMPARE(compose.getSignals(), QStringList{"output(ComplexVec)"});
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    QCOMPARE(decompose.getSignals(), (QStringList{"real(DoubleVec)", "imaginary(DoubleVec)", "amplitude(DoubleVec)",
                                                  "angleDeg(DoubleVec)"}));
    QVERIFY(compose._initialise());
    QVERIFY(decompose._initialise());
}

void TestComplexDevices::compose_data()
{
    QTest::addColumn<DoubleVec>("input");
    QTest::addColumn<ComplexVec>("expected");
    QTest::newRow("two samples") << DoubleVec{1.5, -2} << ComplexVec{Complex(1.5, 0), Complex(-2, 0)};
    QTest::newRow("empty") << DoubleVec() << ComplexVec();
}

void TestComplexDevices::compose()
{
    QFETCH(DoubleVec, input);
    QFETCH(ComplexVec, expected);
    // Works before any initialisation.
    ComplexCompose device;
    QSignalSpy output(&device, &ComplexCompose::output);
    device.input(input);
    QCOMPARE(output.count(), 1);
    QCOMPARE(output.at(0).at(0).value<ComplexVec>(), expected);
}

void TestComplexDevices::decomposeAgainstNumpy()
{
    ComplexVec input;
    for (const FrequencyReference::Decomposed& row : FrequencyReference::decomposed)
        input.append(Complex(row.re, row.im));
    ComplexDecompose device;
    // Only amplitude and angle are spied on here, since they are the computed parts;
    // composeThenDecompose checks the values of the real and imaginary parts.
    QSignalSpy amplitude(&device, &ComplexDecompose::amplitude);
    QSignalSpy angle(&device, &ComplexDecompose::angleDeg);
    device.input(input);
    QCOMPARE(amplitude.count(), 1);
    QCOMPARE(angle.count(), 1);
    const DoubleVec amplitudes = amplitude.at(0).at(0).value<DoubleVec>();
    const DoubleVec angles = angle.at(0).at(0).value<DoubleVec>();
    for (int i = 0; i < input.size(); ++i) {
        const FrequencyReference::Decomposed& row = FrequencyReference::decomposed[std::size_t(i)];
        const QByteArray where = QByteArray::number(row.re) + ", " + QByteArray::number(row.im);
        // The allowed error is relative to the amplitude. The added 5e-324, the smallest positive
        // double, keeps the bound above zero when the relative part underflows or the amplitude is
        // 0.
        QVERIFY2(std::fabs(amplitudes.at(i) - row.amplitude) <= 1e-15 * row.amplitude + 5e-324, where);
        // An absolute bound in degrees suits the angle, which may be 0 and has a limited range.
        QVERIFY2(std::fabs(angles.at(i) - row.angleDeg) <= 1e-12, where);
    }
}

void TestComplexDevices::emissionOrder()
{
    ComplexDecompose device;
    QStringList order;
    connect(&device, &ComplexDecompose::real, this, [&](const DoubleVec& v) { order << "real" + QString::number(v.size()); });
    connect(&device, &ComplexDecompose::imaginary, this,
            [&](const DoubleVec& v) { order << "imaginary" + QString::number(v.size()); });
    connect(&device, &ComplexDecompose::amplitude, this,
            [&](const DoubleVec& v) { order << "amplitude" + QString::number(v.size()); });
    connect(&device, &ComplexDecompose::angleDeg, this,
            [&](const DoubleVec& v) { order << "angleDeg" + QString::number(v.size()); });
    // An empty vector must still emit all four signals, each with an empty vector. The size
    // appended to each name tells the emissions of the two inputs apart.
    device.input(ComplexVec());
    device.input(ComplexVec{Complex(3, 4)});
    QCOMPARE(order, (QStringList{"real0", "imaginary0", "amplitude0", "angleDeg0", "real1", "imaginary1", "amplitude1",
                                 "angleDeg1"}));
}

void TestComplexDevices::composeThenDecompose()
{
    ComplexCompose compose;
    ComplexDecompose decompose;
    // Both devices live in this thread, so the connection is direct: the second device has emitted
    // by the time compose.input() returns.
    QVERIFY(connect(&compose, &ComplexCompose::output, &decompose, &ComplexDecompose::input));
    QSignalSpy real(&decompose, &ComplexDecompose::real);
    QSignalSpy imaginary(&decompose, &ComplexDecompose::imaginary);
    QSignalSpy amplitude(&decompose, &ComplexDecompose::amplitude);
    QSignalSpy angle(&decompose, &ComplexDecompose::angleDeg);
    const DoubleVec input{3, -4, 0, -0.5};
    compose.input(input);
    QCOMPARE(real.at(0).at(0).value<DoubleVec>(), input);
    // Round brackets give four zeros; braces would make the two-element list 4 and 0.
    QCOMPARE(imaginary.at(0).at(0).value<DoubleVec>(), DoubleVec(4, 0.0));
    QCOMPARE(amplitude.at(0).at(0).value<DoubleVec>(), (DoubleVec{3, 4, 0, 0.5}));
    // With an imaginary part of 0 the angle shows only the sign: 3 and 0 give 0 degrees, -4 and
    // -0.5 give 180. Their amplitudes are the absolute values 4 and 0.5.
    QCOMPARE(angle.at(0).at(0).value<DoubleVec>(), (DoubleVec{0, 180, 0, 180}));
}

QUARN_TEST_MAIN(TestComplexDevices)
#include "tst_complexdevices.moc"
