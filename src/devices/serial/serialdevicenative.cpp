/*
 * Moves raw bytes over a serial line with the POSIX terminal calls on a plain file descriptor.
 * `write` is the main path: under the lock it makes sure the port is open, picks up what has
 * already arrived, sends the bytes, drains the line and sits out the forced delay. `m_fd` is -1
 * while no port is open, and `m_lost` tells a port that vanished from one closed on purpose. Only
 * a vanished port is reopened, by `portReady` at the next read or write; no timer is involved.
 */
#include "devices/serial/serialdevicenative.h"

#include "devices/serial/serialnames.h"

#include <QDebug>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

const QString addressKey = QStringLiteral("address");
const QString timeoutKey = QStringLiteral("timeout");
const QString forceDelayKey = QStringLiteral("forceDelay(ms)");
const QString autoText = QStringLiteral("auto");

constexpr qint32 autoTimeoutStart = 25;
constexpr int forceDelayStep = 3;

// Writes every byte, continuing after short writes and interruptions.
// Answers the number of bytes written; `failure` is set on a write error.
qint64 writeToSerial(const QByteArray& data, int fd, int* failure)
{
    qint64 done = 0;
    *failure = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (written < 0) {
            // An interrupted call wrote nothing, so the same bytes are tried again.
            if (errno == EINTR)
                continue;
            *failure = errno;
            break;
        }
        // Counted as an I/O error, because retrying a write that makes no progress could loop
        // forever.
        if (written == 0) {
            *failure = EIO;
            break;
        }
        done += written;
    }
    return done;
}

// Keeps the low 32 bits for signals that carry an `int`: a count of 2147483648 shows up as
// -2147483648.
int toInt(qint64 value)
{
    return static_cast<int>(static_cast<quint32>(value));
}

} // namespace

SerialDeviceNative::SerialDeviceNative()
{
    addParam(addressKey, QString(), QStringList(), true);
    addParam(SerialNames::baudrateKey, QStringLiteral("9600"), SerialBaudrateTable::names(), true);
    addParam(timeoutKey, autoText, QStringList(), true);
    addParam(forceDelayKey, QStringLiteral("0"), QStringList(), true);
}

SerialDeviceNative::~SerialDeviceNative()
{
    closePort();
}

// For failures after the port may have been opened, so that a device that failed to start holds no
// descriptor.
bool SerialDeviceNative::fail(const QString& text)
{
    closePort();
    return error(text);
}

void SerialDeviceNative::closePort()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool SerialDeviceNative::initialise()
{
    const QString address = *getParam(addressKey);
    setDescription(address);
    const QString timeoutText = *getParam(timeoutKey);
    m_autoTimeout = timeoutText == autoText;
    m_writes = 0;
    m_reads = 0;
    m_timeouts = 0;
    if (m_autoTimeout) {
        m_timeout = autoTimeoutStart;
        m_elapsed = std::make_unique<QElapsedTimer>();
        m_elapsed->start();
    } else {
        m_timeout = *getParam(timeoutKey);
    }
    m_forceDelay = *getParam(forceDelayKey);
    // An unknown speed is refused before the port is touched.
    bool knownSpeed = false;
    // The table yields a terminal-interface constant, not the speed as a number.
    const speed_t speed = static_cast<speed_t>(
        SerialBaudrateTable::valueOr(*getParam(SerialNames::baudrateKey), &knownSpeed));
    if (!paramsOk())
        return false;
    if (!knownSpeed)
        return error(tr("Baud rate \"%1\" is not supported").arg(getParam(SerialNames::baudrateKey)->raw()));

    closePort();
    m_lost = false;
    if (address.isEmpty())
        return error(tr("Error opening device"));
    // A bare name is a device under /dev; a file of that name in the working
    // directory must not stand in for a port.
    m_path = address.contains(QLatin1Char('/')) ? address : QStringLiteral("/dev/") + address;
    // Kept with `m_path` so that `portReady` can reopen a lost port without reading the parameters
    // again.
    m_speed = speed;
    QString failure;
    if (!openPort(&failure))
        return fail(failure);

    switchRW(false);
    return BaseDevice::initialise();
}

// Opens and configures in one step, for both the first start and a later reopening. On failure the
// descriptor is closed again and `m_fd` is back at -1, which `portReady` relies on to retry.
bool SerialDeviceNative::openPort(QString* failure)
{
    // `O_NOCTTY` keeps the port from becoming the process's controlling terminal, where a hang-up
    // could signal the process. `O_CLOEXEC` keeps child programs from inheriting the port and
    // holding it open.
    m_fd = ::open(m_path.toUtf8().constData(), O_RDWR | O_NOCTTY | O_SYNC | O_CLOEXEC);
    if (m_fd < 0) {
        *failure = tr("Error opening device");
        return false;
    }
    termios tty;
    std::memset(&tty, 0, sizeof tty);
    if (::tcgetattr(m_fd, &tty) != 0) {
        *failure = tr("Cannot read the settings of \"%1\": %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        closePort();
        return false;
    }
    // Fully raw, so that no byte value is translated, dropped or stripped.
    ::cfmakeraw(&tty);
    ::cfsetospeed(&tty, static_cast<speed_t>(m_speed));
    ::cfsetispeed(&tty, static_cast<speed_t>(m_speed));
    // `cfmakeraw` does not clear `IXANY` and `IXOFF`, so software flow control set by an earlier
    // user of the port would otherwise survive.
    tty.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | IXON | IXANY | IXOFF);
    tty.c_lflag = 0;
    tty.c_oflag = 0;
    // The size bits must be cleared before `CS8` is set, as they form one field. Hardware flow
    // control and a second stop bit are also left alone by `cfmakeraw`.
    tty.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | PARODD | PARENB | CSTOPB | CSIZE);
    // `CLOCAL` ignores the modem status lines, so a three-wire cable works; without `CREAD`
    // nothing would be received.
    tty.c_cflag |= CLOCAL | CREAD | CS8;
    // Tenths of a second: with `VMIN` at 0, a read returns as soon as a byte is there, or empty
    // after half a second.
    tty.c_cc[VTIME] = 5;
    tty.c_cc[VMIN] = 0;
    if (::tcsetattr(m_fd, TCSANOW, &tty) != 0) {
        *failure = tr("Cannot set up \"%1\": %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        closePort();
        return false;
    }
    return true;
}

