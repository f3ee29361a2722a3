/*
 * Checks a converter device that asks with "#", its address in hex and a carriage return, and
 * reads channel values from the answer. The Module fixture puts the device on a simulated serial
 * line and can deliver answers either to every listener or addressed to the device by name. An
 * answer is held until its carriage return, then split into signed decimal fields or four-digit
 * hex groups, numbered from channel 0. The tests compare all outputs as "channel=value" text.
 */
#include "devices/lineprotocols/adcdevice.h"

#include "devicetesthelpers.h"
#include "serialline.h"

#include <QSignalSpy>
#include <QTest>

using QuarnTest::SerialLine;
using QuarnTest::channelOutputs;

namespace {

const QString deviceName = QStringLiteral("adc");

/// A DCON module on a pty: each poll is answered with the next piece.
struct Module
{
    explicit Module(bool addressed = false)
    {
        // The name has to match the one passed with addressed answers. An empty name stands for an
        // answer sent to every listener.
        adc.setObjectName(deviceName);
        line.connectRequests(&adc);
        line.deliverAnswers(&adc, [this, addressed](const QByteArray& answer) {
            adc.read(answer, addressed ? deviceName : QString());
        });
    }
    // The line comes first, and a failure there leaves the device uninitialised.
    bool initialise() { return line.initialise() && adc._initialise(); }
    bool poll(const QList<QByteArray>& pieces)
    {
        // A poll goes out for each piece, so an answer in two pieces sees another query in between
        // and must still be put together.
        return line.answerEach(pieces, [this] { adc.update(); });
    }

    SerialLine line;
    AdcDevice adc;
};

} // namespace

class TestAdcDevice : public QObject
{
    Q_OBJECT
private slots:
    void query_data();
    void query();
    void silentBeforeInitialisation();
    void answers_data();
    void answers();
    void answersSplitAnywhere_data();
    void answersSplitAnywhere();
};

void TestAdcDevice::query_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("description");
    QTest::newRow("address 1") << QStringLiteral("1") << QByteArray::fromHex("2330310d") << QStringLiteral("ADC #1");
    // 26 is 1a in hex, sent in lower case. The next row shows that the address itself may be given
    // in hex.
    QTest::newRow("address 26") << QStringLiteral("26") << QByteArray::fromHex("2331610d") << QStringLiteral("ADC #26");
    QTest::newRow("address in hexadecimal") << QStringLiteral("0x1A") << QByteArrayLiteral("#1a\r")
                                            << QStringLiteral("ADC #26");
    QTest::newRow("address 0") << QStringLiteral("0") << QByteArrayLiteral("#00\r") << QStringLiteral("ADC #0");
    // Two digits are the least, not the limit: 300 is sent as 12c, neither cut nor refused.
    QTest::newRow("address past two digits") << QStringLiteral("300") << QByteArrayLiteral("#12c\r")
                                             << QStringLiteral("ADC #300");
}

void TestAdcDevice::query()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, query);
    QFETCH(QString, description);
    Module module;
    module.adc.setParam(QStringLiteral("address"), address);
    QVERIFY(module.initialise());
    QCOMPARE(module.adc.description(), description);
    QVERIFY(module.poll({QByteArrayLiteral(">+1.0\r")}));
    QCOMPARE(module.line.peer().received, query);
}

void TestAdcDevice::silentBeforeInitialisation()
{
    Module module;
    QVERIFY(module.line.initialise());
    QSignalSpy writes(&module.adc, &AdcDevice::write);
    QSignalSpy outputs(&module.adc, &AdcDevice::output);
    // Before initialisation neither a poll nor an answer has an effect. The single "0=1" at the
    // end shows that the early answer is not kept either.
    module.adc.update();
    module.adc.read(QByteArrayLiteral(">+1.0\r"));
    QCOMPARE(writes.count(), 0);
    QCOMPARE(outputs.count(), 0);

    QVERIFY(module.adc._initialise());
    QVERIFY(module.poll({QByteArrayLiteral(">+1.0\r")}));
    // Without an address set, the device asks address 1.
    QCOMPARE(module.line.peer().received, QByteArrayLiteral("#01\r"));
    QCOMPARE(writes.count(), 1);
    QCOMPARE(channelOutputs(outputs), QStringLiteral("0=1"));
}

