/*
 * Runs request-response exchanges over a line that a subclass supplies through virtual hooks. A
 * request enters at write, passes the antistuck check, goes to the line in runExchange, and
 * exchangeWritten then reads the answer and hands it to deliver. The heartbeat travels through the
 * same event queue as queued requests, so its age tells antistuckAccepts how far behind the device
 * is. m_exchangeThread marks a running exchange, which lets write postpone re-entrant requests
 * instead of nesting them.
 */
#include "devices/serial/requestresponsetransport.h"

#include <QDebug>
#include <QMetaObject>
#include <QSet>
#include <QThread>

#include <cmath>
#include <limits>

namespace {

// The heartbeat comes through the device's queue this often; a stopwatch
// older than the backlog limit means requests have been queueing that long.
constexpr int heartbeatInterval = 100;
constexpr qint64 backlogLimit = 1000;
constexpr double warningRatio = 0.1;
constexpr int forceDelayStep = 3;

// Keeps the low 32 bits, so a counter passing 2147483647 continues at the negative end of int.
int toInt(qint64 value)
{
    return static_cast<int>(static_cast<quint32>(value));
}

} // namespace

RequestResponseTransport::RequestResponseTransport() = default;

RequestResponseTransport::~RequestResponseTransport() = default;

RequestResponseTransport::BlockingMode RequestResponseTransport::blockingModeFromText(const QString& text)
{
    if (text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0)
        return Blocking;
    if (text.compare(QStringLiteral("advanced"), Qt::CaseInsensitive) == 0)
        return AdvancedBlocking;
    return NonBlocking;
}

// The order follows the BlockingMode values 0, 1 and 2; blockingModeFromText must recognise the
// last two texts, while "false" falls to its default.
QStringList RequestResponseTransport::blockingOptions()
{
    return {QStringLiteral("false"), QStringLiteral("true"), QStringLiteral("advanced")};
}

QString RequestResponseTransport::blockingDescription()
{
    return tr("With no blocking data will be written and read as it goes. With blocking after write reading will be "
              "attempted until data has been received or timeout has passed. Advanced blocking is the same except "
              "only the sender will receive data read after writing");
}

// Both branches keep the sum of the rates at 1 when it starts there. From 1.0 and 0.0, one drop
// gives 0.9 and 0.1, and the next accepted request 0.92 and 0.08, a ratio of about 0.087 and no
// warning. After two drops in a row the next accepted request gives 0.848 and 0.152, about 0.18,
// which warns. An accepted step leaves the accepted rate at 0.2 or more, so the division has a
// nonzero divisor.
bool RequestResponseTransport::stepRates(double& acceptedRate, double& skippedRate, bool dropped)
{
    if (dropped) {
        skippedRate = skippedRate * 0.9 + 0.1;
        acceptedRate = acceptedRate * 0.9;
        return true;
    }
    skippedRate = skippedRate * 0.8;
    acceptedRate = acceptedRate * 0.8 + 0.2;
    return skippedRate / acceptedRate > warningRatio;
}

void RequestResponseTransport::resetTransportState()
{
    m_writes = 0;
    m_reads = 0;
    m_timeouts = 0;
    m_acceptedRate = 1.0;
    m_skippedRate = 0.0;
    m_dropped.storeRelease(0);
}

void RequestResponseTransport::startHeartbeat()
{
    // A line opened again starts afresh: the time it was closed is no
    // backlog.
    m_heartbeat.invalidate();
    if (m_antistuck)
        QMetaObject::invokeMethod(this, "measureDelay", Qt::QueuedConnection);
}

void RequestResponseTransport::measureDelay()
{
    // Returning here ends the chain when the line is closed; startHeartbeat begins it again.
    if (!isInitialised() || !lineOpen())
        return;
    m_heartbeat.restart();
    // One chain per device, however often the heartbeat is started.
    if (m_heartbeatPending)
        return;
    m_heartbeatPending = true;
    if (!m_heartbeatTimer) {
        // A child, so that it follows the device into its thread.
        m_heartbeatTimer = new ScheduledTimer(this);
        m_heartbeatTimer->setSingleShot(true);
        connect(m_heartbeatTimer, &ScheduledTimer::timeout, this, [this] {
            // The next beat joins the queue behind every request waiting now,
            // so it runs only once they are served: a timer alone fires
            // between exchanges and never sees how long the queue has grown.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Cleared before the call, or measureDelay would see a beat still pending and
                    // the chain would stop.
                    m_heartbeatPending = false;
                    measureDelay();
                },
                Qt::QueuedConnection);
        });
    }
    m_heartbeatTimer->start(heartbeatInterval);
}

