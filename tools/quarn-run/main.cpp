// quarn-run: runs one configuration until SIGINT, SIGTERM or SIGHUP, for a
// given time, or until the graph asks to stop, then deinitialises every
// device in order and exits. A graph may ask for another configuration to be
// run in its place. The devices' events are logged as they come.

#include "eventlog.h"
#include "runcontroller.h"
#include "signalwatcher.h"

#include "config/version/versionconverter.h"
#include "devices/general/debugdevice.h"
#include "manager/devicemanager.h"
#include "network/networkdevicemanager.h"
#include "logging/logger.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QFileInfo>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

/// The time-stamped copy of the log outlives the run only when more than
/// debug lines were logged: a warning or worse, or a device's report (the
/// logger ranks info, the level of a recovery, above all others). The copy
/// of a run that went well would only repeat the current file.
constexpr int logKeepLevel = QtWarningMsg;

std::atomic<EventLog*> s_eventLog{nullptr};

// Held while a message is logged and shown, so that each line shown is in
// the log too; recursive because a failed write reports itself through the
// same path. Never destroyed: threads may still report at exit.
std::recursive_mutex& outputMutex()
{
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

// Every message goes to the log files. For the person watching, the values
// the debug devices show go to standard output as they are, so they can be
// read or piped on their own; everything else goes to standard error with
// its time and type.
void showMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const std::lock_guard<std::recursive_mutex> lock(outputMutex());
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

// The device manager's line on a device that failed to initialise is one of
// that device's reports: shown and logged once, folded with its others.
void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtCriticalMsg) {
        EventLog* eventLog = s_eventLog.load();
        QtMsgType shownType = type;
        QString shownNow;
        if (eventLog && eventLog->takeFailure(message, shownType, shownNow)) {
            if (!shownNow.isEmpty())
                showMessage(shownType, context, shownNow);
            return;
        }
    }
    showMessage(type, context, message);
}

// The line of an end at once, from the signals' thread while the main thread
// is busy loading: the log is written out and its copy kept or removed now,
// since the process ends without the orderly stop. The output stays held, so
// no line is shown after it that the log misses.
void sayLastWords(const QString& text)
{
    outputMutex().lock();
    showMessage(QtWarningMsg, QMessageLogContext(), text);
    Logger::stopLogging();
}

// Qt's messages while the application object is made (the platform's
// start-up) come before the program knows whether it runs anything at all:
// they are held, dropped when it only answers --help or a usage error, and
// logged with the run otherwise.
QList<QPair<QtMsgType, QString>>& earlyMessages()
{
    static QList<QPair<QtMsgType, QString>> messages;
    return messages;
}

void holdEarlyMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Qt ends the process after a fatal message; it is never held back.
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
        return;
    }
    earlyMessages().append({type, message});
}

/// The level an early message of Qt's deserves here. Without a runtime
/// folder Qt falls back to one of its own, and nothing this program does
/// lives there: worth a line in the log, not a warning.
QtMsgType earlyMessageType(QtMsgType type, const QString& message)
{
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return QtDebugMsg;
    return type;
}

/// Says on standard error why a path cannot be a configuration file.
bool checkConfigPath(const QString& path)
{
    if (QFileInfo(path).isDir()) {
        std::fprintf(stderr, "quarn-run: \"%s\" is a directory; give the configuration file in it\n",
                     qUtf8Printable(path));
        return false;
    }
    if (!QFileInfo::exists(path)) {
        std::fprintf(stderr, "quarn-run: configuration file \"%s\" does not exist\n", qUtf8Printable(path));
        return false;
    }
    // A pipe or a device would be read as text that may never end.
    if (!QFileInfo(path).isFile()) {
        std::fprintf(stderr, "quarn-run: configuration file \"%s\" exists but is not a regular file\n",
                     qUtf8Printable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    // Before anything else: from here on a signal ends the program as asked,
    // never by its default action. Before main() runs, while the system loads
    // the libraries, it still has its default action.
    SignalWatcher signalWatcher;

    // Scripted devices create Qt Quick items, which need a GUI application;
    // without a display it draws nowhere. The minimal platform rather than
    // the offscreen one: Qt 5.15's offscreen platform never frees its screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "minimal");
    qInstallMessageHandler(holdEarlyMessage);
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
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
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
    // Every usage error ends with status 2; 1 is for a configuration that
    // cannot be run. QCommandLineParser::process() would end with 1.
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "quarn-run: %s\n", qUtf8Printable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(help))
        parser.showHelp(0);
    // Only process() lists Qt's own options; what was parsed is valid.
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(app);
    if (parser.isSet(version))
        parser.showVersion();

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
        // Written so that "nan", which compares false with every bound, is
        // refused too.
        if (!ok || !(seconds > 0 && seconds <= 1e6)) {
            std::fprintf(stderr, "quarn-run: bad --duration \"%s\"\n", qUtf8Printable(parser.value(duration)));
            return 2;
        }
    }

    qSetMessagePattern(QStringLiteral("%{time MMM dd hh:mm:ss} [%{type}] %{message}"));
    qInstallMessageHandler(handleMessage);
    Logger::startLogging(QtDebugMsg, logKeepLevel, QStringLiteral("quarn-run.log"), 1000);
    for (const QPair<QtMsgType, QString>& early : qAsConst(earlyMessages()))
        showMessage(earlyMessageType(early.first, early.second), QMessageLogContext(), early.second);
    earlyMessages().clear();
    signalWatcher.setLastWords(sayLastWords);
    // The library tells the host of its devices' troubles and recoveries only
    // through events; this is the host people run.
    auto eventLog = std::make_unique<EventLog>();
    s_eventLog = eventLog.get();
    const auto endLogging = [&eventLog, &signalWatcher] {
        signalWatcher.setLastWords(nullptr);
        s_eventLog = nullptr;
        eventLog.reset();
        Logger::stopLogging();
        qInstallMessageHandler(nullptr);
    };

    std::unique_ptr<DeviceManager> manager;
    if (parser.isSet(network)) {
        auto networkManager = std::make_unique<NetworkDeviceManager>(parser.value(network));
        // It has logged why; a host without its network would run alone.
        if (!networkManager->isStarted()) {
            endLogging();
            return 1;
        }
        manager = std::move(networkManager);
        manager->setMultithreaded(!parser.isSet(singleThreaded));
    } else {
        manager = std::make_unique<DeviceManager>(!parser.isSet(singleThreaded));
    }

    eventLog->follow(manager.get());

    RunController::LoadOptions options;
    options.timeoutMs = timeoutMs;
    options.hardTimeout = parser.isSet(hardTimeout);
    int result = 1;
    {
        RunController run(*manager, signalWatcher, options);
        if (seconds > 0)
            run.stopAfter(seconds);
        if (run.start(path))
            result = run.exec();
    }
    eventLog->follow(nullptr);
    manager.reset();
    // After the manager: its devices report until they are gone.
    endLogging();
    return result;
}
