#include "network/sharedqueryallowance.h"
#include "testenvironment.h"

#include <QtTest>

#include <memory>
#include <vector>

namespace {

constexpr qint64 nanosecondsPerMs = 1000000;
constexpr int wholePerSecond = 1000;
constexpr int wholeBurst = 4000;
constexpr int ownPerSecond = 100;
constexpr int ownBurst = 2000;

/// Peers sharing one allowance on a clock the test drives, each held to an
/// allowance of its own as well, as links are: a query is served when both
/// have room, and neither is spent on a query the other refuses.
class Cell
{
public:
    struct Peer
    {
        QueryAllowance own;
        std::unique_ptr<SharedQueryAllowance::Member> part;
        int served = 0;
        int asked = 0;
    };

    Cell()
        : m_whole(std::make_shared<SharedQueryAllowance>(wholePerSecond, wholeBurst, clock()))
    {
    }

    QueryAllowance::Clock clock()
    {
        return [this] { return now; };
    }

    Peer& join()
    {
        m_peers.push_back(std::make_unique<Peer>(
            Peer{QueryAllowance(ownPerSecond, ownBurst, clock()), SharedQueryAllowance::join(m_whole), 0, 0}));
        return *m_peers.back();
    }

    void leave(Peer& peer)
    {
        for (auto it = m_peers.begin(); it != m_peers.end(); ++it) {
            if (it->get() == &peer) {
                m_peers.erase(it);
                return;
            }
        }
    }

    bool ask(Peer& peer)
    {
        ++peer.asked;
        if (!peer.own.hasRoom() || !peer.part->hasRoom())
            return false;
        peer.own.take();
        peer.part->take();
        ++peer.served;
        ++m_served;
        return true;
    }

    /// Each peer with the microseconds between its turns.
    using Schedule = std::vector<std::pair<Peer*, qint64>>;

    /// Runs for `durationMs`, letting each peer whose turn it is ask once,
    /// each from an offset of its own.
    void run(const Schedule& schedule, qint64 durationMs)
    {
        const qint64 end = now + durationMs * nanosecondsPerMs;
        std::vector<qint64> next(schedule.size());
        for (std::size_t i = 0; i < schedule.size(); ++i)
            next[i] = now + schedule[i].second * 1000 * qint64(i) / qint64(schedule.size());
        while (true) {
            std::size_t due = 0;
            for (std::size_t i = 1; i < schedule.size(); ++i) {
                if (next[i] < next[due])
                    due = i;
            }
            if (next[due] > end)
                break;
            now = next[due];
            ask(*schedule[due].first);
            next[due] += schedule[due].second * 1000;
        }
        now = end;
    }

    /// Peers that ask as fast as they can.
    Schedule flooding(int peers)
    {
        Schedule schedule;
        for (int i = 0; i < peers; ++i)
            schedule.emplace_back(&join(), 20);
        return schedule;
    }

    const std::shared_ptr<SharedQueryAllowance>& whole() const { return m_whole; }
    int served() const { return m_served; }

    qint64 now = 0;

private:
    std::shared_ptr<SharedQueryAllowance> m_whole;
    std::vector<std::unique_ptr<Peer>> m_peers;
    int m_served = 0;
};

} // namespace

class tst_SharedQueryAllowance : public QObject
{
    Q_OBJECT

private slots:
    void peersWithinTheirOwnRateAreSlowedAlike_data();
    void peersWithinTheirOwnRateAreSlowedAlike();
    void aPeerWithinItsPartIsNotHeldBackByFloods();
    void aPeerThatStartsAskingFindsItsPart();
    void linkingAgainGainsNothing();
    void aPeerThatStopsAskingGivesItsPartBack();
};

void tst_SharedQueryAllowance::peersWithinTheirOwnRateAreSlowedAlike_data()
{
    QTest::addColumn<int>("peers");
    QTest::addColumn<int>("everyUs");
    // Ten at their own rate use the whole of it; eleven or more ask for
    // more than it holds.
    QTest::newRow("two at their rate") << 2 << 10000;
    QTest::newRow("nine at their rate") << 9 << 10000;
    QTest::newRow("eleven at their rate") << 11 << 10000;
    QTest::newRow("thirty at their rate") << 30 << 10000;
    QTest::newRow("eleven at half their rate") << 11 << 20000;
}

