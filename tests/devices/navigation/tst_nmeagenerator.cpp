/*
 * Feeds values into a NmeaGenerator and compares the sentences it emits with fixed texts, with
 * expected sentence kinds and with what an external parser reads back. Tests that use a device
 * share one path: enable() switches sentences on and initialises the device, a Sentences recorder
 * is attached, inputs are fed in a chosen order, and the recorded lists are checked. That order
 * matters, since a sentence goes out on the input that completes or refreshes its values. The
 * coordinate and empty-field tests skip the device and call NmeaHelper directly.
 */
#include "devices/navigation/nmeagenerator.h"
#include "devices/navigation/nmeahelper.h"
#include "navigationtesthelpers.h"
#include "testenvironment.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cmath>
#include <limits>

namespace {

// Every sentence the generator writes, checking that each text comes with
// the same bytes.
class Sentences : public QObject
{
public:
    // The recorder is the context object of both connections, so they end when it is destroyed.
    // Tests declare it after the device, which means it goes first and the device pointer is still
    // valid until then.
    explicit Sentences(NmeaGenerator* device)
    {
        connect(device, qOverload<QString>(&NmeaGenerator::output), this,
                [this](const QString& phrase) { list << phrase; });
        connect(device, qOverload<QByteArray>(&NmeaGenerator::output), this,
                [this](const QByteArray& phrase) { bytes << phrase; });
    }
    bool consistent() const
    {
        // The sizes must match before the loop, which uses positions in list to index bytes. A
        // phrase sent through one overload but not the other is caught here.
        if (list.size() != bytes.size())
            return false;
        for (int i = 0; i < list.size(); ++i) {
            if (list.at(i).toLatin1() != bytes.at(i))
                return false;
        }
        return true;
    }
    // The sentence identifiers, such as "GPGGA".
    QStringList kinds() const
    {
        // "$GPHDT,123.4,T*31" loses its "$" through mid(1), and the part before the first comma
        // leaves "GPHDT". A proprietary sentence comes out as "PFEC" or "PTPSR".
        QStringList out;
        for (const QString& phrase : list)
            out << phrase.mid(1).section(QLatin1Char(','), 0, 0);
        return out;
    }
    QStringList list;
    QList<QByteArray> bytes;
};

// Parameters are set before _initialise(), with each sentence name doubling as the parameter name.
// The helper has to return void because QVERIFY expands to a plain return on failure.
void enable(NmeaGenerator& device, const QStringList& sentences)
{
    for (const QString& name : sentences)
        device.setParam(name, QStringLiteral("true"));
    QVERIFY(device._initialise());
}

// What pynmea2 reads from the sentences, one object per sentence.
QJsonArray parsedByReference(const QStringList& sentences)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(NAVIGATION_TEST_DATA "/parse_sentences.py")});
    // Each failure path returns an empty array, so the caller notices it by comparing the number
    // of parsed objects with the number of sentences.
    if (!python.waitForStarted())
        return {};
    // The sentences already end in "\r\n", so they are joined with nothing between them. Closing
    // the write channel afterwards gives the script its end of input.
    python.write(sentences.join(QString()).toLatin1());
    python.closeWriteChannel();
    QJsonArray parsed;
    // A parser that timed out or was killed by a signal still shows exit code 0.
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        qWarning().noquote() << python.readAllStandardError();
        return parsed;
    }
    // The script prints one JSON object per line. Splitting at the newlines leaves an empty piece
    // after the last one, which must not be counted as a sentence.
    for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            parsed << QJsonDocument::fromJson(line).object();
    }
    return parsed;
}

} // namespace

// Qt Test runs the private slots in the order declared here, and calls a slot ending in _data
// first to supply the rows for the slot it is named after.
class TestNmeaGenerator : public QObject
{
    Q_OBJECT
private slots:
    void examples();
    void coordinates_data();
    void coordinates();
    void triggers_data();
    void triggers();
    void reinitialise();
    void helperEmptyFields_data();
    void helperEmptyFields();
    void referenceParser();
};

void TestNmeaGenerator::examples()
{
    NmeaGenerator device;
    enable(device, {QStringLiteral("HDT"), QStringLiteral("PFEC")});
    Sentences out(&device);
    // Pitch alone produces nothing. The roll completes the attitude, so the first PFEC goes out
    // with an empty heading field; the heading then triggers HDT and a second PFEC, now filled in.
    device.inputPitch(1.23);
    device.inputRoll(-0.45);
    device.inputHeading(123.4);
    QCOMPARE(out.list, (QStringList{"$PFEC,GPatt,,1.23,-0.45T*1E\r\n", "$GPHDT,123.4,T*31\r\n",
                                    "$PFEC,GPatt,123.4,1.23,-0.45T*34\r\n"}));
    QVERIFY(out.consistent());
}

