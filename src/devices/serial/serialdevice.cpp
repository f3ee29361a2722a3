/*
 * Drives a serial line through `QSerialPort` on behalf of the request-response transport:
 * parameters become port settings, and the transport's hooks for writing, waiting and gathering
 * become calls on the port. `initialise` opens the port and has `setUpPort` apply the settings;
 * with reconnection on, a failed open leaves a closed port object that `reconnect` tries again
 * from a timer. On an open port, `portError` checks the line itself and queues `closeLostPort`,
 * which closes the port but keeps the object for reopening. `m_lost` keeps exchanges off the line
 * between those two steps, and `m_recovering` marks the next successful opening as a recovery.
 */
#include "devices/serial/serialdevice.h"

#include "devices/serial/serialnames.h"

#include <QCollator>
#include <QDebug>
#include <QFile>
#include <QSerialPortInfo>

#include <algorithm>
#include <cmath>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString addressKey = QStringLiteral("address");
const QString timeoutKey = QStringLiteral("timeout");
const QString forceDelayKey = QStringLiteral("forceDelay(ms)");
const QString blockingKey = QStringLiteral("blocking");
const QString autoReconnectKey = QStringLiteral("autoReconnect");
const QString antistuckKey = QStringLiteral("antistuck");
const QString autoText = QStringLiteral("auto");

constexpr qint32 autoTimeoutStart = 25;
// Bounds both ways of growing the time-out: doubling after a miss and following slow answers.
constexpr qint32 autoTimeoutCap = 200;
// The adaptive time-out aims at this multiple of the measured answer time
// plus a fixed allowance, and never falls below the answer time plus it.
constexpr double autoTimeoutFactor = 2.0;
constexpr qint32 autoTimeoutMargin = 20;

QStringList presentPorts()
{
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names.append(info.portName());
    // Numeric mode compares digit runs as numbers, so ttyUSB2 comes before ttyUSB10.
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), collator);
    return names;
}

// Where the port library looks for a port of this name.
QString systemLocation(const QString& portName)
{
    if (portName.startsWith(QLatin1Char('/')) || portName.startsWith(QLatin1String("./"))
        || portName.startsWith(QLatin1String("../")))
        return portName;
    return QStringLiteral("/dev/") + portName;
}

} // namespace

// In milliseconds. It is read when the timer is started, so a change does not reach a timer that
// is already running.
int SerialDevice::reconnectInterval = 5000;

SerialDevice::SerialDevice()
{
    // The ports are listed once, at construction, so a port plugged in later is not among these
    // choices.
    Param* param = addParam(addressKey, presentPorts(), false);
    param->setDisplayName(tr("Port"));
    param->setDescription(tr("Serial port name (e.g., COM1, /dev/ttyUSB0)"));

    param = addParam(SerialNames::baudrateKey, QStringLiteral("9600"),
                     {QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
                      QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("57600"),
                      QStringLiteral("115200"), QStringLiteral("230400"), QStringLiteral("460800"),
                      QStringLiteral("921600")},
                     false);
    param->setDisplayName(tr("Baudrate"));
    param->setDescription(tr("Serial communication speed in bits per second"));
    param->setUnit(tr("bps"));

    param = addParam(timeoutKey, QStringLiteral("30"));
    param->setDisplayName(tr("Timeout"));
    param->setDescription(tr("Maximum response waiting time in milliseconds. Use 'auto' for automatic adjustment"));
    param->setUnit(tr("ms"));

    param = addParam(forceDelayKey, QStringLiteral("0"));
    param->setDisplayName(tr("Force delay"));
    param->setDescription(tr("Delay in milliseconds to be kept between reading data and writing new data"));
    param->setUnit(tr("ms"));

    param = addParam(SerialNames::dataBitsKey, QStringLiteral("8"), SerialDataBitsTable::names(), true);
    param->setDisplayName(tr("Data bits"));
    param->setDescription(tr("Number of data bits per character"));

    param = addParam(SerialNames::parityKey, QStringLiteral("no"), SerialParityTable::names(), true);
    param->setDisplayName(tr("Parity"));
    param->setDescription(tr("Parity checking mode: odd, even, or no parity"));

    param = addParam(SerialNames::stopBitsKey, QStringLiteral("1"), SerialStopBitsTable::names(), true);
    param->setDisplayName(tr("Stop bits"));
    param->setDescription(tr("Number of stop bits"));

    param = addParam(SerialNames::flowControlKey, QStringLiteral("no"), SerialFlowControlTable::names(), true);
    param->setDisplayName(tr("Flow control"));
    param->setDescription(tr("Flow control mode: software (XON/XOFF), hardware (RTS/CTS), or none"));

    param = addParam(blockingKey, QStringLiteral("false"), blockingOptions(), true);
    param->setDisplayName(tr("Blocking"));
    param->setDescription(blockingDescription());

    param = addParam(autoReconnectKey, QStringLiteral("false"));
    param->setDisplayName(tr("Reconnect"));
    param->setDescription(tr("Try to reconnect if initial connection was unsuccessful"));

    param = addParam(antistuckKey, QStringLiteral("true"));
    param->setDisplayName(tr("Antistuck"));
    param->setDescription(tr("Skips writing new data if there already is too much data in queue"));
}

