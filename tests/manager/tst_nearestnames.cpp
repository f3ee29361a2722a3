/*
 * Checks which known names NearestNames::of offers for a mistyped one, and how
 * NearestNames::quoted joins names for a message. Each data row gives the written name, the known
 * names, the largest number wanted and the exact list expected, so order and length count as well
 * as content.
 */
#include "manager/nearestnames.h"

#include <QtTest>

// The names a message offers for a mistyped one: near ones in order of
// nearness, far ones never, whatever the letter case.
class tst_NearestNames : public QObject
{
    Q_OBJECT

private slots:
    void offersTheNearest_data();
    void offersTheNearest();
    void quotesEachName();
};

void tst_NearestNames::offersTheNearest_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QStringList>("known");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("offered");

    const QStringList devices{"clock", "show", "wave", "counter"};
    QTest::newRow("letter dropped") << "clok" << devices << 3 << QStringList{"clock"};
    QTest::newRow("letter added") << "clocks" << devices << 3 << QStringList{"clock"};
    QTest::newRow("neighbours swapped") << "clcok" << devices << 3 << QStringList{"clock"};
    QTest::newRow("letter case alone") << "CLOCK" << devices << 3 << QStringList{"clock"};
    QTest::newRow("unlike any") << "pump" << devices << 3 << QStringList();
    QTest::newRow("too short to guess") << "x" << QStringList{"y", "xy"} << 3 << QStringList();
    // From "timr", the names time, Timer and tim are each one edit away when case is ignored, so
    // they keep their listed order. The name timers needs two edits and is left out although it is
    // listed first.
    QTest::newRow("nearest first, then as listed")
        << "timr" << QStringList{"timers", "time", "Timer", "tim"} << 3 << QStringList{"time", "Timer", "tim"};
    QTest::newRow("no more than asked") << "timr" << QStringList{"time", "Timer", "tim"} << 2
                                        << QStringList{"time", "Timer"};
    // The written name has twelve letters. sin_generator is one edit away, while generator needs
    // five, which is more than a third of that length.
    QTest::newRow("a third of a long name")
        << "sin_generatr" << QStringList{"sin_generator", "sinus", "generator"} << 3
        << QStringList{"sin_generator"};
    QTest::newRow("each once") << "clok" << QStringList{"clock", "clock"} << 3 << QStringList{"clock"};
}

void tst_NearestNames::offersTheNearest()
{
    QFETCH(QString, written);
    QFETCH(QStringList, known);
    QFETCH(int, count);
    QTEST(NearestNames::of(written, known, count), "offered");
}

void tst_NearestNames::quotesEachName()
{
    // Names that differ only in case stay separate here and keep their spelling.
    QCOMPARE(NearestNames::quoted({"timer", "Timer"}), QStringLiteral("\"timer\" or \"Timer\""));
    QCOMPARE(NearestNames::quoted({}), QString());
}

QTEST_APPLESS_MAIN(tst_NearestNames)
#include "tst_nearestnames.moc"
