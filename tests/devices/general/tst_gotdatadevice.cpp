/*
 * Checks that GotDataDevice emits one bare output() per input, whatever its type or content, and
 * nothing before it is initialised.
 */
#include "devices/general/gotdatadevice.h"
#include "testenvironment.h"

#include <QSignalSpy>

class TestGotDataDevice : public QObject
{
    Q_OBJECT
private slots:
    void eventPerInput();
};

void TestGotDataDevice::eventPerInput()
{
    GotDataDevice device;
    QVERIFY(device.params().isEmpty());
    QCOMPARE(device.getSlots(), (QStringList{"input(double)", "input(QByteArray)", "input(int)", "input(DoubleVec)"}));
    QCOMPARE(device.getSignals(), QStringList{"output()"});
    QCOMPARE(GotDataDevice::typeInfo().categories, (QStringList{"logic", "converters"}));

    QSignalSpy spy(&device, &GotDataDevice::output);
    device.input(1.0);
    QCOMPARE(spy.count(), 0);
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("toEvent"));
    device.input(1.0);
    // An empty array, zero and an empty vector count as data too: with the 1.0 above they make
    // four emissions, and the input sent before initialisation isn't made up later.
    device.input(QByteArray());
    device.input(0);
    device.input(DoubleVec());
    QCOMPARE(spy.count(), 4);
}

QUARN_TEST_MAIN(TestGotDataDevice)
#include "tst_gotdatadevice.moc"
