/*
 * Checks the conversion between raw bytes and CAN frames written as text lines, in both
 * directions. A line is the letter t, three decimal digits of identifier, one digit of length, the
 * data in hexadecimal and a carriage return. CanbusOutputMessage cuts its input into chunks of
 * DataLength bytes and writes a line for each; CanbusInputMessage turns matching lines back into
 * bytes. The two are tested apart, joined by a signal, over a SerialLine and against a Python
 * process. A message handler installed for the whole run collects the devices' diagnostics, which
 * some tests compare too.
 */
#include "devices/lineprotocols/canbusinputmessage.h"
#include "devices/lineprotocols/canbusoutputmessage.h"

#include "serialline.h"

#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <utility>

using QuarnTest::SerialLine;

namespace {

constexpr int waitMs = 30000;

// The devices' own diagnostics, caught as the shared log would get them.
QMutex logLock;
// Guarded by logLock, since Qt calls a message handler in whichever thread logs.
QStringList logLines;
QtMessageHandler previousHandler = nullptr;

// Keeps the texts that begin with CanbusDevice and passes every message on, so the normal test
// output stays complete. The inner block releases the lock before previousHandler runs, so the
// lock is not held during foreign code.
void catchLog(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.startsWith(QStringLiteral("CanbusDevice"))) {
        QMutexLocker locker(&logLock);
        logLines.append(text);
    }
    previousHandler(type, context, text);
}

// Hands over the collected lines and leaves the list empty, so the next call returns only what was
// logged in between.
QStringList takeLog()
{
    QMutexLocker locker(&logLock);
    return std::exchange(logLines, {});
}

// Deinitialises first, because the round-trip tests give new parameters to devices that are
// already running. The caller has to call _initialise() afterwards.
void configure(BaseDevice& device, int canId, int dataLength)
{
    device._deinitialise();
    device.setParam(QStringLiteral("CanID"), QString::number(canId));
    device.setParam(QStringLiteral("DataLength"), QString::number(dataLength));
}

// Keeps one entry for each emission, so a comparison also covers how the bytes were divided into
// frames.
QByteArrayList emissions(const QSignalSpy& spy)
{
    QByteArrayList all;
    for (const QList<QVariant>& call : spy)
        all.append(call.at(0).toByteArray());
    return all;
}

// Runs the emissions together, for comparisons of the byte sequence alone; the division into
// frames is lost here.
QByteArray joined(const QSignalSpy& spy)
{
    return emissions(spy).join();
}

// The buffer can start uninitialised because the loop writes every byte. bounded() excludes its
// limit, so the values run from 0 to 255.
QByteArray randomBytes(QRandomGenerator& random, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = static_cast<char>(random.bounded(256));
    return bytes;
}

} // namespace

class TestCanbusMessages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void outputLines_data();
    void outputLines();
    void outputRefuses_data();
    void outputRefuses();
    void inputLines_data();
    void inputLines();
    void inputSplitAnywhere();
    void roundTripEveryIdentifierAndLength();
    void roundTripOverLine();
    void slcanPeer();
};

void TestCanbusMessages::initTestCase()
{
    // The call returns the handler it replaces; catchLog forwards to it and cleanupTestCase() puts
    // it back.
    previousHandler = qInstallMessageHandler(catchLog);
}

void TestCanbusMessages::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
}

void TestCanbusMessages::outputLines_data()
{
    QTest::addColumn<int>("canId");
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<QList<QByteArray> >("pieces");
    QTest::addColumn<QByteArray>("lines");
    QTest::newRow("defaults, one chunk") << 1 << 2 << QList<QByteArray>{QByteArray::fromHex("12ab")}
                                         << QByteArray::fromHex("7430303132313261620d");
    // Four bytes at DataLength 2 make two frames, 12ab and cdef, each with its own identifier and
    // length.
    QTest::newRow("two chunks, no byte lost") << 1 << 2 << QList<QByteArray>{QByteArray::fromHex("12abcdef")}
                                              << QByteArrayLiteral("t001212ab\rt0012cdef\r");
    // The first piece sends 12ab and leaves cd waiting; ef then completes the second chunk to
    // cdef.
    QTest::newRow("a rest waits for more") << 1 << 2
                                           << QList<QByteArray>{QByteArray::fromHex("12abcd"), QByteArray::fromHex("ef")}
                                           << QByteArrayLiteral("t001212ab\rt0012cdef\r");
    // The identifier is padded with zeros to three digits; eight bytes is the largest chunk
    // accepted.
    QTest::newRow("identifier 0, eight bytes") << 0 << 8 << QList<QByteArray>{QByteArray::fromHex("0001020304050607")}
                                               << QByteArrayLiteral("t00080001020304050607\r");
    QTest::newRow("identifier 999, one byte each") << 999 << 1 << QList<QByteArray>{QByteArray::fromHex("ff0a")}
                                                   << QByteArrayLiteral("t9991ff\rt99910a\r");
}

