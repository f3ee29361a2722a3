/*
 * Checks LogReaderDevice by replaying files line by line and comparing what goes out.
 * replaysTheSystemLog() makes the full round trip: a DebugDevice writes a message, the Logger
 * stores it, and the reader turns the line back into typed signals. Other tests write small files
 * through write() into a temporary directory. Emissions gathers the signals of one update() into a
 * single string, and its play() drives the device with a string of steps, so a row can describe a
 * sequence as text. DebugCapture and Alerts hold the complaints: unreadable numbers as debug
 * lines, failing cycles as events.
 */
#include "devices/general/debugdevice.h"
#include "devices/general/logreaderdevice.h"
#include "logging/logger.h"
#include "model/zoevents.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using Settings = QMap<QString, QString>;

// What one update() emitted, each emission as signal:value, joined by '|'.
class Emissions : public QObject
{
public:
    explicit Emissions(LogReaderDevice* device)
    {
        // Labels tell the overloads apart: a text line goes out twice, as text and as its Latin-1
        // bytes in hex.
        connect(device, QOverload<QString>::of(&LogReaderDevice::output), this,
                [this](const QString& v) { current << "text:" + v; });
        connect(device, QOverload<QByteArray>::of(&LogReaderDevice::output), this,
                [this](const QByteArray& v) { current << "latin1:" + QString::fromLatin1(v.toHex()); });
        connect(device, QOverload<double>::of(&LogReaderDevice::output), this,
                [this](double v) { current << "number:" + QString::number(v); });
        connect(device, QOverload<QByteArray>::of(&LogReaderDevice::outputBytes), this,
                [this](const QByteArray& v) { current << "bytes:" + QString::fromLatin1(v.toHex()); });
        connect(device, QOverload<QByteArray, QString>::of(&LogReaderDevice::outputBytes), this,
                [this](const QByteArray& v, const QString& r) {
                    // The quotes make an empty receiver visible as ''.
                    current << "bytes:" + QString::fromLatin1(v.toHex()) + ",'" + r + "'";
                });
        connect(device, &LogReaderDevice::outputVector, this, [this](const DoubleVec& v) {
            QStringList numbers;
            for (const double x : v)
                numbers << QString::number(x);
            current << "vector:" + numbers.join(' ');
        });
    }
    // Runs update() once per letter 'u'; 'p' pauses, 'r' resumes.
    QStringList play(LogReaderDevice& device, const QString& steps)
    {
        QStringList updates;
        for (const QChar step : steps) {
            // Only updates add an entry: upuuru is six steps but gives four results.
            if (step == 'p') {
                device.pause(true);
            } else if (step == 'r') {
                device.pause(false);
            } else {
                // Cleared for each update, so an update without emission leaves an empty string
                // instead of repeating the last one.
                current.clear();
                device.update();
                updates << current.join('|');
            }
        }
        return updates;
    }
    QStringList current;
};

// Debug messages go to the given list while it lives.
class DebugCapture
{
public:
    DebugCapture()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(&DebugCapture::handle);
    }
    ~DebugCapture() { qInstallMessageHandler(m_previous); }
    static QStringList& lines()
    {
        static QStringList list;
        return list;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtDebugMsg)
            lines() << text;
    }
    QtMessageHandler m_previous = nullptr;
};

class Alerts : public ZoEventListener
{
public:
    Alerts() { ZoEvents::registerEventListener(this); }
    ~Alerts() override { ZoEvents::removeEventListener(this); }
    QStringList texts;
    void onEventReceived(ZoEvent event) override
    {
        if (event.level == ZoEvent::Alert)
            texts << event.text;
    }
};

// What a host installs so that every Qt message reaches the log.
void toLogger(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Same three values, but the Logger takes the message first and the type last.
    Logger::log(message, context, type);
}

using Feed = void (*)(DebugDevice&);

} // namespace

Q_DECLARE_METATYPE(Feed)

class TestLogReaderDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void replaysTheSystemLog_data();
    void replaysTheSystemLog();
    void formattedLines_data();
    void formattedLines();
    void reading_data();
    void reading();
    void cyclicWithNothingToRead_data();
    void cyclicWithNothingToRead();
    void missingFileFails();

private:
    QString write(const QString& name, const QByteArray& content);

    // Lives as long as the test object and deletes its contents with it; the directory is shared
    // by the rows.
    QTemporaryDir m_dir;
};

