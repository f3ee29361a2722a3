/*
 * Feeds AIS sentences to an AISDevice in awkward pieces and compares the payloads, fill values and
 * debug lines that come out. Messages records both output signals, and DebugLines records the
 * complaints. One test replays a fixture stream, while the table-driven one covers joining,
 * abandoned fragments and refused fields. The recorders are connected before the first read, since
 * signals emitted earlier would be lost.
 */
#include "devices/navigation/aisdevice.h"
#include "navigationtesthelpers.h"
#include "testenvironment.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Both outputs of every message, checked to agree, as "payload/fill".
class Messages : public QObject
{
public:
    explicit Messages(AISDevice* device)
    {
        connect(device, qOverload<QString, int>(&AISDevice::output), this,
                [this](const QString& payload, int fill) { list << payload + QLatin1Char('/') + QString::number(fill); });
        connect(device, qOverload<QString>(&AISDevice::output), this,
                [this](const QString& joined) { withDigit << joined; });
    }
    // The two lists are filled by separate signals, so a missing or doubled emission on either
    // side shows up as a difference in size.
    bool consistent() const
    {
        if (list.size() != withDigit.size())
            return false;
        for (int i = 0; i < list.size(); ++i) {
            // Without the slash, "AAABBB/4" becomes "AAABBB4", the form the one-argument signal
            // carries. AIS payload characters do not include a slash, so nothing else is removed.
            if (QString(list.at(i)).remove(QLatin1Char('/')) != withDigit.at(i))
                return false;
        }
        return true;
    }
    QStringList list;
    QStringList withDigit;
};

// The checksum is the XOR of the characters between '!' and '*', which is why the body is passed
// without its '!'. Padding keeps a small sum at two digits, so 7 is written as 07.
QByteArray sentence(const QByteArray& body)
{
    quint8 sum = 0;
    for (char c : body)
        sum ^= static_cast<quint8>(c);
    return '!' + body + '*' + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\r\n";
}

} // namespace

class TestAisDevice : public QObject
{
    Q_OBJECT
private slots:
    void generatedStream();
    void fragments_data();
    void fragments();
};

// Messages whose payloads reference decoders read back to their fields,
// in sentences cut at random places.
void TestAisDevice::generatedStream()
{
    const QByteArray stream = fixtureBytes(QStringLiteral("ais_stream.nmea"));
    const QJsonArray expected = QJsonDocument::fromJson(fixtureBytes(QStringLiteral("ais_expected.json"))).array();
    // An unreadable or malformed fixture ends up as an empty array; without this check the test
    // could pass with nothing to compare.
    QVERIFY(!expected.isEmpty());
    QStringList wanted;
    for (const QJsonValue& row : expected)
        wanted << row.toArray().at(0).toString() + QLatin1Char('/') + QString::number(row.toArray().at(1).toInt());

    AISDevice device;
    QVERIFY(device._initialise());
    Messages messages(&device);
    DebugLines debug;
    for (const QByteArray& chunk : randomChunks(stream, 1234))
        device.read(chunk);
    QCOMPARE(messages.list, wanted);
    QVERIFY(messages.consistent());
    QCOMPARE(DebugLines::lines(), QStringList());
}

