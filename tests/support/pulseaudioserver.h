#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace QuarnTest {

/// A private PulseAudio server without a sound card, in a temporary folder:
/// a null sink ("nullsink") and a 440 Hz sine source ("sine440"). Its state,
/// runtime files and socket stay in that folder, and it reaches no session
/// bus; clients find it through `address()` (for PULSE_SERVER).
class PulseAudioServer
{
public:
    PulseAudioServer();
    ~PulseAudioServer();

    /// Starts the server and waits until its socket accepts clients.
    bool start();
    /// Kills the server, as a crash would.
    void kill();
    QString address() const;
    /// Why `start()` or `loadSineSource()` failed.
    QString errorString() const { return m_error; }

    /// Adds one more sine source while the server runs.
    bool loadSineSource(const QString& name, int frequency);

private:
    void stop();

    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_error;
};

} // namespace QuarnTest