QString TestLogReaderDevice::write(const QString& name, const QByteArray& content)
{
    const QString path = m_dir.filePath(name);
    QuarnTest::writeFile(path, content);
    return path;
}

void TestLogReaderDevice::declaration()
{
    LogReaderDevice device;
    QStringList params;
    for (const Param* param : device.params())
        params << param->name() + '=' + param->raw() + '|' + param->displayName();
    QCOMPARE(params, (QStringList{"filename=zo.log|Filename", "formatted=false|Formatted", "cyclic=false|Cyclic",
                                  "skipLines=0|Skip lines", "findString=|Find string"}));
    QCOMPARE(device.getSlots(), (QStringList{"update()", "pause(bool)"}));
    QCOMPARE(device.getSignals(), (QStringList{"output(QString)", "output(QByteArray)", "output(double)",
                                               "outputBytes(QByteArray)", "outputBytes(QByteArray,QString)",
                                               "outputVector(DoubleVec)"}));
    QCOMPARE(LogReaderDevice::typeInfo().categories, QStringList{"filesystem"});
}

void TestLogReaderDevice::replaysTheSystemLog_data()
{
    QTest::addColumn<Feed>("feed");
    QTest::addColumn<QString>("formatted");
    QTest::addColumn<QString>("plain"); // the message part of the line

    QTest::newRow("vector") << Feed([](DebugDevice& d) { d.input(DoubleVec{1, 2.5, 3}); }) << "vector:1 2.5 3"
                            << "dbg: Vector: 1 2.5 3 ";
    // Both byte signals fire, the second with an empty receiver because the line names none.
    QTest::newRow("bytes") << Feed([](DebugDevice& d) { d.input(QByteArray("\x0a\xff\x10", 3)); })
                           << "bytes:0aff10|bytes:0aff10,''" << "dbg: 0A FF 10 ";
    // A fraction can't be a hex byte, so the line is taken as a number.
    QTest::newRow("number") << Feed([](DebugDevice& d) { d.input(12.75); }) << "number:12.75" << "dbg: 12.75";
    QTest::newRow("text") << Feed([](DebugDevice& d) { d.input(QStringLiteral("hello world")); })
                          << "text:hello world|latin1:68656c6c6f20776f726c64" << "dbg: hello world";
    // The pieces are read as hex: 10 comes back as 0x10, sixteen, not as ten.
    QTest::newRow("numbers that read as bytes") << Feed([](DebugDevice& d) { d.input(QStringLiteral("10 20 30")); })
                                                << "bytes:102030|bytes:102030,''" << "dbg: 10 20 30";
    // The same reading turns the integer 25 into the byte 0x25, which is 37; the type of the
    // original input is lost in the log.
    QTest::newRow("integer reads as a byte") << Feed([](DebugDevice& d) { d.input(25); })
                                             << "bytes:25|bytes:25,''" << "dbg: 25";
    QTest::newRow("empty message") << Feed([](DebugDevice& d) { d.input(QString()); }) << "bytes:|bytes:,''"
                                   << "dbg: ";
    // The blank after the colon survives as the closing 20 in the hex.
    QTest::newRow("empty vector is no vector")
        << Feed([](DebugDevice& d) { d.input(DoubleVec()); }) << "text:Vector: |latin1:566563746f723a20"
        << "dbg: Vector: ";
}

