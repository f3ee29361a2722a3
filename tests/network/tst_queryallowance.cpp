/*
 * Drives a query allowance with a clock turned by hand and counts the queries it serves. The clock
 * lambdas capture "now" by reference, so moving that variable lets time pass without waiting.
 * Callers ask hasRoom() first and call take() for a query they serve.
 */
#include "network/queryallowance.h"
#include "testenvironment.h"

#include <QtTest>

namespace {

constexpr qint64 nanosecondsPerSecond = 1000000000;

} // namespace

class tst_QueryAllowance : public QObject
{
    Q_OBJECT

private slots:
    void servedAtTheDueRateHoweverCloseTheQueries_data();
    void servedAtTheDueRateHoweverCloseTheQueries();
    void fillsNoFurtherThanItsBurst();
    void withoutARateEveryQueryIsServed();
};

void tst_QueryAllowance::servedAtTheDueRateHoweverCloseTheQueries_data()
{
    QTest::addColumn<qint64>("spacingNs");
    QTest::newRow("2 ms apart") << qint64(2000000);
    QTest::newRow("1.2 ms apart") << qint64(1200000);
    QTest::newRow("0.5 ms apart") << qint64(500000);
    QTest::newRow("0.2 ms apart") << qint64(200000);
    QTest::newRow("3 us apart") << qint64(3000);
}

void tst_QueryAllowance::servedAtTheDueRateHoweverCloseTheQueries()
{
    // Queries far more often than the rate refills: after the burst, every
    // one the rate has refilled since is served, whatever the spacing.
    QFETCH(qint64, spacingNs);
    const int perSecond = 100;
    const int burst = 10;
    const qint64 duration = 2 * nanosecondsPerSecond;
    qint64 now = 0;
    QueryAllowance allowance(perSecond, burst, [&now] { return now; });
    int served = 0;
    // Time of the last query made; when the loop ends, "now" has already moved past it.
    qint64 last = 0;
    for (; now <= duration; now += spacingNs) {
        last = now;
        if (allowance.hasRoom()) {
            allowance.take();
            ++served;
        }
    }
    // Queries 3 us apart end at 1999998000 ns, where 199.9998 refills round down to 199: 209
    // served with the burst. At 2 ms the last falls on 2 s exactly, giving 210.
    QCOMPARE(served, burst + int(last * perSecond / nanosecondsPerSecond));
}

void tst_QueryAllowance::fillsNoFurtherThanItsBurst()
{
    // A long pause refills the burst and no more, whatever its length.
    qint64 now = 0;
    QueryAllowance allowance(100, 10, [&now] { return now; });
    // The first pause of zero uses up the initial burst. The last, 2^62 ns, would overflow 64 bits
    // if multiplied by the rate.
    for (const qint64 pause : {qint64(0), 5 * nanosecondsPerSecond, qint64(1) << 62}) {
        now += pause;
        int served = 0;
        // The bound of 1000 ends the loop even if the allowance does not run dry.
        while (allowance.hasRoom() && served < 1000) {
            allowance.take();
            ++served;
        }
        QCOMPARE(served, 10);
    }
}

void tst_QueryAllowance::withoutARateEveryQueryIsServed()
{
    // A rate of zero means no limit, even with a burst of zero and a clock that stands still.
    QueryAllowance allowance(0, 0, [] { return qint64(0); });
    QVERIFY(!allowance.isLimited());
    for (int i = 0; i < 100000; ++i) {
        QVERIFY(allowance.hasRoom());
        allowance.take();
    }
}

QUARN_TEST_MAIN(tst_QueryAllowance)

#include "tst_queryallowance.moc"
