/*
 * Checks the CrossUtils helpers for memory figures, for setting the clock and for counting waiting
 * keys. Parsers get made-up /proc text, while the live memory figures are only held against
 * plausible bounds. For the clock, init() installs a setter that records each request and returns
 * a chosen result, and the expected local times follow by arithmetic from a fixed time zone. The
 * key tests place a pseudo-terminal or a pipe on standard input, which cleanup() undoes after each
 * test. One test starts this program again as a child that ends during static initialisation,
 * before main().
 */
#include "bases/crossutils.h"
#include "testenvironment.h"

#include <QByteArrayList>
#include <QDate>
#include <QProcess>
#include <QVector>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <pty.h>
#include <sys/sysinfo.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A fixed zone three hours east of UTC without daylight saving: results in
// local time then differ from UTC and can be computed exactly.
const char fixedZone[] = "<+03>-3";
// The sign in a POSIX zone text is reversed: "-3" there means three hours ahead of UTC, so 10800
// seconds are added here.
constexpr qint64 zoneOffset = 3 * 3600;
constexpr qint64 secondsPerDay = 86400;
// The Julian day of 1 January 1970. Added to a day number from localDay(), it gives what
// QDate::fromJulianDay() expects.
constexpr qint64 unixEpochJulianDay = 2440588;
constexpr int childTimeoutMs = 30000;
// Its presence in the environment, whatever its value, makes the process act as the child.
const char childVariable[] = "QUARN_TEST_CONSOLE_CHILD";

// Run as the child of consoleRestoredAtExit(): switch the terminal on
// standard input, check that it is switched and exit, which must restore it.
const bool consoleChild = [] {
    if (!std::getenv(childVariable))
        return false;
    // Called for its effect on the terminal; the number of waiting keys does not matter here.
    CrossUtils::_kbhit();
    termios switched {};
    // _Exit() skips the exit handlers, and code 2 tells the parent that line mode was still on or
    // could not be read.
    if (tcgetattr(STDIN_FILENO, &switched) != 0 || (switched.c_lflag & ICANON))
        std::_Exit(2);
    // exit() runs the exit handlers and the destructors of static objects, which a restore at exit
    // depends on.
    std::exit(0);
}();

// Days since 1970 in the fixed zone, rounded down. Division truncates towards zero, so a negative
// remainder takes one day off: for -10801 the local second is -1, the quotient 0 and the result
// -1.
qint64 localDay(qint64 utcSeconds)
{
    const qint64 local = utcSeconds + zoneOffset;
    return local / secondsPerDay - (local % secondsPerDay < 0 ? 1 : 0);
}

// Lies between 0 and 86399 even before 1970: for -10801 it is -1 + 86400 = 86399.
qint64 localSecondOfDay(qint64 utcSeconds)
{
    return utcSeconds + zoneOffset - localDay(utcSeconds) * secondsPerDay;
}

// One /proc/<pid>/stat line with fields 3 to 52; every field but the two
// memory fields holds a distinct number so that a shifted read shows.
QByteArray statLine(const QByteArray& command, const QByteArray& virtualBytes,
                    const QByteArray& residentPages, int lastField = 52)
{
    // Process id, command and state are fields 1 to 3, so the loop starts at 4. A lastField of 23
    // ends the line right after the virtual size.
    QByteArray line = "4242 (" + command + ") S";
    for (int field = 4; field <= lastField; ++field) {
        if (field == 23)
            line += ' ' + virtualBytes;
        else if (field == 24)
            line += ' ' + residentPages;
        else
            line += ' ' + QByteArray::number(field * 1000 + 7);
    }
    return line + '\n';
}

} // namespace

class TestCrossUtils : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void parseProcessStat_data();
    void parseProcessStat();
    void selfUsedMemory();
    void parseMemInfo_data();
    void parseMemInfo();
    void availableMemory();

    void setSystemTime_data();
    void setSystemTime();
    void setSystemDate_data();
    void setSystemDate();
    void clockFailure();

    void keyCheckOnTerminal();
    void keyCheckOnPipe();
    void consoleRestoredAtExit();

