/*
 * Feeds byte arrays and texts into a BytearrayFunctionDevice and checks its two output signals:
 * the joined bytes and the text made from them. Most cases are rows of steps replayed by one loop,
 * which looks at the emissions after each step, so a row fixes when something goes out as well as
 * what. The remaining tests drive the device directly to check early operands, feedback from
 * within an output, slot lookup by signature and rejected function names. Each test builds its own
 * device, so no operand or flag carries over between them.
 */
#include "devices/maths/bytearrayfunctiondevice.h"
#include "devicetesthelpers.h"
#include "testenvironment.h"

#include <QSignalSpy>

using QuarnTest::setFunction;

namespace {

// The literal is in two pieces because a hex escape swallows all hex digits after it: in one
// piece, \xAA followed by B would be read as \xAAB, which does not fit in a char.
const QString unionName = QString::fromUtf8("A\xE2\x88\xAA"
                                            "B");

// One input and what it must produce: 'A' and 'B' feed bytes, 'a' and 'b'
// feed text (given as UTF-8), 'R' calls reset(). No expected bytes means
// that nothing is emitted.
struct Step
{
    char input;
    QByteArray value;
    QByteArray bytes;
    // Compared only if bytes is not empty, so a row can expect an emission whose text is empty, as
    // "zero bytes are joined" does.
    QString text;
};

} // namespace

// This is enough for the QList<Step> column too, since Qt registers a QList by itself once its
// element type is declared.
Q_DECLARE_METATYPE(Step)

class TestBytearrayFunctionDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void sequences_data();
    void sequences();
    void operandsBeforeInitialisation();
    void outputsComeBeforeStrictReset();
    void slotsBySignature();
    void unknownFunctionFails_data();
    void unknownFunctionFails();
};

// Joins the fields of each parameter into one string, so a single comparison covers names,
// defaults, texts and the order of the parameters.
void TestBytearrayFunctionDevice::declaration()
{
    BytearrayFunctionDevice device;
    QStringList params;
    for (const Param* param : device.params())
        params << param->name() + '=' + param->raw() + '|' + param->displayName() + '|' + param->description();
    QCOMPARE(params, (QStringList{"Strict two values=false|Strict two values|Process input only after both values are set",
                                  "Function=" + unionName + "|Function|Function to apply to byte arrays A and B"}));
    QCOMPARE(device.getParam(QStringLiteral("Function"))->options(), QStringList{unionName});
    // One byte each for A and B plus three for the union sign, which shows that the split literal
    // was put together as intended.
    QCOMPARE(unionName.toUtf8().size(), 5);
    QCOMPARE(BytearrayFunctionDevice::typeInfo().categories, (QStringList{"array", "string"}));

    QVERIFY(device._initialise());
    QCOMPARE(device.description(), unionName);
}

