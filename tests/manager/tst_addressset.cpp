#include "manager/addressset.h"

#include <QtTest>

#include <random>
#include <unordered_set>
#include <vector>

// The set holds its addresses in one probed block and closes the gap a
// removal leaves by moving later entries back. A wrong move loses an entry
// or finds a removed one, so every step is checked against a standard set,
// over address patterns that collide and wrap around the block's end.
class tst_AddressSet : public QObject
{
    Q_OBJECT

private slots:
    void matchesAStandardSet_data();
    void matchesAStandardSet();
    void nullIsAMemberLikeAnyOther();
    void clearEmptiesAndTheSetServesAgain();
};

void tst_AddressSet::matchesAStandardSet_data()
{
    QTest::addColumn<quintptr>("base");
    QTest::addColumn<quintptr>("stride");
    QTest::addColumn<int>("distinct");
    QTest::addColumn<int>("steps");

    // Few distinct addresses keep the block small and its runs long.
    QTest::newRow("objects of one heap") << quintptr(0x55d0c0000000) << quintptr(16) << 5000 << 200000;
    QTest::newRow("a few, often reused") << quintptr(0x7f0000001000) << quintptr(8) << 40 << 20000;
    QTest::newRow("one per page") << quintptr(0x10000) << quintptr(4096) << 3000 << 100000;
    QTest::newRow("high addresses") << ~quintptr(0) - quintptr(1) * 1000000 << quintptr(64) << 2000 << 60000;
}

void tst_AddressSet::matchesAStandardSet()
{
    QFETCH(quintptr, base);
    QFETCH(quintptr, stride);
    QFETCH(int, distinct);
    QFETCH(int, steps);

    std::mt19937 random(1234);
    std::uniform_int_distribution<int> pick(0, distinct - 1);
    std::uniform_int_distribution<int> operation(0, 9);
    AddressSet set;
    std::unordered_set<const void*> expected;
    for (int step = 0; step < steps; ++step) {
        const auto* address = reinterpret_cast<const void*>(base + stride * quintptr(pick(random)));
        const int kind = operation(random);
        // Inserts outnumber removals early, so the set fills, then even out.
        const bool insert = kind < (step < steps / 4 ? 7 : 5);
        if (insert) {
            QCOMPARE(set.insert(address), expected.insert(address).second);
        } else if (kind < 9) {
            QCOMPARE(set.remove(address), expected.erase(address) == 1);
        } else {
            QCOMPARE(set.contains(address), expected.count(address) == 1);
        }
        QCOMPARE(set.size(), int(expected.size()));
    }
    for (int i = 0; i < distinct; ++i) {
        const auto* address = reinterpret_cast<const void*>(base + stride * quintptr(i));
        QCOMPARE(set.contains(address), expected.count(address) == 1);
    }
    for (const void* address : std::vector<const void*>(expected.begin(), expected.end()))
        QVERIFY(set.remove(address));
    QVERIFY(set.isEmpty());
    QVERIFY(!set.contains(reinterpret_cast<const void*>(base)));
}

void tst_AddressSet::nullIsAMemberLikeAnyOther()
{
    AddressSet set;
    QVERIFY(!set.contains(nullptr));
    QVERIFY(!set.remove(nullptr));
    QVERIFY(set.insert(nullptr));
    QVERIFY(!set.insert(nullptr));
    QVERIFY(set.contains(nullptr));
    QCOMPARE(set.size(), 1);
    QVERIFY(set.remove(nullptr));
    QVERIFY(!set.contains(nullptr));
    QVERIFY(set.isEmpty());
}

void tst_AddressSet::clearEmptiesAndTheSetServesAgain()
{
    AddressSet set;
    int objects[100];
    for (int& object : objects)
        QVERIFY(set.insert(&object));
    QVERIFY(set.insert(nullptr));
    set.clear();
    QVERIFY(set.isEmpty());
    QVERIFY(!set.contains(&objects[0]));
    QVERIFY(!set.contains(nullptr));
    QVERIFY(!set.remove(&objects[1]));
    QVERIFY(set.insert(&objects[2]));
    QVERIFY(set.contains(&objects[2]));
    QCOMPARE(set.size(), 1);
}

QTEST_APPLESS_MAIN(tst_AddressSet)
#include "tst_addressset.moc"
