/*
 * Checks a device that stores incoming values and passes them on when update() is called. A script
 * of letters drives the inputs, and a recorder joined to the device's output signals writes what
 * comes out into one list, so a test can compare both the content and the order across different
 * signals. The table-driven test covers repeated updates, events and the fixed output order; the
 * other two cover the declared interface and a refused data type.
 */
#include "devices/general/triggerdevice.h"
#include "testenvironment.h"

namespace {

// Every emission in order, as signal:value.
class Emissions : public QObject
{
public:
    // One shared list is what makes the order between different signals visible. The connections
    // are direct within the one thread, so entries appear in emission order, and they end with
    // whichever of the two objects is destroyed first.
    explicit Emissions(TriggerDevice* device)
    {
        connect(device, &TriggerDevice::outputBool, this, [this](bool v) { list << "bool:" + QString::number(v); });
        connect(device, &TriggerDevice::outputDouble, this, [this](double v) { list << "double:" + QString::number(v); });
        connect(device, &TriggerDevice::outputInt, this, [this](int v) { list << "int:" + QString::number(v); });
        connect(device, &TriggerDevice::outputUchar, this, [this](uchar v) { list << "uchar:" + QString::number(v); });
        // The char is promoted to int here, so the list shows its number and not the character:
        // the input char(-3) is expected as "char:-3".
        connect(device, &TriggerDevice::outputChar, this, [this](char v) { list << "char:" + QString::number(v); });
        connect(device, &TriggerDevice::outputString, this, [this](const QString& v) { list << "string:" + v; });
        connect(device, &TriggerDevice::outputArray, this,
                [this](const QByteArray& v) { list << "array:" + QString::fromLatin1(v.toHex()); });
        connect(device, &TriggerDevice::outputVector, this,
                [this](const DoubleVec& v) { list << "vector:" + QString::number(v.size()); });
        connect(device, &TriggerDevice::outputEvent, this, [this] { list << "event"; });
    }
    QStringList list;
};

// Inputs as letters: d double 3.5, i int 7, e event, b bool true, s text,
// a bytes, v vector, u uchar 200, c char -3; U calls update().
void play(TriggerDevice& device, const QString& steps)
{
    // Letters run from left to right, and one without a case is skipped silently, so a typing
    // error in a script shows up only as a missing emission.
    for (const QChar step : steps) {
        switch (step.toLatin1()) {
        case 'd': device.inputDouble(3.5); break;
        case 'i': device.inputInt(7); break;
        case 'e': device.inputEvent(); break;
        case 'b': device.inputBool(true); break;
        case 's': device.inputString(QStringLiteral("hi")); break;
        // The explicit length fixes the array at two bytes, which the recorder turns into
        // "array:01ff".
        case 'a': device.inputArray(QByteArray("\x01\xff", 2)); break;
        case 'v': device.inputVector(DoubleVec{1, 2}); break;
        case 'u': device.inputUchar(200); break;
        case 'c': device.inputChar(char(-3)); break;
        case 'U': device.update(); break;
        }
    }
}

} // namespace

class TestTriggerDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void order_data();
    void order();
    void unknownDataTypeFails();
};

void TestTriggerDevice::declaration()
{
    TriggerDevice device;
    QCOMPARE(device.params().size(), 1);
    QCOMPARE(device.params().first()->name(), QStringLiteral("Data type"));
    // The comparison covers order as well as content, so the options have to stay alphabetical.
    QCOMPARE(device.params().first()->options(),
             (QStringList{"array", "bool", "char", "double", "event", "int", "string", "uchar", "vector"}));
    QVERIFY(device.getSlots().contains(QStringLiteral("update()")));
    QCOMPARE(TriggerDevice::typeInfo().categories, QStringList{"logic"});
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("TRG"));
}

void TestTriggerDevice::order_data()
{
    QTest::addColumn<QString>("dataType");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("latest values again at every update")
        << "double" << "diUU" << QStringList{"double:3.5", "int:7", "double:3.5", "int:7"};
    // Two events before the first update come out as a single one, and the second update emits
    // nothing: an event is used up by the update that reports it, while values are kept.
    QTest::newRow("pending event once") << "double" << "eeUU" << QStringList{"event"};
    // The event arrives first but is emitted last, and the double precedes the vector although it
    // came later. The second update repeats both stored values and adds the new event.
    QTest::newRow("event after the values")
        << "double" << "evdUeU" << QStringList{"double:3.5", "vector:2", "event", "double:3.5", "vector:2", "event"};
    // The inputs arrive in a scrambled order, so the expected list can only come from an order
    // fixed in the device.
    QTest::newRow("every kind in fixed order")
        << "double" << "cuavsidbU"
        << QStringList{"bool:1", "double:3.5", "int:7", "uchar:200", "char:-3", "string:hi", "array:01ff",
                       "vector:2"};
    QTest::newRow("data type bool still emits doubles") << "bool" << "dU" << QStringList{"double:3.5"};
}

void TestTriggerDevice::order()
{
    QFETCH(QString, dataType);
    QFETCH(QString, steps);
    QFETCH(QStringList, expected);

    TriggerDevice device;
    device.setParam(QStringLiteral("Data type"), dataType);
    QVERIFY(device._initialise());
    // Attached after initialisation, so the list holds only what the steps cause.
    Emissions emissions(&device);
    play(device, steps);
    QCOMPARE(emissions.list, expected);
}

void TestTriggerDevice::unknownDataTypeFails()
{
    TriggerDevice device;
    // Differs from the option "double" only in its capital letter, which is enough for
    // initialisation to refuse it.
    device.setParam(QStringLiteral("Data type"), QStringLiteral("Double"));
    // Attached before the initialisation attempt, so an emission during the failing call would be
    // caught too.
    Emissions emissions(&device);
    QVERIFY(!device._initialise());
    QVERIFY(!device.getError().isEmpty());
    play(device, QStringLiteral("deU"));
    QVERIFY(emissions.list.isEmpty());
}

QUARN_TEST_MAIN(TestTriggerDevice)
#include "tst_triggerdevice.moc"
