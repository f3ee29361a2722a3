// Every parameter that sizes what a device holds or builds is checked
// against the shared element limit (or a tighter one of its own) at
// initialisation: a value too large fails with a message that names the
// parameter, and the device then neither aborts nor emits on its inputs.

#include "bases/sizelimits.h"
#include "manager/devicemanager.h"
#include "model/vectortype.h"
#include "testenvironment.h"

#include <QSignalSpy>

namespace {

using Settings = QMap<QString, QString>;

const QString probeName = QStringLiteral("probe");

} // namespace

// Each row creates a device by its type name, applies oversized settings and expects
// initialisation to fail. The device is then driven only through its listed signals and slots, so
// a new type needs just a new row.
class TestSizeLimits : public QObject
{
    Q_OBJECT
private slots:
    void tooLargeFailsInitialisation_data();
    void tooLargeFailsInitialisation();
};

void TestSizeLimits::tooLargeFailsInitialisation_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<Settings>("settings");
    // Text that the error message has to contain; it is the label shown to the user, which can
    // differ from the settings key.
    QTest::addColumn<QString>("named");

    // Widened to 64 bits before adding 1, so the sum cannot overflow even if the limit is the
    // largest int.
    const QString aboveLimit = QString::number(qint64(maxElementCount) + 1);
    QTest::newRow("moving average window, by element")
        << "average_filter" << Settings{{"process vectors", "by element"}, {"Window_size", "300000000"}}
        << "Window size";
    QTest::newRow("moving average window above the limit")
        << "average_filter" << Settings{{"Window_size", aboveLimit}} << "Window size";
    QTest::newRow("median window") << "medianfilter" << Settings{{"bufferSize", "300000000"}} << "Buffer size";
    QTest::newRow("router devices") << "Router" << Settings{{"devicesNumber", "300000000"}} << "Number of devices";
    QTest::newRow("vector constant size") << "vector_constant" << Settings{{"size", aboveLimit}} << "size";
    QTest::newRow("chunk size") << "array_chunk_size" << Settings{{"size", aboveLimit}} << "size";
    // Both settings are the largest 32-bit int. Their product, about 4.6e18, would overflow 32-bit
    // arithmetic but still fits in 64 bits.
    QTest::newRow("sine vector samples")
        << "VectorSinGenerator" << Settings{{"SamplingRate", "2147483647"}, {"Periods", "2147483647"}} << "";
}

void TestSizeLimits::tooLargeFailsInitialisation()
{
    QFETCH(QString, type);
    QFETCH(Settings, settings);
    QFETCH(QString, named);

    DeviceManager manager(false);
    BaseDevice* device = manager.createDevice(type, probeName, false);
    QVERIFY(device);
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device->setParam(it.key(), it.value());
    // Settings are applied before this call because the sizes are checked here; setParam() itself
    // is not expected to refuse them.
    QVERIFY(!device->_initialise());
    QCOMPARE(device->getState(), BaseDevice::Failed);
    QVERIFY2(device->getError().contains(named), qPrintable(device->getError()));

    // Whatever its inputs, a device that failed builds nothing and says nothing.
    QList<QSignalSpy*> spies;
    // The leading "2" is what Qt's SIGNAL() macro puts before a signature, and QSignalSpy expects
    // it in this string form. The spies are attached after the failure, so they count only what
    // the slot calls below cause.
    for (const QString& signal : device->getSignals())
        spies.append(new QSignalSpy(device, QByteArray("2" + signal.toLatin1()).constData()));
    // Small, ordinary inputs: if a device did react to them, it would be because it ignored its
    // failed state.
    const DoubleVec vector{1, 2, 3};
    const QByteArray bytes(64, 'x');
    for (const QString& slot : device->getSlots()) {
        // invokeMethod() takes the bare name, so "input(double)" is cut to "input", while the full
        // signature selects the argument. Slots with other signatures are passed over. The direct
        // connection runs each slot at once, so the counts are final when the loop ends.
        const QByteArray name = slot.left(slot.indexOf(QLatin1Char('('))).toLatin1();
        if (slot.endsWith(QLatin1String("(DoubleVec)")))
            QMetaObject::invokeMethod(device, name.constData(), Qt::DirectConnection, Q_ARG(DoubleVec, vector));
        else if (slot.endsWith(QLatin1String("(double)")))
            QMetaObject::invokeMethod(device, name.constData(), Qt::DirectConnection, Q_ARG(double, 1.0));
        else if (slot.endsWith(QLatin1String("(QByteArray)")))
            QMetaObject::invokeMethod(device, name.constData(), Qt::DirectConnection, Q_ARG(QByteArray, bytes));
        else if (slot.endsWith(QLatin1String("()")))
            QMetaObject::invokeMethod(device, name.constData(), Qt::DirectConnection);
    }
    for (QSignalSpy* spy : qAsConst(spies))
        QCOMPARE(spy->count(), 0);
    qDeleteAll(spies);
}

QUARN_TEST_MAIN(TestSizeLimits)
#include "tst_sizelimits.moc"