void TestAisDevice::fragments_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("debug");

    const QByteArray single = sentence("AIVDM,1,1,,A,15M67FC000G?ufbE`FepT@3n00Sa,0");
    const QByteArray first = sentence("AIVDM,2,1,3,B,55P5TL01VIaAL@7WKO@mBplU@<PDhh000000001S;AJ::4A80?4i@E53,0");
    const QByteArray second = sentence("AIVDM,2,2,3,B,1@0000000000000,2");
    QTest::newRow("one sentence") << QList<QByteArray>{single} << QStringList{"15M67FC000G?ufbE`FepT@3n00Sa/0"}
                                  << QStringList();
    QTest::newRow("two sentences")
        << QList<QByteArray>{first + second}
        << QStringList{"55P5TL01VIaAL@7WKO@mBplU@<PDhh000000001S;AJ::4A80?4i@E531@0000000000000/2"} << QStringList();
    // A sentence ends in two checksum digits, CR and LF, so cutting off 3 bytes separates the two
    // digits.
    QTest::newRow("split before the last digit") << QList<QByteArray>{single.left(single.size() - 3), single.right(3)}
                                                 << QStringList{"15M67FC000G?ufbE`FepT@3n00Sa/0"} << QStringList();
    // A second fragment with no first one pending is an error, and no payload comes out.
    QTest::newRow("second without first") << QList<QByteArray>{second} << QStringList() << QStringList{"ERR"};
    QTest::newRow("new first replaces the pending one")
        << QList<QByteArray>{first, sentence("AIVDM,2,1,4,B,AAA,0"), sentence("AIVDM,2,2,4,B,BBB,4")}
        << QStringList{"AAABBB/4"} << QStringList();
    // The complete sentence is delivered and also discards the pending first fragment, so the
    // second fragment arrives as an orphan and gives ERR.
    QTest::newRow("single while pending") << QList<QByteArray>{first, single, second}
                                          << QStringList{"15M67FC000G?ufbE`FepT@3n00Sa/0"}
                                          << QStringList{"ERR"};
    // Unlike an orphan, a fragment whose sequence number differs from the pending one (5 against
    // 3) produces neither a message nor a debug line.
    QTest::newRow("other sequence abandons") << QList<QByteArray>{first, sentence("AIVDM,2,2,5,B,XX,2")}
                                             << QStringList() << QStringList();
    QTest::newRow("count 10") << QList<QByteArray>{sentence("AIVDM,10,1,,A,X,0")} << QStringList()
                              << QStringList{"ERR"};
    QTest::newRow("number 0") << QList<QByteArray>{sentence("AIVDM,1,0,,A,X,0")} << QStringList()
                              << QStringList{"ERR"};
    QTest::newRow("sequence 10") << QList<QByteArray>{sentence("AIVDM,2,1,10,A,X,0")} << QStringList()
                                 << QStringList{"ERR"};
    // A payload character carries six bits, so at most five of them can be filling.
    QTest::newRow("fill 6") << QList<QByteArray>{sentence("AIVDM,1,1,,A,X,6")} << QStringList()
                            << QStringList{"ERR"};
    QTest::newRow("empty fill") << QList<QByteArray>{sentence("AIVDM,1,1,,A,X,")} << QStringList()
                                << QStringList{"ERR"};
    QTest::newRow("too few fields") << QList<QByteArray>{sentence("AIVDM,1,1,,A")} << QStringList()
                                    << QStringList{"ERR"};
    // The message line stops before the '*', so the received checksum appears in the first line
    // alone.
    QTest::newRow("wrong checksum") << QList<QByteArray>{"!AIVDM,1,1,,A,X,0*00\r\n"} << QStringList()
                                    << QStringList{"ais1: CRC check failed! Received CRC: 00; calculated CRC: 7E",
                                                   "Message: !AIVDM,1,1,,A,X,0"};
    QTest::newRow("noise before a split sentence")
        << QList<QByteArray>{QByteArray(400, '#') + single.left(20), single.mid(20)}
        << QStringList{"15M67FC000G?ufbE`FepT@3n00Sa/0"} << QStringList();
}

void TestAisDevice::fragments()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, debug);

    AISDevice device;
    device.setObjectName(QStringLiteral("ais1"));
    Messages out(&device);
    DebugLines lines;
    for (const QByteArray& chunk : chunks)
        device.read(chunk);
    QCOMPARE(out.list, messages);
    QVERIFY(out.consistent());
    QCOMPARE(DebugLines::lines(), debug);
}

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here, after the definition.
QUARN_TEST_MAIN(TestAisDevice)
#include "tst_aisdevice.moc"
