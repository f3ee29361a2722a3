// quarn-run: runs one configuration until SIGINT or SIGTERM, or for a given
// time, then deinitialises every device in order and exits.

#include "signalwatcher.h"

#include "manager/devicemanager.h"
#include "logging/logger.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace {

// Every message goes to the log files and, for the person watching, to
// standard error.
void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Logger::log(message, context, type);
    std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
}

} // namespace

int main(int argc, char* argv[])
{
    // Scripted devices create Qt Quick items, which need a GUI application;
    // without a display it draws nowhere.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quarn-run"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loads a device configuration and runs it."));
    parser.addHelpOption();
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
    parser.addOptions({duration, timeout, hardTimeout, singleThreaded});
    parser.process(app);

    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 1) {
        std::fprintf(stderr, "quarn-run: give exactly one configuration file\n");
        return 2;
    }
    const QString path = arguments.first();
    if (!QFileInfo(path).isFile()) {
        std::fprintf(stderr, "quarn-run: configuration file \"%s\" does not exist\n", qUtf8Printable(path));
        return 1;
    }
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

    int exitCode = 0;
    DeviceManager manager(!parser.isSet(singleThreaded));
    auto stop = [&](int code) {
        exitCode = code;
        manager.deinitialise(true);
        app.exit(code);
    };

    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::terminationRequested, &app, [&](int) { stop(0); });
    QObject::connect(&manager, &DeviceManager::failed, &app, [&] {
        qCritical("quarn-run: the configuration failed to initialise");
        stop(3);
    });
    if (seconds > 0)
        QTimer::singleShot(qint64(seconds * 1000), &app, [&] { stop(exitCode); });

    if (!manager.parseYamlConfig(path, timeoutMs, parser.isSet(hardTimeout))) {
        qCritical("quarn-run: could not load \"%s\"", qUtf8Printable(path));
        manager.deinitialise(true);
        Logger::stopLogging();
        qInstallMessageHandler(nullptr);
        return 1;
    }

    const int result = app.exec();
    Logger::stopLogging();
    qInstallMessageHandler(nullptr);
    return result == 0 ? exitCode : result;
}
