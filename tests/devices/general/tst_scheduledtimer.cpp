// The timers that share one schedule per thread behave as the framework's
// own: order, repetition, catching up, stops and restarts from inside a
// pass, nested event loops, moves between threads and threads that end.

#include "devices/general/scheduledtimer.h"
#include "devices/general/timerdevice.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QMutex>
#include <QPointer>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>

#include <memory>
#include <vector>

namespace scheduledtimer_internal {
extern std::atomic<void (*)()> deletionWaits;
} // namespace scheduledtimer_internal

namespace {

constexpr int waitLimitMs = 10000;

} // namespace

class TestScheduledTimer : public QObject
{
    Q_OBJECT
private slots:
    void timersDueTogetherFireInTheirStartOrder();
    void repeatingTimerKeepsItsSchedule();
    void lateRepeatingTimerCatchesUp_data();
    void lateRepeatingTimerCatchesUp();
    void stopAndRestartWithinAPass();
    void nestedEventLoopServesTheOthers();
    void timerDeletedByAnotherDuringAPass();
    void timerDeletedInItsThreadWhileItFires_data();
    void timerDeletedInItsThreadWhileItFires();
    void timerDeletedInAnotherThreadWhileItFires_data();
    void timerDeletedInAnotherThreadWhileItFires();
    void timersDeletedInAnotherThreadWhileTheyTick();
    void threadsDeleteTheTimerTheOtherFires();
    void runningTimerFollowsItsMoveToAnotherThread_data();
    void runningTimerFollowsItsMoveToAnotherThread();
    void timerMovedByItsHandlerIsDeletedElsewhereBeforeItReturns();
    void timerOutlivesItsThread();
    void timersDeletedWhileTheirThreadEnds();
    void callsFromAnotherThreadAreRefused();
    void negativeIntervalIsRefused_data();
    void negativeIntervalIsRefused();
    void timerOfADeviceFollowsItsDevice();
};

void TestScheduledTimer::timersDueTogetherFireInTheirStartOrder()
{
    // Started in one go with one interval, most fall due in one pass.
    std::vector<std::unique_ptr<ScheduledTimer> > timers;
    QStringList fired;
    const QList<int> order{3, 0, 4, 1, 2};
    for (int i = 0; i < order.size(); ++i) {
        timers.push_back(std::make_unique<ScheduledTimer>());
        timers.back()->setSingleShot(true);
        connect(timers.back().get(), &ScheduledTimer::timeout, this,
                [&fired, i] { fired.append(QString::number(i)); });
    }
    for (const int i : order)
        timers.at(i)->start(30);
    QTRY_COMPARE_WITH_TIMEOUT(fired.size(), order.size(), waitLimitMs);
    QCOMPARE(fired, QStringList({"3", "0", "4", "1", "2"}));
    for (const auto& timer : timers)
        QVERIFY(!timer->isActive());
}

void TestScheduledTimer::repeatingTimerKeepsItsSchedule()
{
    ScheduledTimer timer;
    QSignalSpy ticks(&timer, &ScheduledTimer::timeout);
    QElapsedTimer clock;
    clock.start();
    timer.start(50);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 6, waitLimitMs);
    // Each tick is due one interval after the one before was due, not after
    // it came: six ticks never take six intervals plus the delays.
    QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(timer.isActive());
    timer.stop();
    QVERIFY(!timer.isActive());
}

void TestScheduledTimer::lateRepeatingTimerCatchesUp_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("20 ms and more: at once") << 200 << true;
    QTest::newRow("below 20 ms: one interval later") << 10 << false;
}

void TestScheduledTimer::lateRepeatingTimerCatchesUp()
{
    QFETCH(int, interval);
    QFETCH(bool, atOnce);
    ScheduledTimer timer;
    QElapsedTimer clock;
    QList<qint64> at;
    connect(&timer, &ScheduledTimer::timeout, this, [&] {
        at.append(clock.elapsed());
        // The first tick holds the thread for three intervals.
        if (at.size() == 1)
            QThread::msleep(static_cast<unsigned long>(interval * 3));
    });
    clock.start();
    timer.start(interval);
    QTRY_VERIFY_WITH_TIMEOUT(at.size() >= 3, waitLimitMs);
    timer.stop();
    // The second tick, overdue, comes as soon as the thread is free; it is
    // still more than an interval behind, so the third comes at once, or
    // one interval after it.
    const qint64 gap = at.at(2) - at.at(1);
    if (atOnce)
        QVERIFY2(gap < interval, qPrintable(QString::number(gap)));
    else
        QVERIFY2(gap >= interval, qPrintable(QString::number(gap)));
}

