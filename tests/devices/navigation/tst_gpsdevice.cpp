/*
 * Runs NMEA sentences through a GpsDevice and checks what it emits, in which order, and what it
 * logs. Recorder turns the device's many signals into one ordered list, so a table row can state
 * the whole expected result; ClockedGps replaces the clock for the tests of estimated course and
 * speed. The tests go from whole fixture streams, fed directly or over a pseudo-terminal, down to
 * framing, single decoders, buffer limits and refused parameters. In each test parameters are set
 * before _initialise(), and recorders are attached before the sentences under test are read.
 */
#include "devices/navigation/gpsdevice.h"
#include "devices/serial/serialdevice.h"
#include "navigationtesthelpers.h"
#include "ptypair.h"
#include "testenvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>

#include <cmath>

namespace {

// One emission: the signal's short name and its arguments as numbers (a
// time as milliseconds of the day).
struct Emission
{
    QString name;
    // Most signals give one value; a position gives four: latitude, longitude, altitude and fix.
    QVector<double> values;
};

// Every emission of a receiver, in order.
class Recorder : public QObject
{
public:
    explicit Recorder(GpsDevice* device)
    {
        // Builds a slot for a signal with one double. The name is captured as a plain pointer,
        // which is fine for the string literals passed below because they outlive the connections.
        auto number = [this](const char* name) {
            return [this, name](double value) { list << Emission{QString::fromLatin1(name), {value}}; };
        };
        auto integer = [this](const char* name) {
            // The explicit conversion is needed because a braced list of doubles does not accept
            // an int variable without a narrowing error.
            return [this, name](int value) { list << Emission{QString::fromLatin1(name), {double(value)}}; };
        };
        // Phrases go to a list of their own, so the recorder does not show how a phrase is ordered
        // against the values decoded from it.
        connect(device, &GpsDevice::outputPhrase, this, [this](const QString& phrase) { phrases << phrase; });
        connect(device, &GpsDevice::output, this, [this](double lat, double lon, double alt, int fix) {
            list << Emission{QStringLiteral("position"), {lat, lon, alt, double(fix)}};
        });
        connect(device, &GpsDevice::outputTime, this, [this](const QTime& time) {
            list << Emission{QStringLiteral("time"), {double(time.msecsSinceStartOfDay())}};
        });
        // All connections here are direct, as device and recorder live in one thread, so the list
        // is complete as soon as read() returns.
        connect(device, &GpsDevice::outputHeading, this, number("heading"));
        connect(device, &GpsDevice::outputPitch, this, number("pitch"));
        connect(device, &GpsDevice::outputRoll, this, number("roll"));
        connect(device, &GpsDevice::outputYaw, this, number("yaw"));
        connect(device, &GpsDevice::outputBaselineHeading, this, number("baselineHeading"));
        connect(device, &GpsDevice::outputBaselinePitch, this, number("baselinePitch"));
        connect(device, &GpsDevice::outputCourseOverGround, this, number("course"));
        connect(device, &GpsDevice::outputSpeedKnots, this, number("speedKnots"));
        connect(device, &GpsDevice::outputSpeedKmh, this, number("speedKmh"));
        connect(device, &GpsDevice::outputLatitude, this, number("latitude"));
        connect(device, &GpsDevice::outputLongitude, this, number("longitude"));
        connect(device, &GpsDevice::outputAltitude, this, number("altitude"));
        connect(device, &GpsDevice::outputFix, this, integer("fix"));
        connect(device, &GpsDevice::outputBaselineFix, this, integer("baselineFix"));
        connect(device, &GpsDevice::outputLatitudeError, this, number("latitudeError"));
        connect(device, &GpsDevice::outputLongitudeError, this, number("longitudeError"));
        connect(device, &GpsDevice::outputAltitudeError, this, number("altitudeError"));
        connect(device, &GpsDevice::outputSatellitesCount, this, integer("satellites"));
        connect(device, &GpsDevice::outputAuxiliarySatellitesCount, this, integer("auxiliarySatellites"));
        connect(device, &GpsDevice::outputHorizontalAccuracy, this, number("horizontalAccuracy"));
        connect(device, &GpsDevice::outputCorrectionAge, this, number("correctionAge"));
        connect(device, &GpsDevice::outputHdop, this, number("hdop"));
        connect(device, &GpsDevice::outputGeoidSeparation, this, number("geoidSeparation"));
    }

    // "name=value" per emission, numbers to 9 decimals, for readable tables.
    QStringList texts() const
    {
        QStringList out;
        for (const Emission& emission : list) {
            QStringList numbers;
            // The nine decimals always leave a dot, and the pattern removes trailing zeros
            // together with it: 360.000000000 becomes 360, and 592.300000000 becomes 592.3. Zeros
            // before the dot survive because the match has to reach the end.
            for (double value : emission.values)
                numbers << QString::number(value, 'f', 9).remove(QRegExp(QStringLiteral("\\.?0+$")));
            out << emission.name + QLatin1Char('=') + numbers.join(QLatin1Char(','));
        }
        return out;
    }

