/*
 * Exercises the process-wide event channel ZoEvents, through which senders reach registered
 * listeners. An event sent by its separate fields also records the sender's latest level, which
 * hadError() reads; a ready-made ZoEvent is only delivered. A listener in the sending thread is
 * called directly and one in another thread through its event queue, so several tests have to wait
 * with a running event loop. Levels and listeners outlive a single test, hence the sender names of
 * their own and the scoped Registration.
 */
#include "testdevices.h"
#include "testenvironment.h"

#include "model/zoevents.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Records what it receives. The lock is needed because delivery may run in a worker thread while
// the test reads the counts.
class Listener : public ZoEventListener
{
    Q_OBJECT
public:
    void onEventReceived(ZoEvent event) override
    {
        QMutexLocker lock(&m_mutex);
        // Event and thread are added under one lock, so lastThread() belongs to the last recorded
        // event.
        m_events << event;
        m_threads << QThread::currentThread();
    }

    // Returns a copy taken under the lock, which the caller can read while more events arrive.
    QList<ZoEvent> events() const
    {
        QMutexLocker lock(&m_mutex);
        return m_events;
    }
    // Must not lock here, since events() does so and the mutex is not recursive.
    int count() const { return events().size(); }
    QThread* lastThread() const
    {
        QMutexLocker lock(&m_mutex);
        return m_threads.isEmpty() ? nullptr : m_threads.last();
    }

private:
    mutable QMutex m_mutex;
    QList<ZoEvent> m_events;
    QList<QThread*> m_threads;
};

/// Answers an event from "host" by waiting, in the sending thread, for work
/// it hands to another thread whose objects send events of their own: the
/// pattern of a host that reads a worker device through its proxy.
class WaitingListener : public ZoEventListener
{
    Q_OBJECT
public:
    explicit WaitingListener(QObject* workerContext) : m_context(workerContext) {}

    void onEventReceived(ZoEvent event) override
    {
        m_received << event.sender;
        // Without this check, the worker's own event would post more work and wait again.
        if (event.sender != QLatin1String("host"))
            return;
        // Both calls go to the same thread in this order, so the semaphore is released only after
        // the worker's sendEvent() has returned. If that call were held up by the delivery in
        // progress, the wait below would time out and answered would stay false.
        QMetaObject::invokeMethod(
            m_context, [] { ZoEvents::sendEvent(QStringLiteral("worker"), QStringLiteral("busy"), ZoEvent::Alert,
                                                QDateTime::currentDateTime(), false); },
            Qt::QueuedConnection);
        QMetaObject::invokeMethod(m_context, [this] { m_answer.release(); }, Qt::QueuedConnection);
        // Bounded, so a delivery that holds the channel fails the test
        // instead of hanging it.
        answered = m_answer.tryAcquire(1, answerWaitMs);
    }

    static constexpr int answerWaitMs = 10000;
    bool answered = false;
    QStringList m_received;

private:
    QObject* m_context;
    QSemaphore m_answer;
};

// Keeps the process-wide listener list clean when a test fails half-way.
struct Registration
{
    // Declare it after its listener: it is then destroyed first, and the listener leaves the list
    // before it dies.
    explicit Registration(ZoEventListener* l) : listener(l) { ZoEvents::registerEventListener(listener); }
    ~Registration() { ZoEvents::removeEventListener(listener); }
    ZoEventListener* listener;
};

// Uses the form that records the level, so hadError() reflects it. Time and flag are filler here;
// eventReachesListenerWithItsFields() checks those.
void send(const QString& sender, ZoEvent::Level level, const QString& text = QStringLiteral("text"))
{
    ZoEvents::sendEvent(sender, text, level, QDateTime::currentDateTime(), false);
}

} // namespace

class TestZoEvents : public QObject
{
    Q_OBJECT

private slots:
    void lastLevelDecidesHadError_data();
    void lastLevelDecidesHadError();
    void senderNamesKeepLetterCase();
    void eventReachesListenerWithItsFields();
    void listenerRegisteredTwiceGetsEveryEventTwice();
    void directEventLeavesLevelsAlone();
    void listenerInOtherThreadGetsEventsThere();
    void concurrentSendersWhileListenersChange();
    void listenerMayWaitForAnotherSendingThread();
    void removedListenerHearsNothingStillQueued();
    void incidentCopyHasNoParent();
};

void TestZoEvents::lastLevelDecidesHadError_data()
{
    QTest::addColumn<QList<int>>("levels");
    QTest::addColumn<bool>("hadError");

    // An empty list sends nothing, so this row asks about a sender that is unknown.
    QTest::newRow("never sent") << QList<int>{} << false;
    QTest::newRow("alert") << QList<int>{ZoEvent::Alert} << true;
    QTest::newRow("error") << QList<int>{ZoEvent::Error} << true;
    QTest::newRow("normal") << QList<int>{ZoEvent::Normal} << false;
    QTest::newRow("error then normal") << QList<int>{ZoEvent::Error, ZoEvent::Normal} << false;
    QTest::newRow("normal then alert") << QList<int>{ZoEvent::Normal, ZoEvent::Alert} << true;
}

