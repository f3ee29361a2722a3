/*
 * Keeps one process-wide sum of the bytes that the accounts report and, when it passes the bound,
 * tells the accounts with the slowest peers to end. Each change goes into both the account's own
 * part and s_total; growth and reports of lag then lead to enforce(), which picks accounts under
 * accountsLock(). Handlers run with that non-recursive lock held, so a handler that called
 * setHandler() or close() directly would deadlock.
 */
#include "network/linkbudget.h"

#include <QMutexLocker>

#include <algorithm>
#include <vector>

namespace {

std::atomic<qint64> s_total{0};
std::atomic<qint64> s_maxTotal{LinkBudget::defaultMaxTotalBytes};

// The accounts and what only the budget changes in them.
QMutex& accountsLock()
{
    static QMutex lock;
    return lock;
}

std::vector<LinkBudget::Account*>& accounts()
{
    static std::vector<LinkBudget::Account*> list;
    return list;
}

} // namespace

std::shared_ptr<LinkBudget::Account> LinkBudget::open()
{
    auto account = std::make_shared<Account>();
    QMutexLocker lock(&accountsLock());
    // The list holds plain pointers and keeps no account alive; the destructor takes the pointer
    // out again.
    accounts().push_back(account.get());
    return account;
}

qint64 LinkBudget::totalBytes()
{
    return s_total;
}

void LinkBudget::setMaxTotalBytes(qint64 bytes)
{
    // Lowering the bound ends nothing by itself: it counts from the next growth or lag report.
    s_maxTotal = bytes;
}

qint64 LinkBudget::maxTotalBytes()
{
    return s_maxTotal;
}

bool LinkBudget::isPastBound()
{
    return s_total > s_maxTotal;
}

void LinkBudget::enforce()
{
    // Read once, so that one pass works against one bound even if another thread sets a new one.
    const qint64 bound = s_maxTotal;
    if (s_total <= bound)
        return;
    QMutexLocker lock(&accountsLock());
    // Links already told to end free what they hold soon.
    qint64 projected = s_total;
    // With a bound of 128, a total of 150 and 30 held by an account already told to end, 120 is
    // projected and nobody else is told.
    for (const Account* account : accounts()) {
        if (account->m_condemned)
            projected -= account->bytes();
    }
    while (projected > bound) {
        Account* worst = nullptr;
        for (Account* account : accounts()) {
            if (account->m_closed || account->m_condemned || !account->m_handler || account->m_drainMs < 0)
                continue;
            // Lag decides before size: 9000 ms with 1 MiB is worse than 5000 ms with 10 MiB. The
            // bytes held only break a tie.
            if (!worst || account->m_drainMs > worst->m_drainMs
                || (account->m_drainMs == worst->m_drainMs && account->bytes() > worst->bytes()))
                worst = account;
        }
        // When nobody left lags or can be told, the total may stay above the bound.
        if (!worst)
            return;
        // Marked before the handler runs, so neither this loop nor a later pass picks the account
        // again while its bytes are still counted.
        worst->m_condemned = true;
        const qint64 held = worst->bytes();
        projected -= held;
        worst->m_handler(QStringLiteral("the links to all peers hold %1 bytes waiting to be sent, more than %2, and "
                                        "this peer lags most: %3 bytes wait for it, and it took %4 bytes in the "
                                        "last %5 ms")
                             .arg(qint64(s_total))
                             .arg(bound)
                             .arg(held)
                             .arg(qint64(worst->m_taken))
                             .arg(qint64(worst->m_windowMs)));
    }
}

LinkBudget::Account::~Account()
{
    // close() takes the lock itself, so it has to finish before the lock is taken here.
    close();
    QMutexLocker lock(&accountsLock());
    auto& list = accounts();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void LinkBudget::Account::change(std::atomic<qint64>& part, qint64 delta)
{
    if (delta == 0)
        return;
    part += delta;
    s_total += delta;
    // A change that raced with close() takes itself out again.
    if (m_closed) {
        // A release of 100 after close() takes the part from 0 to -100 and the total down by 100;
        // exchange() returns -100, and subtracting that restores the total.
        s_total -= part.exchange(0);
        return;
    }
    if (delta > 0)
        LinkBudget::enforce();
}

void LinkBudget::Account::addWaiting(qint64 bytes)
{
    change(m_waiting, bytes);
}

void LinkBudget::Account::setSocketBytes(qint64 bytes)
{
    // Only the link's own thread sets it, so the difference is exact.
    change(m_socket, bytes - m_socket);
}

void LinkBudget::Account::setDescribedBytes(qint64 bytes)
{
    // Only the owner's thread sets it, so the difference is exact.
    change(m_described, bytes - m_described);
}

void LinkBudget::Account::setLag(qint64 drainMs, qint64 taken, qint64 windowMs)
{
    // The lag is stored last, so a pass that sees the new value finds figures at least as recent
    // for its message.
    m_taken = taken;
    m_windowMs = windowMs;
    m_drainMs = drainMs;
    if (drainMs >= 0)
        LinkBudget::enforce();
}

void LinkBudget::Account::setHandler(Handler handler)
{
    QMutexLocker lock(&accountsLock());
    m_handler = std::move(handler);
}

void LinkBudget::Account::close()
{
    {
        QMutexLocker lock(&accountsLock());
        // Clearing under the lock means that no handler call is running or can start once this
        // block ends.
        m_handler = nullptr;
    }
    // Set before the parts are emptied: a racing change() is either caught by the exchanges below
    // or sees the flag and undoes itself. A repeated close() finds zeros and subtracts nothing.
    m_closed = true;
    m_drainMs = -1;
    s_total -= m_waiting.exchange(0);
    s_total -= m_socket.exchange(0);
    s_total -= m_described.exchange(0);
}
