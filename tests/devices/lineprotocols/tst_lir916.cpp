/*
 * Checks the three-byte query a Lir916 sends on update() and the number it reads from the answer.
 * Display ties the device to a SerialLine, and its poll() calls update() for each answer and has
 * the peer reply with it. Address and command are set as text and must each fit in one byte, or
 * _initialise() fails and the device stays silent. Valid answers arrive as numbers on the output
 * signal.
 */
#include "devices/lineprotocols/lir916.h"

#include "devicetesthelpers.h"
#include "serialline.h"

#include <QSignalSpy>
#include <QTest>

using QuarnTest::SerialLine;

namespace {

/// An encoder display on a pty: each query is answered with the next answer.
struct Display
{
    Display()
    {
        // Queries go from the device to the peer, and the peer's bytes come back through input(),
        // so a test only has to call poll().
        line.connectRequests(&lir);
        line.deliverAnswers(&lir, [this](const QByteArray& answer) { lir.input(answer); });
    }
    bool poll(const QList<QByteArray>& answers)
    {
        return line.answerEach(answers, [this] { lir.update(); });
    }

    // Declared before lir, so it is destroyed after the device connected to it.
    SerialLine line;
    Lir916 lir;
};

} // namespace

class TestLir916 : public QObject
{
    Q_OBJECT
private slots:
    void query_data();
    void query();
    void refusesWideBytes_data();
    void refusesWideBytes();
    void silentBeforeInitialisation();
    void answers_data();
    void answers();
};

void TestLir916::query_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("query");
    // A query is the byte 23, the address and the command, with no end mark: 1 and 97 become 01
    // and 61.
    QTest::newRow("defaults") << QStringLiteral("1") << QStringLiteral("97") << QByteArray::fromHex("230161");
    QTest::newRow("address 44") << QStringLiteral("44") << QStringLiteral("97") << QByteArray::fromHex("232c61");
    // The command may also be written with a 0x prefix; 0xFF and 255 give the same byte.
    QTest::newRow("widest bytes") << QStringLiteral("255") << QStringLiteral("0xFF") << QByteArray::fromHex("23ffff");
    QTest::newRow("zero bytes") << QStringLiteral("0") << QStringLiteral("0") << QByteArray::fromHex("230000");
}

void TestLir916::query()
{
    QFETCH(QString, address);
    QFETCH(QString, command);
    QFETCH(QByteArray, query);
    Display display;
    display.lir.setParam(QStringLiteral("address"), address);
    display.lir.setParam(QStringLiteral("command"), command);
    QVERIFY(display.line.initialise());
    QVERIFY(display.lir._initialise());
    // Any answer will do, since only the query is compared.
    QVERIFY(display.poll({"1\r"}));
    QCOMPARE(display.line.peer().received, query);
}

void TestLir916::refusesWideBytes_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // Cut down to one byte, 300 would become 300 - 256 = 44 and reach a different display.
    QTest::newRow("address 300 would query display 44") << QStringLiteral("address") << QStringLiteral("300");
    QTest::newRow("negative address") << QStringLiteral("address") << QStringLiteral("-1");
    // In the same way 353 - 256 = 97, so a truncated value would pass for the default command.
    QTest::newRow("command 353") << QStringLiteral("command") << QStringLiteral("353");
}

void TestLir916::refusesWideBytes()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    Lir916 lir;
    lir.setParam(key, value);
    QSignalSpy writes(&lir, &Lir916::write);
    QVERIFY(!lir._initialise());
    QCOMPARE(lir.getState(), BaseDevice::Failed);
    QVERIFY2(lir.getError().contains(QStringLiteral("\"%1\" must be between 0 and 255").arg(key)),
             qPrintable(lir.getError()));
    // A device that failed to initialise must not query, even when it is updated.
    lir.update();
    QCOMPARE(writes.count(), 0);
}

void TestLir916::silentBeforeInitialisation()
{
    Display display;
    QVERIFY(display.line.initialise());
    QSignalSpy writes(&display.lir, &Lir916::write);
    // Without initialisation no query goes out, and none is made up for later: the count is 1
    // after the single poll.
    display.lir.update();
    QCOMPARE(writes.count(), 0);
    QVERIFY(display.lir._initialise());
    QVERIFY(display.poll({"1\r"}));
    QCOMPARE(writes.count(), 1);
    QCOMPARE(display.line.peer().received, QByteArray::fromHex("230161"));
}

void TestLir916::answers_data()
{
    QTest::addColumn<QList<QByteArray> >("answers");
    QTest::addColumn<QuarnTest::Values>("values");
    // The mark, the blank and the carriage return are removed before the number is read.
    QTest::newRow("marked, with blank and carriage return") << QList<QByteArray>{"> 123.45\r"} << QuarnTest::Values{123.45};
    // No carriage return is needed here: the piece is read as a complete answer.
    QTest::newRow("negative") << QList<QByteArray>{"-0.5"} << QuarnTest::Values{-0.5};
    // Text after the number voids the whole answer; 12.3 is not taken from it.
    QTest::newRow("unit after the number") << QList<QByteArray>{"12.3mm\r"} << QuarnTest::Values{};
    QTest::newRow("one answer per poll") << QList<QByteArray>{">12\r", ">3.4\r"} << QuarnTest::Values{12, 3.4};
    // Blanks are removed everywhere and not just at the ends, so "- 1 2 . 5" reads as -12.5.
    QTest::newRow("blanks inside the number") << QList<QByteArray>{"> - 1 2 . 5\r"} << QuarnTest::Values{-12.5};
}

void TestLir916::answers()
{
    QFETCH(QList<QByteArray>, answers);
    QFETCH(QuarnTest::Values, values);
    Display display;
    QVERIFY(display.line.initialise());
    QVERIFY(display.lir._initialise());
    QSignalSpy spy(&display.lir, &Lir916::output);
    QVERIFY(display.poll(answers));
    QCOMPARE(QuarnTest::outputs(spy), values);
}

// Runs without a graphical display. The moc file is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLir916)
#include "tst_lir916.moc"