    QList<Emission> list;
    QStringList phrases;
};

// A receiver whose clock the test sets.
class ClockedGps : public GpsDevice
{
public:
    // The device sees time pass only when a test raises this value, so elapsed times are exact and
    // no test has to sleep.
    double now = 1000.0;

protected:
    double currentTimeSeconds() const override { return now; }
};

// Takes the body with its '$' but leaves that character out of the XOR, as NMEA requires.
// "$GPHDT,1.0,T" therefore gets *34, the sum that the framing rows quote.
QByteArray framed(const QByteArray& body)
{
    quint8 sum = 0;
    for (char c : body.mid(1))
        sum ^= static_cast<quint8>(c);
    return body + '*' + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\r\n";
}

void configure(GpsDevice& device, const QList<QPair<QString, QString>>& params)
{
    // The device puts its object name in front of its checksum and format messages, so the
    // expected debug lines rely on "gps1".
    device.setObjectName(QStringLiteral("gps1"));
    for (const auto& param : params)
        device.setParam(param.first, param.second);
    // Initialising comes after the parameters because it is the step that accepts or refuses them,
    // as refusedParameters() shows.
    QVERIFY(device._initialise());
}

// Everything the device emitted for the reference stream: every good
// sentence decoded once with the parser's values, every bad one refused with
// its two debug lines (`rejections`, the device's own lines only).
void verifyDecodedStream(const Recorder& recorder, const QStringList& rejections)
{
    const QJsonArray expected = QJsonDocument::fromJson(fixtureBytes(QStringLiteral("gps_expected.json"))).array();
    // The lower limit catches a missing or shortened fixture, which would otherwise leave little
    // or nothing to compare.
    QVERIFY(expected.size() >= 2000);
    // Two cursors run through the recorder, one over emissions and one over phrases, because a
    // sentence yields one phrase but any number of emissions, including none.
    int at = 0;
    int phrase = 0;
    QStringList expectedRejections;
    for (const QJsonValue& entry : expected) {
        const QJsonArray row = entry.toArray();
        // A "reject" row holds the message text, the received checksum and the calculated one. It
        // moves neither cursor, so a bad sentence that was decoded after all throws the following
        // comparisons out of step.
        if (row.at(0).toString() == QLatin1String("reject")) {
            expectedRejections << QStringLiteral("gps1: CRC check failed! Received CRC: %1; calculated CRC: %2")
                                      .arg(row.at(2).toString(), row.at(3).toString())
                               << QStringLiteral("Message: ") + row.at(1).toString();
            continue;
        }
        // value() gives an empty string past the end, so a missing phrase fails the comparison
        // instead of reading outside the list.
        QCOMPARE(recorder.phrases.value(phrase++), row.at(1).toString());
        for (const QJsonValue& value : row.at(2).toArray()) {
            const QJsonArray fields = value.toArray();
            // The bound is checked first because at() must not be called with an index past the
            // end.
            QVERIFY2(at < recorder.list.size(), qPrintable(row.at(1).toString()));
            const Emission& emission = recorder.list.at(at++);
            QCOMPARE(emission.name, fields.at(0).toString());
            QCOMPARE(emission.values.size(), fields.size() - 1);
            // Field 0 is the emission's name, so field i belongs to value i - 1. The tolerance
            // absorbs rounding differences in the conversion from degrees and minutes.
            for (int i = 1; i < fields.size(); ++i)
                QVERIFY2(std::fabs(emission.values.at(i - 1) - fields.at(i).toDouble()) < 1e-9,
                         qPrintable(row.at(1).toString() + QLatin1Char(' ') + fields.at(0).toString()));
        }
    }
    // Both cursors must have reached the end; this is what detects surplus emissions or phrases
    // after the last expected one.
    QCOMPARE(at, recorder.list.size());
    QCOMPARE(phrase, recorder.phrases.size());
    QCOMPARE(rejections, expectedRejections);
}

/// The number of sentences of the reference stream the device must decode.
int goodSentenceCount()
{
    const QJsonArray expected = QJsonDocument::fromJson(fixtureBytes(QStringLiteral("gps_expected.json"))).array();
    int count = 0;
    // Rejected rows count 0 and the others 1, which matches the number of phrases the recorder
    // receives for the stream.
    for (const QJsonValue& entry : expected)
        count += entry.toArray().at(0).toString() == QLatin1String("reject") ? 0 : 1;
    return count;
}

} // namespace

class TestGpsDevice : public QObject
{
    Q_OBJECT
private slots:
    void generatedStream();
    void streamOverSerialLine();
    void framing_data();
    void framing();
    void decoders_data();
    void decoders();
    void medianSmoothing();
    void boundedBuffer_data();
    void boundedBuffer();
    void refusedParameters_data();
    void refusedParameters();
    void estimate_data();
    void estimate();
    void staleEstimate();
};

// A stream made by a reference parser, cut at random places.
void TestGpsDevice::generatedStream()
{
    const QByteArray stream = fixtureBytes(QStringLiteral("gps_stream.nmea"));
    QVERIFY(!stream.isEmpty());

    GpsDevice device;
    // With the estimate left on, positions would also produce course and speed values, as in
    // estimate(), and these are not decoded from a sentence.
    configure(device, {{QStringLiteral("approximateVTG"), QStringLiteral("false")}});
    Recorder recorder(&device);
    // Collecting starts after the setup, so the comparison covers just the lines logged while
    // reading.
    DebugLines debug;
    for (const QByteArray& chunk : randomChunks(stream, 4711))
        device.read(chunk);
    verifyDecodedStream(recorder, DebugLines::lines());
}

// The same stream written in random pieces into a pseudo-terminal and read by
// a real serial transport, polled by a timer as a graph would poll it.
void TestGpsDevice::streamOverSerialLine()
{
    const QByteArray stream = fixtureBytes(QStringLiteral("gps_stream.nmea"));
    QuarnTest::PtyPair pair;
    // The test writes to the peer end of the pair, while the serial device opens the other end as
    // if it were a real port.
    QuarnTest::LinePeer peer(pair.peerPath());
    QVERIFY(peer.isOpen());
    SerialDevice serial;
    serial.setParam(QStringLiteral("address"), pair.devicePath());
    QVERIFY(serial._initialise());

    GpsDevice device;
    configure(device, {{QStringLiteral("approximateVTG"), QStringLiteral("false")}});
    Recorder recorder(&device);
    DebugLines debug;
    // The transport hands its bytes straight to the receiver, so the cuts the decoder sees are
    // those of the serial reads, not necessarily those of randomChunks().
    connect(&serial, qOverload<QByteArray>(&SerialDevice::output), &device, &GpsDevice::read);
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, &serial, [&serial] { serial.read(); });
    poll.start();
    for (const QByteArray& chunk : randomChunks(stream, 815))
        peer.send(chunk);

    // The waiting macro runs the event loop, which lets the poll timer fire and the data flow. It
    // ends as soon as the phrase count is right; the two minutes are an upper limit.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.phrases.size(), goodSentenceCount(), 120000);
    poll.stop();
    // Other objects, such as the serial device, may log while the stream runs, so only lines with
    // the receiver's two prefixes are compared.
    const QStringList rejections = DebugLines::lines().filter(
        QRegularExpression(QStringLiteral("^(gps1: CRC check failed|Message: )")));
    verifyDecodedStream(recorder, rejections);
    serial._deinitialise();
}

