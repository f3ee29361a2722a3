// The placeholder formatter: its run-time slots, driven directly through the
// receivers it names and through a real manager that connects to them.

#include "configfixture.h"
#include "devices/text/strarg.h"
#include "devices/text/strargchannel.h"
#include "testenvironment.h"

#include <QMutex>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

/// Sends a text to the device's slot 'input<N>(QString)' the way a
/// connection reaches it: through the object and slot that getReceiver names.
bool send(StrArg& device, const QString& slot, const QString& text)
{
    // getReceiver takes the requested slot and overwrites its second argument with the slot to
    // call on the returned object.
    QString method = slot;
    QObject* receiver = device.getReceiver(slot, method);
    // Texts must arrive through a channel. A null receiver or the device itself gives false, so a
    // step aimed at a slot the template does not offer fails the caller's check.
    if (!receiver || receiver == &device)
        return false;
    // invokeMethod wants the bare name, so "input(QString)" is cut at the parenthesis to "input".
    const QByteArray name = method.left(method.indexOf(QLatin1Char('('))).toLatin1();
    return QMetaObject::invokeMethod(receiver, name.constData(), Q_ARG(QString, text));
}

/// Collects what reaches it, from whichever thread sends it.
class Receiver : public QObject
{
    Q_OBJECT
public:
    // Returns a copy made under the lock, so the test can compare it while take() appends from
    // another thread.
    QStringList texts() const
    {
        QMutexLocker lock(&m_lock);
        return m_texts;
    }

public slots:
    void take(QString text)
    {
        QMutexLocker lock(&m_lock);
        m_texts.append(text);
    }

private:
    // Mutable because the const reader texts() has to lock it too.
    mutable QMutex m_lock;
    QStringList m_texts;
};

// Builds the expected entry for comparison with a device's connection lists: the sending device,
// its signal, then the receiving slot.
Connection record(const char* device, const char* signal, const char* slot)
{
    return Connection(QString::fromLatin1(device), QString::fromLatin1(signal), QString::fromLatin1(slot));
}

} // namespace

// All tests but the last drive a device directly and can check results at once.
// connectionsThroughManager() involves device threads, so it polls with a timeout instead.
class TestStrArg : public QObject
{
    Q_OBJECT
private slots:
    void substitution_data();
    void substitution();
    void slotsAndReceivers();
    void reinitialisationKeepsAndDrops();
    void stopsUnchannelledInputAndHugeResults();
    void channelSlotName_data();
    void channelSlotName();
    void connectionsThroughManager();
};

void TestStrArg::substitution_data()
{
    // Steps are "<digits>:<text>", sent to 'input<digits>(QString)'.
    QTest::addColumn<QString>("templateText");
    QTest::addColumn<bool>("waitAll");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    // A placeholder without a value stays as written, and values are kept between arrivals: "c"
    // replaces "a" while "b" is used again.
    QTest::newRow("each arrival emits") << "%1 and %2" << false << QStringList{"1:a", "2:b", "1:c"}
                                        << QStringList{"a and %2", "a and b", "c and b"};
    // Nothing is sent until every placeholder has a value, and sending uses the values up. The
    // final "c" therefore waits for a new second value and emits nothing.
    QTest::newRow("waiting pairs values") << "%1 and %2" << true << QStringList{"1:a", "2:b", "1:c"}
                                          << QStringList{"a and b"};
    // Both occurrences share one value, so a single arrival completes the template.
    QTest::newRow("waiting, a placeholder twice") << "%1-%1" << true << QStringList{"1:x"} << QStringList{"x-x"};
    // All digits after the percent sign belong to the placeholder; a plain text replacement of
    // "%1" would also damage "%10".
    QTest::newRow("%1 leaves %10 alone") << "%1 %10" << false << QStringList{"1:a", "10:b"}
                                         << QStringList{"a %10", "a b"};
    // Placeholders are filled in ascending order over the text built so far. With "%2" stored for
    // the first, filling it gives "%2 %2", and "z" then replaces both.
    QTest::newRow("a value holding a later placeholder")
        << "%1 %2" << false << QStringList{"1:%2", "2:z"} << QStringList{"%2 %2", "z z"};
    // The reverse case is not filled again: "%1" is replaced by "y" first, giving "y %2", and the
    // "%1" that the second value then brings in stays.
    QTest::newRow("a value holding an earlier placeholder")
        << "%1 %2" << false << QStringList{"2:%1", "1:y"} << QStringList{"%1 %1", "y %1"};
    // The digits as written identify a placeholder, so "%07" and "%7" have separate slots and
    // values although the numbers are equal.
    QTest::newRow("leading zeros as written") << "%07|%7" << false << QStringList{"07:a", "7:b"}
                                              << QStringList{"a|%7", "a|b"};
    QTest::newRow("percent without digits") << "100% %1%" << false << QStringList{"1:a"}
                                            << QStringList{"100% a%"};
    // An empty text counts as a value that has arrived; otherwise "<%1>" would come out unchanged.
    QTest::newRow("empty value") << "<%1>" << false << QStringList{"1:"} << QStringList{"<>"};
}

