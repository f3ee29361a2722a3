/*
 * Runs a private PulseAudio server as a child process, with its socket, home and state in a
 * temporary folder, so that audio tests need no sound hardware. start() launches it with a null
 * sink and a sine source and returns once the socket appears; loadSineSource() then adds sources
 * through pactl at address(). Failures leave their reason in m_error. stop() asks the server to
 * end and falls back on kill(), and the destructor calls it.
 */
#include "pulseaudioserver.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

namespace QuarnTest {

namespace {

/// How long the server may take to start, or a command to run, on a loaded machine.
constexpr int serverWaitMs = 30000;

} // namespace

PulseAudioServer::PulseAudioServer() = default;

PulseAudioServer::~PulseAudioServer()
{
    stop();
}

QString PulseAudioServer::address() const
{
    // Must name the same file as the socket argument in start(), or clients would not find the
    // server.
    return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("native"));
}

bool PulseAudioServer::start()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (program.isEmpty() || !m_dir.isValid()) {
        m_error = QStringLiteral("pulseaudio is not installed or no temporary folder");
        return false;
    }
    QDir(m_dir.path()).mkpath(QStringLiteral("home"));
    QDir(m_dir.path()).mkpath(QStringLiteral("runtime"));
    QDir(m_dir.path()).mkpath(QStringLiteral("state"));

    // Everything the server writes stays in the folder; without a session
    // bus address and with a private runtime folder it finds no bus.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    const QString home = m_dir.filePath(QStringLiteral("home"));
    // The XDG and PULSE variables are set as well as HOME, since values inherited from the user's
    // session would take precedence over paths derived from HOME.
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.filePath(QStringLiteral("state")));
    m_server.setProcessEnvironment(environment);
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);

    const QString socket = m_dir.filePath(QStringLiteral("native"));
    // The socket module comes last, so that a socket means both devices exist.
    m_server.start(program, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                             QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                             QStringLiteral("--realtime=no"), QStringLiteral("--high-priority=no"),
                             QStringLiteral("--log-level=error"),
                             QStringLiteral("--load=module-null-sink sink_name=nullsink"),
                             QStringLiteral("--load=module-sine-source source_name=sine440 frequency=440 rate=48000"),
                             QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket});
    if (!m_server.waitForStarted(serverWaitMs)) {
        m_error = m_server.errorString();
        return false;
    }
    // The wait also ends when the process exits, so a server that fails at once does not cost the
    // full 30 seconds. qWaitFor() handles events meanwhile, which lets m_server notice the exit.
    const bool ready = QTest::qWaitFor(
        [&] { return QFileInfo(socket).exists() || m_server.state() == QProcess::NotRunning; }, serverWaitMs);
    // ready is also true for a server that ended, hence the second test. After a time-out the
    // process may still be running; stop() or the destructor ends it.
    if (!ready || m_server.state() == QProcess::NotRunning) {
        m_error = QStringLiteral("pulseaudio made no socket (exit code %1)").arg(m_server.exitCode());
        return false;
    }
    return true;
}

bool PulseAudioServer::loadSineSource(const QString& name, int frequency)
{
    QProcess pactl;
    pactl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pactl.start(QStringLiteral("pactl"),
                {QStringLiteral("--server=") + address(), QStringLiteral("load-module"),
                 QStringLiteral("module-sine-source"), QStringLiteral("source_name=") + name,
                 QStringLiteral("frequency=%1").arg(frequency)});
    // waitForFinished() is also false when pactl could not be started, so that case ends in the
    // error below.
    if (pactl.waitForFinished(serverWaitMs) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0)
        return true;
    m_error = QStringLiteral("pactl failed: %1").arg(pactl.errorString());
    return false;
}

void PulseAudioServer::kill()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    // Ends the server without a shutdown of its own; the wait lets the state become NotRunning
    // before the caller goes on.
    m_server.kill();
    m_server.waitForFinished(serverWaitMs);
}

void PulseAudioServer::stop()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    // In the worst case this takes two waits, 30 seconds for the polite request and up to 30 more
    // inside kill().
    if (!m_server.waitForFinished(serverWaitMs))
        kill();
}

} // namespace QuarnTest
