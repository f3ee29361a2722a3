#include "testenvironment.h"

#include "network/linkpace.h"

namespace {

constexpr qint64 timeoutMs = 5000;
constexpr qint64 lookMs = 250;
constexpr qint64 stepMs = 10;
constexpr qint64 mb = 1000 * 1000;

enum class Reading { Steady, Gulps, PausedAtFirst, PausedLater, Slow, Stalls, AheadOfABusyHost };

/// What the peer could take in the step that begins at `ms`, whatever
/// waits.
qint64 couldTake(Reading reading, qint64 ms)
{
    const auto perStep = [](qint64 bytesPerSecond) { return bytesPerSecond * stepMs / 1000; };
    switch (reading) {
    case Reading::Steady:
        return perStep(mb);
    case Reading::Gulps:
        // Busy with what it read for 750 ms, then takes as much at once.
        return ms % 750 == 0 ? 750 * 1000 : 0;
    case Reading::PausedAtFirst:
        // Not scheduled for a quarter second as the burst comes.
        return ms < 300 ? 0 : perStep(10 * mb);
    case Reading::PausedLater:
        return ms >= 8000 && ms < 8300 ? 0 : perStep(mb);
    case Reading::Slow:
        return perStep(mb / 2);
    case Reading::Stalls:
        return ms < 2000 ? perStep(mb) : 0;
    case Reading::AheadOfABusyHost:
        return perStep(2 * mb);
    }
    return 0;
}

} // namespace

class TestLinkPace : public QObject
{
    Q_OBJECT

private slots:
    void readingPatterns_data();
    void readingPatterns();
    void aSharedRunIsNotTheHostsOwn();
};

void TestLinkPace::readingPatterns_data()
{
    QTest::addColumn<int>("reading");
    // What the host hands the socket at once, and then each second, in
    // pieces every `handsEveryMs`; what waits in its outbox meanwhile.
    QTest::addColumn<qint64>("burst");
    QTest::addColumn<qint64>("handedPerSecond");
    QTest::addColumn<qint64>("handsEveryMs");
    QTest::addColumn<qint64>("queued");
    // The first look from which the peer lags by its pace so far (what the
    // links' bound goes by), is judged to lag, and stalls; -1 for never.
    QTest::addColumn<qint64>("lagsSoFarFromMs");
    QTest::addColumn<qint64>("lagsFromMs");
    QTest::addColumn<qint64>("stallsFromMs");

    // Each keeps up: it takes what waits for it well within the time-out.
    QTest::newRow("steady") << int(Reading::Steady) << 3 * mb << mb << stepMs << 0ll << -1ll << -1ll << -1ll;
    QTest::newRow("gulps with pauses") << int(Reading::Gulps) << 2 * mb << mb << stepMs << 0ll << -1ll << -1ll
                                       << -1ll;
    QTest::newRow("descheduled for a quarter second as a burst comes")
        << int(Reading::PausedAtFirst) << 20 * mb << 0ll << stepMs << 0ll << -1ll << -1ll << -1ll;
    QTest::newRow("descheduled for a quarter second while behind")
        << int(Reading::PausedLater) << 3 * mb << mb << stepMs << 0ll << -1ll << -1ll << -1ll;
    // Gets more than it takes: seen to lag once, at its pace so far, what
    // waits would take it longer than the time-out (2.5 MB, after 3 s);
    // judged once it has been behind for the time-out, it lags at once.
    QTest::newRow("truly slow") << int(Reading::Slow) << mb << mb << stepMs << 0ll << 3000ll << timeoutMs << -1ll;
    // Takes nothing for the time-out from its last gulp on.
    QTest::newRow("stalled") << int(Reading::Stalls) << mb << mb << stepMs << 0ll << 3750ll << timeoutMs
                             << 2000 + timeoutMs;
    // Takes each piece faster than the next comes, while much waits in
    // the outbox: the host is the slow one.
    QTest::newRow("ahead of a busy host")
        << int(Reading::AheadOfABusyHost) << 0ll << 7 * mb / 4 << lookMs << 10 * mb << -1ll << -1ll << -1ll;
}