void TestZoEvents::lastLevelDecidesHadError()
{
    QFETCH(QList<int>, levels);
    QFETCH(bool, hadError);

    // The row name makes each sender unique, for example "levels-alert"; otherwise a level left by
    // one row would decide the next.
    const QString sender = QStringLiteral("levels-") + QString::fromLatin1(QTest::currentDataTag());
    for (int level : levels)
        send(sender, ZoEvent::Level(level));
    QCOMPARE(ZoEvents::hadError(sender), hadError);
}

void TestZoEvents::senderNamesKeepLetterCase()
{
    send(QStringLiteral("CaseDevice"), ZoEvent::Error);
    // If names were folded to one case, this Normal would replace the Error above and the first
    // check would fail.
    send(QStringLiteral("casedevice"), ZoEvent::Normal);
    QVERIFY(ZoEvents::hadError(QStringLiteral("CaseDevice")));
    QVERIFY(!ZoEvents::hadError(QStringLiteral("casedevice")));
    QVERIFY(!ZoEvents::hadError(QStringLiteral("CASEDEVICE")));
}

void TestZoEvents::eventReachesListenerWithItsFields()
{
    Listener listener;
    Registration registration(&listener);
    QVERIFY(QMetaType::type("ZoEvent") != QMetaType::UnknownType);

    // A fixed time in the past shows that the given time is passed on and not replaced by the
    // current one.
    const QDateTime when = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9));
    ZoEvents::sendEvent(QStringLiteral("fields"), QStringLiteral("Port closed"), ZoEvent::Alert, when, true);

    // A listener in the sending thread is called at once.
    QCOMPARE(listener.count(), 1);
    const ZoEvent event = listener.events().first();
    QCOMPARE(event.sender, QStringLiteral("fields"));
    QCOMPARE(event.text, QStringLiteral("Port closed"));
    QCOMPARE(event.time, when);
    QCOMPARE(event.level, ZoEvent::Alert);
    QCOMPARE(event.flag, true);
}

void TestZoEvents::listenerRegisteredTwiceGetsEveryEventTwice()
{
    Listener twice;
    Listener once;
    Registration first(&twice);
    // The same listener is entered twice on purpose; its second entry is not merged with the
    // first.
    Registration second(&twice);
    Registration other(&once);

    send(QStringLiteral("twice"), ZoEvent::Error);
    QCOMPARE(twice.count(), 2);
    QCOMPARE(once.count(), 1);

    // One removal ends both registrations: the next event leaves twice at 2 while once goes from 1
    // to 2. The Registration destructors later remove a listener that is already gone.
    ZoEvents::removeEventListener(&twice);
    send(QStringLiteral("twice"), ZoEvent::Error);
    QCOMPARE(twice.count(), 2);
    QCOMPARE(once.count(), 2);
}

void TestZoEvents::directEventLeavesLevelsAlone()
{
    Listener listener;
    Registration registration(&listener);

    ZoEvent event;
    event.sender = QStringLiteral("direct");
    event.text = QStringLiteral("failed");
    event.level = ZoEvent::Error;
    // The event carries the level Error and is delivered with it, yet hadError() stays false, as
    // this form records no level.
    ZoEvents::sendEvent(event);

    QCOMPARE(listener.count(), 1);
    QCOMPARE(listener.events().first().level, ZoEvent::Error);
    QVERIFY(!ZoEvents::hadError(QStringLiteral("direct")));
}

void TestZoEvents::listenerInOtherThreadGetsEventsThere()
{
    QThread worker;
    worker.start();
    auto* listener = new Listener;
    listener->moveToThread(&worker);
    {
        // The inner scope ends the registration before the listener is handed over for deletion.
        Registration registration(listener);
        send(QStringLiteral("to-worker"), ZoEvent::Alert, QStringLiteral("a"));
        send(QStringLiteral("to-worker"), ZoEvent::Normal, QStringLiteral("b"));
        QTRY_COMPARE(listener->count(), 2);
    }
    QCOMPARE(listener->lastThread(), &worker);
    QCOMPARE(listener->events().at(0).text, QStringLiteral("a"));
    QCOMPARE(listener->events().at(1).text, QStringLiteral("b"));
    // Posted to the worker, so the listener is deleted in the thread it lives in.
    listener->deleteLater();
    worker.quit();
    QVERIFY(worker.wait(10000));
}

