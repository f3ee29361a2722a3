/*
 * Feeds the DebugDevice through its input overloads and compares what it writes as debug message
 * with what it emits as text. DebugMessages takes over Qt's message handler for the span of a
 * check, and a QSignalSpy listens to output(QString). texts() covers how values of the different
 * types are written; prefixes() covers how the label before the colon is chosen from the prefix
 * parameter, the recorded connections and the object that actually sent the signal. The last test
 * checks that the device stays silent outside its initialised span.
 */
#include "devices/general/debugdevice.h"
#include "testenvironment.h"

#include <QSignalSpy>

namespace {

// Collects the debug messages written while it lives.
class DebugMessages
{
public:
    // Takes over the handler and empties the static list, which would still hold lines from the
    // row before. The destructor reinstates the earlier handler, so objects of this class have to
    // be nested, not interleaved.
    DebugMessages()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(&DebugMessages::handle);
    }
    ~DebugMessages() { qInstallMessageHandler(m_previous); }
    static QStringList& lines()
    {
        static QStringList list;
        return list;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtDebugMsg)
            lines().append(text);
    }
    QtMessageHandler m_previous = nullptr;
};

// A stand-in for the devices that feed the debug device.
class Source : public QObject
{
    Q_OBJECT
public:
    explicit Source(const QString& name) { setObjectName(name); }
signals:
    void output(double value);
    void value(double value);
};

using Feed = void (*)(DebugDevice&);

} // namespace

// Data columns hold their values as QVariant, which needs the function pointer type to be declared
// as a metatype.
Q_DECLARE_METATYPE(Feed)

class TestDebugDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void texts_data();
    void texts();
    void prefixes_data();
    void prefixes();
    void silentBeforeInitialisation();
};

void TestDebugDevice::declaration()
{
    DebugDevice device;
    QCOMPARE(device.params().size(), 1);
    const Param* prefix = device.params().first();
    QCOMPARE(prefix->name(), QStringLiteral("prefix"));
    QCOMPARE(prefix->raw(), QString());
    QCOMPARE(prefix->displayName(), QStringLiteral("Prefix"));
    QCOMPARE(prefix->description(), QStringLiteral("Prefix string to prepend to debug messages. If empty, device "
                                                   "name and signal name will be used"));
    QCOMPARE(device.getSlots(), (QStringList{"input(QString)", "input(uchar)", "input(int)", "input(double)",
                                             "input(double,double,double)", "input(QByteArray)",
                                             "input(QByteArray,QString)", "input(bool)", "input()",
                                             "input(DoubleVec)"}));
    QCOMPARE(device.getSignals(), (QStringList{"output(QString)", "output(double)", "output(QByteArray)",
                                               "output(QByteArray,QString)"}));
    QCOMPARE(DebugDevice::typeInfo().categories, (QStringList{"General", "system", "debug"}));
}

void TestDebugDevice::texts_data()
{
    QTest::addColumn<Feed>("feed");
    QTest::addColumn<QString>("text");

    // The casts matter: the stream operator of a data row is a template and would store the
    // lambda's own type instead of the function pointer that the column expects.
    QTest::newRow("text") << Feed([](DebugDevice& d) { d.input(QStringLiteral("hello")); }) << "hello";
    QTest::newRow("byte 255 is unsigned") << Feed([](DebugDevice& d) { d.input(uchar(255)); }) << "255";
    QTest::newRow("negative int") << Feed([](DebugDevice& d) { d.input(-42); }) << "-42";
    QTest::newRow("double") << Feed([](DebugDevice& d) { d.input(2.5); }) << "2.5";
    // Six significant digits in general format: 1000000 needs seven, so it switches to an
    // exponent.
    QTest::newRow("double of a million") << Feed([](DebugDevice& d) { d.input(1000000.0); }) << "1e+06";
    QTest::newRow("double to six digits") << Feed([](DebugDevice& d) { d.input(0.1234567); }) << "0.123457";
    QTest::newRow("three doubles") << Feed([](DebugDevice& d) { d.input(1.0, 2.5, -3.0); }) << "(1; 2.5; -3)";
    // Two upper-case hex digits and a blank per byte, the blank after the last one included.
    QTest::newRow("bytes") << Feed([](DebugDevice& d) { d.input(QByteArray("\x0a\xff\x10", 3)); }) << "0A FF 10 ";
    // Empty input still counts as input: one message and one signal with an empty text.
    QTest::newRow("empty bytes") << Feed([](DebugDevice& d) { d.input(QByteArray()); }) << "";
    QTest::newRow("bytes with receiver")
        << Feed([](DebugDevice& d) { d.input(QByteArray("\x01\x02", 2), QStringLiteral("port")); }) << "#port->01 02 ";
    QTest::newRow("false") << Feed([](DebugDevice& d) { d.input(false); }) << "false";
    QTest::newRow("bare trigger") << Feed([](DebugDevice& d) { d.input(); }) << "true";
    QTest::newRow("vector") << Feed([](DebugDevice& d) { d.input(DoubleVec{1, 0.5, 1e7}); }) << "Vector: 1 0.5 1e+07 ";
    QTest::newRow("empty vector") << Feed([](DebugDevice& d) { d.input(DoubleVec()); }) << "Vector: ";
}

