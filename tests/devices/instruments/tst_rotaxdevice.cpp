/*
 * Checks a sensor device that is polled with a single byte and answers with frames of 7-bit
 * groups, lowest group first, closed by a byte with the top bit set. The Sensor fixture joins the
 * device to a simulated serial line: update() sends the poll, the line returns the next piece, and
 * read() takes it in. The device keeps unfinished bytes between reads, so the tests cover split,
 * joined, overlong and echoed answers. The line is initialised before polling starts.
 */
#include "devices/instruments/rotaxdevice.h"

#include "devicetesthelpers.h"
#include "serialline.h"

#include <QSignalSpy>
#include <QTest>

using QuarnTest::SerialLine;

namespace {

/// A sensor on a pty: each poll is answered with the next piece.
struct Sensor
{
    // Both callbacks refer to this object's own members, so a Sensor has to stay where it was
    // built.
    Sensor()
    {
        line.connectRequests(&rotax);
        line.deliverAnswers(&rotax, [this](const QByteArray& answer) { rotax.read(answer); });
    }
    bool poll(const QList<QByteArray>& pieces)
    {
        // One update() goes with each piece, so an answer in two pieces spans two polls and the
        // second poll must not drop the first half.
        return line.answerEach(pieces, [this] { rotax.update(); });
    }

    SerialLine line;
    RotaxDevice rotax;
};

// Each string becomes one piece, so the split between strings is the split between answers.
QList<QByteArray> hexPieces(std::initializer_list<const char*> pieces)
{
    QList<QByteArray> bytes;
    for (const char* piece : pieces)
        bytes.append(QByteArray::fromHex(piece));
    return bytes;
}

} // namespace

class TestRotaxDevice : public QObject
{
    Q_OBJECT
private slots:
    void pollByte_data();
    void pollByte();
    void refusesAddressText();
    void frames_data();
    void frames();
    void framesSplitAnywhere();
};

void TestRotaxDevice::pollByte_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("polls");
    // An empty address makes pollByte() skip initialisation, which shows that the device already
    // polls at address 1.
    QTest::newRow("before initialisation") << QString() << QByteArray::fromHex("81");
    QTest::newRow("address 1") << QStringLiteral("1") << QByteArray::fromHex("81");
    QTest::newRow("address 200") << QStringLiteral("200") << QByteArray::fromHex("c8");
    // The poll byte is the address with the top bit set: 72 is 48 in hex and becomes c8. 200 is c8
    // already, so both addresses send the same byte.
    QTest::newRow("address 72") << QStringLiteral("72") << QByteArray::fromHex("c8");
}

void TestRotaxDevice::pollByte()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, polls);
    Sensor sensor;
    QVERIFY(sensor.line.initialise());
    if (!address.isEmpty()) {
        sensor.rotax.setParam(QStringLiteral("address"), address);
        QVERIFY(sensor.rotax._initialise());
    }
    QVERIFY(sensor.poll(hexPieces({"0581"})));
    QCOMPARE(sensor.line.peer().received, polls);
}

void TestRotaxDevice::refusesAddressText()
{
    RotaxDevice rotax;
    rotax.setParam(QStringLiteral("address"), QStringLiteral("first"));
    QVERIFY(!rotax._initialise());
    QCOMPARE(rotax.getState(), BaseDevice::Failed);
    QVERIFY2(rotax.getError().contains(QStringLiteral("cannot be parsed as integer")), qPrintable(rotax.getError()));
}

void TestRotaxDevice::frames_data()
{
    QTest::addColumn<QList<QByteArray> >("pieces");
    QTest::addColumn<QuarnTest::Values>("values");
    QTest::newRow("one group") << hexPieces({"0581"}) << QuarnTest::Values{5};
    // 7f is 127 and the next group counts 128 times its value: 127 + 1 x 128 = 255.
    QTest::newRow("two groups") << hexPieces({"7f0181"}) << QuarnTest::Values{255};
    // The fourth group counts 128 x 128 x 128 = 2097152. The closing byte is 80 here and ff in the
    // next row, so only its top bit matters.
    QTest::newRow("four groups, any end marker") << hexPieces({"0000000180"}) << QuarnTest::Values{2097152};
    QTest::newRow("largest value") << hexPieces({"7f7f7f7fff"}) << QuarnTest::Values{268435455};
    QTest::newRow("frame split over two answers") << hexPieces({"7f01", "81"}) << QuarnTest::Values{255};
    QTest::newRow("two frames in one answer") << hexPieces({"05810681"}) << QuarnTest::Values{5, 6};
    // Four groups, 28 bits, are the limit. A fifth makes the frame void up to its marker, and the
    // next row shows that reading resumes right after it.
    QTest::newRow("five groups give nothing") << hexPieces({"010203040581"}) << QuarnTest::Values{};
    QTest::newRow("five groups, then a good frame") << hexPieces({"0102030405810681"}) << QuarnTest::Values{6};
    // The poll byte has its top bit set, so an echo looks like a marker with no groups before it
    // and has to give no value.
    QTest::newRow("echo of the poll byte") << hexPieces({"81", "0581"}) << QuarnTest::Values{5};
    // The device must remember across answers that the frame is overlong. If it merely emptied its
    // buffer, 08 09 81 would be read as 8 + 9 x 128 = 1160.
    QTest::newRow("echo in front of the answer") << hexPieces({"810581"}) << QuarnTest::Values{5};
    QTest::newRow("long run without a marker stays overlong")
        << hexPieces({"01020304050607", "0809", "81", "0281"}) << QuarnTest::Values{2};
}

void TestRotaxDevice::frames()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QuarnTest::Values, values);
    Sensor sensor;
    QVERIFY(sensor.line.initialise());
    QVERIFY(sensor.rotax._initialise());
    QSignalSpy spy(&sensor.rotax, &RotaxDevice::output);
    QVERIFY(sensor.poll(pieces));
    QCOMPARE(QuarnTest::outputs(spy), values);
}

void TestRotaxDevice::framesSplitAnywhere()
{
    // The echo of the poll byte and two frames.
    const QByteArray answer = QByteArray::fromHex("817f01810000000180");
    Sensor sensor;
    QVERIFY(sensor.line.initialise());
    QVERIFY(sensor.rotax._initialise());
    QSignalSpy spy(&sensor.rotax, &RotaxDevice::output);
    // The cuts cover the eight places between the nine bytes. One Sensor serves them all, so bytes
    // left over from one round would spoil the next.
    for (int cut = 1; cut < answer.size(); ++cut) {
        spy.clear();
        QVERIFY(sensor.poll({answer.left(cut), answer.mid(cut)}));
        // The parentheses around the list keep its comma from being read as a separator of macro
        // arguments.
        QVERIFY2(QuarnTest::outputs(spy) == (QuarnTest::Values{255, 2097152}), qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
}

QTEST_GUILESS_MAIN(TestRotaxDevice)
#include "tst_rotaxdevice.moc"