void TestCanbusMessages::outputLines()
{
    QFETCH(int, canId);
    QFETCH(int, dataLength);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QByteArray, lines);
    SerialLine line;
    CanbusOutputMessage output;
    line.connectRequests(&output, SIGNAL(output(QByteArray)));
    configure(output, canId, dataLength);
    QVERIFY(line.initialise());
    QVERIFY(output._initialise());
    for (const QByteArray& piece : pieces)
        output.read(piece);
    QTRY_COMPARE_WITH_TIMEOUT(line.peer().received.size(), lines.size(), waitMs);
    QCOMPARE(line.peer().received, lines);
}

void TestCanbusMessages::outputRefuses_data()
{
    QTest::addColumn<int>("canId");
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<QString>("error");
    // The line has a single digit for the length and three decimal digits for the identifier, so a
    // value such as 10 or 1234 would shift the fields after it.
    QTest::newRow("no data") << 1 << 0 << QStringLiteral("\"DataLength\" must be between 1 and 8, not 0");
    QTest::newRow("negative length") << 1 << -1 << QStringLiteral("\"DataLength\" must be between 1 and 8, not -1");
    QTest::newRow("nine bytes") << 1 << 9 << QStringLiteral("\"DataLength\" must be between 1 and 8, not 9");
    QTest::newRow("length of two digits") << 1 << 10 << QStringLiteral("\"DataLength\" must be between 1 and 8, not 10");
    QTest::newRow("identifier of four digits") << 1234 << 2
                                               << QStringLiteral("\"CanID\" must be between 0 and 999, not 1234");
    QTest::newRow("negative identifier") << -1 << 2 << QStringLiteral("\"CanID\" must be between 0 and 999, not -1");
}

void TestCanbusMessages::outputRefuses()
{
    QFETCH(int, canId);
    QFETCH(int, dataLength);
    QFETCH(QString, error);
    CanbusOutputMessage output;
    configure(output, canId, dataLength);
    QSignalSpy lines(&output, &CanbusOutputMessage::output);
    QVERIFY(!output._initialise());
    QCOMPARE(output.getState(), BaseDevice::Failed);
    QVERIFY2(output.getError().contains(error), qPrintable(output.getError()));
    // Enough data for several chunks at any positive length in the table, six of them at length
    // 10, so silence comes from the refused initialisation and not from waiting for more bytes.
    output.read(QByteArray(64, 'x'));
    QCOMPARE(lines.count(), 0);
}