void TestLinkPace::readingPatterns()
{
    QFETCH(int, reading);
    QFETCH(qint64, burst);
    QFETCH(qint64, handedPerSecond);
    QFETCH(qint64, handsEveryMs);
    QFETCH(qint64, queued);
    QFETCH(qint64, lagsSoFarFromMs);
    QFETCH(qint64, lagsFromMs);
    QFETCH(qint64, stallsFromMs);

    LinkPace pace;
    qint64 handed = 0;
    qint64 taken = 0;
    qint64 lagsSoFarFrom = -1;
    qint64 lagsFrom = -1;
    qint64 stallsFrom = -1;
    const auto hand = [&](qint64 bytes) {
        pace.handed(bytes);
        handed += bytes;
    };
    hand(burst);
    for (qint64 ms = 0; ms <= 20000; ms += stepMs) {
        if (ms % lookMs == 0) {
            pace.look(ms, handed - taken, timeoutMs);
            QCOMPARE(pace.taken(), taken);
            QCOMPARE(pace.isBehind(), handed > taken);
            // Everything the host handed is its own here.
            const qint64 lagMs = pace.lagMs(pace.ownUnsent() + queued);
            if (lagMs >= 0 && lagsSoFarFrom < 0)
                lagsSoFarFrom = ms;
            if (lagMs >= 0 && pace.isJudged() && lagsFrom < 0)
                lagsFrom = ms;
            if (pace.idleMs() >= timeoutMs && stallsFrom < 0)
                stallsFrom = ms;
            // Judged over the whole time-out, never less; its pace so far
            // over a quarter of it at least.
            QCOMPARE(pace.isJudged(), pace.windowMs() >= timeoutMs);
            if (lagMs >= 0)
                QVERIFY2(pace.windowMs() >= timeoutMs / 4, qPrintable(QString::number(pace.windowMs())));
        }
        // Each piece comes just before a look.
        if ((ms + stepMs) % handsEveryMs == 0)
            hand(handedPerSecond * handsEveryMs / 1000);
        taken += qMin(handed - taken, couldTake(Reading(reading), ms));
    }
    const auto near = [](qint64 seen, qint64 expected) {
        return expected < 0 ? seen < 0 : seen >= expected && seen <= expected + 2 * lookMs;
    };
    QVERIFY2(near(lagsSoFarFrom, lagsSoFarFromMs),
             qPrintable(QStringLiteral("lags so far from %1 ms").arg(lagsSoFarFrom)));
    QVERIFY2(near(lagsFrom, lagsFromMs), qPrintable(QStringLiteral("lags from %1 ms").arg(lagsFrom)));
    QVERIFY2(near(stallsFrom, stallsFromMs), qPrintable(QStringLiteral("stalls from %1 ms").arg(stallsFrom)));
}

void TestLinkPace::aSharedRunIsNotTheHostsOwn()
{
    // The welcome goes first; the host's own messages follow it.
    LinkPace pace;
    pace.handed(8 * mb);
    pace.handedShared();
    pace.handed(1000);
    pace.look(0, 8 * mb + 1000, timeoutMs);
    QCOMPARE(pace.ownUnsent(), qint64(1000));
    // The peer takes 100 kB a second: far too slow for 8 MB in the
    // time-out, in time for its own 1,000 bytes.
    for (qint64 ms = lookMs; ms <= 2 * timeoutMs; ms += lookMs)
        pace.look(ms, 8 * mb + 1000 - ms * 100, timeoutMs);
    QVERIFY(pace.windowMs() >= timeoutMs);
    QCOMPARE(pace.lagMs(pace.ownUnsent()), qint64(-1));
    QVERIFY(pace.lagMs(pace.ownUnsent() + mb) > timeoutMs);
    // Past the run, what waits is all its own.
    pace.handed(mb);
    pace.look(2 * timeoutMs + lookMs, mb / 2, timeoutMs);
    QCOMPARE(pace.ownUnsent(), mb / 2);
}

QUARN_TEST_MAIN(TestLinkPace)
#include "tst_linkpace.moc"