void TestGpsDevice::framing_data()
{
    QTest::addColumn<bool>("checkCrc");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("phrases");
    QTest::addColumn<QStringList>("debug");

    const QByteArray hdt = framed("$GPHDT,123.4,T");
    const QByteArray vtg = framed("$GPVTG,10.0,T,,M,1.0,N,1.9,K");
    // "$GPHDT,12" is nine characters long, so mid(9) continues with "3.4,T" and the cut falls
    // inside the number 123.4.
    QTest::newRow("split inside the heading") << true << QList<QByteArray>{"$GPHDT,12", hdt.mid(9)}
                                              << QStringList{hdt.trimmed()} << QStringList();
    // The first 16 characters end with the first checksum digit. Taking the sentence as finished
    // there would check half a checksum.
    QTest::newRow("split before the last digit") << true << QList<QByteArray>{hdt.left(16), hdt.mid(16)}
                                                 << QStringList{hdt.trimmed()} << QStringList();
    QTest::newRow("two in one chunk") << true << QList<QByteArray>{hdt + vtg}
                                      << QStringList{hdt.trimmed(), vtg.trimmed()} << QStringList();
    // A new '$' abandons the unfinished GGA without a debug line, and the sentence it starts is
    // read normally.
    QTest::newRow("truncated sentence before a whole one")
        << true << QList<QByteArray>{"$GPGGA,0005" + hdt} << QStringList{hdt.trimmed()} << QStringList();
    QTest::newRow("no star is never decoded") << true << QList<QByteArray>{"$GPHDT,1.0,T\r\n"} << QStringList()
                                              << QStringList();
    // With the check off, the line end can finish a sentence that has no '*'. The CR and LF arrive
    // separately here and must not yield a second phrase.
    QTest::newRow("no star with check off ends at the line end")
        << false << QList<QByteArray>{"$GPHDT,1.0,T\r", "\n"} << QStringList{"$GPHDT,1.0,T"} << QStringList();
    QTest::newRow("wrong checksum with check off") << false << QList<QByteArray>{"$GPHDT,1.0,T*00\r\n"}
                                                   << QStringList{"$GPHDT,1.0,T*00"} << QStringList();
    // Changing 1.0 to 8.0 flips the bits 09 in the sum, so 34 becomes 3D. The digits are accepted
    // in lower case, and the phrase keeps them as received.
    QTest::newRow("lower-case checksum") << true << QList<QByteArray>{"$GPHDT,8.0,T*3d\r\n"}
                                         << QStringList{"$GPHDT,8.0,T*3d"} << QStringList();
    // The length is given because a plain literal would end at the zero byte: 12 characters of
    // sentence, the zero and "junk" make 17. What follows the zero is dropped, and the next chunk
    // completes the sentence with its checksum.
    QTest::newRow("zero byte ends the chunk") << true << QList<QByteArray>{QByteArray("$GPHDT,1.0,T\0junk", 17), "*34"}
                                              << QStringList{"$GPHDT,1.0,T*34"} << QStringList();
    QTest::newRow("wrong checksum") << true << QList<QByteArray>{"$GPHDT,1.0,T*2C\r\n"} << QStringList()
                                    << QStringList{"gps1: CRC check failed! Received CRC: 2C; calculated CRC: 34",
                                                   "Message: $GPHDT,1.0,T"};
    // Digits that are not hexadecimal get a message of their own, as there is no received checksum
    // to report.
    QTest::newRow("checksum not hex") << true << QList<QByteArray>{"$GPHDT,1.0,T*G1\r\n"} << QStringList()
                                      << QStringList{"gps1: invalid NMEA message format", "Message: $GPHDT,1.0,T"};
    // Sentence text must reach the log as data. If it were used as a format string, %s and %n
    // would be interpreted instead of printed.
    QTest::newRow("percent sign logged unchanged")
        << true << QList<QByteArray>{"$GPHDT,%s%n,T*00\r\n"} << QStringList()
        << QStringList{"gps1: CRC check failed! Received CRC: 00; calculated CRC: 06", "Message: $GPHDT,%s%n,T"};
    // Line ends and noise never count against the buffer: a sentence cut by
    // a read survives however much came before it.
    QByteArray noise(300, 'x');
    QTest::newRow("noise before a split sentence")
        << true << QList<QByteArray>{noise + hdt.left(10), hdt.mid(10)} << QStringList{hdt.trimmed()}
        << QStringList();
    // The heading sentence has 19 bytes, so left(30) is all of it and mid(30) is an empty read. It
    // interrupts the VTG, whose last piece, "9,K" with its checksum, then has no '$' before it and
    // is ignored.
    QTest::newRow("long sentence arriving in pieces")
        << true
        << QList<QByteArray>{vtg.left(20), vtg.mid(20, 5) + "\r\n" + hdt.left(30), hdt.mid(30), vtg.mid(25)}
        << QStringList{hdt.trimmed()} << QStringList();
}

