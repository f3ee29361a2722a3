/*
 * Keeps process-wide timing marks and delivery counters for benches, and prepares their
 * configuration files and arguments. Numbered values link the two ends of the clock: the emitting
 * side stores a time in sentAt under each number, and the receiving side looks it up to get the
 * delay. Phase marks are set from a Qt message handler, so watchManagerMessages() has to run
 * before the manager logs them. All moments are readings of benchClock, which the code here never
 * starts.
 */
#include "benchsupport.h"

#include "manager/devicemanager.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include <sys/resource.h>
#include <sys/stat.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif

namespace QuarnBench {

std::array<std::atomic<qint64>, maxTicks> sentAt;
std::atomic<int> Counter::received{0};
std::atomic<qint64> Counter::worstLateNs{0};
std::atomic<qint64> Counter::lastAtNs{0};
std::atomic<qint64> Counter::longestGapNs{0};
std::atomic<int> Counter::foreign{0};

void Counter::input(double value)
{
    const int tick = int(value);
    // The value is also an index into sentAt, so it must be a whole number from 1 to maxTicks - 1;
    // 3.5 truncates to 3, differs from it and counts as foreign. Slot 0 is never used.
    if (tick <= 0 || tick >= maxTicks || double(tick) != value) {
        ++foreign;
        return;
    }
    const qint64 now = benchClock.nsecsElapsed();
    const qint64 late = now - sentAt[std::size_t(tick)].load();
    // The first value's gap runs from whatever lastAtNs held before, which is zero unless a caller
    // set it.
    longestGapNs = qMax(longestGapNs.load(), now - lastAtNs.exchange(now));
    ++received;
    qint64 worst = worstLateNs.load();
    // A failed exchange reloads `worst`, so the loop ends once this delay is stored or another
    // thread has stored one at least as large.
    while (late > worst && !worstLateNs.compare_exchange_weak(worst, late)) {
    }
}

void tickClock(QTimer& ticks, Clock* clock, int& sent, int rateHz)
{
    QObject::connect(&ticks, &QTimer::timeout, clock, [clock, &sent] {
        if (sent + 1 >= maxTicks)
            return;
        // The time is stored before the emit, because a directly connected receiver reads it
        // during the emit. `sent` is held by reference and must outlive the connection.
        sentAt[std::size_t(++sent)] = benchClock.nsecsElapsed();
        emit clock->output(sent);
    });
    // Integer division rounds the interval down to whole milliseconds: 60 Hz gives 16 ms, about 62
    // ticks a second.
    ticks.start(1000 / rateHz);
}

QElapsedTimer benchClock;
qint64 initialisingAt = -1;
qint64 deinitialisedAt = -1;
bool deinitialiseTimedOut = false;

namespace {

void handleMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // The marks depend on these exact opening words; if the manager's wording changes, they stay
    // at -1.
    if (text.startsWith(QLatin1String("Initialising devices"))) {
        initialisingAt = benchClock.nsecsElapsed();
        markPhase("load and connect");
    } else if (text.startsWith(QLatin1String("All devices have been successfully deinitialised"))) {
        deinitialisedAt = benchClock.nsecsElapsed();
        markPhase("deinitialise");
    }
    else if (text.startsWith(QLatin1String("Timeout! Couldn't complete devices deinitialisation"))) {
        deinitialisedAt = benchClock.nsecsElapsed();
        deinitialiseTimedOut = true;
    }
    if (type != QtDebugMsg)
        fprintf(stderr, "%s\n", qPrintable(text));
}

} // namespace

void watchManagerMessages()
{
    qInstallMessageHandler(handleMessage);
    initialisingAt = -1;
    deinitialisedAt = -1;
    deinitialiseTimedOut = false;
}

void markPhase(const char* name)
{
#ifdef CALLGRIND_DUMP_STATS_AT
    CALLGRIND_DUMP_STATS_AT(name);
#else
    Q_UNUSED(name)
#endif
}

qint64 shutDown(DeviceManager* manager)
{
    manager->deinitialise(true);
    const qint64 deinitialiseEnd = benchClock.nsecsElapsed();
    delete manager;
    // Read before markPhase(), so that writing the dump is not counted as destruction time.
    const qint64 end = benchClock.nsecsElapsed();
    markPhase("destruction");
    if (deinitialisedAt < 0)
        deinitialisedAt = deinitialiseEnd;
    return end;
}

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double processorMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3
           + usage.ru_stime.tv_usec / 1e3;
}

ino_t inodeOf(const QString& path)
{
    struct stat info {};
    // Zero stands for a file that can't be examined.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

QString writeConfig(const QTemporaryDir& dir, const QString& name, QByteArray text)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(text);
    return path;
}

QString initialiseFrom(DeviceManager& manager, const QTemporaryDir& dir, const QString& name, QByteArray text)
{
    const QString path = writeConfig(dir, name, std::move(text));
    if (path.isEmpty())
        return QString();
    bool initialised = false;
    // Connected before parsing starts, so a signal emitted during parsing is not missed. The
    // lambda refers to a local variable, hence the disconnect before returning.
    const QMetaObject::Connection connection
        = QObject::connect(&manager, &DeviceManager::initialised, &manager, [&initialised] { initialised = true; });
    const bool done = manager.parseYamlConfig(path, 600000) && QTest::qWaitFor([&] { return initialised; }, 600000);
    QObject::disconnect(connection);
    return done ? path : QString();
}

void threadingRows()
{
    QTest::addColumn<bool>("multithreaded");
    QTest::newRow("single-threaded") << false;
    QTest::newRow("multithreaded") << true;
}

int deviceCountFromEnvironment(int fallback)
{
    bool ok = false;
    const int fromEnvironment = qEnvironmentVariableIntValue("QUARN_BENCH_DEVICES", &ok);
    return ok && fromEnvironment > 0 ? fromEnvironment : fallback;
}

bool takeNumberOption(int argc, char* argv[], const NumberOption& option, std::vector<char*>& arguments)
{
    for (int i = 0; i < argc; ++i) {
        const bool named = std::strcmp(argv[i], option.name) == 0
                           || (option.otherName && std::strcmp(argv[i], option.otherName) == 0);
        // A name in last place has no number after it and is passed on like other arguments. With
        // "-devices 50 -v", only "-v" is kept; if the option is repeated, the last number wins.
        if (named && i + 1 < argc) {
            bool ok = false;
            const int number = QByteArray(argv[++i]).toInt(&ok);
            if (!ok || number < option.minimum) {
                fprintf(stderr, "%s\n", option.refusal);
                return false;
            }
            option.value = number;
            continue;
        }
        arguments.push_back(argv[i]);
    }
    return true;
}

} // namespace QuarnBench