void TestStrArg::substitution()
{
    QFETCH(QString, templateText);
    QFETCH(bool, waitAll);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);

    StrArg device;
    device.setParam(QStringLiteral("value"), templateText);
    device.setParam(QStringLiteral("wait all args"), waitAll ? QStringLiteral("true") : QStringLiteral("false"));
    QVERIFY(device._initialise());
    QSignalSpy outputs(&device, &StrArg::output);
    for (const QString& step : steps) {
        // Only the first colon separates the slot digits from the text, and the text after it may
        // be empty.
        const int colon = step.indexOf(QLatin1Char(':'));
        QVERIFY(send(device, QStringLiteral("input%1(QString)").arg(step.left(colon)), step.mid(colon + 1)));
    }
    QStringList got;
    for (const auto& arguments : outputs)
        got.append(arguments.at(0).toString());
    // The whole sequence is compared, so an extra, missing or reordered emission fails as well as
    // a wrong text.
    QCOMPARE(got, expected);
}

void TestStrArg::slotsAndReceivers()
{
    StrArg device;
    // Before initialisation the template has not been read, so only the fixed slot is offered.
    QCOMPARE(device.getSlots(), QStringList{"reset()"});
    device.setParam(QStringLiteral("value"), QStringLiteral("%2 %1"));
    QVERIFY(device._initialise());

    // The template is "%2 %1", yet the slots are listed by number, not by position in the text.
    QCOMPARE(device.getSlots(), (QStringList{"reset()", "input1(QString)", "input2(QString)"}));
    QCOMPARE(device.getSlots(QStringLiteral("input2(QString)")), QStringList{"input2(QString)"});
    // The device does have an "input" slot without arguments, which a later test invokes by name,
    // but it must not be offered for connections.
    QVERIFY(device.getSlots(QStringLiteral("input()")).isEmpty());
    QVERIFY(!device.getSlots(QString(), true).contains(QStringLiteral("input()")));
    QCOMPARE(device.getSignals(), QStringList{"output(QString)"});

    QString method = QStringLiteral("input2(QString)");
    // The same string is passed as request and as result. Channels share the slot
    // "input(QString)", so the object returned, not the method name, tells which placeholder is
    // meant.
    QObject* receiver = device.getReceiver(method, method);
    QVERIFY(qobject_cast<StrArgChannel*>(receiver));
    QCOMPARE(receiver->parent(), &device);
    QCOMPARE(method, QStringLiteral("input(QString)"));

    method = QStringLiteral("reset()");
    // A fixed slot needs no channel: the device is its own receiver and the name is left alone.
    QCOMPARE(device.getReceiver(method, method), &device);
    QCOMPARE(method, QStringLiteral("reset()"));
    // Three reasons for refusal: a slot kept internal, a number the template does not use, and a
    // known number with the wrong argument type.
    for (const char* hidden : {"input()", "input3(QString)", "input1(double)"}) {
        method = QString::fromLatin1(hidden);
        QVERIFY2(!device.getReceiver(method, method), hidden);
    }
}

