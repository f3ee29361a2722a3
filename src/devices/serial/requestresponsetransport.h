#pragma once

#include "devices/general/scheduledtimer.h"
#include "model/basedevice.h"
#include "quarn_export.h"

#include <QAtomicInteger>
#include <QAtomicPointer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QString>

/// The request-response behaviour shared by every transport device (serial
/// port, modem, TCP and UDP clients): one device owns one byte-stream line and
/// runs one exchange per request: write, optionally wait for the answer,
/// deliver it to every listener or only to the asking device, drop requests
/// when a backlog builds ("antistuck"), keep a pause after each exchange and
/// report statistics.
///
/// A concrete transport provides the line through the protected hooks below
/// and declares its own `output` signals, its parameters and its read slots
/// that take a text; it reads its parameters in `initialise()` into the
/// protected transport state and calls `resetTransportState()` and, once the
/// line is open, `startHeartbeat()`.
///
/// Requests that reach `write` from inside a running exchange in the same
/// thread (a direct connection from an output the exchange emitted) are
/// queued and run after it: exchanges never nest.
class QUARN_EXPORT RequestResponseTransport : public BaseDevice
{
    Q_OBJECT
public:
    /// The modes of the "blocking" parameter.
    enum BlockingMode : qint32 { NonBlocking = 0, Blocking = 1, AdvancedBlocking = 2 };

    RequestResponseTransport();
    ~RequestResponseTransport() override;

    /// "false", "true" or "advanced", letter case ignored; any other text
    /// selects the non-blocking mode.
    static BlockingMode blockingModeFromText(const QString& text);
    /// The "blocking" parameter's option texts, in their order.
    static QStringList blockingOptions();
    /// The shared description of the "blocking" parameter.
    static QString blockingDescription();

    BlockingMode blockingMode() const { return m_blocking; }
    qint32 timeout() const { return m_timeout; }
    double acceptedRate() const { return m_acceptedRate; }
    double skippedRate() const { return m_skippedRate; }
    /// Requests dropped by antistuck since the last initialisation; safe to
    /// read from any thread.
    qint64 droppedRequests() const { return m_dropped.loadAcquire(); }

    /// One antistuck step on the two rates: a dropped request when `dropped`,
    /// else an accepted one. Answers whether the warning ratio is exceeded
    /// (meaningful for accepted requests only).
    static bool stepRates(double& acceptedRate, double& skippedRate, bool dropped);

signals:
    void queryTime(int value);
    void responseRatio(double value);
    void writesNumber(int value);
    void readsNumber(int value);
    void writeTime(int value);
    void readTime(int value);
    void timeoutsNumber(int value);

public slots:
    /// One exchange with the given request bytes.
    void write(QByteArray bufferByteArray);
    /// One read, waiting at most `remainingTime` ms for an answer (the
    /// device's timeout when negative); answers whether one was delivered.
    bool read(int remainingTime);
    bool read();
    /// The antistuck heartbeat; not meant to be connected.
    void measureDelay();

protected:
    // The line, provided by the concrete transport. All run in the device's
    // thread.
    virtual bool lineOpen() const = 0;
    /// Hands the bytes to the line; false refuses the request, which is then
    /// dropped without being counted.
    virtual bool writeToLine(const QByteArray& data) = 0;
    /// Waits until the line reports pending bytes written.
    virtual bool waitLineWritten(int msecs) = 0;
    /// Waits for new data on the line.
    virtual bool waitLineReadable(int msecs) = 0;
    /// Takes everything the line holds now.
    virtual QByteArray takeLineData() = 0;
    /// Gathers the rest of one answer after its first bytes, within `limit`
    /// ms of the read's clock.
    virtual void gatherAnswer(QByteArray& answer, const QElapsedTimer& clock, int limit) = 0;
    /// Emits the answer on the device's output signals; `receive`, when
    /// given, gets the answer's text.
    virtual void deliverToOutputs(const QByteArray& answer, QString* receive) = 0;
    /// Around each exchange that got past the antistuck check; a transport
    /// with a write lock takes and releases it here.
    virtual void beginExchange() {}
    virtual void endExchange() {}
    /// Called with the sender recorded in a blocking mode, before the
    /// exchange clock starts: the point to adapt the timeout.
    virtual void adaptTimeout() {}
    /// Told of every blocking exchange's outcome: the query time when
    /// answered, -1 when not.
    virtual void exchangeFinished(int /*queryTimeMs*/) {}
    /// Whether the non-blocking mode reads the answer before counting the
    /// request (the network clients) rather than after it (serial lines).
    virtual bool readsBeforeCountingWrite() const { return false; }
    /// Whether a blocking exchange waits for the line to report the request
    /// written and emits `writeTime` (a datagram line has nothing to wait for).
    virtual bool waitsForWrittenRequest() const { return true; }

    /// One read: the shared steps with `receive` for the text delivery. A
    /// line whose answers come whole (datagrams) reads its own way.
    virtual bool readAnswer(int remainingTime, QString* receive);
    /// Delivers one answer to the last writer in mode "advanced", else on the
    /// output signals.
    void deliver(const QByteArray& answer, QString* receive);
    /// Emits the time-outs counter.
    void emitTimeouts();
    /// Counters and rates back to their initial values.
    void resetTransportState();
    /// Starts the heartbeat chain through the event queue when antistuck is
    /// on.
    void startHeartbeat();

    // Transport state, read from the parameters by the concrete transport.
    BlockingMode m_blocking = NonBlocking;
    qint32 m_timeout = 0;
    qint32 m_forceDelay = 0;
    bool m_antistuck = true;
    qint64 m_writes = 0;
    qint64 m_reads = 0;
    qint64 m_timeouts = 0;
    QPointer<QObject> m_lastWriter;

private:
    struct PendingRequest
    {
        QByteArray data;
        QPointer<QObject> sender;
        bool fromSignal = false;
    };

    void runExchange(const QByteArray& data, QObject* writer);
    void exchangeWritten(QObject* writer);
    void countWrite();
    void readUntilAnswered(const QElapsedTimer& clock, int* answeredAfter);
    bool antistuckAccepts();
    void forceDelay();

    double m_acceptedRate = 1.0;
    double m_skippedRate = 0.0;
    QAtomicInteger<qint64> m_dropped = 0;
    // Restarted each time the heartbeat comes through the device's queue of
    // calls, so it shows how long the requests ahead of it have waited.
    QElapsedTimer m_heartbeat;
    bool m_heartbeatPending = false;
    ScheduledTimer* m_heartbeatTimer = nullptr;
    // The thread running an exchange, to tell a re-entrant request (same
    // thread) from a direct call of another thread.
    QAtomicPointer<QThread> m_exchangeThread;
    QList<PendingRequest> m_pending;
};
