#pragma once

#include <QObject>
#include <QString>

class DeviceManager;
class SignalWatcher;

/// The run of the program's configurations, from the first load to the end:
/// whether one runs, is being exchanged for another or is being stopped, and
/// how the program ends. The signals, the timer and the graph's own requests
/// reach the manager through it alone.
class RunController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RunController)
public:
    /// How the manager initialises each configuration.
    struct LoadOptions
    {
        int timeoutMs = 5000;
        bool hardTimeout = false;
    };

    RunController(DeviceManager& manager, SignalWatcher& signalWatcher, const LoadOptions& options,
                  QObject* parent = nullptr);

    /// Loads and starts the first configuration; false when it cannot be
    /// loaded, and the devices that were made are shut down again.
    bool start(const QString& path);
    /// The configuration stops by itself after that many seconds.
    void stopAfter(double seconds);
    /// Runs the event loop until the end; the program's exit status.
    int exec();

private:
    enum class State {
        /// A configuration is loaded or runs.
        Running,
        /// The running configuration is shut down and the next one loaded.
        Exchanging,
        /// The orderly shutdown is under way or done: nothing new starts.
        Stopping,
    };

    void stop(int code);
    void graphEnded();
    void exchangeAsked(const QString& filename);
    void exchange(const QString& filename, int askedIn);
    struct Load
    {
        /// False when a signal had asked to stop before: nothing was read.
        bool begun = false;
        bool loaded = false;
        /// A signal asked to stop while it loaded.
        bool stopAsked = false;
    };
    /// Loads a configuration while the signals wait.
    Load load(const QString& path);
    /// The load is over once the manager says its devices are initialised,
    /// even where that happens inside the load's own call (a single thread
    /// initialises at once): the devices' work after it (the values stored
    /// variables load) runs as the graph runs, and a signal then stops in
    /// order, with the saves of the shutdown.
    void loadOver();

    DeviceManager& m_manager;
    SignalWatcher& m_signalWatcher;
    const LoadOptions m_options;
    State m_state = State::Running;
    int m_exitCode = 0;
    /// Counts the configurations run: only the running one may ask for the
    /// next.
    int m_generation = 0;
    QString m_runningPath;
    /// A load's call is under way and the signals still wait for it.
    bool m_loading = false;
    /// A signal asked to stop before the load was over.
    bool m_stopAskedWhileLoading = false;
};