void TestCanbusMessages::inputLines_data()
{
    QTest::addColumn<QList<QByteArray> >("pieces");
    QTest::addColumn<QByteArrayList>("outputs");
    QTest::addColumn<QStringList>("log");
    // The value filled in is the length character read from the line, not the number of data
    // digits that followed.
    const QString badLength = QStringLiteral("CanbusDevice 1: Error: Invalid data length (%1)");
    QTest::newRow("defaults") << QList<QByteArray>{"t00121234\r"} << QByteArrayList{QByteArray::fromHex("1234")}
                              << QStringList();
    QTest::newRow("upper-case data") << QList<QByteArray>{"t0012ABCD\r"} << QByteArrayList{QByteArray::fromHex("abcd")}
                                     << QStringList();
    // The line is consistent in itself, three bytes announced and three carried, but the default
    // DataLength is 2.
    QTest::newRow("another length") << QList<QByteArray>{"t0013123456\r"} << QByteArrayList()
                                    << QStringList{badLength.arg(3)};
    // A frame for another identifier is no error: it is dropped without a log line.
    QTest::newRow("another identifier") << QList<QByteArray>{"t00221234\r"} << QByteArrayList() << QStringList();
    QTest::newRow("data not hexadecimal") << QList<QByteArray>{"t0012XYZW\r"} << QByteArrayList()
                                          << QStringList{QStringLiteral("CanbusDevice 1: Error: Can't decode data")};
    // Identifiers are read as decimal, so 7FF cannot be parsed, and the logged prefix carries no
    // number.
    QTest::newRow("hexadecimal identifier")
        << QList<QByteArray>{"t7FF21234\r"} << QByteArrayList()
        << QStringList{QStringLiteral("CanbusDevice: Error: can't parse address string ('7FF')")};
    // The announced 2 agrees with DataLength, but one digit follows where two bytes need four. The
    // log still names the announced length.
    QTest::newRow("odd number of data digits") << QList<QByteArray>{"t00121\r"} << QByteArrayList()
                                               << QStringList{badLength.arg(2)};
    QTest::newRow("more digits than announced") << QList<QByteArray>{"t0012123456\r"} << QByteArrayList()
                                                << QStringList{badLength.arg(2)};
    QTest::newRow("length not a digit") << QList<QByteArray>{"t001x1234\r"} << QByteArrayList()
                                        << QStringList{badLength.arg(QStringLiteral("x"))};
    QTest::newRow("two lines in one piece") << QList<QByteArray>{"t0012AAAA\rt0012BBBB\r"}
                                            << QByteArrayList{QByteArray::fromHex("aaaa"), QByteArray::fromHex("bbbb")}
                                            << QStringList();
    // The first piece ends inside the header, before the length digit, so the start of a line has
    // to be kept between calls.
    QTest::newRow("line split over two pieces") << QList<QByteArray>{"t001", "21234\r"}
                                                << QByteArrayList{QByteArray::fromHex("1234")} << QStringList();
    QTest::newRow("carriage return before the line")
        << QList<QByteArray>{"\rt00121234\r"} << QByteArrayList{QByteArray::fromHex("1234")} << QStringList();
    // O and z end with a carriage return of their own, but the bell stands directly before the t,
    // so a frame must also be found when its line begins with something else.
    QTest::newRow("adapter acknowledgements between lines")
        << QList<QByteArray>{"O\r\at00121234\rz\rt0012ffff\r"}
        << QByteArrayList{QByteArray::fromHex("1234"), QByteArray::fromHex("ffff")} << QStringList();
    // The overlong start must be gone before its carriage return arrives: the expected log is
    // empty, whereas a complete line with too many digits is reported as an invalid length.
    QTest::newRow("line without its end, then a whole one")
        << QList<QByteArray>{"t0012" + QByteArray(40, '1'), "\rt00125678\r"}
        << QByteArrayList{QByteArray::fromHex("5678")} << QStringList();
}

void TestCanbusMessages::inputLines()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QByteArrayList, outputs);
    QFETCH(QStringList, log);
    SerialLine line;
    CanbusInputMessage input;
    line.deliverAnswers(&input, [&input](const QByteArray& bytes) { input.read(bytes); });
    QVERIFY(line.initialise());
    QVERIFY(input._initialise());
    QSignalSpy spy(&input, &CanbusInputMessage::output);
    // Discards what earlier tests or the initialisation logged, so the comparison below covers
    // these pieces alone.
    takeLog();
    QVERIFY(line.sendEach(pieces));
    QCOMPARE(emissions(spy), outputs);
    QCOMPARE(takeLog(), log);
}