private:
    void putOnStdin(int fd);
    void openTerminal(termios& original);

    QVector<timeval> m_clockCalls;
    // What the recording setter returns; false plays a system that refuses the change.
    bool m_clockResult = true;
    // -1 means that standard input has not been replaced, and cleanup() then leaves it alone.
    int m_savedStdin = -1;
    // In the pipe test these two hold the write end and the read end, so that cleanup() closes
    // them too.
    int m_master = -1;
    int m_slave = -1;
};

void TestCrossUtils::initTestCase()
{
    qputenv("TZ", fixedZone);
    // Makes the C library take up the changed TZ for its local time conversions.
    tzset();
}

void TestCrossUtils::init()
{
    // The real clock is never set from a test: every call lands here.
    m_clockCalls.clear();
    m_clockResult = true;
    CrossUtils::setClockSetter([this](const timeval& time) {
        m_clockCalls.append(time);
        return m_clockResult;
    });
}

void TestCrossUtils::cleanup()
{
    // The setter from init() captures this object, so it must not stay installed; the replacement
    // captures nothing and refuses.
    CrossUtils::setClockSetter([](const timeval&) { return false; });
    // Comes before standard input is put back, because the terminal that _kbhit() switched is the
    // one still on that descriptor.
    CrossUtils::restoreConsole();
    if (m_savedStdin >= 0) {
        // Drops an end-of-file or error mark that the test's input may have left on the stream.
        clearerr(stdin);
        dup2(m_savedStdin, STDIN_FILENO);
        close(m_savedStdin);
        m_savedStdin = -1;
    }
    for (int* fd : { &m_master, &m_slave }) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

// Keeps a duplicate of the present standard input for cleanup(). The caller's fd stays open, as
// dup2() only adds a second descriptor for it. Call it once per test: another call would overwrite
// the saved descriptor.
void TestCrossUtils::putOnStdin(int fd)
{
    m_savedStdin = dup(STDIN_FILENO);
    QVERIFY(m_savedStdin >= 0);
    QVERIFY(dup2(fd, STDIN_FILENO) == STDIN_FILENO);
}

// The slave serves as the terminal and the master as its keyboard. Line mode must be on at the
// start, since the tests recognise the switch by its going off; original is the state to compare
// with later.
void TestCrossUtils::openTerminal(termios& original)
{
    QVERIFY(openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) == 0);
    QVERIFY(tcgetattr(m_slave, &original) == 0);
    QVERIFY(original.c_lflag & ICANON);
}

void TestCrossUtils::parseProcessStat_data()
{
    QTest::addColumn<QByteArray>("stat");
    QTest::addColumn<long>("pageSize");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("physical");
    QTest::addColumn<double>("virtualMem");

    // 2560 pages of 4096 bytes are 10 MiB, and 104857600 bytes are 100 MiB.
    QTest::newRow("4096-byte pages")
        << statLine("quarnhost", "104857600", "2560") << 4096L << true << 10.0 << 100.0;
    // The name itself contains a closing parenthesis, so fields can be counted only after the last
    // one in the line.
    QTest::newRow("command name with blanks and parentheses")
        << statLine("my (odd) host ) x y", "104857600", "2560") << 4096L << true << 10.0 << 100.0;
    // The page size scales the resident size alone: 2560 * 16384 bytes are 40 MiB, while the
    // virtual size is already in bytes.
    QTest::newRow("16 KiB pages")
        << statLine("quarnhost", "1073741824", "2560") << 16384L << true << 40.0 << 1024.0;
    // The virtual size is readable here, yet both results are expected to be 0.
    QTest::newRow("broken: line ends before the resident size")
        << statLine("quarnhost", "104857600", "2560", 23) << 4096L << false << 0.0 << 0.0;
    QTest::newRow("broken: resident size not a number")
        << statLine("quarnhost", "104857600", "many") << 4096L << false << 0.0 << 0.0;
    QTest::newRow("broken: negative resident size")
        << statLine("quarnhost", "104857600", "-5") << 4096L << false << 0.0 << 0.0;
    QTest::newRow("broken: command name never closed")
        << QByteArray("4242 (quarnhost S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25")
        << 4096L << false << 0.0 << 0.0;
    QTest::newRow("broken: empty text") << QByteArray() << 4096L << false << 0.0 << 0.0;
}

