/*
 * Replays scripts of "kind:value" steps on a ConditionDevice and compares the log of everything it
 * emits with an expected list. The recorder appends each signal as it fires, while run() turns a
 * step into a call and adds the results of initialisation to the same log, so the order between
 * the two counts as well. The rows describe a gate that holds the latest value of each kind, sends
 * the held ones when it opens or when an input arrives while it is open, and stays silent while
 * not initialised. A second table checks the word the device shows for its state.
 */
#include "devices/maths/conditiondevice.h"
#include "testenvironment.h"

namespace {

using Settings = QMap<QString, QString>;

// Everything the gate emits, as "kind:value", in order.
class Recorder
{
public:
    // The lambdas hold a pointer to this object and the connections last as long as the device, so
    // the recorder must stay at its address and be alive for every emission.
    explicit Recorder(ConditionDevice* device)
    {
        QObject::connect(device, &ConditionDevice::outputBool,
                         [this](bool v) { lines << QStringLiteral("bool:%1").arg(v ? "true" : "false"); });
        QObject::connect(device, &ConditionDevice::outputDouble,
                         [this](double v) { lines << QStringLiteral("double:%1").arg(v); });
        QObject::connect(device, &ConditionDevice::outputInt,
                         [this](int v) { lines << QStringLiteral("int:%1").arg(v); });
        QObject::connect(device, &ConditionDevice::outputUchar,
                         [this](uchar v) { lines << QStringLiteral("uchar:%1").arg(uint(v)); });
        // The cast makes arg() write a number; a plain char would be inserted as a character.
        QObject::connect(device, &ConditionDevice::outputChar,
                         [this](char v) { lines << QStringLiteral("char:%1").arg(int(v)); });
        QObject::connect(device, &ConditionDevice::outputString,
                         [this](const QString& v) { lines << QStringLiteral("string:") + v; });
        // Latin-1 turns each byte into exactly one character, the reverse of toLatin1() in run(),
        // so an array reads the same in the steps and in the log.
        QObject::connect(device, &ConditionDevice::outputArray,
                         [this](const QByteArray& v) { lines << QStringLiteral("array:") + QString::fromLatin1(v); });
        QObject::connect(device, &ConditionDevice::outputVector, [this](const DoubleVec& v) {
            QStringList parts;
            for (const double x : v)
                parts << QString::number(x);
            lines << QStringLiteral("vector:") + parts.join(';');
        });
        QObject::connect(device, &ConditionDevice::outputEvent, [this] { lines << QStringLiteral("event"); });
    }
    // Also passed to run() as its log, which places "init:ok" and "init:failed" among the
    // emissions.
    QStringList lines;
};

// Runs one step written as "kind:value"; "init" and "deinit" drive the
// lifecycle and record whether the initialisation succeeded.
void run(ConditionDevice& device, const QString& step, QStringList& log)
{
    // The kind ends at the first colon and the value is all that follows, further colons included.
    // "string:" and a bare "event" both give an empty value.
    const QString kind = step.section(':', 0, 0);
    const QString value = step.section(':', 1);
    if (kind == "init") {
        // The result is logged and not verified, so that a row can expect a failure.
        log << (device._initialise() ? QStringLiteral("init:ok") : QStringLiteral("init:failed"));
    } else if (kind == "deinit") {
        device._deinitialise();
    } else if (kind == "condition") {
        // Anything other than "true" counts as false.
        device.condition(value == "true");
    } else if (kind == "bool") {
        device.inputBool(value == "true");
    } else if (kind == "double") {
        device.inputDouble(value.toDouble());
    } else if (kind == "int") {
        device.inputInt(value.toInt());
    } else if (kind == "uchar") {
        device.inputUchar(uchar(value.toUInt()));
    } else if (kind == "char") {
        // Reads the value as a number: "-3" becomes the char with value -3, not a character of the
        // text.
        device.inputChar(char(value.toInt()));
    } else if (kind == "string") {
        device.inputString(value);
    } else if (kind == "array") {
        device.inputArray(value.toLatin1());
    } else if (kind == "vector") {
        DoubleVec vector;
        // Skipping empty parts makes "vector:" an empty vector; otherwise its one empty part would
        // be read as a 0.
        for (const QString& part : value.split(';', Qt::SkipEmptyParts))
            vector << part.toDouble();
        device.inputVector(vector);
    } else if (kind == "event") {
        device.inputEvent();
    } else {
        // QFAIL returns from run() alone, so gate() still goes on to its next step, with the
        // failure already recorded.
        QFAIL(qPrintable("unknown step " + step));
    }
}

} // namespace

class TestConditionDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void gate_data();
    void gate();
    void description_data();
    void description();
};

// The list comparison fixes the number and order of the parameters along with their defaults.
void TestConditionDevice::declaration()
{
    ConditionDevice device;
    QStringList params;
    for (const Param* param : device.params())
        params << param->name() + '=' + param->raw();
    QCOMPARE(params, (QStringList{"Data type=double", "Invert condition=false"}));
    QVERIFY(device.getSlots().contains("condition(bool)"));
    QCOMPARE(ConditionDevice::typeInfo().categories, QStringList{"logic"});
}

// A row holds the parameters to set, the steps for run() and the complete log. As the log is
// compared as a whole, a step without an entry in it is thereby shown to emit nothing.
void TestConditionDevice::gate_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("emitted");

    const Settings plain;
    QTest::newRow("open gate passes the input")
        << plain << QStringList{"init", "condition:true", "double:1.5"} << QStringList{"init:ok", "double:1.5"};
    // Only the latest value of a kind is held: 3 replaces 2, and opening the gate releases it
    // without a further input.
    QTest::newRow("closed gate holds the last value until it opens")
        << plain << QStringList{"init", "condition:false", "double:2", "double:3", "condition:true"}
        << QStringList{"init:ok", "double:3"};
    QTest::newRow("gate starts closed") << plain << QStringList{"init", "double:1", "event"} << QStringList{"init:ok"};
    // The int makes the open gate send all it holds, so the old double goes out again ahead of it.
    QTest::newRow("received kinds pass again with every input")
        << plain << QStringList{"init", "condition:true", "double:1", "int:4"}
        << QStringList{"init:ok", "double:1", "double:1", "int:4"};
    // Held values are released by the change from closed to open; the second "true" changes
    // nothing.
    QTest::newRow("staying open emits nothing")
        << plain << QStringList{"init", "double:1", "condition:true", "condition:true"}
        << QStringList{"init:ok", "double:1"};
    // Two events that meet a closed gate merge into one.
    QTest::newRow("pending events go out once")
        << plain << QStringList{"init", "condition:false", "event", "event", "condition:true", "condition:true"}
        << QStringList{"init:ok", "event"};
    // An event is not kept once it has gone out, unlike a value, so the double that follows brings
    // no third event.
    QTest::newRow("events pass at once while open")
        << plain << QStringList{"init", "condition:true", "event", "event", "double:2"}
        << QStringList{"init:ok", "event", "event", "double:2"};
    QTest::newRow("opening with nothing received")
        << plain << QStringList{"init", "condition:true"} << QStringList{"init:ok"};
    // The steps arrive in exactly the reverse of the expected order, so the log can only match if
    // the device sorts by kind and not by arrival. The empty string counts as received.
    QTest::newRow("every kind in fixed order")
        << plain
        << QStringList{"init",      "event",     "vector:1;2", "array:ab",  "string:", "char:-3",
                       "uchar:255", "int:-7",    "double:0.5", "bool:true", "condition:true"}
        << QStringList{"init:ok", "bool:true", "double:0.5", "int:-7",     "uchar:255",
                       "char:-3", "string:",   "array:ab",   "vector:1;2", "event"};
    // Here "false" opens the gate and "true" closes it, so 1 passes and 2 is held.
    QTest::newRow("inverted condition")
        << Settings{{"Invert condition", "true"}}
        << QStringList{"init", "condition:false", "double:1", "condition:true", "double:2"}
        << QStringList{"init:ok", "double:1"};
    QTest::newRow("data type does not filter")
        << Settings{{"Data type", "vector"}} << QStringList{"init", "condition:true", "double:1"}
        << QStringList{"init:ok", "double:1"};
    QTest::newRow("values received before initialisation are held")
        << plain << QStringList{"double:5", "init", "condition:true"} << QStringList{"init:ok", "double:5"};
    // Initialising does not release the 5 even though the condition is already true. The next
    // input overwrites it, so 6 is the only double to go out.
    QTest::newRow("gate opened before initialisation passes with the next input")
        << plain << QStringList{"condition:true", "double:5", "init", "double:6"} << QStringList{"init:ok", "double:6"};
    // The condition has to drop to false first, because only a change to open releases what is
    // held.
    QTest::newRow("gate opened before initialisation passes when reopened")
        << plain << QStringList{"condition:true", "double:5", "init", "condition:false", "condition:true"}
        << QStringList{"init:ok", "double:5"};
    // Neither an input nor a reopened gate emits after deinitialisation.
    QTest::newRow("deinitialised gate passes nothing")
        << plain << QStringList{"init", "condition:true", "deinit", "double:1", "condition:false", "condition:true"}
        << QStringList{"init:ok"};
    // The steps after the failed initialisation show that the device then stays silent even with
    // an open gate and an input.
    QTest::newRow("data type in other letter case fails")
        << Settings{{"Data type", "Double"}} << QStringList{"init", "condition:true", "double:1"}
        << QStringList{"init:failed"};
    QTest::newRow("inversion that is no bool fails")
        << Settings{{"Invert condition", "maybe"}} << QStringList{"init", "condition:true", "double:1"}
        << QStringList{"init:failed"};
}