void TestStrArg::reinitialisationKeepsAndDrops()
{
    StrArg device;
    device.setParam(QStringLiteral("value"), QStringLiteral("%1 %2"));
    // The spy is attached before the first initialisation so that the slots it adds are counted as
    // the first change.
    QSignalSpy changed(&device, &BaseDevice::methodsChanged);
    QVERIFY(device._initialise());
    QCOMPARE(changed.count(), 1);
    QString method = QStringLiteral("input1(QString)");
    // QPointer turns null when its object is destroyed, which lets the test tell a kept channel
    // from a deleted one without touching freed memory.
    QPointer<QObject> first = device.getReceiver(method, method);
    method = QStringLiteral("input2(QString)");
    QPointer<QObject> second = device.getReceiver(method, method);
    QVERIFY(send(device, QStringLiteral("input1(QString)"), QStringLiteral("a")));
    QVERIFY(send(device, QStringLiteral("input2(QString)"), QStringLiteral("b")));

    // The same template again changes nothing.
    device._deinitialise();
    QVERIFY(device._initialise());
    QCOMPARE(changed.count(), 1);

    device._deinitialise();
    device.setParam(QStringLiteral("value"), QStringLiteral("%1 %3"));
    QVERIFY(device._initialise());
    QCOMPARE(changed.count(), 2);
    QVERIFY(first);
    method = QStringLiteral("input1(QString)");
    // The very same object must remain, since connections are attached to the channel; a
    // replacement would lose them.
    QCOMPARE(device.getReceiver(method, method), first.data());
    QVERIFY(!second);
    QCOMPARE(device.getSlots(), (QStringList{"reset()", "input1(QString)", "input3(QString)"}));

    // The value of "%1" survived; the one of "%2" went with its channel.
    QSignalSpy outputs(&device, &StrArg::output);
    // Only "c" is sent after the change, so the "a" in "a c" can only come from the value stored
    // before re-initialisation.
    QVERIFY(send(device, QStringLiteral("input3(QString)"), QStringLiteral("c")));
    QCOMPARE(outputs.count(), 1);
    QCOMPARE(outputs.at(0).at(0).toString(), QStringLiteral("a c"));

    // No placeholders: no slots, never an emission.
    device._deinitialise();
    device.setParam(QStringLiteral("value"), QStringLiteral("plain"));
    QVERIFY(device._initialise());
    QCOMPARE(device.getSlots(), QStringList{"reset()"});
    // With its placeholder gone, the channel that survived the previous change is deleted too.
    QVERIFY(!first);
}

void TestStrArg::stopsUnchannelledInputAndHugeResults()
{
    StrArg device;
    device.setParam(QStringLiteral("value"), QStringLiteral("%1 %2"));
    QVERIFY(device._initialise());
    QSignalSpy outputs(&device, &StrArg::output);

    // No channel sent it, so there is no value to store.
    QVERIFY(QMetaObject::invokeMethod(&device, "input"));
    QCOMPARE(outputs.count(), 0);

    // Deinitialised, arrivals are dropped.
    device._deinitialise();
    // send() still succeeds because deinitialising leaves the channels in place; it is the device
    // that discards the text.
    QVERIFY(send(device, QStringLiteral("input1(QString)"), QStringLiteral("x")));
    QCOMPARE(outputs.count(), 0);
    QVERIFY(device._initialise());

    // Each "%2" of the first value becomes the whole second value: far more
    // than the device builds. It says so and sends nothing.
    QVERIFY(send(device, QStringLiteral("input1(QString)"), QStringLiteral("%2").repeated(20000)));
    QCOMPARE(outputs.count(), 1);
    QVERIFY(send(device, QStringLiteral("input2(QString)"), QString(1 << 20, QLatin1Char('z'))));
    QCOMPARE(outputs.count(), 1);
    // The message has to contain the limit itself, so the cause is clear from the error text.
    QVERIFY2(device.getError().contains(QString::number(StrArg::maxResultLength)), qPrintable(device.getError()));

    // A megabyte on its own is fine.
    QVERIFY(send(device, QStringLiteral("input1(QString)"), QString(1 << 20, QLatin1Char('y'))));
    QCOMPARE(outputs.count(), 2);
    // The refused arrival was still stored: the result is the new first value, one space and the
    // earlier second value, 1048576 + 1 + 1048576 = 2097153 characters.
    QCOMPARE(outputs.last().at(0).toString().size(), 2 * (1 << 20) + 1);
}