void TestBytearrayFunctionDevice::sequences_data()
{
    QTest::addColumn<bool>("strict");
    QTest::addColumn<QList<Step>>("steps");

    // Both letters take two bytes in UTF-8 but one in Latin-1 (E9 and FC), so the joined bytes
    // reveal which encoding an operand went through.
    const QByteArray eAcuteUtf8("\xC3\xA9");
    const QByteArray uUmlautUtf8("\xC3\xBC");
    const QString eAcute = QString::fromUtf8(eAcuteUtf8);

    // Without strict, an operand stays set after an emission: the last step replaces "cd" but
    // still uses the old "ab". The text ends at the first zero byte, so ab\0A reads as "ab".
    QTest::newRow("texts without strict")
        << false
        << QList<Step>{{'a', "ab", {}, {}},
                       {'b', "cd", "abcd", "abcd"},
                       {'B', QByteArray("\0A", 2), QByteArray("ab\0A", 4), "ab"}};
    // Emitting "xy" clears both flags, so "z" waits for a new A, and "w" then joins with "z" and
    // not with the old "y".
    QTest::newRow("strict waits for both again")
        << true
        << QList<Step>{{'A', "x", {}, {}}, {'B', "y", "xy", "xy"}, {'B', "z", {}, {}}, {'A', "w", "wz", "wz"}};
    // An empty result is not emitted and leaves the flags set; otherwise "q" would have to wait
    // for a new A.
    QTest::newRow("empty operands keep their flags")
        << true << QList<Step>{{'A', "", {}, {}}, {'B', "", {}, {}}, {'B', "q", "q", "q"}};
    // The explicit lengths are needed because QByteArray built from a plain literal would end at
    // the first zero byte.
    QTest::newRow("zero bytes are joined") << false
                                           << QList<Step>{{'A', QByteArray("\0", 1), {}, {}},
                                                          {'B', QByteArray("\0z", 2), QByteArray("\0\0z", 3), ""}};
    // Text A goes out as the single byte E9, which is not valid UTF-8. The letter can come back
    // only if the device remembers that A arrived as text.
    QTest::newRow("Latin-1 text comes back as text")
        << false << QList<Step>{{'a', eAcuteUtf8, {}, {}}, {'b', "", "\xE9", eAcute}};
    QTest::newRow("UTF-8 bytes read as UTF-8")
        << false << QList<Step>{{'A', eAcuteUtf8, {}, {}}, {'B', "!", eAcuteUtf8 + "!", eAcute + "!"}};
    // Neither half is valid UTF-8 alone, so the expected letter requires joining the bytes before
    // decoding them.
    QTest::newRow("UTF-8 sequence split between A and B")
        << false << QList<Step>{{'A', "\xC3", {}, {}}, {'B', "\xA9", eAcuteUtf8, eAcute}};
    // The joined bytes E9 C3 BC are not valid UTF-8 as a whole; the expected text needs A read as
    // Latin-1 and B as UTF-8.
    QTest::newRow("text A and bytes B")
        << false
        << QList<Step>{{'a', eAcuteUtf8, {}, {}},
                       {'B', uUmlautUtf8, "\xE9" + uUmlautUtf8, eAcute + QString::fromUtf8(uUmlautUtf8)}};
    QTest::newRow("bytes A and text B stop at a zero in A")
        << false << QList<Step>{{'A', QByteArray("p\0q", 3), {}, {}}, {'b', "r", QByteArray("p\0qr", 4), "p"}};
    // If B were still set after the reset, "z" would go out at once as "zy".
    QTest::newRow("reset clears both flags")
        << false
        << QList<Step>{{'A', "x", {}, {}}, {'B', "y", "xy", "xy"}, {'R', {}, {}, {}}, {'A', "z", {}, {}},
                       {'B', "w", "zw", "zw"}};
}

void TestBytearrayFunctionDevice::sequences()
{
    QFETCH(bool, strict);
    QFETCH(QList<Step>, steps);

    BytearrayFunctionDevice device;
    setFunction(device, unionName, strict);
    QVERIFY(device._initialise());
    QSignalSpy bytes(&device, SIGNAL(output(QByteArray)));
    QSignalSpy texts(&device, SIGNAL(output(QString)));

    for (int i = 0; i < steps.size(); ++i) {
        const Step& step = steps.at(i);
        // Matters only to 'a' and 'b'; the byte inputs take step.value undecoded.
        const QString text = QString::fromUtf8(step.value);
        switch (step.input) {
        case 'A':
            device.inputA(step.value);
            break;
        case 'a':
            device.inputA(text);
            break;
        case 'B':
            device.inputB(step.value);
            break;
        case 'b':
            device.inputB(text);
            break;
        case 'R':
            device.reset();
            break;
        }
        const QByteArray where = "at step " + QByteArray::number(i + 1);
        // takeFirst() below empties both spies after each emitting step, so whatever they hold
        // here came from the current step.
        if (step.bytes.isEmpty()) {
            QVERIFY2(bytes.isEmpty() && texts.isEmpty(), where);
            continue;
        }
        QVERIFY2(bytes.count() == 1 && texts.count() == 1, where);
        QCOMPARE(bytes.takeFirst().at(0).toByteArray(), step.bytes);
        QCOMPARE(texts.takeFirst().at(0).toString(), step.text);
    }
}

// Early operands are kept without an emission, and initialising does not send them either. B = "3"
// then replaces "2" and joins with the early "1" to give "13".
void TestBytearrayFunctionDevice::operandsBeforeInitialisation()
{
    BytearrayFunctionDevice device;
    QSignalSpy bytes(&device, SIGNAL(output(QByteArray)));

    device.inputA(QByteArray("1"));
    device.inputB(QByteArray("2"));
    QVERIFY(device._initialise());
    QCOMPARE(bytes.count(), 0);
    device.inputB(QByteArray("3"));
    QCOMPARE(bytes.count(), 1);
    QCOMPARE(bytes.at(0).at(0).toByteArray(), QByteArray("13"));
}