void TestGpsDevice::framing()
{
    QFETCH(bool, checkCrc);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, phrases);
    QFETCH(QStringList, debug);

    GpsDevice device;
    configure(device, {{QStringLiteral("checkCRC"), checkCrc ? QStringLiteral("true") : QStringLiteral("false")}});
    Recorder recorder(&device);
    DebugLines lines;
    for (const QByteArray& chunk : chunks)
        device.read(chunk);
    // Phrases are compared rather than decoded values, since these rows are about where a sentence
    // begins and ends, not what it means.
    QCOMPARE(recorder.phrases, phrases);
    QCOMPARE(DebugLines::lines(), debug);
}

void TestGpsDevice::decoders_data()
{
    QTest::addColumn<QByteArray>("sentence");
    QTest::addColumn<QString>("params");
    QTest::addColumn<QStringList>("emissions");
    QTest::addColumn<QStringList>("debug");

    // The end that the first GGA row expects: 4807.038 is 48 degrees and 7.038 minutes, so 48 +
    // 7.038 / 60 = 48.1173. The combined position comes last, after its parts.
    const QStringList ggaTail{"latitude=48.1173", "longitude=11.516666667", "fix=1",
                              "position=48.1173,11.516666667,592.3,1"};
    // 5 minutes and 19.25 seconds make 319250 ms. The altitude is the sum of height and geoid
    // separation, 545.4 + 46.9 = 592.3.
    QTest::newRow("GGA order")
        << QByteArray("$GPGGA,000519.25,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") << QString()
        << QStringList{"time=319250", "satellites=8", "hdop=0.9", "geoidSeparation=46.9", "altitude=592.3"}
               + ggaTail
        << QStringList();
    // With this parameter the separation is still reported but not added, so the altitude stays
    // 545.4. S and W turn the coordinates negative.
    QTest::newRow("GGA orthometric")
        << QByteArray("$GPGGA,000519.25,4807.038,S,01131.000,W,1,08,0.9,545.4,M,46.9,M,,")
        << QStringLiteral("useOrthometricAltitude=true")
        << QStringList{"time=319250",    "satellites=8",           "hdop=0.9",
                       "geoidSeparation=46.9", "altitude=545.4", "latitude=-48.1173",
                       "longitude=-11.516666667", "fix=1", "position=-48.1173,-11.516666667,545.4,1"}
        << QStringList();
    // A correction aged 301 is past the limit of 300 that applies by default here, so fix 4 is
    // lowered to 1 in both the fix and the position.
    QTest::newRow("GGA old correction lowers the fix")
        << QByteArray("$GPGGA,000519,4807.038,N,01131.000,E,4,08,0.9,545.4,M,46.9,M,301,0001") << QString()
        << QStringList{"time=319000", "satellites=8", "hdop=0.9", "geoidSeparation=46.9", "altitude=592.3",
                       "correctionAge=301", "latitude=48.1173", "longitude=11.516666667", "fix=1",
                       "position=48.1173,11.516666667,592.3,1"}
        << QStringList();
    // Lowering must not raise an invalid fix: 0 stays 0 although the correction is just as old.
    QTest::newRow("GGA old correction keeps an invalid fix")
        << QByteArray("$GPGGA,000519,4807.038,N,01131.000,E,0,08,0.9,545.4,M,46.9,M,301,0001") << QString()
        << QStringList{"time=319000", "satellites=8", "hdop=0.9", "geoidSeparation=46.9", "altitude=592.3",
                       "correctionAge=301", "latitude=48.1173", "longitude=11.516666667", "fix=0",
                       "position=48.1173,11.516666667,592.3,0"}
        << QStringList();
    // An age of exactly 300 is still accepted, so the limit itself is inclusive and fix 4 is kept.
    QTest::newRow("GGA correction at the limit")
        << QByteArray("$GPGGA,000519,4807.038,N,01131.000,E,4,08,0.9,545.4,M,46.9,M,300,0001") << QString()
        << QStringList{"time=319000", "satellites=8", "hdop=0.9", "geoidSeparation=46.9", "altitude=592.3",
                       "correctionAge=300", "latitude=48.1173", "longitude=11.516666667", "fix=4",
                       "position=48.1173,11.516666667,592.3,4"}
        << QStringList();
    // The time is sent before the coordinates are examined; an unusable coordinate then stops the
    // rest, including the satellite count and HDOP that are present in the sentence.
    QTest::newRow("GGA empty latitude") << QByteArray("$GPGGA,000519.25,,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")
                                        << QString() << QStringList{"time=319250"} << QStringList();
    QTest::newRow("GGA empty hemisphere")
        << QByteArray("$GPGGA,000519.25,4807.038,,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") << QString()
        << QStringList{"time=319250"} << QStringList();
    // Hemisphere letters must be upper case, unlike the unit of an HDT, where a lower-case t is
    // accepted further down.
    QTest::newRow("GGA lower-case hemisphere")
        << QByteArray("$GPGGA,000519.25,4807.038,N,01131.000,w,1,08,0.9,545.4,M,46.9,M,,") << QString()
        << QStringList{"time=319250"} << QStringList();
    // Counting the sentence name there are 11 fields, and the separation is missing. No altitude
    // is sent, and the position carries 0 because this device has not had a valid altitude yet.
    QTest::newRow("GGA of 11 fields") << QByteArray("$GPGGA,000519.25,4807.038,N,01131.000,E,1,08,0.9,545.4,M")
                                      << QString()
                                      << QStringList{"time=319250", "satellites=8", "hdop=0.9", "latitude=48.1173",
                                                     "longitude=11.516666667", "fix=1",
                                                     "position=48.1173,11.516666667,0,1"}
                                      << QStringList();
    // One fraction digit means tenths: .5 is 500 ms, not 5. The time also comes out although the
    // sentence holds nothing after it.
    QTest::newRow("time with one fraction digit") << QByteArray("$GPGGA,000519.5") << QString()
                                                  << QStringList{"time=319500"} << QStringList();
    QTest::newRow("time with three fraction digits") << QByteArray("$GPRMC,000519.125") << QString()
                                                     << QStringList{"time=319125"} << QStringList();
    // 359 + 5 = 364, which is folded back to 4.
    QTest::newRow("HDT shift past north") << QByteArray("$GPHDT,359.0,T") << QStringLiteral("headingShift=5")
                                          << QStringList{"heading=4"} << QStringList();
    // 10 - 20 = -10, which is folded up to 350.
    QTest::newRow("HDT shift below north") << QByteArray("$GPHDT,10.0,T") << QStringLiteral("headingShift=-20")
                                           << QStringList{"heading=350"} << QStringList();
    // A shift of two whole turns takes 0 to 720, and folding ends at 360, not 0. An unshifted 0,
    // as in the next row, stays 0.
    QTest::newRow("HDT whole turns") << QByteArray("$GPHDT,0.0,T") << QStringLiteral("headingShift=720")
                                     << QStringList{"heading=360"} << QStringList();
    QTest::newRow("HDT lower-case unit") << QByteArray("$GPHDT,0,t") << QString() << QStringList{"heading=0"}
                                         << QStringList();
    QTest::newRow("HDT above 360") << QByteArray("$GPHDT,361,T") << QString() << QStringList()
                                   << QStringList{"Error: NMEA-HDT: wrong heading"};
    QTest::newRow("HDT magnetic") << QByteArray("$GPHDT,10,M") << QString() << QStringList()
                                  << QStringList{"Error: NMEA-HDT: wrong heading"};
    // Mode N produces no values at all, not even a fix of 0, and this is not treated as an error.
    QTest::newRow("PNVGBLS no fix") << QByteArray("$PNVGBLS,1,2,3,4,5,120.5,3.5,N") << QString() << QStringList()
                                    << QStringList();
    // Mode R maps to fix 4; the rows below have F for 5 and A for 1. The heading shift applies to
    // the baseline too: 120.5 + 300 = 420.5, folded to 60.5.
    QTest::newRow("PNVGBLS fixed RTK") << QByteArray("$PNVGBLS,1,2,3,4,5,120.5,3.5,R")
                                       << QStringLiteral("headingShift=300")
                                       << QStringList{"baselineFix=4", "baselineHeading=60.5", "baselinePitch=3.5"}
                                       << QStringList();
    // The fix is sent before the heading is checked, so it remains although the heading is
    // refused. The valid pitch 3.5 after it is not sent.
    QTest::newRow("PNVGBLS bad heading") << QByteArray("$PNVGBLS,1,2,3,4,5,400,3.5,F") << QString()
                                         << QStringList{"baselineFix=5"}
                                         << QStringList{"Error: NMEA-PNVGBLS: wrong heading"};
    QTest::newRow("PNVGBLS bad pitch") << QByteArray("$PNVGBLS,1,2,3,4,5,12,-181,A") << QString()
                                       << QStringList{"baselineFix=1", "baselineHeading=12"}
                                       << QStringList{"Error: NMEA-PNVGBLS: wrong pitch"};
    // -180 is still within the range for yaw, so the limit is inclusive.
    QTest::newRow("PNVGIMU all") << QByteArray("$PNVGIMU,1,-10.5,20.25,-180,x,y,z") << QString()
                                 << QStringList{"roll=-10.5", "pitch=20.25", "yaw=-180"} << QStringList();
    // Values go out in the order roll, pitch, yaw, and the first bad one ends the sentence: the
    // yaw of 30 is valid but never sent.
    QTest::newRow("PNVGIMU bad pitch") << QByteArray("$PNVGIMU,1,-10.5,abc,30,x,y,z") << QString()
                                       << QStringList{"roll=-10.5"}
                                       << QStringList{"Error: NMEA-PNVGIMU: wrong pitch"};
    QTest::newRow("PNVGIMU bad roll") << QByteArray("$PNVGIMU,1,190,1,30,x,y,z") << QString() << QStringList()
                                      << QStringList{"Error: NMEA-PNVGIMU: wrong roll"};
    QTest::newRow("VTG") << QByteArray("$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K") << QString()
                         << QStringList{"course=54.7", "speedKnots=5.5", "speedKmh=10.2"} << QStringList();
    // A refused course also holds back the two speeds, although both are readable.
    QTest::newRow("VTG bad course") << QByteArray("$GPVTG,-1,T,034.4,M,005.5,N,010.2,K") << QString()
                                    << QStringList() << QStringList{"Error: NMEA-VTG: wrong COG"};
    // 12:35:19 is 45319 seconds of the day. The speed comes before the course, in field order, and
    // the coordinates in the sentence give no position emission.
    QTest::newRow("RMC active") << QByteArray("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W")
                                << QString() << QStringList{"time=45319000", "speedKnots=22.4", "course=84.4"}
                                << QStringList();
    // Status V marks the data as void, so the speed and course are withheld while the time is
    // still sent.
    QTest::newRow("RMC void") << QByteArray("$GPRMC,123519,V,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W")
                              << QString() << QStringList{"time=45319000"} << QStringList();
    // Eight fields, counted with the name, are one short of a full GST; the sentence is skipped
    // without a complaint.
    QTest::newRow("GST of 8 fields") << QByteArray("$GPGST,1,2,3,4,5,6,7") << QString() << QStringList()
                                     << QStringList();
    // The last three fields are the errors. The horizontal accuracy combines the first two: the
    // root of 3 * 3 + 4 * 4 is 5.
    QTest::newRow("GST") << QByteArray("$GPGST,1,2,3,4,5,3,4,7") << QString()
                         << QStringList{"latitudeError=3", "longitudeError=4", "horizontalAccuracy=5",
                                        "altitudeError=7"}
                         << QStringList();
    // The accuracy needs both horizontal errors, so it is left out here, while the altitude error
    // does not depend on them.
    QTest::newRow("GBS missing longitude error")
        << QByteArray("$GPGBS,1,0.5,,0.7") << QString() << QStringList{"latitudeError=0.5", "altitudeError=0.7"}
        << QStringList();
    // The numbers equal their field positions, so the row shows directly that the counts are taken
    // from fields 12 and 13.
    QTest::newRow("KSXT") << QByteArray("$KSXT,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20") << QString()
                          << QStringList{"auxiliarySatellites=12", "satellites=13"} << QStringList();
    QTest::newRow("KSXT empty counts") << QByteArray("$KSXT,1,2,3,4,5,6,7,8,9,10,11,,,14,15,16,17,18,19,20")
                                       << QString() << QStringList() << QStringList();

    // Fields that are empty, NaN, infinite or too large: the value is not
    // sent, and nothing made from it travels on in later sentences.
    // Sentences of one row are separated by "|".
    const QByteArray position("$GPGGA,000519,4807.038,N,01131.000,E,1,08,0.9,");
    const QStringList head{"time=319000", "satellites=8", "hdop=0.9"};
    const QStringList fixed{"latitude=48.1173", "longitude=11.516666667", "fix=1"};
    auto at = [](const char* altitude) { return QStringLiteral("position=48.1173,11.516666667,%1,1").arg(altitude); };
    const QByteArray shortGga("$GPGGA,000519,4807.038,N,01131.000,E,1,08,0.9,545.4,M");
    // The second sentence has a NaN altitude and the third lacks the separation. Neither sends an
    // altitude, and their positions repeat the 592.3 of the first sentence.
    QTest::newRow("GGA NaN altitude keeps the last one")
        << position + "545.4,M,46.9,M,,|" + position + "nan,M,46.9,M,,|" + shortGga << QString()
        << head + QStringList{"geoidSeparation=46.9", "altitude=592.3"} + fixed + QStringList{at("592.3")} + head
            + QStringList{"geoidSeparation=46.9"} + fixed + QStringList{at("592.3")} + head + fixed
            + QStringList{at("592.3")}
        << QStringList();
    // No valid altitude came before, so the position falls back to 0. The second sentence shows
    // that the infinite value was not stored either.
    QTest::newRow("GGA infinite altitude")
        << position + "inf,M,46.9,M,,|" + shortGga << QString()
        << head + QStringList{"geoidSeparation=46.9"} + fixed + QStringList{at("0")} + head + fixed
            + QStringList{at("0")}
        << QStringList();
    QTest::newRow("GGA orthometric minus infinite altitude")
        << position + "-inf,M,46.9,M,," << QStringLiteral("useOrthometricAltitude=true")
        << head + QStringList{"geoidSeparation=46.9"} + fixed + QStringList{at("0")} << QStringList();
    QTest::newRow("GGA empty altitude")
        << position + ",M,46.9,M,," << QString()
        << head + QStringList{"geoidSeparation=46.9"} + fixed + QStringList{at("0")} << QStringList();
    // Without a usable separation the height is passed on uncorrected, 545.4, and no separation is
    // sent. NaN in the next row has the same effect as an empty field.
    QTest::newRow("GGA empty separation")
        << position + "545.4,M,,M,," << QString()
        << head + QStringList{"altitude=545.4"} + fixed + QStringList{at("545.4")} << QStringList();
    QTest::newRow("GGA NaN separation")
        << position + "545.4,M,nan,M,," << QString()
        << head + QStringList{"altitude=545.4"} + fixed + QStringList{at("545.4")} << QStringList();
    // Both inputs are finite, but 2e308 exceeds the largest double, about 1.8e308. The separation
    // is therefore sent while the sum is discarded, so the result needs checking as well as the
    // inputs.
    QTest::newRow("GGA altitude and separation overflow their sum")
        << position + "1e308,M,1e308,M,," << QString()
        << head + QStringList{"geoidSeparation=" + QString::number(1e308, 'f', 0)} + fixed + QStringList{at("0")}
        << QStringList();
    // Cutting four characters removes "0.9," so that nan takes the place of the HDOP. An infinite
    // correction age is not sent and does not change the fix.
    QTest::newRow("GGA NaN HDOP and correction age")
        << position.left(position.size() - 4) + "nan,545.4,M,46.9,M,inf,0001" << QString()
        << QStringList{"time=319000", "satellites=8", "geoidSeparation=46.9", "altitude=592.3"} + fixed
            + QStringList{at("592.3")}
        << QStringList();
    // The degrees can be read but the minutes are NaN. The sentence must stop after the time, just
    // as with an empty latitude.
    QTest::newRow("GGA NaN minutes of latitude")
        << QByteArray("$GPGGA,000519,48nan,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") << QString()
        << QStringList{"time=319000"} << QStringList();
    // Squaring 1e200 would overflow, yet the accuracy of about 1.41e200 fits a double, so it must
    // be computed in the manner of std::hypot. The expected text is formatted as in
    // Recorder::texts() to agree in each digit.
    QTest::newRow("GBS errors whose squares overflow")
        << QByteArray("$GPGBS,1,1e200,1e200,nan") << QString()
        << QStringList{"latitudeError=" + QString::number(1e200, 'f', 0), "longitudeError=" + QString::number(1e200, 'f', 0),
                       "horizontalAccuracy=" + QString::number(std::hypot(1e200, 1e200), 'f', 9).remove(QRegExp(QStringLiteral("\\.?0+$")))}
        << QStringList();
    // Here the accuracy itself, about 2.1e308, does not fit a double. It is dropped, while the
    // three errors it stands between are still sent.
    QTest::newRow("GBS errors beyond the largest accuracy")
        << QByteArray("$GPGBS,1,1.5e308,1.5e308,0.7") << QString()
        << QStringList{"latitudeError=" + QString::number(1.5e308, 'f', 0), "longitudeError=" + QString::number(1.5e308, 'f', 0),
                       "altitudeError=0.7"}
        << QStringList();
    QTest::newRow("GST infinite errors") << QByteArray("$GPGST,1,2,3,4,5,inf,-inf,nan") << QString()
                                         << QStringList() << QStringList();
    // NaN compares false with both ends of a range, so a test that merely looks for values outside
    // the limits would let it through.
    QTest::newRow("HDT NaN heading") << QByteArray("$GPHDT,nan,T") << QString() << QStringList()
                                     << QStringList{"Error: NMEA-HDT: wrong heading"};
    QTest::newRow("PNVGBLS infinite heading") << QByteArray("$PNVGBLS,1,2,3,4,5,inf,3.5,R") << QString()
                                              << QStringList{"baselineFix=4"}
                                              << QStringList{"Error: NMEA-PNVGBLS: wrong heading"};
    QTest::newRow("PNVGIMU NaN yaw") << QByteArray("$PNVGIMU,1,1,2,nan,x,y,z") << QString()
                                     << QStringList{"roll=1", "pitch=2"}
                                     << QStringList{"Error: NMEA-PNVGIMU: wrong yaw"};
    // Unusable speeds are left out silently and the course stands, whereas an unusable course in a
    // VTG is an error that stops the sentence.
    QTest::newRow("VTG NaN speeds") << QByteArray("$GPVTG,054.7,T,034.4,M,nan,N,inf,K") << QString()
                                    << QStringList{"course=54.7"} << QStringList();
    QTest::newRow("RMC NaN speed and course")
        << QByteArray("$GPRMC,123519,A,4807.038,N,01131.000,E,nan,-inf,230394,003.1,W") << QString()
        << QStringList{"time=45319000"} << QStringList();
    // A type without a decoder gives no values and no complaint, but decoders() still expects its
    // phrase.
    QTest::newRow("unknown sentence") << QByteArray("$GPZDA,1,2,3") << QString() << QStringList() << QStringList();
}

