#include "devices/host/runprocess.h"

#include <QDebug>

namespace {

const QString commandKey = QStringLiteral("Command line");
const QString argumentsKey = QStringLiteral("Arguments");
const QString workingDirKey = QStringLiteral("workingDir");

// A killed program is reaped at once; the bound only keeps a stuck kernel
// from stalling the device's thread for ever.
constexpr int reapWaitMs = 5000;

QString textUpToZero(const QByteArray& bytes)
{
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

} // namespace

RunProcess::RunProcess()
{
    addParam(commandKey, QStringLiteral("ls"), QStringList(), false);
    addParam(argumentsKey, QStringLiteral("-l"), QStringList(), false);
    addParam(workingDirKey, QString(), QStringList(), false);
}

RunProcess::~RunProcess()
{
    releaseProcess(false);
}

bool RunProcess::initialise()
{
    m_command = static_cast<QString>(*getParam(commandKey));
    m_arguments = static_cast<QString>(*getParam(argumentsKey));
    m_workingDir = static_cast<QString>(*getParam(workingDirKey));
    if (m_command.isEmpty())
        return error(tr("Invalid command line"));
    setDescription(QStringLiteral("Run(") + m_command + QStringLiteral(")"));
    return true;
}

void RunProcess::run()
{
    // A command line that failed its check is not run.
    if (getState() == Failed)
        return;
    // The replaced program is disconnected before it is killed, so nothing
    // of its end can be taken for the new program's.
    releaseProcess(false);

    m_process = new QProcess();
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            this, &RunProcess::_finished, Qt::AutoConnection);
    connect(m_process, &QProcess::started, this, &RunProcess::_started, Qt::AutoConnection);
    connect(m_process, &QProcess::errorOccurred, this, &RunProcess::processError, Qt::AutoConnection);
    if (!m_workingDir.isEmpty())
        m_process->setWorkingDirectory(m_workingDir);

    // Single blanks separate arguments, so two in a row give an empty one;
    // no quoting. An empty text means no argument at all.
    const QStringList arguments = m_arguments.isEmpty()
        ? QStringList()
        : m_arguments.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    m_process->start(m_command, arguments, QIODevice::ReadWrite);
}

void RunProcess::stop()
{
    if (m_process)
        QMetaObject::invokeMethod(m_process, "kill", Qt::QueuedConnection);
}

void RunProcess::updateStatus()
{
    if (!m_process)
        return;
    const QString standardOutput = textUpToZero(m_process->readAllStandardOutput());
    if (!standardOutput.isEmpty())
        emit output(standardOutput);
    const QString standardError = textUpToZero(m_process->readAllStandardError());
    if (!standardError.isEmpty())
        emit output(standardError);
}

void RunProcess::_finished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (!m_process || (sender() && sender() != m_process))
        return;
    updateStatus();
    qDebug().noquote() << QStringLiteral("%1: program \"%2\" ended with exit code %3%4")
                              .arg(objectName(), m_command)
                              .arg(exitCode)
                              .arg(exitStatus == QProcess::CrashExit ? QStringLiteral(" (crashed or killed)")
                                                                     : QString());
    emit finished();
    releaseProcess(true);
}

void RunProcess::_started()
{
    if (!m_process || (sender() && sender() != m_process))
        return;
    emit started();
}

void RunProcess::processError(QProcess::ProcessError processError)
{
    if (sender() != m_process || processError != QProcess::FailedToStart)
        return;
    const QString reason = m_process->errorString();
    releaseProcess(true);
    alert(tr("Cannot start program \"%1\": %2").arg(m_command, reason));
}

void RunProcess::releaseProcess(bool fromItsOwnSignal)
{
    if (!m_process)
        return;
    QProcess* process = m_process;
    m_process = nullptr;
    disconnect(process, nullptr, this, nullptr);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(reapWaitMs);
    }
    // Deleting a process inside one of its own signals would pull it out
    // from under the code that emitted.
    if (fromItsOwnSignal)
        process->deleteLater();
    else
        delete process;
}