void TestConditionDevice::gate()
{
    QFETCH(Settings, settings);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, emitted);

    ConditionDevice device;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device.setParam(it.key(), it.value());
    // Only this row makes the device print the message. QtTest fails a test whose announced
    // message never comes, so the other rows must not announce it.
    if (settings.value("Data type") == "Double")
        QTest::ignoreMessage(QtDebugMsg, "Error: DataTypeDeviceBase: Unknown data type");
    // Connected before the first step, so that anything emitted by the initialisation itself would
    // show up in the log.
    Recorder recorder(&device);
    for (const QString& step : steps)
        run(device, step, recorder.lines);
    QCOMPARE(recorder.lines, emitted);
}

// The word is BYPASS when condition and inversion differ and BLOCK when they are equal: true with
// no inversion gives BYPASS, true with inversion gives BLOCK.
void TestConditionDevice::description_data()
{
    QTest::addColumn<bool>("invert");
    QTest::addColumn<bool>("initialise");
    QTest::addColumn<bool>("condition");
    QTest::addColumn<QString>("description");

    QTest::newRow("open") << false << true << true << "BYPASS";
    QTest::newRow("closed") << false << true << false << "BLOCK";
    QTest::newRow("inverted open") << true << true << false << "BYPASS";
    QTest::newRow("inverted closed") << true << true << true << "BLOCK";
    // The word follows the condition even before initialisation, when the gate does not pass
    // anything yet.
    QTest::newRow("before initialisation") << false << false << true << "BYPASS";
}

void TestConditionDevice::description()
{
    QFETCH(bool, invert);
    QFETCH(bool, initialise);
    QFETCH(bool, condition);
    QFETCH(QString, description);

    ConditionDevice device;
    device.setParam(QStringLiteral("Invert condition"), invert ? QStringLiteral("true") : QStringLiteral("false"));
    if (initialise)
        QVERIFY(device._initialise());
    device.condition(condition);
    QCOMPARE(device.description(), description);
}

QUARN_TEST_MAIN(TestConditionDevice)
#include "tst_conditiondevice.moc"