// Under strict, both flags are cleared only after all outputs have gone out. While "xy" is being
// sent, the handler sets A to "z" and B still counts as set, so "zy" follows from within the first
// emission.
void TestBytearrayFunctionDevice::outputsComeBeforeStrictReset()
{
    BytearrayFunctionDevice device;
    setFunction(device, unionName, true);
    QVERIFY(device._initialise());
    QSignalSpy bytes(&device, SIGNAL(output(QByteArray)));

    // Fed back from the text output, the last of the outputs: B is still set.
    bool fedBack = false;
    connect(&device, qOverload<QString>(&BytearrayFunctionDevice::output), this, [&](const QString&) {
        // The operand fed back below emits again and so re-enters this handler; without the guard
        // it would recurse without end.
        if (fedBack)
            return;
        fedBack = true;
        device.inputA(QByteArray("z"));
    });
    device.inputA(QByteArray("x"));
    device.inputB(QByteArray("y"));
    QCOMPARE(bytes.count(), 2);
    QCOMPARE(bytes.at(1).at(0).toByteArray(), QByteArray("zy"));

    // The outer call has cleared the flags by now, so a lone A waits for a new B.
    device.inputA(QByteArray("x"));
    QCOMPARE(bytes.count(), 2);
}

void TestBytearrayFunctionDevice::slotsBySignature()
{
    // Configurations reach the inputs by signature; the text slot must be
    // the one that remembers the operand came as text.
    BytearrayFunctionDevice device;
    QVERIFY(device._initialise());
    QSignalSpy texts(&device, SIGNAL(output(QString)));
    const QString eAcute = QString::fromUtf8("\xC3\xA9");
    QVERIFY(QMetaObject::invokeMethod(&device, "inputA", Q_ARG(QString, eAcute)));
    // The empty B completes the pair without adding a byte, leaving E9 alone to be turned back
    // into text.
    QVERIFY(QMetaObject::invokeMethod(&device, "inputB", Q_ARG(QByteArray, QByteArray())));
    QCOMPARE(texts.count(), 1);
    QCOMPARE(texts.at(0).at(0).toString(), eAcute);
    QCOMPARE(device.getSlots(QStringLiteral("inputA")), (QStringList{"inputA(QByteArray)", "inputA(QString)"}));
}

void TestBytearrayFunctionDevice::unknownFunctionFails_data()
{
    QTest::addColumn<QString>("function");
    // Split for the same reason as unionName, as "b" is a hex digit too.
    QTest::newRow("other letter case") << QString::fromUtf8("a\xE2\x88\xAA"
                                                            "b");
    QTest::newRow("no such function") << "A+B";
}

void TestBytearrayFunctionDevice::unknownFunctionFails()
{
    QFETCH(QString, function);

    BytearrayFunctionDevice device;
    setFunction(device, function);
    QVERIFY(!device._initialise());
    const QStringList options = device.getParam(QStringLiteral("function"))->options();
    QVERIFY(options.contains(unionName));
    // A name that differs only in letter case passes the option check and is refused by the device
    // itself; any other name gets the option check's message.
    QCOMPARE(device.getError(),
             options.contains(function, Qt::CaseInsensitive)
                 ? QStringLiteral("Unknown function \"%1\", use one of: %2").arg(function, options.join(", "))
                 : QStringLiteral("Parameter \"Function\" doesn't match any available option: ")
                       + QStringLiteral("\"") + options.join(QStringLiteral("\", \"")) + QStringLiteral("\"."));

    // Both operands are supplied, so the silence is due to the failed initialisation and not to a
    // missing operand.
    QSignalSpy bytes(&device, SIGNAL(output(QByteArray)));
    device.inputA(QByteArray("x"));
    device.inputB(QByteArray("y"));
    QCOMPARE(bytes.count(), 0);
}

QUARN_TEST_MAIN(TestBytearrayFunctionDevice)
#include "tst_bytearrayfunctiondevice.moc"