SerialDevice::~SerialDevice()
{
    // The timer goes first, so that no retry can reopen the port while the device is being taken
    // down.
    m_reconnectTimer.reset();
    m_lastWriter.clear();
    m_answerClock.reset();
    closePort();
}

// With reconnection on, this returns true even though the port is still closed; `lineOpen` then
// answers false until `reconnect` succeeds. Without it, a port that does not open is an error.
bool SerialDevice::initialise()
{
    const QString address = *getParam(addressKey);
    setDescription(address);

    m_blocking = blockingModeFromText(*getParam(blockingKey));
    const QString timeoutText = *getParam(timeoutKey);
    // Decided on the text, since "auto" is no number; the numeric conversion below runs only for
    // other values.
    m_autoTimeout = timeoutText == autoText;
    m_autoReconnect = *getParam(autoReconnectKey);
    m_antistuck = *getParam(antistuckKey);

    resetTransportState();
    m_lost = false;
    m_recovering = false;
    // -1 stands for "nothing measured yet", so after a restart `adaptTimeout` leaves the time-out
    // alone until an exchange has ended.
    m_lastAnswerTime = -1;
    m_lastExchangeMissed = false;

    if (m_autoTimeout) {
        m_timeout = autoTimeoutStart;
        m_answerClock = std::make_unique<QElapsedTimer>();
        m_answerClock->start();
    } else {
        m_timeout = *getParam(timeoutKey);
    }

    m_forceDelay = *getParam(forceDelayKey);
    m_dataBits = SerialDataBitsTable::valueOr(*getParam(SerialNames::dataBitsKey));
    m_parity = SerialParityTable::valueOr(*getParam(SerialNames::parityKey));
    m_stopBits = SerialStopBitsTable::valueOr(*getParam(SerialNames::stopBitsKey));
    m_flowControl = SerialFlowControlTable::valueOr(*getParam(SerialNames::flowControlKey));
    m_baudRate = *getParam(SerialNames::baudrateKey);

    // Comes after the last parameter is read and before `closePort`, so bad parameters leave a
    // port from an earlier start untouched.
    if (!paramsOk())
        return false;
    // The `DataBits` enumerators equal their bit counts, so the table's "9" arrives as 9 and stops
    // here, before any port is opened.
    if (m_dataBits > QSerialPort::Data8)
        return error(tr("Serial port \"%1\": %2 data bits cannot be set, the most is 8.").arg(address).arg(m_dataBits));

    // `QSerialPort` opens a port for exclusive use, so one still held from an earlier start would
    // make the new open fail.
    closePort();
    // The parent makes the port follow the device when that moves to another thread. The
    // `unique_ptr` still destroys it, and a destroyed child leaves its parent's list, so it is not
    // deleted twice.
    m_port = std::make_unique<QSerialPort>(this);
    m_port->setPortName(address);
    // Connected before opening; errors from a failing open arrive too, but `portError` drops them
    // because the port is not open yet.
    connect(m_port.get(), &QSerialPort::errorOccurred, this, &SerialDevice::portError);
    if (m_port->open(QIODevice::ReadWrite)) {
        QString failure;
        if (!setUpPort(&failure)) {
            closePort();
            return error(tr("Serial port \"%1\" cannot be set up: %2").arg(address, failure));
        }
        return true;
    }
    // The unopened port object is kept, because `reconnect` needs its name and its error
    // connection.
    if (m_autoReconnect) {
        startReconnecting();
        startHeartbeat();
        return true;
    }
    closePort();
    return error(tr("Serial port \"%1\" cannot be opened.").arg(address));
}