void TestLogReaderDevice::replaysTheSystemLog()
{
    QFETCH(Feed, feed);
    QFETCH(QString, formatted);
    QFETCH(QString, plain);

    // A file per row, such as empty_message.log, keeps the count of lines at one.
    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + QStringLiteral(".log");
    // This has to be the folder where the Logger puts its files, as startLogging() gets a bare
    // name, not a path.
    const QString path =
        QStandardPaths::writableLocation(QStandardPaths::DataLocation) + QStringLiteral("/logs/") + name;
    Logger::startLogging(0, 0, name, 60000);
    {
        // The handler is switched only around the DebugDevice's run, so the log gets its message
        // and nothing from the test before or after it.
        const QtMessageHandler previous = qInstallMessageHandler(toLogger);
        DebugDevice debug;
        debug.setObjectName(QStringLiteral("dbg"));
        QVERIFY(debug._initialise());
        feed(debug);
        qInstallMessageHandler(previous);
    }
    // The line has to be on disk before it is read back.
    Logger::writeToDisk();
    Logger::stopLogging();
    const QStringList lines = QuarnTest::readLines(path);
    QCOMPARE(lines.size(), 1);
    // Only the end is compared; what comes before the type mark is left open. The DebugDevice adds
    // dbg: itself.
    QVERIFY2(lines.first().endsWith("[D]" + plain), qPrintable(lines.first()));

    // The same file is read in both modes: formatted takes the line apart, plain passes it on
    // whole, trailing blanks included. The second update meets the end of the file and has to emit
    // nothing.
    for (const bool formattedMode : {true, false}) {
        LogReaderDevice device;
        device.setParam(QStringLiteral("filename"), path);
        device.setParam(QStringLiteral("formatted"), formattedMode ? QStringLiteral("true") : QStringLiteral("false"));
        QVERIFY2(device._initialise(), qPrintable(device.getError()));
        Emissions emissions(&device);
        const QStringList updates = emissions.play(device, QStringLiteral("uu"));
        if (formattedMode)
            QCOMPARE(updates, (QStringList{formatted, ""}));
        else
            QCOMPARE(updates, (QStringList{"text:" + lines.first() + "|latin1:" + lines.first().toLatin1().toHex(), ""}));
    }
}

void TestLogReaderDevice::formattedLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("debugLines");

    // The 1 before the bad piece is kept, and the 2 after it is dropped.
    QTest::newRow("bad piece ends the vector")
        << QByteArray("[D]s.output: Vector: 1 x 2") << "vector:1"
        << QStringList{"LogReader: Can't parse as double value= \"x\""};
    // With no number before the bad piece there is no vector, so the message falls back to text.
    QTest::newRow("no number in the vector")
        << QByteArray("[D]s.output: Vector: x 1") << "text:Vector: x 1|latin1:566563746f723a20782031"
        << QStringList{"LogReader: Can't parse as double value= \"x\""};
    // Taken as hex, 1e3 is 483, and only its low byte, e3, remains.
    QTest::newRow("exponent reads as hex") << QByteArray("[D]s.output: 1e3") << "bytes:e3|bytes:e3,''" << QStringList();
    // -4 wraps to 256 - 4 = 252, which is fc.
    QTest::newRow("negative byte") << QByteArray("[D]s.output: -4") << "bytes:fc|bytes:fc,''" << QStringList();
    QTest::newRow("fraction is a number") << QByteArray("[D]s.output: 2.5") << "number:2.5" << QStringList();
    QTest::newRow("no bracket, no colon") << QByteArray("plain words") << "text:plain words|latin1:706c61696e20776f726473"
                                          << QStringList();
    // One blank after the colon belongs to the separator; the second is text, seen as 20 at the
    // front.
    QTest::newRow("text keeps its leading blank")
        << QByteArray("[W]a:  two") << "text: two|latin1:2074776f" << QStringList();
    // The file holds six bytes for four characters; decoded from UTF-8 and put out as Latin-1,
    // they shrink to four.
    QTest::newRow("UTF-8 text") << QByteArray("[D]a: gr\xc3\xbc\xc3\x9f") << "text:gr\u00fc\u00df|latin1:6772fcdf"
                                << QStringList();
}

void TestLogReaderDevice::formattedLines()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, expected);
    QFETCH(QStringList, debugLines);

    LogReaderDevice device;
    device.setParam(QStringLiteral("filename"), write(QStringLiteral("line.log"), line + "\n"));
    device.setParam(QStringLiteral("formatted"), QStringLiteral("true"));
    QVERIFY(device._initialise());
    Emissions emissions(&device);
    DebugCapture capture;
    QCOMPARE(emissions.play(device, QStringLiteral("u")), QStringList{expected});
    QCOMPARE(capture.lines(), debugLines);
}