void TestDebugDevice::texts()
{
    QFETCH(Feed, feed);
    QFETCH(QString, text);

    DebugDevice device;
    device.setObjectName(QStringLiteral("dbg"));
    QVERIFY(device._initialise());
    QSignalSpy spy(&device, QOverload<QString>::of(&DebugDevice::output));

    DebugMessages messages;
    feed(device);
    // Called directly there is no sender, so the line starts with the device's own name. The
    // signal and the description carry the text without it.
    QCOMPARE(messages.lines(), QStringList{"dbg: " + text});
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), text);
    QCOMPARE(device.description(), text.size() > 30 ? text.left(30) + "..." : text);
}

void TestDebugDevice::prefixes_data()
{
    QTest::addColumn<QString>("prefix");
    // Incoming records as "device/signal".
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("queued");
    QTest::addColumn<QString>("message");

    QTest::newRow("prefix wins") << "X" << QStringList{"timer1/output"} << "timer1" << false << "X: 2.5";
    // The records say output while Source really emits value, so the text shows where the signal
    // name came from. A lone record is taken even though it names timer1 and the sender is other.
    QTest::newRow("one record names the signal, whoever sends")
        << "" << QStringList{"timer1/output"} << "other" << false << "other.output: 2.5";
    // Names are matched without regard to case: TIMER1 matches timer1, and the label keeps the
    // sender's own spelling.
    QTest::newRow("record of the sender among several")
        << "" << QStringList{"a/first", "TIMER1/second"} << "timer1" << false << "timer1.second: 2.5";
    // Two candidates leave the choice open, so the name of the signal that really fired is used.
    QTest::newRow("two records of the sender fall back to the signal")
        << "" << QStringList{"timer1/first", "timer1/second"} << "timer1" << false << "timer1.value: 2.5";
    QTest::newRow("no record of the sender falls back to the signal")
        << "" << QStringList{"a/first", "b/second"} << "timer1" << false << "timer1.value: 2.5";
    QTest::newRow("no record at all") << "" << QStringList() << "timer1" << false << "timer1.value: 2.5";
    QTest::newRow("queued call keeps its sender") << "" << QStringList() << "timer1" << true << "timer1.value: 2.5";
    QTest::newRow("direct call names the device") << "" << QStringList{"timer1/output"} << "" << false << "dbg: 2.5";
}

void TestDebugDevice::prefixes()
{
    QFETCH(QString, prefix);
    QFETCH(QStringList, records);
    QFETCH(QString, sender);
    QFETCH(bool, queued);
    QFETCH(QString, message);

    DebugDevice device;
    device.setObjectName(QStringLiteral("dbg"));
    device.setParam(QStringLiteral("prefix"), prefix);
    for (const QString& record : records)
        device.addIncomingConnection(record.section('/', 0, 0), record.section('/', 1),
                                     QStringLiteral("input(double)"));
    QVERIFY(device._initialise());

    Source source(sender);
    connect(&source, &Source::value, &device, QOverload<double>::of(&DebugDevice::input),
            queued ? Qt::QueuedConnection : Qt::DirectConnection);
    QSignalSpy spy(&device, QOverload<QString>::of(&DebugDevice::output));

    DebugMessages messages;
    // An empty name means calling the slot directly, without a sending object.
    if (sender.isEmpty())
        device.input(2.5);
    else
        emit source.value(2.5);
    // A queued call is delivered only by the event loop, which wait() runs. For a direct call the
    // signal has already come, and waiting for a second one would time out.
    if (queued)
        QVERIFY(spy.wait());
    QCOMPARE(messages.lines(), QStringList{message});
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("2.5"));
}

void TestDebugDevice::silentBeforeInitialisation()
{
    DebugDevice device;
    device.setObjectName(QStringLiteral("dbg"));
    QSignalSpy spy(&device, QOverload<QString>::of(&DebugDevice::output));
    DebugMessages messages;
    device.input(QStringLiteral("early"));
    device.input(1.5);
    device.input();
    QCOMPARE(messages.lines(), QStringList());
    QCOMPARE(spy.count(), 0);
    QCOMPARE(device.description(), QString());

    // Deinitialising a device that was not initialised must do no harm: the next _initialise()
    // still succeeds. After a full cycle the device is silent again.
    device._deinitialise();
    QVERIFY(device._initialise());
    device._deinitialise();
    device.input(7);
    QCOMPARE(spy.count(), 0);
}

QUARN_TEST_MAIN(TestDebugDevice)
#include "tst_debugdevice.moc"