void tst_SharedQueryAllowance::peersWithinTheirOwnRateAreSlowedAlike()
{
    // However many ask within their own rate, each is served its part of
    // the rate shared, and none is stopped by the others.
    QFETCH(int, peers);
    QFETCH(int, everyUs);
    Cell cell;
    Cell::Schedule schedule;
    for (int i = 0; i < peers; ++i)
        schedule.emplace_back(&cell.join(), everyUs);
    const qint64 seconds = 20;
    cell.run(schedule, seconds * 1000);

    const double asked = 1e6 / everyUs;
    const double part = qMin(asked, double(wholePerSecond) / (peers + 1));
    for (const auto& peer : schedule) {
        // What its part gives it over the run, less a little for the start,
        // when the parts are taken from what is left.
        QVERIFY2(peer.first->served >= 0.95 * part * seconds,
                 qPrintable(QStringLiteral("served %1 of %2 asked").arg(peer.first->served).arg(peer.first->asked)));
    }
    QVERIFY(cell.served() <= wholeBurst + wholePerSecond * seconds);
}

void tst_SharedQueryAllowance::aPeerWithinItsPartIsNotHeldBackByFloods()
{
    // Ten peers send as fast as they can; what the whole refuses them is
    // not spent of their own allowance, so they never stop asking. A peer
    // asking twenty times a second is served every time.
    Cell cell;
    Cell::Schedule schedule = cell.flooding(10);
    Cell::Peer& light = cell.join();
    schedule.emplace_back(&light, 50000);
    const qint64 seconds = 5;
    cell.run(schedule, seconds * 1000);
    QCOMPARE(light.served, light.asked);
    QVERIFY(light.asked >= 99);
    QVERIFY(cell.served() <= wholeBurst + wholePerSecond * seconds);
}

void tst_SharedQueryAllowance::aPeerThatStartsAskingFindsItsPart()
{
    // While ten peers flood, what their parts leave of the rate gathers
    // for a peer that starts asking later: it is served at once, no more
    // than a part.
    Cell cell;
    const Cell::Schedule schedule = cell.flooding(10);
    cell.run(schedule, 2000);
    Cell::Peer& newcomer = cell.join();
    cell.run(schedule, 100);
    int served = 0;
    while (cell.ask(newcomer))
        ++served;
    QVERIFY2(served >= 5, qPrintable(QString::number(served)));
    QVERIFY(served <= wholeBurst / 11);
}

void tst_SharedQueryAllowance::linkingAgainGainsNothing()
{
    // A peer that links again and again, taking all it may each time,
    // takes no more together than the whole allows.
    Cell cell;
    int served = 0;
    const qint64 seconds = 10;
    for (int link = 0; link < int(seconds) * 100; ++link) {
        Cell::Peer& peer = cell.join();
        while (cell.ask(peer))
            ++served;
        cell.leave(peer);
        cell.now += 10 * nanosecondsPerMs;
    }
    QVERIFY2(served <= wholeBurst + wholePerSecond * seconds, qPrintable(QString::number(served)));
    QCOMPARE(cell.whole()->members(), 0);
    QCOMPARE(cell.whole()->asking(), 0);
}

void tst_SharedQueryAllowance::aPeerThatStopsAskingGivesItsPartBack()
{
    // Peers linked and silent hold no part: one that asks alone has the
    // whole burst that its own allowance lets it use.
    Cell cell;
    std::vector<Cell::Peer*> idle;
    for (int i = 0; i < 50; ++i) {
        idle.push_back(&cell.join());
        QVERIFY(cell.ask(*idle.back()));
    }
    QCOMPARE(cell.whole()->asking(), 50);
    cell.now += 5000 * nanosecondsPerMs;
    Cell::Peer& alone = cell.join();
    int served = 0;
    while (cell.ask(alone))
        ++served;
    QCOMPARE(served, ownBurst);
    QCOMPARE(cell.whole()->asking(), 1);
}

QUARN_TEST_MAIN(tst_SharedQueryAllowance)

#include "tst_sharedqueryallowance.moc"
