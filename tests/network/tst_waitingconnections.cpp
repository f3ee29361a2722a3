/*
 * Parks and drops a connection 10000 times in a WaitingConnections while another waits for the
 * same peer, then checks through held() that neither the churn nor the final removal leaves
 * anything behind.
 */
#include "network/waitingconnections.h"
#include "testenvironment.h"

#include <QtTest>

#include <functional>

namespace {

QString text(const QString& sender, const QString& receiver = QStringLiteral("sink"))
{
    return sender + QStringLiteral("/") + receiver + QStringLiteral("/output(double)/setValue(double)");
}

/// Ends the wait of a parked connection, given its text.
using Churn = std::function<void(WaitingConnections&, const QString&)>;

} // namespace

// Lets QTest store the function in a data column and QFETCH read it back.
Q_DECLARE_METATYPE(Churn)

class tst_WaitingConnections : public QObject
{
    Q_OBJECT

private slots:
    void churnLeavesNothingBehind_data();
    void churnLeavesNothingBehind();
};

void tst_WaitingConnections::churnLeavesNothingBehind_data()
{
    // One connection parked and dropped again and again, or parked and
    // taken by its device, while another keeps waiting for the same peer.
    QTest::addColumn<Churn>("drop");
    QTest::newRow("dropped") << Churn(
        [](WaitingConnections& waiting, const QString& parked) { waiting.remove(parked); });
    QTest::newRow("taken by its device") << Churn([](WaitingConnections& waiting, const QString&) {
        waiting.takeNaming(QStringLiteral("zed"), QStringLiteral("gen@zed"));
    });
}

void tst_WaitingConnections::churnLeavesNothingBehind()
{
    QFETCH(Churn, drop);
    WaitingConnections waiting;
    const QString staying = text(QStringLiteral("other@zed"));
    waiting.add(QStringLiteral("zed"), QStringLiteral("other@zed"), staying);
    // What a single parked connection costs, as the measure for the bound after the churn.
    const int alone = waiting.held();
    const QString churned = text(QStringLiteral("gen@zed"));
    for (int i = 0; i < 10000; ++i) {
        waiting.add(QStringLiteral("zed"), QStringLiteral("gen@zed"), churned);
        drop(waiting, churned);
    }
    QCOMPARE(waiting.texts(QStringLiteral("zed")), QStringList{staying});
    // Allows some slack over one connection's cost, but one entry left per round would add 10000.
    QVERIFY2(waiting.held() <= 2 * alone, qPrintable(QString::number(waiting.held())));

    drop(waiting, staying);
    // takeNaming() ignores the text and leaves this one parked, so it is removed here. In the
    // other row it is already gone, and removing it twice must do no harm.
    waiting.remove(staying);
    QCOMPARE(waiting.held(), 0);
    QVERIFY(!waiting.waitsFor(QStringLiteral("zed")));
}

QUARN_TEST_MAIN(tst_WaitingConnections)

#include "tst_waitingconnections.moc"