void TestNmeaGenerator::coordinates_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("latitude");
    QTest::addColumn<QString>("text");
    // 0.1173 degrees times 60 is 7.038 minutes, written after the two-digit degrees as "07.03800".
    QTest::newRow("48.1173") << 48.1173 << true << QStringLiteral("4807.03800");
    QTest::newRow("48.05") << 48.05 << true << QStringLiteral("4803.00000");
    // 0.99999993 degrees is 59.9999958 minutes, which rounds to 60.00000 at five decimals. The
    // carry has to reach the degrees, or the text would read "4860.00000".
    QTest::newRow("minutes round up to a degree") << 48.99999993 << true << QStringLiteral("4900.00000");
    // The sign is dropped from the text: -33.5 gives 33 degrees and 30 minutes, the same digits as
    // its northern counterpart.
    QTest::newRow("south") << -33.5 << true << QStringLiteral("3330.00000");
    QTest::newRow("zero") << 0.0 << true << QStringLiteral("0000.00000");
    // Longitudes have three degree digits where latitudes have two, so 11 becomes "011" and the
    // row for -0.25 starts with "000".
    QTest::newRow("longitude") << 11.516666666666667 << false << QStringLiteral("01131.00000");
    QTest::newRow("west") << -0.25 << false << QStringLiteral("00015.00000");
    // A value with no valid spelling yields an empty string, whether it is out of range or not a
    // number.
    QTest::newRow("latitude beyond the pole") << 91.0 << true << QString();
    QTest::newRow("not a number") << std::nan("") << false << QString();
}

void TestNmeaGenerator::coordinates()
{
    QFETCH(double, value);
    QFETCH(bool, latitude);
    QFETCH(QString, text);
    QCOMPARE(latitude ? NmeaHelper::latitudeText(value) : NmeaHelper::longitudeText(value), text);
}

void TestNmeaGenerator::triggers_data()
{
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QString>("inputs");
    QTest::addColumn<QStringList>("kinds");

    // Inputs: a letter per slot (o lon, a lat, h height, d heading, p pitch,
    // r roll, f fix quality, b baseline fix), then the value.
    QTest::newRow("position waits for both halves") << QStringList{"GGA", "RMC"}
                                                    << QStringLiteral("h5 f1 d10 a48 o11 a49 o12")
                                                    << QStringList{"GPGGA", "GPRMC", "GPGGA", "GPRMC"};
    // Whichever half of the position arrives second triggers the sentence. In the row above, a49
    // is likewise silent until o12 completes a new pair, so the new latitude is not mixed with the
    // old longitude.
    QTest::newRow("longitude first") << QStringList{"GGA"} << QStringLiteral("h5 f1 o11 a48")
                                     << QStringList{"GPGGA"};
    QTest::newRow("GGA waits for the fix quality") << QStringList{"GGA"} << QStringLiteral("a48 o11 h5 f2")
                                                   << QStringList{"GPGGA"};
    // r2 completes PFEC and b4 completes PTPSR; d10 then sends HDT, PFEC, PTPSR and RMC in that
    // order. GGA is enabled but stays silent, because neither height nor fix quality was given.
    QTest::newRow("heading feeds four") << QStringList{"GGA", "HDT", "PFEC", "PTPSR", "RMC"}
                                        << QStringLiteral("a48 o11 p1 r2 b4 d10")
                                        << QStringList{"PFEC", "PTPSR", "GPHDT", "PFEC", "PTPSR", "GPRMC"};
    QTest::newRow("PTPSR waits for the baseline fix") << QStringList{"PTPSR"} << QStringLiteral("p1 d3 b2")
                                                      << QStringList{"PTPSR"};
    QTest::newRow("baseline fix out of range ignored") << QStringList{"PTPSR"} << QStringLiteral("p1 b6 b-1")
                                                       << QStringList();
    QTest::newRow("non-finite heights refused") << QStringList{"GGA"} << QStringLiteral("a48 o11 f1 hnan hinf h-inf")
                                                << QStringList();
    // h5 sends the first GGA and hnan sends none. The sentence on f2 shows that the refused value
    // did not wipe out the stored height.
    QTest::newRow("refused height keeps the last") << QStringList{"GGA"} << QStringLiteral("a48 o11 f1 h5 hnan f2")
                                                   << QStringList{"GPGGA", "GPGGA"};
    QTest::newRow("non-finite headings refused") << QStringList{"HDT", "PFEC", "PTPSR", "RMC"}
                                                 << QStringLiteral("a48 o11 p1 r2 b4 dnan dinf")
                                                 << QStringList{"PFEC", "PTPSR"};
    // With b1 in place, p1 sends PTPSR, and r2 sends PFEC followed by PTPSR. The four non-finite
    // inputs around them add nothing.
    QTest::newRow("non-finite pitch and roll refused") << QStringList{"PFEC", "PTPSR"}
                                                       << QStringLiteral("b1 pnan rinf p1 rnan r2 p-inf")
                                                       << QStringList{"PTPSR", "PFEC", "PTPSR"};
    QTest::newRow("nothing enabled") << QStringList() << QStringLiteral("a48 o11 h5 f1 d3 p1 r2 b1")
                                     << QStringList();
}

