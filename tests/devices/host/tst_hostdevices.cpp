/*
 * Checks three devices that deal with the host system: one reads keys from the terminal, one
 * starts programs and one reports memory figures. Programs are exercised with small shell scripts
 * written to a temporary directory, and memory figures are compared with what the kernel reports
 * for this process. The keyboard test needs a terminal as standard input, so the executable starts
 * itself again as a child on a pseudo-terminal; main() chooses between that child role and the
 * normal test run by a command line flag.
 */
#include "devices/host/keyboardkey.h"
#include "devices/host/runprocess.h"
#include "devices/host/systemmemory.h"
#include "testenvironment.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Upper bound for a wait, not a delay: the waits end as soon as their condition holds.
constexpr int waitLimitMs = 10000;
const char* const keyboardChildFlag = "--keyboard-child";

// Memory figure of /proc/self/status in MiB ("VmRSS", "VmSize").
double statusFigure(const QByteArray& key)
{
    // Returns -1 if the file cannot be opened or has no such line, which cannot be mistaken for a
    // real figure.
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        // The colon makes the whole key match, not just the start of a longer one.
        if (line.startsWith(key + ':')) {
            // The kernel gives the figure in kB after padding. A line "VmRSS:   51200 kB" becomes
            // the fields "51200" and "kB", and 51200 / 1024 gives 50.
            const QList<QByteArray> fields = line.mid(key.size() + 1).simplified().split(' ');
            return fields.value(0).toDouble() / 1024.0;
        }
    }
    return -1;
}

// Child side of the keyboard test: standard input is the pty the parent
// writes to. Prints the bytes the device emitted, then exits (which must give
// the console its line mode back).
int runKeyboardChild()
{
    KeyboardKey device;
    QList<int> keys;
    QObject::connect(&device, &KeyboardKey::output, [&keys](uchar key) { keys << key; });
    // Nothing has been typed yet, so this call has to return without a key instead of blocking.
    // The line printed next tells the parent the number of keys, and whether the terminal is still
    // in line mode.
    device.update();
    termios attributes{};
    tcgetattr(STDIN_FILENO, &attributes);
    std::printf("ready %d %d\n", keys.size(), (attributes.c_lflag & ICANON) ? 1 : 0);
    // Standard output is a pipe here and therefore buffered; without the flush the parent would
    // wait in vain for the ready line before it types.
    std::fflush(stdout);

    QElapsedTimer clock;
    clock.start();
    // Ends after two keys or at the time limit. If keys are missing, the child still exits
    // normally and the parent notices from the printed list.
    while (keys.size() < 2 && clock.elapsed() < waitLimitMs) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // Sleeps until input arrives, at most 100 ms, so the loop neither spins nor misses its
        // deadline. update() is called after a timeout as well.
        poll(&input, 1, 100);
        // Counting around a single call reveals whether it took more than one byte. In that case
        // the exit code 2 makes the parent's check fail.
        const int before = keys.size();
        device.update();
        // One byte per call, even with two waiting.
        if (keys.size() - before > 1)
            return 2;
    }
    for (int key : qAsConst(keys))
        std::printf("%d ", key);
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}

// Starts the child with the pty's far end as its standard input.
class PtyChild : public QProcess
{
public:
    // Only borrows the descriptor; the test that opened it closes it after the child has ended.
    explicit PtyChild(int slave) : m_slave(slave) {}

protected:
    // Runs in the child process after QProcess has set up its own pipes and before the program is
    // executed, so this replaces only standard input. Output still reaches the parent through the
    // pipe.
    void setupChildProcess() override { dup2(m_slave, STDIN_FILENO); }

private:
    int m_slave;
};

