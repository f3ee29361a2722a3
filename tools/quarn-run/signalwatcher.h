#pragma once

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

/// Takes SIGINT, SIGTERM and SIGHUP from the program's first steps on and
/// turns each into `terminationRequested` in the main thread, so that the
/// shutdown runs in the event loop and not inside a signal handler.
///
/// A signal that comes before a load begins (while the program starts, or
/// while the running graph is shut down for the next) stops the program in
/// order, and the load does not begin.
///
/// While the main thread loads a configuration it answers no event; a
/// signal then waits a short while for the load to end, and the program
/// stops in order after it. A load that goes on longer is abandoned: the
/// process ends at once, with `endAtOnceStatus`, but only while no
/// configuration file is being replaced, so every file stays whole and no
/// temporary file is left.
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    /// Made before anything else of the program, in the main thread.
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

    /// The main thread is about to load a configuration; false when a signal
    /// has asked to stop before, and the caller loads nothing and stops in
    /// order.
    [[nodiscard]] bool startLoading();
    /// The load has ended; true when a signal asked to stop meanwhile, and
    /// the caller now stops in order.
    bool finishLoading();
    /// The program stops in order: the signals that follow change nothing.
    void stopping();

    /// Shows the line that tells of an end at once, the program's last; it
    /// must leave the log complete. Without one the line goes to standard
    /// error alone.
    void setLastWords(std::function<void(const QString&)> lastWords);

    /// How long a signal waits for a load to end before the process ends at once.
    static constexpr int loadGraceMs = 500;
    /// The exit status of an end at once for that signal: 128 + its number,
    /// as for a program the signal ended.
    static constexpr int endAtOnceStatus(int signalNumber) { return 128 + signalNumber; }

signals:
    void terminationRequested(int signalNumber);

private:
    Q_DISABLE_COPY(SignalWatcher)

    /// Starting: no event loop runs yet and nothing is loaded.
    enum class Phase { Starting, Loading, Running, Stopping, Ending };

    void watch();
    void handle(int signalNumber);
    [[noreturn]] void endAtOnce(int signalNumber, const std::function<void(const QString&)>& lastWords);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Phase m_phase = Phase::Starting;
    /// The signal that asked to stop and is not acted on yet, 0 for none.
    int m_pending = 0;
    bool m_quit = false;
    std::function<void(const QString&)> m_lastWords;
    std::thread m_thread;
};
