/*
 * Runs the DateTime device through data-driven Qt tests with both ends of the clock replaced:
 * reading gives a pinned moment, and setting lands in a record that also decides the answer.
 * PinnedDateTime overrides the reading, while a setter installed once in initTestCase() feeds the
 * static record behind hostClock(), which init() resets before each row. Emissions turns the
 * device's signals into an ordered list of strings, so a test compares values and order together.
 * Reports gathers debug output and events, and is built after _initialise() so that only the call
 * under test is judged.
 */
#include "bases/crossutils.h"
#include "devices/general/datetime.h"
#include "model/zoevents.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <limits>

namespace {

// Single digits tell padded from bare output: the day goes out as 3 but inside dateStr as 03. Day
// and month differ too, so swapping them would show.
const QDateTime pinned(QDate(2025, 2, 3), QTime(9, 5, 7));

// The device at a fixed moment.
class PinnedDateTime : public DateTime
{
public:
    QDateTime currentDateTime() const override { return pinned; }
};

// Stands in for the host clock: records what would be set and answers as told.
struct ClockRecord
{
    QList<timeval> calls;
    bool accept = true;
};

// The installed setter is a lambda without captures, so the record has to be reachable without an
// object. The static lives until the process ends and is shared by the tests.
ClockRecord& hostClock()
{
    static ClockRecord record;
    return record;
}

// Every emission in order, as name=value.
class Emissions : public QObject
{
public:
    explicit Emissions(DateTime* device)
    {
        // Builds one slot per signal: the outer call fixes the label, the inner lambda receives
        // the value. Only the pointer to the label is kept, which holds because the labels are
        // string literals. QString::number() writes up to six significant digits, enough for 2025
        // to come out whole.
        auto number = [this](const char* name) {
            return [this, name](double value) { list << QString::fromLatin1(name) + '=' + QString::number(value); };
        };
        auto text = [this](const char* name) {
            return [this, name](const QString& value) { list << QString::fromLatin1(name) + '=' + value; };
        };
        connect(device, &DateTime::hour, this, number("hour"));
        connect(device, &DateTime::minutes, this, number("minutes"));
        connect(device, &DateTime::seconds, this, number("seconds"));
        connect(device, &DateTime::timeStr, this, text("timeStr"));
        connect(device, &DateTime::day, this, number("day"));
        connect(device, &DateTime::month, this, number("month"));
        connect(device, &DateTime::year, this, number("year"));
        connect(device, &DateTime::dateStr, this, text("dateStr"));
        connect(device, &DateTime::dateTimeStr, this, text("dateTimeStr"));
        connect(device, &DateTime::customString, this, text("customString"));
    }
    QStringList list;
};

// Collects the debug messages and the device's events while it lives.
class Reports : public ZoEventListener
{
public:
    Reports()
    {
        // The list is static and outlives the object, so lines from an earlier row have to go
        // first.
        debugLines().clear();
        // The previous handler is kept for the destructor to put back. Until then messages of
        // other types are dropped, since handle() doesn't pass them on.
        m_previous = qInstallMessageHandler(&Reports::handle);
        ZoEvents::registerEventListener(this);
    }
    ~Reports() override
    {
        ZoEvents::removeEventListener(this);
        qInstallMessageHandler(m_previous);
    }
    static QStringList& debugLines()
    {
        static QStringList lines;
        return lines;
    }
    QList<ZoEvent> events;

    void onEventReceived(ZoEvent event) override { events << event; }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtDebugMsg)
            debugLines() << text;
    }
    QtMessageHandler m_previous = nullptr;
};

using Setter = void (DateTime::*)(double);

} // namespace

Q_DECLARE_METATYPE(Setter)

class TestDateTime : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void declaration();
    void updates_data();
    void updates();
    void setters_data();
    void setters();
    void refusedArguments_data();
    void refusedArguments();
    void hostRefusal_data();
    void hostRefusal();
};

void TestDateTime::initTestCase()
{
    // No test may reach the real clock: every setting ends in the record.
    CrossUtils::setClockSetter([](const timeval& time) {
        hostClock().calls << time;
        return hostClock().accept;
    });
}

// Qt Test calls this before each data row, so a refusal set in hostRefusal() doesn't carry over to
// the next row.
void TestDateTime::init()
{
    hostClock().calls.clear();
    hostClock().accept = true;
}

void TestDateTime::declaration()
{
    DateTime device;
    QCOMPARE(device.params().size(), 1);
    const Param* custom = device.params().first();
    QCOMPARE(custom->name(), QStringLiteral("customStr"));
    QCOMPARE(custom->raw(), QString());
    QCOMPARE(custom->displayName(), QStringLiteral("Custom format"));
    QCOMPARE(custom->description(),
             QStringLiteral("Custom date/time format string (Qt format). If empty, default formats are used"));
    QCOMPARE(device.getSlots(), (QStringList{"updateTime()", "updateDate()", "setHours(double)", "setMinutes(double)",
                                             "setSeconds(double)", "setDay(double)", "setMonth(double)",
                                             "setYear(double)"}));
    QCOMPARE(DateTime::typeInfo().categories, QStringList{"system"});
}

void TestDateTime::updates_data()
{
    QTest::addColumn<bool>("date");
    QTest::addColumn<QString>("custom");
    QTest::addColumn<QStringList>("expected");

    // The order counts as well as the values. Both updates end the default set with the combined
    // dateTimeStr, and customString follows only when a format is given.
    const QStringList time{"hour=9", "minutes=5", "seconds=7", "timeStr=09:05:07", "dateTimeStr=2025.02.03_09:05:07"};
    const QStringList date{"day=3", "month=2", "year=2025", "dateStr=03.02.2025", "dateTimeStr=2025.02.03_09:05:07"};
    QTest::newRow("time") << false << "" << time;
    QTest::newRow("time, custom format") << false << "hh:mm" << time + QStringList{"customString=09:05"};
    QTest::newRow("date") << true << "" << date;
    QTest::newRow("date, custom format") << true << "yyyy/M/d" << date + QStringList{"customString=2025/2/3"};
}

