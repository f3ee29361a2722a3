// quarn-run: runs one configuration until SIGINT, SIGTERM or SIGHUP, for a
// given time, or until the graph asks to stop, then deinitialises every
// device in order and exits. A graph may ask for another configuration to be
// run in its place. The devices' events are logged as they come.

#include "eventlog.h"
#include "signalwatcher.h"

#include "config/version/versionconverter.h"
#include "devices/general/debugdevice.h"
#include "manager/devicemanager.h"
#include "network/networkdevicemanager.h"
#include "logging/logger.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Every message goes to the log files. For the person watching, the values
// the debug devices show go to standard output as they are, so they can be
// read or piped on their own; everything else goes to standard error with
// its time and type.
void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Logger::log(message, context, type);
    // A message that ends in a line break would print an empty line.
    QString text = message;
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    if (type == QtDebugMsg && context.category
        && std::strcmp(context.category, DebugDevice::valueLogCategory) == 0) {
        std::fprintf(stdout, "%s\n", qUtf8Printable(text));
        std::fflush(stdout);
        return;
    }
    std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, text)));
}

/// Says on standard error why a path cannot be a configuration file.
bool checkConfigPath(const QString& path)
{
    if (QFileInfo(path).isDir()) {
        std::fprintf(stderr, "quarn-run: \"%s\" is a directory; give the configuration file in it\n",
                     qUtf8Printable(path));
        return false;
    }
    if (!QFileInfo(path).isFile()) {
        std::fprintf(stderr, "quarn-run: configuration file \"%s\" does not exist\n", qUtf8Printable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    // Before anything else: a signal at any moment ends the program as asked,
    // never by its default action.
    SignalWatcher signalWatcher;

    // Scripted devices create Qt Quick items, which need a GUI application;
    // without a display it draws nowhere. The minimal platform rather than
    // the offscreen one: Qt 5.15's offscreen platform never frees its screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "minimal");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quarn-run"));
    QCoreApplication::setApplicationVersion(VersionConverter::programVersion());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Loads a device configuration and runs it until SIGINT, SIGTERM or SIGHUP, or until a "
                       "\"system\" device asks to exit. A \"run_config\" device has the configuration it "
                       "names (relative to the running one's folder) run in place of the running one.\n"
                       "The values that debug devices show go to standard output, the framework's "
                       "messages to standard error and to the log files."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("configuration"), QStringLiteral("The YAML configuration file."));
    const QCommandLineOption duration(QStringLiteral("duration"),
                                      QStringLiteral("Stop by itself after <seconds>."), QStringLiteral("seconds"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Initialisation time-out in milliseconds (default 5000)."),
                                     QStringLiteral("ms"), QStringLiteral("5000"));
    const QCommandLineOption hardTimeout(QStringLiteral("hard-timeout"),
                                         QStringLiteral("Fail when devices are still pending at the time-out."));
    const QCommandLineOption singleThreaded(QStringLiteral("single-threaded"),
                                            QStringLiteral("Run every device in the main thread."));
    const QCommandLineOption network(
        QStringLiteral("network"),
        QStringLiteral("Run a network device manager named <name> that finds the other managers of its cell and "
                       "shows their devices as device@peer; its settings are read from \"network.ini\" in the "
                       "working folder. An empty name takes the one there."),
        QStringLiteral("name"));
    parser.addOptions({duration, timeout, hardTimeout, singleThreaded, network});
    parser.process(app);

    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 1) {
        std::fprintf(stderr, "quarn-run: give exactly one configuration file\n");
        return 2;
    }
    const QString path = arguments.first();
    if (!checkConfigPath(path))
        return 1;
    bool ok = false;
    const int timeoutMs = parser.value(timeout).toInt(&ok);
    if (!ok || timeoutMs < 0) {
        std::fprintf(stderr, "quarn-run: bad --timeout \"%s\"\n", qUtf8Printable(parser.value(timeout)));
        return 2;
    }
    double seconds = 0;
    if (parser.isSet(duration)) {
        seconds = parser.value(duration).toDouble(&ok);
        if (!ok || seconds <= 0 || seconds > 1e6) {
            std::fprintf(stderr, "quarn-run: bad --duration \"%s\"\n", qUtf8Printable(parser.value(duration)));
            return 2;
        }
    }

    qSetMessagePattern(QStringLiteral("%{time MMM dd hh:mm:ss} [%{type}] %{message}"));
    qInstallMessageHandler(handleMessage);
    Logger::startLogging(QtDebugMsg, QtCriticalMsg, QStringLiteral("quarn-run.log"), 1000);
    // The library tells the host of its devices' troubles and recoveries only
    // through events; this is the host people run.
    auto eventLog = std::make_unique<EventLog>();

    int exitCode = 0;
    bool stopping = false;
    // Set while one configuration is exchanged for another: the shutdown of
    // the old graph is not the end of the program.
    bool reloading = false;
    QString runningPath = path;
    std::unique_ptr<DeviceManager> managerObject;
    if (parser.isSet(network)) {
        auto networkManager = std::make_unique<NetworkDeviceManager>(parser.value(network));
        // It has logged why; a host without its network would run alone.
        if (!networkManager->isStarted()) {
            eventLog.reset();
            Logger::stopLogging();
            qInstallMessageHandler(nullptr);
            return 1;
        }
        managerObject = std::move(networkManager);
        managerObject->setMultithreaded(!parser.isSet(singleThreaded));
    } else {
        managerObject = std::make_unique<DeviceManager>(!parser.isSet(singleThreaded));
    }
    DeviceManager& manager = *managerObject;
    auto stop = [&](int code) {
        signalWatcher.stopping();
        // The shutdown turns the event loop while it waits for the devices,
        // so a second signal (an impatient Ctrl+C) can arrive inside it;
        // the shutdown under way already does what it asks.
        if (stopping)
            return;
        stopping = true;
        exitCode = code;
        manager.deinitialise(true);
        app.exit(code);
    };

    QObject::connect(&signalWatcher, &SignalWatcher::terminationRequested, &app, [&](int) { stop(0); });
    QObject::connect(&manager, &DeviceManager::failed, &app, [&] {
        qCritical("quarn-run: the configuration failed to initialise");
        stop(3);
    });
    // The manager has shut the graph down by itself (a "system" device asked
    // it to): nothing is left to run.
    QObject::connect(&manager, &DeviceManager::exit, &app, [&] {
        if (stopping || reloading)
            return;
        signalWatcher.stopping();
        stopping = true;
        qInfo("quarn-run: the graph has shut down; exiting");
        app.exit(exitCode);
    });
    // The exchange starts from the event loop, not inside the manager's call
    // that announced it. A request of the graph that is being replaced is
    // dropped: only the running graph may ask for the next one.
    int generation = 0;
    auto reload = [&](const QString& filename, int requestedIn) {
        if (stopping || reloading || requestedIn != generation)
            return;
        // A relative name is taken beside the running configuration, where
        // the files of one installation are kept.
        const QString next = filename.isEmpty() ? filename : QFileInfo(runningPath).absoluteDir().filePath(filename);
        qInfo().noquote() << QStringLiteral("quarn-run: loading \"") + next + QStringLiteral("\" in place of \"")
                + runningPath + QLatin1Char('"');
        if (filename.isEmpty() || !QFileInfo(next).isFile()) {
            qCritical().noquote() << QStringLiteral("quarn-run: configuration file \"") + next
                    + QStringLiteral("\" does not exist or is not a file");
            stop(1);
            return;
        }
        reloading = true;
        ++generation;
        manager.deinitialise(true);
        // No device of the old graph is running any more: what they still
        // hold (ports, files) is released before the new graph takes it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A signal during that shutdown has stopped the program.
        if (stopping) {
            reloading = false;
            return;
        }
        signalWatcher.startLoading();
        const bool loaded = manager.parseYamlConfig(next, timeoutMs, parser.isSet(hardTimeout));
        const bool stopAsked = signalWatcher.finishLoading();
        reloading = false;
        if (!loaded) {
            qCritical("quarn-run: could not load \"%s\"", qUtf8Printable(next));
            stop(1);
            return;
        }
        runningPath = next;
        if (stopAsked)
            stop(0);
    };
    QObject::connect(&manager, &DeviceManager::loadNewConfig, &app, [&](const QString& filename) {
        if (stopping || reloading)
            return;
        const int requestedIn = generation;
        QMetaObject::invokeMethod(
            &app, [&reload, filename, requestedIn] { reload(filename, requestedIn); }, Qt::QueuedConnection);
    });
    if (seconds > 0)
        QTimer::singleShot(qint64(seconds * 1000), &app, [&] { stop(exitCode); });

    signalWatcher.startLoading();
    const bool loaded = manager.parseYamlConfig(path, timeoutMs, parser.isSet(hardTimeout));
    const bool stopAsked = signalWatcher.finishLoading();
    if (!loaded) {
        qCritical("quarn-run: could not load \"%s\"", qUtf8Printable(path));
        stopping = true;
        manager.deinitialise(true);
        eventLog.reset();
        Logger::stopLogging();
        qInstallMessageHandler(nullptr);
        return 1;
    }
    // Asked to stop while it loaded: the shutdown runs in the event loop, as
    // for any signal.
    if (stopAsked)
        QMetaObject::invokeMethod(&app, [&stop] { stop(0); }, Qt::QueuedConnection);
    // Stopped by the load itself: the event loop that its exit request
    // would have ended was not running yet.
    const int result = stopping ? exitCode : app.exec();
    // The manager's own shutdown at its deletion is no news to anyone.
    QObject::disconnect(&manager, nullptr, &app, nullptr);
    managerObject.reset();
    // After the manager: its devices report until they are gone.
    eventLog.reset();
    Logger::stopLogging();
    qInstallMessageHandler(nullptr);
    return result == 0 ? exitCode : result;
}