bool RequestResponseTransport::antistuckAccepts()
{
    if (!m_antistuck)
        return true;
    // Until the first beat has arrived the stopwatch is invalid and requests are accepted.
    // Afterwards a beat more than 1000 ms old means the queue is behind, and requests are dropped
    // until the next beat gets through.
    if (m_heartbeat.isValid() && m_heartbeat.elapsed() > backlogLimit) {
        stepRates(m_acceptedRate, m_skippedRate, true);
        m_dropped.fetchAndAddOrdered(1);
        return false;
    }
    if (stepRates(m_acceptedRate, m_skippedRate, false)) {
        // The state first: whoever shows the report reads it.
        setState(Warning);
        error(tr("Too many queries"));
    } else if (getState() == Warning) {
        // Only a warning state is cleared here, so another state is left as it is.
        clearErrorText();
        setState(Working);
    }
    return true;
}

void RequestResponseTransport::write(QByteArray bufferByteArray)
{
    if (!isInitialised() || !lineOpen())
        return;
    // Taken now because a postponed request runs inside the outer call, where sender() would no
    // longer name its writer.
    QObject* writer = sender();
    if (m_exchangeThread.loadAcquire() == QThread::currentThread()) {
        // Re-entrant: the running exchange emitted something that came back
        // here directly. It runs once the current exchange is over.
        m_pending.append(PendingRequest{bufferByteArray, writer, writer != nullptr});
        return;
    }
    runExchange(bufferByteArray, writer);
    // Requests that arrive during these exchanges are appended to the same list, so the loop
    // serves them too, in order of arrival.
    while (!m_pending.isEmpty()) {
        const PendingRequest next = m_pending.takeFirst();
        // An exchange or a slot it triggered may have closed the line; the remaining requests are
        // then discarded.
        if (!isInitialised() || !lineOpen()) {
            m_pending.clear();
            break;
        }
        // A writer destroyed meanwhile leaves the request without one.
        runExchange(next.data, next.sender.data());
    }
}

void RequestResponseTransport::runExchange(const QByteArray& data, QObject* writer)
{
    // Checked before beginExchange, so a dropped request calls neither of the paired hooks.
    if (!antistuckAccepts())
        return;
    beginExchange();
    m_exchangeThread.storeRelease(QThread::currentThread());
    if (writeToLine(data))
        exchangeWritten(writer);
    // Cleared whether or not the line took the bytes; if it stayed set, later requests from this
    // thread would only be queued.
    m_exchangeThread.storeRelease(nullptr);
    endExchange();
}

void RequestResponseTransport::exchangeWritten(QObject* writer)
{
    if (m_blocking == NonBlocking) {
        if (readsBeforeCountingWrite()) {
            readAnswer(-1, nullptr);
            countWrite();
        } else {
            countWrite();
            readAnswer(-1, nullptr);
        }
    } else {
        countWrite();
        // Set before any reading, because deliver uses it to choose who gets the answer in
        // advanced mode.
        m_lastWriter = writer;
        adaptTimeout();
        QElapsedTimer clock;
        clock.start();
        int answeredAfter = -1;
        if (!waitsForWrittenRequest()) {
            readUntilAnswered(clock, &answeredAfter);
        } else {
            // Writing and reading share one time budget: with a timeout of 100 ms and 30 ms spent
            // writing, the first read may wait 70 ms.
            const qint64 left = m_timeout - clock.elapsed();
            if (left < 0 || !waitLineWritten(static_cast<int>(left))) {
                ++m_timeouts;
            } else {
                emit writeTime(static_cast<int>(clock.elapsed()));
                if (clock.elapsed() > m_timeout)
                    ++m_timeouts;
                else
                    readUntilAnswered(clock, &answeredAfter);
            }
        }
        // Still -1 here when the write or the read ran out of time.
        exchangeFinished(answeredAfter);
    }

    forceDelay();
    emitTimeouts();
    emit responseRatio(m_writes == 0 ? 0.0 : static_cast<double>(m_reads) / static_cast<double>(m_writes));
}