void TestScheduledTimer::stopAndRestartWithinAPass()
{
    // Both due in one pass: the first stops the second, and restarts itself
    // at no interval, which waits for the next pass instead of looping.
    ScheduledTimer first;
    ScheduledTimer second;
    first.setSingleShot(true);
    second.setSingleShot(true);
    int firstCount = 0;
    int secondCount = 0;
    connect(&first, &ScheduledTimer::timeout, this, [&] {
        ++firstCount;
        second.stop();
        if (firstCount < 3)
            first.start(0);
    });
    connect(&second, &ScheduledTimer::timeout, this, [&] { ++secondCount; });
    first.start(20);
    second.start(20);
    QTRY_COMPARE_WITH_TIMEOUT(firstCount, 3, waitLimitMs);
    QCOMPARE(secondCount, 0);
    QVERIFY(!first.isActive());
    QVERIFY(!second.isActive());
}

void TestScheduledTimer::nestedEventLoopServesTheOthers()
{
    // One timer's handler waits in an event loop of its own for another.
    ScheduledTimer outer;
    ScheduledTimer inner;
    outer.setSingleShot(true);
    inner.setSingleShot(true);
    bool innerFired = false;
    bool innerInsideOuter = false;
    bool inOuter = false;
    connect(&inner, &ScheduledTimer::timeout, this, [&] {
        innerFired = true;
        innerInsideOuter = inOuter;
    });
    connect(&outer, &ScheduledTimer::timeout, this, [&] {
        inOuter = true;
        inner.start(30);
        QEventLoop loop;
        connect(&inner, &ScheduledTimer::timeout, &loop, &QEventLoop::quit);
        QTimer::singleShot(waitLimitMs, &loop, &QEventLoop::quit);
        loop.exec();
        inOuter = false;
    });
    outer.start(10);
    QTRY_VERIFY_WITH_TIMEOUT(innerFired, waitLimitMs);
    QVERIFY(innerInsideOuter);
}

void TestScheduledTimer::timerDeletedByAnotherDuringAPass()
{
    auto* doomed = new ScheduledTimer;
    ScheduledTimer killer;
    doomed->setSingleShot(true);
    killer.setSingleShot(true);
    bool doomedFired = false;
    connect(doomed, &ScheduledTimer::timeout, this, [&] { doomedFired = true; });
    connect(&killer, &ScheduledTimer::timeout, this, [&doomed] {
        delete doomed;
        doomed = nullptr;
    });
    // Started first, the killer comes first in the pass where both are due.
    killer.start(20);
    doomed->start(20);
    QTRY_VERIFY_WITH_TIMEOUT(!doomed, waitLimitMs);
    // A later pass still works.
    QSignalSpy again(&killer, &ScheduledTimer::timeout);
    disconnect(&killer, nullptr, this, nullptr);
    killer.start(10);
    QVERIFY(again.wait(waitLimitMs));
    QVERIFY(!doomedFired);
}

void TestScheduledTimer::timerDeletedInItsThreadWhileItFires_data()
{
    QTest::addColumn<bool>("fromNestedPass");
    QTest::addColumn<bool>("singleShot");
    QTest::newRow("by its own handler, single shot") << false << true;
    QTest::newRow("by its own handler, repeating") << false << false;
    QTest::newRow("by a nested pass in its handler") << true << false;
}

void TestScheduledTimer::timerDeletedInItsThreadWhileItFires()
{
    // The pass that fires it is on the stack of the deleting thread: the
    // deletion must neither wait for that pass nor be touched by it after.
    QFETCH(bool, fromNestedPass);
    QFETCH(bool, singleShot);
    auto* victim = new ScheduledTimer;
    victim->setSingleShot(singleShot);
    QPointer<ScheduledTimer> alive(victim);
    ScheduledTimer nested;
    nested.setSingleShot(true);
    int victimFired = 0;
    connect(&nested, &ScheduledTimer::timeout, this, [&alive] { delete alive.data(); });
    connect(victim, &ScheduledTimer::timeout, this, [&] {
        ++victimFired;
        if (!fromNestedPass) {
            delete alive.data();
            return;
        }
        QEventLoop loop;
        connect(&nested, &ScheduledTimer::timeout, &loop, &QEventLoop::quit);
        QTimer::singleShot(waitLimitMs, &loop, &QEventLoop::quit);
        nested.start(0);
        loop.exec();
    });
    victim->start(10);
    QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), waitLimitMs);
    // The schedule goes on without it.
    ScheduledTimer later;
    later.setSingleShot(true);
    QSignalSpy laterFired(&later, &ScheduledTimer::timeout);
    later.start(30);
    QVERIFY(laterFired.wait(waitLimitMs));
    QCOMPARE(victimFired, 1);
}