// Returns the path of the script, or an empty string if the file cannot be created.
QString writeScript(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("#!/bin/sh\n" + body);
    // Has to be closed before it is run: Linux refuses to execute a file that is still open for
    // writing.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace

class TestHostDevices : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void declarations();
    void memoryFigures();
    void runProcess_data();
    void runProcess();
    void runProcessInitialisation();
    void replacedProcessIsForgotten();
    void keyboardKeyFromTerminal();

private:
    // Holds the scripts and is removed with the test object, so their paths stay valid through all
    // tests.
    QTemporaryDir m_dir;
    QString m_bothStreams;
    QString m_showArguments;
};

void TestHostDevices::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Writes one line to each stream and ends with a code other than zero, so a single run covers
    // both outputs and the exit code message.
    m_bothStreams = writeScript(m_dir, QStringLiteral("both.sh"), "echo to-output\necho to-error >&2\nexit 3\n");
    // Prints the number of arguments, a colon and each argument in brackets, which makes empty
    // arguments visible: a, nothing and b give "3:[a][][b]".
    m_showArguments = writeScript(m_dir, QStringLiteral("args.sh"),
                                  "printf '%s:' \"$#\"\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    QVERIFY(!m_bothStreams.isEmpty() && !m_showArguments.isEmpty());
}

void TestHostDevices::declarations()
{
    KeyboardKey keyboard;
    QCOMPARE(keyboard.getSlots(), QStringList{"update()"});
    QCOMPARE(keyboard.getSignals(), QStringList{"output(uchar)"});
    QCOMPARE(KeyboardKey::typeInfo().categories, QStringList{"IO"});

    SystemMemory memory;
    QCOMPARE(memory.getSlots(), QStringList{"updateStatus()"});
    QCOMPARE(memory.getSignals(),
             (QStringList{"devicesInitialised()", "physicalMemoryAvailableMB(double)",
                          "virtualMemoryAvailableMB(double)", "processVirtualMemoryUsedMB(double)",
                          "processPhysicalMemoryUsedMB(double)"}));
    QCOMPARE(SystemMemory::typeInfo().categories, QStringList{"system"});

    RunProcess process;
    QStringList params;
    for (const Param* param : process.params())
        params << param->name() + '=' + param->raw();
    QCOMPARE(params, (QStringList{"Command line=ls", "Arguments=-l", "workingDir="}));
    QCOMPARE(process.getSignals(), (QStringList{"started()", "finished()", "output(QString)"}));
    QCOMPARE(RunProcess::typeInfo().categories, QStringList{"General"});
    QVERIFY(RunProcess::typeInfo().title.isEmpty());
}

void TestHostDevices::memoryFigures()
{
    SystemMemory device;
    QStringList order;
    QVector<double> values;
    // Builds one receiver per signal. All of them append to the same two lists, so entry i of
    // order names the figure in entry i of values.
    auto record = [&](const char* name) {
        return [&order, &values, name](double value) {
            order << QString::fromLatin1(name);
            values << value;
        };
    };
    connect(&device, &SystemMemory::physicalMemoryAvailableMB, record("physical"));
    connect(&device, &SystemMemory::virtualMemoryAvailableMB, record("virtual"));
    connect(&device, &SystemMemory::processPhysicalMemoryUsedMB, record("resident"));
    connect(&device, &SystemMemory::processVirtualMemoryUsedMB, record("size"));

    device.updateStatus();
    QVERIFY2(order.isEmpty(), "a device that is not initialised reports nothing");

    QVERIFY(device._initialise());
    device.updateStatus();
    // Read directly after the update, as the process's own memory use changes while it runs. The
    // comparisons below allow a difference of 1 MiB for that.
    const double residentNow = statusFigure("VmRSS");
    const double sizeNow = statusFigure("VmSize");
    // Also guards the indexing below: unless exactly four figures arrived, the test ends here.
    QCOMPARE(order, (QStringList{"physical", "virtual", "resident", "size"}));
    QVERIFY(values[0] > 0);
    // A loose bound: with 8000 available physically, any virtual figure from 4000 upwards passes.
    QVERIFY2(values[1] >= values[0] * 0.5, "the available virtual memory is a real figure");
    QVERIFY2(qAbs(values[2] - residentNow) <= 1.0, qPrintable(QString::number(values[2]) + " vs " + QString::number(residentNow)));
    QVERIFY2(qAbs(values[3] - sizeNow) <= 1.0, qPrintable(QString::number(values[3]) + " vs " + QString::number(sizeNow)));
}

