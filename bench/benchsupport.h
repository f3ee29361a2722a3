#pragma once

#include "model/basedevice.h"
#include "model/devicetypeinfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include <sys/types.h>

class DeviceManager;

/// What several benches share: their device, the honest peer's clock and
/// counter, the clock their phases are read from, the process's peak memory
/// and the number given on their command line.
namespace QuarnBench {

/// The smallest device worth connecting: one parameter, one signal, one slot.
class BenchDevice : public BaseDevice
{
    Q_OBJECT
public:
    BenchDevice() { addParam(QStringLiteral("value"), QStringLiteral("0")); }
    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDebug); }
    bool initialise() override { return true; }

public slots:
    void input(double value) { m_last = value; }

signals:
    void output(double value);

private:
    double m_last = 0;
};

/// How many values the honest peer's clock may send in one run.
constexpr int maxTicks = 1 << 17;
/// When each value of the clock was emitted, by its number.
extern std::array<std::atomic<qint64>, maxTicks> sentAt;

/// The host's clock, whose numbered values an honest peer receives while
/// others press the host.
class Clock : public BaseDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDebug); }
    bool initialise() override { return true; }
signals:
    void output(double value);
};

/// The honest peer's sink: counts the values that arrive, how late the
/// latest of them is and the longest time between two of them.
class Counter : public BaseDevice
{
    Q_OBJECT
public:
    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDebug); }
    bool initialise() override { return true; }
    static std::atomic<int> received;
    static std::atomic<qint64> worstLateNs;
    static std::atomic<qint64> lastAtNs;
    static std::atomic<qint64> longestGapNs;
    /// Values that no tick of the clock sent: changed on the way.
    static std::atomic<int> foreign;
public slots:
    void input(double value);
};

/// Has `clock` emit a value numbered from 1 up at every tick of `ticks`,
/// `rateHz` times a second, noting in sentAt when each went; `sent` is the
/// number of the last (it stops at maxTicks).
void tickClock(QTimer& ticks, Clock* clock, int& sent, int rateHz);

/// The clock all phases are read from, and the moments the manager's own
/// messages mark: the end of the connecting (initialisation starts) and the
/// end of the devices' deinitialisation. A message handler is a plain
/// function, so these are the process's.
extern QElapsedTimer benchClock;
extern qint64 initialisingAt;
extern qint64 deinitialisedAt;
extern bool deinitialiseTimedOut;

/// Clears the marks above and has the manager's messages set them; every
/// message but a debug one goes to standard error.
void watchManagerMessages();

/// Deinitialises and deletes `manager`; returns the moment it was gone.
/// Where no message marked the end of the deinitialisation, it ends where
/// deinitialise() returned.
qint64 shutDown(DeviceManager* manager);

/// Ends a phase where the bench runs under callgrind, which then writes the
/// instructions counted since the phase before to a file of its own, with
/// the phase's name; does nothing otherwise. Time is noisy on a busy
/// machine, instructions are not.
void markPhase(const char* name);

/// The time between two readings of benchClock, in milliseconds.
inline double ms(qint64 from, qint64 to)
{
    return double(to - from) / 1e6;
}

/// The process's peak resident memory in KiB: being the process's, it
/// measures a row alone only where a process runs that row alone.
long peakKiB();

/// The processor time the process has spent, in all its threads, in
/// milliseconds.
double processorMs();

/// Every committed save replaces the file by a new one, with a new inode.
ino_t inodeOf(const QString& path);

/// Writes the generated configuration to `name` in `dir`; the file's path,
/// or an empty one where it could not be made. The text is taken by value,
/// so that a caller who moves it in no longer holds it once this returns.
QString writeConfig(const QTemporaryDir& dir, const QString& name, QByteArray text);

/// Writes the configuration as writeConfig() does, has `manager` read it and
/// returns once its devices are initialised: the file's path, or an empty
/// one where any of that failed.
QString initialiseFrom(DeviceManager& manager, const QTemporaryDir& dir, const QString& name, QByteArray text);

/// The rows of a bench run in both threading modes.
void threadingRows();

/// Notes when the last device was registered: the load ends there.
template <typename Manager>
class Timed : public Manager
{
public:
    using Manager::Manager;
    qint64 lastRegisteredAt = -1;

protected:
    void onDeviceRegistered(QString name) override
    {
        lastRegisteredAt = benchClock.nsecsElapsed();
        Manager::onDeviceRegistered(name);
    }
};

/// A network device manager made in a working directory of its own below
/// `dir`, so that no "network.ini" of the caller's is read, with `text` as
/// its "network.ini": by default a cell of its own, so that discovery does
/// not open a second link beside the one the bench makes.
template <typename Manager>
std::unique_ptr<Manager> networkManager(const QTemporaryDir& dir, const QString& name, QByteArray text = {})
{
    if (text.isEmpty())
        text = "cellName=" + name.toLatin1() + "\n";
    QDir folder(dir.path());
    folder.mkdir(name);
    folder.cd(name);
    QFile settings(folder.filePath(QStringLiteral("network.ini")));
    if (!settings.open(QIODevice::WriteOnly))
        return nullptr;
    settings.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    settings.write(text);
    settings.close();
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder.path());
    auto manager = std::make_unique<Manager>(name);
    QDir::setCurrent(previous);
    return manager;
}

/// A whole number the bench takes from its command line as "-name N", out
/// of the arguments QTest reads, as QTest would refuse it.
struct NumberOption
{
    /// With its dash: "-devices".
    const char* name;
    /// Another spelling taken as well, or null.
    const char* otherName;
    int minimum;
    /// The line printed when the number is not one or is below the minimum.
    const char* refusal;
    int& value;
};

/// The number of devices that QUARN_BENCH_DEVICES sets, or `fallback`
/// without a positive one there.
int deviceCountFromEnvironment(int fallback);

/// Moves every argument but `option` and its number to `arguments`; false,
/// with the refusal printed, for a bad number.
bool takeNumberOption(int argc, char* argv[], const NumberOption& option, std::vector<char*>& arguments);

/// The body of a bench's main(): runs the test object `Bench` with the
/// arguments left once `option` is taken out; 2 for a bad number.
template <typename Bench>
int exec(int argc, char* argv[], const NumberOption& option)
{
    std::vector<char*> arguments;
    if (!takeNumberOption(argc, argv, option, arguments))
        return 2;
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    QCoreApplication app(count, arguments.data());
    Bench bench;
    return QTest::qExec(&bench, count, arguments.data());
}

} // namespace QuarnBench