void TestDateTime::updates()
{
    QFETCH(bool, date);
    QFETCH(QString, custom);
    QFETCH(QStringList, expected);

    PinnedDateTime device;
    device.setParam(QStringLiteral("customStr"), custom);
    QVERIFY(device._initialise());
    Emissions emissions(&device);
    if (date)
        device.updateDate();
    else
        device.updateTime();
    QCOMPARE(emissions.list, expected);
}

void TestDateTime::setters_data()
{
    QTest::addColumn<Setter>("setter");
    QTest::addColumn<double>("value");
    QTest::addColumn<QTime>("time"); // checked for the time setters
    QTest::addColumn<QDate>("date"); // checked for the date setters

    // 13.9 loses its fraction and gives hour 13; minute 5 and second 7 stay from the pinned time.
    QTest::newRow("hours truncated") << Setter(&DateTime::setHours) << 13.9 << QTime(13, 5, 7) << QDate();
    // 75 minutes on top of 9:00 are 1 hour and 15 minutes, so the hour moves to 10 and the second
    // stays 7.
    QTest::newRow("minutes normalised") << Setter(&DateTime::setMinutes) << 75.0 << QTime(10, 15, 7) << QDate();
    QTest::newRow("seconds") << Setter(&DateTime::setSeconds) << 30.0 << QTime(9, 5, 30) << QDate();
    // Truncation goes towards zero: -0.5 becomes 0, not -1, which would have given 9:04:59.
    QTest::newRow("negative seconds") << Setter(&DateTime::setSeconds) << -0.5 << QTime(9, 5, 0) << QDate();
    QTest::newRow("day 0 is the last of the month before")
        << Setter(&DateTime::setDay) << 0.0 << QTime() << QDate(2025, 1, 31);
    // Month 13 of 2025 rolls over to January 2026 with day 3 kept.
    QTest::newRow("month 13") << Setter(&DateTime::setMonth) << 13.0 << QTime() << QDate(2026, 1, 3);
    QTest::newRow("year") << Setter(&DateTime::setYear) << 2030.0 << QTime() << QDate(2030, 2, 3);
}

void TestDateTime::setters()
{
    QFETCH(Setter, setter);
    QFETCH(double, value);
    QFETCH(QTime, time);
    QFETCH(QDate, date);

    PinnedDateTime device;
    QVERIFY(device._initialise());
    Reports reports;
    (device.*setter)(value);

    QCOMPARE(hostClock().calls.size(), 1);
    QCOMPARE(hostClock().calls.first().tv_usec, 0L);
    // Read back as local time, the same zone that pinned was built in.
    const QDateTime set = QDateTime::fromSecsSinceEpoch(hostClock().calls.first().tv_sec);
    // The fields the device does not take from its own reading come from the
    // host's clock at the moment of the call.
    if (time.isValid())
        QCOMPARE(set.time(), time);
    else
        QCOMPARE(set.date(), date);
    QVERIFY(reports.events.isEmpty());
}

void TestDateTime::refusedArguments_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("initialised");

    // hostRefusal() shows that 12 gets through to the clock for hours and years once the device is
    // initialised, so here the state alone has to stop it.
    QTest::newRow("not initialised") << 12.0 << false;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << true;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << true;
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << true;
    // 2147483648 is 2^31, one above the largest 32-bit int, and -2147483649 is one below the
    // smallest, so these rows sit right at the edges.
    QTest::newRow("above 32 bits") << 2147483648.0 << true;
    QTest::newRow("below 32 bits") << -2147483649.0 << true;
}

void TestDateTime::refusedArguments()
{
    QFETCH(double, value);
    QFETCH(bool, initialised);

    PinnedDateTime device;
    if (initialised)
        QVERIFY(device._initialise());
    for (Setter setter : {&DateTime::setHours, &DateTime::setMinutes, &DateTime::setSeconds, &DateTime::setDay,
                          &DateTime::setMonth, &DateTime::setYear})
        (device.*setter)(value);
    QCOMPARE(hostClock().calls.size(), 0);
}

void TestDateTime::hostRefusal_data()
{
    QTest::addColumn<Setter>("setter");
    QTest::addColumn<QString>("debugLine");

    QTest::newRow("time") << Setter(&DateTime::setHours) << "Error: cant't set system time";
    QTest::newRow("date") << Setter(&DateTime::setYear) << "Error: cant't set system date";
}

void TestDateTime::hostRefusal()
{
    QFETCH(Setter, setter);
    QFETCH(QString, debugLine);

    hostClock().accept = false;
    PinnedDateTime device;
    device.setObjectName(QStringLiteral("clock1"));
    QVERIFY(device._initialise());
    Reports reports;
    (device.*setter)(12);

    // The request does reach the clock; the refusal comes from the answer false, not from the
    // argument check.
    QCOMPARE(hostClock().calls.size(), 1);
    QCOMPARE(reports.debugLines(), QStringList{debugLine});
    QCOMPARE(reports.events.size(), 1);
    QCOMPARE(reports.events.first().sender, QStringLiteral("clock1"));
    QCOMPARE(reports.events.first().level, ZoEvent::Alert);
    // A refusal is reported but leaves the device initialised.
    QVERIFY(device.isInitialised());
}

QUARN_TEST_MAIN(TestDateTime)
#include "tst_datetime.moc"