void TestGpsDevice::decoders()
{
    QFETCH(QByteArray, sentence);
    QFETCH(QString, params);
    QFETCH(QStringList, emissions);
    QFETCH(QStringList, debug);

    QList<QPair<QString, QString>> settings{{QStringLiteral("approximateVTG"), QStringLiteral("false")}};
    // Everything after the first '=' is the value, so a value could itself contain that character.
    if (!params.isEmpty())
        settings << qMakePair(params.section(QLatin1Char('='), 0, 0), params.section(QLatin1Char('='), 1));
    GpsDevice device;
    configure(device, settings);
    Recorder recorder(&device);
    DebugLines lines;
    const QList<QByteArray> sentences = sentence.split('|');
    // The frame is added here so that the rows can be written without checksums, and a failure
    // points to the decoder rather than to the framing.
    for (const QByteArray& one : sentences)
        device.read(framed(one));
    // Refused values do not hold back the phrase: any sentence with a correct frame is passed on
    // as text, even if its decoder objects.
    QCOMPARE(recorder.phrases.size(), sentences.size());
    QCOMPARE(recorder.texts(), emissions);
    QCOMPARE(DebugLines::lines(), debug);
}

void TestGpsDevice::medianSmoothing()
{
    GpsDevice device;
    configure(device, {{QStringLiteral("medianFilter"), QStringLiteral("3")},
                       {QStringLiteral("approximateVTG"), QStringLiteral("false")}});
    Recorder recorder(&device);
    // The latitudes decode to 10, 30 and 20. The order matters, because a sorted series would not
    // show how the window treats a peak.
    for (const char* lat : {"1000.000", "3000.000", "2000.000"})
        device.read(framed(QByteArray("$GPGGA,000519,") + lat + ",N,01000.000,E,1,08,0.9,5,M,0,M,,"));
    QStringList positions;
    QStringList raw;
    for (const QString& text : recorder.texts()) {
        // A position text looks like "position=10,10,5,1"; cutting it at the first comma leaves
        // the latitude alone.
        if (text.startsWith(QLatin1String("position=")))
            positions << text.section(QLatin1Char(','), 0, 0);
        if (text.startsWith(QLatin1String("latitude=")))
            raw << text;
    }
    // The separate latitude signal must carry the readings as received, whatever the filter does
    // to the position.
    QCOMPARE(raw, (QStringList{"latitude=10", "latitude=30", "latitude=20"}));
    // With 10 and 30 in the window the result is 30, neither the lower value nor their mean of 20.
    // Once 20 arrives, the window is full and its middle value is 20.
    QCOMPARE(positions, (QStringList{"position=10", "position=30", "position=20"}));
}