void RequestResponseTransport::countWrite()
{
    ++m_writes;
    emit writesNumber(toInt(m_writes));
}

// Repeats the read because one may yield no answer while time is left. The remaining time is held
// at 0 or above, since readAnswer takes a negative value to mean the full timeout.
void RequestResponseTransport::readUntilAnswered(const QElapsedTimer& clock, int* answeredAfter)
{
    forever {
        const qint64 remaining = m_timeout - clock.elapsed();
        if (readAnswer(static_cast<int>(qMax<qint64>(remaining, 0)), nullptr)) {
            *answeredAfter = static_cast<int>(clock.elapsed());
            emit queryTime(*answeredAfter);
            return;
        }
        // A line lost meanwhile has nothing more to give.
        if (clock.elapsed() >= m_timeout || !lineOpen()) {
            ++m_timeouts;
            return;
        }
    }
}

// Blocks the device's thread for at least m_forceDelay ms, first letting the line finish writing
// and then sleeping in 3 ms steps, so a delay of 10 may last 12 or more.
void RequestResponseTransport::forceDelay()
{
    if (m_forceDelay <= 0)
        return;
    QElapsedTimer clock;
    clock.start();
    waitLineWritten(m_forceDelay);
    while (clock.elapsed() < m_forceDelay) {
        QThread::yieldCurrentThread();
        QThread::msleep(forceDelayStep);
    }
}

void RequestResponseTransport::emitTimeouts()
{
    emit timeoutsNumber(toInt(m_timeouts));
}

bool RequestResponseTransport::read(int remainingTime)
{
    return readAnswer(remainingTime, nullptr);
}

bool RequestResponseTransport::read()
{
    return readAnswer(-1, nullptr);
}

bool RequestResponseTransport::readAnswer(int remainingTime, QString* receive)
{
    if (!isInitialised() || !lineOpen())
        return false;
    const int limit = remainingTime < 0 ? m_timeout : remainingTime;
    QElapsedTimer clock;
    clock.start();
    // A failed wait is counted but does not end the read: whatever the line holds is still taken
    // below.
    if (!waitLineReadable(qMax(limit, 0))) {
        ++m_timeouts;
        emitTimeouts();
    }
    QByteArray answer = takeLineData();
    if (answer.isEmpty())
        return false;
    // Gathering gets the same clock and limit as the wait, so the time already waited counts
    // against it. It may also leave the answer empty, which is then not delivered.
    gatherAnswer(answer, clock, limit);
    if (answer.isEmpty())
        return false;
    deliver(answer, receive);
    ++m_reads;
    emit readsNumber(toInt(m_reads));
    // Taken after delivery, so the time includes slots that the delivery ran directly.
    emit readTime(static_cast<int>(clock.elapsed()));
    return true;
}

void RequestResponseTransport::deliver(const QByteArray& answer, QString* receive)
{
    QObject* writer = m_lastWriter.data();
    // A writer that was destroyed, or a request made without a sender, leaves the pointer null,
    // and the answer goes to the outputs even in advanced mode.
    if (m_blocking != AdvancedBlocking || writer == nullptr) {
        deliverToOutputs(answer, receive);
        return;
    }
    // Once per writer slot, however many of this device's outputs lead to it.
    QSet<QByteArray> invoked;
    bool delivered = false;
    const QString writerName = writer->objectName();
    for (const Connection& connection : getOutgoingConnections()) {
        if (!connection.signalSignature.startsWith(QStringLiteral("output(")))
            continue;
        if (connection.deviceName.compare(writerName, Qt::CaseInsensitive) != 0)
            continue;
        // Cuts the parameter list off, as invokeMethod wants the bare name: "show(QByteArray)"
        // becomes "show".
        const QByteArray slotName = connection.slotSignature.left(connection.slotSignature.indexOf(QLatin1Char('('))).toLatin1();
        if (invoked.contains(slotName))
            continue;
        invoked.insert(slotName);
        // Fails when the slot cannot take a QByteArray. For a writer in another thread the call is
        // queued, so success means it was posted, not that it has run.
        if (QMetaObject::invokeMethod(writer, slotName.constData(), Qt::AutoConnection, Q_ARG(QByteArray, answer)))
            delivered = true;
    }
    if (!delivered)
        qWarning().noquote() << objectName() << ": answer of" << answer.size()
                             << "bytes not delivered, the writer" << writerName << "has no slot taking it";
}