// Shared by the first opening and by `reconnect`, and needs an open port. The chain stops at the
// first refused setting, whose text goes to `failure`; closing the port is left to the caller.
bool SerialDevice::setUpPort(QString* failure)
{
    // Every refused setting fails: a line left at other settings than the
    // configured ones would pass corrupt data as if it were healthy.
    const bool ok = m_port->setBaudRate(m_baudRate, QSerialPort::AllDirections) && m_port->setDataBits(m_dataBits)
        && m_port->setStopBits(m_stopBits) && m_port->setParity(m_parity) && m_port->setFlowControl(m_flowControl);
    if (!ok) {
        *failure = m_port->errorString();
        return false;
    }
    // This runs again on the same port object after each reconnection. Without the unique
    // connection every reopening would add one more call of the slot per report.
    connect(m_port.get(), &QSerialPort::bytesWritten, this, &SerialDevice::bytesWritten, Qt::UniqueConnection);
    switchRW(false);
    startHeartbeat();
    return true;
}

void SerialDevice::startReconnecting()
{
    if (!m_reconnectTimer) {
        m_reconnectTimer = std::make_unique<ScheduledTimer>();
        connect(m_reconnectTimer.get(), &ScheduledTimer::timeout, this, &SerialDevice::reconnect);
    }
    // A countdown in progress is not restarted, so repeated calls cannot keep pushing the next
    // attempt back.
    if (!m_reconnectTimer->isActive())
        m_reconnectTimer->start(reconnectInterval);
}

// Filters the port's error reports down to a real loss of the line. Errors of other kinds, such as
// an unsupported pin request, do not close the port.
void SerialDevice::portError(QSerialPort::SerialPortError code)
{
    if (m_lost || !m_port || !m_port->isOpen())
        return;
    if (code != QSerialPort::ResourceError && code != QSerialPort::ReadError && code != QSerialPort::WriteError)
        return;
    // Neither the code nor the text of the report says the line is gone: the
    // port takes both from errno whenever a read gets no bytes, and a read
    // notification that fires for data an exchange has already taken gets
    // none from a healthy line, so errno is whatever an earlier call left
    // there. Only the line itself tells.
    const QString reason = lineGoneReason();
    if (reason.isEmpty())
        return;
    // Set at once rather than in the queued call: `lineOpen` refuses the port from here on, and
    // further errors before the close queue nothing more.
    m_lost = true;
    // Closed once the port's own call has returned.
    QMetaObject::invokeMethod(
        this, [this, reason] { closeLostPort(reason); }, Qt::QueuedConnection);
}