void TestLogReaderDevice::reading_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("expected"); // the line each update emitted, empty for none

    // Seven updates meet five lines; at the end the reader neither repeats the last line nor
    // starts over.
    QTest::newRow("to the end and no further")
        << Settings() << "uuuuuuu" << QStringList{"l1", "l2 ERR", "l3", "l4 ERR", "l5", "", ""};
    QTest::newRow("skip two") << Settings{{"skipLines", "2"}} << "uu" << QStringList{"l3", "l4 ERR"};
    // The skip applies to each pass: after l5 comes l3, not l1.
    QTest::newRow("skip two, cyclic") << Settings{{"skipLines", "2"}, {"cyclic", "true"}} << "uuuuu"
                                      << QStringList{"l3", "l4 ERR", "l5", "l3", "l4 ERR"};
    QTest::newRow("negative skip count skips nothing") << Settings{{"skipLines", "-3"}} << "u" << QStringList{"l1"};
    // An update reads one line and emits nothing if it doesn't match; it doesn't search on for the
    // next match.
    QTest::newRow("find string") << Settings{{"findString", "ERR"}} << "uuuuu"
                                 << QStringList{"", "l2 ERR", "", "l4 ERR", ""};
    QTest::newRow("find string is case-sensitive") << Settings{{"findString", "err"}} << "uu" << QStringList{"", ""};
    // The two updates during the pause read nothing, so l2 follows l1.
    QTest::newRow("pause keeps the position") << Settings() << "upuuru" << QStringList{"l1", "", "", "l2 ERR"};
}

void TestLogReaderDevice::reading()
{
    QFETCH(Settings, settings);
    QFETCH(QString, steps);
    QFETCH(QStringList, expected);

    LogReaderDevice device;
    // The second line ends in CR LF; the expected l2 ERR shows that both are stripped.
    device.setParam(QStringLiteral("filename"), write(QStringLiteral("five.log"), "l1\nl2 ERR\r\nl3\nl4 ERR\nl5\n"));
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device.setParam(it.key(), it.value());
    QVERIFY(device._initialise());
    Emissions emissions(&device);
    QStringList lines;
    // For text:l1|latin1:6c31 the first section is text:l1, and dropping five characters leaves
    // l1. An empty update stays empty.
    for (const QString& update : emissions.play(device, steps))
        lines << update.section('|', 0, 0).mid(5);
    QCOMPARE(lines, expected);
}

void TestLogReaderDevice::cyclicWithNothingToRead_data()
{
    QTest::addColumn<bool>("removeFile");
    QTest::addColumn<QString>("skip");

    QTest::newRow("file gone") << true << "0";
    // Skipping both lines of the two-line file leaves nothing, though the file is there.
    QTest::newRow("nothing past the skipped lines") << false << "2";
}

void TestLogReaderDevice::cyclicWithNothingToRead()
{
    QFETCH(bool, removeFile);
    QFETCH(QString, skip);

    const QString path = write(QStringLiteral("cyclic.log"), "l1\nl2\n");
    LogReaderDevice device;
    device.setParam(QStringLiteral("filename"), path);
    device.setParam(QStringLiteral("cyclic"), QStringLiteral("true"));
    device.setParam(QStringLiteral("skipLines"), skip);
    QVERIFY(device._initialise());
    Emissions emissions(&device);
    if (removeFile) {
        // The file is read to its end before it goes, so the next update has to start over and
        // finds it missing.
        QCOMPARE(emissions.play(device, QStringLiteral("uu")), (QStringList{"text:l1|latin1:6c31", "text:l2|latin1:6c32"}));
        QVERIFY(QFile::remove(path));
    }
    Alerts alerts;
    QCOMPARE(emissions.play(device, QStringLiteral("uuu")), (QStringList{"", "", ""}));
    // Three updates find nothing in a row but raise a single alert, so a failing cycle isn't
    // reported again on each update.
    QCOMPARE(alerts.texts.size(), 1);
    QVERIFY2(alerts.texts.first().contains(path), qPrintable(alerts.texts.first()));

    // Once there is something to read again, reading goes on.
    QuarnTest::writeFile(path, "l1\nl2\nl3\n");
    // The alert hasn't stopped the device. With no skip it starts at l1; with two skipped, the new
    // third line is the first to read.
    QCOMPARE(emissions.play(device, QStringLiteral("u")).first().section('|', 0, 0),
             removeFile ? QStringLiteral("text:l1") : QStringLiteral("text:l3"));
}

void TestLogReaderDevice::missingFileFails()
{
    const QString path = m_dir.filePath(QStringLiteral("none.log"));
    LogReaderDevice device;
    device.setParam(QStringLiteral("filename"), path);
    // Unlike a file that vanishes later, one missing at the start fails initialisation itself; an
    // update then emits nothing.
    QVERIFY(!device._initialise());
    QCOMPARE(device.getError(), QStringLiteral("File %1 not found").arg(path));
    Emissions emissions(&device);
    QCOMPARE(emissions.play(device, QStringLiteral("u")), QStringList{""});
}

QUARN_TEST_MAIN(TestLogReaderDevice)
#include "tst_logreaderdevice.moc"
