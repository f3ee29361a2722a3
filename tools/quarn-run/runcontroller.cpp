#include "runcontroller.h"

#include "signalwatcher.h"

#include "manager/devicemanager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

RunController::RunController(DeviceManager& manager, SignalWatcher& signalWatcher, const LoadOptions& options,
                             QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_signalWatcher(signalWatcher)
    , m_options(options)
{
    connect(&m_signalWatcher, &SignalWatcher::terminationRequested, this, [this] { stop(0); });
    connect(&m_manager, &DeviceManager::failed, this, [this] {
        qCritical("quarn-run: the configuration failed to initialise");
        stop(3);
    });
    connect(&m_manager, &DeviceManager::initialised, this, &RunController::loadOver);
    connect(&m_manager, &DeviceManager::exit, this, &RunController::graphEnded);
    connect(&m_manager, &DeviceManager::loadNewConfig, this, &RunController::exchangeAsked);
}

bool RunController::start(const QString& path)
{
    m_runningPath = path;
    const Load first = load(path);
    // A signal came before the load began: nothing to run.
    if (!first.begun) {
        stop(0);
        return true;
    }
    if (!first.loaded) {
        qCritical("quarn-run: could not load \"%s\"", qUtf8Printable(path));
        m_state = State::Stopping;
        m_manager.deinitialise(true);
        return false;
    }
    // Asked to stop while it loaded: the shutdown runs in the event loop, as
    // for any signal.
    if (first.stopAsked)
        QMetaObject::invokeMethod(this, [this] { stop(0); }, Qt::QueuedConnection);
    return true;
}

void RunController::stopAfter(double seconds)
{
    QTimer::singleShot(qint64(seconds * 1000), this, [this] { stop(m_exitCode); });
}

int RunController::exec()
{
    // Stopped by the load itself: the event loop that its exit request
    // would have ended was not running yet.
    const int result = m_state == State::Stopping ? m_exitCode : QCoreApplication::exec();
    // The manager's own shutdown at its deletion is no news to anyone.
    disconnect(&m_manager, nullptr, this, nullptr);
    return result == 0 ? m_exitCode : result;
}

void RunController::stop(int code)
{
    m_signalWatcher.stopping();
    // The shutdown turns the event loop while it waits for the devices, so a
    // second signal (an impatient Ctrl+C) can arrive inside it; the shutdown
    // under way already does what it asks.
    if (m_state == State::Stopping)
        return;
    m_state = State::Stopping;
    m_exitCode = code;
    m_manager.deinitialise(true);
    QCoreApplication::exit(code);
}

void RunController::graphEnded()
{
    // The manager has shut the graph down by itself (a "system" device asked
    // it to): nothing is left to run. A shutdown this program started is no
    // such news.
    if (m_state != State::Running)
        return;
    m_signalWatcher.stopping();
    m_state = State::Stopping;
    qDebug("quarn-run: the graph has shut down; exiting");
    QCoreApplication::exit(m_exitCode);
}

void RunController::exchangeAsked(const QString& filename)
{
    if (m_state != State::Running)
        return;
    // The exchange starts from the event loop, not inside the manager's call
    // that announced it.
    const int askedIn = m_generation;
    QMetaObject::invokeMethod(
        this, [this, filename, askedIn] { exchange(filename, askedIn); }, Qt::QueuedConnection);
}

void RunController::exchange(const QString& filename, int askedIn)
{
    // A request of the graph that is being replaced is dropped: only the
    // running graph may ask for the next one.
    if (m_state != State::Running || askedIn != m_generation)
        return;
    // A relative name is taken beside the running configuration, where the
    // files of one installation are kept.
    const QString next = filename.isEmpty() ? filename : QFileInfo(m_runningPath).absoluteDir().filePath(filename);
    qDebug().noquote() << QStringLiteral("quarn-run: loading \"") + next + QStringLiteral("\" in place of \"")
            + m_runningPath + QLatin1Char('"');
    if (filename.isEmpty() || !QFileInfo(next).isFile()) {
        qCritical().noquote() << QStringLiteral("quarn-run: configuration file \"") + next
                + QStringLiteral("\" does not exist or is not a file");
        stop(1);
        return;
    }
    m_state = State::Exchanging;
    ++m_generation;
    m_manager.deinitialise(true);
    // No device of the old graph is running any more: what they still hold
    // (ports, files) is released before the new graph takes it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A signal during that shutdown has stopped the program.
    if (m_state == State::Stopping)
        return;
    const Load loaded = load(next);
    // A signal during that shutdown, not taken yet: the next graph does not
    // start.
    if (!loaded.begun) {
        stop(0);
        return;
    }
    if (m_state == State::Exchanging)
        m_state = State::Running;
    if (!loaded.loaded) {
        qCritical("quarn-run: could not load \"%s\"", qUtf8Printable(next));
        stop(1);
        return;
    }
    m_runningPath = next;
    if (loaded.stopAsked)
        stop(0);
}

RunController::Load RunController::load(const QString& path)
{
    Load result;
    result.begun = m_signalWatcher.startLoading();
    if (!result.begun)
        return result;
    m_loading = true;
    m_stopAskedWhileLoading = false;
    result.loaded = m_manager.parseYamlConfig(path, m_options.timeoutMs, m_options.hardTimeout);
    loadOver();
    result.stopAsked = m_stopAskedWhileLoading;
    return result;
}

void RunController::loadOver()
{
    if (!m_loading)
        return;
    m_loading = false;
    m_stopAskedWhileLoading = m_signalWatcher.finishLoading();
}