void TestGpsDevice::boundedBuffer_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<int>("kept");
    const int mebibyte = 1 << 20;
    // Each '$' starts a new sentence and discards the one before, so after a mebibyte just the
    // last character is pending.
    QTest::newRow("start characters only") << QByteArray(mebibyte, '$') << 1;
    QTest::newRow("stars only") << QByteArray(mebibyte, '*') << 0;
    // Four bytes repeated a quarter of a mebibyte times give the same total size. Each piece ends
    // with its checksum, so nothing is left waiting.
    QTest::newRow("empty sentences") << QByteArray("$*00").repeated(mebibyte / 4) << 0;
    // The sentence outgrows the limit of 100 set in boundedBuffer() and is dropped whole; the
    // digits that follow have no start character and are not kept.
    QTest::newRow("one endless sentence") << "$GPGGA," + QByteArray(mebibyte, '1') << 0;
    // 101 is one more than the limit, but noise outside a sentence is not stored in the first
    // place.
    QTest::newRow("101 characters of noise") << QByteArray(101, 'x') << 0;
    // The 200 characters of noise do not count, which leaves the eight of "$GPHDT,1".
    QTest::newRow("a sentence still arriving") << QByteArray(200, 'x') + "$GPHDT,1" << 8;
}

// Whatever arrives, the reader keeps at most the sentence still arriving,
// and a large chunk takes time in proportion to its length.
void TestGpsDevice::boundedBuffer()
{
    QFETCH(QByteArray, chunk);
    QFETCH(int, kept);
    NmeaStreamReader reader(QLatin1Char('$'), 100);
    reader.feed(chunk);
    QCOMPARE(reader.bufferedLength(), kept);

    // The same bytes also go through a complete device. There is no result to compare; the read
    // has to come back without failing the test.
    GpsDevice device;
    configure(device, {});
    device.read(chunk);
}