void TestHostDevices::runProcess_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("stopWhenStarted");
    QTest::addColumn<bool>("expectRun");
    QTest::addColumn<QStringList>("expectedOutput");

    QTest::newRow("both streams, exit code 3")
        << m_bothStreams << QString() << false << true << QStringList{"to-output\n", "to-error\n"};
    // No such file was written to the directory, so the start itself has to fail.
    QTest::newRow("missing program") << m_dir.filePath(QStringLiteral("missing")) << QString() << false << false
                                     << QStringList();
    // The program would run for 30 seconds, longer than the wait limit of 10, so the row passes
    // only if stop() ends it.
    QTest::newRow("sleep, then stop") << QStringLiteral("sleep") << QStringLiteral("30") << true << true
                                      << QStringList();
    QTest::newRow("empty arguments") << m_showArguments << QString() << false << true << QStringList{"0:"};
    // Every blank separates, so two in a row enclose an empty argument: "a  b" arrives as three
    // arguments.
    QTest::newRow("doubled blank") << m_showArguments << QStringLiteral("a  b") << false << true
                                   << QStringList{"3:[a][][b]"};
    // both.sh exists, but the command is taken as one whole path. Splitting it at the blank would
    // start the script and break the expected failure.
    QTest::newRow("blank inside command is not split")
        << m_dir.filePath(QStringLiteral("both.sh -x")) << QString() << false << false << QStringList();
}

void TestHostDevices::runProcess()
{
    QFETCH(QString, command);
    QFETCH(QString, arguments);
    QFETCH(bool, stopWhenStarted);
    QFETCH(bool, expectRun);
    QFETCH(QStringList, expectedOutput);

    RunProcess device;
    device.setObjectName(QStringLiteral("runner"));
    device.setParam(QStringLiteral("Command line"), command);
    device.setParam(QStringLiteral("Arguments"), arguments);
    QVERIFY(device._initialise());

    QSignalSpy started(&device, &RunProcess::started);
    QSignalSpy finished(&device, &RunProcess::finished);
    QSignalSpy output(&device, &RunProcess::output);
    // Only this script ends with code 3. QTest fails the row if the announced message does not
    // appear, so this is a check and not just silencing.
    if (command == m_bothStreams)
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("exit code 3")));

    device.stop(); // nothing runs yet: no effect
    device.run();
    if (!expectRun) {
        // A failed start may be reported only once the event loop runs, hence the wait for the
        // error text.
        QTRY_VERIFY_WITH_TIMEOUT(!device.getError().isEmpty(), waitLimitMs);
        QVERIFY2(device.getError().contains(command), qPrintable(device.getError()));
        QCOMPARE(started.count(), 0);
        QCOMPARE(finished.count(), 0);
        // Asking for the status after a failed start must not produce an output either.
        device.updateStatus();
        QCOMPARE(output.count(), 0);
        return;
    }
    // The signal may already have come during run(). Waiting without the count check would then
    // wait for a second one and time out.
    QVERIFY(started.count() == 1 || started.wait(waitLimitMs));
    if (stopWhenStarted)
        device.stop();
    QVERIFY(finished.count() == 1 || finished.wait(waitLimitMs));
    QCOMPARE(started.count(), 1);
    QCOMPARE(finished.count(), 1);
    QStringList texts;
    for (const QList<QVariant>& emission : qAsConst(output))
        texts << emission.at(0).toString();
    // Expects one emission per stream with standard output first, and none for a stream without
    // text, as the stopped sleep shows.
    QCOMPARE(texts, expectedOutput);
}

