#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QProcess>

/// Starts a host program with arguments (directly, never through a shell),
/// relays its standard output and error as text and reports its start and end.
class QUARN_EXPORT RunProcess : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(RunProcess)
public:
    RunProcess();
    ~RunProcess() override;

    bool initialise() override;

signals:
    void started();
    void finished();
    void output(QString);

public slots:
    void run();
    /// Kills the running program once the current event has been handled.
    void stop();
    /// Relays the output gathered so far, standard output before error.
    void updateStatus();
    void _finished(int exitCode, QProcess::ExitStatus exitStatus);
    void _started();

private:
    void processError(QProcess::ProcessError processError);
    /// Drops the current process without reporting anything more of it; a
    /// running program is killed first.
    void releaseProcess(bool fromItsOwnSignal);

    QString m_command;
    QString m_arguments;
    QString m_workingDir;
    QProcess* m_process = nullptr;
};