void TestCrossUtils::parseProcessStat()
{
    QFETCH(QByteArray, stat);
    QFETCH(long, pageSize);
    QFETCH(bool, ok);
    QFETCH(double, physical);
    QFETCH(double, virtualMem);

    // Starting at -1 shows that both results are written even on failure, where 0 is expected.
    double gotPhysical = -1.0;
    double gotVirtual = -1.0;
    QCOMPARE(CrossUtils::parseProcessStat(stat, pageSize, gotPhysical, gotVirtual), ok);
    QCOMPARE(gotPhysical, physical);
    QCOMPARE(gotVirtual, virtualMem);
}

void TestCrossUtils::selfUsedMemory()
{
    double resident = 0.0;
    double virtualMem = 0.0;
    CrossUtils::calcSelfUsedMemory(resident, virtualMem);
    QVERIFY2(resident > 0.0, qPrintable(QString::number(resident)));
    QVERIFY2(virtualMem >= resident,
             qPrintable(QStringLiteral("%1 < %2").arg(virtualMem).arg(resident)));

    // Filling the block touches every page, so all of it becomes resident.
    constexpr int blockMiB = 50;
    const QByteArray block(blockMiB * 1024 * 1024, 'q');
    double residentAfter = 0.0;
    double virtualAfter = 0.0;
    CrossUtils::calcSelfUsedMemory(residentAfter, virtualAfter);
    // Asks for 40 of the 50 MiB, which leaves room for other memory the process gives back
    // meanwhile.
    QVERIFY2(residentAfter - resident >= blockMiB * 0.8,
             qPrintable(QStringLiteral("%1 -> %2").arg(resident).arg(residentAfter)));
    QVERIFY2(virtualAfter - virtualMem >= blockMiB * 0.8,
             qPrintable(QStringLiteral("%1 -> %2").arg(virtualMem).arg(virtualAfter)));
    // Reads the block after the measurement, so it is still needed while memory is being measured.
    QCOMPARE(block.at(block.size() - 1), 'q');
}

void TestCrossUtils::parseMemInfo_data()
{
    QTest::addColumn<QByteArray>("memInfo");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("virtualMem");

    const QByteArray head = "MemTotal:       16318204 kB\nMemFree:          123456 kB\n";
    // (1048576 + 524288) kB / 1024 = 1536 MiB. MemFree, Buffers and SwapTotal do not enter the
    // sum.
    QTest::newRow("available memory plus free swap")
        << head + "MemAvailable:    1048576 kB\nBuffers: 1 kB\nSwapTotal: 2097152 kB\nSwapFree:         524288 kB\n"
        << true << 1536.0;
    QTest::newRow("no swap")
        << head + "MemAvailable:    2097152 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n" << true << 2048.0;
    // A missing SwapFree line is a failure, unlike the line with 0 kB above, which is a valid
    // system without swap.
    QTest::newRow("broken: free swap missing")
        << head + "MemAvailable:    1048576 kB\n" << false << 0.0;
    QTest::newRow("broken: available memory not a number")
        << head + "MemAvailable: lots kB\nSwapFree: 0 kB\n" << false << 0.0;
    QTest::newRow("broken: empty text") << QByteArray() << false << 0.0;
}

void TestCrossUtils::parseMemInfo()
{
    QFETCH(QByteArray, memInfo);
    QFETCH(bool, ok);
    QFETCH(double, virtualMem);

    double got = -1.0;
    QCOMPARE(CrossUtils::parseMemInfo(memInfo, got), ok);
    QCOMPARE(got, virtualMem);
}