void TestNmeaGenerator::triggers()
{
    QFETCH(QStringList, enabled);
    QFETCH(QString, inputs);
    QFETCH(QStringList, kinds);

    NmeaGenerator device;
    enable(device, enabled);
    Sentences out(&device);
    for (const QString& input : inputs.split(QLatin1Char(' '))) {
        const double value = input.mid(1).toDouble();
        switch (input.at(0).toLatin1()) {
        case 'o': device.inputLongitude(value); break;
        case 'a': device.inputLatitude(value); break;
        case 'h': device.inputHeight(value); break;
        case 'd': device.inputHeading(value); break;
        case 'p': device.inputPitch(value); break;
        case 'r': device.inputRoll(value); break;
        case 'f': device.inputFixQuality(int(value)); break;
        case 'b': device.inputBaselineFix(int(value)); break;
        }
    }
    QCOMPARE(out.kinds(), kinds);
    QVERIFY(out.consistent());
    // Matching kinds alone would not reveal a non-finite number printed inside a sentence, so the
    // text of each one is searched as well.
    for (const QString& phrase : out.list)
        QVERIFY2(!phrase.contains(QLatin1String("nan"), Qt::CaseInsensitive)
                     && !phrase.contains(QLatin1String("inf"), Qt::CaseInsensitive),
                 qPrintable(phrase));
}

void TestNmeaGenerator::helperEmptyFields_data()
{
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<QString>("fields");
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // The phrases are built while the rows are set up, and each row keeps just the stretch around
    // the blank fields. Here the height between ",1,,," and ",M" is missing while its unit stays,
    // so later fields keep their positions.
    QTest::newRow("GGA height") << NmeaHelper::generateGGA(48, 11, nan, 1) << QStringLiteral(",1,,,,M,0,M,,,*");
    QTest::newRow("RMC course and variation")
        << NmeaHelper::generateRMC(48, 11, 1.0, -inf, QDate(2024, 3, 1), nan, true)
        << QStringLiteral(",1.0,,010324,,W*");
    QTest::newRow("PTPSR heading and pitch") << NmeaHelper::generatePTPSR(inf, nan, 4) << QStringLiteral(",,,R*");
}

// The helpers are public: a value that has no NMEA spelling leaves its field
// empty whoever calls them.
void TestNmeaGenerator::helperEmptyFields()
{
    QFETCH(QString, phrase);
    QFETCH(QString, fields);
    QVERIFY2(phrase.contains(fields), qPrintable(phrase));
    QVERIFY2(!phrase.contains(QLatin1String("nan"), Qt::CaseInsensitive)
                 && !phrase.contains(QLatin1String("inf"), Qt::CaseInsensitive),
             qPrintable(phrase));
}

void TestNmeaGenerator::reinitialise()
{
    NmeaGenerator device;
    enable(device, {QStringLiteral("GGA")});
    Sentences out(&device);
    device.inputFixQuality(1);
    device.inputHeight(5);
    device.inputLatitude(48);
    device.inputLongitude(11);
    QCOMPARE(out.list.size(), 1);
    device._deinitialise();
    // After a restart the old position must be gone: neither the height nor the latitude alone may
    // send a GGA, and the longitude completes a fresh pair. The fix quality is not fed again, yet
    // the second sentence is still expected.
    QVERIFY(device._initialise());
    device.inputHeight(5);
    device.inputLatitude(48);
    QCOMPARE(out.list.size(), 1);
    device.inputLongitude(11);
    QCOMPARE(out.list.size(), 2);
}

