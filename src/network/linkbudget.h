#pragma once

#include "quarn_export.h"

#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

/// What the links of this process together hold waiting for their peers,
/// and which link gives way when that is more than the process may spend.
///
/// Each link keeps an account of the bytes that wait for its peer (in its
/// outbox and in its socket's buffer, and what it received and holds until
/// the peer proves itself, and the descriptions of the peer's devices its
/// owner keeps) and tells how far its peer lags, whether its
/// outbox is held or not, by its pace so far: the bound cannot wait for a
/// peer to have been behind for its whole time-out. While the total is past
/// the bound, the links hand their sockets little beyond what the system
/// takes, so a run shared by many links waits once, in their outboxes,
/// instead of once in each socket. When the total passes the bound, the
/// links whose peers would need longest to take what waits for them are
/// told to end, the worst first, until the rest fits. A link whose peer
/// takes what waits within its time-out is never among them, however much
/// it holds: its burst is gone soon, and another peer's slowness is no
/// reason to end it. Thread-safe.
class QUARN_EXPORT LinkBudget
{
public:
    /// Eight peers may lag at their own bound (the outbox's 16 MiB) at
    /// once; a manager on a small host (1 GiB) keeps seven-eighths of its
    /// memory for its devices however many peers lag.
    static constexpr qint64 defaultMaxTotalBytes = 128 * 1024 * 1024;

    class Account;

    /// A new account, counted in the total until it is closed or goes.
    static std::shared_ptr<Account> open();
    /// The bytes all open accounts hold.
    static qint64 totalBytes();
    /// The bytes the accounts may hold together; lowered by tests.
    static void setMaxTotalBytes(qint64 bytes);
    static qint64 maxTotalBytes();
    /// Whether the accounts hold more than the bound together.
    static bool isPastBound();

private:
    friend class Account;

    /// Tells the worst lagging accounts to end while the total is above the
    /// bound.
    static void enforce();
};

/// One link's share of the budget.
class QUARN_EXPORT LinkBudget::Account
{
public:
    /// Receives the reason why the link must end. Called with the budget
    /// locked, from whichever thread passed the bound: it must only queue
    /// the end in the link's own thread.
    using Handler = std::function<void(const QString& reason)>;

    Account() = default;
    ~Account();

    /// Adds to (or, negative, takes from) the bytes waiting in the outbox.
    void addWaiting(qint64 bytes);
    /// The bytes the link's socket holds that the system has not taken.
    void setSocketBytes(qint64 bytes);
    /// The bytes of the peer's device descriptions its owner keeps.
    void setDescribedBytes(qint64 bytes);
    /// All it holds: outbox, socket and the peer's descriptions.
    qint64 bytes() const { return m_waiting + m_socket + m_described; }

    /// How far the peer lags: it would need `drainMs` to take what waits
    /// for it, having taken `taken` bytes in the last `windowMs`. A
    /// negative `drainMs` means it keeps up.
    void setLag(qint64 drainMs, qint64 taken, qint64 windowMs);
    /// Who is told when this link must end; none once it is cleared.
    void setHandler(Handler handler);
    /// Takes its bytes out of the total for good: the link ended.
    void close();

private:
    Q_DISABLE_COPY(Account)
    friend class LinkBudget;

    void change(std::atomic<qint64>& part, qint64 delta);

    std::atomic<qint64> m_waiting{0};
    std::atomic<qint64> m_socket{0};
    std::atomic<qint64> m_described{0};
    std::atomic<qint64> m_drainMs{-1};
    std::atomic<qint64> m_taken{0};
    std::atomic<qint64> m_windowMs{0};
    std::atomic<bool> m_closed{false};
    // Guarded by the budget's lock.
    bool m_condemned = false;
    Handler m_handler;
};