void TestGpsDevice::refusedParameters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("infinite heading shift") << QStringLiteral("headingShift") << QStringLiteral("inf");
    QTest::newRow("NaN heading shift") << QStringLiteral("headingShift") << QStringLiteral("nan");
    QTest::newRow("NaN correction timeout") << QStringLiteral("correctionAgeTimeout") << QStringLiteral("nan");
}

void TestGpsDevice::refusedParameters()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    GpsDevice device;
    // configure() is not used here because it insists on successful initialisation. The value is
    // handed over first, and the refusal is expected from _initialise() together with an error
    // text.
    device.setParam(name, value);
    QVERIFY(!device._initialise());
    QVERIFY(!device.getError().isEmpty());
}

void TestGpsDevice::estimate_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<QStringList>("emissions");

    // 0.001 degrees of latitude are 0.06 minutes.
    QTest::newRow("north") << QByteArray("4800.000,N,01100.000,E") << QByteArray("4800.060,N,01100.000,E") << 1.0
                           << QStringList{"course=360", "speedKmh=400.3", "speedKnots=216.15"};
    // On the equator a step in longitude is as long as the same step in latitude, so the speeds
    // match the row above and only the course differs.
    QTest::newRow("east on the equator") << QByteArray("0000.000,N,01100.000,E")
                                         << QByteArray("0000.000,N,01100.060,E") << 1.0
                                         << QStringList{"course=90", "speedKmh=400.3", "speedKnots=216.15"};
    // Without elapsed time there is no speed to compute, and dividing by zero must not send an
    // infinite one.
    QTest::newRow("same instant") << QByteArray("4800.000,N,01100.000,E") << QByteArray("4800.060,N,01100.000,E")
                                  << 0.0 << QStringList();
}