// Looks without waiting. A port that is already closed does not count as hung up.
bool SerialDeviceNative::portHungUp() const
{
    if (m_fd < 0)
        return false;
    pollfd watched{m_fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// `systemError` is 0 when the loss was noticed without a failing call; EIO then supplies a
// meaningful text.
void SerialDeviceNative::closeLostPort(int systemError)
{
    closePort();
    m_lost = true;
    const QString reason = QString::fromLocal8Bit(std::strerror(systemError != 0 ? systemError : EIO));
    // The state first: whoever shows the report reads it.
    setState(Warning);
    error(tr("Serial port \"%1\" was lost: %2. Reconnecting...").arg(m_path, reason));
}

// The gate for every use of the port: true with an open descriptor, otherwise one attempt to
// reopen, and only after a loss.
bool SerialDeviceNative::portReady()
{
    if (!isInitialised())
        return false;
    if (m_fd >= 0)
        return true;
    if (!m_lost)
        return false;
    // Quietly until it opens: the loss was reported once.
    QString failure;
    if (!openPort(&failure))
        return false;
    m_lost = false;
    workingAgain();
    switchRW(false);
    return true;
}

void SerialDeviceNative::deinitialise()
{
    m_lost = false;
    closePort();
    m_elapsed.reset();
}

void SerialDeviceNative::switchRW(bool writing)
{
    // A line that failed to start reports nothing, whoever asks.
    if (getState() == Failed)
        return;
    emit isWriting(writing);
}

// Takes at most one chunk: with 300 bytes waiting, this call delivers 256 and the next one 44. On
// false, `receive` is unchanged and nothing is emitted.
bool SerialDeviceNative::read(QString& receive)
{
    if (!portReady())
        return false;
    int waiting = 0;
    const bool asked = ::ioctl(m_fd, FIONREAD, &waiting) == 0;
    // Saved now, because the poll in `portHungUp` may overwrite `errno`.
    const int askError = asked ? 0 : errno;
    if (!asked || waiting <= 0) {
        // A line that hung up has nothing waiting, now or later.
        if (portHungUp())
            closeLostPort(askError);
        return false;
    }
    char buffer[readChunk];
    std::memset(buffer, 0, sizeof buffer);
    const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    const QByteArray bytes(buffer, static_cast<int>(got));
    // Only the text form ends at the first zero byte; the bytes are emitted whole.
    const int zero = bytes.indexOf('\0');
    receive = QString::fromLatin1(zero < 0 ? bytes : bytes.left(zero));
    emit output(receive);
    emit output(bytes);
    ++m_reads;
    emit readsNumber(toInt(m_reads));
    return true;
}

// Drops the text; listeners still get the data through the `output` signals.
bool SerialDeviceNative::read()
{
    QString scratch;
    return read(scratch);
}

void SerialDeviceNative::write(QByteArray bufferByteArray)
{
    QMutexLocker locker(&m_writeLock);
    if (!portReady())
        return;
    // Delivers what came in since the last use, such as the answer to the previous request, before
    // new data goes out. It may also discover that the line is lost and close it, hence the test
    // that follows.
    read();
    if (m_fd < 0)
        return;
    switchRW(true);
    int failure = 0;
    const qint64 written = writeToSerial(bufferByteArray, m_fd, &failure);
    if (written < bufferByteArray.size()) {
        qDebug().noquote() << "SerialNative Error: written=" << written << "bytes, but but should be"
                           << bufferByteArray.size() << "bytes.";
        // A lost line ends the call here. On a line that is still up, the short write is reported
        // and the direction, delay and statistics below still run.
        if (portHungUp()) {
            switchRW(false);
            closeLostPort(failure);
            return;
        }
        error(tr("Writing to the serial port failed: %1").arg(QString::fromLocal8Bit(std::strerror(failure))));
    }
    ::tcdrain(m_fd);
    // Only after draining, so a subclass that drives a direction pin does not cut off the last
    // bytes.
    switchRW(false);
    if (written == bufferByteArray.size()) {
        ++m_writes;
        emit writesNumber(toInt(m_writes));
    }
    if (m_forceDelay != 0) {
        QElapsedTimer clock;
        clock.start();
        // Checked in steps of 3 ms, so a delay of 10 ends after about 12. The lock is still held,
        // which makes the next writer wait too.
        while (clock.elapsed() < m_forceDelay) {
            QThread::yieldCurrentThread();
            QThread::msleep(forceDelayStep);
        }
    }
    emit timeoutsNumber(toInt(m_timeouts));
    // Reads count chunks, not answers, so one long answer taken in several reads can push the
    // ratio above 1.
    emit responseRatio(m_writes == 0 ? 0.0 : static_cast<double>(m_reads) / static_cast<double>(m_writes));
}
