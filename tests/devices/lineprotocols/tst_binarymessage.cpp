/*
 * Checks the telegram a BinaryMessage builds from hexadecimal text, with and without its CRC, and
 * which calls make it emit. The parameters are set as text, _initialise() accepts or refuses them,
 * and after that postInitialisation(), update() and updateCondition() can lead to output. One test
 * follows the bytes through a SerialLine to its peer, while the others watch the output signal
 * directly. The CRC is also compared with the one Python's crcmod computes.
 */
#include "devices/lineprotocols/binarymessage.h"

#include "serialline.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using QuarnTest::SerialLine;

namespace {

// Upper limit in milliseconds for one wait. A wait ends as soon as its condition holds, so the
// full time is spent only on a failure.
constexpr int waitMs = 30000;

void configure(BinaryMessage& device, const QString& hex, bool addCrc)
{
    device.setParam(QStringLiteral("HexMessage"), hex);
    device.setParam(QStringLiteral("addCrc"), addCrc ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace

class TestBinaryMessage : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test goes by the slot names: a slot ending in _data fills the table for the slot of the
    // same name without that ending, which then runs once for each row.
    void telegram_data();
    void telegram();
    void refusesText_data();
    void refusesText();
    void crcMatchesCrcmod();
    void emissionSwitches_data();
    void emissionSwitches();
};

void TestBinaryMessage::telegram_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<bool>("addCrc");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("description");
    QTest::newRow("defaults") << QStringLiteral("00FF") << false << QByteArray::fromHex("00ff") << QStringLiteral("0x00FF");
    // The CRC goes out low byte first: for 00 FF it is 0xF041, so 41 F0 follows the data.
    QTest::newRow("with CRC") << QStringLiteral("00FF") << true << QByteArray::fromHex("00ff41f0")
                              << QStringLiteral("0x00FF");
    // Prefixes and blanks are left out of the bytes but stay in the description, which puts 0x
    // before the text as entered, hence the doubled 0x0x00.
    QTest::newRow("prefixes and a blank") << QStringLiteral("0x00 0xFF") << false << QByteArray::fromHex("00ff")
                                          << QStringLiteral("0x0x00 0xFF");
    QTest::newRow("lower case, Modbus request with CRC")
        << QStringLiteral("010300000001") << true << QByteArray::fromHex("010300000001840a")
        << QStringLiteral("0x010300000001");
    // Without data the CRC keeps its start value 0xFFFF, so two bytes still go out.
    QTest::newRow("empty with CRC") << QString() << true << QByteArray::fromHex("ffff") << QStringLiteral("0x");
}

void TestBinaryMessage::telegram()
{
    QFETCH(QString, hex);
    QFETCH(bool, addCrc);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, description);
    SerialLine line;
    BinaryMessage message;
    line.connectRequests(&message, SIGNAL(output(QByteArray)));
    configure(message, hex, addCrc);
    QVERIFY(line.initialise());
    // Connected before _initialise(), so an emission made there would count towards the two
    // expected below.
    QSignalSpy spy(&message, &BinaryMessage::output);
    QVERIFY(message._initialise());
    QCOMPARE(message.description(), description);
    // postInitialisation() and update() each emit the telegram once, which is why the peer gets it
    // twice.
    message.postInitialisation();
    message.update();
    QTRY_COMPARE_WITH_TIMEOUT(line.peer().received.size(), 2 * bytes.size(), waitMs);
    QCOMPARE(line.peer().received, bytes + bytes);
    QCOMPARE(spy.count(), 2);
}

void TestBinaryMessage::refusesText_data()
{
    QTest::addColumn<QString>("hex");
    QTest::newRow("upper-case prefix") << QStringLiteral("0X00FF");
    QTest::newRow("not a hexadecimal digit") << QStringLiteral("00G1");
    QTest::newRow("odd number of digits") << QStringLiteral("ABC");
    // An ordinary integer parser would take the pair "+1" as a number, but it is not two
    // hexadecimal digits.
    QTest::newRow("signed byte") << QStringLiteral("+1FF");
}

