#include "signalwatcher.h"

#include "config/configfiles.h"

#include <QString>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace {

int s_pipe[2] = {-1, -1};
// Written by the destructor: the watching thread ends.
constexpr char quitByte = 0;
constexpr int watchedSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int signalNumber)
{
    // Only async-signal-safe work here: hand the number to the watching
    // thread.
    const int savedErrno = errno;
    const char byte = char(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(s_pipe[1], &byte, 1);
    errno = savedErrno;
}

QString signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal ") + QString::number(signalNumber);
    }
}

} // namespace

SignalWatcher::SignalWatcher(QObject* parent)
    : QObject(parent)
{
    if (::pipe2(s_pipe, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "quarn-run: cannot watch for signals: %s\n", std::strerror(errno));
        return;
    }
    ::fcntl(s_pipe[1], F_SETFL, O_NONBLOCK);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t watched;
    sigemptyset(&watched);
    for (const int signalNumber : watchedSignals) {
        ::sigaction(signalNumber, &action, nullptr);
        sigaddset(&watched, signalNumber);
    }
    // A program started with these signals blocked would never receive
    // them, and one sent before it ran would wait for ever. Unblocked here,
    // before any other thread exists, so every thread inherits it.
    ::pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);

    m_thread = std::thread([this] { watch(); });
}

SignalWatcher::~SignalWatcher()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
        const char byte = quitByte;
        [[maybe_unused]] const ssize_t written = ::write(s_pipe[1], &byte, 1);
        m_thread.join();
    }
    // The handlers stay: a signal in the last moments of the program goes
    // into the pipe unread rather than ending it by its default action.
}

bool SignalWatcher::startLoading()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The process is ending: nothing more of the load must run.
    m_changed.wait(lock, [this] { return m_phase != Phase::Ending; });
    // A signal that came before the load began (while the program started,
    // or while the previous graph was shut down, with no event taken) is
    // honoured now, in order: a graph started after it would only be torn
    // down again, or abandoned half-loaded.
    if (m_pending != 0 || m_phase == Phase::Stopping) {
        m_phase = Phase::Stopping;
        m_pending = 0;
        m_changed.notify_all();
        return false;
    }
    m_phase = Phase::Loading;
    m_changed.notify_all();
    return true;
}

void SignalWatcher::setLastWords(std::function<void(const QString&)> lastWords)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_lastWords = std::move(lastWords);
}

bool SignalWatcher::finishLoading()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_phase != Phase::Ending; });
    if (m_phase != Phase::Loading)
        return false;
    const bool asked = m_pending != 0;
    m_phase = asked ? Phase::Stopping : Phase::Running;
    m_pending = 0;
    m_changed.notify_all();
    return asked;
}

void SignalWatcher::stopping()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_phase != Phase::Ending; });
    m_phase = Phase::Stopping;
    m_pending = 0;
    m_changed.notify_all();
}

void SignalWatcher::watch()
{
    for (;;) {
        char byte = quitByte;
        const ssize_t got = ::read(s_pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1 || byte == quitByte)
            return;
        handle(byte);
    }
}

void SignalWatcher::handle(int signalNumber)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // During the orderly stop, and while one signal is being acted on, a
    // further one (an impatient Ctrl+C) asks for nothing new.
    if (m_quit || m_pending != 0 || m_phase == Phase::Stopping || m_phase == Phase::Ending)
        return;
    m_pending = signalNumber;
    if (m_phase == Phase::Running) {
        QMetaObject::invokeMethod(
            this, [this, signalNumber] { emit terminationRequested(signalNumber); }, Qt::QueuedConnection);
    }
    // Outside a load the request waits for the event loop to take it, or for
    // the next load, which then does not begin: the program may still be
    // starting, or be shutting the running graph down for the next one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(loadGraceMs);
    while (!m_quit && m_pending != 0) {
        if (m_phase != Phase::Loading) {
            m_changed.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            m_phase = Phase::Ending;
            const std::function<void(const QString&)> lastWords = m_lastWords;
            lock.unlock();
            endAtOnce(signalNumber, lastWords);
        }
        m_changed.wait_until(lock, deadline);
    }
}

void SignalWatcher::endAtOnce(int signalNumber, const std::function<void(const QString&)>& lastWords)
{
    // A warning: the devices are not shut down, and what they would have
    // saved at their shutdown is lost.
    const QString text = QStringLiteral("quarn-run: ") + signalName(signalNumber)
                         + QStringLiteral(" while the configuration was loading: ending at once, without the "
                                          "orderly shutdown of its devices");
    // A file being replaced is finished first; none is started afterwards.
    ConfigFiles::holdReplacements();
    // This runs in the watching thread, never in a signal handler: the
    // program's own output and its log may be used.
    if (lastWords)
        lastWords(text);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(QtWarningMsg, QMessageLogContext(), text)));
    std::fflush(stdout);
    std::fflush(stderr);
    // Not the status of a stop as asked: what the devices would have saved
    // at their shutdown is lost. The shells' status of a program that the
    // signal ended says so to a script.
    ::_exit(endAtOnceStatus(signalNumber));
}
