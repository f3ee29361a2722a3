#pragma once

#include "bases/crossutils.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

// Every test runs with Qt's test locations and a private HOME, so nothing a
// test does can reach the real user folders, and with a clock setter that
// refuses, so no device driven by a test (the date-time device's setters
// called with arbitrary values) can set the machine's clock. Tests of the
// clock path install a recording setter of their own.
namespace QuarnTest {

inline QTemporaryDir& homeDir()
{
    static QTemporaryDir dir;
    return dir;
}

inline void prepareEnvironment()
{
    QStandardPaths::setTestModeEnabled(true);
    const QByteArray home = homeDir().path().toUtf8();
    qputenv("HOME", home);
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    qputenv("XDG_RUNTIME_DIR", home + "/runtime");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "minimal");
    CrossUtils::setClockSetter([](const timeval&) { return false; });
}

} // namespace QuarnTest

// Like QTEST_GUILESS_MAIN, with the test environment prepared first.
#define QUARN_TEST_MAIN(TestObject)                                   \
    int main(int argc, char* argv[])                                  \
    {                                                                 \
        QuarnTest::prepareEnvironment();                              \
        QCoreApplication app(argc, argv);                             \
        app.setAttribute(Qt::AA_Use96Dpi, true);                      \
        TestObject tc;                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                    \
        return QTest::qExec(&tc, argc, argv);                         \
    }