void TestZoEvents::concurrentSendersWhileListenersChange()
{
    constexpr int threadCount = 4;
    constexpr int eventsPerThread = 400;

    Listener steady;
    Listener churned;
    Registration registration(&steady);

    std::atomic<int> started{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < threadCount; ++t) {
        // The index is captured by value, because the loop changes it while the threads run.
        threads.emplace_back(QThread::create([t, &started] {
            ++started;
            const QString sender = QStringLiteral("worker-%1").arg(t);
            // The last index, 399, is odd, so each sender ends on Error. The hadError() checks
            // after the run depend on this.
            for (int i = 0; i < eventsPerThread; ++i)
                send(sender, i % 2 ? ZoEvent::Error : ZoEvent::Normal);
        }));
        threads.back()->start();
    }

    // Change the listener list while the senders run.
    const auto running = [&threads] {
        for (const auto& thread : threads) {
            if (!thread->isFinished())
                return true;
        }
        return false;
    };
    int churns = 0;
    // Goes on until every sender has begun and finished, so the list changes during the sends.
    // Each pass registers twice and removes once, which leaves the churned listener out of the
    // list.
    while (started < threadCount || running()) {
        ZoEvents::registerEventListener(&churned);
        ZoEvents::registerEventListener(&churned);
        ZoEvents::removeEventListener(&churned);
        ++churns;
    }
    for (const auto& thread : threads)
        QVERIFY(thread->wait(30000));
    QVERIFY(churns > 0);

    // The steady listener lives in this thread, so the senders' events wait in its queue until
    // this loop runs them: 4 * 400 = 1600, with none lost or doubled.
    QTRY_COMPARE(steady.count(), threadCount * eventsPerThread);
    for (int t = 0; t < threadCount; ++t)
        QVERIFY(ZoEvents::hadError(QStringLiteral("worker-%1").arg(t)));

    // Removed for good: the churned listener hears nothing more.
    QCoreApplication::processEvents();
    // Taken after the queue has been emptied, so that a late delivery from the run is not mistaken
    // for a new one.
    const int churnedCount = churned.count();
    send(QStringLiteral("after"), ZoEvent::Alert);
    QCoreApplication::processEvents();
    QCOMPARE(steady.count(), threadCount * eventsPerThread + 1);
    QCOMPARE(churned.count(), churnedCount);
}

void TestZoEvents::listenerMayWaitForAnotherSendingThread()
{
    QObject workerContext;
    WorkerThread worker;
    workerContext.moveToThread(&worker);
    WaitingListener listener(&workerContext);
    Registration registration(&listener);

    // The listener lives in this thread, so the call returns only after its wait has ended, and
    // answered is settled by then.
    send(QStringLiteral("host"), ZoEvent::Alert);
    QVERIFY(listener.answered);
    // The worker's own event reaches the listener through its event loop.
    QTRY_VERIFY(listener.m_received.contains(QStringLiteral("worker")));
}

void TestZoEvents::removedListenerHearsNothingStillQueued()
{
    QObject context;
    WorkerThread worker;
    context.moveToThread(&worker);
    auto* removed = new Listener;
    auto* kept = new Listener;
    removed->moveToThread(&worker);
    kept->moveToThread(&worker);
    // Registered by hand, because the moment of its removal is what the test is about.
    ZoEvents::registerEventListener(removed);
    Registration keptRegistration(kept);

    // With the listeners' thread held, the events wait in its queue while
    // the removal returns.
    ThreadHold hold;
    hold.hold(&context);
    send(QStringLiteral("queued"), ZoEvent::Alert, QStringLiteral("a"));
    send(QStringLiteral("queued"), ZoEvent::Normal, QStringLiteral("b"));
    ZoEvents::removeEventListener(removed);
    hold.release();

    // The kept listener is the control: its two events show that the held queue has run again, so
    // the zero for the removed one is not simply a matter of time.
    QTRY_COMPARE(kept->count(), 2);
    QCOMPARE(removed->count(), 0);
    removed->deleteLater();
    kept->deleteLater();
}

void TestZoEvents::incidentCopyHasNoParent()
{
    QObject owner;
    // Declared after its owner and so destroyed first, which takes it off the owner's child list.
    // In the other order, the owner would delete an object on the stack.
    ZoIncident incident;
    incident.setParent(&owner);
    incident.source = QStringLiteral("pump");
    incident.acknowledged = true;
    incident.currentLevel = ZoEvent::Error;
    incident.events << ZoEvent();

    const ZoIncident copy(incident);
    // A copied parent would make the owner responsible for the copy as well, although it is a
    // local object here.
    QCOMPARE(copy.parent(), nullptr);
    QCOMPARE(copy.source, QStringLiteral("pump"));
    QVERIFY(copy.active);
    QVERIFY(copy.acknowledged);
    QCOMPARE(copy.currentLevel, ZoEvent::Error);
    QCOMPARE(copy.events.size(), 1);
}

QUARN_TEST_MAIN(TestZoEvents)
#include "tst_zoevents.moc"
