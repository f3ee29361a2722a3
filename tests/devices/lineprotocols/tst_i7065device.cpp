/*
 * Checks the queries an i7065device sends on update() and the values it reads from the answers.
 * Module ties the device to a SerialLine, and its poll() calls update() for each piece and has the
 * peer answer with that piece. Successive updates alternate between a query starting with # and
 * one starting with $. An answer is an exclamation mark, two address digits, a decimal value and a
 * carriage return, and it may arrive spread over several polls.
 */
#include "devices/lineprotocols/i7065device.h"

#include "devicetesthelpers.h"
#include "serialline.h"

#include <QSignalSpy>
#include <QTest>

using QuarnTest::SerialLine;
using QuarnTest::channelOutputs;

namespace {

const QString deviceName = QStringLiteral("i7065");

/// An I-7065 module on a pty: each query is answered with the next piece.
struct Module
{
    // Connects both directions in advance; nothing is sent until initialise() has been called and
    // poll() drives the device.
    Module()
    {
        device.setObjectName(deviceName);
        line.connectRequests(&device);
        line.deliverAnswers(&device, [this](const QByteArray& answer) { device.read(answer, deviceName); });
    }
    // The line comes first, and the device is not initialised if the line fails.
    bool initialise() { return line.initialise() && device._initialise(); }
    bool poll(const QList<QByteArray>& pieces)
    {
        return line.answerEach(pieces, [this] { device.update(); });
    }

    // Declared before device, so it is destroyed after it and outlives the device connected to it.
    SerialLine line;
    i7065device device;
};

} // namespace

class TestI7065Device : public QObject
{
    Q_OBJECT
private slots:
    void queries_data();
    void queries();
    void silentBeforeInitialisation();
    void answers_data();
    void answers();
    void answerSplitAnywhere();
};

void TestI7065Device::queries_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QByteArray>("queries");
    QTest::addColumn<QString>("description");
    QTest::newRow("defaults") << QStringLiteral("1") << QStringLiteral("1")
                              << QByteArrayLiteral("#011\r$01C1\r#011\r$01C1\r") << QStringLiteral("ADC DI #1");
    // Address and channel are set in decimal but sent in hexadecimal: 26 becomes 1A and 10 becomes
    // A, which gives #1AA and $1ACA.
    QTest::newRow("address 26, channel 10") << QStringLiteral("26") << QStringLiteral("10")
                                           << QByteArrayLiteral("#1AA\r$1ACA\r#1AA\r$1ACA\r")
                                           << QStringLiteral("ADC DI #26");
}

void TestI7065Device::queries()
{
    QFETCH(QString, address);
    QFETCH(QString, channel);
    QFETCH(QByteArray, queries);
    QFETCH(QString, description);
    Module module;
    module.device.setParam(QStringLiteral("address"), address);
    module.device.setParam(QStringLiteral("channel"), channel);
    QVERIFY(module.initialise());
    QCOMPARE(module.device.description(), description);
    // A bare carriage return is an empty line without a value; it only completes the poll, as the
    // queries are what counts here.
    QVERIFY(module.poll({"\r", "\r"}));
    // The alternation goes on across a re-initialisation.
    module.device._deinitialise();
    QVERIFY(module.device._initialise());
    QVERIFY(module.poll({"\r", "\r"}));
    QCOMPARE(module.line.peer().received, queries);
}

void TestI7065Device::silentBeforeInitialisation()
{
    Module module;
    QVERIFY(module.line.initialise());
    QSignalSpy writes(&module.device, &i7065device::write);
    QSignalSpy outputs(&module.device, &i7065device::output);
    // Neither call may have an effect yet. The first query after initialisation is still #011, so
    // the early update() did not advance the alternation either.
    module.device.update();
    module.device.read(QByteArrayLiteral("!0100012\r"));
    QCOMPARE(writes.count(), 0);
    QCOMPARE(outputs.count(), 0);
    QVERIFY(module.device._initialise());
    QVERIFY(module.poll({"!0100012\r"}));
    QCOMPARE(module.line.peer().received, QByteArrayLiteral("#011\r"));
    QCOMPARE(channelOutputs(outputs), QStringLiteral("1=12"));
}

void TestI7065Device::answers_data()
{
    QTest::addColumn<QList<QByteArray> >("pieces");
    QTest::addColumn<QString>("outputs");
    // After the mark and the address 01 come the digits 00012, read as 12; the expected text lists
    // each output as channel=value.
    QTest::newRow("value 12") << QList<QByteArray>{"!0100012\r"} << QStringLiteral("1=12");
    QTest::newRow("negative value") << QList<QByteArray>{"!01-0012\r"} << QStringLiteral("1=-12");
    QTest::newRow("another address") << QList<QByteArray>{"!0200012\r"} << QString();
    // The value is decimal, so the A makes the whole answer void instead of ending the number
    // early.
    QTest::newRow("letters among the value") << QList<QByteArray>{"!01000A2\r"} << QString();
    QTest::newRow("too short") << QList<QByteArray>{"!012\r"} << QString();
    QTest::newRow("not an answer") << QList<QByteArray>{"?0100012\r"} << QString();
    // The second piece comes after another query has gone out, so the device must keep the
    // unfinished answer across an update().
    QTest::newRow("split after the fourth character") << QList<QByteArray>{"!010", "0012\r"} << QStringLiteral("1=12");
    QTest::newRow("echo of the query in front") << QList<QByteArray>{"#011\r!0100034\r"} << QStringLiteral("1=34");
    QTest::newRow("two answers, empty lines between") << QList<QByteArray>{"\r\r!0100001\r\r!0100002\r"}
                                                      << QStringLiteral("1=1 1=2");
    // Without its carriage return the answer may still be growing, so nothing is output.
    QTest::newRow("no carriage return yet") << QList<QByteArray>{"!0100012"} << QString();
}

void TestI7065Device::answers()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QString, outputs);
    Module module;
    QVERIFY(module.initialise());
    QSignalSpy spy(&module.device, &i7065device::output);
    QVERIFY(module.poll(pieces));
    QCOMPARE(channelOutputs(spy), outputs);
}

void TestI7065Device::answerSplitAnywhere()
{
    const QByteArray answer = QByteArrayLiteral("!0100012\r");
    Module module;
    QVERIFY(module.initialise());
    QSignalSpy spy(&module.device, &i7065device::output);
    // The nine bytes are cut at 1 to 8. Each round polls twice, so every round starts with the
    // same kind of query.
    for (int cut = 1; cut < answer.size(); ++cut) {
        spy.clear();
        QVERIFY(module.poll({answer.left(cut), answer.mid(cut)}));
        QVERIFY2(channelOutputs(spy) == QStringLiteral("1=12"), qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(channelOutputs(spy))));
    }
}

QTEST_GUILESS_MAIN(TestI7065Device)
#include "tst_i7065device.moc"