// Probes the open line in three ways, from cheapest to broadest: an empty write, a poll, and a
// look at the device node. None of them waits or consumes data, so it may run in the middle of an
// exchange.
QString SerialDevice::lineGoneReason() const
{
    const int fd = m_port->handle();
    // A write of no bytes reaches the terminal's checks without sending
    // anything: a line that hung up or whose far end closed refuses it.
    if (::write(fd, "", 0) < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return QString::fromLocal8Bit(std::strerror(errno));
    // The zero time-out makes this a snapshot. Hang-up, error and invalid-descriptor flags are
    // reported even though they are not requested.
    pollfd watched{fd, POLLIN | POLLOUT, 0};
    if (::poll(&watched, 1, 0) > 0) {
        if (watched.revents & POLLNVAL)
            return tr("the port is no longer valid");
        if (watched.revents & (POLLHUP | POLLERR))
            return tr("the line hung up");
    }
    // A device unplugged takes its node with it, or leaves the name to
    // another device.
    struct stat opened;
    // The device number behind the open descriptor is compared with the one now found under the
    // port's name. A missing node or another number means the device is gone; if the descriptor
    // itself cannot be examined, the test is skipped.
    struct stat named;
    if (::fstat(fd, &opened) == 0
        && (::stat(QFile::encodeName(systemLocation(m_port->portName())).constData(), &named) != 0
            || named.st_rdev != opened.st_rdev))
        return tr("the device is gone");
    return QString();
}

// Runs later from the event loop, when things may have moved on: `deinitialise` and `initialise`
// clear `m_lost`, which turns a call still in the queue into a no-op.
void SerialDevice::closeLostPort(const QString& reason)
{
    if (!m_lost || !m_port)
        return;
    m_lost = false;
    const QString address = m_port->portName();
    // Closed but not destroyed, so `reconnect` can open the same object with its name and
    // connections.
    m_port->close();
    if (!isInitialised())
        return;
    // Set in both branches, since `reconnect` is a public slot and can be invoked without the
    // timer.
    m_recovering = true;
    if (m_autoReconnect) {
        // The state first: whoever shows the report reads it.
        setState(Warning);
        error(tr("Serial port \"%1\" was lost: %2. Reconnecting...").arg(address, reason));
        startReconnecting();
    } else {
        setState(Failed);
        error(tr("Serial port \"%1\" was lost: %2").arg(address, reason));
    }
}

void SerialDevice::closePort()
{
    if (m_port && m_port->isOpen())
        m_port->close();
    m_port.reset();
}

void SerialDevice::deinitialise()
{
    m_reconnectTimer.reset();
    // Disarms a `closeLostPort` that may still be queued.
    m_lost = false;
    closePort();
    m_answerClock.reset();
}

// Does nothing unless the device is initialised and holds a closed port, so extra timer ticks on a
// working line are harmless. A failed open stays silent and simply waits for the next attempt.
void SerialDevice::reconnect()
{
    if (!isInitialised() || !m_port || m_port->isOpen())
        return;
    if (!m_port->open(QIODevice::ReadWrite))
        return;
    QString failure;
    if (!setUpPort(&failure)) {
        // Left open, the port would run at wrong settings and the `isOpen` test above would block
        // every later attempt.
        m_port->close();
        qWarning().noquote() << tr("Serial port \"%1\" cannot be set up: %2").arg(m_port->portName(), failure);
        return;
    }
    // Only a port that was lost reports a recovery; the first opening after a failed start does
    // not.
    if (m_recovering) {
        m_recovering = false;
        workingAgain();
    }
}

void SerialDevice::switchRW(bool writing)
{
    // A line that failed to start reports nothing, whoever asks.
    if (getState() == Failed)
        return;
    emit isWriting(writing);
}

// Ends the writing direction that `beginExchange` announced. The port may report one write in
// several parts, and each report announces reading again.
void SerialDevice::bytesWritten(qlonglong)
{
    switchRW(false);
}

bool SerialDevice::read(QString& receive, int remainingTime)
{
    return readAnswer(remainingTime, &receive);
}

bool SerialDevice::read(QString& receive)
{
    return readAnswer(-1, &receive);
}

bool SerialDevice::lineOpen() const
{
    return m_port && m_port->isOpen() && !m_lost;
}

// `QSerialPort` only buffers the data here; it goes out during `waitLineWritten` or from the event
// loop. The result therefore says nothing about delivery, and a failure shows up through
// `portError`.
bool SerialDevice::writeToLine(const QByteArray& data)
{
    m_port->write(data);
    return true;
}

bool SerialDevice::waitLineWritten(int msecs)
{
    return m_port->waitForBytesWritten(msecs);
}

bool SerialDevice::waitLineReadable(int msecs)
{
    return m_port->waitForReadyRead(msecs);
}

QByteArray SerialDevice::takeLineData()
{
    return m_port->readAll();
}

// Appends to what `answer` already holds until the line falls silent or `limit` ms have passed on
// `clock`. Each wait is 5 ms, shortened near the limit but at least 1: with a limit of 30, it is 5
// ms at 18 elapsed, 3 at 27 and 1 at 29. Data that arrives once the limit is reached is not
// appended.
void SerialDevice::gatherAnswer(QByteArray& answer, const QElapsedTimer& clock, int limit)
{
    // An answer is a burst without a gap longer than 5 ms.
    forever {
        const qint64 remaining = limit - clock.elapsed();
        const int wait = remaining < 2 ? 1 : (remaining <= 5 ? static_cast<int>(remaining) : 5);
        if (!m_port->waitForReadyRead(wait) || clock.elapsed() >= limit)
            return;
        answer.append(m_port->readAll());
    }
}

// The text form stops at the first zero byte while the byte form is complete: bytes 41 42 00 43
// give the text "AB" and an array of four bytes. Latin-1 maps every byte to one character, so no
// value is lost in decoding. `receive` may be null.
void SerialDevice::deliverToOutputs(const QByteArray& answer, QString* receive)
{
    const int zero = answer.indexOf('\0');
    const QString text = QString::fromLatin1(zero < 0 ? answer : answer.left(zero));
    if (receive)
        *receive = text;
    emit output(text);
    emit output(answer);
}

// The lock stays held until `endExchange`, so the two must be paired. It is not recursive: a
// second begin on the same thread would block forever.
void SerialDevice::beginExchange()
{
    m_writeLock.lock();
    switchRW(true);
}

void SerialDevice::endExchange()
{
    m_writeLock.unlock();
}

void SerialDevice::adaptTimeout()
{
    if (!m_autoTimeout)
        return;
    // Derived from measured answer times, so that requests that follow each
    // other closely do not squeeze it below the time the peer needs.
    if (m_lastExchangeMissed) {
        // Repeated misses give 25, 50, 100, 200, and then it stays at 200.
        m_timeout = std::min(autoTimeoutCap, std::max(m_timeout * 2, autoTimeoutStart));
    } else if (m_lastAnswerTime >= 0) {
        // Moves a fifth of the way to the target. From 200 with an answer after 30 ms, the target
        // is 80 and the result 176. From 25 with an answer after 100 ms, the target is 220 and the
        // blend 64, which the floor below lifts to 120.
        const double target = m_lastAnswerTime * autoTimeoutFactor + autoTimeoutMargin;
        qint32 next = static_cast<qint32>(std::lround(m_timeout * 0.8 + target * 0.2));
        next = std::max(next, m_lastAnswerTime + autoTimeoutMargin);
        // The cap comes last and wins over the floor: an answer after 190 ms has a floor of 210
        // but yields 200.
        m_timeout = std::min(next, autoTimeoutCap);
    }
}

// A negative time means no answer came. The last measured time is then kept, and the miss flag
// alone steers the next `adaptTimeout`.
void SerialDevice::exchangeFinished(int queryTimeMs)
{
    m_lastExchangeMissed = queryTimeMs < 0;
    if (queryTimeMs >= 0) {
        m_lastAnswerTime = queryTimeMs;
        if (m_answerClock)
            m_answerClock->restart();
    }
}

void SerialDevice::setDataTerminalReady(bool set)
{
    if (isInitialised() && lineOpen() && !m_port->setDataTerminalReady(set))
        qWarning().noquote() << tr("Data terminal ready could not be set!");
}

void SerialDevice::setRequestToSend(bool set)
{
    // Under hardware flow control the port itself drives this pin, so `QSerialPort` refuses the
    // request and the warning appears.
    if (isInitialised() && lineOpen() && !m_port->setRequestToSend(set))
        qWarning().noquote() << tr("Request to send could not be set!");
}

void SerialDevice::setBreakEnabled(bool set)
{
    if (isInitialised() && lineOpen() && !m_port->setBreakEnabled(set))
        qWarning().noquote() << tr("Break enabled could not be set!");
}

// The pins change one after another, not at the same instant.
void SerialDevice::setPinout(bool dtr, bool rts, bool be)
{
    if (!isInitialised() || !lineOpen())
        return;
    setDataTerminalReady(dtr);
    setRequestToSend(rts);
    setBreakEnabled(be);
}