void TestGpsDevice::estimate()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(double, elapsed);
    QFETCH(QStringList, emissions);

    ClockedGps device;
    // The estimate is active with default parameters; other tests switch it off through
    // approximateVTG.
    configure(device, {});
    // The first position only gives the estimate its starting point and is read before the
    // recorder exists, so its own emissions stay out of the result.
    device.read(framed("$GPGGA,000519," + first + ",1,08,0.9,5,M,0,M,,"));
    Recorder recorder(&device);
    // The interval comes from this clock, not from the sentences: their times are always one
    // second apart, yet the row with 0 elapsed expects no estimate.
    device.now += elapsed;
    device.read(framed("$GPGGA,000520," + second + ",1,08,0.9,5,M,0,M,,"));
    QStringList estimates;
    for (const Emission& emission : recorder.list) {
        // The prefix "speed" matches both units. Two decimals are enough here, as the expected
        // values are rounded: 400.30 becomes 400.3.
        if (emission.name.startsWith(QLatin1String("course")) || emission.name.startsWith(QLatin1String("speed")))
            estimates << emission.name + QLatin1Char('=') + QString::number(emission.values.first(), 'f', 2)
                             .remove(QRegExp(QStringLiteral("\\.?0+$")));
    }
    QCOMPARE(estimates, emissions);
}

// The estimate ends with the positions it came from, and a VTG ends it for
// good until the next initialisation.
void TestGpsDevice::staleEstimate()
{
    ClockedGps device;
    configure(device, {});
    Recorder recorder(&device);
    device.read(framed("$GPGGA,000519,4800.000,N,01100.000,E,1,08,0.9,5,M,0,M,,"));
    device.now += 1;
    device.read(framed("$GPGGA,000520,4800.060,N,01100.000,E,1,08,0.9,5,M,0,M,,"));
    auto estimates = [&recorder] {
        int count = 0;
        for (const Emission& emission : recorder.list)
            count += emission.name == QLatin1String("speedKmh") ? 1 : 0;
        return count;
    };
    // The first position alone gives no estimate, so two positions make one.
    QCOMPARE(estimates(), 1);
    device.read(framed("$GPHDT,1.0,T"));
    // A heading sentence brings no new position, yet the estimate is sent again with it while it
    // is still fresh.
    QCOMPARE(estimates(), 2);
    // After 5.5 seconds without a position the estimate has expired, so the same heading sentence
    // must leave the count at 2.
    device.now += 5.5;
    device.read(framed("$GPHDT,1.0,T"));
    QCOMPARE(estimates(), 2);

    device.read(framed("$GPGGA,000519,4800.000,N,01100.000,E,1,08,0.9,5,M,0,M,,"));
    device.now += 1;
    // Its km/h field is empty, but the sentence still counts as a received VTG and switches the
    // estimate off.
    device.read(framed("$GPVTG,054.7,T,034.4,M,005.5,N,,K"));
    // The course of the VTG itself is already in the list and would fail the final loop, so the
    // list is emptied first.
    recorder.list.clear();
    // Position and clock now repeat the conditions that gave an estimate at the start of the test,
    // so its absence can be put down to the VTG.
    device.read(framed("$GPGGA,000520,4800.060,N,01100.000,E,1,08,0.9,5,M,0,M,,"));
    QCOMPARE(estimates(), 0);
    for (const Emission& emission : recorder.list)
        QVERIFY(emission.name != QLatin1String("course"));
}

// The moc output follows the class because Q_OBJECT is used in a source file, not in a header.
QUARN_TEST_MAIN(TestGpsDevice)
#include "tst_gpsdevice.moc"