void TestCrossUtils::availableMemory()
{
    struct sysinfo info {};
    QVERIFY(sysinfo(&info) == 0);
    // sysinfo() counts in units of mem_unit bytes, so its figures need this factor to become MiB.
    const double unitMiB = info.mem_unit / (1024.0 * 1024.0);
    const double totalRam = info.totalram * unitMiB;
    const double totalRamAndSwap = (info.totalram + info.totalswap) * unitMiB;

    double physical = -1.0;
    double virtualMem = -1.0;
    CrossUtils::calcAvailableMemory(physical, virtualMem);
    // Free memory changes from moment to moment, so only the bounds can be checked.
    QVERIFY2(physical > 0.0 && physical <= totalRam,
             qPrintable(QStringLiteral("%1 of %2").arg(physical).arg(totalRam)));
    QVERIFY2(virtualMem > 0.0 && virtualMem <= totalRamAndSwap,
             qPrintable(QStringLiteral("%1 of %2").arg(virtualMem).arg(totalRamAndSwap)));
}

void TestCrossUtils::setSystemTime_data()
{
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("dayOffset");
    QTest::addColumn<int>("secondOfDay");

    QTest::newRow("afternoon") << 13 << 45 << 7 << 0 << (13 * 3600 + 45 * 60 + 7);
    QTest::newRow("hour 24 is midnight of the next day") << 24 << 0 << 0 << 1 << 0;
    // 10:75:30 becomes 11:15:30, which is second 40530 of the same day.
    QTest::newRow("minute 75 carries into the hour") << 10 << 75 << 30 << 0 << (11 * 3600 + 15 * 60 + 30);
    QTest::newRow("second -1 is the end of the day before") << 0 << 0 << -1 << -1 << 86399;
}

void TestCrossUtils::setSystemTime()
{
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(int, dayOffset);
    QFETCH(int, secondOfDay);

    // Repeat if the local date changes during the call.
    qint64 today = 0;
    do {
        // Emptied in every round, so that a repeated round still leaves exactly one call to check.
        m_clockCalls.clear();
        today = localDay(std::time(nullptr));
        QVERIFY(CrossUtils::setSystemTime(hour, minute, second));
    } while (localDay(std::time(nullptr)) != today);

    QCOMPARE(m_clockCalls.size(), 1);
    const timeval set = m_clockCalls.first();
    QCOMPARE(qint64(set.tv_usec), qint64(0));
    QCOMPARE(localDay(set.tv_sec), today + dayOffset);
    QCOMPARE(localSecondOfDay(set.tv_sec), qint64(secondOfDay));
}

void TestCrossUtils::setSystemDate_data()
{
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("year");
    QTest::addColumn<QDate>("expected");

    QTest::newRow("midsummer") << 15 << 6 << 2023 << QDate(2023, 6, 15);
    // February 2023 has 28 days, so day 31 runs three days into March.
    QTest::newRow("31 February carries into March") << 31 << 2 << 2023 << QDate(2023, 3, 3);
    QTest::newRow("leap day") << 29 << 2 << 2024 << QDate(2024, 2, 29);
    QTest::newRow("day 0 is the last day of the month before") << 0 << 3 << 2023 << QDate(2023, 2, 28);
    QTest::newRow("month 13 is January of the next year") << 1 << 13 << 2023 << QDate(2024, 1, 1);
}

void TestCrossUtils::setSystemDate()
{
    QFETCH(int, day);
    QFETCH(int, month);
    QFETCH(int, year);
    QFETCH(QDate, expected);

    // The time of day is kept: it lies between the times before and after
    // the call, provided the local date does not change meanwhile.
    qint64 before = 0;
    qint64 after = 0;
    do {
        m_clockCalls.clear();
        before = std::time(nullptr);
        QVERIFY(CrossUtils::setSystemDate(day, month, year));
        after = std::time(nullptr);
    } while (localDay(before) != localDay(after));

    QCOMPARE(m_clockCalls.size(), 1);
    const timeval set = m_clockCalls.first();
    QCOMPARE(qint64(set.tv_usec), qint64(0));
    QCOMPARE(QDate::fromJulianDay(localDay(set.tv_sec) + unixEpochJulianDay), expected);
    // Both bounds fall on the same local day once the loop has ended, so their seconds of the day
    // can be compared directly.
    QVERIFY(localSecondOfDay(set.tv_sec) >= localSecondOfDay(before));
    QVERIFY(localSecondOfDay(set.tv_sec) <= localSecondOfDay(after));
}

