/*
 * Supplies the request-response transport with a TCP line and replaces the socket at every
 * connection attempt. initialise() builds the reconnection timer before it connects, because
 * connectToServer() ties the new socket's disconnected signal to that timer. A timeout calls
 * reconnect(). With autoReconnect the timer also runs while connected and gatherAnswer() restarts
 * it when data arrives, so it fires after a silence as well as after a lost connection.
 */
#include "devices/network/tcpclientdevice.h"


#include <QDebug>

namespace {

const QString autoReconnectKey = QStringLiteral("autoReconnect");
const QString reconnectTimeoutKey = QStringLiteral("reconnectTimeout");
const QString antistuckKey = QStringLiteral("antistuck");

// The failure reported once per outage, at this many failed attempts in a row.
constexpr int reportedAttempt = 5;
// An answer is a burst without a gap longer than this (ms).
constexpr int answerGap = 5;

} // namespace

TcpClientDevice::TcpClientDevice()
{
    addServerParams(tr("IP or hostname of TCP server to connect to"), tr("Port of TCP server to connect to"));

    Param* param = addParam(autoReconnectKey, QStringLiteral("false"));
    param->setDisplayName(tr("Reconnect"));
    param->setDescription(tr("Try to reconnect if initial connection was unsuccessful"));

    param = addParam(reconnectTimeoutKey, QStringLiteral("5000"), QStringList(), true,
                     {{autoReconnectKey, {QStringLiteral("true")}}});
    param->setDisplayName(tr("Reconnect timeout"));
    param->setDescription(tr("Period in milliseconds after which reconnect will trigger if there is no incoming data"));
    param->setUnit(tr("ms"));

    addForceDelayParam();
    addBlockingParam(blockingDescription());

    param = addParam(antistuckKey, QStringLiteral("true"));
    param->setDisplayName(tr("Antistuck"));
    param->setDescription(tr("Skips writing new data if there already is too much data in queue"));
}

TcpClientDevice::~TcpClientDevice()
{
    m_reconnectTimer.reset();
    m_lastWriter.clear();
    dropSocket();
}

bool TcpClientDevice::initialise()
{
    m_autoReconnect = *getParam(autoReconnectKey);
    m_antistuck = *getParam(antistuckKey);
    const int reconnectTimeout = *getParam(reconnectTimeoutKey);
    if (!readServerParams())
        return false;

    m_reconnectTimer = std::make_unique<ScheduledTimer>();
    m_reconnectTimer->setInterval(reconnectTimeout);
    connect(m_reconnectTimer.get(), &ScheduledTimer::timeout, this, &TcpClientDevice::reconnect);

    resetTransportState();
    m_reconnectAttempts = 0;
    // Without autoReconnect the timer stays idle until an established connection ends and starts
    // it.
    if (m_autoReconnect)
        m_reconnectTimer->start();
    startHeartbeat();

    if (connectToServer(m_address, m_port, m_timeout))
        return true;
    // With autoReconnect the timer is already running and will try again, so the failure is an
    // alert and not an error.
    if (!m_autoReconnect)
        return error(disconnectedText());
    return alert(disconnectedText() + tr(". Reconnecting..."));
}

void TcpClientDevice::deinitialise()
{
    // The timer exists only between initialise() and this point, which is why its other users test
    // it for null.
    m_reconnectTimer.reset();
    dropSocket();
}

void TcpClientDevice::dropSocket()
{
    if (!m_socket)
        return;
    // The old connection's end must not start the reconnection timer.
    m_socket->disconnect();
    // Closes at once and discards unsent bytes instead of waiting for them to go out.
    m_socket->abort();
    m_socket.reset();
}

QString TcpClientDevice::disconnectedText() const
{
    return tr("%1:%2 disconnected: %3").arg(m_address).arg(m_port).arg(m_socket ? m_socket->errorString() : QString());
}

bool TcpClientDevice::connectToServer(const QString& address, int port, int timeout)
{
    dropSocket();
    m_socket = std::make_unique<QTcpSocket>();
    // The port must already lie within 0..65535, since the cast keeps only the low 16 bits.
    m_socket->connectToHost(address, static_cast<quint16>(port));
    // Qt takes -1 as waiting without limit, so a negative timeout is raised to 0.
    if (m_socket->waitForConnected(qMax(timeout, 0))) {
        if (m_reconnectTimer)
            connect(m_socket.get(), &QAbstractSocket::disconnected, m_reconnectTimer.get(), qOverload<>(&ScheduledTimer::start));
        return true;
    }
    // The failed socket is closed but stays in m_socket: lineOpen() then answers false, and
    // reconnect() can still log its state.
    m_socket->abort();
    m_socket->close();
    return false;
}

