#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QSerialPort>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace QuarnTest {

/// A pseudo-terminal pair made by socat in a temporary folder: the device
/// opens `devicePath()`, the test or a peer the other end. The device's end
/// is left in the terminal's default line setup, so that the device's own
/// setup has to make it transparent.
class PtyPair
{
public:
    /// `start` false only chooses the paths; `start()` then makes the pair.
    explicit PtyPair(bool start = true);
    ~PtyPair();

    /// Starts socat and waits until both links exist.
    bool start();
    /// Ends socat: both ends hang up and the links go. `start()` makes a new
    /// pair under the same names.
    void stop();
    QString devicePath() const { return m_devicePath; }
    QString peerPath() const { return m_peerPath; }

private:
    QTemporaryDir m_dir;
    QProcess m_socat;
    QString m_devicePath;
    QString m_peerPath;
};

/// Whether any file descriptor of this process still refers to `path` (a
/// device node, after symbolic links are resolved).
bool processHoldsFile(const QString& path);

/// The far end of a line: answers every request through `reply`, after
/// `delayMs` (0 at once, negative never), and keeps what it received.
class LinePeer : public QObject
{
    Q_OBJECT
public:
    explicit LinePeer(const QString& path, QObject* parent = nullptr);
    bool isOpen() const { return m_port.isOpen(); }
    void send(const QByteArray& data);

    std::function<QByteArray(const QByteArray&)> reply = [](const QByteArray& request) { return request; };
    int delayMs = 0;
    QByteArray received;
    int requests = 0;

signals:
    void requestReceived(QByteArray request);

private:
    void onReadyRead();
    QSerialPort m_port;
};

} // namespace QuarnTest