void TestBinaryMessage::refusesText()
{
    QFETCH(QString, hex);
    BinaryMessage message;
    configure(message, hex, true);
    QSignalSpy spy(&message, &BinaryMessage::output);
    // Must be announced before _initialise() logs the text; Qt Test also fails the test if the
    // message does not come.
    QTest::ignoreMessage(QtDebugMsg, "BinaryMessage: Error: Can't decode data");
    QVERIFY(!message._initialise());
    QCOMPARE(message.getState(), BaseDevice::Failed);
    QVERIFY2(message.getError().contains(QStringLiteral("\"HexMessage\": \"%1\" is not whole bytes").arg(hex)),
             qPrintable(message.getError()));
    message.postInitialisation();
    message.update();
    message.updateCondition(true);
    QCOMPARE(spy.count(), 0);
}

void TestBinaryMessage::crcMatchesCrcmod()
{
    const QStringList messages{QStringLiteral("00FF"), QStringLiteral("010300000001"), QStringLiteral("11030006000B"),
                               QStringLiteral("FFFFFFFFFFFFFFFF"), QStringLiteral("00")};
    QProcess crcmod;
    // Python's error output goes to the test's own, so standard output holds nothing but the CRC
    // lines.
    crcmod.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    crcmod.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral("-c"),
                             QStringLiteral("import sys, crcmod.predefined\n"
                                            "crc = crcmod.predefined.mkCrcFun('modbus')\n"
                                            "for m in sys.argv[1:]: print('%04x' % crc(bytes.fromhex(m)))")}
                     + messages);
    QVERIFY(crcmod.waitForFinished(waitMs));
    QCOMPARE(crcmod.exitCode(), 0);
    // Trimming removes the newline after the last CRC, which split() would otherwise turn into an
    // extra empty entry.
    const QList<QByteArray> crcs = crcmod.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(crcs.size(), messages.size());
    for (int i = 0; i < messages.size(); ++i) {
        BinaryMessage message;
        configure(message, messages.at(i), true);
        QSignalSpy spy(&message, &BinaryMessage::output);
        QVERIFY(message._initialise());
        // postInitialisation() is not called here, so this update() accounts for the single
        // emission.
        message.update();
        QCOMPARE(spy.count(), 1);
        const QByteArray emitted = spy.at(0).at(0).toByteArray();
        const quint16 crc = crcs.at(i).toUShort(nullptr, 16);
        QByteArray expected = QByteArray::fromHex(messages.at(i).toLatin1());
        // crcmod prints the CRC as a number, f041 for 00FF; the low byte 41 is appended before the
        // high byte f0.
        expected.append(static_cast<char>(crc & 0xff)).append(static_cast<char>(crc >> 8));
        QCOMPARE(emitted, expected);
    }
}

void TestBinaryMessage::emissionSwitches_data()
{
    QTest::addColumn<QString>("onUpdate");
    QTest::addColumn<QString>("onTrue");
    QTest::addColumn<QString>("onFalse");
    QTest::addColumn<QString>("emits");
    // u: update(), t: updateCondition(true), f: updateCondition(false).
    QTest::newRow("defaults") << "true" << "false" << "false" << "u";
    QTest::newRow("not on update") << "false" << "false" << "false" << "";
    QTest::newRow("on condition true") << "false" << "true" << "false" << "t";
    QTest::newRow("on either condition") << "false" << "true" << "true" << "tf";
}

void TestBinaryMessage::emissionSwitches()
{
    QFETCH(QString, onUpdate);
    QFETCH(QString, onTrue);
    QFETCH(QString, onFalse);
    QFETCH(QString, emits);
    BinaryMessage message;
    message.setParam(QStringLiteral("emitOnUpdate"), onUpdate);
    message.setParam(QStringLiteral("emitOnConditionTrue"), onTrue);
    message.setParam(QStringLiteral("emitOnConditionFalse"), onFalse);
    // HexMessage and addCrc keep their defaults, which give the telegram 00 FF without a CRC.
    QVERIFY(message._initialise());
    QString seen;
    connect(&message, &BinaryMessage::output, this, [&seen](const QByteArray& bytes) {
        QCOMPARE(bytes, QByteArray::fromHex("00ff"));
        seen.append(QLatin1Char('*'));
    });
    QString actual;
    for (const QChar call : QStringLiteral("utf")) {
        // The signal is delivered within the call, so a longer seen afterwards ties the emission
        // to this very call.
        const int before = seen.size();
        if (call == QLatin1Char('u'))
            message.update();
        else
            message.updateCondition(call == QLatin1Char('t'));
        if (seen.size() > before)
            actual.append(call);
    }
    QCOMPARE(actual, emits);
}

QTEST_GUILESS_MAIN(TestBinaryMessage)
#include "tst_binarymessage.moc"