void TestAdcDevice::answers_data()
{
    QTest::addColumn<QList<QByteArray> >("pieces");
    QTest::addColumn<bool>("addressed");
    QTest::addColumn<QString>("outputs");
    const QString decimalPair = QStringLiteral("0=1.234 1=-0.5");
    // A sign starts each new field, so no separator is needed between +01.234 and -00.500.
    QTest::newRow("signed decimal fields") << QList<QByteArray>{">+01.234-00.500\r"} << false << decimalPair;
    QTest::newRow("no carriage return yet") << QList<QByteArray>{">+01.234-00.500"} << false << QString();
    QTest::newRow("split, addressed") << QList<QByteArray>{">+01.2", "34-00.500\r"} << true << decimalPair;
    QTest::newRow("split, to every listener") << QList<QByteArray>{">+01.2", "34-00.500\r"} << false << decimalPair;
    // Without signs, each four digits make one channel: 0A3F is 2623 and 1B2C is 6956. The FFFF
    // row shows that the groups are unsigned.
    QTest::newRow("hexadecimal groups") << QList<QByteArray>{">0A3F1B2C\r"} << false << QStringLiteral("0=2623 1=6956");
    QTest::newRow("hexadecimal FFFF") << QList<QByteArray>{">FFFF\r"} << false << QStringLiteral("0=65535");
    // Eight characters would also fit two hex groups, so the signs have to decide the format.
    QTest::newRow("signed fields of eight characters are decimal")
        << QList<QByteArray>{">+123+456\r"} << false << QStringLiteral("0=123 1=456");
    QTest::newRow("field that does not read") << QList<QByteArray>{">+1.5ABC\r"} << false << QString();
    QTest::newRow("text before the first sign") << QList<QByteArray>{"12+3.5\r"} << false << QStringLiteral("0=3.5");
    // Four characters long like a hex group, but the point rules that out and the text is read as
    // one decimal number. With three characters, as in the next row, nothing is emitted.
    QTest::newRow("unsigned, not hexadecimal") << QList<QByteArray>{">12.5\r"} << false << QStringLiteral("0=12.5");
    QTest::newRow("shorter than a group") << QList<QByteArray>{">1.5\r"} << false << QString();
    QTest::newRow("error answer of the module") << QList<QByteArray>{"?01\r"} << false << QString();
    QTest::newRow("blanks ignored") << QList<QByteArray>{"> +01.0 +02.0\r"} << false << QStringLiteral("0=1 1=2");
    // Other devices' sentences may reach every listener. Despite its signed fields this one gives
    // nothing, and the carriage return arriving later must not complete it.
    QTest::newRow("NMEA sentence to every listener ignored")
        << QList<QByteArray>{"$GPGGA-1.5+2.5*4F", "\r"} << false << QString();
    // Addressed to the device, the same text is read: the part before the first sign is dropped,
    // -1.5 is channel 0, and "+2.5*4F" does not read as a number.
    QTest::newRow("NMEA-like text addressed to the device")
        << QList<QByteArray>{"$GPGGA-1.5+2.5*4F", "\r"} << true << QStringLiteral("0=-1.5");
    // Channel numbers restart and the format is chosen again for each answer, so hex can follow
    // decimal in one piece.
    QTest::newRow("two answers in one piece") << QList<QByteArray>{">+1.0\r>0A3F\r"} << false
                                             << QStringLiteral("0=1 0=2623");
    QTest::newRow("hexadecimal answer then decimal") << QList<QByteArray>{">0A3F\r>+1.0\r"} << false
                                                     << QStringLiteral("0=2623 0=1");
    QTest::newRow("identical answers, both whole") << QList<QByteArray>{">+1.0\r>+1.0\r"} << false
                                                   << QStringLiteral("0=1 0=1");
    // The start of the second answer has to survive the handling of the first, though their texts
    // are the same.
    QTest::newRow("identical answers, second still arriving")
        << QList<QByteArray>{">+1.0\r>+1.", "0\r"} << false << QStringLiteral("0=1 0=1");
    QTest::newRow("noise in front of an answer") << QList<QByteArray>{"x>+1.0\r"} << false << QStringLiteral("0=1");
}

void TestAdcDevice::answers()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(bool, addressed);
    QFETCH(QString, outputs);
    Module module(addressed);
    QVERIFY(module.initialise());
    QSignalSpy spy(&module.adc, &AdcDevice::output);
    QVERIFY(module.poll(pieces));
    QCOMPARE(channelOutputs(spy), outputs);
}

void TestAdcDevice::answersSplitAnywhere_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("outputs");
    QTest::newRow("decimal") << QByteArrayLiteral(">+01.234-00.500\r") << QStringLiteral("0=1.234 1=-0.5");
    QTest::newRow("hexadecimal") << QByteArrayLiteral(">0A3F1B2C\r") << QStringLiteral("0=2623 1=6956");
    // Cut after ">+123", the first piece already holds a readable number. It must wait for the
    // carriage return, or the channel would come out early.
    QTest::newRow("signed integers") << QByteArrayLiteral(">+123+456\r") << QStringLiteral("0=123 1=456");
}

void TestAdcDevice::answersSplitAnywhere()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, outputs);
    Module module;
    QVERIFY(module.initialise());
    QSignalSpy spy(&module.adc, &AdcDevice::output);
    // The last cut leaves only the carriage return for the second piece. The same Module is used
    // throughout, so a remainder from one round would show in the next.
    for (int cut = 1; cut < answer.size(); ++cut) {
        spy.clear();
        QVERIFY(module.poll({answer.left(cut), answer.mid(cut)}));
        QVERIFY2(channelOutputs(spy) == outputs, qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(channelOutputs(spy))));
    }
}

QTEST_GUILESS_MAIN(TestAdcDevice)
#include "tst_adcdevice.moc"