void TestCrossUtils::clockFailure()
{
    m_clockResult = false;
    QVERIFY(!CrossUtils::setSystemTime(12, 0, 0));
    QVERIFY(!CrossUtils::setSystemDate(1, 1, 2024));
    // The setter records a call before it refuses, so both attempts are counted.
    QCOMPARE(m_clockCalls.size(), 2);

    // Months and years whose field value would overflow never reach the clock.
    m_clockResult = true;
    // The C calendar structure counts months from 0 and years from 1900, so INT_MIN - 1 and
    // INT_MIN - 1900 would not fit an int.
    QVERIFY(!CrossUtils::setSystemDate(1, INT_MIN, 2024));
    QVERIFY(!CrossUtils::setSystemDate(1, 1, INT_MIN));
    // The setter would succeed again by now; the unchanged count shows that it was not asked.
    QCOMPARE(m_clockCalls.size(), 2);
}

void TestCrossUtils::keyCheckOnTerminal()
{
    termios original {};
    openTerminal(original);
    putOnStdin(m_slave);

    QCOMPARE(CrossUtils::_kbhit(), 0);
    termios switched {};
    QVERIFY(tcgetattr(m_slave, &switched) == 0);
    // Line mode alone may go; echo and the other local flags must stay as they were.
    QCOMPARE(switched.c_lflag, original.c_lflag & ~tcflag_t(ICANON));
    QCOMPARE(switched.c_iflag, original.c_iflag);
    QCOMPARE(switched.c_oflag, original.c_oflag);

    // Keys count without a line end; reading one leaves the other waiting.
    QCOMPARE(write(m_master, "ab", 2), ssize_t(2));
    // Polled, because bytes written to the master may take a moment to become readable on the
    // slave.
    QTRY_COMPARE(CrossUtils::_kbhit(), 2);
    clearerr(stdin);
    QCOMPARE(std::getc(stdin), int('a'));
    // A buffered stdin would have drawn both bytes out of the terminal with the first getc(); the
    // count of 1 expects 'b' to be still waiting there.
    QCOMPARE(CrossUtils::_kbhit(), 1);

    CrossUtils::restoreConsole();
    termios restored {};
    QVERIFY(tcgetattr(m_slave, &restored) == 0);
    QCOMPARE(restored.c_lflag, original.c_lflag);
}

void TestCrossUtils::keyCheckOnPipe()
{
    int ends[2] = { -1, -1 };
    QVERIFY(pipe(ends) == 0);
    m_master = ends[1];
    m_slave = ends[0];
    putOnStdin(m_slave);

    // A pipe has no terminal settings to switch, yet its waiting bytes must still be counted.
    QCOMPARE(CrossUtils::_kbhit(), 0);
    QCOMPARE(write(m_master, "xyz", 3), ssize_t(3));
    QCOMPARE(CrossUtils::_kbhit(), 3);
}

void TestCrossUtils::consoleRestoredAtExit()
{
    termios original {};
    openTerminal(original);

    // The child is this program started again: it switches the console
    // before the test framework is set up and leaves through exit().
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // The child opens the slave by name, while this process keeps its own descriptor open and can
    // read the settings afterwards.
    child.setStandardInputFile(QString::fromLocal8Bit(ptsname(m_master)));
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY2(child.waitForFinished(childTimeoutMs), qPrintable(child.errorString()));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // Code 2 would mean that the child found its terminal not switched, and the comparison below
    // would then prove nothing.
    QCOMPARE(child.exitCode(), 0);

    termios after {};
    QVERIFY(tcgetattr(m_slave, &after) == 0);
    QCOMPARE(after.c_lflag, original.c_lflag);
}

QUARN_TEST_MAIN(TestCrossUtils)
#include "tst_crossutils.moc"