namespace {

/// The steps of a handler that runs while another thread deletes its timer.
struct DeletionWhileFiring
{
    static inline QMutex lock;
    static inline QWaitCondition changed;
    static inline bool inHandler = false;
    static inline bool mayReturn = false;
    static inline bool handlerReturned = false;

    static void letHandlerReturn()
    {
        const QMutexLocker locker(&lock);
        mayReturn = true;
        changed.wakeAll();
    }
};

} // namespace

void TestScheduledTimer::timerDeletedInAnotherThreadWhileItFires_data()
{
    QTest::addColumn<bool>("singleShot");
    QTest::newRow("single shot") << true;
    QTest::newRow("repeating") << false;
}

void TestScheduledTimer::timerDeletedInAnotherThreadWhileItFires()
{
    // Its thread's pass has taken it out and runs its handler, which holds
    // on until the deletion in this thread waits for it, or is over: the
    // timer must outlive the pass that fires it.
    QFETCH(bool, singleShot);
    using Steps = DeletionWhileFiring;
    Steps::inHandler = false;
    Steps::mayReturn = false;
    Steps::handlerReturned = false;
    scheduledtimer_internal::deletionWaits.store(&Steps::letHandlerReturn);
    const auto noObserver = qScopeGuard([] { scheduledtimer_internal::deletionWaits.store(nullptr); });

    QThread worker;
    worker.start();
    auto* timer = new ScheduledTimer;
    timer->setSingleShot(singleShot);
    timer->moveToThread(&worker);
    connect(
        timer, &ScheduledTimer::timeout, timer,
        [] {
            QMutexLocker locker(&Steps::lock);
            Steps::inHandler = true;
            Steps::changed.wakeAll();
            while (!Steps::mayReturn)
                Steps::changed.wait(&Steps::lock);
            Steps::handlerReturned = true;
        },
        Qt::DirectConnection);
    QMetaObject::invokeMethod(timer, [timer] { timer->start(10); }, Qt::BlockingQueuedConnection);
    {
        QMutexLocker locker(&Steps::lock);
        QDeadlineTimer limit(waitLimitMs);
        while (!Steps::inHandler && Steps::changed.wait(&Steps::lock, limit)) {
        }
        QVERIFY(Steps::inHandler);
    }
    delete timer;
    bool returnedBeforeDeletion = false;
    {
        const QMutexLocker locker(&Steps::lock);
        returnedBeforeDeletion = Steps::handlerReturned;
    }
    Steps::letHandlerReturn();
    worker.quit();
    QVERIFY(worker.wait(waitLimitMs));
    QVERIFY(returnedBeforeDeletion);
}