void TcpClientDevice::reconnect()
{
    if (!isInitialised())
        return;
    ++m_reconnectAttempts;
    // Taken before the attempt, because connectToServer() destroys the old socket and its state
    // with it.
    const QAbstractSocket::SocketState oldState = m_socket ? m_socket->state() : QAbstractSocket::UnconnectedState;
    const bool ok = connectToServer(m_address, m_port, m_timeout);
    if (ok) {
        m_reconnectAttempts = 0;
        workingAgain();
        emit deviceInitialised(true);
        // Without autoReconnect the timer was only needed to get the connection back; left
        // running, it could replace a working connection that is merely quiet.
        if (!m_autoReconnect && m_reconnectTimer)
            m_reconnectTimer->stop();
        startHeartbeat();
    } else {
        // Equality makes this a single report: attempts 1 to 4 only set the state, the fifth
        // reports the error, and later ones are quiet until a success resets the count.
        if (m_reconnectAttempts == reportedAttempt)
            error(disconnectedText() + tr(". Reconnecting..."));
        setState(m_autoReconnect ? Warning : Failed);
    }
    qDebug() << objectName() << ": received no data for" << (m_reconnectTimer ? m_reconnectTimer->interval() : 0)
             << "ms. Tried to reconnect. Ok:" << ok << "Old socket state:" << oldState
             << "New state:" << m_socket->state();
}

bool TcpClientDevice::lineOpen() const
{
    return m_socket && m_socket->isOpen();
}

bool TcpClientDevice::writeToLine(const QByteArray& data)
{
    // A failed write is treated as a lost connection only when the socket is unconnected; in any
    // other state the result is still true.
    if (m_socket->write(data) >= 0 || m_socket->state() != QAbstractSocket::UnconnectedState)
        return true;
    // The connection is gone: try once at once and drop the request, which
    // was meant for a peer that may have lost its state.
    if (!connectToServer(m_address, m_port, m_timeout) && m_autoReconnect && m_reconnectTimer)
        m_reconnectTimer->start();
    // False even if the new connection succeeded, because the request was not sent on it.
    return false;
}

bool TcpClientDevice::waitLineWritten(int msecs)
{
    return m_socket->waitForBytesWritten(msecs);
}

bool TcpClientDevice::waitLineReadable(int msecs)
{
    // A closed connection brings nothing new, but what it left is an answer.
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        return m_socket->bytesAvailable() > 0;
    return m_socket->waitForReadyRead(msecs);
}

QByteArray TcpClientDevice::takeLineData()
{
    return m_socket->readAll();
}

// Extends an answer whose first bytes were already taken, until the line falls silent or the limit
// on the clock is reached.
void TcpClientDevice::gatherAnswer(QByteArray& answer, const QElapsedTimer& clock, int limit)
{
    // Data was taken: the connection is alive.
    if (m_autoReconnect && m_reconnectTimer)
        m_reconnectTimer->start();
    // Each wait is the time left, held between 1 and 5 ms. With a limit of 100, the wait is 5 at
    // 20 ms elapsed, 3 at 97 ms and 1 at 105 ms. Bytes that arrive once the limit is reached stay
    // in the socket for the next read.
    forever {
        const qint64 remaining = limit - clock.elapsed();
        const int wait = static_cast<int>(qBound<qint64>(1, remaining, answerGap));
        if (!m_socket->waitForReadyRead(wait) || clock.elapsed() >= limit)
            return;
        answer.append(m_socket->readAll());
    }
}

bool TcpClientDevice::readAnswer(int remainingTime, QString* receive)
{
    // Returns at once when there is no socket, or a closed one with nothing left to read, instead
    // of spending the timeout on it. Bytes left by a closed connection still go through the normal
    // read.
    if (!m_socket || (m_socket->state() == QAbstractSocket::UnconnectedState && m_socket->bytesAvailable() == 0))
        return false;
    return NetworkClientTransport::readAnswer(remainingTime, receive);
}