void TestHostDevices::runProcessInitialisation()
{
    RunProcess device;
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("Run(ls)"));

    RunProcess empty;
    // An empty command line is refused at initialisation, before any attempt to run something.
    empty.setParam(QStringLiteral("Command line"), QString());
    QVERIFY(!empty._initialise());
    QCOMPARE(empty.getError(), QStringLiteral("Invalid command line"));
    QCOMPARE(empty.getState(), BaseDevice::Failed);
}

void TestHostDevices::replacedProcessIsForgotten()
{
    RunProcess device;
    device.setParam(QStringLiteral("Command line"), QStringLiteral("sleep"));
    device.setParam(QStringLiteral("Arguments"), QStringLiteral("30"));
    QVERIFY(device._initialise());
    QSignalSpy started(&device, &RunProcess::started);
    QSignalSpy finished(&device, &RunProcess::finished);
    QSignalSpy output(&device, &RunProcess::output);
    device.run();
    QVERIFY(started.wait(waitLimitMs));
    device.stop(); // queued: must not reach the next program

    // Follows stop() without returning to the event loop, so the first program's end has not been
    // handled when the device is set up anew.
    device._deinitialise();
    device.setParam(QStringLiteral("Command line"), m_showArguments);
    device.setParam(QStringLiteral("Arguments"), QStringLiteral("new"));
    QVERIFY(device._initialise());
    device.run();
    // The first finished signal to arrive ends this wait. If it belonged to the old sleep, the
    // output checks below would fail, since the script's text would not be there yet.
    QVERIFY(finished.wait(waitLimitMs));
    // Both programs report their start, but only the second reports its end.
    QCOMPARE(started.count(), 2);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(output.count(), 1);
    QCOMPARE(output.at(0).at(0).toString(), QStringLiteral("1:[new]"));
}

void TestHostDevices::keyboardKeyFromTerminal()
{
    int master = -1;
    int slave = -1;
    QVERIFY(openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    termios attributes{};
    QVERIFY(tcgetattr(slave, &attributes) == 0);
    // A precondition: only if the terminal starts in line mode does the child's report that it is
    // off mean anything.
    QVERIFY(attributes.c_lflag & ICANON);

    PtyChild child(slave);
    // Starts this same executable; the flag sends it into the child branch of main().
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(keyboardChildFlag)});
    QVERIFY(child.waitForStarted(waitLimitMs));
    // Output may arrive in pieces, so this reads on until a full line is there or a wait fails.
    while (!child.canReadLine() && child.waitForReadyRead(waitLimitMs)) {
    }
    // No key so far, and line mode off. Typing has to wait for this line, so that the bytes meet a
    // terminal already switched over.
    QCOMPARE(child.readLine().trimmed(), QByteArray("ready 0 0"));

    // There is no newline, so in line mode the terminal would hold these bytes back from the
    // reader. Both are sent at once to test that the device takes them one per call.
    QCOMPARE(::write(master, "ab", 2), ssize_t(2));
    QVERIFY(child.waitForFinished(waitLimitMs));
    QCOMPARE(child.exitCode(), 0);
    // The codes of a and b, in the order typed.
    QCOMPARE(child.readAll().trimmed(), QByteArray("97 98"));

    // The parent has kept its end open, so the mode the child left behind can still be read after
    // its exit.
    QVERIFY(tcgetattr(slave, &attributes) == 0);
    QVERIFY2(attributes.c_lflag & ICANON, "line mode is given back at exit");
    ::close(master);
    ::close(slave);
}

int main(int argc, char* argv[])
{
    // Checked before anything else, so the child never creates the test object or starts tests,
    // and therefore no further children.
    if (argc > 1 && std::strcmp(argv[1], keyboardChildFlag) == 0) {
        QCoreApplication app(argc, argv);
        return runKeyboardChild();
    }
    QuarnTest::prepareEnvironment();
    QCoreApplication app(argc, argv);
    TestHostDevices test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostdevices.moc"