void TestScheduledTimer::threadsDeleteTheTimerTheOtherFires()
{
    // Each thread's handler, once both run, deletes the timer the other
    // thread is firing: were each deletion to wait for the other's pass,
    // neither thread would go on.
    QThread threads[2];
    QObject receivers[2];
    ScheduledTimer* timers[2] = {new ScheduledTimer, new ScheduledTimer};
    QMutex lock;
    QWaitCondition changed;
    int inHandler = 0;
    int deleted = 0;
    for (int i = 0; i < 2; ++i) {
        threads[i].start();
        receivers[i].moveToThread(&threads[i]);
        timers[i]->setSingleShot(true);
        timers[i]->moveToThread(&threads[i]);
        connect(
            timers[i], &ScheduledTimer::timeout, &receivers[i],
            [&, other = 1 - i] {
                {
                    QMutexLocker locker(&lock);
                    ++inHandler;
                    changed.wakeAll();
                    QDeadlineTimer limit(waitLimitMs);
                    while (inHandler < 2 && changed.wait(&lock, limit)) {
                    }
                }
                delete timers[other];
                const QMutexLocker locker(&lock);
                ++deleted;
                changed.wakeAll();
            },
            Qt::DirectConnection);
    }
    for (ScheduledTimer* timer : timers)
        QMetaObject::invokeMethod(timer, [timer] { timer->start(10); }, Qt::BlockingQueuedConnection);
    {
        QMutexLocker locker(&lock);
        QDeadlineTimer limit(waitLimitMs);
        while (deleted < 2 && changed.wait(&lock, limit)) {
        }
        QCOMPARE(deleted, 2);
    }
    // Both threads' passes go on.
    for (QObject& receiver : receivers) {
        std::atomic<bool> fired{false};
        QMetaObject::invokeMethod(
            &receiver,
            [&fired, &receiver] {
                auto* later = new ScheduledTimer(&receiver);
                later->setSingleShot(true);
                connect(later, &ScheduledTimer::timeout, &receiver, [&fired] { fired = true; });
                later->start(1);
            },
            Qt::BlockingQueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(fired.load(), waitLimitMs);
    }
    for (int i = 0; i < 2; ++i) {
        QMetaObject::invokeMethod(
            &receivers[i], [&receivers, i] { receivers[i].moveToThread(QCoreApplication::instance()->thread()); },
            Qt::BlockingQueuedConnection);
        threads[i].quit();
        QVERIFY(threads[i].wait(waitLimitMs));
    }
}

void TestScheduledTimer::timersDeletedInAnotherThreadWhileTheyTick()
{
    // Timers that tick at every pass of their thread, deleted here one after
    // the other: each deletion falls at another point of a pass.
    constexpr int count = 300;
    QThread worker;
    worker.start();
    std::vector<ScheduledTimer*> timers;
    std::atomic<int> ticks{0};
    for (int i = 0; i < count; ++i) {
        auto* timer = new ScheduledTimer;
        timer->moveToThread(&worker);
        connect(timer, &ScheduledTimer::timeout, timer, [&ticks] { ++ticks; }, Qt::DirectConnection);
        timers.push_back(timer);
    }
    QMetaObject::invokeMethod(
        timers.front(),
        [&timers] {
            // At no interval and at one millisecond, in turns.
            for (std::size_t i = 0; i < timers.size(); ++i)
                timers.at(i)->start(int(i % 2));
        },
        Qt::BlockingQueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.load() >= count, waitLimitMs);
    for (std::size_t i = 0; i < timers.size(); ++i) {
        delete timers.at(i);
        // Halfway, the others tick on.
        if (i == timers.size() / 2) {
            const int before = ticks.load();
            QTRY_VERIFY_WITH_TIMEOUT(ticks.load() > before + count / 4, waitLimitMs);
        }
    }
    worker.quit();
    QVERIFY(worker.wait(waitLimitMs));
}

void TestScheduledTimer::runningTimerFollowsItsMoveToAnotherThread_data()
{
    QTest::addColumn<bool>("byItsHandler");
    QTest::newRow("moved while it waits") << false;
    // The pass of its first thread still holds it while it is armed in the
    // other thread's schedule.
    QTest::newRow("moved by its own handler") << true;
}

void TestScheduledTimer::runningTimerFollowsItsMoveToAnotherThread()
{
    QFETCH(bool, byItsHandler);
    QThread worker;
    worker.start();
    auto* timer = new ScheduledTimer;
    std::atomic<QThread*> firedIn{nullptr};
    std::atomic<int> ticks{0};
    connect(
        timer, &ScheduledTimer::timeout, timer,
        [&firedIn, &ticks, &worker, timer, byItsHandler] {
            firedIn = QThread::currentThread();
            ++ticks;
            if (byItsHandler && timer->thread() != &worker)
                timer->moveToThread(&worker);
        },
        Qt::DirectConnection);
    timer->start(30);
    if (!byItsHandler)
        timer->moveToThread(&worker);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.load() >= 3, waitLimitMs);
    QCOMPARE(firedIn.load(), &worker);
    QMetaObject::invokeMethod(timer, [timer] { delete timer; }, Qt::BlockingQueuedConnection);
    worker.quit();
    QVERIFY(worker.wait(waitLimitMs));
}