void TestCanbusMessages::inputSplitAnywhere()
{
    const QByteArray lines = QByteArrayLiteral("t00121234\rt0012abcd\r");
    const QByteArrayList expected{QByteArray::fromHex("1234"), QByteArray::fromHex("abcd")};
    SerialLine line;
    CanbusInputMessage input;
    line.deliverAnswers(&input, [&input](const QByteArray& bytes) { input.read(bytes); });
    QVERIFY(line.initialise());
    QVERIFY(input._initialise());
    QSignalSpy spy(&input, &CanbusInputMessage::output);
    // The 20 bytes are cut at 1 to 19, so both parts hold something, and cut 10 falls exactly
    // between the two lines. The same device serves all cuts, so a rest left over from one would
    // spoil the next.
    for (int cut = 1; cut < lines.size(); ++cut) {
        spy.clear();
        QVERIFY(line.sendEach({lines.left(cut), lines.mid(cut)}));
        QVERIFY2(emissions(spy) == expected, qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
}

void TestCanbusMessages::roundTripEveryIdentifierAndLength()
{
    CanbusOutputMessage output;
    CanbusInputMessage input;
    // Both devices live in the same thread, so the connection is direct: input has read the lines
    // by the time output.read() returns, and no wait is needed.
    connect(&output, &CanbusOutputMessage::output, &input, &CanbusInputMessage::read);
    QSignalSpy spy(&input, &CanbusInputMessage::output);
    // The fixed seed gives the same data on every run, so a failure can be repeated.
    QRandomGenerator random(25);
    for (int dataLength = 1; dataLength <= 8; ++dataLength) {
        for (int canId = 0; canId <= 999; ++canId) {
            configure(output, canId, dataLength);
            configure(input, canId, dataLength);
            QVERIFY(output._initialise());
            QVERIFY(input._initialise());
            spy.clear();
            // Three whole chunks, so nothing is left waiting at the end and exactly three
            // emissions are expected.
            const QByteArray data = randomBytes(random, 3 * dataLength);
            // Given in two pieces that need not end on a chunk.
            const int cut = random.bounded(data.size() + 1);
            // The cut lies between 0 and the full size, so either piece may be empty. With length
            // 2 and a cut at 3, the first call sends one frame and keeps one byte for the second
            // call.
            output.read(data.left(cut));
            output.read(data.mid(cut));
            if (joined(spy) != data || spy.count() != 3)
                QFAIL(qPrintable(QStringLiteral("identifier %1, length %2: %3 became %4")
                                     .arg(canId)
                                     .arg(dataLength)
                                     .arg(QString::fromLatin1(data.toHex()), QString::fromLatin1(joined(spy).toHex()))));
        }
    }
    // None of the 8000 combinations may have made a device log a diagnostic.
    QCOMPARE(takeLog(), QStringList());
}

void TestCanbusMessages::roundTripOverLine()
{
    // The peer echoes every line: the transport hands it back as the answer.
    SerialLine line;
    CanbusOutputMessage output;
    CanbusInputMessage input;
    line.connectRequests(&output, SIGNAL(output(QByteArray)));
    line.deliverAnswers(&input, [&input](const QByteArray& bytes) { input.read(bytes); });
    QVERIFY(line.initialise());
    QSignalSpy spy(&input, &CanbusInputMessage::output);
    QRandomGenerator random(7);
    for (int dataLength = 1; dataLength <= 8; ++dataLength) {
        // The limit is excluded, so this gives 0 to 999, the whole range CanID accepts.
        const int canId = random.bounded(1000);
        configure(output, canId, dataLength);
        configure(input, canId, dataLength);
        QVERIFY(output._initialise());
        QVERIFY(input._initialise());
        // The initialised devices are reused for each length, so the earlier emissions have to go
        // before the sizes are compared.
        spy.clear();
        const QByteArray data = randomBytes(random, 4 * dataLength);
        output.read(data);
        // The lines travel to the peer and back through the event loop, so wait until as many
        // bytes have returned as were sent.
        QTRY_COMPARE_WITH_TIMEOUT(joined(spy).size(), data.size(), waitMs);
        QCOMPARE(joined(spy), data);
    }
}

void TestCanbusMessages::slcanPeer()
{
    // Identifiers 0 to 9 read the same in decimal and in hexadecimal, so an
    // slcan host reads and writes the same frames as this system's adapter.
    constexpr int frames = 10;
    SerialLine line;
    QVERIFY(line.initialise());
    // Closed before the script starts, so that the script can take the peer's place at peerPath().
    line.closePeer();
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(LINEPROTOCOLS_TEST_DATA "/slcan_peer.py"),
                                                    line.peerPath(), QString::number(frames)});
    QVERIFY(peer.waitForStarted(waitMs));
    // Nothing is sent until the script has reported that it is ready, or the first frame could
    // come too early for it.
    QTRY_VERIFY_WITH_TIMEOUT(peer.canReadLine(), waitMs);
    QCOMPARE(peer.readLine().trimmed(), QByteArrayLiteral("ready"));

    CanbusOutputMessage output;
    CanbusInputMessage input;
    line.connectRequests(&output, SIGNAL(output(QByteArray)));
    line.deliverAnswers(&input, [&input](const QByteArray& bytes) { input.read(bytes); });
    QSignalSpy spy(&input, &CanbusInputMessage::output);
    QRandomGenerator random(9);
    for (int canId = 0; canId < frames; ++canId) {
        // Identifiers 0 to 9 give the lengths 1 to 8 and then 1 and 2, so each length occurs at
        // least once.
        const int dataLength = canId % 8 + 1;
        configure(output, canId, dataLength);
        configure(input, canId, dataLength);
        QVERIFY(output._initialise());
        QVERIFY(input._initialise());
        spy.clear();
        const QByteArray data = randomBytes(random, dataLength);
        output.read(data);
        QTRY_VERIFY_WITH_TIMEOUT(peer.canReadLine(), waitMs);
        // The script reports each frame as identifier, colon and data: identifier 3 carries 4
        // bytes, so its line is "3:" and eight hexadecimal digits.
        QCOMPARE(peer.readLine().trimmed(), QByteArray::number(canId) + ':' + data.toHex());
        // The way back is checked next: the same data must come from the script as exactly one
        // frame.
        QVERIFY(line.pullUntil([&] { return spy.count() == 1; }));
        QCOMPARE(spy.at(0).at(0).toByteArray(), data);
    }
    // The peer may already have ended while the test's event loop ran.
    QVERIFY(peer.state() == QProcess::NotRunning || peer.waitForFinished(waitMs));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(peer.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestCanbusMessages)
#include "tst_canbusmessages.moc"