void TestStrArg::channelSlotName_data()
{
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("expected");
    // The number is dropped however many digits it has, because every channel has the same slot;
    // requests that match no channel slot give an empty result.
    QTest::newRow("one digit") << "input1(QString)" << "input(QString)";
    QTest::newRow("several digits") << "input120(QString)" << "input(QString)";
    QTest::newRow("no such slot") << "reset()" << "";
    QTest::newRow("signal is not a slot") << "output()" << "";
}

void TestStrArg::channelSlotName()
{
    QFETCH(QString, requested);
    QFETCH(QString, expected);
    StrArgChannel channel;
    QCOMPARE(channel.gelSlot(requested), expected);
}

void TestStrArg::connectionsThroughManager()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DeviceManager manager(true);
    manager.registerDeviceType<TestDevice>(QStringLiteral("test"));
    // Deferred is the policy this device type depends on, for the reason given below: its slots do
    // not exist before initialisation.
    QCOMPARE(manager.getDeviceTypeInfo(QStringLiteral("StrArg")).connectionPolicy, DeviceTypeInfo::Deferred);

    // The dynamic slots exist only once "fmt" has initialised; connections
    // made before would find no slot and be lost.
    QuarnTest::writeAndLoad(manager, dir.filePath(QStringLiteral("strarg.yml")), R"(left:
  type: test
right:
  type: test
fmt:
  type: StrArg
  params:
    value: "%1 and %2"
  connections:
    this.input1(QString): left.output(QString)
    this.input2(QString): right.output(QString)
)");
    auto* fmt = qobject_cast<StrArg*>(manager.getDevice(QStringLiteral("fmt")));
    auto* left = QuarnTest::testDevice(manager, QStringLiteral("left"));
    auto* right = QuarnTest::testDevice(manager, QStringLiteral("right"));
    // Stops here if a device is absent or of the wrong type, before the pointers are used.
    QVERIFY(fmt && left && right);
    QTRY_COMPARE_WITH_TIMEOUT(fmt->getIncomingConnections().size(), 2, QuarnTest::configWaitMs);
    // A connection is made as soon as both its sender has answered and the
    // formatter has its slots; the devices answer from their own threads, so
    // either of the two may come first.
    const QList<Connection> made = fmt->getIncomingConnections();
    QVERIFY(made.contains(record("left", "output(QString)", "input1(QString)")));
    QVERIFY(made.contains(record("right", "output(QString)", "input2(QString)")));

    Receiver receiver;
    manager.connectObject(QStringLiteral("fmt"), &receiver, QStringLiteral("output(QString)"),
                          QStringLiteral("take(QString)"), false);
    emit left->output(QStringLiteral("a"));
    // Waiting for this text before "b" is sent checks the partial result on its own, with "%2"
    // still unfilled.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.texts(), QStringList{"a and %2"}, QuarnTest::configWaitMs);
    emit right->output(QStringLiteral("b"));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.texts(), (QStringList{"a and %2", "a and b"}), QuarnTest::configWaitMs);

    // A re-initialisation that keeps "%1" keeps its connection; the one to
    // the dropped "%2" goes with its channel.
    manager.setDeviceParameter(QStringLiteral("fmt"), QStringLiteral("value"), QStringLiteral("%1!"));
    manager.reinitialiseDevice(QStringLiteral("fmt"));
    QTRY_COMPARE_WITH_TIMEOUT(fmt->getIncomingConnections(),
                              (QList<Connection>{record("left", "output(QString)", "input1(QString)")}),
                              QuarnTest::configWaitMs);
    // The dropped connection must vanish from the sender's records as well as from the
    // formatter's.
    QTRY_COMPARE_WITH_TIMEOUT(right->getOutgoingConnections(), QList<Connection>{}, QuarnTest::configWaitMs);
    QCOMPARE(fmt->getSlots(), (QStringList{"reset()", "input1(QString)"}));

    // "lost" is sent before "c" on purpose: if it still caused an output, that would take the
    // third place and the last text would not be "c!".
    emit right->output(QStringLiteral("lost"));
    emit left->output(QStringLiteral("c"));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.texts().size(), 3, QuarnTest::configWaitMs);
    QCOMPARE(receiver.texts().last(), QStringLiteral("c!"));
}

QUARN_TEST_MAIN(TestStrArg)
#include "tst_strarg.moc"