void TestScheduledTimer::timerMovedByItsHandlerIsDeletedElsewhereBeforeItReturns()
{
    // Its handler moves it on; while that handler still runs, the new
    // thread takes it up and this one deletes it. The pass of the first
    // thread must leave it alone once its handler returns.
    QThread first;
    QThread second;
    first.start();
    second.start();
    auto* timer = new ScheduledTimer;
    timer->setSingleShot(true);
    timer->moveToThread(&first);
    QMutex lock;
    QWaitCondition changed;
    bool moved = false;
    bool deleted = false;
    connect(
        timer, &ScheduledTimer::timeout, timer,
        [&, timer] {
            // Armed again before the move, it goes on in the other thread.
            timer->start(waitLimitMs);
            timer->moveToThread(&second);
            QMutexLocker locker(&lock);
            moved = true;
            changed.wakeAll();
            while (!deleted)
                changed.wait(&lock);
        },
        Qt::DirectConnection);
    QMetaObject::invokeMethod(timer, [timer] { timer->start(10); }, Qt::BlockingQueuedConnection);
    {
        QMutexLocker locker(&lock);
        QDeadlineTimer limit(waitLimitMs);
        while (!moved && changed.wait(&lock, limit)) {
        }
        QVERIFY(moved);
    }
    QTRY_VERIFY_WITH_TIMEOUT(timer->isActive(), waitLimitMs);
    delete timer;
    {
        const QMutexLocker locker(&lock);
        deleted = true;
        changed.wakeAll();
    }
    first.quit();
    second.quit();
    QVERIFY(first.wait(waitLimitMs));
    QVERIFY(second.wait(waitLimitMs));
}

void TestScheduledTimer::timerOutlivesItsThread()
{
    QThread worker;
    worker.start();
    QObject inWorker;
    inWorker.moveToThread(&worker);
    ScheduledTimer* timer = nullptr;
    QMetaObject::invokeMethod(
        &inWorker,
        [&timer] {
            timer = new ScheduledTimer;
            timer->start(60000);
        },
        Qt::BlockingQueuedConnection);
    QVERIFY(timer->isActive());
    worker.quit();
    QVERIFY(worker.wait(waitLimitMs));
    // Its thread's schedule went with the thread.
    QVERIFY(!timer->isActive());
    delete timer;
}

void TestScheduledTimer::timersDeletedWhileTheirThreadEnds()
{
    // Their thread's schedule goes with the thread while this one deletes
    // them: each deletion finds the schedule whole, or finds none.
    constexpr int count = 20000;
    QThread worker;
    worker.start();
    std::vector<ScheduledTimer*> timers;
    for (int i = 0; i < count; ++i) {
        timers.push_back(new ScheduledTimer);
        timers.back()->moveToThread(&worker);
    }
    QMetaObject::invokeMethod(
        timers.front(),
        [&timers] {
            for (ScheduledTimer* timer : timers)
                timer->start(60000);
        },
        Qt::BlockingQueuedConnection);
    worker.quit();
    // From the last: the schedule lets go of them from the first.
    for (auto timer = timers.rbegin(); timer != timers.rend(); ++timer)
        delete *timer;
    QVERIFY(worker.wait(waitLimitMs));
}

namespace {

/// The warnings of the process while it lives, from any thread.
class WarningCounter
{
public:
    WarningCounter() { s_previous = qInstallMessageHandler(&WarningCounter::take); }
    ~WarningCounter() { qInstallMessageHandler(s_previous); }
    static int count(const QString& text)
    {
        const QMutexLocker lock(&s_lock);
        return s_texts.count(text);
    }

private:
    static void take(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type != QtWarningMsg)
            return;
        const QMutexLocker lock(&s_lock);
        s_texts.append(message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_lock;
    static inline QStringList s_texts;
};

} // namespace

void TestScheduledTimer::callsFromAnotherThreadAreRefused()
{
    // A timer ticking every millisecond in its own thread while another
    // thread stops and starts it directly, over and over: the schedule is
    // that thread's alone, walked there at every tick, so every such call is
    // refused with the framework's warning and the timer ticks on.
    QThread worker;
    worker.start();
    auto* timer = new ScheduledTimer;
    timer->moveToThread(&worker);
    std::atomic<int> ticks{0};
    connect(timer, &ScheduledTimer::timeout, timer, [&ticks] { ++ticks; }, Qt::DirectConnection);
    QMetaObject::invokeMethod(timer, [timer] { timer->start(1); }, Qt::BlockingQueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.load() >= 1, waitLimitMs);

    constexpr int calls = 2000;
    {
        WarningCounter warnings;
        for (int i = 0; i < calls; ++i) {
            timer->stop();
            timer->start(1);
        }
        QCOMPARE(WarningCounter::count(QStringLiteral("QObject::killTimer: Timers cannot be stopped from another thread")),
                 calls);
        QCOMPARE(WarningCounter::count(QStringLiteral("QObject::startTimer: Timers cannot be started from another thread")),
                 calls);
    }
    const int before = ticks.load();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.load() > before + 2, waitLimitMs);
    QMetaObject::invokeMethod(timer, [timer] { delete timer; }, Qt::BlockingQueuedConnection);
    worker.quit();
    QVERIFY(worker.wait(waitLimitMs));
}

