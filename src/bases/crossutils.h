#pragma once

#include "quarn_export.h"

#include <QByteArray>

#include <functional>

#include <sys/time.h>

// Operations that reach past Qt into the host (Linux): console key check,
// memory figures and the system clock. Static functions only.
class QUARN_EXPORT CrossUtils
{
public:
    // Sets the system clock; returns true on success.
    using ClockSetter = std::function<bool(const timeval&)>;

    CrossUtils() = delete;

    // Number of bytes waiting on standard input, 0 when none. The first call
    // switches a terminal on standard input to non-canonical mode so that
    // single keys are counted without waiting for a line end.
    static int _kbhit();
    // Gives standard input back the terminal attributes it had before the
    // first _kbhit(); also runs at process exit. The next _kbhit() switches again.
    static void restoreConsole();

    // Free physical memory and available virtual memory of the machine, MiB.
    static void calcAvailableMemory(double& physical, double& virtualMem);
    // Resident and virtual memory used by this process, MiB; both 0 when
    // they cannot be read.
    static void calcSelfUsedMemory(double& physical, double& virtualMem);

    // Sets the time of day, keeping the date; out-of-range fields carry over.
    static bool setSystemTime(int hour, int minute, int second);
    // Sets the date (month 1 to 12, full year), keeping the time of day.
    static bool setSystemDate(int day, int month, int year);

    // Replaces the call that sets the system clock; an empty setter restores
    // the real one.
    static void setClockSetter(ClockSetter setter);

    // Memory figures in MiB from the text of /proc/<pid>/stat. False, with
    // both results 0, when the text does not hold them.
    static bool parseProcessStat(const QByteArray& stat, long pageSize,
                                 double& physical, double& virtualMem);
    // Available virtual memory in MiB from the text of /proc/meminfo: the
    // memory available without swapping plus the free swap space. False, with
    // a result of 0, when either figure is missing.
    static bool parseMemInfo(const QByteArray& memInfo, double& virtualMem);
};
