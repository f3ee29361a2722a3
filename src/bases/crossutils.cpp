#include "bases/crossutils.h"

#include <QFile>
#include <QList>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr double bytesPerMiB = 1024.0 * 1024.0;

// Console state: standard input is switched to non-canonical mode by the
// first _kbhit() and keeps it until restoreConsole().
std::mutex consoleMutex;
bool consoleSwitched = false;
bool attributesSaved = false;
bool stdinUnbuffered = false;
bool exitHookRegistered = false;
termios savedAttributes{};

void restoreConsoleAtExit()
{
    CrossUtils::restoreConsole();
}

bool setRealClock(const timeval& time)
{
    return settimeofday(&time, nullptr) == 0;
}

std::mutex clockMutex;
CrossUtils::ClockSetter clockSetter = setRealClock;

// Breaks the current time down into local time, lets change() replace some
// fields and sets the clock to the normalised result in whole seconds.
template <typename Change>
bool setLocalTime(Change change)
{
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
    if (now == static_cast<std::time_t>(-1) || !localtime_r(&now, &fields))
        return false;
    change(fields);
    const std::time_t wanted = std::mktime(&fields);
    if (wanted == static_cast<std::time_t>(-1))
        return false;

    timeval time{};
    time.tv_sec = wanted;
    time.tv_usec = 0;
    CrossUtils::ClockSetter setter;
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        setter = clockSetter;
    }
    return setter(time);
}

// Files under /proc report a size of 0, so they are read to their end.
QByteArray readProcFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

int CrossUtils::_kbhit()
{
    {
        std::lock_guard<std::mutex> lock(consoleMutex);
        if (!consoleSwitched) {
            // Without a terminal on standard input the attribute calls fail
            // and only the byte count below is used.
            termios attributes{};
            if (tcgetattr(STDIN_FILENO, &attributes) == 0) {
                const termios original = attributes;
                attributes.c_lflag &= ~static_cast<tcflag_t>(ICANON);
                if (tcsetattr(STDIN_FILENO, TCSANOW, &attributes) == 0) {
                    savedAttributes = original;
                    attributesSaved = true;
                }
            }
            // The caller reads the key from stdin; a buffered stream would
            // swallow the bytes that the next count should still see.
            if (!stdinUnbuffered) {
                std::setbuf(stdin, nullptr);
                stdinUnbuffered = true;
            }
            if (!exitHookRegistered) {
                std::atexit(restoreConsoleAtExit);
                exitHookRegistered = true;
            }
            consoleSwitched = true;
        }
    }

    int count = 0;
    if (ioctl(STDIN_FILENO, FIONREAD, &count) != 0 || count < 0)
        return 0;
    return count;
}

void CrossUtils::restoreConsole()
{
    std::lock_guard<std::mutex> lock(consoleMutex);
    if (attributesSaved)
        tcsetattr(STDIN_FILENO, TCSANOW, &savedAttributes);
    attributesSaved = false;
    consoleSwitched = false;
}

void CrossUtils::calcAvailableMemory(double& physical, double& virtualMem)
{
    // Free pages only: memory held by the kernel's caches does not count.
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    physical = (pages > 0 && pageSize > 0)
        ? static_cast<double>(pages) * static_cast<double>(pageSize) / bytesPerMiB
        : 0.0;
    parseMemInfo(readProcFile(QStringLiteral("/proc/meminfo")), virtualMem);
}

void CrossUtils::calcSelfUsedMemory(double& physical, double& virtualMem)
{
    parseProcessStat(readProcFile(QStringLiteral("/proc/self/stat")),
                     sysconf(_SC_PAGESIZE), physical, virtualMem);
}

bool CrossUtils::setSystemTime(int hour, int minute, int second)
{
    return setLocalTime([&](std::tm& fields) {
        fields.tm_hour = hour;
        fields.tm_min = minute;
        fields.tm_sec = second;
    });
}

bool CrossUtils::setSystemDate(int day, int month, int year)
{
    // The broken-down fields count months from 0 and years from 1900; keep
    // the subtraction inside int.
    if (month == std::numeric_limits<int>::min()
        || year < std::numeric_limits<int>::min() + 1900)
        return false;
    return setLocalTime([&](std::tm& fields) {
        fields.tm_mday = day;
        fields.tm_mon = month - 1;
        fields.tm_year = year - 1900;
    });
}

void CrossUtils::setClockSetter(ClockSetter setter)
{
    std::lock_guard<std::mutex> lock(clockMutex);
    clockSetter = setter ? std::move(setter) : ClockSetter(setRealClock);
}

bool CrossUtils::parseProcessStat(const QByteArray& stat, long pageSize,
                                  double& physical, double& virtualMem)
{
    physical = 0.0;
    virtualMem = 0.0;

    // The command name in field 2 is put in parentheses but may itself hold
    // blanks and parentheses; only the last ')' reliably ends it. Field 3
    // (the state) is then the first token, so the virtual size (field 23)
    // and the resident pages (field 24) are tokens 20 and 21.
    const int nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0 || pageSize <= 0)
        return false;
    const QList<QByteArray> tokens = stat.mid(nameEnd + 1).simplified().split(' ');
    constexpr int virtualIndex = 23 - 3;
    constexpr int residentIndex = 24 - 3;
    if (tokens.size() <= residentIndex)
        return false;

    bool virtualOk = false;
    bool residentOk = false;
    const qulonglong virtualBytes = tokens.at(virtualIndex).toULongLong(&virtualOk);
    const qlonglong residentPages = tokens.at(residentIndex).toLongLong(&residentOk);
    if (!virtualOk || !residentOk || residentPages < 0)
        return false;

    const double residentKiB = static_cast<double>(pageSize / 1024)
        * static_cast<double>(residentPages);
    const double virtualKiB = static_cast<double>(virtualBytes) / 1024.0;
    physical = residentKiB / 1024.0;
    virtualMem = virtualKiB / 1024.0;
    return true;
}

bool CrossUtils::parseMemInfo(const QByteArray& memInfo, double& virtualMem)
{
    virtualMem = 0.0;

    // Memory available without swapping plus free swap is what processes can
    // still be given before the machine runs out. The commit figures are no
    // better measure: their limit is only enforced in strict overcommit mode
    // and the committed total often exceeds it.
    qulonglong availableKiB = 0;
    qulonglong swapFreeKiB = 0;
    bool haveAvailable = false;
    bool haveSwapFree = false;
    const QList<QByteArray> lines = memInfo.split('\n');
    for (const QByteArray& line : lines) {
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray key = line.left(colon);
        if (key != "MemAvailable" && key != "SwapFree")
            continue;
        const QList<QByteArray> value = line.mid(colon + 1).simplified().split(' ');
        if (value.size() != 2 || value.at(1) != "kB")
            return false;
        bool ok = false;
        const qulonglong kib = value.at(0).toULongLong(&ok);
        if (!ok)
            return false;
        if (key == "MemAvailable") {
            availableKiB = kib;
            haveAvailable = true;
        } else {
            swapFreeKiB = kib;
            haveSwapFree = true;
        }
    }
    if (!haveAvailable || !haveSwapFree)
        return false;

    virtualMem = (static_cast<double>(availableKiB) + static_cast<double>(swapFreeKiB)) / 1024.0;
    return true;
}