void TestScheduledTimer::negativeIntervalIsRefused_data()
{
    QTest::addColumn<bool>("singleShot");
    QTest::addColumn<bool>("runningFirst");
    QTest::addColumn<QString>("how");
    for (const bool singleShot : {false, true}) {
        const char* kind = singleShot ? "single shot" : "repeating";
        QTest::addRow("%s, start() after setInterval", kind) << singleShot << false << "start";
        QTest::addRow("%s, start(msec)", kind) << singleShot << false << "start(msec)";
        QTest::addRow("%s, start(msec) while running", kind) << singleShot << true << "start(msec)";
        QTest::addRow("%s, setInterval while running", kind) << singleShot << true << "setInterval";
    }
}

void TestScheduledTimer::negativeIntervalIsRefused()
{
    // A negative interval is refused with the framework's warning and leaves
    // the timer stopped; it must not fire at every pass of the schedule.
    QFETCH(bool, singleShot);
    QFETCH(bool, runningFirst);
    QFETCH(QString, how);
    ScheduledTimer timer;
    timer.setSingleShot(singleShot);
    QSignalSpy fired(&timer, &ScheduledTimer::timeout);
    if (runningFirst) {
        timer.start(60 * 60 * 1000);
        QVERIFY(timer.isActive());
    }
    QTest::ignoreMessage(QtWarningMsg, "QObject::startTimer: Timers cannot have negative intervals");
    if (how == QLatin1String("start")) {
        timer.setInterval(-5);
        timer.start();
    } else if (how == QLatin1String("start(msec)")) {
        timer.start(-5);
    } else {
        timer.setInterval(-5);
    }
    QCOMPARE(timer.interval(), -5);
    QVERIFY(!timer.isActive());
    // Several passes of the schedule go by: a timer that took the negative
    // interval would have fired at each.
    ScheduledTimer probe;
    probe.setSingleShot(true);
    QSignalSpy probeFired(&probe, &ScheduledTimer::timeout);
    probe.start(30);
    QVERIFY(probeFired.wait(waitLimitMs));
    QCOMPARE(fired.count(), 0);
}

void TestScheduledTimer::timerOfADeviceFollowsItsDevice()
{
    // A timer device initialised in one thread and then moved to another,
    // the first thread ended: its timer went along and ticks there.
    QThread first;
    QThread second;
    first.start();
    second.start();
    auto* device = new TimerDevice;
    device->setParam(QStringLiteral("period"), QStringLiteral("10"));
    std::atomic<QThread*> tickedIn{nullptr};
    std::atomic<int> ticks{0};
    connect(
        device, &TimerDevice::output, device,
        [&tickedIn, &ticks] {
            tickedIn = QThread::currentThread();
            ++ticks;
        },
        Qt::DirectConnection);
    device->moveToThread(&first);
    bool initialised = false;
    QMetaObject::invokeMethod(
        device,
        [device, &initialised, &second] {
            initialised = device->_initialise();
            device->postInitialisation();
            device->moveToThread(&second);
        },
        Qt::BlockingQueuedConnection);
    QVERIFY(initialised);
    first.quit();
    QVERIFY(first.wait(waitLimitMs));
    QTRY_VERIFY_WITH_TIMEOUT(ticks.load() >= 2, waitLimitMs);
    QCOMPARE(tickedIn.load(), &second);
    QMetaObject::invokeMethod(device, [device] { delete device; }, Qt::BlockingQueuedConnection);
    second.quit();
    QVERIFY(second.wait(waitLimitMs));
}

QUARN_TEST_MAIN(TestScheduledTimer)
#include "tst_scheduledtimer.moc"