// The reference parser accepts every sentence with its checksum and reads
// back the values; times and dates are UTC even where the host is not.
void TestNmeaGenerator::referenceParser()
{
    const QByteArray zone = qgetenv("TZ");
    // This zone is 14 hours ahead of UTC, so a local time in a sentence could not pass for UTC.
    // tzset() makes the C library read the changed variable.
    qputenv("TZ", "Pacific/Kiritimati");
    tzset();

    NmeaGenerator device;
    enable(device, {QStringLiteral("GGA"), QStringLiteral("HDT"), QStringLiteral("PFEC"), QStringLiteral("PTPSR"),
                    QStringLiteral("RMC")});
    Sentences out(&device);
    // The clock may tick while the inputs run, so it is read on both sides and a sentence may
    // carry either second, or either date around midnight.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    device.inputFixQuality(4);
    device.inputHeight(545.44);
    device.inputBaselineFix(4);
    device.inputRoll(-0.456);
    device.inputPitch(1.234);
    device.inputLatitude(-48.1173);
    device.inputLongitude(-11.516666666666667);
    device.inputHeading(123.44);
    const QDateTime after = QDateTime::currentDateTimeUtc();

    // The zone is put back before the first check, because a failing check returns at once and
    // would leave it changed. A null array means the variable was not set, which differs from
    // being set to an empty value.
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();

    // Pitch, arriving after roll and baseline fix, sends the first PFEC and PTPSR; longitude sends
    // GGA; heading sends the last four.
    QCOMPARE(out.kinds(), (QStringList{"PFEC", "PTPSR", "GPGGA", "GPHDT", "PFEC", "PTPSR", "GPRMC"}));
    const QJsonArray parsed = parsedByReference(out.list);
    QCOMPARE(parsed.size(), out.list.size());
    const QStringList times{before.toString(QStringLiteral("HHmmss")), after.toString(QStringLiteral("HHmmss"))};
    for (const QJsonValue& value : parsed) {
        const QJsonObject sentence = value.toObject();
        const QJsonArray data = sentence.value(QStringLiteral("data")).toArray();
        const QString type = sentence.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("GGA") || type == QLatin1String("RMC")) {
            // The expected values are negative, hence the plus sign. Five decimals of a minute
            // round by at most 0.000005 / 60, about 0.000000083 degrees, which stays within the
            // tolerance.
            QVERIFY(std::fabs(sentence.value(QStringLiteral("latitude")).toDouble() + 48.1173) < 1e-7);
            QVERIFY(std::fabs(sentence.value(QStringLiteral("longitude")).toDouble() + 11.516666666666667) < 1e-7);
            QVERIFY2(times.contains(sentence.value(QStringLiteral("time")).toString()),
                     qPrintable(sentence.value(QStringLiteral("time")).toString()));
        }
        if (type == QLatin1String("GGA")) {
            QCOMPARE(data.at(5).toString(), QStringLiteral("4"));
            QCOMPARE(data.at(8).toString(), QStringLiteral("545.4"));
        } else if (type == QLatin1String("RMC")) {
            QCOMPARE(data.at(1).toString(), QStringLiteral("A"));
            // No speed was fed to the device, so the field is empty rather than zero.
            QCOMPARE(data.at(6).toString(), QString());
            QVERIFY(data.at(7).toString() == QLatin1String("123.4") || data.at(7).toString() == QLatin1String("123.4"));
            QVERIFY(sentence.value(QStringLiteral("date")).toString() == before.toString(QStringLiteral("ddMMyy"))
                    || sentence.value(QStringLiteral("date")).toString() == after.toString(QStringLiteral("ddMMyy")));
        } else if (type == QLatin1String("HDT")) {
            QCOMPARE(data.at(0).toString(), QStringLiteral("123.4"));
        }
    }
    // Index 4 is the second PFEC, where the roll of -0.456 is rounded to -0.46. The checksum is
    // copied from the sentence itself, so this compares the text before it; the parser run covers
    // the checksum.
    QCOMPARE(out.list.at(4), QStringLiteral("$PFEC,GPatt,123.4,1.23,-0.46T")
                                 + out.list.at(4).mid(out.list.at(4).indexOf(QLatin1Char('*'))));
    QVERIFY(out.list.at(5).startsWith(QStringLiteral("$PTPSR,ATT,N,")));
    // PTPSR keeps three decimals where PFEC has one for the heading and two for the pitch: 123.44
    // becomes "123.440".
    QVERIFY(out.list.at(5).contains(QStringLiteral(",,123.440,1.234,R*")));
}

QUARN_TEST_MAIN(TestNmeaGenerator)
#include "tst_nmeagenerator.moc"
